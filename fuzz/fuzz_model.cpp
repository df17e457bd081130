// Fuzz target: one model's three AMI functions (the model's sources are
// linked in; AMI_FUZZ_ROOT names its root for the seeds). The first bytes
// choose the impulse length, the timing and the block sizes, the rest is
// the parameter string. clock_times is as small as a host may make it (one
// entry per whole bit of the block, plus the terminator), with guard values
// after it that must stay untouched.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "models/ami_interface.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Timing {
    double sample_interval, bit_time;
};
// Usable timings of 2 to 8 samples per bit, and what a hostile host sends;
// then bit times that are no whole number of samples, where the model's
// rounded samples per bit hold more edges than the block holds bits.
constexpr Timing kTimings[] = {
    {25e-12, 100e-12}, {12.5e-12, 100e-12}, {50e-12, 100e-12}, {20e-12, 100e-12}, {1e-12, 8.5e-12},
    {1e-12, 0},        {0, 32e-12},         {-1e-12, -4e-12},  {kNaN, 4e-12},     {1e-12, kInf},
    {1e-300, 4e-300},  {1e300, 4e300},      {1e-12, 0.4e-12},  {1e-12, 1e-3},     {1e-12, 1.5e-12},
    {1e-12, 2.5e-12},  {1e-12, 3.3e-12},    {1e-12, 2.4e-12}};
constexpr long kRows[] = {0, 1, 5, 16, 40, 64, 128, 200};
constexpr long kGuard = 4;
constexpr double kGuardValue = 1234.5;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 5)
        return 0;
    const long row = kRows[data[0] % (sizeof kRows / sizeof kRows[0])];
    const Timing timing = kTimings[data[1] % (sizeof kTimings / sizeof kTimings[0])];
    const long blocks[3] = {data[2] * 3L, data[3] * 1L, data[4] * 11L};
    std::string params(reinterpret_cast<const char *>(data + 5), size - 5);
    std::vector<char> in(params.begin(), params.end());
    in.push_back('\0');

    std::vector<double> impulse(static_cast<size_t>(row > 0 ? row : 1) + kGuard, kGuardValue);
    for (long i = 0; i < row; ++i)
        impulse[static_cast<size_t>(i)] = 1e10 * std::exp(-static_cast<double>(i) / 7.0);
    char *out = nullptr, *msg = nullptr;
    void *memory = nullptr;
    AMI_Init(impulse.data(), row, 0, timing.sample_interval, timing.bit_time,
             data[1] & 0x80 ? nullptr : in.data(), &out, &memory, &msg);
    for (long g = 0; g < kGuard; ++g)
        if (impulse[static_cast<size_t>((row > 0 ? row : 1) + g)] != kGuardValue)
            std::abort(); // written past the impulse response
    for (long i = 0; i < row; ++i)
        if (std::isnan(impulse[static_cast<size_t>(i)]))
            std::abort();

    // The samples per bit of the stimulus.
    const double ratio = timing.bit_time / timing.sample_interval;
    const long spb = ratio >= 1 && ratio < 1e6 ? static_cast<long>(ratio) : 1;
    for (long n : blocks) {
        std::vector<double> wave(static_cast<size_t>(n) + kGuard, kGuardValue);
        for (long i = 0; i < n; ++i)
            wave[static_cast<size_t>(i)] = (i / spb) % 3 ? 0.3 : -0.3;
        // The whole bits of the block, in the host's own times, plus one; a
        // count within a millionth of a whole number is that number.
        const double bits = static_cast<double>(n) * timing.sample_interval / timing.bit_time;
        const double whole = std::floor(bits + 1e-6);
        const size_t room = (whole >= 1 && whole < 1e9 ? static_cast<size_t>(whole) : 0) + 1;
        std::vector<double> clock(room + kGuard, kGuardValue);
        char *report = nullptr;
        AMI_GetWave(n > 0 ? wave.data() : nullptr, n, clock.data(), &report, memory);
        for (long g = 0; g < kGuard; ++g)
            if (wave[static_cast<size_t>(n + g)] != kGuardValue ||
                clock[room + static_cast<size_t>(g)] != kGuardValue)
                std::abort(); // written past the waveform or clock_times
        for (long i = 0; i < n; ++i)
            if (!std::isfinite(wave[static_cast<size_t>(i)]))
                std::abort();
    }
    AMI_Close(memory);
    return 0;
}
