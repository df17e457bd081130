// The checks of one model through its own library: block sizes and the
// clock_times room, oversampling, Init's linearity, Init against GetWave,
// and independence of instances.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "common/prbs.h"
#include "link/channel/channel.h"
#include "link/check/checks.h"
#include "link/check/verdict.h"
#include "link/convolver.h"
#include "link/link_simulation.h"

namespace ami_check {

namespace {

using nlohmann::json;

// The largest |a - b| over the common length, and whether the lengths and
// every bit agree.
struct Difference {
    // INFINITY when one side is NaN and the other is not, so such a sample cannot pass a limit.
    double largest = 0;
    long first = -1; // first index that differs, -1 when none
    bool same_length = true;
    // The length counts as well: two outputs that agree up to the shorter one's end have first at
    // -1 and are still not identical.
    bool identical() const { return same_length && first < 0; }
};

// Exact comparison without tolerance; callers that allow a deviation use largest instead of
// identical(). For {1, 2, 3} against {1, 2.5, 3, 4} it gives largest 0.5, first 1 and same_length
// false.
Difference compare(const std::vector<double> &a, const std::vector<double> &b) {
    Difference d;
    d.same_length = a.size() == b.size();
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        // NaN never equals itself, so two NaN at the same index need their own test to count as
        // agreement.
        const bool same = a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i]));
        if (same)
            continue;
        if (d.first < 0)
            d.first = static_cast<long>(i);
        const double delta = std::fabs(a[i] - b[i]);
        // std::max would drop a NaN delta, because comparisons with NaN are false; turning it into
        // INFINITY keeps it visible.
        d.largest = std::max(d.largest, std::isnan(delta) ? INFINITY : delta);
    }
    return d;
}

// The format must take exactly one double. Text beyond 63 characters is cut by snprintf.
std::string number(const char *format, double v) {
    char text[64];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

// Largest magnitude, 0 for an empty vector. Callers test for 0 before they divide by it.
double peak_of(const std::vector<double> &v) {
    double p = 0;
    for (double x : v)
        p = std::max(p, std::fabs(x));
    return p;
}

// Block 0 stands for the whole waveform. At 32 samples per bit 1280 becomes "40 bits" and 7 stays
// "7 samples". The test for 1024 matters at 16 samples per bit, where that block is 64 whole bits
// but is still named by its samples.
std::string block_name(long block, int spb) {
    if (block <= 0)
        return "the whole waveform";
    if (block % spb == 0 && block / spb >= 40 && block != 1024)
        return std::to_string(block / spb) + " bits";
    return std::to_string(block) + (block == 1 ? " sample" : " samples");
}

// One instance's run: AMI_Init on the line's impulse, then the waveform in
// blocks.
struct ModelRun {
    // The independence check compares both parts: the impulse and parameters_out from AMI_Init,
    // and the output, clock times and reports from AMI_GetWave.
    GuardedInit init;
    GuardedRun wave;
};

// Takes a fresh instance through Init, GetWave and Close in that order, so runs share the loaded
// library but no instance. The impulse belongs to the setup's line and rate; input must have the
// same samples per bit. what labels the calls of this run.
ModelRun run_model(const ami_host::ModelLibrary &library, const KitModel &model,
                   const CheckSetup &setup, const std::string &parameters,
                   const std::vector<double> &input, long block, CallMarker &marker,
                   const std::string &what) {
    GuardedInstance instance(library, model.name, marker);
    ModelRun run;
    run.init = instance.init(line_impulse(setup, setup.samples_per_bit, setup.tau_ui),
                             setup.sample_interval(), setup.bit_time, parameters);
    run.wave = run_blocks(instance, input, block, what);
    instance.close();
    return run;
}

// The largest difference per bit, for the plot over time.
std::vector<double> per_bit(const std::vector<double> &a, const std::vector<double> &b, int spb) {
    // Walks the common length in steps of one bit; the last bit may be partial. With 32 samples
    // per bit, 70 common samples give three values, the third from 6 samples.
    std::vector<double> out;
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; i += static_cast<size_t>(spb)) {
        double m = 0;
        for (size_t k = i; k < std::min(n, i + static_cast<size_t>(spb)); ++k)
            m = std::max(m, std::fabs(a[k] - b[k]));
        out.push_back(m);
    }
    return out;
}

// AMI_Init's impulse response of a model on `impulse` at spb.
std::vector<double> init_response(const ami_host::ModelLibrary &library, const KitModel &model,
                                  const CheckSetup &setup, int spb,
                                  const std::vector<double> &impulse, const std::string &params,
                                  CallMarker &marker, std::string *message = nullptr) {
    // A new instance for each response, so no state of an earlier AMI_Init on another instance
    // object is reused. AMI_GetWave is not called here.
    GuardedInstance instance(library, model.name, marker);
    // The sample interval follows from the spb argument, not from the setup's own rate, because
    // the oversampling check calls this at several rates. The impulse must be sampled at the same
    // spb.
    GuardedInit init = instance.init(impulse, setup.bit_time / spb, setup.bit_time, params);
    if (message != nullptr)
        *message = init.message;
    return init.impulse;
}

} // namespace

// Each sample is the rise of the step response over one sample interval divided by dt, so the
// values are per second and the sum of h times dt telescopes to the step's value at the last
// sample. That keeps the gain equal at different rates. The length is row_bits whole bits.
std::vector<double> line_impulse(const CheckSetup &setup, int spb, double tau_ui) {
    // Step response of three equal poles: 1 - e^-x (1 + x + x^2 / 2), x = t / tau.
    auto step = [&](double bits) {
        // The line delays by one bit: x is not positive up to time 1, so the samples of the first
        // bit are 0. With tau_ui 0.5, time 2 bits gives x = 2 and a step of 1 - e^-2 * 5, about
        // 0.32.
        const double x = (bits - 1) / tau_ui;
        return x <= 0 ? 0.0 : 1 - std::exp(-x) * (1 + x + x * x / 2);
    };
    const double dt = setup.bit_time / spb;
    std::vector<double> h(static_cast<size_t>(setup.row_bits * spb));
    for (size_t i = 0; i < h.size(); ++i)
        h[i] = (step(static_cast<double>(i) / spb) - step((static_cast<double>(i) - 1) / spb)) / dt;
    return h;
}

// Loss at half the bit rate, where 2 pi f tau becomes pi * tau_ui. Each pole gives 10 log10(1 +
// w^2) and the three together 30. For w = 1 that is about 9.0 dB, and for the doubled tau_ui, w =
// 2, about 21.0 dB.
double line_loss_db(double tau_ui) {
    const double w = M_PI * tau_ui;
    return 30 * std::log10(1 + w * w);
}

// A transmitter gets the ideal square pattern; a receiver gets that pattern after the line, since
// that is what reaches its input.
std::vector<double> model_input(const KitModel &model, const CheckSetup &setup, int spb, long bits,
                                bool inverted) {
    ami::PrbsGenerator prbs(7);
    std::vector<double> wave;
    wave.reserve(static_cast<size_t>(bits * spb));
    // The inverted data differ in polarity and in size: a one is +0.5 V normally and -0.4 V
    // inverted. A second instance fed with it thus gets clearly different samples.
    const double level = inverted ? -0.4 : 0.5;
    for (long b = 0; b < bits; ++b)
        wave.insert(wave.end(), static_cast<size_t>(spb), prbs.next() ? level : -level);
    if (model.transmitter)
        return wave;
    // The line is built at the same spb as the pattern, because the convolution needs one sample
    // interval for both. flush comes after the last push to fetch what the convolver still holds.
    ami_link::Convolver line(line_impulse(setup, spb, setup.tau_ui), setup.bit_time / spb);
    std::vector<double> received;
    line.push(wave.data(), wave.size(), received);
    line.flush(received);
    return received;
}

json check_block_sizes(const KitModel &model, const CheckSetup &setup, CallMarker &marker) {
    const int spb = setup.samples_per_bit;
    const ami_host::ModelLibrary library(model.library);
    const std::vector<double> input = model_input(model, setup, spb, setup.bits);
    // Block 0 hands over the waveform in one call; this run is the reference for the block sizes
    // below.
    const ModelRun whole =
        run_model(library, model, setup, model.parameters, input, 0, marker, "the whole waveform");
    // At 32 samples per bit, 1 and 7 are shorter than a bit, 1024 is 32 bits, and the other three
    // are whole numbers of bits.
    const std::vector<long> blocks = {1, 7, 40L * spb, 511L * spb, 513L * spb, 1024};

    json sizes = json::array(), plot = json::array();
    std::string status = kPasses, figure;
    double largest_wave = 0, largest_clock = 0;
    std::vector<const GuardedRun *> all = {&whole.wave};
    std::vector<ModelRun> runs;
    // all keeps pointers to the runs inside this vector. Without the reserve, a push_back could
    // move the elements and leave those pointers dangling, so blocks must not grow after this
    // line.
    runs.reserve(blocks.size());
    for (long block : blocks) {
        runs.push_back(run_model(library, model, setup, model.parameters, input, block, marker,
                                 "blocks of " + block_name(block, spb)));
        const GuardedRun &run = runs.back().wave;
        all.push_back(&run);
        const Difference wave = compare(run.wave, whole.wave.wave);
        // A block shorter than a bit has room for the terminator only: its
        // runs cannot report clock times.
        const bool clock_comparable =
            clock_room(block, setup.sample_interval(), setup.bit_time) > 1;
        // Computed for short blocks too, but the result is used only where clock_comparable holds.
        const Difference clock = compare(run.clock_times, whole.wave.clock_times);
        json entry = {
            {"block", block_name(block, spb)},       {"samples", block},
            {"output_identical", wave.identical()},  {"output_largest_difference_v", wave.largest},
            {"clock_times", run.clock_times.size()}, {"clock_times_compared", clock_comparable}};
        // The time is written only if a sample in the common length differs; first is -1
        // otherwise.
        if (wave.first >= 0)
            entry["output_first_difference_s"] =
                static_cast<double>(wave.first) * setup.sample_interval();
        if (clock_comparable) {
            entry["clock_times_identical"] = clock.identical();
            entry["clock_largest_difference_s"] = clock.largest;
        }
        std::string problem;
        if (!wave.identical()) {
            largest_wave = std::max(largest_wave, wave.largest);
            problem =
                "output off by up to " + number("%.3g V", wave.largest) + " from " +
                number("%.4g ns", 1e9 * static_cast<double>(wave.first) * setup.sample_interval());
        }
        if (clock_comparable && !clock.identical()) {
            largest_clock = std::max(largest_clock, clock.largest);
            // Different counts are reported as counts, because the largest difference covers just
            // the common length and could be 0 although entries are missing.
            problem += (problem.empty() ? "" : "; ") +
                       (clock.same_length
                            ? "clock times off by up to " + number("%.3g s", clock.largest)
                            : std::to_string(run.clock_times.size()) + " clock times against " +
                                  std::to_string(whole.wave.clock_times.size()));
        }
        // One differing block size turns the whole verdict to kDiffers; figure collects the text
        // for each such size, so a maintainer sees which ones agree.
        if (!problem.empty()) {
            status = kDiffers;
            figure += (figure.empty() ? "" : "; ") + block_name(block, spb) + ": " + problem;
        }
        sizes.push_back(entry);
        // The plot gets a series for the sizes that agree as well; it is then flat at 0.
        plot.push_back({{"name", block_name(block, spb)},
                        {"difference_per_bit_v", per_bit(run.wave, whole.wave.wave, spb)}});
    }
    json block_item =
        verdict("block sizes", status,
                status == kPasses ? "output and clock times bit-exact in every "
                                    "block size"
                                  : figure,
                "each run against the whole waveform in one AMI_GetWave, " +
                    std::to_string(setup.bits) + " bits of PRBS7 at " + std::to_string(spb) +
                    " samples per bit; blocks shorter than a bit have room "
                    "for no clock time, so theirs are not compared");
    block_item["sizes"] = sizes;
    block_item["largest_output_difference_v"] = largest_wave;
    block_item["largest_clock_difference_s"] = largest_clock;
    block_item["plot"] = {{"kind", "block_differences"}, {"series", plot}};

    // The room: one clock time per whole bit of the block plus the terminator.
    std::string room_status = kPasses, room_figure, room_detail;
    long overran_blocks = 0, most = 0;
    // Starts with the run in one call, then the block sizes in their order. Overruns are judged
    // apart from the comparison above: a run may be bit-exact and still fail here.
    for (size_t i = 0; i < all.size(); ++i) {
        const GuardedRun &run = *all[i];
        if (run.wave_overran) {
            room_status = kFails;
            room_figure = "wrote samples past the end of its waveform block";
        }
        if (run.blocks_written_past == 0)
            continue;
        room_status = kFails;
        // The count is still 0 only at the first run that overran, so the detail comes from that
        // run. The increment must stay below this test.
        if (overran_blocks == 0)
            room_detail = run.first_overrun;
        overran_blocks += run.blocks_written_past;
        most = std::max(most, run.most_written_past);
    }
    // Replaces the text about waveform samples when a run has both kinds of overrun; the status is
    // kFails in either case.
    if (overran_blocks > 0)
        room_figure = "wrote past the clock_times room in " + std::to_string(overran_blocks) +
                      " call(s), up to " + std::to_string(most) +
                      " slot(s) past; first: " + room_detail;
    json room_item =
        verdict("clock_times room", room_status,
                room_status == kPasses ? "every call within its room" : room_figure,
                "clock_times of each call holds one entry per whole bit of the block plus the "
                "terminator, followed by guard slots and an inaccessible page; every run of the "
                "block-size check counts");
    room_item["calls_past_room"] = overran_blocks;
    room_item["most_slots_past"] = most;
    return json::array({block_item, room_item});
}

json check_oversampling(const KitModel &model, const CheckSetup &setup, CallMarker &marker) {
    if (!model.init_returns_impulse)
        return verdict("oversampling", kNotApplicable, "",
                       "Init_Returns_Impulse is not True: AMI_Init returns no response");
    const ami_host::ModelLibrary library(model.library);
    // In ascending order: the code below takes rates[2] as the finest, and the first of a pair as
    // the coarser one.
    const int rates[] = {16, 32, 64};
    const int grid = 16; // the common grid: every rate holds it
    std::vector<std::vector<double>> pulses, channel;
    json series = json::array();
    for (int spb : rates) {
        const double dt = setup.bit_time / spb;
        // The same line sampled anew at this rate, so bit time and line stay fixed while the
        // sample interval changes.
        const std::vector<double> h = line_impulse(setup, spb, setup.tau_ui);
        const std::vector<double> out =
            init_response(library, model, setup, spb, h, model.parameters, marker);
        const std::vector<double> pulse = ami_link::pulse_of(out, spb, dt);
        // The line's own pulse goes through the same steps as the model's. How much it changes
        // with the rate is the part of a difference that the model did not cause.
        const std::vector<double> line_pulse = ami_link::pulse_of(h, spb, dt);
        std::vector<double> on_grid, line_on_grid;
        // The stride is spb / grid: 1 at 16 samples per bit, 2 at 32 and 4 at 64. Index k is then
        // the same time, k / 16 bits, at the three rates, and the vectors can be compared sample
        // by sample.
        for (size_t k = 0; k * static_cast<size_t>(spb / grid) < pulse.size(); ++k) {
            on_grid.push_back(pulse[k * static_cast<size_t>(spb / grid)]);
            line_on_grid.push_back(line_pulse[k * static_cast<size_t>(spb / grid)]);
        }
        pulses.push_back(on_grid);
        channel.push_back(line_on_grid);
    }
    // The last entry is the response at 64 samples per bit, and its peak is the reference for the
    // percentages.
    const double peak = peak_of(pulses.back());
    // The finest response and its own samples, for what one sample of time
    // at a coarser rate can change: a model rounds its delays and edges to
    // whole samples, so two rates may place an edge a coarse sample apart.
    std::vector<double> finest;
    {
        const int spb = rates[2];
        const std::vector<double> h = line_impulse(setup, spb, setup.tau_ui);
        // Kept at its full 64 samples per bit, unlike pulses, because a shift is measured between
        // its own samples.
        finest = ami_link::pulse_of(
            init_response(library, model, setup, spb, h, model.parameters, marker), spb,
            setup.bit_time / spb);
    }
    auto one_sample_shift = [&](int coarse) {
        // One coarse sample counted in fine ones: 4 for a rate of 16, 2 for 32. The result is the
        // steepest change of the response over that time, so sharp edges get a wider allowance
        // than smooth ones.
        const size_t step = static_cast<size_t>(rates[2] / coarse);
        double most = 0;
        for (size_t i = step; i < finest.size(); ++i)
            most = std::max(most, std::fabs(finest[i] - finest[i - step]));
        return most;
    };
    double largest = 0, line_largest = 0, worst_allowed = 0;
    bool within = true;
    std::string worst;
    json pairs = json::array();
    for (size_t a = 0; a < pulses.size(); ++a)
        for (size_t b = a + 1; b < pulses.size(); ++b) {
            const Difference d = compare(pulses[a], pulses[b]);
            const Difference l = compare(channel[a], channel[b]);
            line_largest = std::max(line_largest, l.largest);
            // One sample of the coarser rate, plus 1 % of the peak.
            const double allowed = one_sample_shift(rates[a]) + 0.01 * peak;
            // What the line alone differs by is added to the allowance. With 3 mV allowed and 1 mV
            // from the line, a model difference of 4 mV is still within. The allowed value in
            // pairs and figure is without the line's part, which figure states separately.
            within = within && d.largest <= allowed + l.largest;
            pairs.push_back({{"rates", {rates[a], rates[b]}},
                             {"largest_difference_v", d.largest},
                             {"percent_of_peak", peak > 0 ? 100 * d.largest / peak : 0},
                             {"allowed_v", allowed}});
            // With >= the first pair is taken even at a difference of 0, so worst is filled in for
            // the text. The pair named is the one with the largest difference in volts, and the
            // allowance shown is that pair's.
            if (d.largest >= largest) {
                largest = d.largest;
                worst_allowed = allowed;
                worst = std::to_string(rates[a]) + " and " + std::to_string(rates[b]);
            }
        }
    const double percent = peak > 0 ? 100 * largest / peak : 0;
    const double line_percent = peak > 0 ? 100 * line_largest / peak : 0;
    const std::string figure = number("%.3g mV", 1e3 * largest) + " (" +
                               number("%.2f %%", percent) + " of the peak) between " + worst +
                               " samples per bit, allowed " +
                               number("%.3g mV", 1e3 * worst_allowed) +
                               "; the line alone differs by " + number("%.2g %%", line_percent);
    json item = verdict("oversampling", within ? kPasses : kDiffers, figure,
                        "pulse responses after AMI_Init at 16, 32 and 64 samples per bit, on "
                        "the 16 samples per bit grid; allowed for each pair: what a shift of "
                        "one sample of the coarser rate changes in the 64 samples per bit "
                        "response, plus 1 % of the peak");
    item["pairs"] = pairs;
    item["peak_v"] = peak;
    // Around the main cursor, for the plot: from 2 bits before the peak to
    // 10 bits after it.
    size_t at = 0;
    // Strict > keeps the earliest of equal peaks, and the magnitude finds a negative main cursor
    // too.
    for (size_t k = 0; k < pulses.back().size(); ++k)
        if (std::fabs(pulses.back()[k]) > std::fabs(pulses.back()[at]))
            at = k;
    // The test comes before the subtraction because size_t would wrap below 0. On the 16 sample
    // grid a peak at index 50 gives the range 18 to 209, and a peak at 20 starts at 0.
    const size_t from = at > 2 * grid ? at - 2 * grid : 0;
    for (size_t r = 0; r < pulses.size(); ++r) {
        std::vector<double> t, v;
        for (size_t k = from; k < std::min(pulses[r].size(), at + 10 * grid); ++k) {
            t.push_back(static_cast<double>(k) / grid);
            v.push_back(pulses[r][k]);
        }
        series.push_back(
            {{"name", std::to_string(rates[r]) + " samples per bit"}, {"bits", t}, {"pulse_v", v}});
    }
    item["plot"] = {{"kind", "pulse_responses"}, {"series", series}};
    return item;
}

json check_linearity(const KitModel &model, const CheckSetup &setup, CallMarker &marker) {
    if (!model.init_returns_impulse)
        return verdict("Init linearity", kNotApplicable, "",
                       "Init_Returns_Impulse is not True: AMI_Init returns no response");
    const ami_host::ModelLibrary library(model.library);
    const int spb = setup.samples_per_bit;
    const double a = 0.7, b = 0.4;
    const std::vector<double> h1 = line_impulse(setup, spb, setup.tau_ui);
    // A second line with doubled time constants, not a scaled copy of the first: a sum of two
    // equal shapes would test gain alone and not superposition.
    const std::vector<double> h2 = line_impulse(setup, spb, 2 * setup.tau_ui);
    std::vector<double> mixed(h1.size());
    // The mix is made before AMI_Init sees it, while sum below mixes the responses with the same a
    // and b. For a linear AMI_Init both ways agree up to rounding.
    for (size_t i = 0; i < h1.size(); ++i)
        mixed[i] = a * h1[i] + b * h2[i];
    const std::vector<double> r1 =
        init_response(library, model, setup, spb, h1, model.parameters, marker);
    const std::vector<double> r2 =
        init_response(library, model, setup, spb, h2, model.parameters, marker);
    const std::vector<double> rm =
        init_response(library, model, setup, spb, mixed, model.parameters, marker);
    std::vector<double> sum(r1.size());
    for (size_t i = 0; i < r1.size(); ++i)
        sum[i] = a * r1[i] + b * r2[i];
    // The lengths are not judged here; just the largest difference enters the verdict.
    const Difference d = compare(rm, sum);
    const double peak = peak_of(rm);
    const double relative = peak > 0 ? d.largest / peak : 0;
    // Not bit-exact on purpose: the two ways round at different places even in a perfectly linear
    // model. With a peak of 1e9, differences up to 1 pass.
    const bool linear = relative <= 1e-9;
    // Only a model without AMI_GetWave tells a host that its AMI_Init is the
    // whole, linear model.
    const bool declared = !model.getwave_exists;
    const std::string figure = "superposition off by " + number("%.3g", 100 * relative) +
                               " % of the peak (a = 0.7, b = 0.4, lines of " +
                               number("%.1f", line_loss_db(setup.tau_ui)) + " and " +
                               number("%.1f dB", line_loss_db(2 * setup.tau_ui)) + ")";
    // Three outcomes: linear passes; not linear without AMI_GetWave differs; not linear with
    // AMI_GetWave is not applicable, since that model has another path for its behaviour.
    std::string status = linear ? kPasses : declared ? kDiffers : kNotApplicable;
    json item = verdict(
        "Init linearity", status, figure,
        linear ? "AMI_Init(a h1 + b h2) equals a AMI_Init(h1) + b AMI_Init(h2) to 1e-9 of the peak"
        : declared
            ? "the model has no AMI_GetWave, so hosts take its AMI_Init as linear, and it is not"
            : "AMI_Init is not linear, and the model does not say it is: it has an AMI_GetWave, "
              "which hosts run for the time-domain flow");
    item["relative_difference"] = relative;
    return item;
}

json check_init_against_getwave(const KitModel &model, const CheckSetup &setup,
                                CallMarker &marker) {
    if (!model.init_returns_impulse || !model.getwave_exists)
        return verdict("Init against GetWave", kNotApplicable, "",
                       "needs both Init_Returns_Impulse and GetWave_Exists True");
    const ami_host::ModelLibrary library(model.library);
    const int spb = setup.samples_per_bit;
    const double dt = setup.sample_interval();
    std::vector<std::string> frozen;
    // Adaptation is frozen where the .ami file allows it, because AMI_Init describes one fixed
    // state while an adapting AMI_GetWave would move away from it during the step. frozen receives
    // the settings for the verdict's text.
    const std::string params = frozen_parameters(model, frozen);
    const std::vector<double> h = line_impulse(setup, spb, setup.tau_ui);
    GuardedInstance instance(library, model.name, marker);
    // The same instance later runs the step through AMI_GetWave, so both responses come from one
    // AMI_Init with the same parameters.
    const GuardedInit init = instance.init(h, dt, setup.bit_time, params);
    // The step of AMI_Init's response, for a step of 1 V.
    std::vector<double> expected(init.impulse.size());
    double running = 0;
    // The impulse is per second, so each sample times dt is a share of the step, and the running
    // sum is the response to 1 V. Shares of 0.1, 0.3 and 0.2 V give 0.1, 0.4 and 0.6 V.
    for (size_t i = 0; i < expected.size(); ++i)
        expected[i] = (running += dt * init.impulse[i]);

    // -0.5 V long enough for the line and the model to settle, then +0.5 V.
    const size_t row = h.size();
    // The line's response is one row long, so it has settled after the first row and the second is
    // left for the model. The row after the edge gives as many samples as the impulse h has.
    const size_t before = 2 * row, after = row;
    std::vector<double> ideal(before, -0.5);
    ideal.insert(ideal.end(), after, 0.5);
    // Takes its argument by value and builds a new convolver for each call, so no earlier waveform
    // lingers in the line.
    auto through_line = [&](std::vector<double> x) {
        ami_link::Convolver line(h, dt);
        std::vector<double> y;
        line.push(x.data(), x.size(), y);
        line.flush(y);
        return y;
    };
    std::vector<double> measured;
    // The line comes after a transmitter and before a receiver. AMI_Init had the line's impulse in
    // both cases, so its response contains the line, and the measured path must contain it once
    // too.
    if (model.transmitter) {
        const GuardedRun run = run_blocks(instance, ideal, 40L * spb, "the step waveform");
        measured = through_line(run.wave);
    } else {
        measured = run_blocks(instance, through_line(ideal), 40L * spb, "the step waveform").wave;
    }
    instance.close();
    std::vector<double> step;
    // The last sample before the edge is subtracted, which removes the settled level of the -0.5 V
    // part. A level going from -0.4 V to +0.4 V becomes a step from 0 to 0.8 V, comparable with
    // expected.
    for (size_t k = 0; k < after; ++k)
        step.push_back(measured[before + k] - measured[before - 1]);
    // Brings expected to the length of step, so both cover the row after the edge and the plot
    // loop below can index them alike.
    expected.resize(after);
    const Difference d = compare(step, expected);
    // The larger of both peaks is the reference, so a response that is nearly flat on one side
    // cannot inflate the percentage. Peaks of 0.8 and 1.0 V with a difference of 0.2 V give 20 %
    // and exceed the limit.
    const double peak = std::max(peak_of(expected), peak_of(step));
    const double percent = peak > 0 ? 100 * d.largest / peak : 0;
    // A model with curves or decisions can only give AMI_Init an equivalent
    // response at one signal level; a wrong gain, delay or equalisation
    // shows as tens of percent.
    const double allowed = 10;
    json item = verdict(
        "Init against GetWave", percent <= allowed ? kPasses : kDiffers,
        number("%.3g mV", 1e3 * d.largest) + " (" + number("%.2f %%", percent) +
            " of the step's peak)",
        "the step response measured through AMI_GetWave against the step of AMI_Init's "
        "impulse response, on the check's line; allowed 10 % of the peak; adaptation frozen: " +
            (frozen.empty() ? std::string("the .ami file offers no fixed mode") : [&] {
                std::string s;
                for (const std::string &f : frozen)
                    s += (s.empty() ? "" : ", ") + f;
                return s;
            }()));
    item["percent_of_peak"] = percent;
    std::vector<double> t;
    // Every fourth sample is enough for the plot; the verdict above used them all. The loop for
    // the voltages must keep the same stride, or times and values no longer match.
    for (size_t k = 0; k < after; k += 4)
        t.push_back(static_cast<double>(k) / spb);
    std::vector<double> s4, e4;
    for (size_t k = 0; k < after; k += 4) {
        s4.push_back(step[k]);
        e4.push_back(expected[k]);
    }
    item["plot"] = {{"kind", "step_responses"},
                    {"series",
                     {{{"name", "through AMI_GetWave"}, {"bits", t}, {"v", s4}},
                      {{"name", "from AMI_Init"}, {"bits", t}, {"v", e4}}}}};
    return item;
}

json check_independence(const KitModel &model, const CheckSetup &setup, CallMarker &marker) {
    if (!model.getwave_exists)
        return verdict("independence and repeatability", kNotApplicable, "",
                       "GetWave_Exists is not True");
    const ami_host::ModelLibrary library(model.library);
    const int spb = setup.samples_per_bit;
    const double dt = setup.sample_interval();
    // The same block size serves the three runs, so a dependence on block size cannot pass for a
    // dependence on other instances.
    const long block = 40L * spb;
    const std::vector<double> h = line_impulse(setup, spb, setup.tau_ui);
    const std::vector<double> w1 = model_input(model, setup, spb, setup.bits);
    const std::vector<double> w2 = model_input(model, setup, spb, setup.bits, true);
    // Runs before the second instance exists in this check, and is the reference for both
    // comparisons below.
    const ModelRun alone =
        run_model(library, model, setup, model.parameters, w1, block, marker, "alone");

    // Two instances, their calls interleaved, the second on other data.
    GuardedInstance first(library, model.name, marker), second(library, model.name, marker);
    // The second instance also gets another line, so state shared between the instances would hold
    // different values from AMI_Init on.
    std::vector<double> h2 = line_impulse(setup, spb, 2 * setup.tau_ui);
    const GuardedInit init1 = first.init(h, dt, setup.bit_time, model.parameters);
    // Both AMI_Init calls come before the first AMI_GetWave. Data kept per library instead of per
    // instance would now be those of the second, and the first one's output would show it.
    second.init(h2, dt, setup.bit_time, model.parameters);
    // get_wave works in these buffers, and x1 is compared as the output afterwards. The copies
    // keep w1 unchanged for the repeated run.
    std::vector<double> x1 = w1, x2 = w2;
    std::vector<double> clocks;
    std::vector<std::string> reports;
    // at counts samples and n counts blocks from 1 for the labels. The last block holds what
    // remains: 100 bits give blocks of 40, 40 and 20 bits.
    for (long at = 0, n = 1; at < static_cast<long>(x1.size()); at += block, ++n) {
        const long size = std::min(block, static_cast<long>(x1.size()) - at);
        const GuardedBlock b = first.get_wave(x1.data() + at, size,
                                              "first of two instances, block " + std::to_string(n));
        // Joined across the blocks, in order, to be comparable with the clock times of the run
        // alone.
        clocks.insert(clocks.end(), b.clock_times.begin(), b.clock_times.end());
        if (b.has_parameters_out)
            reports.push_back(b.parameters_out);
        // The result is not looked at; the call is there to disturb the first instance between its
        // blocks.
        second.get_wave(x2.data() + at, size,
                        "second of two instances, block " + std::to_string(n));
    }
    first.close();
    second.close();
    // Comes after both instances are closed, with the library still loaded, so state that survives
    // AMI_Close in the library shows up here.
    const ModelRun again =
        run_model(library, model, setup, model.parameters, w1, block, marker, "repeated run");

    std::vector<std::string> problems;
    double largest = 0;
    // Adds to problems for each property that differs, so one run may contribute several entries.
    // Exact equality is required, since the same calls with the same data are expected to repeat
    // to the bit.
    auto against_alone = [&](const char *what, const GuardedInit &init,
                             const std::vector<double> &wave, const std::vector<double> &clock,
                             const std::vector<std::string> &reps) {
        const Difference i = compare(init.impulse, alone.init.impulse);
        const Difference w = compare(wave, alone.wave.wave);
        const Difference c = compare(clock, alone.wave.clock_times);
        // Takes in the impulse and the output; clock times and parameter strings can add a problem
        // while this stays 0.
        largest = std::max({largest, i.largest, w.largest});
        if (!i.identical())
            problems.push_back(std::string(what) + ": AMI_Init's impulse off by up to " +
                               number("%.3g", i.largest));
        if (init.parameters_out != alone.init.parameters_out)
            problems.push_back(std::string(what) + ": AMI_Init's parameters_out differs");
        if (!w.identical())
            problems.push_back(std::string(what) + ": output off by up to " +
                               number("%.3g V", w.largest) + " from " +
                               number("%.4g ns", 1e9 * static_cast<double>(w.first) * dt));
        if (!c.identical())
            problems.push_back(std::string(what) + ": clock times differ");
        // Compares the number of reports, their order and their text.
        if (reps != alone.wave.reports)
            problems.push_back(std::string(what) + ": AMI_GetWave's parameters_out differs");
    };
    against_alone("interleaved with a second instance", init1, x1, clocks, reports);
    against_alone("repeated run", again.init, again.wave.wave, again.wave.clock_times,
                  again.wave.reports);
    std::string figure;
    for (const std::string &p : problems)
        figure += (figure.empty() ? "" : "; ") + p;
    // An empty problems list is the pass condition, so a check added to the lambda takes effect by
    // appending there.
    json item = verdict("independence and repeatability", problems.empty() ? kPasses : kDiffers,
                        problems.empty() ? "bit-identical to one instance alone" : figure,
                        "one instance alone in blocks of 40 bits; the same with a second "
                        "instance on other data, their calls interleaved; the run repeated "
                        "in the same process after AMI_Close");
    item["largest_difference"] = largest;
    return item;
}

} // namespace ami_check
