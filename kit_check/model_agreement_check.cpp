// Agreement of a model library with its .ami file: what AMI_Init says to
// each declared value, and whether hosts can read the strings it returns.
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/channel.h"
#include "kit_check/kit_check.h"
#include "kit_reader/ami_values.h"
#include "kit_reader/parameter_string.h"

namespace ami_kit {

using ami_host::GetWaveResult;
using ami_host::InitResult;
using ami_host::ModelInstance;
using ami_host::ModelLibrary;

namespace {

// The smallest and largest legal value of a numeric Range or List.
bool numeric_bounds(const DeclaredParameter &p, double *lo, double *hi) {
    if (is_ranged(p))
        return is_number(p.format_values[1], lo) && is_number(p.format_values[2], hi);
    if (p.format != "List" || !numeric_type(p.type) || p.format_values.empty())
        return false;
    *lo = 1e300;
    *hi = -1e300;
    for (const std::string &v : p.format_values) {
        double d = 0;
        if (!is_number(v, &d))
            return false;
        *lo = std::min(*lo, d);
        *hi = std::max(*hi, d);
    }
    return true;
}

// One value just outside the parameter's legal values, or empty when the
// format gives none: one below the smallest or above the largest (1% of a
// Float range), or an unlisted word for a String List.
std::string outside_value(const DeclaredParameter &p, bool below) {
    double lo = 0, hi = 0;
    if (!numeric_bounds(p, &lo, &hi))
        return p.format == "List" && p.type == "String" && below ? "not_a_listed_value" : "";
    if (p.type == "Integer")
        return std::to_string(static_cast<long long>(below ? lo - 1 : hi + 1));
    const double step = is_ranged(p) ? std::max(std::fabs(hi - lo) * 0.01, 1e-15) : 1.0;
    std::ostringstream s;
    s.precision(17);
    s << (below ? lo - step : hi + step);
    return s.str();
}

// The legal values worth trying: the ends of a range, every listed value.
std::vector<std::string> legal_values(const DeclaredParameter &p) {
    if (is_ranged(p))
        return {p.format_values[1], p.format_values[2]};
    if (p.format == "List" || p.format == "Corner")
        return p.format_values;
    return {};
}

// What AMI_Init of the model says to one parameter string, on a small
// channel: its "**Info** Configured" line, and every other message.
struct InitMessages {
    std::string info;
    std::string others;
};

// The small channel of every check run: 10 Gb/s at 32 samples per bit, the
// receiver's own rate, and a row of 64 bits.
constexpr double kSampleInterval = 3.125e-12, kBitTime = 100e-12;
constexpr long kRow = 2048;

InitMessages init_messages(const ModelLibrary &model, const std::string &params) {
    ModelInstance instance(model);
    std::vector<double> impulse = ami_host::skin_effect_channel(kSampleInterval, kRow);
    const InitResult r = instance.init(impulse, kRow, 0, kSampleInterval, kBitTime, params.c_str());
    const std::string &m = r.message;
    const std::string tag = "**Info** Configured ";
    const size_t at = m.find(tag);
    if (at == std::string::npos)
        return {"", "<no Info line> " + m};
    const size_t end = m.find('\n', at);
    // Reader warnings before the Info line are problems of the string too.
    return {m.substr(at, end - at + 1), m.substr(0, at) + m.substr(end + 1)};
}

void check_defaults(const AmiDeclarations &ami, const std::string &defaults,
                    const ModelLibrary &model, std::vector<std::string> &problems) {
    int inputs = 0;
    for (const DeclaredParameter &p : ami.parameters)
        inputs += is_input(p);
    const InitMessages drawn = init_messages(model, defaults);
    if (!drawn.others.empty())
        problems.push_back("defaults " + defaults + " draw: " + drawn.others);
    if (drawn.info !=
        "**Info** Configured " + std::to_string(inputs) + " items through parameter string.\n")
        problems.push_back("defaults " + defaults + " configure: " + drawn.info);
}

void check_legal_values(const AmiDeclarations &ami, size_t i, const ModelLibrary &model,
                        std::vector<std::string> &problems) {
    const DeclaredParameter &p = ami.parameters[i];
    for (const std::string &value : legal_values(p)) {
        const InitMessages drawn =
            init_messages(model, parameter_string(ami, static_cast<int>(i), value));
        if (!drawn.others.empty())
            problems.push_back(p.path.back() + " = " + value + " draws: " + drawn.others);
    }
}

void check_outside_values(const AmiDeclarations &ami, size_t i, const ModelLibrary &model,
                          std::vector<std::string> &problems) {
    const DeclaredParameter &p = ami.parameters[i];
    const std::string name = p.path.back();
    for (const bool below : {true, false}) {
        const std::string value = outside_value(p, below);
        if (value.empty())
            continue;
        const std::string drawn =
            init_messages(model, parameter_string(ami, static_cast<int>(i), value)).others;
        const bool one_message = drawn.size() > 2 && drawn.find("\n\n") == drawn.size() - 2;
        if (!one_message || drawn.find(name) == std::string::npos)
            problems.push_back(name + " = " + value +
                               " should draw exactly the model's warning for it, drew: " +
                               (drawn.empty() ? "nothing" : drawn));
    }
}

} // namespace

std::vector<std::string> check_output_strings(const AmiDeclarations &ami,
                                              const std::string &defaults,
                                              const ModelLibrary &model) {
    std::vector<std::string> problems;
    ModelInstance instance(model);
    std::vector<double> impulse = ami_host::skin_effect_channel(kSampleInterval, kRow);
    const InitResult init =
        instance.init(impulse, kRow, 0, kSampleInterval, kBitTime, defaults.c_str());
    // One block of 128 bits: a steady level with one sample in 64 flipped,
    // so that the block carries edges.
    std::vector<double> wave(4096, 0.25);
    for (size_t i = 0; i < wave.size(); i += 64)
        wave[i] = -0.25;
    const GetWaveResult block = instance.get_wave(wave.data(), 4096, 32);
    auto check = [&](bool present, const std::string &text, const std::string &what) {
        if (!present)
            return; // a model may leave AMI_parameters_out of AMI_GetWave alone
        const AmiFile parsed = read_ami_text(text);
        if (!parsed.problems.empty() || parsed.roots.size() != 1) {
            problems.push_back(what + " does not parse as one entry: " + text);
            return;
        }
        if (parsed.roots[0].name != ami.root)
            problems.push_back(what + " names the root " + parsed.roots[0].name + ", not " +
                               ami.root);
        for (const std::string &p : check_host_tokens(parsed, what))
            problems.push_back(p);
    };
    if (!init.has_parameters_out)
        problems.push_back("AMI_Init returns no AMI_parameters_out");
    check(init.has_parameters_out, init.parameters_out, "AMI_parameters_out of AMI_Init");
    check(block.has_parameters_out, block.parameters_out, "AMI_parameters_out of AMI_GetWave");
    return problems;
}

std::vector<std::string> check_against_model(const AmiDeclarations &ami,
                                             const ModelLibrary &model) {
    const std::string defaults = parameter_string(ami);
    std::vector<std::string> problems = check_output_strings(ami, defaults, model);
    check_defaults(ami, defaults, model, problems);
    for (size_t i = 0; i < ami.parameters.size(); ++i) {
        if (!is_input(ami.parameters[i]))
            continue;
        check_legal_values(ami, i, model, problems);
        check_outside_values(ami, i, model, problems);
    }
    return problems;
}

} // namespace ami_kit
