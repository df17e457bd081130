// Eye figures of a link: the statistical eye of an equalised pulse response,
// and the time-domain eye accumulated from a receiver's output at its own
// recovered clock.
#ifndef AMI_LINK_EYE_H
#define AMI_LINK_EYE_H

#include <cstdint>
#include <vector>

namespace ami_link {

// Bit error ratio against the sampling phase, in unit intervals from the
// sampling instant.
struct Bathtub {
    std::vector<double> phase_ui;
    std::vector<double> ber;
};

struct EyeFigures {
    double height = 0;   // V, 0 when closed
    double width_ui = 0; // UI, 0 when closed
    double phase_ui = 0; // where the height was taken, from the pulse peak (statistical)
    Bathtub bathtub;
};

// The statistical eye of a pulse response (V per V of symbol, spb samples
// per bit) for symbols +-0.5: at each sampling phase the distribution of
// the interference from every other bit-spaced cursor, convolved cursor by
// cursor. Height and width at target_ber; height at the best phase.
EyeFigures statistical_eye(const std::vector<double> &pulse, int spb, double target_ber);

// The time-domain eye: every output sample is placed by the receiver's
// clock (the data instant is half a bit after each clock time) and by the
// decision taken at its bit's data instant. Bits before ignore_bits count
// for nothing.
class EyeAccumulator {
  public:
    static constexpr int kPhaseBins = 64; // over one UI, for the figures
    static constexpr int kDensityX = 128; // over two UI, for the picture
    static constexpr int kDensityY = 160; // over -vmax .. vmax

    EyeAccumulator(int spb, double sample_interval, double vmax, long ignore_bits);

    // n output samples starting at sample index `first`, with the clock
    // times (s) the receiver reported for them.
    void add(const double *v, long n, long first, const std::vector<double> &clock_times);

    // The figures at the receiver's clock, after the last block.
    EyeFigures figures() const;

    const std::vector<uint8_t> &decisions() const { return decisions_; }
    // Counts over (x, y), x over [-1, 1) UI around the data instant, row-major
    // by x.
    const std::vector<double> &density() const { return density_; }
    double vmax() const { return vmax_; }

  private:
    struct Sample {
        double t;
        double v;
    };
    void close_bit(double next_edge);
    void place(double r, double v, int bit);

    int spb_;
    double dt_, ui_, vmax_;
    long ignore_bits_;
    long bit_ = -1;         // index of the bit being collected
    double edge_ = 0;       // its clock time
    double decision_v_ = 0; // the output at its data instant
    bool decided_ = false;
    double previous_v_ = 0; // the last sample, for the interpolation
    double previous_t_ = -1;
    std::vector<Sample> bit_samples_;
    std::vector<double> pending_edges_;
    std::vector<uint8_t> decisions_;
    std::vector<double> density_;
    // Per phase bin: lowest one, highest zero, and moments of each.
    std::vector<double> one_min_, zero_max_, one_sum_, one_sq_, zero_sum_, zero_sq_;
    std::vector<long> ones_, zeros_;
};

// The Gaussian tail probability Q(x) = P(N(0,1) > x).
double q_function(double x);

} // namespace ami_link

#endif
