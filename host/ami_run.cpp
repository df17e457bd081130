// ami_run: drives one model library through AMI_Init, AMI_GetWave and
// AMI_Close on the built-in channel and prints every result exactly, so runs
// can be compared across builds and architectures.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "ami_host.h"
#include "channel.h"
#include "common/ami_limits.h"

namespace {

void print_values(const char *label, const std::vector<double> &values) {
    std::printf("%s %zu", label, values.size());
    for (double v : values)
        std::printf(" %a", v);
    std::printf("\n");
}

// Strings on one line: backslash, newline and control characters escaped.
void print_text(const char *label, bool present, const std::string &text) {
    std::printf("%s", label);
    if (!present) {
        std::printf(" (null)\n");
        return;
    }
    std::printf(" \"");
    for (unsigned char c : text) {
        if (c == '\\')
            std::printf("\\\\");
        else if (c == '\n')
            std::printf("\\n");
        else if (c < 0x20 || c == 0x7f)
            std::printf("\\x%02x", c);
        else
            std::putchar(c);
    }
    std::printf("\"\n");
}

// What to run, as the command line gives it.
struct RunOptions {
    std::string model;
    std::string params;
    bool no_params = false;
    // 32 samples per bit, as the models' tests and the link run them.
    double bit_time = 32e-12;
    double sample_interval = 1e-12;
    long row_size = 1024; // 32 bits: the line's arrival and 88 % of its area
    long aggressors = 0;
    long bits = 256; // two PRBS7 periods and a little more
    std::vector<long> blocks;
    bool through_channel = false;
};

void add_options(CLI::App &app, RunOptions &o) {
    app.add_option("model", o.model, "Model library (.so) to load")->required();
    app.add_option("-p,--params", o.params, "AMI_parameters_in string");
    app.add_flag("--no-params", o.no_params, "Pass a null AMI_parameters_in");
    app.add_option("--bit-time", o.bit_time, "Bit time in seconds");
    app.add_option("--sample-interval", o.sample_interval, "Sample interval in seconds");
    app.add_option("--row-size", o.row_size, "Samples per impulse column");
    app.add_option("--aggressors", o.aggressors, "Crosstalk columns")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--bits", o.bits, "Bits of PRBS7 waveform for AMI_GetWave")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--blocks", o.blocks,
                   "Block sizes in samples, used in turn (default: one block)");
    app.add_flag("--through-channel", o.through_channel,
                 "Send the waveform through the built-in channel first, as a receiver sees it");
}

// The through channel's column, then one crosstalk column per aggressor,
// each 5 % of the line stronger than the one before so that no two are
// alike.
std::vector<double> impulse_matrix(const RunOptions &o) {
    std::vector<double> matrix = ami_host::skin_effect_channel(o.sample_interval, o.row_size);
    for (long c = 0; c < o.aggressors; ++c) {
        const std::vector<double> x = ami_host::skin_effect_crosstalk(
            o.sample_interval, o.row_size, 0.05 * static_cast<double>(c + 1));
        matrix.insert(matrix.end(), x.begin(), x.end());
    }
    return matrix;
}

void print_init(const ami_host::InitResult &init, const std::vector<double> &matrix) {
    std::printf("init %ld\n", init.status);
    print_text("parameters_out", init.has_parameters_out, init.parameters_out);
    print_text("message", init.has_message, init.message);
    print_values("impulse_matrix", matrix);
}

// The PRBS7 waveform AMI_GetWave gets: as the transmitter sends it, or as
// the channel delivers it to a receiver.
std::vector<double> stimulus(const RunOptions &o, int samples_per_bit,
                             const std::vector<double> &channel) {
    std::vector<double> wave = ami_host::nrz_wave(ami_host::prbs7_bits(o.bits), samples_per_bit);
    if (o.through_channel)
        wave = ami_host::through_channel(wave, channel, o.sample_interval);
    return wave;
}

void print_wave_run(const std::vector<double> &wave, const ami_host::WaveRun &run) {
    print_values("wave", wave);
    print_values("clock_times", run.clock_times);
    std::printf("clock_times_terminated %d\n", run.all_terminated ? 1 : 0);
    std::printf("clock_times_overran %d\n", run.any_overran ? 1 : 0);
    for (const std::string &report : run.reports)
        print_text("report", true, report);
}

// AMI_Init on the built-in channel, AMI_GetWave block by block on the
// stimulus, AMI_Close; each result printed as it comes.
void run_model(const RunOptions &o) {
    ami_host::ModelLibrary library(o.model);
    ami_host::ModelInstance instance(library);
    std::vector<double> matrix = impulse_matrix(o);
    // AMI_Init rewrites the matrix; the stimulus goes through the line as it was.
    const std::vector<double> channel(matrix.begin(), matrix.begin() + o.row_size);
    const ami_host::InitResult init =
        instance.init(matrix, o.row_size, o.aggressors, o.sample_interval, o.bit_time,
                      o.no_params ? nullptr : o.params.c_str());
    print_init(init, matrix);

    const int spb = ami::samples_per_bit(o.bit_time, o.sample_interval);
    std::vector<double> wave = stimulus(o, spb, channel);
    const ami_host::WaveRun run = ami_host::run_waveform(instance, wave, o.blocks, spb);
    print_wave_run(wave, run);
    std::printf("close %ld\n", instance.close());
}

} // namespace

int main(int argc, char **argv) {
    CLI::App app{"Run an IBIS-AMI model library on the built-in channel and print its results."};
    RunOptions options;
    add_options(app, options);
    CLI11_PARSE(app, argc, argv);
    try {
        run_model(options);
    } catch (const ami_host::LoadError &e) {
        std::fprintf(stderr, "ami_run: %s\n", e.what());
        return 2;
    }
    return 0;
}
