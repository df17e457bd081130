// A model that passes its waveform through untouched, for timing the link
// host alone. Built twice: as a transmitter (no clock) and, with
// AMI_PASS_CLOCK, as a receiver that reports an ideal clock, one edge per
// bit, so that the host's eye closes every bit as it does with a real one.
#include <cmath>
#include <new>

namespace {

struct PassThrough {
    double sample_interval = 0;
    double bit_time = 0;
    long samples = 0; // given so far
};

} // namespace

#define AMI_PASS_EXPORT __attribute__((visibility("default")))

extern "C" {

AMI_PASS_EXPORT long AMI_Init(double *, long, long, double sample_interval, double bit_time, char *,
                              char **parameters_out, void **memory_handle, char **msg) {
    PassThrough *p = new (std::nothrow) PassThrough;
    if (p == nullptr)
        return 0;
    p->sample_interval = sample_interval;
    p->bit_time = bit_time;
    *memory_handle = p;
    *parameters_out = nullptr;
    *msg = nullptr;
    return 1;
}

AMI_PASS_EXPORT long AMI_GetWave(double *, long wave_size, double *clock_times,
                                 char **parameters_out, void *memory) {
    PassThrough *p = static_cast<PassThrough *>(memory);
    long written = 0;
#ifdef AMI_PASS_CLOCK
    // An edge at every bit boundary within this block, stamped one sample
    // late as the kit's receiver stamps its edges.
    const double spb = p->bit_time / p->sample_interval;
    const long spb_whole = std::lround(spb);
    if (spb_whole > 0)
        for (long n = p->samples + (spb_whole - p->samples % spb_whole) % spb_whole;
             n < p->samples + wave_size; n += spb_whole)
            clock_times[written++] = static_cast<double>(n + 1) * p->sample_interval;
#endif
    clock_times[written] = -1.0;
    p->samples += wave_size;
    *parameters_out = nullptr;
    return 1;
}

AMI_PASS_EXPORT long AMI_Close(void *memory) {
    delete static_cast<PassThrough *>(memory);
    return 1;
}
}
