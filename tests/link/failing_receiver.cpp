// A receiver with one fault ami_link must catch, chosen when it is built:
// AMI_INIT_FAILS makes AMI_Init return 0 without a memory handle;
// otherwise AMI_GetWave writes kOverrun clock times past the room a host
// gives it (one per bit of the block, rounded up, plus the terminator).
#include <cmath>
#include <cstdlib>

namespace {

constexpr long kOverrun = 5;

struct Memory {
    double samples_per_bit;
    double bit_time;
    long samples_seen;
};

} // namespace

extern "C" {

__attribute__((visibility("default"))) long AMI_Init(double *, long, long, double sample_interval,
                                                     double bit_time, char *, char **parameters_out,
                                                     void **memory_handle, char **msg) {
    static char out[] = "(failing_receiver)";
    static char message[] = "failing_receiver: AMI_Init fails on purpose";
    *parameters_out = out;
    *msg = message;
#ifdef AMI_INIT_FAILS
    (void)sample_interval;
    (void)bit_time;
    *memory_handle = nullptr;
    return 0;
#else
    auto *memory = static_cast<Memory *>(std::malloc(sizeof(Memory)));
    if (memory == nullptr)
        return 0;
    *memory = {std::round(bit_time / sample_interval), bit_time, 0};
    *memory_handle = memory;
    return 1;
#endif
}

__attribute__((visibility("default"))) long AMI_GetWave(double *, long size, double *clock_times,
                                                        char **, void *handle) {
    auto *memory = static_cast<Memory *>(handle);
    const long room =
        static_cast<long>(std::ceil(static_cast<double>(size) / memory->samples_per_bit)) + 1;
    for (long i = 0; i < room + kOverrun - 1; ++i)
        clock_times[i] =
            memory->bit_time * static_cast<double>(memory->samples_seen) / memory->samples_per_bit +
            memory->bit_time * static_cast<double>(i);
    clock_times[room + kOverrun - 1] = -1.0;
    memory->samples_seen += size;
    return 1;
}

__attribute__((visibility("default"))) long AMI_Close(void *handle) {
    std::free(handle);
    return 1;
}
}
