// A model that changes nothing: AMI_Init leaves the impulse matrix as it
// is, AMI_GetWave the waveform; it reports a clock edge at the start of
// every bit (k bit times from the first sample). What goes through it is
// what came in.
#include <cmath>
#include <cstdlib>

namespace {

struct Memory {
    long samples_per_bit;
    double bit_time;
    long samples_seen;
};

} // namespace

extern "C" {

__attribute__((visibility("default"))) long AMI_Init(double *, long, long, double sample_interval,
                                                     double bit_time, char *, char **parameters_out,
                                                     void **memory_handle, char **msg) {
    static char out[] = "(pass_through)";
    static char message[] = "";
    *parameters_out = out;
    *msg = message;
    auto *memory = static_cast<Memory *>(std::malloc(sizeof(Memory)));
    if (memory == nullptr)
        return 0;
    *memory = {std::lround(bit_time / sample_interval), bit_time, 0};
    *memory_handle = memory;
    return 1;
}

__attribute__((visibility("default"))) long AMI_GetWave(double *, long size, double *clock_times,
                                                        char **, void *handle) {
    auto *memory = static_cast<Memory *>(handle);
    const long spb = memory->samples_per_bit;
    long n = 0;
    for (long bit = (memory->samples_seen + spb - 1) / spb; bit * spb < memory->samples_seen + size;
         ++bit)
        clock_times[n++] = memory->bit_time * static_cast<double>(bit);
    clock_times[n] = -1.0;
    memory->samples_seen += size;
    return 1;
}

__attribute__((visibility("default"))) long AMI_Close(void *handle) {
    std::free(handle);
    return 1;
}
}
