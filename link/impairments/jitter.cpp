#include "link/impairments/jitter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ami_link {

namespace {

// The part of an edge at `edge` samples (from the bit's start) that sample
// n holds: the step averaged over the sample's interval, centred on it.
double edge_part(double n, double edge) { return std::clamp(n - edge + 0.5, 0.0, 1.0); }

} // namespace

std::string jitter_problem(const TxJitter &jitter) {
    if (!(jitter.rj_rms_ui >= 0 && jitter.rj_rms_ui < 0.5))
        return "random jitter must lie between 0 and 0.5 UI rms";
    if (!(jitter.sj_amplitude_ui >= 0 && jitter.sj_amplitude_ui < 0.5))
        return "sinusoidal jitter must lie between 0 and 0.5 UI";
    if (!(jitter.sj_frequency >= 0 && std::isfinite(jitter.sj_frequency)))
        return "the sinusoidal jitter's frequency must be 0 or more";
    if (jitter.sj_amplitude_ui > 0 && jitter.sj_frequency == 0)
        return "sinusoidal jitter needs its frequency (--tx-sj-freq)";
    if (!(jitter.dcd_ui >= 0 && jitter.dcd_ui < 0.5))
        return "duty-cycle distortion must lie between 0 and 0.5 UI";
    return "";
}

JitteredStimulus::JitteredStimulus(int prbs_order, int spb, double bit_time, double level,
                                   const TxJitter &jitter)
    : prbs_(prbs_order), spb_(spb), bit_time_(bit_time), level_(level), jitter_(jitter),
      random_(jitter.seed), limit_ui_(0.5 - 1.0 / spb) {
    // The line rests at the first bit's level before it: no edge into bit 0.
    next_value_ = prbs_.next();
    previous_ = next_value_;
    next_edge_ = -0.5;
    draw();
}

double JitteredStimulus::shift_ui(long bit, bool rising) {
    double shift = 0;
    if (jitter_.rj_rms_ui > 0)
        shift += jitter_.rj_rms_ui * random_.next();
    if (jitter_.sj_amplitude_ui > 0)
        shift += jitter_.sj_amplitude_ui * std::sin(2 * std::numbers::pi * jitter_.sj_frequency *
                                                    static_cast<double>(bit) * bit_time_);
    shift += (rising ? 0.5 : -0.5) * jitter_.dcd_ui;
    if (std::abs(shift) > limit_ui_) {
        ++edges_held_;
        shift = std::copysign(limit_ui_, shift);
    }
    return shift;
}

// Moves on one bit: the next bit becomes the current one, and one more is
// drawn with the edge into it.
void JitteredStimulus::draw() {
    value_ = next_value_;
    edge_ = next_edge_;
    next_value_ = prbs_.next();
    // Sample n of a bit stands for the instant n; a bit's first sample is
    // the first at its new level when nothing moves, so the edge lies half
    // a sample before it.
    next_edge_ = -0.5;
    if (next_value_ != value_)
        next_edge_ += shift_ui(bit_ + 1, next_value_ != 0) * spb_;
}

void JitteredStimulus::next(long bits, std::vector<std::uint8_t> &sent,
                            std::vector<double> &samples) {
    samples.resize(static_cast<size_t>(bits * spb_));
    const auto volts = [this](int value) { return value ? level_ : -level_; };
    for (long b = 0; b < bits; ++b) {
        sent.push_back(static_cast<std::uint8_t>(value_));
        const double before = volts(previous_), step = volts(value_) - before;
        const double step_next = volts(next_value_) - volts(value_);
        double *out = samples.data() + b * spb_;
        for (int n = 0; n < spb_; ++n) {
            double v = before;
            if (step != 0)
                v += step * edge_part(n, edge_);
            if (step_next != 0)
                v += step_next * edge_part(n, next_edge_ + spb_);
            out[n] = v;
        }
        previous_ = value_;
        ++bit_;
        draw();
    }
}

} // namespace ami_link
