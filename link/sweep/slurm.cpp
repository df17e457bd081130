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
#include <thread>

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

void write_script(const fs::path &path, const std::string &command) {
    std::ofstream(path, std::ios::trunc) << "#!/bin/sh\nexec " << command << "\n";
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
}

bool jobs_pending(const std::string &ids) {
    const std::string listed = run_program({"squeue", "-h", "-j", ids, "-o", "%i"});
    return listed.find_first_not_of(" \n") != std::string::npos;
}

} // namespace

std::string shell_quoted(const std::string &text) {
    std::string q = "'";
    for (char ch : text)
        q += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return q + "'";
}

std::vector<json> run_sweep_on_slurm(const Sweep &sweep, const SweepOptions &options,
                                     const std::string &kit) {
    check_sweep(sweep, kit);
    const fs::path out = fs::absolute(options.out);
    fs::create_directories(out / "cases");
    fs::create_directories(out / "slurm");
    std::vector<json> rows;
    const std::vector<long> todo = missing_cases(sweep, out.string(), rows);

    const std::string program = shell_quoted(fs::read_symlink("/proc/self/exe").string());
    const std::string common = program + " --kit " + shell_quoted(fs::absolute(kit).string()) +
                               " sweep " + shell_quoted(fs::absolute(options.file).string()) +
                               " -o " + shell_quoted(out.string());
    write_script(out / "slurm" / "case.sh", common + " --case \"$SLURM_ARRAY_TASK_ID\"");
    write_script(out / "slurm" / "gather.sh", common + " --gather");
    const std::string mem = "--mem=" + options.slurm_mem;

    std::string ids;
    std::string dependency;
    if (!todo.empty()) {
        const std::string cases = job_id(run_program(
            {"sbatch", "--parsable", "--job-name=ami_sweep", mem, "--array=" + array_list(todo),
             "--output=" + (out / "slurm" / "case-%a.log").string(),
             (out / "slurm" / "case.sh").string()}));
        std::printf("slurm: job %s runs %zu cases as an array\n", cases.c_str(), todo.size());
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
    if (options.no_wait)
        return {};
    while (jobs_pending(ids))
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    try {
        return gather_rows(sweep, out.string());
    } catch (const SetupError &e) {
        throw SetupError(std::string(e.what()) + "; the jobs' logs are in " +
                         (out / "slurm").string());
    }
}

} // namespace ami_link
