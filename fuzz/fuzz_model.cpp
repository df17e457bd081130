// Fuzz target: one model's three AMI functions (the model's sources are
// linked in; AMI_FUZZ_ROOT names its root for the seeds). The first bytes
// choose the impulse length, the timing and the block sizes, the rest is
// the parameter string up to its first NUL. The bytes after that NUL, when
// there are any, choose what else a host may do: the first the aggressor
// columns (its low two bits), a null clock_times (0x80), raw doubles for
// the waveforms and the aggressor columns (0x20) and for the through column
// as well (0x10), taken eight bytes at a time from the bytes after it, in
// turn; NaN and infinities among them are the point. clock_times is as
// small as a host may make it (one entry per whole bit of the block, plus
// the terminator), with guard values after every array that must stay
// untouched.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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

namespace {

// What follows the parameter string's NUL.
struct HostChoices {
    long aggressors = 0;
    bool null_clock = false;
    bool raw_through = false;
    const uint8_t *raw = nullptr; // raw doubles, 8 bytes each
    size_t raw_count = 0;
    size_t next = 0;

    // The next raw double, in turn; 0 when there are none.
    double raw_double() {
        if (raw_count == 0)
            return 0.0;
        double v;
        std::memcpy(&v, raw + 8 * (next++ % raw_count), sizeof v);
        return v;
    }
};

HostChoices host_choices(const uint8_t *params, size_t size) {
    HostChoices h;
    const void *nul = std::memchr(params, 0, size);
    if (nul == nullptr)
        return h;
    const size_t at = static_cast<size_t>(static_cast<const uint8_t *>(nul) - params) + 1;
    if (at >= size)
        return h;
    const uint8_t o = params[at];
    h.aggressors = o & 3;
    h.null_clock = (o & 0x80) != 0;
    h.raw_through = (o & 0x10) != 0;
    if ((o & 0x20) != 0) {
        h.raw = params + at + 1;
        h.raw_count = (size - at - 1) / 8;
    }
    return h;
}

// Values so large that a linear filter may overflow to infinity on them:
// from such input no finite output is owed.
bool tame(double v) { return std::fabs(v) < 1e100 || !std::isfinite(v); }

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
    HostChoices host = host_choices(data + 5, size - 5);

    const long columns = host.aggressors + 1;
    const size_t cells = static_cast<size_t>(row > 0 ? row * columns : 1);
    std::vector<double> impulse(cells + kGuard, kGuardValue);
    std::vector<bool> given(cells, true); // finite as given
    bool finite_owed = true;
    for (long c = 0; c < columns; ++c)
        for (long i = 0; i < row; ++i) {
            double v = 1e10 * std::exp(-static_cast<double>(i) / 7.0) / static_cast<double>(c + 1);
            if ((c > 0 || host.raw_through) && host.raw_count > 0)
                v = host.raw_double();
            finite_owed = finite_owed && tame(v);
            impulse[static_cast<size_t>(c * row + i)] = v;
            given[static_cast<size_t>(c * row + i)] = std::isfinite(v);
        }
    char *out = nullptr, *msg = nullptr;
    void *memory = nullptr;
    AMI_Init(impulse.data(), row, host.aggressors, timing.sample_interval, timing.bit_time,
             data[1] & 0x80 ? nullptr : in.data(), &out, &memory, &msg);
    for (long g = 0; g < kGuard; ++g)
        if (impulse[cells + static_cast<size_t>(g)] != kGuardValue)
            std::abort(); // written past the impulse matrix
    // A model that says it passes everything through owes nothing finite.
    if (msg != nullptr && std::strstr(msg, "through unchanged") != nullptr)
        finite_owed = false;
    // The through column is processed by both models; an aggressor column
    // a model leaves alone may come back as it went in.
    for (size_t i = 0; row > 0 && i < cells; ++i)
        if (std::isnan(impulse[i]) && finite_owed && (i < static_cast<size_t>(row) || given[i]))
            std::abort();

    // The samples per bit of the stimulus.
    const double ratio = timing.bit_time / timing.sample_interval;
    const long spb = ratio >= 1 && ratio < 1e6 ? static_cast<long>(ratio) : 1;
    for (long n : blocks) {
        std::vector<double> wave(static_cast<size_t>(n) + kGuard, kGuardValue);
        for (long i = 0; i < n; ++i) {
            double v = (i / spb) % 3 ? 0.3 : -0.3;
            if (host.raw_count > 0)
                v = host.raw_double();
            finite_owed = finite_owed && tame(v);
            wave[static_cast<size_t>(i)] = v;
        }
        // The whole bits of the block plus one, as the least generous host
        // counts them: at whole samples per bit by dividing by them, at any
        // other ratio by the lower of the two floating-point quotients.
        const double k = std::nearbyint(ratio);
        const double whole = k >= 1 && std::fabs(ratio - k) <= 1e-9 * k
                                 ? std::floor(static_cast<double>(n) / k)
                                 : std::min(std::floor(static_cast<double>(n) *
                                                       timing.sample_interval / timing.bit_time),
                                            std::floor(static_cast<double>(n) / ratio));
        const size_t room = (whole >= 1 && whole < 1e9 ? static_cast<size_t>(whole) : 0) + 1;
        std::vector<double> clock(room + kGuard, kGuardValue);
        char *report = nullptr;
        AMI_GetWave(n > 0 ? wave.data() : nullptr, n, host.null_clock ? nullptr : clock.data(),
                    &report, memory);
        for (long g = 0; g < kGuard; ++g)
            if (wave[static_cast<size_t>(n + g)] != kGuardValue ||
                clock[room + static_cast<size_t>(g)] != kGuardValue)
                std::abort(); // written past the waveform or clock_times
        if (host.null_clock && clock[0] != kGuardValue)
            std::abort();
        for (long i = 0; i < n; ++i)
            if (!std::isfinite(wave[static_cast<size_t>(i)]) && finite_owed)
                std::abort();
        if (report != nullptr && std::strlen(report) == 0)
            std::abort();
    }
    AMI_Close(memory);
    return 0;
}
