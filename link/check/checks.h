// The items of a kit's check. Each returns its verdict as JSON (verdict.h),
// with the numbers behind the figure and, where a picture says it better,
// the data of its plot; the block-size check returns two items.
#ifndef AMI_LINK_CHECK_CHECKS_H
#define AMI_LINK_CHECK_CHECKS_H

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "link/check/guarded_call.h"
#include "link/check/kit_models.h"

namespace ami_check {

// What every check runs on: the bit time and the samples per bit of the
// runs, the waveform's length, and where the runners of both platforms are.
struct CheckSetup {
    double bit_time = 100e-12;
    int samples_per_bit = 32;
    long bits = 2048;   // of the block-size and independence waveforms
    long row_bits = 64; // of the impulse responses
    // The check's line: three equal real poles, time constant tau_ui bits
    // (0.34: about 10 dB at half the bit rate), one bit of delay.
    double tau_ui = 0.34;
    std::string runner64, runner32, run32_prefix;
    double sample_interval() const { return bit_time / samples_per_bit; }
};

// A model's stimulus: PRBS7 as +-0.5 V at spb samples per bit, sent through
// the check's line for a receiver; `inverted` sends the complement at 0.8
// of the level (another instance's data).
std::vector<double> model_input(const KitModel &model, const CheckSetup &setup, int spb, long bits,
                                bool inverted = false);
// The check's line at spb samples per bit, as an impulse response in 1/s
// of row_bits: each sample is the mean of the continuous response over its
// interval, so its pulse response is exact at every rate, and rates that
// hold each other's grids compare without resampling error.
std::vector<double> line_impulse(const CheckSetup &setup, int spb, double tau_ui);
// Its loss in dB at half the bit rate: 30 log10(1 + (pi tau_ui)^2).
double line_loss_db(double tau_ui);

// Block sizes 1 and 7 samples, 40, 511 and 513 bits, 1024 samples against
// the whole waveform; and the clock_times room over all those runs.
nlohmann::json check_block_sizes(const KitModel &model, const CheckSetup &setup,
                                 CallMarker &marker);
// Pulse responses after AMI_Init at 16, 32 and 64 samples per bit.
nlohmann::json check_oversampling(const KitModel &model, const CheckSetup &setup,
                                  CallMarker &marker);
// AMI_Init(a h1 + b h2) against a AMI_Init(h1) + b AMI_Init(h2).
nlohmann::json check_linearity(const KitModel &model, const CheckSetup &setup, CallMarker &marker);
// The step response through AMI_GetWave, adaptation frozen, against the
// step of AMI_Init's impulse response.
nlohmann::json check_init_against_getwave(const KitModel &model, const CheckSetup &setup,
                                          CallMarker &marker);
// Two instances interleaved, and a run repeated, against one alone.
nlohmann::json check_independence(const KitModel &model, const CheckSetup &setup,
                                  CallMarker &marker);
// Each range end and one step beyond through AMI_Init: the kit check, with
// the model's message for each step beyond.
nlohmann::json check_ranges(const KitModel &model, const CheckSetup &setup, CallMarker &marker);
// The i386 library against this platform's, through both runners.
nlohmann::json check_platforms(const KitModel &model, const CheckSetup &setup);
// The link's eyes and BER at 16, 32 and 64 samples per bit, with the kit's
// transmitter and receiver.
nlohmann::json check_link_oversampling(const KitModel &tx, const KitModel &rx,
                                       const CheckSetup &setup, CallMarker &marker);

} // namespace ami_check

#endif
