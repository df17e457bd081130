// Writing and replaying a kit's golden data.
#include "link/check/golden.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "kit_reader/ibs_executables.h"
#include "link/check/verdict.h"

namespace ami_check {

namespace {

using nlohmann::json;

// The count is no multiple of the 40-bit blocks make_golden asks for: 6 x 40 = 240 leaves 16 bits,
// so a short last block is exercised as well.
constexpr long kGoldenBits = 256;

// Returns the distance over the common length, while *identical also covers the sizes: {1, 2}
// against {1, 2.5, 3} gives 0.5 and false, {1} against {1, 2} gives 0 and false. A NaN clears the
// flag but leaves the distance as it was, so callers must decide by the flag.
double largest_difference(const std::vector<double> &a, const std::vector<double> &b,
                          bool *identical) {
    *identical = a.size() == b.size();
    double largest = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (a[i] != b[i]) {
            *identical = false;
            largest = std::max(largest, std::fabs(a[i] - b[i]));
        }
    return largest;
}

struct GoldenRun {
    GuardedInit init;
    GuardedRun wave;
};

// Shared by making and replaying, so that both drive the model through the same calls. The inputs
// are read with at(), which throws a json::exception for a missing field; check_golden turns that
// into a verdict. If something throws after the instance is built, its destructor still closes the
// model.
GoldenRun run_case(const ami_host::ModelLibrary &library, const std::string &model, const json &c,
                   CallMarker &marker) {
    GuardedInstance instance(library, model, marker);
    GoldenRun run;
    run.init = instance.init(c.at("impulse_in").get<std::vector<double>>(),
                             c.at("sample_interval").get<double>(), c.at("bit_time").get<double>(),
                             c.at("parameters_in").get<std::string>());
    // Has to follow init(), which leaves the model's memory and the timing that each block's clock
    // room is computed from.
    run.wave = run_blocks(instance, c.at("wave_in").get<std::vector<double>>(),
                          c.at("block_size").get<long>(),
                          "golden case " + c.at("name").get<std::string>());
    instance.close();
    return run;
}

} // namespace

// The inputs go into the case first and run_case reads them back from it, so the outputs stored
// next to them belong to exactly those inputs.
json make_golden(const KitModel &model, const CheckSetup &setup, CallMarker &marker) {
    const ami_host::ModelLibrary library(model.library);
    const int spb = setup.samples_per_bit;
    json c = {{"name", "defaults"},
              {"parameters_in", model.parameters},
              {"bit_time", setup.bit_time},
              {"sample_interval", setup.sample_interval()},
              {"block_size", 40L * spb},
              {"impulse_in", line_impulse(setup, spb, setup.tau_ui)},
              {"wave_in", model_input(model, setup, spb, kGoldenBits)}};
    const GoldenRun run = run_case(library, model.name, c, marker);
    c["impulse_out"] = run.init.impulse;
    c["wave_out"] = run.wave.wave;
    c["clock_times"] = run.wave.clock_times;
    c["parameters_out"] = run.init.parameters_out;
    return {{"format", kGoldenFormat},
            {"model", model.name},
            {"platform", ami_kit::this_platform()},
            {"cases", json::array({c})}};
}

// A missing file is not applicable, an unusable file or case fails at once, and a replay that
// deviates gives kDiffers with the remaining cases still run.
json check_golden(const KitModel &model, const std::string &kit_dir, CallMarker &marker) {
    const std::string item = "golden data";
    const std::string path =
        (std::filesystem::path(kit_dir) / "golden" / (model.name + ".json")).string();
    std::ifstream in(path);
    if (!in)
        return verdict(item, kNotApplicable, "",
                       "the kit ships no golden data for this model (golden/" + model.name +
                           ".json)");
    // With exceptions switched off a syntax error yields a discarded value, which must be tested
    // before any field is looked up in it.
    const json golden = json::parse(in, nullptr, false);
    if (golden.is_discarded() || golden.value("format", "") != std::string(kGoldenFormat) ||
        !golden.contains("cases") || !golden["cases"].is_array())
        return verdict(item, kFails, "golden/" + model.name + ".json is not golden data",
                       std::string("expected JSON of format \"") + kGoldenFormat + "\"");
    const ami_host::ModelLibrary library(model.library);
    double largest = 0;
    std::string status = kPasses, figure;
    json cases = json::array();
    for (const json &c : golden["cases"]) {
        GoldenRun run;
        try {
            run = run_case(library, model.name, c, marker);
        } catch (const json::exception &error) {
            return verdict(item, kFails, "a golden case lacks a field", error.what());
        }
        bool same_impulse = false, same_wave = false, same_clock = false;
        // An output the case does not store is read as an empty vector, so it counts as a
        // difference in size whenever the model returned something.
        const double di = largest_difference(
            run.init.impulse, c.value("impulse_out", std::vector<double>{}), &same_impulse);
        const double dw = largest_difference(
            run.wave.wave, c.value("wave_out", std::vector<double>{}), &same_wave);
        const double dc = largest_difference(
            run.wave.clock_times, c.value("clock_times", std::vector<double>{}), &same_clock);
        const bool same_text = run.init.parameters_out == c.value("parameters_out", "");
        // Only the waveform enters this figure, since it is reported in volts; the impulse and
        // clock differences have other units and stay in the per-case entries.
        largest = std::max({largest, dw});
        const std::string name = c.value("name", "?");
        cases.push_back({{"name", name},
                         {"impulse_largest_difference", di},
                         {"wave_largest_difference_v", dw},
                         {"clock_largest_difference_s", dc},
                         {"parameters_out_identical", same_text}});
        // The flags demand equality without tolerance, so even a difference in the last digit ends
        // up in the figure.
        if (same_impulse && same_wave && same_clock && same_text)
            continue;
        status = kDiffers;
        char text[256];
        // Clock times that agree as far as both go but differ in number print as "0 s (or their
        // count)", which keeps the zero from looking like agreement.
        std::snprintf(text, sizeof text,
                      "%s: impulse off by %.3g, waveform by %.3g V, clock times by %.3g s%s%s",
                      name.c_str(), di, dw, dc, same_clock ? "" : " (or their count)",
                      same_text ? "" : ", parameters_out differs");
        figure += (figure.empty() ? "" : "; ") + std::string(text);
    }
    json result = verdict(
        item, status,
        status == kPasses ? std::to_string(cases.size()) + " case(s) replayed bit-exact" : figure,
        "golden/" + model.name +
            ".json replayed: AMI_Init on its impulse, "
            "AMI_GetWave on its waveform in its blocks");
    result["cases"] = cases;
    result["largest_difference_v"] = largest;
    return result;
}

} // namespace ami_check
