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

int main(int argc, char **argv) {
    CLI::App app{"Check a Pyx Tessaron model kit: .ibs references, .ami structure, and each "
                 "model's agreement with its .ami file."};
    std::string kit_dir;
    app.add_option("kit", kit_dir, "Kit folder holding the .ibs, .ami and library files")
        ->required()
        ->check(CLI::ExistingDirectory);
    CLI11_PARSE(app, argc, argv);

    namespace fs = std::filesystem;
    const std::string platform = ami_kit::this_platform();
    int problems = 0;
    auto report = [&](const std::string &what, const std::vector<std::string> &found) {
        for (const std::string &p : found)
            std::printf("FAIL %s: %s\n", what.c_str(), p.c_str());
        if (found.empty())
            std::printf("ok   %s\n", what.c_str());
        problems += static_cast<int>(found.size());
    };

    int ibs_files = 0;
    for (const fs::directory_entry &entry : fs::directory_iterator(kit_dir)) {
        if (entry.path().extension() != ".ibs")
            continue;
        ++ibs_files;
        const std::string ibs = entry.path().string();
        report(ibs + " references", ami_kit::check_ibs(ibs, kit_dir));
        std::vector<std::string> ignored;
        std::set<std::string> checked_ami;
        for (const ami_kit::IbsExecutable &e : ami_kit::read_ibs_executables(ibs, ignored)) {
            const fs::path ami_path = fs::path(kit_dir) / e.ami;
            if (!fs::exists(ami_path))
                continue;
            ami_kit::AmiDeclarations ami;
            try {
                ami = ami_kit::read_ami_declarations(ami_kit::read_ami_file(ami_path.string()));
            } catch (const std::exception &error) {
                report(e.ami, {error.what()});
                continue;
            }
            if (checked_ami.insert(e.ami).second)
                report(e.ami + " structure", ami.problems);
            if (e.platform != platform)
                continue;
            const fs::path library = fs::path(kit_dir) / e.library;
            if (!fs::exists(library))
                continue;
            try {
                const ami_host::ModelLibrary model(library.string());
                report(e.library + " against " + e.ami, ami_kit::check_against_model(ami, model));
            } catch (const ami_host::LoadError &error) {
                report(e.library, {error.what()});
            }
        }
    }
    if (ibs_files == 0) {
        std::printf("FAIL %s: no .ibs file\n", kit_dir.c_str());
        return 1;
    }
    std::printf("%d problem(s)\n", problems);
    return problems == 0 ? 0 : 1;
}
