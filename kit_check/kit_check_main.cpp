// kit_check: checks an assembled model kit folder. Reads the .ibs file, the
// .ami files its [Algorithmic Model] sections name, and loads the libraries
// built for this machine's architecture to cross-check them with their .ami.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "kit_check/kit_check.h"
#include "kit_reader/ami_declarations.h"
#include "kit_reader/ibs_executables.h"

namespace {

namespace fs = std::filesystem;

// Each check's findings as they come: "ok" for a check that found nothing,
// one "FAIL" line per problem otherwise, and their count.
class Findings {
  public:
    void report(const std::string &what, const std::vector<std::string> &found) {
        for (const std::string &p : found)
            std::printf("FAIL %s: %s\n", what.c_str(), p.c_str());
        if (found.empty())
            std::printf("ok   %s\n", what.c_str());
        problems_ += static_cast<int>(found.size());
    }
    int problems() const { return problems_; }

  private:
    int problems_ = 0;
};

// One Executable line: its .ami file's structure (once per file of an
// .ibs, however many lines name it), then, for this platform, its library
// against the file. A file or library the kit lacks is left to check_ibs.
void check_executable(const std::string &kit_dir, const ami_kit::IbsExecutable &e,
                      std::set<std::string> &checked_ami, Findings &findings) {
    const fs::path ami_path = fs::path(kit_dir) / e.ami;
    if (!fs::exists(ami_path))
        return;
    ami_kit::AmiDeclarations ami;
    try {
        ami = ami_kit::read_ami_declarations(ami_kit::read_ami_file(ami_path.string()));
    } catch (const std::exception &error) {
        findings.report(e.ami, {error.what()});
        return;
    }
    if (checked_ami.insert(e.ami).second)
        findings.report(e.ami + " structure", ami.problems);
    if (e.platform != ami_kit::this_platform())
        return;
    const fs::path library = fs::path(kit_dir) / e.library;
    if (!fs::exists(library))
        return;
    try {
        const ami_host::ModelLibrary model(library.string());
        findings.report(e.library + " against " + e.ami, ami_kit::check_against_model(ami, model));
    } catch (const ami_host::LoadError &error) {
        findings.report(e.library, {error.what()});
    }
}

// One .ibs file: its brackets and references, then every Executable line.
void check_ibs_file(const std::string &ibs, const std::string &kit_dir, Findings &findings) {
    findings.report(ibs + " references", ami_kit::check_ibs(ibs, kit_dir));
    std::vector<std::string> ignored; // check_ibs has reported them
    std::set<std::string> checked_ami;
    for (const ami_kit::IbsExecutable &e : ami_kit::read_ibs_executables(ibs, ignored))
        check_executable(kit_dir, e, checked_ami, findings);
}

} // namespace

int main(int argc, char **argv) {
    CLI::App app{"Check a Pyx Tessaron model kit: .ibs references, .ami structure, and each "
                 "model's agreement with its .ami file."};
    std::string kit_dir;
    app.add_option("kit", kit_dir, "Kit folder holding the .ibs, .ami and library files")
        ->required()
        ->check(CLI::ExistingDirectory);
    CLI11_PARSE(app, argc, argv);

    Findings findings;
    int ibs_files = 0;
    for (const fs::directory_entry &entry : fs::directory_iterator(kit_dir)) {
        if (entry.path().extension() != ".ibs")
            continue;
        ++ibs_files;
        check_ibs_file(entry.path().string(), kit_dir, findings);
    }
    if (ibs_files == 0) {
        std::printf("FAIL %s: no .ibs file\n", kit_dir.c_str());
        return 1;
    }
    std::printf("%d problem(s)\n", findings.problems());
    return findings.problems() == 0 ? 0 : 1;
}
