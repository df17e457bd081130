// Runs a shell command, as the suites start ami_link, and keeps what it
// wrote to standard output with pclose's status (-1: it did not start).
#ifndef AMI_TESTS_COMMAND_OUTPUT_H
#define AMI_TESTS_COMMAND_OUTPUT_H

#include <cstdio>
#include <string>

namespace ami_test {

struct CommandOutput {
    int status = -1;
    std::string output;
};

inline CommandOutput run_command(const std::string &command) {
    CommandOutput run;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return run;
    char chunk[65536];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        run.output.append(chunk, n);
    run.status = pclose(pipe);
    return run;
}

} // namespace ami_test

#endif
