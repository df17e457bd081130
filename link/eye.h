// Eye figures of a link: the statistical eye of an equalised pulse response,
// and the time-domain eye accumulated from a receiver's output at its own
// recovered clock.
#ifndef AMI_LINK_EYE_H
#define AMI_LINK_EYE_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/ami_host.h"

namespace ami_link {

// Bit error ratio against the sampling phase, in unit intervals from the
// data instant (the receiver's clock plus half a bit in the time domain, the
// instant a bang-bang clock settles at in the statistical flow).
struct Bathtub {
    std::vector<double> phase_ui;
    std::vector<double> ber;
};

// The eye's inner edges at one BER, at each phase where the eye is open
// there: the ones' lower edge and the zeros' upper edge, V.
struct BerContour {
    double ber = 0;
    std::vector<double> phase_ui, upper, lower;
};

// The BERs the eyes draw contours at.
inline constexpr double kContourBers[] = {1e-3, 1e-6, 1e-9, 1e-12};

// The statistical eye's probability density over phase and voltage, for
// the picture: p[c * rows + r] the probability of a cell, column c at
// phase_ui[c] from the data instant over one UI, row r over [-vmax, vmax)
// from the bottom.
struct EyeDensity {
    int rows = 0;
    double vmax = 0;
    std::vector<double> phase_ui, p;
};

struct EyeFigures {
    // At the data instant, and the phases around it where the eye is open.
    // Statistical: at the target BER. Time domain: the opening observed.
    double height = 0;   // V, 0 when closed
    double width_ui = 0; // UI, 0 when closed
    // Statistical: the data instant from the pulse peak; time domain: 0.
    double phase_ui = 0;
    // Statistical: the best phase's height, and that phase from the data instant.
    double best_height = 0;
    double best_phase_ui = 0;
    // At the target BER: the statistical eye's own figures; in the time
    // domain, extrapolated from the outer tails of the levels measured at
    // each phase (a Gaussian fitted to each tail on the Q scale, as a
    // dual-Dirac fit does).
    double height_at_ber = 0;
    double width_at_ber_ui = 0;
    Bathtub bathtub;
    // At kContourBers: statistical, from each phase's distribution; time
    // domain, from the level counts where they reach a BER and the tails'
    // Gaussians beyond.
    std::vector<BerContour> contours;
    EyeDensity density; // statistical only
};

// The statistical eye of a pulse response (V per V of symbol, spb samples
// per bit) for symbols +-0.5: at each sampling phase the distribution of
// the interference from every other bit-spaced cursor, convolved cursor by
// cursor. The data instant is half a bit after the point before the peak
// where the pulse equals itself one bit later, where a bang-bang clock
// recovery balances its edge samples; the phases are whole samples from it.
// Crosstalk pulse responses, when given, add every bit-spaced cursor of
// each to the interference (link/crosstalk/crosstalk.h).
//
// With impairments, two more parts enter each phase's distribution: the
// noise at the decision point, a Gaussian convolved with it; and the
// transmitter's jitter, as the distribution of the sampled value over a
// phase offset drawn from the jitter's own distribution (random: Gaussian;
// sinusoidal: the bounded arcsine of a sinusoid; duty-cycle: two Diracs at
// half of it either side), offsets taken at quarter samples. The offset
// moves all cursors of one sample together, as a sampling clock's jitter
// does; it leaves the bounded parts bounded. Without impairments the
// figures are those of the plain eye, number for number.
struct StatisticalImpairments {
    double noise_rms_v = 0; // at the decision point
    double rj_rms_ui = 0;
    double sj_amplitude_ui = 0;
    double dcd_ui = 0;
    bool any() const {
        return noise_rms_v > 0 || rj_rms_ui > 0 || sj_amplitude_ui > 0 || dcd_ui > 0;
    }
};
// Its phases are worked out on up to `threads` threads, the figures the
// same bit for bit as on one.
EyeFigures statistical_eye(const std::vector<double> &pulse, int spb, double target_ber,
                           const std::vector<std::vector<double>> &crosstalk = {},
                           const StatisticalImpairments &impairments = {}, unsigned threads = 1);

// The phase offsets of the impairments' jitter, in steps of 1/sub_steps of
// a sample: weight[m] for the offset (m - reach) / sub_steps samples,
// adding up to 1. One weight of 1 without jitter.
std::vector<double> phase_offset_weights(const StatisticalImpairments &impairments, int spb,
                                         int sub_steps);

// Counts of the clock times a receiver reported, as the eye took them.
struct ClockCounts {
    long edges = 0;        // reported
    long anomalies = 0;    // intervals outside (0.5, 1.5) bits, unusable times
    long interpolated = 0; // edges put in where an interval held more bits
    long dropped = 0;      // times not taken (within half a bit of the last edge, ...)
    long bits_lost = 0;    // bits whose samples were no longer held
};

// The time-domain eye: the clock times the receiver reports are taken as a
// host takes them (ami_host::ClockReader: anomalies counted, missing edges
// put in evenly, stray ones left out, so that no bit is skipped); the data
// instant is half a bit after each edge. At each bit the
// output is interpolated at the data instant (the decision, threshold 0)
// and at kPhaseBins phases across the bit, so that the figures depend
// neither on the cut nor on the sampling. Bits before ignore_bits count for
// the decisions only.
class EyeAccumulator {
  public:
    static constexpr int kPhaseBins = 64;   // over one UI, the data instant between two
    static constexpr int kLevelBins = 1024; // over -vmax .. vmax, for the tails
    static constexpr int kDensityX = 128;   // over two UI, for the picture
    static constexpr int kDensityY = 160;   // over -vmax .. vmax

    // A receiver may stamp each edge some samples after the instant it
    // stands for; clock_lag_samples takes them off.
    EyeAccumulator(int spb, double sample_interval, double vmax, long ignore_bits,
                   double clock_lag_samples = 0);

    // n output samples starting at sample index `first` (the samples follow
    // one another from index 0), with the clock times (s) the receiver
    // reported with them.
    void add(const double *v, long n, long first, const std::vector<double> &clock_times);

    // The figures after the last block; height_at_ber from the tails at
    // target_ber. The phase bins are worked out on up to `threads` threads,
    // the figures the same bit for bit as on one.
    EyeFigures figures(double target_ber, unsigned threads = 1) const;

    // The decisions not yet taken.
    const std::vector<uint8_t> &decisions() const { return decisions_; }
    // The clock edges as taken (the lag taken off), one per bit decided:
    // all of them only after keep_clock_edges(), the jitter analysis's
    // (otherwise the edges of closed bits are let go as the run goes).
    const std::vector<double> &clock_edges() const { return clock_.reading().edges; }
    void keep_clock_edges() { keep_edges_ = true; }
    // Two accumulators on the same blocks can share the work: one counts
    // the levels (its figures and decisions hold), the other draws the
    // picture (its density holds; it keeps no decisions). Each still reads
    // the clock and holds the samples as one doing both would, so that
    // every number is the same, and absorb() puts the two together.
    enum class Parts { kBoth, kLevels, kPicture };
    void keep_parts(Parts parts) { parts_ = parts; }
    // Several accumulators on the same blocks can also share the bits:
    // share `part` of `parts` counts (levels and picture) only the bits of
    // every parts-th run of kShareRun, all of them reading every block, so
    // that a bit whose window straddles two blocks is still whole. Only
    // share 0 keeps its decisions. absorb() adds another share's counts to
    // this one's: whole numbers, so that the sum is that of one
    // accumulator doing all the bits, in any order.
    static constexpr long kShareRun = 16;
    void share(int part, int parts);
    void absorb(const EyeAccumulator &other);
    // Hands over the decisions made since the last call, so that none is
    // held for the whole run.
    std::vector<uint8_t> take_decisions();
    ClockCounts clocks() const;
    // Counts over (x, y), x over [-1, 1) UI around the data instant, row-major
    // by x.
    const std::vector<double> &density() const { return density_; }
    double vmax() const { return vmax_; }
    // The phase of bin b from the data instant, UI.
    static double phase_of_bin(int b) { return (b + 0.5) / kPhaseBins - 0.5; }

  private:
    void close_ready_bits();
    void close_bit(double instant);
    double value_at(double t) const;            // interpolated from the samples held
    void place_levels(double instant, int bit); // every phase bin of one bit
    void place_pending_picture();
    void fold_recent();

    int spb_;
    double dt_, ui_, vmax_;
    // 1 / (2 vmax_) where multiplying by it is dividing by 2 vmax_ to the bit.
    bool span_exact_ = false;
    double span_reciprocal_ = 0;
    long ignore_bits_;
    double clock_lag_; // s
    ami_host::ClockReader clock_;
    long times_ = 0; // clock times reported
    long bits_lost_ = 0;
    size_t next_edge_ = 0; // the first of clock_'s edges held whose bit is not closed
    bool keep_edges_ = false;
    Parts parts_ = Parts::kBoth;
    int part_ = 0, parts_of_ = 1; // the share this one counts
    bool picture_owned_ = false;  // the pending picture is of this share's bit
    std::vector<double> samples_; // held from sample index held_from_
    long held_from_ = 0;
    long bits_ = 0; // bits decided
    std::vector<uint8_t> decisions_;
    std::vector<double> density_;
    // The last bit counted, whose picture waits for the samples after it.
    double picture_instant_ = 0;
    bool picture_pending_ = false;
    // Per phase bin: lowest one, highest zero, and the levels of each.
    std::vector<double> one_min_, zero_max_;
    std::vector<long> ones_, zeros_;
    std::vector<long> one_levels_, zero_levels_; // kPhaseBins x kLevelBins, as of the last fold
    // The counts since the last fold, narrow so that they stay in the
    // caches while the wide ones wait: a level cell gains at most one per
    // bit.
    std::vector<uint16_t> one_recent_, zero_recent_; // kLevelBins x kPhaseBins
    std::vector<uint32_t> cells_;                    // one bit's picture cells, scratch
    long recent_bits_ = 0;
};

// The Gaussian tail probability Q(x) = P(N(0,1) > x), and its inverse for
// 0 < p < 1.
double q_function(double x);
double q_inverse(double p);

// A Gaussian fitted to the outer lower tail of a histogram (bins of `step`
// from `lo`, level i covering [lo + i step, lo + (i + 1) step)): on the Q
// scale the tail's quantiles x(p) lie on x = mean - sigma Q^-1(p); fitted
// by least squares over eight p, even on a log scale, from 50 counts in the
// tail (p = 50 / total) down to 5, each quantile linear within its bin. A
// sigma below a quarter bin is held there. valid is false with fewer than
// kMinTailCounts counts.
struct TailFit {
    bool valid = false;
    double mean = 0, sigma = 0;
};
inline constexpr long kMinTailCounts = 1000;
TailFit fit_lower_tail(const long *counts, int bins, double lo, double step);

} // namespace ami_link

#endif
