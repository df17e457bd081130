// The .ibs file: its [Algorithmic Model] references, and square brackets
// only where a keyword starts a line.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kit_check.h"

namespace ami_host {

// Scans an .ibs file line by line and returns what it finds wrong as text, not as exceptions.
// check_ibs joins the two scans: check_ibs_brackets looks at where brackets stand, and
// read_ibs_executables gathers the Executable lines, whose files are then looked up in the kit
// directory. Both scans cut each line at '|' first, so comments count for neither.
std::vector<IbsExecutable> read_ibs_executables(const std::string &ibs_path,
                                                std::vector<std::string> &problems) {
    std::vector<IbsExecutable> found;
    std::ifstream in(ibs_path);
    // Returning here leaves one problem for an unreadable file, without a second one about a
    // missing section.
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
        // Words split at blanks, so "[Algorithmic Model]" arrives as "[Algorithmic"; the closing
        // keyword is therefore looked for in the whole line.
        if (first == "[Algorithmic") {
            inside = true;
            ++sections;
        } else if (first == "[End" &&
                   trimmed.find("[End Algorithmic Model]") != std::string::npos) {
            inside = false;
        } else if (inside && first == "Executable") {
            IbsExecutable e;
            words >> e.platform >> e.library >> e.ami;
            // The third word stays empty when the line has fewer than three; words after it are
            // ignored.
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

std::vector<std::string> check_ibs_brackets(const std::string &ibs_path) {
    std::vector<std::string> problems;
    std::ifstream in(ibs_path);
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        const std::string text = line.substr(0, line.find('|'));
        // The search starts at the second character, so a bracket in the first column passes as a
        // keyword, while an indented one is reported. A line gives at most one problem.
        const size_t bracket = text.find('[', 1);
        if (bracket != std::string::npos)
            problems.push_back(ibs_path + ":" + std::to_string(number) +
                               ": '[' inside text, where hosts take it for a keyword: " + line);
    }
    return problems;
}

// An unreadable file yields no lines to the bracket scan, so its problem comes from
// read_ibs_executables.
std::vector<std::string> check_ibs(const std::string &ibs_path, const std::string &kit_dir) {
    std::vector<std::string> problems = check_ibs_brackets(ibs_path);
    const std::vector<IbsExecutable> executables = read_ibs_executables(ibs_path, problems);
    for (const IbsExecutable &e : executables) {
        // The length test comes first because size() - 4 would wrap around for a shorter name.
        if (e.ami.size() < 4 || e.ami.substr(e.ami.size() - 4) != ".ami")
            problems.push_back(e.ami + ": the parameter file must end in .ami");
        for (const std::string &file : {e.library, e.ami})
            if (!std::filesystem::exists(std::filesystem::path(kit_dir) / file))
                problems.push_back(e.platform + ": " + file + " is not in the kit");
    }
    return problems;
}

} // namespace ami_host
