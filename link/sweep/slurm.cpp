// The Slurm engine: the sweep becomes one job array, each task one case run
// by this same program, and a job that gathers the rows once every task has
// succeeded. The jobs' scripts quote every path, so no name in the sweep or
// its folders can change what they run.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <thread>

#include "link/sweep/cases.h"
#include "link/sweep/sweep.h"

extern char **environ;

namespace ami_link {

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Runs a program with its arguments as they are (no shell) and returns its
// standard output; a SetupError when it cannot start or fails.
std::string run_program(const std::vector<std::string> &argv) {
    int out[2];
    if (pipe(out) != 0)
        throw SetupError("cannot make a pipe for " + argv[0]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int started =
        posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char chunk[4096];
    for (ssize_t n; started == 0 && (n = read(out[0], chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<size_t>(n));
    close(out[0]);
    if (started != 0)
        throw SetupError("cannot run " + argv[0] + " (is Slurm installed?)");
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw SetupError(argv[0] + " failed: " + text);
    return text;
}

// sbatch --parsable prints "id" or "id;cluster".
std::string job_id(const std::string &sbatch_output) {
    std::string id = sbatch_output.substr(0, sbatch_output.find_first_of(";\n"));
    if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos)
        throw SetupError("sbatch gave no job id: " + sbatch_output);
    return id;
}

std::string array_list(const std::vector<long> &indices) {
    std::string list;
    for (long i : indices) {
        if (!list.empty())
            list += ',';
        list += std::to_string(i);
    }
    return list;
}

void write_script(const fs::path &path, const std::string &text) {
    std::ofstream(path, std::ios::trunc) << "#!/bin/sh\n" << text;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
}

// A task's script: its log says which case it runs before anything can go
// wrong, and how the run ended when it did not end well (a signal, a
// status), whatever the program could say itself.
std::string task_script(const std::string &command) {
    return "echo \"ami_link sweep task: case $SLURM_ARRAY_TASK_ID (job $SLURM_ARRAY_JOB_ID) on "
           "$(hostname)\"\n" +
           command +
           " --case \"$SLURM_ARRAY_TASK_ID\"\n"
           "status=$?\n"
           "if [ $status -gt 128 ]; then\n"
           "    echo \"case $SLURM_ARRAY_TASK_ID: ended by signal $((status - 128))\"\n"
           "elif [ $status -ne 0 ]; then\n"
           "    echo \"case $SLURM_ARRAY_TASK_ID: failed with status $status\"\n"
           "fi\n"
           "exit $status\n";
}

// The jobs still listed, each as "id state (reason)".
std::vector<std::string> jobs_listed(const std::string &ids) {
    const std::string listed = run_program({"squeue", "-h", "-j", ids, "-o", "%i %T (%r)"});
    std::vector<std::string> jobs;
    for (size_t at = 0; at < listed.size();) {
        const size_t end = std::min(listed.find('\n', at), listed.size());
        if (end > at && listed.find_first_not_of(' ', at) < end)
            jobs.push_back(listed.substr(at, end - at));
        at = end + 1;
    }
    return jobs;
}

// What the cluster's nodes are doing, as "node state, node state".
std::string node_states() {
    std::string listed;
    try {
        listed = run_program({"sinfo", "-h", "-N", "-o", "%N %T"});
    } catch (const SetupError &) {
        return "unknown (sinfo failed)";
    }
    std::string states;
    for (size_t at = 0; at < listed.size();) {
        const size_t end = std::min(listed.find('\n', at), listed.size());
        if (end > at)
            states += (states.empty() ? "" : ", ") + listed.substr(at, end - at);
        at = end + 1;
    }
    return states.empty() ? "none listed" : states;
}

// One line of what the wait is for: how many jobs in each state, the
// reasons Slurm gives, the nodes' states.
std::string waiting_for(const std::vector<std::string> &jobs) {
    std::map<std::string, int> count;
    for (const std::string &job : jobs) {
        const size_t state = job.find(' ');
        count[state == std::string::npos ? job : job.substr(state + 1)]++;
    }
    std::string text;
    for (const auto &[state, n] : count)
        text += (text.empty() ? "" : ", ") + std::to_string(n) + " " + state;
    return text + "; nodes: " + node_states();
}

// The missing cases, the first ten by number.
std::string missing_list(const std::vector<long> &missing) {
    std::string list;
    for (size_t k = 0; k < missing.size() && k < 10; ++k)
        list += (k ? ", " : "") + std::to_string(missing[k]);
    return list + (missing.size() > 10 ? ", ..." : "");
}

// Waits while Slurm lists the jobs, saying what it waits for when that
// changes and at least every minute; after options.slurm_timeout seconds
// (0: no limit) it cancels them and gives up, naming the cases missing.
void wait_for_jobs(const std::string &ids, const SweepOptions &options, const Sweep &sweep,
                   const std::string &kit, const fs::path &out) {
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    auto last_report = started;
    std::string last_text;
    for (;;) {
        const std::vector<std::string> jobs = jobs_listed(ids);
        if (jobs.empty())
            return;
        const auto now = Clock::now();
        const double waited = std::chrono::duration<double>(now - started).count();
        const std::string text = waiting_for(jobs);
        if (text != last_text || now - last_report >= std::chrono::seconds(60)) {
            std::printf("slurm: after %.0f s waiting for %s\n", waited, text.c_str());
            std::fflush(stdout);
            last_text = text;
            last_report = now;
        }
        if (options.slurm_timeout > 0 && waited >= options.slurm_timeout) {
            try {
                run_program({"scancel", ids});
            } catch (const SetupError &) {
                // Giving up stands whether or not the jobs could be cancelled.
            }
            std::vector<json> rows;
            CaseSettings settings(kit);
            const std::vector<long> missing = missing_cases(sweep, settings, out.string(), rows);
            throw SetupError("gave up waiting for Slurm after " +
                             std::to_string(static_cast<long>(options.slurm_timeout)) +
                             " s (--slurm-timeout), the jobs cancelled: " + text + "; " +
                             std::to_string(missing.size()) + " of " +
                             std::to_string(sweep.cases.size()) +
                             " cases have no result: " + missing_list(missing) +
                             "; the jobs' logs are in " + (out / "slurm").string());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
}

// Where a sweep on Slurm notes the jobs that may still write into its
// folder: every sweep into the folder refuses while they are there.
fs::path hold_file(const fs::path &out) { return out / "slurm" / "held_by_jobs"; }

// The states of a job that no longer runs or waits to.
bool ended(const std::string &state) {
    for (const char *done : {"COMPLETED", "CANCELLED", "FAILED", "TIMEOUT", "NODE_FAIL",
                             "PREEMPTED", "BOOT_FAIL", "DEADLINE", "OUT_OF_MEMORY"})
        if (state.rfind(done, 0) == 0)
            return true;
    return false;
}

} // namespace

void check_slurm_hold(const std::string &out) {
    const fs::path hold = hold_file(out);
    std::ifstream in(hold);
    if (!in)
        return;
    std::string ids;
    std::getline(in, ids);
    in.close();
    if (ids.empty() || ids.find_first_not_of("0123456789,") != std::string::npos) {
        std::error_code error;
        fs::remove(hold, error); // not ours: no job of ours holds the folder
        return;
    }
    std::string listed;
    try {
        listed = run_program({"squeue", "-h", "-j", ids, "-o", "%i %T"});
    } catch (const SetupError &e) {
        throw SetupError("a sweep submitted to Slurm holds " + out + " until its jobs (" + ids +
                         ") end, and Slurm cannot say whether they have (" + e.what() +
                         "); once they have ended, remove " + hold.string());
    }
    long running = 0;
    for (size_t at = 0; at < listed.size();) {
        const size_t end = std::min(listed.find('\n', at), listed.size());
        const size_t space = listed.find(' ', at);
        if (space < end && !ended(listed.substr(space + 1, end - space - 1)))
            ++running;
        at = end + 1;
    }
    if (running > 0)
        throw SetupError("a sweep submitted to Slurm holds " + out + " until its jobs end (" + ids +
                         ": " + std::to_string(running) +
                         " still listed); wait for them, cancel them (scancel " + ids +
                         "), or give this sweep another folder");
    std::error_code error;
    fs::remove(hold, error);
}

std::string shell_quoted(const std::string &text) {
    std::string q = "'";
    for (char ch : text)
        q += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return q + "'";
}

std::vector<json> run_sweep_on_slurm(const Sweep &sweep, const SweepOptions &options,
                                     const std::string &kit) {
    const fs::path out = fs::absolute(options.out);
    // As the local engine: the lock first in a folder that is there, the
    // folder made only once the cases passed their check.
    std::unique_ptr<SweepLock> lock;
    if (fs::exists(out))
        lock = std::make_unique<SweepLock>(out.string());
    std::vector<json> rows;
    CaseSettings settings(kit);
    std::vector<long> todo = missing_cases(sweep, settings, out.string(), rows);
    CasePreparer preparer(kit);
    check_cases(sweep, todo, preparer, options.workers);
    if (!lock) {
        lock = std::make_unique<SweepLock>(out.string());
        todo = missing_cases(sweep, settings, out.string(), rows);
    }
    print_reused(sweep, todo.size());
    fs::create_directories(out / "cases");
    fs::create_directories(out / "slurm");
    remove_partial_files(out.string());

    const std::string program = shell_quoted(fs::read_symlink("/proc/self/exe").string());
    const std::string common = program + " --kit " + shell_quoted(fs::absolute(kit).string()) +
                               " sweep " + shell_quoted(fs::absolute(options.file).string()) +
                               " -o " + shell_quoted(out.string());
    write_script(out / "slurm" / "case.sh", task_script(common));
    // The gatherer ends the jobs' hold on the folder, whatever its result;
    // were it cancelled, the next sweep finds the jobs ended.
    write_script(out / "slurm" / "gather.sh", common + " --gather\nstatus=$?\nrm -f " +
                                                  shell_quoted(hold_file(out).string()) +
                                                  "\nexit $status\n");
    const std::string mem = "--mem=" + options.slurm_mem;

    std::string ids;
    std::string dependency;
    if (!todo.empty()) {
        const std::string cases = job_id(run_program(
            {"sbatch", "--parsable", "--job-name=ami_sweep", mem, "--array=" + array_list(todo),
             "--output=" + (out / "slurm" / "case-%a.log").string(),
             (out / "slurm" / "case.sh").string()}));
        std::printf("slurm: job %s runs %zu cases as an array\n", cases.c_str(), todo.size());
        lock->note("slurm job array " + cases);
        ids = cases;
        dependency = "--dependency=afterok:" + cases;
    }
    std::vector<std::string> gather = {"sbatch", "--parsable", "--job-name=ami_sweep_gather", mem,
                                       "--output=" + (out / "slurm" / "gather.log").string()};
    // A failed case would leave the gatherer waiting for ever: Slurm
    // cancels it instead, and the wait below ends.
    if (!dependency.empty()) {
        gather.push_back(dependency);
        gather.push_back("--kill-on-invalid-dep=yes");
    }
    gather.push_back((out / "slurm" / "gather.sh").string());
    const std::string gatherer = job_id(run_program(gather));
    std::printf("slurm: job %s gathers the results\n", gatherer.c_str());
    if (!ids.empty())
        ids += ',';
    ids += gatherer;
    // The folder stays held while the jobs run, also after this process.
    std::ofstream(hold_file(out), std::ios::trunc) << ids << "\n";
    if (options.no_wait) {
        std::printf("slurm: %s is held until these jobs end\n", out.string().c_str());
        return {};
    }
    try {
        wait_for_jobs(ids, options, sweep, kit, out);
    } catch (const SetupError &) {
        std::error_code error;
        fs::remove(hold_file(out), error); // cancelled: nothing of them writes any more
        throw;
    }
    std::error_code error;
    fs::remove(hold_file(out), error);
    try {
        return gather_rows(sweep, kit, out.string());
    } catch (const SetupError &e) {
        throw SetupError(std::string(e.what()) + "; the jobs' logs are in " +
                         (out / "slurm").string());
    }
}

} // namespace ami_link
