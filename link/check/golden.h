// Golden data of a kit: for each model, the inputs of a short run (impulse
// response, waveform, parameter string, timing, block size) and the outputs
// a correct library gives, in the kit's golden/<Model>.json:
//
//   {"format": "ami-golden 1", "model": name, "platform": "Linux_gcc_64",
//    "cases": [{"name", "parameters_in", "bit_time", "sample_interval",
//               "block_size", "impulse_in": [...], "wave_in": [...],
//               "impulse_out": [...], "wave_out": [...], "clock_times": [...],
//               "parameters_out": text}]}
//
// Numbers are JSON numbers written with 17 significant digits, so they read
// back exactly; impulse values are in 1/s, waves in V, times in s; blocks
// of block_size samples go through AMI_GetWave in turn, the last one
// shorter; clock_times are those of all blocks in order.
#ifndef AMI_LINK_CHECK_GOLDEN_H
#define AMI_LINK_CHECK_GOLDEN_H

#include <string>

#include <nlohmann/json.hpp>

#include "link/check/checks.h"

namespace ami_check {

inline constexpr char kGoldenFormat[] = "ami-golden 1";

// Runs the model on its golden case and returns the golden file's contents.
nlohmann::json make_golden(const KitModel &model, const CheckSetup &setup, CallMarker &marker);
// kit_dir/golden/<model>.json replayed: the largest difference of each output.
nlohmann::json check_golden(const KitModel &model, const std::string &kit_dir, CallMarker &marker);

} // namespace ami_check

#endif
