// The .ibs file: its [Algorithmic Model] references name files the kit
// holds, and square brackets stand only where a keyword starts a line.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kit_check/kit_check.h"
#include "kit_reader/ibs_executables.h"

namespace ami_kit {

// Scans line by line and reports at most one problem a line, since only the first misplaced '[' is
// looked for. A file that can't be opened yields no lines and so no problems.
std::vector<std::string> check_ibs_brackets(const std::string &ibs_path) {
    std::vector<std::string> problems;
    std::ifstream in(ibs_path);
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        // Without a '|', find gives npos and substr keeps the whole line.
        const std::string text = line.substr(0, line.find('|'));
        // Searching from index 1 skips a keyword's own bracket: "[Model] rx[0]" is caught at index
        // 10, and so is an indented "[Model]". On empty text the search just gives npos.
        const size_t bracket = text.find('[', 1);
        if (bracket != std::string::npos)
            problems.push_back(ibs_path + ":" + std::to_string(number) +
                               ": '[' inside text, where hosts take it for a keyword: " + line);
    }
    return problems;
}

std::vector<std::string> check_ibs(const std::string &ibs_path, const std::string &kit_dir) {
    std::vector<std::string> problems = check_ibs_brackets(ibs_path);
    // Takes the same list by reference, so the reader can add its problems after the bracket ones.
    const std::vector<IbsExecutable> executables = read_ibs_executables(ibs_path, problems);
    for (const IbsExecutable &e : executables) {
        // The length test must come first: for a shorter name size() - 4 would wrap around and
        // substr would throw. The match is case-sensitive.
        if (e.ami.size() < 4 || e.ami.substr(e.ami.size() - 4) != ".ami")
            problems.push_back(e.ami + ": the parameter file must end in .ami");
        for (const std::string &file : {e.library, e.ami})
            if (!std::filesystem::exists(std::filesystem::path(kit_dir) / file))
                problems.push_back(e.platform + ": " + file + " is not in the kit");
    }
    return problems;
}

} // namespace ami_kit
