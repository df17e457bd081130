// ami_link: runs one serial link through the kit's models and shows the eye.
// A PRBS stimulus, the transmitter, a channel (the built-in lossy line or an
// impulse file) and the receiver, in the statistical flow (AMI_Init) and the
// time-domain flow (AMI_GetWave, block by block).
#include <CLI/CLI.hpp>

#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <new>
#include <optional>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "link/atomic_file.h"
#include "link/channel/channel.h"
#include "link/channel/touchstone.h"
#include "link/check/check_command.h"
#include "link/crosstalk/crosstalk_report.h"
#include "link/isolation/call_guard.h"
#include "link/isolation/model_failure.h"
#include "link/jitter/jitter_report.h"
#include "link/link_models.h"
#include "link/link_settings.h"
#include "link/link_simulation.h"
#include "link/option_values.h"
#include "link/pipeline/usable_cores.h"
#include "link/report/page.h"
#include "link/report/plot_children.h"
#include "link/report/plot_messages.h"
#include "link/report/report.h"
#include "link/sweep/sweep.h"
#include "link/version.h"

namespace {

using namespace ami_link;

// A progress bar on standard error, once a run has taken a second, and only
// on a terminal.
class Progress {
  public:
    // The clock starts when the object is made, so it belongs right before the run it measures.
    // Descriptor 2 is standard error, and whether it is a terminal is asked once, here.
    Progress() : start_(std::chrono::steady_clock::now()), terminal_(isatty(2) != 0) {}
    // Expects a fraction from 0 to 1. Nothing is drawn during the first second, so a short run
    // leaves no bar behind; after that each call redraws the same line, because '\r' goes back to
    // its start.
    void operator()(double fraction) {
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        if (!terminal_ || elapsed < 1.0)
            return;
        const int width = 40;
        const int filled = static_cast<int>(fraction * width);
        // The precision prints the first `filled` characters of the literal, and the width pads an
        // empty string to fill the rest: a fraction of 0.5 gives 20 marks, 20 blanks and 50%. The
        // literal has to be at least `width` characters long, so change the two together.
        std::fprintf(stderr, "\r  [%.*s%*s] %3.0f%%", filled,
                     "========================================", width - filled, "",
                     100 * fraction);
        shown_ = true;
        // The line is ended when the run is complete, so that the next message starts on a line of
        // its own.
        if (fraction >= 1.0)
            std::fprintf(stderr, "\n");
    }
    ~Progress() {
        if (shown_)
            std::fflush(stderr);
    }

  private:
    std::chrono::steady_clock::time_point start_;
    bool terminal_;
    // Stays false when no bar was drawn; the destructor then has nothing to flush.
    bool shown_ = false;
};

// Expects a finished run. A flow's part is printed only when the configuration has that flow on,
// and the optional lines depend on the result's own flags and counts. Factors in the arguments
// turn base units into printed ones: 1e3 for volts to mV, 1e9 for seconds to ns.
void print_summary(const LinkConfig &config, const Channel &channel, const LinkResult &r,
                   const AdaptationTrace &trace, const std::string &out, bool png) {
    std::printf("link: %.4g Gb/s, %d samples per bit, PRBS%d, %ld bits in blocks of %ld bits\n",
                config.bit_rate / 1e9, config.samples_per_bit, config.prbs, config.bits,
                config.block_bits);
    // The loss is quoted at half the bit rate, and dividing by 2e9 gives that in GHz: 10e9 bit/s
    // prints as 5 GHz.
    std::printf("channel: %s; loss at %.4g GHz: %.2f dB\n", channel.description.c_str(),
                config.bit_rate / 2e9, r.channel_loss_db);
    for (const std::string &line : crosstalk_lines(config, channel, r))
        std::printf("%s\n", line.c_str());
    if (config.statistical)
        std::printf("statistical eye at BER %.0e: height %.1f mV, width %.3f UI\n",
                    config.target_ber, 1e3 * r.statistical.height, r.statistical.width_ui);
    if (config.time_domain) {
        // Two sizes of the same eye: the opening seen in the bits that were run, then the one
        // extended from the tails to the target error ratio, which a run of this length may be too
        // short to observe directly.
        std::printf("time-domain eye at the receiver's clock: height %.1f mV, width %.3f UI "
                    "observed; at BER %.0e from the tails %.1f mV, %.3f UI\n",
                    1e3 * r.time_domain.height, r.time_domain.width_ui, config.target_ber,
                    1e3 * r.time_domain.height_at_ber, r.time_domain.width_at_ber_ui);
        std::printf("bits: %ld run, %ld compared after Ignore_Bits, %ld errors, %ld slips, BER "
                    "%.3g (at most %.2g at 95 %% confidence)\n",
                    r.bits_run, r.bits_compared, r.errors, r.count.slips, bit_error_ratio(r),
                    r.count.ber_upper_95);
        // A negative latency stands for "no lock"; zero counts as a lock, so the test must stay a
        // strict one.
        if (r.count.latency_bits < 0)
            std::printf("bits: the checker never locked to the received pattern\n");
        if (r.clocks.anomalies > 0)
            std::printf("clock: %ld anomalies (intervals outside 0.5 to 1.5 bits): %ld edges "
                        "put in, %ld dropped, %ld bits lost\n",
                        r.clocks.anomalies, r.clocks.interpolated, r.clocks.dropped,
                        r.clocks.bits_lost);
        if (!trace.bit.empty()) {
            // The trace's columns are read with the index of trace.bit, so the last index picks
            // the state at the end of the run from each. The emptiness test has to come first:
            // size() - 1 on an empty trace would wrap round to a huge index.
            const size_t last = trace.bit.size() - 1;
            std::printf("receiver at the end: setting %.0f, taps %.0f %.0f %.0f %.0f, offset "
                        "code %.0f, phase %.0f/256\n",
                        trace.codes[0][last], trace.codes[1][last], trace.codes[2][last],
                        trace.codes[3][last], trace.codes[4][last], trace.codes[5][last],
                        trace.phase[last]);
        }
        if (r.has_final)
            std::printf("statistical eye at the final codes, BER %.0e: height %.1f mV, width "
                        "%.3f UI\n",
                        config.target_ber, 1e3 * r.statistical_final.height,
                        r.statistical_final.width_ui);
        for (const std::string &words : r.differences)
            std::printf("  %s\n", words.c_str());
        if (r.has_jitter)
            std::printf("%s\n", jitter_line(r.jitter).c_str());
        std::printf("time-domain flow: %.2f s, %.1f ns per sample\n", r.seconds,
                    1e9 * seconds_per_sample(config, r));
    }
    // These paths name the output folder, not the staging folder the files were written in, so the
    // summary is right only once the set has been committed.
    std::printf("report: %s/report.json\nplots: %s/*.svg%s\npage: %s/report.html\n", out.c_str(),
                out.c_str(), png ? " and *.png" : "", out.c_str());
}

// The victim's ports and the aggressors.
void add_crosstalk_options(CLI::App &app, CrosstalkOptions &crosstalk) {
    // CLI11 keeps references to the fields given here and fills them while the line is parsed, so
    // `crosstalk` has to outlive the parse.
    app.add_option("--ports", crosstalk.ports,
                   "The victim lane's ports in the Touchstone file's numbering: its input pair "
                   "and its output pair, each + then -, as in+,in-,out+,out- (e.g. 1,3,2,4); "
                   "without it, the pairs --port-order names");
    // Without allow_extra_args(false) a list option would go on taking the words after its value.
    // With it each use takes one, and take_all gathers the repeats in order: --aggressor-ports 5,7
    // --aggressor-ports 9,11 gives two entries.
    app.add_option("--aggressor-ports", crosstalk.aggressor_ports,
                   "An aggressor from the Touchstone file: the pair its transmitter drives, + "
                   "then - (e.g. 5,7); its crosstalk is taken into the victim's output pair, "
                   "far-end when the pair lies at the victim's input side, near-end at its "
                   "output side. Repeat for more aggressors")
        ->allow_extra_args(false)
        ->take_all();
    app.add_option("--aggressor-impulse", crosstalk.aggressor_impulses,
                   "An aggressor from an impulse file (as --impulse reads it): its transmitter's "
                   "path into the victim's receiver input. Repeat for more; all aggressors "
                   "together up to the receiver's Max_Init_Aggressors")
        ->allow_extra_args(false)
        ->take_all();
    app.add_option("--aggressor-prbs", crosstalk.prbs,
                   "PRBS order of the aggressors' patterns, once for all or once per aggressor "
                   "(the --aggressor-ports ones first); default the victim's, each from its own "
                   "start bit")
        ->transform(whole_number(0, 2147483647.0L, "7, 9, 15, 23 or 31"))
        ->allow_extra_args(false)
        ->take_all();
    app.add_option("--aggressor-start", crosstalk.start_bits,
                   "Bit of its PRBS each aggressor's pattern starts at, once for all or once per "
                   "aggressor; default 9973 times the aggressor's number, so that no two lanes "
                   "run the same bits")
        ->transform(whole_number(0, 9223372036854775807.0L, "a whole number of bits from 0"))
        ->allow_extra_args(false)
        ->take_all();
    app.add_option("--aggressor-amplitude", crosstalk.amplitudes,
                   "Swing of each aggressor's transmitter as a share of the victim's, once for "
                   "all or once per aggressor; default 1")
        ->allow_extra_args(false)
        ->take_all();
}

// The single link's options, in the order --help lists them.
void add_link_options(CLI::App &app, LinkSettings &link, std::string &kit, std::string &out) {
    // The defaults shown by --help are read from `link` at the moment capture_default_str() is
    // called, so values set in the struct must be there before this function runs.
    app.add_option("--bit-rate", link.config.bit_rate,
                   "Bit rate in bit/s (the receiver is made for 10e9)")
        ->capture_default_str();
    // Whole numbers: negative ones and fractions refused as the line is read.
    constexpr long double kLong = 9223372036854775807.0L;
    // The numeric limits passed here are those of an int, not the 4 to 1024 of the text. They keep
    // the number within its field's type; the narrower range is not set by these two arguments.
    app.add_option("--samples-per-bit", link.config.samples_per_bit, "Samples per bit")
        ->transform(whole_number(0, 2147483647.0L, "a whole number from 4 to 1024"))
        ->capture_default_str();
    app.add_option("--prbs", link.config.prbs, "PRBS order of the stimulus: 7, 9, 15, 23 or 31")
        ->transform(whole_number(0, 2147483647.0L, "7, 9, 15, 23 or 31"))
        ->capture_default_str();
    app.add_option("--bits", link.config.bits, "Bits to simulate in the time domain")
        ->transform(whole_number(0, kLong, "a whole number of bits, 1 or more"))
        ->capture_default_str();
    app.add_option("--block-bits", link.config.block_bits, "Bits per AMI_GetWave block")
        ->transform(whole_number(0, kLong, "a whole number of bits, 1 or more"))
        ->capture_default_str();
    app.add_option("--row-bits", link.config.row_bits, "Length of the impulse response, in bits")
        ->transform(whole_number(0, kLong, "a whole number of bits, 16 or more"))
        ->capture_default_str();
    app.add_option("--ber", link.config.target_ber, "Target bit error ratio of the statistical eye")
        ->capture_default_str();
    app.add_option("--flow", link.flow, "statistical, time-domain or both")->capture_default_str();
    app.add_option("--loss", link.loss_db,
                   "Loss of the built-in line at the Nyquist frequency (half the bit rate), dB")
        ->capture_default_str();
    app.add_option("--delay", link.delay, "Flight delay of the built-in line, s")
        ->capture_default_str();
    app.add_option("--channel", link.touchstone_path,
                   "Channel from a Touchstone file (.s2p, .s4p, ...; versions 1.x and 2.0): the "
                   "differential through response SDD21 of a 4-port, S21 of a 2-port");
    app.add_option("--port-order", link.port_order,
                   "How a 4-port's ports pair into lines: odd-even (1 to 3, 2 to 4) or "
                   "sequential (1 to 2, 3 to 4)")
        ->capture_default_str();
    // Called in the middle of the list because the order of registration is the order --help
    // prints.
    add_crosstalk_options(app, link.crosstalk);
    app.add_option("--impulse", link.impulse_path,
                   "Channel from a file instead: one impulse value (1/s) per line at the sample "
                   "interval, or two columns, time (s) and value");
    app.add_option("--tx-rj", link.config.jitter.rj_rms_ui,
                   "Random jitter of the transmitted edges, UI rms (time domain)")
        ->capture_default_str();
    app.add_option("--tx-sj", link.config.jitter.sj_amplitude_ui,
                   "Sinusoidal jitter of the transmitted edges, UI peak (time domain)")
        ->capture_default_str();
    app.add_option("--tx-sj-freq", link.config.jitter.sj_frequency,
                   "Frequency of the sinusoidal jitter, Hz")
        ->capture_default_str();
    app.add_option("--tx-dcd", link.config.jitter.dcd_ui,
                   "Duty-cycle distortion of the transmitted edges, UI peak to peak: rising "
                   "edges late by half of it, falling edges early")
        ->capture_default_str();
    app.add_option("--rx-noise", link.config.rx_noise_v,
                   "Gaussian noise at the receiver's input, V rms (seeded by --seed); the "
                   "statistical flow takes it through the receiver's gain")
        ->capture_default_str();
    // The upper limit is 2^64 - 1, the largest 64-bit seed. The L suffix matters: as a plain
    // double, 18446744073709551615 would round up to 2^64, one more than the seed can hold.
    app.add_option("--seed", link.config.jitter.seed,
                   "Seed of the random jitter and of the receiver's noise")
        ->transform(whole_number(0, 18446744073709551615.0L,
                                 "a whole number from 0 to 18446744073709551615"))
        ->capture_default_str();
    app.add_flag("--jitter-analysis", link.config.jitter_analysis,
                 "Take the time domain's jitter apart (always with jitter or noise set)");
    app.add_option("--tx", link.tx_settings,
                   "Transmitter parameter as name=value, checked against its .ami file "
                   "(repeat for more); without any, Tx_Post_Tap_Ctrl=50, the de-emphasis "
                   "that the default 16 dB line needs");
    app.add_option("--rx", link.rx_settings,
                   "Receiver parameter as name=value; branches with '.', e.g. --rx "
                   "coeff.VGA_mode=fixed --rx coeff.0=9");
    app.add_option("--tx-params", link.tx_string, "Whole AMI parameter string for the transmitter");
    app.add_option("--rx-params", link.rx_string, "Whole AMI parameter string for the receiver");
    // With take_last a repeated --kit is no error and the last one wins, so a script can append
    // its own value to a fixed command line. --out works the same way.
    app.add_option("--kit", kit, "Kit folder with the .ibs, .ami and library files")
        ->capture_default_str()
        ->take_last();
    app.add_option("-o,--out", out, "Output folder for report.json and the plots")
        ->capture_default_str()
        ->take_last();
    app.add_option("--write-impulse", link.write_impulse,
                   "Write the channel's impulse response to this file (two columns, time in s "
                   "and value in 1/s, as --impulse reads it) and run nothing");
}

// ami_link sweep and its options; --kit stays the main command's.
CLI::App *add_sweep_command(CLI::App &app, SweepOptions &sweep) {
    // The app owns the subcommand; the pointer returned stays good as long as `app` does, and main
    // uses it to ask whether the command was given.
    CLI::App *command = app.add_subcommand(
        "sweep", "Run many links: the product of a sweep file's axes over its base link, each "
                 "case once, on this machine's threads or as a Slurm job array");
    command->add_option("file", sweep.file, "Sweep file (JSON)")->required();
    command->add_option("-o,--out", sweep.out, "Output folder of the sweep")->capture_default_str();
    command->add_option("-j,--workers", sweep.workers, "Worker processes (0: one per usable core)")
        ->transform(
            whole_number(0, 4294967295.0L, "a whole number of threads, 0 (one per CPU) or more"))
        ->capture_default_str();
    command->add_option("--engine", sweep.engine, "local (threads) or slurm (a job array)")
        ->capture_default_str();
    command->add_flag("--no-wait", sweep.no_wait,
                      "slurm: print the job ids and return without waiting");
    command->add_option("--slurm-mem", sweep.slurm_mem, "slurm: memory of each task")
        ->capture_default_str();
    command
        ->add_option("--slurm-timeout", sweep.slurm_timeout,
                     "slurm: seconds to wait for the jobs before cancelling them and giving "
                     "up (0: no limit)")
        ->capture_default_str();
    // Has no captured default, since leaving it out means something different from any index: the
    // sweep is then not narrowed to a single case.
    command
        ->add_option("--case", sweep.case_index,
                     "Run only this case (what each task of the job array does)")
        ->transform(
            whole_number(0, 9223372036854775807.0L, "a case's index, a whole number from 0"));
    command->add_flag("--gather", sweep.gather, "Only write the results of the cases already run");
    // Lets options the subcommand does not know go up to the main command, so that "ami_link sweep
    // file.json --kit folder" works with --kit after the word sweep. Its own --out is found first
    // and does not reach the single link's.
    command->fallthrough();
    return command;
}

// Skips leading newlines, so "\n\nbad font\nmore" gives "bad font"; text that is empty or all
// newlines gives "". With no newline after the start, find() returns npos, and substr() cuts the
// oversized length to what is left.
std::string first_line(const std::string &text) {
    const size_t start = text.find_first_not_of("\n");
    return start == std::string::npos ? "" : text.substr(start, text.find('\n', start) - start);
}

void print_warnings(const std::vector<std::string> &warnings) {
    for (const std::string &warning : warnings)
        std::fprintf(stderr, "warning: %s\n", warning.c_str());
}

// A plot file cut short (the plotting library does not say when its
// writes fail): a PNG ends with its IEND chunk, an SVG with its closing tag.
bool plot_complete(const std::filesystem::path &file) {
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    // The file is opened at its end, so the position is its size. A file that cannot be opened
    // counts as size 0 and is reported as incomplete below.
    const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : 0;
    const bool png = file.extension() == ".png";
    // The last 8 bytes of a whole PNG are the chunk type IEND and its 4-byte checksum, so the type
    // must stand at the very start of the tail. For an SVG, 16 bytes hold the 6 of the closing tag
    // and leave room for 10 more, such as line ends. A shorter file is read whole.
    const std::streamoff tail_size = std::min<std::streamoff>(size, png ? 8 : 16);
    if (tail_size <= 0)
        return false;
    std::string tail(static_cast<size_t>(tail_size), '\0');
    in.seekg(size - tail_size);
    in.read(tail.data(), tail_size);
    return png ? tail.compare(0, 4, "IEND") == 0 : tail.find("</svg>") != std::string::npos;
}

// The plots, with the plotting library's messages kept off the console;
// each checked whole. `meanwhile` runs while the children draw; a group
// whose child failed (or could not be started) is drawn here.
void write_plots_quietly(const std::string &dir, const LinkConfig &config, const Channel &channel,
                         const LinkResult &result, const AdaptationTrace &trace,
                         const ModelSetup &rx, const PlotOptions &plot_options,
                         PlotChildren &children, const std::function<void()> &meanwhile) {
    std::string messages;
    {
        // Messages are captured for as long as this object lives. The block ends its life before
        // the checks, and the text has to be copied out before that, since `messages` is needed
        // for the error below.
        const PlotMessages quiet;
        meanwhile();
        // Comes after meanwhile(), so the report's work overlaps with the children's drawing
        // instead of following it.
        children.finish({dir, config, channel, result, trace, rx, plot_options});
        messages = quiet.text();
    }
    // The expected names come from the same plot_files() call that run_single_link hands to the
    // report, so the files checked here are the ones the report lists.
    const std::vector<std::string> plots = plot_files(config, result, trace, plot_options);
    for (const std::string &plot : plots) {
        const std::filesystem::path file = std::filesystem::path(dir) / plot;
        if (plot_complete(file))
            continue;
        struct statvfs space {};
        // Looked up only to word the error: no blocks left for ordinary users reads as a full
        // disk. If statvfs itself fails, the other wording is used, with the library's first
        // message when there is one.
        const bool full = statvfs(dir.c_str(), &space) == 0 && space.f_bavail == 0;
        throw OutputError(
            file.string() + ": cannot write: " +
            (full ? std::strerror(ENOSPC)
                  : "the plotting library left it incomplete" +
                        (messages.empty() ? std::string() : " (" + first_line(messages) + ")")));
    }
}

// The folders of an output path that are not there yet, deepest first:
// removed again (when empty) unless the run put its outputs in place.
struct MadeFolders {
    // Walks up from `out` until a folder exists: for a/b/c with only a there, it records a/b/c and
    // then a/b. A relative path ends at the empty path; the root is its own parent, which the
    // inner test catches so that the loop cannot run on for ever.
    explicit MadeFolders(const std::string &out) {
        for (std::filesystem::path p = out; !p.empty() && !std::filesystem::exists(p);
             p = p.parent_path()) {
            folders.push_back(p.string());
            if (p == p.parent_path())
                break;
        }
    }
    // Deepest first is the order rmdir needs, as it refuses a folder that is not empty. That
    // refusal also keeps a folder in which something else has put files meanwhile, and the result
    // is ignored on purpose.
    ~MadeFolders() {
        if (!keep)
            for (const std::string &folder : folders)
                rmdir(folder.c_str());
    }
    // A copy would remove the folders at the end of its own life, while the run still uses them.
    MadeFolders(const MadeFolders &) = delete;
    MadeFolders &operator=(const MadeFolders &) = delete;
    std::vector<std::string> folders;
    // Set only after the outputs are in place; an exception on any earlier path leaves it false.
    bool keep = false;
};

// One link: its models and channel prepared (which settles its flows), its
// output folder checked writable, run, its plots, report.json and page
// written into a staging folder and put in place together, its summary
// printed. A run that fails leaves the output folder as it was.
void run_single_link(LinkSettings &link, const std::string &kit, const std::string &out,
                     const PlotOptions &plot_options, CallLimits calls) {
    accept_settings(link);
    // Leaves before the kit is opened or any output folder is made, as this mode needs only the
    // channel.
    if (!link.write_impulse.empty())
        return write_channel_impulse(link);
    KitModels kit_models(kit);
    PreparedModels models = prepare_models(link, kit_models);
    const Channel channel = prepare_channel(link);
    print_warnings(channel.warnings);
    // A reference, taken after the models and the channel were prepared, so what they settled in
    // the link's configuration is what the run, the plots and the report see.
    const LinkConfig &config = link.config;
    // Must come before `outputs`, whose constructor creates the folders: made later, it would find
    // them all present and record nothing. Destruction runs the other way round, so the staging
    // folder is gone by the time rmdir tries the folders around it.
    MadeFolders made(out);
    OutputSet outputs(out);
    // A model that ends the run in process leaves the folder as it was.
    CallGuard guard;
    // Registered from the inside out: the staging folder lies in the folders that follow, and
    // those can be removed only when empty.
    guard.remove_on_failure(outputs.staging());
    for (const std::string &folder : made.folders)
        guard.remove_on_failure(folder);
    // `calls` is this function's own copy, so the pointer to a local guard does not get into the
    // caller's limits. Both models must have it before run_link starts calling them.
    calls.guard = &guard;
    models.tx.calls = models.rx.calls = calls;
    Progress progress;
    const std::string &dir = outputs.staging();
    // The plots drawn while the run goes on: the Init's during the
    // time-domain flow, the flow's and the eye's during the statistical
    // flow at the final codes (the eye's contour at those codes handed to
    // its child when the run has it) and while the report is written.
    const unsigned cores = usable_cores();
    PlotChildren children(cores);
    // Handed to both starts below, so that the guard learns the process id of a drawing child and
    // a model failure that ends this process does not leave the child behind.
    const auto end_on_failure = [&](pid_t pid) { guard.end_on_failure(pid); };
    RunStages stages;
    // On fewer cores the flow's plots' child is what the run waits for: the
    // eye's threads would only take its core.
    stages.final_eye_threads = children.one_per_plot() ? cores : 1;
    // The adaptation trace passed on is an empty one: the real trace is read from the result only
    // after run_link has returned. The lambdas hold references to locals of this function, which
    // is fine because run_link is done with them before those end.
    stages.after_init = [&](const LinkResult &so_far) {
        children.start_after_init(
            {dir, config, channel, so_far, AdaptationTrace{}, models.rx, plot_options},
            end_on_failure);
    };
    stages.after_time_domain = [&](const LinkResult &so_far) {
        children.start_after_time_domain(
            {dir, config, channel, so_far, AdaptationTrace{}, models.rx, plot_options},
            end_on_failure);
    };
    // The bar is wrapped in a lambda holding a reference, so that the calls act on this object's
    // start time and flag and not on a copy's.
    LinkResult result = run_link(
        config, channel, models.tx, models.rx, [&](double f) { progress(f); }, stages);
    // No model call is made in this process from here on.
    guard.forget_children();
    // Possible only now, as the final eye is part of the finished result, and it has to come
    // before write_plots_quietly, which finishes the children.
    children.final_contours(result.statistical_final.contours);
    // The channel's warnings, printed before the run, join the run's in the report.
    const std::vector<std::string> run_warnings = link_warnings(link, models, result);
    print_warnings(run_warnings);
    result.warnings = channel.warnings;
    result.warnings.insert(result.warnings.end(), run_warnings.begin(), run_warnings.end());
    const AdaptationTrace trace = read_adaptation(result.adaptation);
    // While the children draw: report.json, the page's text but for its
    // plots, and the older set's files.
    std::vector<std::string> previous;
    // Errors in here may name files in the staging folder, which is gone by the time the user
    // reads them. The handler rewrites such paths to the output folder's.
    try {
        PageText page;
        write_plots_quietly(
            dir, config, channel, result, trace, models.rx, plot_options, children, [&] {
                // The text is built while the plots are still being drawn; write_page turns it
                // into the page after write_plots_quietly has found them complete. `page`
                // therefore lives outside the lambda.
                page =
                    page_text(write_report(dir, config, channel, models.tx, models.rx, result,
                                           trace, plot_files(config, result, trace, plot_options)));
                // Asks about `out`, not the staging folder, and must run before the commit, which
                // puts the new report.json over the old one.
                previous = report_outputs(out);
            });
        write_page(dir, std::move(page));
    } catch (const std::exception &error) {
        throw OutputError(outputs.in_place(error.what()));
    }
    // Nothing in the output folder's own set has changed up to here. Naming report.json as the
    // last file means that a new report appears only after the files it goes with.
    outputs.commit(previous, "report.json");
    // Only after commit has returned: if it throws, the folders made for this run are still
    // removed when empty.
    made.keep = true;
    print_summary(config, channel, result, trace, out, plot_options.png);
    if (result.jitter_edges_held > 0)
        std::fprintf(stderr,
                     "warning: %ld transmitted edges had a jitter of half a UI or more "
                     "and were held within it\n",
                     result.jitter_edges_held);
}

} // namespace

int main(int argc, char **argv) {
    CLI::App app{"Simulate one serial link with the Pyx Tessaron models: a PRBS stimulus, the "
                 "transmitter, a channel and the receiver, as a statistical flow (AMI_Init of "
                 "both models) and a time-domain flow (AMI_GetWave block by block). Prints a "
                 "summary and writes report.json and plots to the output folder."};
    LinkSettings link;
    std::string kit = "build/kit", out = "build/demo";
    add_link_options(app, link, kit, out);
    PlotOptions plot_options;
    app.add_flag("--png", plot_options.png, "Write each plot as PNG too, beside its SVG");
    app.set_version_flag("--version",
                         std::string("ami_link ") + version() + " (commit " + commit() + ")");
    CallLimits calls;
    app.add_flag("--isolate", calls.isolate,
                 "Run each model in a child process of its own (waveform blocks through shared "
                 "memory); the outputs are those of the default run in ami_link's process");
    app.add_option("--call-timeout", calls.seconds,
                   "Seconds one AMI_Init, AMI_GetWave block or AMI_Close may take before the run "
                   "ends (0: no limit)")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    app.footer("Exit status: 0 when the run is done; 1 when a setting, a file or an output "
               "cannot be used; 4 when a model crashed, called exit(), wrote clock times past its "
               "room or overran --call-timeout (the message names the model, its library and the "
               "call). ami_link check: 2 when an item fails.");
    SweepOptions sweep;
    const CLI::App *sweep_command = add_sweep_command(app, sweep);
    ami_check::CheckOptions check;
    const CLI::App *check_command = ami_check::add_check_command(app, check);
    try {
        // CLI11 also reports --help and --version by throwing a ParseError, so those normal
        // requests pass through this handler too and get their exit status from
        // command_line_error.
        app.parse(argc, argv);
    } catch (const CLI::ParseError &error) {
        return command_line_error(app, error);
    }
    // The values alone cannot tell a default from the same number typed by the user, so the count
    // of uses on the command line is kept. It can be read only after the parse.
    link.line_given = app.count("--loss") + app.count("--delay") > 0;
    link.port_order_given = app.count("--port-order") > 0;

    // A subcommand converts to true when it was given on the line. Without either of them the
    // program runs the single link.
    if (*check_command)
        return ami_check::run_check_command(check, kit);
    try {
        if (*sweep_command) {
            // --call-timeout is registered on the main command, so the sweep's own options do not
            // hold it until it is copied here.
            sweep.call_timeout = calls.seconds;
            return run_sweep_command(sweep, kit);
        }
        run_single_link(link, kit, out, plot_options, calls);
    } catch (const ModelFailure &failure) {
        // Has its own handler ahead of the general one so that scripts can tell a model's failure
        // from a bad setting or file by the exit status. Keep the order: std::bad_alloc is a
        // std::exception, and the last handler would take it if it stood first.
        std::fprintf(stderr, "ami_link: %s\n", failure.what());
        return kModelFailedStatus;
    } catch (const std::bad_alloc &) {
        // What the size checks did not foresee.
        std::fprintf(stderr, "ami_link: out of memory: the run needs more than this machine "
                             "gives; fewer --bits, longer --block-bits or fewer --row-bits need "
                             "less\n");
        return 1;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "ami_link: %s\n", error.what());
        return 1;
    }
    return 0;
}
