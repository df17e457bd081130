// The jitter of a time-domain run taken apart. Two sets of times: the
// receiver's recovered clock edges, and the instants where its output
// crosses the threshold (the data eye's crossings). Both are measured
// against one ideal clock, the straight line fitted to the recovered edges
// (its mean period and phase), as a time-interval error (TIE).
//   clock TIE: edge minus ideal, its histogram and spectrum;
//   data TIE: crossing minus ideal, less its mean, taken apart into
//     data-dependent jitter (the mean TIE of each preceding pattern; its
//     spread is DDJ), periodic jitter (the residual's spectral lines, each
//     fitted as a sinusoid) and random jitter (what is left); the whole
//     data TIE's tails fitted with the dual-Dirac model give Rj (rms) and
//     DJ(dd), and the total jitter at a BER.
#ifndef AMI_LINK_JITTER_JITTER_ANALYSIS_H
#define AMI_LINK_JITTER_JITTER_ANALYSIS_H

#include <cstdint>
#include <vector>

namespace ami_link {

// Threshold crossings of a waveform given block by block: where
// consecutive samples change sign, the instant interpolated linearly
// between them (s, sample 0 at time 0). Any cut gives the same crossings.
class CrossingFinder {
  public:
    explicit CrossingFinder(double sample_interval) : dt_(sample_interval) {}
    // n samples from sample index `first` (following the last block).
    void add(const double *v, long n, long first);
    const std::vector<double> &crossings() const { return crossings_; }

  private:
    double dt_;
    bool has_last_ = false;
    double last_ = 0;
    long last_index_ = 0;
    std::vector<double> crossings_;
};

struct Histogram {
    std::vector<double> centre; // s
    std::vector<long> count;
};

// One-sided amplitude spectrum: the peak amplitude (s) a sinusoid at each
// frequency would show.
struct Spectrum {
    std::vector<double> frequency_hz;
    std::vector<double> amplitude_s;
};

struct SpectralLine {
    double frequency_hz = 0;
    double amplitude_s = 0; // peak
};

struct DualDirac {
    bool valid = false;
    double rj_rms_s = 0;    // the tails' mean sigma
    double dj_dd_s = 0;     // the distance between the two Diracs
    double mean_left_s = 0; // the Diracs, from the mean TIE
    double mean_right_s = 0;
};

// The dual-Dirac model fitted to a set of values: each tail's quantiles on
// the Q scale (x = mu -+ sigma Q^-1(p)) by least squares, p from
// min(1e-2, 300/n) down to 10/n, twelve points even on a log scale.
// Invalid with fewer than 3000 values.
DualDirac fit_dual_dirac(std::vector<double> values);

// The spectral lines of a series sampled once per `interval` seconds, the
// largest first, at most `most`: the bin of its Hann-windowed spectrum
// that stands highest above the median of the 32 bins either side, while
// it stands more than ten times above it (white noise's bins pass that
// once in e^69), its frequency refined to
// where a least-squares sinusoid is largest within a bin either side, that
// sinusoid's amplitude, and the sinusoid taken out of the series before the
// next line is looked for (so that a strong line's side lobes are not
// taken for lines). Frequencies below three bins are left out (what the
// fitted trend leaves).
std::vector<SpectralLine> spectral_lines(std::vector<double> series, double interval, int most = 8);

// The amplitude spectrum of a series sampled once per `interval`: Hann
// window, scaled so that a sinusoid on a bin shows its peak amplitude.
Spectrum amplitude_spectrum(const std::vector<double> &series, double interval);

struct JitterFigures {
    bool valid = false; // enough edges and crossings to say anything
    double ui_s = 0;
    // The ideal clock fitted to the recovered edges.
    double period_s = 0;
    long clock_edges = 0;
    double clock_tie_rms_s = 0, clock_tie_pp_s = 0;
    Histogram clock_histogram;
    Spectrum clock_spectrum;
    // The data eye's crossings.
    long crossings = 0;
    long crossings_left_out = 0; // no transition in the decisions, or too close to the ends
    double tj_rms_s = 0, tj_pp_s = 0;
    double ddj_pp_s = 0;
    int ddj_pattern_bits = 0; // bits of the pattern each crossing is grouped by
    std::vector<SpectralLine> periodic;
    double random_rms_s = 0; // what neither DDJ nor the lines explain
    DualDirac dual_dirac;
    double target_ber = 0;
    double tj_at_ber_s = 0; // DJ(dd) + 2 Q^-1(BER) Rj
    Histogram data_histogram;
    Spectrum data_spectrum; // of the data TIE less its DDJ
    // Both spectra are held to at most 2048 points, each the largest of
    // its group of bins.
};

// The analysis of a run: `edges` are the recovered clock's edges (s, one per
// bit, in order), `decisions` the bit decided at each edge (decision k half
// a bit after edge k), `crossings` the output's threshold crossings (s);
// the first `ignore_bits` edges and what lies before them are left out.
JitterFigures analyse_jitter(const std::vector<double> &edges,
                             const std::vector<std::uint8_t> &decisions,
                             const std::vector<double> &crossings, long ignore_bits,
                             double bit_time, double target_ber);

} // namespace ami_link

#endif
