// ami_link check: a quality report of any kit read through its .ibs file,
// check.json and one self-contained check.html in the output folder.
#ifndef AMI_LINK_CHECK_COMMAND_H
#define AMI_LINK_CHECK_COMMAND_H

#include <string>

#include <CLI/CLI.hpp>

namespace ami_check {

struct CheckOptions {
    std::string out = "build/check";
    std::string i386_build; // the i386 build folder; empty: beside this one
    bool write_golden = false;
    int seconds = 300; // for one item of one model
};

// Declares the subcommand on the program's command line.
CLI::App *add_check_command(CLI::App &app, CheckOptions &options);

// Runs every item on every model of the kit; prints one line per verdict.
// Returns 0 when nothing differs or fails, 2 when something does, 1 when
// the kit cannot be read or the report not written.
int run_check_command(const CheckOptions &options, const std::string &kit_dir);

} // namespace ami_check

#endif
