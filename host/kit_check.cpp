// Kit checks: .ami structure, model agreement, .ibs references.
#include "kit_check.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "channel.h"

namespace ami_host {

namespace {

// Checks a model kit in three ways and reports each finding as a line of text. check_ami_structure
// walks a parsed .ami tree and gathers the model-specific parameters in an AmiCheck.
// parameter_string turns that list into the text AMI_Init takes, with one value replaced if asked,
// and check_against_model feeds such strings to the loaded library and compares the messages it
// returns with the declared limits. check_ibs stands apart and looks at the .ibs file and the
// files it names.
const std::vector<std::string> kUsages = {"In", "Out", "InOut", "Info"};
const std::vector<std::string> kTypes = {"Integer", "Float", "String", "Boolean", "UI", "Tap"};
const std::vector<std::string> kFormats = {"Value",  "Range",     "List",
                                           "Corner", "Increment", "Steps"};

bool one_of(const std::string &s, const std::vector<std::string> &set) {
    return std::find(set.begin(), set.end(), s) != set.end();
}

// The whole string must parse and be finite: "1e-3" passes, while "1.5x", "nan" and "1e999" do
// not. *value is written only on success, so callers keep their starting value otherwise.
bool is_number(const std::string &s, double *value = nullptr) {
    if (s.empty())
        return false;
    char *end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (end == s.c_str() || *end != '\0' || !std::isfinite(v))
        return false;
    if (value != nullptr)
        *value = v;
    return true;
}

// The text decides as well as the value: "3" passes, but "3.0" and "3e2" are refused although they
// are whole numbers.
bool is_integer(const std::string &s) {
    double v = 0;
    return is_number(s, &v) && v == std::floor(v) && s.find_first_of(".eE") == std::string::npos;
}

bool numeric_type(const std::string &type) {
    return type == "Integer" || type == "Float" || type == "UI" || type == "Tap";
}

// Integer has to be tested before numeric_type, which also accepts it and would let "2.5" through.
// Boolean words must match in case, and String takes whatever it is given.
bool fits_type(const std::string &v, const std::string &type) {
    if (type == "Integer")
        return is_integer(v);
    if (type == "Boolean")
        return v == "True" || v == "False";
    if (numeric_type(type))
        return is_number(v);
    return true; // String
}

std::string where(const std::vector<std::string> &path) {
    std::string s;
    for (const std::string &p : path)
        s += (s.empty() ? "" : "/") + p;
    return s;
}

// A leaf parameter: Usage, Type, exactly one format, Default (or Value).
void check_parameter(const AmiEntry &e, const std::vector<std::string> &path, bool reserved,
                     AmiCheck &out) {
    const std::string name = where(path);
    // Usage and Type are filled in only when valid. An empty string thus means unknown, and the
    // type-fit tests further down skip it instead of adding follow-on problems.
    DeclaredParameter declared;
    declared.path = path;
    const AmiEntry *usage = e.find("Usage");
    const AmiEntry *type = e.find("Type");
    if (usage == nullptr || usage->values.size() != 1 || !one_of(usage->values[0], kUsages))
        out.problems.push_back(name + ": Usage missing or not In, Out, InOut or Info");
    else
        declared.usage = usage->values[0];
    if (type == nullptr || type->values.size() != 1 || !one_of(type->values[0], kTypes))
        out.problems.push_back(name + ": Type missing or not a known type");
    else
        declared.type = type->values[0];
    // Counts the format entries while keeping the last one seen, so the checks below have
    // something to work on even when there are several.
    int formats = 0;
    for (const AmiEntry &child : e.children) {
        if (!one_of(child.name, kFormats))
            continue;
        ++formats;
        declared.format = child.name;
        declared.format_values = child.values;
    }
    if (formats != 1)
        out.problems.push_back(name + ": needs exactly one of Value, Range, List, Corner, "
                                      "Increment or Steps");
    const AmiEntry *def = e.find("Default");
    // An explicit Default wins; otherwise a Value format with a single value serves as its own
    // default.
    if (def != nullptr && def->values.size() == 1)
        declared.default_value = def->values[0];
    else if (declared.format == "Value" && declared.format_values.size() == 1)
        declared.default_value = declared.format_values[0];
    else
        out.problems.push_back(name + ": Default missing");
    const AmiEntry *description = e.find("Description");
    if (!reserved && (description == nullptr || description->values.empty() ||
                      description->values[0].size() < 10))
        out.problems.push_back(name + ": Description missing or too short to tell a user");

    const std::vector<std::string> &v = declared.format_values;
    // The three formats share their first three values, in the order typ min max: "5 0 10" passes
    // and "0 5 10" does not. Both limits are legal values, so a Default of 10 passes in the first
    // case. Increment and Steps may carry more values, which only the type check below looks at.
    if (declared.format == "Range" || declared.format == "Increment" ||
        declared.format == "Steps") {
        double typ = 0, lo = 0, hi = 0;
        if (!numeric_type(declared.type))
            out.problems.push_back(name + ": " + declared.format + " needs a numeric Type");
        else if (v.size() < 3 || !is_number(v[0], &typ) || !is_number(v[1], &lo) ||
                 !is_number(v[2], &hi) || !(lo <= typ && typ <= hi))
            out.problems.push_back(name + ": " + declared.format +
                                   " must be typ min max, min <= typ <= max");
        double d = 0;
        if (!declared.default_value.empty() &&
            (!is_number(declared.default_value, &d) || d < lo || d > hi))
            out.problems.push_back(name + ": Default outside its Range");
    } else if (declared.format == "List" || declared.format == "Corner") {
        if (v.empty())
            out.problems.push_back(name + ": empty " + declared.format);
        // Compared as text, so a Default of "1.0" is not found in a List holding "1". A Corner's
        // Default is not compared with its values.
        if (declared.format == "List" && !declared.default_value.empty() &&
            !one_of(declared.default_value, v))
            out.problems.push_back(name + ": Default not in its List");
    }
    for (const std::string &value : v)
        if (!declared.type.empty() && !fits_type(value, declared.type))
            out.problems.push_back(name + ": value " + value + " does not fit Type " +
                                   declared.type);
    if (!declared.type.empty() && !declared.default_value.empty() &&
        !fits_type(declared.default_value, declared.type))
        out.problems.push_back(name + ": Default does not fit Type " + declared.type);
    // Reserved parameters are checked but not collected, so they never reach the parameter string.
    // A model-specific one is collected even when it has problems.
    if (!reserved)
        out.parameters.push_back(declared);
}

// One of the two entries is enough, so a parameter lacking the other still goes to
// check_parameter, which names what is missing.
bool is_leaf_parameter(const AmiEntry &e) {
    return e.find("Usage") != nullptr || e.find("Type") != nullptr;
}

// Goes depth first and keeps file order, which leaves the parameters of a branch next to each
// other in out.parameters; append_entries depends on that. The first call passes an empty path, so
// Model_Specific itself is not part of the names.
void walk_model_specific(const AmiEntry &branch, std::vector<std::string> path, AmiCheck &out) {
    for (const AmiEntry &e : branch.children) {
        if (e.name == "Description")
            continue;
        std::vector<std::string> here = path;
        here.push_back(e.name);
        if (is_leaf_parameter(e))
            check_parameter(e, here, false, out);
        else if (e.is_branch)
            walk_model_specific(e, here, out);
        else
            out.problems.push_back(where(here) + ": neither a parameter nor a branch");
    }
}

void append_entries(const AmiCheck &ami, size_t from, size_t depth, int override_index,
                    const std::string &override_value, std::string &out, size_t to) {
    // Parameters [from, to) share path[0 .. depth-1]; group by path[depth].
    size_t i = from;
    // Paths {gain}, {eq, a} and {eq, b} with defaults 1, 2 and 3 give " (gain 1) (eq (a 2) (b
    // 3))". Each pass takes either one leaf or one whole branch.
    while (i < to) {
        const DeclaredParameter &p = ami.parameters[i];
        if (p.path.size() == depth + 1) {
            // An override_index of -1 matches no position, so all defaults stand.
            const bool replaced = static_cast<int>(i) == override_index;
            std::string value = replaced ? override_value : p.default_value;
            // Strings go out in quotes; a value that already starts with one is left as it is.
            if (p.type == "String" && (value.empty() || value.front() != '"'))
                value = "\"" + value + "\"";
            out += " (" + p.path[depth] + " " + value + ")";
            ++i;
            continue;
        }
        // Finds the end of the run that shares this branch name. The entry at i matches itself, so
        // j moves at least one step and the outer loop ends.
        size_t j = i;
        while (j < to && ami.parameters[j].path.size() > depth + 1 &&
               ami.parameters[j].path[depth] == p.path[depth])
            ++j;
        out += " (" + p.path[depth];
        append_entries(ami, i, depth + 1, override_index, override_value, out, j);
        out += ")";
        i = j;
    }
}

// The size test lets callers read the min and max at positions 1 and 2 without checking again.
bool is_ranged(const DeclaredParameter &p) {
    return (p.format == "Range" || p.format == "Increment" || p.format == "Steps") &&
           p.format_values.size() >= 3;
}

// The smallest and largest legal value of a numeric Range or List.
bool numeric_bounds(const DeclaredParameter &p, double *lo, double *hi) {
    if (is_ranged(p))
        return is_number(p.format_values[1], lo) && is_number(p.format_values[2], hi);
    if (p.format != "List" || !numeric_type(p.type) || p.format_values.empty())
        return false;
    *lo = 1e300;
    *hi = -1e300;
    // Starts from reversed extremes so that the first value sets both. One entry that is not a
    // number makes the whole List unusable, and the caller then ignores lo and hi.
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
    // An Integer Range of 0 to 10 gives -1 and 11; a Float Range of 0 to 2 has a step of 0.02 and
    // gives -0.02 and 2.02.
    double lo = 0, hi = 0;
    // The unlisted word is returned only for `below`, so a String List is tried once and not
    // twice.
    if (!numeric_bounds(p, &lo, &hi))
        return p.format == "List" && p.type == "String" && below ? "not_a_listed_value" : "";
    if (p.type == "Integer")
        return std::to_string(static_cast<long long>(below ? lo - 1 : hi + 1));
    // The floor of 1e-15 keeps the step above zero when min equals max. A List has no width to
    // scale by and uses 1.
    const double step = is_ranged(p) ? std::max(std::fabs(hi - lo) * 0.01, 1e-15) : 1.0;
    std::ostringstream s;
    // At the default six digits 999999.9 would print as 1e+06, which may be the legal limit
    // itself; 17 digits bring back the same double.
    s.precision(17);
    s << (below ? lo - step : hi + step);
    return s.str();
}

} // namespace

AmiCheck check_ami_structure(const AmiFile &file) {
    AmiCheck out;
    for (const std::string &p : file.problems)
        out.problems.push_back("syntax: " + p);
    // With several roots the first is still checked, so its problems show up in the same run; with
    // none there is nothing to go on with.
    if (file.roots.size() != 1) {
        out.problems.push_back("the file must hold exactly one root entry");
        if (file.roots.empty())
            return out;
    }
    const AmiEntry &root = file.roots[0];
    out.root = root.name;
    std::vector<const AmiEntry *> branches;
    // Descriptions are left out before the order is judged, so one may stand ahead of
    // Reserved_Parameters.
    for (const AmiEntry &e : root.children)
        if (e.name != "Description")
            branches.push_back(&e);
    if (branches.empty() || branches[0]->name != "Reserved_Parameters")
        out.problems.push_back("Reserved_Parameters must come first");
    const AmiEntry *reserved = root.find("Reserved_Parameters");
    const AmiEntry *specific = root.find("Model_Specific");
    if (specific == nullptr)
        out.problems.push_back("Model_Specific missing");
    if (reserved != nullptr) {
        for (const char *required : {"AMI_Version", "Init_Returns_Impulse", "GetWave_Exists"})
            if (reserved->find(required) == nullptr)
                out.problems.push_back(std::string("Reserved_Parameters: ") + required +
                                       " missing");
        for (const AmiEntry &e : reserved->children)
            check_parameter(e, {"Reserved_Parameters", e.name}, true, out);
        for (const char *boolean : {"Init_Returns_Impulse", "GetWave_Exists"}) {
            const AmiEntry *e = reserved->find(boolean);
            // A missing entry is passed over here because the list of required names has already
            // reported it.
            if (e != nullptr && (e->find("Type") == nullptr ||
                                 e->find("Type")->values != std::vector<std::string>{"Boolean"}))
                out.problems.push_back(std::string(boolean) + " must be of Type Boolean");
        }
    }
    if (specific != nullptr)
        walk_model_specific(*specific, {}, out);
    return out;
}

std::string parameter_string(const AmiCheck &ami, int override_index,
                             const std::string &override_value) {
    AmiCheck inputs;
    // Leaving out parameters that are not inputs shifts positions, so the override has to be
    // translated. With usages Out, In, In and an override_index of 2, index becomes 1. If the
    // index names a parameter that is no input, index stays -1 and nothing is replaced.
    int index = -1;
    for (size_t i = 0; i < ami.parameters.size(); ++i) {
        const DeclaredParameter &p = ami.parameters[i];
        if (p.usage != "In" && p.usage != "InOut")
            continue;
        if (static_cast<int>(i) == override_index)
            index = static_cast<int>(inputs.parameters.size());
        inputs.parameters.push_back(p);
    }
    std::string out = "(" + ami.root;
    // The filter keeps the order, so branches are still contiguous. Without inputs the result is
    // just the root name in parentheses.
    append_entries(inputs, 0, 0, index, override_value, out, inputs.parameters.size());
    return out + ")";
}

std::vector<std::string> check_against_model(const AmiCheck &ami, const ModelLibrary &model) {
    std::vector<std::string> problems;
    const double sample_interval = 1e-12, bit_time = 32e-12;
    const long row = 1024;
    int inputs = 0;
    for (const DeclaredParameter &p : ami.parameters)
        inputs += p.usage == "In" || p.usage == "InOut";
    // The model's own messages after its "**Info** Configured" line.
    auto run = [&](const std::string &params, std::string &info) {
        // Each run gets a new instance and a new impulse, since AMI_Init rewrites the matrix and
        // one trial must not affect the next. The instance closes itself when the lambda returns.
        ModelInstance instance(model);
        std::vector<double> impulse = default_channel_impulse(sample_interval, row);
        const InitResult r =
            instance.init(impulse, row, 0, sample_interval, bit_time, params.c_str());
        const std::string &m = r.message;
        const std::string tag = "**Info** Configured ";
        const size_t at = m.find(tag);
        // The marker makes the result non-empty, so a legal string that draws no Info line is
        // reported instead of passing as silent.
        if (at == std::string::npos) {
            info = "";
            return std::string("<no Info line> ") + m;
        }
        const size_t end = m.find('\n', at);
        info = m.substr(at, end - at + 1);
        // Reader warnings before the Info line are problems of the string.
        return m.substr(0, at) + m.substr(end + 1);
    };
    std::string info;
    const std::string defaults = parameter_string(ami);
    const std::string at_defaults = run(defaults, info);
    // The defaults must draw nothing but the Info line, and the count in that line must equal the
    // number of In and InOut parameters.
    if (!at_defaults.empty())
        problems.push_back("defaults " + defaults + " draw: " + at_defaults);
    if (info !=
        "**Info** Configured " + std::to_string(inputs) + " items through parameter string.\n")
        problems.push_back("defaults " + defaults + " configure: " + info);

    for (size_t i = 0; i < ami.parameters.size(); ++i) {
        const DeclaredParameter &p = ami.parameters[i];
        if (p.usage != "In" && p.usage != "InOut")
            continue;
        const std::string name = p.path.back();
        std::vector<std::string> legal;
        // A range is tried at its min and max only, a List or Corner at each of its values. A
        // plain Value leaves legal empty and goes untested here.
        if (is_ranged(p))
            legal = {p.format_values[1], p.format_values[2]};
        else if (p.format == "List" || p.format == "Corner")
            legal = p.format_values;
        // A legal value must draw no message besides the Info line.
        for (const std::string &value : legal) {
            const std::string params = parameter_string(ami, static_cast<int>(i), value);
            const std::string drawn = run(params, info);
            if (!drawn.empty())
                problems.push_back(name + " = " + value + " draws: " + drawn);
        }
        // Tries one value under and one over the limits; an empty string means the format offers
        // none on that side.
        for (const bool below : {true, false}) {
            const std::string value = outside_value(p, below);
            if (value.empty())
                continue;
            const std::string drawn = run(parameter_string(ami, static_cast<int>(i), value), info);
            // A message ends in a blank line, so the first "\n\n" must also be the last two
            // characters: "a\n\n" counts as one message, "a\n\nb\n\n" does not. The size test runs
            // first because size() - 2 would wrap around on an empty text.
            const bool one_message = drawn.size() > 2 && drawn.find("\n\n") == drawn.size() - 2;
            if (!one_message || drawn.find(name) == std::string::npos)
                problems.push_back(name + " = " + value +
                                   " should draw exactly the model's warning for it, drew: " +
                                   (drawn.empty() ? "nothing" : drawn));
        }
    }
    return problems;
}

// Appends to the caller's problems and returns only complete entries. Executable lines count only
// between the opening and closing keywords, and `inside` still being set at the end shows a
// section left open.
std::vector<IbsExecutable> read_ibs_executables(const std::string &ibs_path,
                                                std::vector<std::string> &problems) {
    std::vector<IbsExecutable> found;
    std::ifstream in(ibs_path);
    if (!in) {
        problems.push_back(ibs_path + ": cannot open");
        return found;
    }
    bool inside = false;
    int sections = 0;
    for (std::string line; std::getline(in, line);) {
        const std::string trimmed = line.substr(0, line.find('|'));
        std::istringstream words(trimmed);
        std::string first;
        words >> first;
        if (first == "[Algorithmic") {
            inside = true;
            ++sections;
        } else if (first == "[End" &&
                   trimmed.find("[End Algorithmic Model]") != std::string::npos) {
            inside = false;
        } else if (inside && first == "Executable") {
            IbsExecutable e;
            words >> e.platform >> e.library >> e.ami;
            if (e.ami.empty())
                problems.push_back(ibs_path +
                                   ": Executable line needs platform, library and .ami: " + line);
            else
                found.push_back(e);
        }
    }
    if (inside)
        problems.push_back(ibs_path + ": [Algorithmic Model] without [End Algorithmic Model]");
    if (sections == 0)
        problems.push_back(ibs_path + ": no [Algorithmic Model] section");
    return found;
}

std::vector<std::string> check_ibs(const std::string &ibs_path, const std::string &kit_dir) {
    std::vector<std::string> problems;
    const std::vector<IbsExecutable> executables = read_ibs_executables(ibs_path, problems);
    // Each entry is checked on its own, so one bad line does not hide another, and a missing file
    // is reported with the platform that names it.
    for (const IbsExecutable &e : executables) {
        if (e.ami.size() < 4 || e.ami.substr(e.ami.size() - 4) != ".ami")
            problems.push_back(e.ami + ": the parameter file must end in .ami");
        for (const std::string &file : {e.library, e.ami})
            if (!std::filesystem::exists(std::filesystem::path(kit_dir) / file))
                problems.push_back(e.platform + ": " + file + " is not in the kit");
    }
    return problems;
}

} // namespace ami_host
