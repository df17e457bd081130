// Reading a kit's models for the check.
#include "link/check/kit_models.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "kit_reader/ami_file.h"
#include "kit_reader/ami_values.h"
#include "kit_reader/ibs_executables.h"
#include "kit_reader/parameter_string.h"

namespace ami_check {

namespace {

namespace fs = std::filesystem;

// A [Model]'s name, type and Executable lines, in the order of the file.
struct IbsModel {
    std::string name, type;
    std::vector<ami_kit::IbsExecutable> executables;
};

// A keyword counts only as the first word of its line, in this exact spelling, and text after '|'
// is a comment. Model_type and Executable lines go to the latest [Model]; before the first one
// they are skipped. A file that cannot be opened gives an empty list.
std::vector<IbsModel> read_ibs_models(const std::string &path) {
    std::vector<IbsModel> models;
    std::ifstream in(path);
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        const std::string text = line.substr(0, line.find('|'));
        std::istringstream words(text);
        std::string first;
        words >> first;
        if (first == "[Model]") {
            models.push_back({});
            words >> models.back().name;
        } else if (first == "Model_type" && !models.empty()) {
            words >> models.back().type;
        } else if (first == "[Algorithmic") {
            // Words end at spaces, so "[Algorithmic Model]" arrives as "[Algorithmic" and its
            // closing line as "[End". Other sections may close with "[End" too, hence the search
            // for the full text there.
            inside = true;
        } else if (first == "[End" && text.find("[End Algorithmic Model]") != std::string::npos) {
            inside = false;
        } else if (inside && first == "Executable" && !models.empty()) {
            ami_kit::IbsExecutable e;
            words >> e.platform >> e.library >> e.ami;
            // A line with fewer than three words after the keyword leaves ami empty and is
            // dropped.
            if (!e.ami.empty())
                models.back().executables.push_back(e);
        }
    }
    return models;
}

// rfind at position 0 is a prefix test: "Output_ECL" and "I/O_open_drain" match, while "Input" or
// an empty type does not and makes a receiver.
bool drives(const std::string &type) {
    return type.rfind("Output", 0) == 0 || type.rfind("I/O", 0) == 0 ||
           type.rfind("3-state", 0) == 0 || type.rfind("Open", 0) == 0;
}

// Returns at the first problem with the later fields still at their defaults, so look at problem
// before using the rest.
KitModel read_model(const std::string &dir, const IbsModel &m) {
    KitModel model;
    model.name = m.name;
    model.transmitter = drives(m.type);
    for (const ami_kit::IbsExecutable &e : m.executables) {
        const std::string library = (fs::path(dir) / e.library).string();
        // This platform's .ami file wins whatever the order of the lines: it is assigned
        // unconditionally here, but below only while ami_file is empty. A second line for the same
        // platform replaces the library of the first.
        if (e.platform == ami_kit::this_platform()) {
            model.library = library;
            model.ami_file = (fs::path(dir) / e.ami).string();
        } else if (e.platform == "Linux_gcc_32") {
            model.library32 = library;
            if (model.ami_file.empty())
                model.ami_file = (fs::path(dir) / e.ami).string();
        }
    }
    if (model.library.empty()) {
        model.problem = std::string("no ") + ami_kit::this_platform() + " library";
        return model;
    }
    if (!fs::exists(model.library)) {
        model.problem = "the .ibs names " + model.library + ", which is not there";
        return model;
    }
    // The 32-bit library is optional, so a missing file clears the path and is no problem of the
    // model.
    if (!model.library32.empty() && !fs::exists(model.library32))
        model.library32.clear();
    ami_kit::AmiFile file;
    try {
        file = ami_kit::read_ami_file(model.ami_file);
    } catch (const std::exception &why) {
        model.problem = why.what();
        return model;
    }
    model.ami = ami_kit::read_ami_declarations(file);
    if (!model.ami.problems.empty()) {
        model.problem = model.ami_file + ": " + model.ami.problems[0];
        return model;
    }
    model.init_returns_impulse = ami_kit::reserved_value(file, "Init_Returns_Impulse") == "True";
    model.getwave_exists = ami_kit::reserved_value(file, "GetWave_Exists") == "True";
    const std::string ignore = ami_kit::reserved_value(file, "Ignore_Bits");
    // A missing or non-integer value counts as 0; the test comes first because std::stol throws on
    // text that is no number.
    model.ignore_bits = ami_kit::is_integer(ignore) ? std::stol(ignore) : 0;
    model.parameters = ami_kit::parameter_string(model.ami);
    return model;
}

} // namespace

Kit read_kit(const std::string &kit_dir) {
    Kit kit;
    kit.dir = kit_dir;
    std::error_code error;
    // Directory order is unspecified, so the smallest path is kept and the choice is repeatable:
    // "a.ibs" wins over "b.ibs". A directory that cannot be opened sets error and leaves the loop
    // empty, which ends as "no .ibs file" below.
    for (const fs::directory_entry &entry : fs::directory_iterator(kit_dir, error))
        if (entry.path().extension() == ".ibs" && (kit.ibs.empty() || entry.path() < kit.ibs))
            kit.ibs = entry.path().string();
    if (kit.ibs.empty()) {
        kit.problems.push_back(kit_dir + ": no .ibs file");
        return kit;
    }
    // Called for what it reports in problems; the libraries come from read_ibs_models, which ties
    // them to their [Model].
    ami_kit::read_ibs_executables(kit.ibs, kit.problems);
    for (const IbsModel &m : read_ibs_models(kit.ibs))
        if (!m.executables.empty())
            kit.models.push_back(read_model(kit_dir, m));
    return kit;
}

std::string frozen_parameters(const KitModel &model, std::vector<std::string> &changed) {
    std::map<int, std::string> overrides;
    for (size_t i = 0; i < model.ami.parameters.size(); ++i) {
        const ami_kit::DeclaredParameter &p = model.ami.parameters[i];
        if (!ami_kit::is_input(p) || p.type != "String" || p.format != "List")
            continue;
        // The order is the preference: the break makes a list with both options take "fixed". List
        // values may carry their quotes, so both spellings are tried.
        for (const char *option : {"fixed", "off"}) {
            if (!ami_kit::one_of(option, p.format_values) &&
                !ami_kit::one_of(std::string("\"") + option + "\"", p.format_values))
                continue;
            overrides[static_cast<int>(i)] = option;
            changed.push_back(ami_kit::where(p.path) + "=" + option);
            break;
        }
    }
    return ami_kit::parameter_string(model.ami, overrides);
}

} // namespace ami_check
