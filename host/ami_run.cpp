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

} // namespace

int main(int argc, char **argv) {
    CLI::App app{"Run an IBIS-AMI model library on the built-in channel and print its results."};
    std::string model;
    std::string params;
    bool no_params = false;
    double bit_time = 32e-12;
    double sample_interval = 1e-12;
    long row_size = 1024;
    long aggressors = 0;
    long bits = 256;
    std::vector<long> blocks;
    bool through_channel = false;
    app.add_option("model", model, "Model library (.so) to load")->required();
    app.add_option("-p,--params", params, "AMI_parameters_in string");
    app.add_flag("--no-params", no_params, "Pass a null AMI_parameters_in");
    app.add_option("--bit-time", bit_time, "Bit time in seconds");
    app.add_option("--sample-interval", sample_interval, "Sample interval in seconds");
    app.add_option("--row-size", row_size, "Samples per impulse column");
    app.add_option("--aggressors", aggressors, "Crosstalk columns")->check(CLI::NonNegativeNumber);
    app.add_option("--bits", bits, "Bits of PRBS7 waveform for AMI_GetWave")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--blocks", blocks, "Block sizes in samples, used in turn (default: one block)");
    app.add_flag("--through-channel", through_channel,
                 "Send the waveform through the built-in channel first, as a receiver sees it");
    CLI11_PARSE(app, argc, argv);

    try {
        ami_host::ModelLibrary library(model);
        ami_host::ModelInstance instance(library);
        std::vector<double> matrix = ami_host::skin_effect_channel(sample_interval, row_size);
        for (long c = 0; c < aggressors; ++c) {
            const std::vector<double> x = ami_host::skin_effect_crosstalk(
                sample_interval, row_size, 0.05 * static_cast<double>(c + 1));
            matrix.insert(matrix.end(), x.begin(), x.end());
        }
        const std::vector<double> channel(matrix.begin(), matrix.begin() + row_size);
        const ami_host::InitResult init =
            instance.init(matrix, row_size, aggressors, sample_interval, bit_time,
                          no_params ? nullptr : params.c_str());
        std::printf("init %ld\n", init.status);
        print_text("parameters_out", init.has_parameters_out, init.parameters_out);
        print_text("message", init.has_message, init.message);
        print_values("impulse_matrix", matrix);

        const int spb = ami::samples_per_bit(bit_time, sample_interval);
        std::vector<double> wave = ami_host::nrz_wave(ami_host::prbs7_bits(bits), spb);
        if (through_channel)
            wave = ami_host::through_channel(wave, channel, sample_interval);
        const ami_host::WaveRun run = ami_host::run_waveform(instance, wave, blocks, spb);
        print_values("wave", wave);
        print_values("clock_times", run.clock_times);
        std::printf("clock_times_terminated %d\n", run.all_terminated ? 1 : 0);
        std::printf("clock_times_overran %d\n", run.any_overran ? 1 : 0);
        for (const std::string &report : run.reports)
            print_text("report", true, report);
        std::printf("close %ld\n", instance.close());
    } catch (const ami_host::LoadError &e) {
        std::fprintf(stderr, "ami_run: %s\n", e.what());
        return 2;
    }
    return 0;
}
