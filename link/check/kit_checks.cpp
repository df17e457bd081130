// The checks that go beyond one library in this process: the parameter
// ranges (the kit check), both platforms (the two runners), and the link's
// eye at three oversampling rates.
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "kit_check/kit_check.h"
#include "kit_reader/ami_values.h"
#include "kit_reader/parameter_string.h"
#include "link/channel/channel.h"
#include "link/check/checks.h"
#include "link/check/verdict.h"
#include "link/link_models.h"
#include "link/link_simulation.h"

namespace ami_check {

namespace {

using nlohmann::json;

// The format must take exactly one double; text beyond 63 characters is cut.
std::string number(const char *format, double v) {
    char text[64];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

// Runs argv and returns its standard output; status gets the exit status,
// or -1 when it did not end normally.
std::string capture(const std::vector<std::string> &argv, int &status) {
    int fds[2];
    status = -1;
    if (argv.empty() || pipe(fds) != 0)
        return "";
    // Flushed before the fork so that pending output does not exist in both processes.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        // Only standard output goes into the pipe; the program's standard error stays that of this
        // process.
        dup2(fds[1], 1);
        close(fds[1]);
        // The pointers refer to argv's own strings, which live until execvp replaces the process.
        // The list must end with a null pointer.
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only when execvp fails. 127 is the shell's status for a command not found, so
        // the caller sees a nonzero status and no output.
        _exit(127);
    }
    // With this end left open the loop below would never see the end of the output. Reading comes
    // before waitpid so that a long output cannot block the child on a full pipe.
    close(fds[1]);
    std::string out;
    char buffer[65536];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int s = 0;
    // A failed fork or a death by signal leaves status at -1, which callers treat like any other
    // nonzero status.
    if (child > 0 && waitpid(child, &s, 0) == child && WIFEXITED(s))
        status = WEXITSTATUS(s);
    return out;
}

// A final newline adds no empty line: "a\nb\n" gives two entries.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The largest difference between two lines of hex floats with one label.
double numeric_difference(const std::string &a, const std::string &b, bool *comparable) {
    std::istringstream x(a), y(b);
    std::string la, lb;
    x >> la;
    y >> lb;
    *comparable = la == lb;
    double largest = 0;
    // Compares pair by pair up to the shorter line, so extra values do not show in the result.
    // strtod is used because it reads hex floats: "w 0x1p+0 0x1p+1" against "w 0x1p+0 0x1.8p+1"
    // gives |2 - 3| = 1.
    for (std::string u, v; *comparable && (x >> u) && (y >> v);) {
        const double p = std::strtod(u.c_str(), nullptr), q = std::strtod(v.c_str(), nullptr);
        largest = std::max(largest, std::fabs(p - q));
    }
    return largest;
}

// The model's own words for one step beyond each end of every numeric range
// (an Integer's next value, 1 % of a Float range) and for an unlisted word
// of a String List, the steps the kit check takes, for the report.
json beyond_messages(const KitModel &model, const ami_host::ModelLibrary &library,
                     const CheckSetup &setup, CallMarker &marker) {
    json messages = json::array();
    const std::vector<double> h = line_impulse(setup, setup.samples_per_bit, setup.tau_ui);
    for (size_t i = 0; i < model.ami.parameters.size(); ++i) {
        const ami_kit::DeclaredParameter &p = model.ami.parameters[i];
        if (!ami_kit::is_input(p))
            continue;
        std::vector<std::string> values;
        double lo = 0, hi = 0;
        // The format values are in the order typical, minimum, maximum, so 1 and 2 are the ends. A
        // range whose ends are not both numbers is passed over.
        if (ami_kit::is_ranged(p) && ami_kit::is_number(p.format_values[1], &lo) &&
            ami_kit::is_number(p.format_values[2], &hi)) {
            // A Float range from 0 to 2 is tried at -0.02 and 2.02, an Integer range from 0 to 7
            // at -1 and 8. The floor of 1e-15 keeps the step above zero when both ends are equal.
            const double step = p.type == "Integer" ? 1 : std::max(0.01 * (hi - lo), 1e-15);
            values = {number("%.15g", lo - step), number("%.15g", hi + step)};
        } else if (p.format == "List" && p.type == "String") {
            values = {"not_a_listed_value"};
        }
        // Each value gets an instance of its own, closed at the end of the pass, so a message
        // belongs to one value alone. Parameters of other kinds have no values here and cause no
        // call.
        for (const std::string &value : values) {
            GuardedInstance instance(library, model.name, marker);
            const GuardedInit init =
                instance.init(h, setup.sample_interval(), setup.bit_time,
                              ami_kit::parameter_string(model.ami, static_cast<int>(i), value));
            std::string message = init.message;
            // This line is cut out together with its newline, which leaves what the model says
            // about the value itself.
            const size_t info = message.find("**Info** Configured ");
            if (info != std::string::npos)
                message.erase(info, message.find('\n', info) - info + 1);
            messages.push_back(
                {{"parameter", ami_kit::where(p.path)}, {"value", value}, {"message", message}});
        }
    }
    return messages;
}

} // namespace

// The verdict rests on the problems check_against_model returns. The messages gathered afterwards
// come from further AMI_Init calls and are added for the reader without changing it.
json check_ranges(const KitModel &model, const CheckSetup &setup, CallMarker &marker) {
    // check_against_model is not given the marker, so one text has to cover all its calls.
    marker.set(model.name + ": AMI_Init, the kit check's range ends and steps beyond");
    const ami_host::ModelLibrary library(model.library);
    const std::vector<std::string> problems = ami_kit::check_against_model(model.ami, library);
    long tried = 0;
    // is_input counts as 0 or 1, so this is the number of input parameters.
    for (const ami_kit::DeclaredParameter &p : model.ami.parameters)
        tried += ami_kit::is_input(p);
    std::string figure;
    for (const std::string &p : problems)
        figure += (figure.empty() ? "" : "; ") + p;
    json item = verdict("parameter ranges", problems.empty() ? kPasses : kFails,
                        problems.empty() ? std::to_string(tried) +
                                               " input parameters: every range end and list "
                                               "value quiet, one step beyond each drew exactly "
                                               "the model's warning"
                                         : figure,
                        "the kit check: AMI_Init with the defaults, each range end and list "
                        "value (no message allowed) and one step beyond each (exactly one "
                        "warning naming the parameter); the strings returned must parse");
    item["problems"] = problems;
    item["messages"] = beyond_messages(model, library, setup, marker);
    return item;
}

// Runs the same model settings through two separate programs and compares their printed lines.
// Without a 32-bit library, or without both runners on disk, the check does not apply and nothing
// is started.
json check_platforms(const KitModel &model, const CheckSetup &setup) {
    const std::string item = "both platforms";
    if (model.library32.empty())
        return verdict(item, kNotApplicable, "", "the kit has no Linux_gcc_32 library");
    if (setup.runner32.empty() || !std::filesystem::exists(setup.runner32) ||
        setup.runner64.empty() || !std::filesystem::exists(setup.runner64))
        return verdict(item, kNotApplicable, "",
                       "no runner for both platforms (ami_run beside ami_link and in the i386 "
                       "build, build/i386/bin/ami_run: make i386)");
    // Both runs share this list, so only runner and library differ. 17 significant digits carry a
    // double through text unchanged, which gives both platforms the same timing. The 512 bits in
    // blocks of 40 make twelve full blocks and one of 32 bits.
    std::vector<std::string> args = {"-p",
                                     model.parameters,
                                     "--bit-time",
                                     number("%.17g", setup.bit_time),
                                     "--sample-interval",
                                     number("%.17g", setup.sample_interval()),
                                     "--row-size",
                                     std::to_string(setup.row_bits * setup.samples_per_bit),
                                     "--bits",
                                     "512",
                                     "--blocks",
                                     std::to_string(40 * setup.samples_per_bit)};
    // A receiver is asked to run behind the channel; a transmitter's run goes without this option.
    if (!model.transmitter)
        args.push_back("--through-channel");
    std::vector<std::string> run64 = {setup.runner64, model.library};
    run64.insert(run64.end(), args.begin(), args.end());
    std::vector<std::string> run32;
    // The prefix is split at blanks into separate arguments, without regard to quotes. An empty
    // prefix adds none, and the runner is then started directly.
    std::istringstream prefix(setup.run32_prefix);
    for (std::string word; prefix >> word;)
        run32.push_back(word);
    run32.push_back(setup.runner32);
    run32.push_back(model.library32);
    run32.insert(run32.end(), args.begin(), args.end());
    int status64 = 0, status32 = 0;
    const std::vector<std::string> a = lines_of(capture(run64, status64));
    const std::vector<std::string> b = lines_of(capture(run32, status32));
    // A status of -1 means the runner did not end normally, 127 that it could not be started. Two
    // empty outputs would compare as equal, so missing output fails here too.
    if (status64 != 0 || status32 != 0 || a.empty() || b.empty())
        return verdict(item, kFails,
                       "a runner ended with status " + std::to_string(status64) + " (x86-64) / " +
                           std::to_string(status32) + " (i386)",
                       "ami_run of each platform on its library");
    std::vector<std::string> differing;
    double largest = 0;
    // Lines are paired by position up to the longer output; a line that one side lacks is compared
    // with an empty one and so counts as differing.
    for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        const std::string &x = i < a.size() ? a[i] : "", &y = i < b.size() ? b[i] : "";
        if (x == y)
            continue;
        bool comparable = false;
        // The text decides whether a line differs, the number only says by how much. Lines with
        // different labels, or with a different count of values but equal common ones, contribute
        // 0 and are listed all the same.
        const double d = numeric_difference(x, y, &comparable);
        largest = std::max(largest, d);
        // Keeps the label, the part before the first blank, for the figure.
        differing.push_back(x.substr(0, x.find(' ')));
    }
    std::string figure;
    for (const std::string &d : differing)
        figure += (figure.empty() ? "" : ", ") + d;
    json result =
        verdict(item, differing.empty() ? kPasses : kDiffers,
                differing.empty()
                    ? "bit-identical: Init, 512 bits of GetWave, clock times and reports"
                    : "differs in " + figure + "; largest difference " + number("%.3g", largest),
                "ami_run (the runner the tests use) of each platform on its library, the i386 one "
                "through " +
                    (setup.run32_prefix.empty() ? std::string("the kernel") : setup.run32_prefix) +
                    "; every result printed exactly");
    result["largest_difference"] = largest;
    return result;
}

// Runs the same pair of models over the same line at each rate and asks whether the result depends
// on the sampling. The models are set up once, before the loop; configuration and channel are
// built anew for each rate.
json check_link_oversampling(const KitModel &tx, const KitModel &rx, const CheckSetup &setup,
                             CallMarker &marker) {
    auto setup_of = [](const KitModel &m) {
        ami_link::ModelSetup s;
        s.model = m.name;
        s.library = m.library;
        s.ami_file = m.ami_file;
        s.ami = m.ami;
        s.parameters = m.parameters;
        s.ignore_bits = m.ignore_bits;
        s.getwave_exists = m.getwave_exists;
        // Comes after the fields are filled in, since the library path has to be in place before
        // loading.
        ami_link::load_library(s);
        return s;
    };
    const ami_link::ModelSetup t = setup_of(tx), r = setup_of(rx);
    json rows = json::array();
    // Starting values beyond any plausible height, so that the first rate sets the minimum and a
    // positive height the maximum.
    double low = 1e300, high = 0;
    long most_errors = 0;
    for (int spb : {16, 32, 64}) {
        ami_link::LinkConfig config;
        config.bit_rate = 1 / setup.bit_time;
        config.samples_per_bit = spb;
        // The receiver's ignored bits are added on top, so 8000 bits remain for counting errors
        // however long it takes to settle.
        config.bits = rx.ignore_bits + 8000;
        config.row_bits = 128;
        config.target_ber = 1e-12;
        // Waveforms can pass through the link only if both models offer AMI_GetWave.
        config.time_domain = tx.getwave_exists && rx.getwave_exists;
        // The line's impulse must have the row length the link is configured for, so row_bits is
        // replaced in a copy and the caller's setup stays unchanged.
        CheckSetup line = setup;
        line.row_bits = config.row_bits;
        ami_link::Channel channel;
        channel.description = "the check's line";
        channel.impulse = line_impulse(line, spb, setup.tau_ui);
        // run_link does not get the marker, so a crash or a time-out can be traced to the pair and
        // the rate but not to a single call.
        marker.set(tx.name + " and " + rx.name + ": the link at " + std::to_string(spb) +
                   " samples per bit");
        const ami_link::LinkResult result = ami_link::run_link(config, channel, t, r, {});
        // With no bits compared the ratio would be 0/0, which is reported as 0; bits_compared in
        // the same row shows that case.
        const double ber = result.bits_compared > 0 ? static_cast<double>(result.errors) /
                                                          static_cast<double>(result.bits_compared)
                                                    : 0;
        rows.push_back({{"samples_per_bit", spb},
                        {"statistical_height_v", result.statistical.height},
                        {"statistical_width_ui", result.statistical.width_ui},
                        {"time_domain_height_v", result.time_domain.height},
                        {"time_domain_width_ui", result.time_domain.width_ui},
                        {"bits_compared", result.bits_compared},
                        {"errors", result.errors},
                        {"ber", ber}});
        low = std::min(low, result.statistical.height);
        high = std::max(high, result.statistical.height);
        most_errors = std::max(most_errors, result.errors);
    }
    // The spread is relative to the tallest eye: heights of 98, 100 and 104 mV give 100 x 6 / 104,
    // about 5.8 %, which is within the limit. The test on high avoids a division by zero.
    const double spread = high > 0 ? 100 * (high - low) / high : 0;
    // The worst rate decides: a single bit error at one of them gives kDiffers even when the
    // heights agree.
    const bool agree = spread <= 10 && most_errors == 0;
    std::string figure = "statistical eye heights within " + number("%.1f %%", spread);
    // Built from the rows themselves, so the sentence and the attached data cannot disagree;
    // heights are turned from volts into millivolts.
    for (const json &row : rows)
        figure += "; " + std::to_string(row["samples_per_bit"].get<int>()) + ": " +
                  number("%.1f mV", 1e3 * row["statistical_height_v"].get<double>()) + ", " +
                  std::to_string(row["errors"].get<long>()) + " errors in " +
                  std::to_string(row["bits_compared"].get<long>()) + " bits";
    json item = verdict("link at 16/32/64 samples per bit", agree ? kPasses : kDiffers, figure,
                        "the link " + tx.name + ", the check's " +
                            number("%.1f dB", line_loss_db(setup.tau_ui)) + " line, " + rx.name +
                            ": statistical eye at BER 1e-12 and time-domain bit errors after "
                            "Ignore_Bits; allowed: heights within 10 %, no errors");
    item["rates"] = rows;
    return item;
}

} // namespace ami_check
