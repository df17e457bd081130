// One link: a PRBS stimulus, the transmitter model, a channel and the
// receiver model, run as the statistical flow (AMI_Init only) and as the
// time-domain flow (AMI_GetWave of both models, block by block).
#ifndef AMI_LINK_SIMULATION_H
#define AMI_LINK_SIMULATION_H

#include <functional>
#include <string>
#include <vector>

#include "link/adaptation_history.h"
#include "link/channel/channel.h"
#include "link/crosstalk/crosstalk.h"
#include "link/error_counter.h"
#include "link/eye.h"
#include "link/impairments/jitter.h"
#include "link/jitter/jitter_analysis.h"
#include "link/link_models.h"

namespace ami_link {

struct LinkConfig {
    double bit_rate = 10e9;
    int samples_per_bit = 32;
    // PRBS15: its period (32767 bits) holds every pattern of the default
    // channel's 256-bit memory; PRBS7 repeats within it.
    int prbs = 15;
    long bits = 100000;
    long block_bits = 40;
    long row_bits = 256; // impulse response length, in bits
    // The kit's receiver writes each clock time one sample interval after
    // the edge its edge sampler interpolated (its clock counts the sample
    // that completes the interpolation); the eye takes it off, so that the
    // data instant does not move with the sampling.
    double clock_lag_samples = 1;
    double target_ber = 1e-12;
    bool statistical = true;
    bool time_domain = true;
    TxJitter jitter; // of the transmitted edges; the statistical eye takes it too
    std::vector<AggressorPattern> aggressors; // one per channel.aggressors
    // Gaussian noise at the receiver's input, V rms (seeded by jitter.seed).
    double rx_noise_v = 0;
    // The jitter analysis of the time domain: always with jitter or noise
    // set, and when asked.
    bool jitter_analysis = false;
    bool analyse_jitter() const { return jitter_analysis || jitter.any() || rx_noise_v > 0; }

    double bit_time() const { return 1 / bit_rate; }
    double sample_interval() const { return bit_time() / samples_per_bit; }
    long row() const { return row_bits * samples_per_bit; }
};

struct ModelRun {
    std::string parameters_out;
    std::string message;
};

// The receiver's codes at the end of the time-domain flow, as it reported
// them (the offset code as reported, that is negated).
struct FinalCodes {
    int setting = 0;
    int taps[4] = {0, 0, 0, 0};
    int offset_code = 0;
    int phase = 0;
};

struct LinkResult {
    double channel_loss_db = 0; // at the bit rate's Nyquist frequency, from the data
    // Pulse responses: channel, channel + Tx, channel + Tx + Rx.
    std::vector<double> pulse_channel, pulse_tx, pulse_rx;
    // Each aggressor's pulse response through its transmitter and the
    // receiver, and the largest crosstalk it gives at the data instant.
    std::vector<std::vector<double>> pulse_crosstalk;
    std::vector<double> crosstalk_peak_v;
    ModelRun tx_init, rx_init;
    EyeFigures statistical;
    // The receiver's noise gain (input to decision point) the statistical
    // flow found, and the noise it took at the decision point, V rms.
    double noise_gain = 0, noise_at_decision_v = 0;
    // Time domain.
    EyeFigures time_domain;
    long bits_run = 0;
    long bits_compared = 0;
    long errors = 0;
    long latency_bits = 0;
    ErrorCount count; // the checker's whole count, of which the three above
    ClockCounts clocks;
    std::vector<double> density;
    double density_vmax = 0;
    // The receiver's AMI_GetWave reports, at most kMaxAdaptationPoints
    // points of adaptation_per_point reports each (the last point fewer);
    // the span of its codes after Ignore_Bits, and the marked texts.
    std::vector<AdaptationPoint> adaptation;
    long adaptation_reports = 0;
    long adaptation_per_point = 1;
    CodeSpan adaptation_after_ignore;
    std::vector<std::string> adaptation_marks;
    double seconds = 0;         // of the time-domain flow
    long jitter_edges_held = 0; // edges whose shift was held within half a UI
    bool has_jitter = false;    // the jitter analysis ran
    JitterFigures jitter;
    // The statistical flow again with the receiver fixed at the time
    // domain's final codes, when both flows ran and the receiver reported.
    bool has_final = false;
    FinalCodes final_codes;
    // The lowest and highest of each code the receiver reported after
    // Ignore_Bits: how far the adaptation and the clock still moved.
    FinalCodes codes_low, codes_high;
    std::string rx_final_parameters;
    ModelRun rx_final_init;
    EyeFigures statistical_final;
    // Where and why the two flows differ, in words.
    std::vector<std::string> differences;
    std::vector<std::string> warnings; // link_warnings, once the run is done
};

// progress(fraction) is called now and then during the time-domain flow.
// A SetupError naming the model when its AMI_Init fails (returns 0 or
// gives no memory handle) or its AMI_GetWave writes clock times past the
// room the host gave it.
LinkResult run_link(const LinkConfig &config, const Channel &channel, const ModelSetup &tx,
                    const ModelSetup &rx, const std::function<void(double)> &progress);

// Where a caller may start work on what the run has so far: after both
// AMI_Init calls (the statistical flow, pulse responses) and after the
// time-domain flow, its final codes settled (before the statistical flow
// at them).
struct RunStages {
    std::function<void(const LinkResult &)> after_init, after_time_domain;
    // The threads the statistical eye at the final codes may take: the
    // run waits for it (a sweep's cases, side by side, take one each).
    unsigned final_eye_threads = 1;
};
LinkResult run_link(const LinkConfig &config, const Channel &channel, const ModelSetup &tx,
                    const ModelSetup &rx, const std::function<void(double)> &progress,
                    const RunStages &stages);

// The codes a receiver report holds (CDR1.phase_out, coeff.0 to coeff.5);
// false when it holds none of them.
bool read_final_codes(const std::string &report, FinalCodes &codes);

// The receiver's parameter string `parameters` with its setting, taps and
// offset code fixed at `codes` (fixed modes, the offset as given).
std::string parameters_at_codes(const ModelSetup &rx, const std::string &parameters,
                                const FinalCodes &codes);

// The pulse response of an impulse response: T times the sum over the last
// spb samples.
std::vector<double> pulse_of(const std::vector<double> &impulse, int spb, double T);

} // namespace ami_link

#endif
