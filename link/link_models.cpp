// Finding the models in a kit, loading them and setting their parameters.
#include "link/link_models.h"

#include <cmath>
#include <filesystem>
#include <map>
#include <regex>

#include "kit_reader/ami_file.h"
#include "kit_reader/ami_values.h"
#include "kit_reader/ibs_executables.h"
#include "kit_reader/parameter_string.h"

namespace ami_link {

namespace {

namespace fs = std::filesystem;

// The .ibs [Model] whose algorithmic section names this library: the
// library file's name starts with the model's name.
bool names_model(const ami_kit::IbsExecutable &e, const std::string &model) {
    // Finding the prefix at position 0 makes this a starts-with test. The underscore ends the
    // name: model "Abc" accepts "Abc_x.so" but not "Abc2_x.so".
    return e.library.rfind(model + "_", 0) == 0;
}

// The bit rates the root Description says the model is made for.
void read_bit_rates(const ami_kit::AmiFile &file, ModelSetup &setup) {
    // The rates are optional: without a root, a Description or the expected wording, setup keeps
    // the values it had and nothing is thrown.
    const ami_kit::AmiEntry *description =
        file.roots.empty() ? nullptr : file.roots[0].find("Description");
    if (description == nullptr || description->values.empty())
        return;
    // The wording must match exactly, as in "bit rates from 1e9 to 3.2e10 bit/s". The character
    // class also lets through text such as "1-2", hence the is_number calls afterwards, which must
    // come before the comparisons because they fill low and high.
    static const std::regex kBitRates("bit rates from ([0-9.eE+-]+) to ([0-9.eE+-]+) bit/s");
    std::smatch match;
    double low = 0, high = 0;
    if (std::regex_search(description->values[0], match, kBitRates) &&
        ami_kit::is_number(match[1].str(), &low) && ami_kit::is_number(match[2].str(), &high) &&
        low > 0 && low <= high) {
        setup.bit_rate_low = low;
        setup.bit_rate_high = high;
    }
}

std::string path_text(const std::vector<std::string> &path) { return ami_kit::where(path); }

// The index of the parameter a setting's name selects.
int find_parameter(const ModelSetup &setup, const std::string &name) {
    // Dots become slashes so that "tx.gain" compares equal to the path text "tx/gain".
    std::string wanted = name;
    for (char &c : wanted)
        if (c == '.')
            c = '/';
    // A setting may give the full path or just the last element. A full match gets no precedence
    // over a last-element match, so every hit is collected and more than one is an error listing
    // the candidates.
    std::vector<int> matches;
    for (size_t i = 0; i < setup.ami.parameters.size(); ++i) {
        const auto &p = setup.ami.parameters[i];
        const std::string full = path_text(p.path);
        if (full == wanted || p.path.back() == wanted)
            matches.push_back(static_cast<int>(i));
    }
    if (matches.empty())
        throw SetupError(setup.model + ": no parameter " + name + " in " + setup.ami_file);
    if (matches.size() > 1) {
        std::string options;
        for (int i : matches)
            options += (options.empty() ? "" : ", ") +
                       path_text(setup.ami.parameters[static_cast<size_t>(i)].path);
        throw SetupError(setup.model + ": " + name + " is ambiguous; say which: " + options);
    }
    const auto &p = setup.ami.parameters[static_cast<size_t>(matches[0])];
    // Only parameters the model takes as input can be set. The index returned points into
    // setup.ami.parameters, and set_parameters uses it as its key.
    if (p.usage != "In" && p.usage != "InOut")
        throw SetupError(setup.model + ": " + name + " is not an input (Usage " + p.usage + ")");
    return matches[0];
}

// Checks a value against the parameter's Type, Range or List.
void check_value(const ModelSetup &setup, const ami_kit::DeclaredParameter &p,
                 const std::string &value) {
    const std::string what = setup.model + ": " + path_text(p.path) + "=" + value;
    // One pair of enclosing quotes is dropped for the checks only; the caller stores the value as
    // typed. The length test keeps a lone quote character from counting as a pair.
    const bool quoted = value.size() >= 2 && value.front() == '"' && value.back() == '"';
    const std::string bare = quoted ? value.substr(1, value.size() - 2) : value;
    if (!ami_kit::fits_type(bare, p.type))
        throw SetupError(what + " is not of Type " + p.type);
    // A Range holds typical, minimum and maximum in that order, so the limits are elements 1 and
    // 2.
    if (ami_kit::is_ranged(p)) {
        double v = 0, lo = 0, hi = 0;
        ami_kit::is_number(bare, &v);
        ami_kit::is_number(p.format_values[1], &lo);
        ami_kit::is_number(p.format_values[2], &hi);
        // Written as a negated conjunction so that NaN, which fails both comparisons, is rejected
        // too.
        if (!(v >= lo && v <= hi))
            throw SetupError(what + " is outside its Range " + p.format_values[1] + " to " +
                             p.format_values[2]);
    } else if (p.format == "List") {
        // An option matches as text or as an equal number, so "0.50" is accepted where the List
        // says "0.5".
        bool listed = false;
        for (const std::string &option : p.format_values) {
            double a = 0, b = 0;
            listed = listed || option == bare ||
                     (ami_kit::is_number(option, &a) && ami_kit::is_number(bare, &b) && a == b);
        }
        if (!listed) {
            std::string options;
            for (const std::string &option : p.format_values)
                options += (options.empty() ? "" : " ") + option;
            throw SetupError(what + " is not in its List: " + options);
        }
    }
}

// The settings a whole parameter string makes, as "branch.name=value", so
// that it is checked exactly like name=value settings.
void settings_of_entries(const std::vector<ami_kit::AmiEntry> &entries, const std::string &branch,
                         std::vector<std::string> &settings) {
    // Walks the tree depth first, carrying the branch names down as a dotted prefix: a branch tx
    // holding (a 1) and (b 2) yields "tx.a=1" and "tx.b=2". An entry with several values gets them
    // joined by single spaces, and a branch without children yields nothing.
    for (const ami_kit::AmiEntry &entry : entries) {
        const std::string name = branch.empty() ? entry.name : branch + "." + entry.name;
        if (entry.is_branch) {
            settings_of_entries(entry.children, name, settings);
            continue;
        }
        std::string value;
        for (const std::string &v : entry.values)
            value += (value.empty() ? "" : " ") + v;
        settings.push_back(name + "=" + value);
    }
}

std::vector<std::string> settings_of_string(const ModelSetup &setup, const std::string &text) {
    const std::string what = setup.model + ": the parameter string " + text;
    const ami_kit::AmiFile file = ami_kit::read_ami_text(text);
    // Another model's string is the likelier mistake than its syntax.
    if (!file.roots.empty() && !file.roots[0].name.empty() && file.roots[0].name != setup.ami.root)
        throw SetupError(what + " has the root " + file.roots[0].name + ", not " + setup.ami.root);
    if (!file.problems.empty()) {
        // Only the first problem is reported. The 12 characters erased are exactly the length of
        // the "**Warning** " prefix, which would read oddly inside an error message.
        std::string problem = file.problems[0];
        if (problem.rfind("**Warning** ", 0) == 0)
            problem.erase(0, 12);
        throw SetupError(what + " cannot be read: " + problem);
    }
    // Reached with no root at all or with several; the code below relies on there being exactly
    // one.
    if (file.roots.size() != 1)
        throw SetupError(what + " must hold one root, " + setup.ami.root);
    const ami_kit::AmiEntry &root = file.roots[0];
    if (!root.values.empty())
        throw SetupError(what + " gives its root a value, " + root.values[0]);
    std::vector<std::string> settings;
    // The prefix starts empty, so the root's name isn't part of the settings, and find_parameter
    // sees paths that begin at the root's children.
    settings_of_entries(root.children, "", settings);
    return settings;
}

} // namespace

// Searches the .ibs files for the first executable entry that fits both this platform and the
// model, then fills a ModelSetup from its .ami file and returns at once. The library is only
// checked to exist here; load_library opens it later. Parameters aren't set either: that is
// set_parameters' work.
ModelSetup find_model(const std::string &kit_dir, const std::string &model) {
    std::vector<fs::path> ibs_files;
    std::error_code error;
    // The error_code overload makes a folder that can't be opened give an empty range instead of
    // throwing, so it ends in the same message as a folder without .ibs files.
    for (const fs::directory_entry &entry : fs::directory_iterator(kit_dir, error))
        if (entry.path().extension() == ".ibs")
            ibs_files.push_back(entry.path());
    if (error || ibs_files.empty())
        throw SetupError(kit_dir + ": no .ibs file (build the kit with make kit, or name one "
                                   "with --kit)");
    for (const fs::path &ibs : ibs_files) {
        std::vector<std::string> problems;
        for (const auto &e : ami_kit::read_ibs_executables(ibs.string(), problems)) {
            if (e.platform != std::string(ami_kit::this_platform()) || !names_model(e, model))
                continue;
            ModelSetup setup;
            setup.model = model;
            setup.library = (fs::path(kit_dir) / e.library).string();
            setup.ami_file = (fs::path(kit_dir) / e.ami).string();
            if (!fs::exists(setup.library))
                throw SetupError(ibs.string() + " names " + e.library + ", which is not in " +
                                 kit_dir);
            ami_kit::AmiFile file;
            try {
                file = ami_kit::read_ami_file(setup.ami_file);
            } catch (const std::exception &why) {
                // Rethrown as SetupError so that a failure to read the file reaches callers as the
                // same type as the other setup failures.
                throw SetupError(why.what());
            }
            setup.ami = ami_kit::read_ami_declarations(file);
            if (!setup.ami.problems.empty())
                throw SetupError(setup.ami_file + ": " + setup.ami.problems[0]);
            // A missing Ignore_Bits counts as 0. GetWave_Exists must be exactly "True"; an absent
            // or differently written value counts as false.
            const std::string ignore = ami_kit::reserved_value(file, "Ignore_Bits");
            setup.ignore_bits = ignore.empty() ? 0 : std::stol(ignore);
            setup.getwave_exists = ami_kit::reserved_value(file, "GetWave_Exists") == "True";
            read_bit_rates(file, setup);
            return setup;
        }
    }
    throw SetupError(kit_dir + ": no " + std::string(ami_kit::this_platform()) + " library of " +
                     model + " in the .ibs file");
}

void load_library(ModelSetup &setup) {
    // Loads at most once per setup, so repeated calls cost nothing. The library is held through a
    // shared pointer, so copies of the setup made afterwards share it.
    if (!setup.loaded)
        setup.loaded = std::make_shared<const ami_host::ModelLibrary>(setup.library);
}

// Each call starts again from the declarations, so settings from an earlier call aren't kept. The
// result is assigned only after every setting has passed its checks: a throw leaves
// setup.parameters as it was.
void set_parameters(ModelSetup &setup, const std::vector<std::string> &settings,
                    const std::string &whole_string) {
    if (!whole_string.empty()) {
        if (!settings.empty())
            throw SetupError(setup.model + ": give name=value settings or a whole parameter "
                                           "string, not both");
    }
    std::map<int, std::string> overrides;
    for (const std::string &setting :
         whole_string.empty() ? settings : settings_of_string(setup, whole_string)) {
        // Splits at the first '=', so a value may itself contain one: "x=a=b" sets x to "a=b". An
        // empty name is refused, but an empty value goes on to check_value.
        const size_t eq = setting.find('=');
        if (eq == std::string::npos || eq == 0)
            throw SetupError(setup.model + ": setting '" + setting + "' is not name=value");
        const int index = find_parameter(setup, setting.substr(0, eq));
        const std::string value = setting.substr(eq + 1);
        check_value(setup, setup.ami.parameters[static_cast<size_t>(index)], value);
        // Keyed by index, so a parameter given twice, even once by path and once by its last name,
        // keeps the later value.
        overrides[index] = value;
    }
    setup.parameters = ami_kit::parameter_string(setup.ami, overrides);
}

const ModelSetup &KitModels::transmitter() {
    // Looked up on first use and kept, so later calls don't read the kit again. If find_model
    // throws, nothing is stored and the next call tries again.
    if (!transmitter_)
        transmitter_ = find_model(folder_, "Pyx_Tessaron_Tx");
    return *transmitter_;
}

const ModelSetup &KitModels::receiver() {
    if (!receiver_)
        receiver_ = find_model(folder_, "Pyx_Tessaron_Rx");
    return *receiver_;
}

void KitModels::load_libraries() {
    // Called for their side effect: they fill the two members dereferenced below. Finding both
    // models first means a missing receiver is reported before either library is loaded by this
    // call.
    transmitter();
    receiver();
    load_library(*transmitter_);
    load_library(*receiver_);
}

} // namespace ami_link
