// The [Algorithmic Model] Executable lines of an .ibs file.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kit_reader/ibs_executables.h"

namespace ami_kit {

// Scans an .ibs file line by line and collects the three names on each Executable line that lies
// between the Algorithmic Model keywords. A flag remembers whether the current line is inside such
// a section, and a counter whether there was one. A faulty line is added to problems and skipped,
// and the scan goes on; a file that cannot be opened gives one problem and an empty result.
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
        // Drops a "|" comment; without a bar, find gives npos and the whole line is kept.
        const std::string trimmed = line.substr(0, line.find('|'));
        std::istringstream words(trimmed);
        std::string first;
        words >> first;
        // Reading by words splits the keyword at its space, so its first half is what arrives
        // here. "[End" may begin other keywords, which is why the branch below looks for the full
        // text.
        if (first == "[Algorithmic") {
            inside = true;
            ++sections;
        } else if (first == "[End" &&
                   trimmed.find("[End Algorithmic Model]") != std::string::npos) {
            inside = false;
        } else if (inside && first == "Executable") {
            IbsExecutable e;
            // A word that is missing leaves its field empty. ami is read last, so testing it alone
            // covers all three; words after it are ignored.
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

} // namespace ami_kit
