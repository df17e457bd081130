// A small receiver-like model for the kit check's tests: a gain and a
// one-pole filter (time constant 20 ps), and one clock time per whole bit
// of the waveform, each written in the first call with room for it. Built
// once correct and once per fault the check must catch:
//   FAULT_GLOBAL_STATE  the filter's state lives in a global, shared by all
//                       instances and kept after AMI_Close;
//   FAULT_BLOCK_SIZE    the filter starts from rest in every AMI_GetWave;
//   FAULT_CLOCK_OVERRUN every call writes one clock time more than it has
//                       room for, so its terminator lands past the room;
//   FAULT_CRASH         the third AMI_GetWave stores to a page it cannot
//                       write (SIGSEGV);
//   FAULT_HANG          AMI_GetWave never returns;
//   FAULT_INIT_CRASH    AMI_Init stores to a page it cannot write;
//   FAULT_INIT_EXIT     AMI_Init calls exit(3);
//   FAULT_WIDE_OVERRUN  the first AMI_GetWave writes 200 clock times past
//                       the room a host gives (one per bit of the block,
//                       rounded up, and the terminator);
//   FAULT_GAIN_CRASH    AMI_Init stores to a page it cannot write when its gain
//                       is 2, never returns when it is 0.5, and works at
//                       any other.
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#ifndef MODEL_NAME
#define MODEL_NAME "Faulty_Model"
#endif

namespace {

constexpr double kTimeConstant = 20e-12;

struct Faulty {
    double gain = 1;
    double sample_interval = 0, bit_time = 0;
    double state = 0;
    long long samples = 0; // since AMI_Init
    long long edges_written = 0;
    long calls = 0;
    std::string out, message;
};

#ifdef FAULT_GLOBAL_STATE
double shared_state = 0; // the fault: one state for every instance
#endif

double &state_of(Faulty &m) {
#ifdef FAULT_GLOBAL_STATE
    (void)m;
    return shared_state;
#else
    return m.state;
#endif
}

// A real SIGSEGV, under the sanitizers too: a store to a page that cannot
// be written (a null pointer's store would be a sanitizer's report first).
[[maybe_unused]] void segfault(double value) {
    void *page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile double *>(page) = value;
}

double filter(Faulty &m, double x, double &state) {
    const double a = 1 - std::exp(-m.sample_interval / kTimeConstant);
    state += a * (m.gain * x - state);
    return state;
}

} // namespace

extern "C" __attribute__((visibility("default"))) long
AMI_Init(double *impulse_matrix, long row_size, long, double sample_interval, double bit_time,
         char *parameters_in, char **parameters_out, void **memory_handle, char **msg) {
#ifdef FAULT_INIT_CRASH
    segfault(sample_interval);
#endif
#ifdef FAULT_INIT_EXIT
    std::exit(3);
#endif
    Faulty *m = new (std::nothrow) Faulty;
    if (m == nullptr)
        return 0;
    m->sample_interval = sample_interval;
    m->bit_time = bit_time;
    const char *at = parameters_in ? std::strstr(parameters_in, "(gain ") : nullptr;
    m->message = "**Info** Configured 1 items through parameter string.\n";
    if (at != nullptr) {
        const double g = std::strtod(at + 6, nullptr);
        if (g >= 0.5 && g <= 2)
            m->gain = g;
        else
            m->message +=
                "**Warning** gain " + std::to_string(g) + " is outside 0.5 to 2; 1 is used.\n\n";
    }
#ifdef FAULT_GAIN_CRASH
    if (m->gain == 2)
        segfault(m->gain);
    while (m->gain == 0.5)
        pause();
#endif
    double state = 0;
    for (long i = 0; impulse_matrix != nullptr && i < row_size; ++i)
        impulse_matrix[i] = filter(*m, impulse_matrix[i], state);
    state_of(*m) = 0;
    char text[64];
    std::snprintf(text, sizeof text, "(" MODEL_NAME " (gain %g))", m->gain);
    m->out = text;
    *parameters_out = m->out.data();
    *msg = m->message.data();
    *memory_handle = m;
    return 1;
}

extern "C" __attribute__((visibility("default"))) long AMI_GetWave(double *wave, long wave_size,
                                                                   double *clock_times,
                                                                   char **parameters_out,
                                                                   void *memory) {
    Faulty *m = static_cast<Faulty *>(memory);
#ifdef FAULT_CRASH
    if (++m->calls == 3)
        segfault(wave[0]);
#endif
#ifdef FAULT_HANG
    for (;;)
        pause();
#endif
#ifdef FAULT_BLOCK_SIZE
    double state = 0; // the fault: the state does not outlive the call
#else
    double &state = state_of(*m);
#endif
    for (long i = 0; i < wave_size; ++i)
        wave[i] = filter(*m, wave[i], state);
    m->samples += wave_size;
    // Room for one time per whole bit of the block, then the terminator.
    const long room = static_cast<long>(
        std::floor(static_cast<double>(wave_size) * m->sample_interval / m->bit_time + 1e-6));
    const long long edges = static_cast<long long>(
        std::floor(static_cast<double>(m->samples) * m->sample_interval / m->bit_time + 1e-6));
    long n = 0;
    while (m->edges_written < edges && n < room) {
        clock_times[n++] = static_cast<double>(m->edges_written) * m->bit_time;
        ++m->edges_written;
    }
#ifdef FAULT_CLOCK_OVERRUN
    clock_times[n++] = static_cast<double>(m->edges_written) * m->bit_time;
#endif
#ifdef FAULT_WIDE_OVERRUN
    if (++m->calls == 1) {
        const double spb = std::round(m->bit_time / m->sample_interval);
        const long host_room =
            static_cast<long>(std::ceil(static_cast<double>(wave_size) / spb)) + 1;
        for (long k = 0; k < 200; ++k)
            clock_times[host_room + k] = static_cast<double>(k) * m->bit_time;
    }
#endif
    clock_times[n] = -1.0;
    *parameters_out = m->out.data();
    return 1;
}

extern "C" __attribute__((visibility("default"))) long AMI_Close(void *memory) {
    delete static_cast<Faulty *>(memory);
    return 1;
}
