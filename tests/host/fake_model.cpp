// A stand-in model for the host's own tests: it reports one clock time per
// sample, so that with several samples per bit it writes past the slots a
// host provides, and it counts its calls in its memory.
#include <cstdlib>

extern "C" {

__attribute__((visibility("default"))) long AMI_Init(double *impulse_matrix, long row_size, long,
                                                     double, double, char *, char **out,
                                                     void **memory, char **msg) {
    for (long i = 0; i < row_size; ++i)
        impulse_matrix[i] *= 2;
    static char text[] = "(fake)";
    static char message[] = "fake message\n";
    *out = text;
    *msg = message;
    *memory = std::calloc(1, sizeof(long));
    return 1;
}

__attribute__((visibility("default"))) long
AMI_GetWave(double *wave, long size, double *clock_times, char **out, void *memory) {
    long *calls = static_cast<long *>(memory);
    *calls += 1;
    for (long i = 0; i < size; ++i) {
        clock_times[i] = static_cast<double>(i);
        wave[i] = -wave[i];
    }
    clock_times[size] = -1.0;
    static char report[] = "(fake report)";
    *out = report;
    return *calls;
}

__attribute__((visibility("default"))) long AMI_Close(void *memory) {
    std::free(memory);
    return 1;
}

} // extern "C"
