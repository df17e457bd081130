// The time domain's memory against its length: ami_link run on the shipped
// kit at 10^5, 10^6 and 10^7 bits (and at one bit per block), each in a
// fresh folder, with the peak resident size the system gives for the child
// and the size of the report.json it wrote. What grows with the bits shows
// as a slope.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

// Measures one child process per case, one after another, and prints a row for each. run_link
// starts the child, waits for it and packs exit state, peak memory, report size and wall time into
// a Run; main prints these and keeps two of the peaks for the closing slope. A failed case is
// counted and skipped, the rest still run, and the exit status is 1 if any failed.
extern char **environ;

namespace {

namespace fs = std::filesystem;

struct Run {
    bool ok = false;
    double peak_mb = 0;   // the child's peak resident size
    double report_mb = 0; // its report.json
    double seconds = 0;
};

// Blocks until the child ends. If the spawn or the wait fails, the Run goes back with ok still
// false, so its zeros must not be read as measurements.
Run run_link(const fs::path &out, long bits, long block_bits) {
    const std::vector<std::string> argv = {AMI_LINK,
                                           "--kit",
                                           AMI_KIT_DIR,
                                           "--out",
                                           out.string(),
                                           "--flow",
                                           "time-domain",
                                           "--bits",
                                           std::to_string(bits),
                                           "--block-bits",
                                           std::to_string(block_bits)};
    // These pointers refer into the strings of argv, which must therefore stay alive and unchanged
    // until the spawn. The list has to end in a null pointer.
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    Run run;
    const auto started = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return run;
    int status = 0;
    struct rusage usage {};
    // wait4 gives the usage of this child alone; RUSAGE_CHILDREN would keep the largest peak of
    // all children so far and hide a smaller later case.
    if (wait4(pid, &status, 0, &usage) != pid)
        return run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // A child killed by a signal, as when memory runs out, also counts as failed.
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024; // kB on Linux
    // With an error code, a missing report gives 0 MB instead of an exception.
    std::error_code error;
    const auto size = fs::file_size(out / "report.json", error);
    run.report_mb = error ? 0 : static_cast<double>(size) / (1024 * 1024);
    return run;
}

} // namespace

int main() {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char pattern[] = "/tmp/ami_memory_bench_XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::perror("memory_bench: mkdtemp");
        return 1;
    }
    const fs::path dir = pattern;
    struct Case {
        long bits, block_bits;
    };
    const Case cases[] = {{100000, 40}, {1000000, 40}, {10000000, 40}, {1000000, 1}};
    std::printf("%-12s %-11s %12s %15s %9s\n", "bits", "block bits", "peak RSS MB",
                "report.json MB", "seconds");
    int failed = 0;
    double peak_1e6 = 0, peak_1e7 = 0;
    for (const Case &c : cases) {
        const fs::path out = dir / (std::to_string(c.bits) + "_" + std::to_string(c.block_bits));
        const Run r = run_link(out, c.bits, c.block_bits);
        if (!r.ok) {
            std::printf("%-12ld %-11ld ami_link failed\n", c.bits, c.block_bits);
            ++failed;
            continue;
        }
        std::printf("%-12ld %-11ld %12.1f %15.2f %9.1f\n", c.bits, c.block_bits, r.peak_mb,
                    r.report_mb, r.seconds);
        // The block size is tested too, because the last case also has 10^6 bits and would
        // overwrite this peak.
        if (c.block_bits == 40 && c.bits == 1000000)
            peak_1e6 = r.peak_mb;
        if (c.block_bits == 40 && c.bits == 10000000)
            peak_1e7 = r.peak_mb;
        std::fflush(stdout);
    }
    // A peak left at 0 means its case failed, so no slope is printed. For example, 20 MB growing
    // to 29 MB gives 9 * 1048576 / 9e6, about 1.05 bytes per bit.
    if (peak_1e6 > 0 && peak_1e7 > 0)
        std::printf("slope from 10^6 to 10^7 bits: %.2f bytes per bit\n",
                    (peak_1e7 - peak_1e6) * 1024 * 1024 / 9e6);
    std::error_code error;
    fs::remove_all(dir, error);
    return failed == 0 ? 0 : 1;
}
