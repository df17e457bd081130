// Touchstone files (.sNp, versions 1.x and 2.0) of S-parameters, their
// differential through response, and a channel made from it.
#ifndef AMI_LINK_TOUCHSTONE_H
#define AMI_LINK_TOUCHSTONE_H

#include <complex>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "link/channel/channel.h"

namespace ami_link {

using Cx = std::complex<double>;

// What a Touchstone file may hold: its size, the length of one line and
// its port count. Beyond them a file is refused before it is held.
constexpr size_t kMaxTouchstoneBytes = size_t{64} << 20;
constexpr size_t kMaxTouchstoneLineBytes = size_t{1} << 20;
constexpr int kMaxTouchstonePorts = 4096;

struct Touchstone {
    std::string path;
    int ports = 0;
    double z0 = 50;              // reference impedance, ohm
    std::vector<double> freq_hz; // finite, not negative, strictly increasing
    std::vector<Cx> s;           // ports x ports per frequency, row by row

    // S(i, j) at frequency k, i and j from 1.
    Cx at(size_t k, int i, int j) const {
        const size_t n = static_cast<size_t>(ports);
        return s[(k * n + static_cast<size_t>(i - 1)) * n + static_cast<size_t>(j - 1)];
    }
};

// Reads a Touchstone file: the option line (frequency unit, parameter S,
// format RI, MA or DB, reference impedance), '!' comments, continuation
// lines, the 2.0 keywords in their order, and 1.x's two-port column order
// (S11 S21 S12 S22). The port count comes from the .sNp extension (1.x) or
// [Number of Ports] (2.0) and must be even. Only a regular file is read
// (a FIFO, a device or a folder is refused without waiting on it), within
// the caps above. Frequencies are finite, not negative, at most 1e15 Hz
// and strictly increasing; every |S| is at most 1000 (+60 dB). Errors are
// ChannelError "file:line: what" ("file: what" for the file as a whole),
// quoting at most 40 bytes of the file, control bytes as \xNN.
Touchstone read_touchstone(const std::string &path);

// The same reading of text said to come from the file path (its name gives
// a 1.x file its port count).
Touchstone read_touchstone_text(const std::string &path, std::string_view text);

// How the four ports pair into two lines: odd/even (1 to 3 and 2 to 4, the
// most common) or sequential (1 to 2 and 3 to 4).
enum class PortOrder { kOddEven, kSequential };

// The differential responses at the file's frequencies: through (SDD21)
// and at both ends (SDD11, SDD22). A 2-port file is taken as the through
// response itself (S21, S11, S22). Files of more than four ports use their
// first four.
struct Differential {
    std::vector<double> freq_hz;
    std::vector<Cx> sdd21, sdd11, sdd22;
};
Differential differential(const Touchstone &t, PortOrder order);

// The four ports of a differential lane in the file's numbering, from 1:
// its input pair (+, -) and its output pair (+, -).
struct LanePorts {
    int in_p = 1, in_n = 2, out_p = 3, out_n = 4;
};

// The victim lane that a port order names in a file of four ports or more.
LanePorts lane_ports(PortOrder order);

// The differential response into pair (to_p, to_n) from pair (from_p,
// from_n) at each of the file's frequencies.
std::vector<Cx> mixed_response(const Touchstone &t, int to_p, int to_n, int from_p, int from_n);

// The differential responses of the lane on `ports` (files of four ports or
// more; a 2-port file as above).
Differential differential(const Touchstone &t, const LanePorts &ports);

// When the other port order gives a through response and this one does
// not, the warning that says so and names --port-order; empty otherwise
// (and for a 2-port). A through path loses little at low frequencies and
// a pair of ports that is no line passes only crosstalk: the mean |SDD21|
// over the file's points up to kPortOrderLowHz (at least its first point)
// is below kNoThroughMagnitude (-20 dB) in this order and above
// kThroughMagnitude (-10 dB) in the other. A line of 30 dB at 5 GHz still
// averages above -10 dB there; crosstalk stays far below -20 dB.
constexpr double kPortOrderLowHz = 1e9;
constexpr double kNoThroughMagnitude = 0.1;
constexpr double kThroughMagnitude = 0.316;
std::string port_order_warning(const Touchstone &t, PortOrder order);

// The through response's magnitude at f, interpolated from the file's own
// points (linearly in magnitude).
double magnitude_at(const Differential &d, double f);

// The fraction of energy before the main arrival above which a channel
// carries the causality warning.
constexpr double kCausalityWarning = 0.01;

// The causality measure that catches a magnitude given a linear phase
// compares the response with the minimum-phase one of its magnitude
// (touchstone_causality.h) from DC to this share of the file's highest
// frequency, below the roll-off, whose edge the minimum phase would
// otherwise weigh.
constexpr double kMinimumPhaseShareOfBand = 0.5;

// The channel of a Touchstone file at the simulation's sample interval:
// below the file's first frequency the magnitude and phase follow the trend
// of its two lowest points down to DC (where the value is real); above its
// last frequency the magnitude holds its last value under a raised-cosine
// window that reaches zero at 1.25 times that frequency (or the sampling
// Nyquist frequency, whichever is lower), the phase keeps its last slope
// (the delay). An inverse FFT (FFTW) gives the response, delay kept. The
// loss at nyquist_hz is read from the file's own points; the frequency
// response holds the file's insertion and return losses. Warnings: a file
// that ends below nyquist_hz (its highest frequency and what is
// extrapolated); the other port order's through response
// (port_order_warning); more than kCausalityWarning of the energy before
// the main arrival, or more than kMinimumPhaseWarning of the compared
// band's energy differing from the minimum-phase response, which set
// causality_warning.
Channel touchstone_channel(const std::string &path, PortOrder order, double sample_interval,
                           long row, double nyquist_hz);

// The ports a run takes from a file: the victim lane, as the port order
// pairs them unless `victim` is given, and one driven pair per aggressor,
// whose crosstalk into the victim's output pair is near- or far-end as the
// pair lies. A port beyond the file, or used twice, is a ChannelError.
struct TouchstonePorts {
    PortOrder order = PortOrder::kOddEven;
    bool victim_given = false;
    LanePorts victim;
    std::vector<std::pair<int, int>> aggressors; // (+, -)
};

// The same channel of the lane on `ports`, with one aggressor channel per
// aggressor pair, each continued and transformed as the through response.
Channel touchstone_channel(const std::string &path, const TouchstonePorts &ports,
                           double sample_interval, long row, double nyquist_hz);

} // namespace ami_link

#endif
