// What the receiver's suites share: the library through our host, a lossy
// channel in closed form, and the instance record behind the handle.
#ifndef AMI_TESTS_RX_SUPPORT_H
#define AMI_TESTS_RX_SUPPORT_H

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "host/ami_host.h"
#include "host/channel.h"
#include "models/rx/Pyx_Tessaron_Rx.h"

namespace rx_test {

using Vec = std::vector<double>;

constexpr double kSampleInterval = 3.125e-12;
constexpr double kBitTime = 100e-12; // 10 Gb/s, the rate the feedback delays are made for
constexpr int kSpb = 32;
constexpr long kRow = 4096; // 128 bits

inline const ami_host::ModelLibrary &library() {
    static const ami_host::ModelLibrary lib(AMI_RX_LIBRARY);
    return lib;
}

// The closed-form four-pole line with loss_db at the Nyquist frequency of
// the bit time.
inline Vec lossy_channel(double loss_db, long row = kRow, double T = kSampleInterval,
                         double bit_time = kBitTime) {
    return ami_host::four_pole_channel(loss_db, 1 / (2 * bit_time), T, row);
}

// One receiver instance after AMI_Init.
struct RxStarted {
    std::unique_ptr<ami_host::ModelInstance> instance;
    Vec impulse;
    ami_host::InitResult init;
    RxModel *model() const { return static_cast<RxModel *>(instance->memory()); }
};

inline RxStarted start(const char *params, Vec impulse, long aggressors = 0,
                       double T = kSampleInterval, double bit_time = kBitTime) {
    RxStarted s{std::make_unique<ami_host::ModelInstance>(library()), std::move(impulse), {}};
    const long row = static_cast<long>(s.impulse.size()) / (aggressors + 1);
    s.init = s.instance->init(s.impulse, row, aggressors, T, bit_time, params);
    return s;
}

inline RxStarted start(const char *params) { return start(params, lossy_channel(16)); }

// The text between "(name " and the next ")" in a parameter string.
inline std::string value_of(const std::string &text, const std::string &name) {
    const std::string key = "(" + name + " ";
    const size_t at = text.find(key);
    if (at == std::string::npos)
        return "<missing>";
    const size_t from = at + key.size();
    return text.substr(from, text.find(')', from) - from);
}

} // namespace rx_test

#endif

namespace rx_test {

// A PRBS7 link on the closed-form line: the receiver equalises the line's
// output; its clock times (edges) mark the bits, sampled half a bit later.
struct Link {
    Vec sent_levels;       // the line's input, +-0.5
    std::vector<int> bits; // sent bits
    Vec impulse;           // the line's impulse response
    Vec received;          // the receiver's input
    Vec output;            // the receiver's output
    ami_host::WaveRun run; // clock times and reports
    ami_host::InitResult init;
};

inline Link run_link(const char *params, double loss_db, long bits,
                     const std::vector<long> &blocks = {1280}) {
    Link link;
    link.bits = ami_host::prbs7_bits(bits);
    link.sent_levels = ami_host::nrz_wave(link.bits, kSpb);
    link.impulse = lossy_channel(loss_db);
    link.received = ami_host::through_channel(link.sent_levels, link.impulse, kSampleInterval);
    ami_host::ModelInstance instance(library());
    Vec m = link.impulse;
    link.init = instance.init(m, kRow, 0, kSampleInterval, kBitTime, params);
    link.output = link.received;
    link.run = ami_host::run_waveform(instance, link.output, blocks, kSpb);
    return link;
}

// The decision at each data instant (an edge time plus half a bit).
inline std::vector<int> decisions(const Link &link) {
    std::vector<int> out;
    for (double t : link.run.clock_times) {
        const long at = std::lround(t / kSampleInterval + kSpb / 2.0);
        if (at >= 0 && at < static_cast<long>(link.output.size()))
            out.push_back(link.output[static_cast<size_t>(at)] > 0 ? 1 : 0);
    }
    return out;
}

// Decision k against sent bit k - lag, from decision `from` on; the lag that
// gives the fewest errors over the second half is the link's latency.
struct BitErrors {
    long lag = 0;
    long compared = 0;
    long errors = 0;
    long last_error = -1; // index of the last wrong decision
};

inline BitErrors count_errors(const Link &link, long from) {
    const std::vector<int> d = decisions(link);
    auto errors_at = [&](long lag, long start, BitErrors *detail) {
        long errors = 0;
        for (long k = start; k < static_cast<long>(d.size()); ++k) {
            const long sent = k - lag;
            if (sent < 0 || sent >= static_cast<long>(link.bits.size()))
                continue;
            const bool wrong = d[static_cast<size_t>(k)] != link.bits[static_cast<size_t>(sent)];
            errors += wrong;
            if (detail != nullptr) {
                ++detail->compared;
                if (wrong)
                    detail->last_error = k;
            }
        }
        return errors;
    };
    BitErrors best;
    long fewest = -1;
    for (long lag = 0; lag < 64; ++lag) {
        const long e = errors_at(lag, static_cast<long>(d.size()) / 2, nullptr);
        if (fewest < 0 || e < fewest) {
            fewest = e;
            best.lag = lag;
        }
    }
    best.errors = errors_at(best.lag, from, &best);
    return best;
}

} // namespace rx_test
