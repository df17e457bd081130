// The transmitter's jitter in the time domain: each edge of the NRZ
// stimulus moved in time by random, sinusoidal and duty-cycle parts, the
// edge drawn as a step averaged over one sample interval, so that a shift
// of a fraction of a sample moves the edge's area by that fraction (no
// whole-sample moves). With every part zero the stimulus is the plain NRZ
// levels, sample for sample.
#ifndef AMI_LINK_IMPAIRMENTS_JITTER_H
#define AMI_LINK_IMPAIRMENTS_JITTER_H

#include <cstdint>
#include <string>
#include <vector>

#include "common/prbs.h"
#include "link/impairments/gaussian.h"

namespace ami_link {

struct TxJitter {
    double rj_rms_ui = 0;       // random, Gaussian, rms
    double sj_amplitude_ui = 0; // sinusoidal, peak
    double sj_frequency = 0;    // Hz
    double dcd_ui = 0;          // duty-cycle distortion, peak to peak: rising edges
                                // late by half of it, falling edges early
    std::uint64_t seed = 1;     // of the random part (and of the receiver's noise)

    bool any() const { return rj_rms_ui != 0 || sj_amplitude_ui != 0 || dcd_ui != 0; }
};

// What makes the jitter unusable, or empty.
std::string jitter_problem(const TxJitter &jitter);

// The stimulus, bit by bit from a PRBS: levels +-level, spb samples per bit,
// edge k (between bit k-1 and bit k) at k UI plus its shift. A shift is held
// within half a UI less one sample, so that each bit's samples see only its
// own two edges; the edges so held are counted.
class JitteredStimulus {
  public:
    JitteredStimulus(int prbs_order, int spb, double bit_time, double level,
                     const TxJitter &jitter);

    // The next `bits` bits: their values appended to `sent`, their samples
    // (bits * spb) written over `samples`.
    void next(long bits, std::vector<std::uint8_t> &sent, std::vector<double> &samples);

    long edges_held() const { return edges_held_; }

  private:
    // The shift of the edge into bit `bit` (UI), rising or falling.
    double shift_ui(long bit, bool rising);
    void draw();

    ami::PrbsGenerator prbs_;
    int spb_;
    double bit_time_, level_;
    TxJitter jitter_;
    GaussianSource random_;
    double limit_ui_;
    // The bit now being written and the next one, with the edge into each
    // (in samples from the start of the bit).
    long bit_ = 0;
    int value_ = 0, next_value_ = 0;
    double edge_ = 0, next_edge_ = 0;
    int previous_ = 0;
    long edges_held_ = 0;
};

} // namespace ami_link

#endif
