// The sweep's parallel efficiency: `ami_link sweep` run as a child on the
// shipped kit with 1, 2, 4 and 8 workers, each pinned to as many of the
// idlest cores this process may use, on K and 2K cases of the same mix
// (K = 24 per worker).
// The time per case is the slope (T(2K) - T(K)) / K, so the start-up (the
// kit read, the check, the forks, the results) drops out; the efficiency
// at n workers is t(1) / (n t(n)), its floor the one-worker run. Rounds
// interleave the worker counts. Printed: the efficiency of the fastest
// T(K) and T(2K) of each count (other work on the machine only slows a
// run), each round's efficiency (median and range), the CPU time per case
// (the sweep and its workers) and how busy the workers kept their cores,
// which tells a sweep short of cores from one that wastes them.
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Run {
    bool ok = false;
    double wall = 0; // seconds
    double cpu = 0;  // user and system seconds of the sweep and its workers
};

// Starts ami_link sweep FILE -j workers into out on the given cores.
pid_t start_sweep(const fs::path &file, const fs::path &out, unsigned workers,
                  const std::vector<int> &cores) {
    const std::vector<std::string> argv = {AMI_LINK,     "--kit",       AMI_KIT_DIR,
                                           "sweep",      file.string(), "-o",
                                           out.string(), "-j",          std::to_string(workers)};
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (const int c : cores)
            CPU_SET(c, &set);
        if (sched_setaffinity(0, sizeof set, &set) != 0)
            _exit(126);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execv(args[0], args.data());
        _exit(127);
    }
    return pid;
}

// One sweep on n workers over the cores; or, apart, n one-worker sweeps of
// the same file at once, each on a core of its own: what the machine gives
// n processes that share nothing, the sweep's ceiling.
Run run_sweeps(const fs::path &file, const fs::path &out, const std::vector<int> &cores,
               bool apart) {
    Run run;
    const auto started = std::chrono::steady_clock::now();
    std::vector<pid_t> pids;
    if (apart)
        for (size_t c = 0; c < cores.size(); ++c)
            pids.push_back(start_sweep(file, out / std::to_string(c), 1, {cores[c]}));
    else
        pids.push_back(start_sweep(file, out, static_cast<unsigned>(cores.size()), cores));
    run.ok = true;
    for (const pid_t pid : pids) {
        int status = 0;
        struct rusage usage {};
        if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) {
            run.ok = false;
            continue;
        }
        run.cpu += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
        run.ok = run.ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return run;
}

// Busy and total jiffies of each CPU, from /proc/stat.
std::vector<std::pair<long long, long long>> cpu_times() {
    std::vector<std::pair<long long, long long>> times;
    std::ifstream in("/proc/stat");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("cpu", 0) != 0 || line.size() < 4 || line[3] < '0' || line[3] > '9')
            continue;
        std::istringstream s(line.substr(line.find(' ')));
        long long v[8] = {};
        for (long long &x : v)
            s >> x;
        const int cpu = std::atoi(line.c_str() + 3);
        if (static_cast<size_t>(cpu) >= times.size())
            times.resize(static_cast<size_t>(cpu) + 1);
        long long total = 0;
        for (const long long x : v)
            total += x;
        times[static_cast<size_t>(cpu)] = {total - v[3] - v[4], total};
    }
    return times;
}

// The cores this process may use, the idlest over a second first (shown).
std::vector<int> idlest_cores(bool look) {
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    const auto before = cpu_times();
    if (look)
        std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto after = cpu_times();
    std::vector<std::pair<double, int>> load;
    for (int c = 0; c < CPU_SETSIZE; ++c) {
        if (!CPU_ISSET(c, &set))
            continue;
        double busy = 1;
        const size_t i = static_cast<size_t>(c);
        if (i < before.size() && i < after.size() && after[i].second > before[i].second)
            busy = static_cast<double>(after[i].first - before[i].first) /
                   static_cast<double>(after[i].second - before[i].second);
        load.push_back({busy, c});
    }
    std::stable_sort(load.begin(), load.end());
    std::vector<int> cores;
    for (const auto &l : load)
        cores.push_back(l.second);
    if (!look)
        return cores;
    std::printf("cores by load over 1 s:");
    for (const auto &l : load)
        std::printf(" %d (%.0f %%)", l.second, 100 * l.first);
    std::printf("\n");
    std::fflush(stdout);
    return cores;
}

// The sweep file of `cases` cases, statistical flow: the README's example
// over more transmitter codes (post-cursor, then pre-cursor) and two losses.
fs::path write_sweep(const fs::path &dir, long cases) {
    const long post = std::min(cases / 2, 48L), pre = cases / (2 * post);
    std::string post_values, pre_values;
    for (long t = 0; t < post; ++t)
        post_values += (t ? ", " : "") + std::to_string(t);
    for (long t = 0; t < pre; ++t)
        pre_values += (t ? ", " : "") + std::to_string(t);
    const fs::path file = dir / ("sweep_" + std::to_string(cases) + ".json");
    std::ofstream(file) << R"({"base": {"flow": "statistical", "bits": 2000, "prbs": 7},)"
                        << R"( "axes": [{"name": "tx.Tx_Post_Tap_Ctrl", "values": [)" << post_values
                        << R"(]}, {"name": "tx.Tx_Pre_Tap_Ctrl", "values": [)" << pre_values
                        << R"(]}, {"name": "loss", "values": [10, 16]}]})";
    return file;
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

} // namespace

int main(int argc, char **argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    char pattern[] = "/tmp/ami_sweep_bench_XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::perror("sweep_bench: mkdtemp");
        return 1;
    }
    const fs::path dir = pattern;
    std::vector<unsigned> counts;
    for (const unsigned n : {1u, 2u, 4u, 8u})
        if (n <= idlest_cores(false).size())
            counts.push_back(n);
    // K = 24 cases a worker, so that each count's runs last about as long
    // (and its slope is as sure); a multiple of the workers, so that their
    // last cases are as full on K as on 2K.
    const auto k_cases = [](unsigned n) { return 24L * n; };

    struct Figures {
        std::vector<double> wall_small, wall_large, cpu_small, cpu_large, efficiency, busy;
        std::vector<double> apart_small, apart_large, apart; // n one-worker sweeps at once
    };
    std::vector<Figures> figures(counts.size());
    std::printf("load average at the start: %s\n", load_average().c_str());
    int failed = 0, runs = 0;
    for (int r = 0; r < rounds; ++r) {
        // The other work on the machine moves: the idlest cores each round.
        const std::vector<int> cores = idlest_cores(true);
        double floor = 0;
        for (size_t c = 0; c < counts.size(); ++c) {
            const unsigned n = counts[c];
            const std::vector<int> use(cores.begin(), cores.begin() + n);
            // K and 2K in turns, so that a drift of the load favours neither;
            // the sweep on n workers, then n one-worker sweeps apart.
            const auto measure = [&](bool apart, Run &a, Run &b) {
                const fs::path out = dir / ("out_" + std::to_string(runs++));
                const long k = apart ? k_cases(1) : k_cases(n);
                const fs::path small = write_sweep(dir, k), large = write_sweep(dir, 2 * k);
                if (r % 2 == 0) {
                    a = run_sweeps(small, out / "small", use, apart);
                    b = run_sweeps(large, out / "large", use, apart);
                } else {
                    b = run_sweeps(large, out / "large", use, apart);
                    a = run_sweeps(small, out / "small", use, apart);
                }
                std::error_code error;
                fs::remove_all(out, error);
                return a.ok && b.ok;
            };
            Run a, b, apart_a, apart_b;
            if (!measure(false, a, b) || (n > 1 && !measure(true, apart_a, apart_b))) {
                std::printf("%u workers: ami_link sweep failed\n", n);
                ++failed;
                continue;
            }
            const double per_case = (b.wall - a.wall) / static_cast<double>(k_cases(n));
            if (n == 1) {
                floor = per_case;
                apart_a = a;
                apart_b = b;
            }
            Figures &f = figures[c];
            f.wall_small.push_back(a.wall);
            f.wall_large.push_back(b.wall);
            f.cpu_small.push_back(a.cpu);
            f.cpu_large.push_back(b.cpu);
            f.apart_small.push_back(apart_a.wall);
            f.apart_large.push_back(apart_b.wall);
            f.busy.push_back((b.cpu - a.cpu) / (n * (b.wall - a.wall)));
            const double apart_per_case =
                (apart_b.wall - apart_a.wall) / static_cast<double>(k_cases(n));
            if (floor > 0) {
                f.efficiency.push_back(floor / (n * per_case));
                f.apart.push_back(floor / (n * apart_per_case));
            }
        }
        std::printf("round %d, efficiency (apart) at", r + 1);
        for (size_t c = 0; c < counts.size(); ++c)
            if (figures[c].efficiency.size() == static_cast<size_t>(r + 1))
                std::printf(" %u: %.2f (%.2f)", counts[c], figures[c].efficiency.back(),
                            figures[c].apart.back());
        std::printf("\n");
        std::fflush(stdout);
    }
    std::printf("load average at the end: %s\n", load_average().c_str());
    std::printf("%d rounds; K = 24 cases per worker (statistical flow, the README's example "
                "axes with more codes)\n",
                rounds);
    std::printf("best: the per-case slope of the fastest T(K) and T(2K); per round: the median "
                "and range of each round's efficiency; busy: the workers' CPU per case over n "
                "times its wall time; apart: the same of n one-worker sweeps at once, each on "
                "one of the cores (what the machine gives)\n");
    std::printf("%-8s %8s %8s %13s %12s %10s %10s %16s %6s %11s %10s\n", "workers", "T(K) s",
                "T(2K) s", "wall/case ms", "CPU/case ms", "eff. best", "per round", "(range)",
                "busy", "apart best", "per round");
    const auto best = [](const std::vector<double> &v) {
        return *std::min_element(v.begin(), v.end());
    };
    double best_floor = 0;
    for (size_t c = 0; c < counts.size(); ++c) {
        const Figures &f = figures[c];
        if (f.efficiency.empty())
            continue;
        const double per_case =
            (best(f.wall_large) - best(f.wall_small)) / static_cast<double>(k_cases(counts[c]));
        if (counts[c] == 1)
            best_floor = per_case;
        std::vector<double> cpu;
        for (size_t r = 0; r < f.cpu_small.size(); ++r)
            cpu.push_back((f.cpu_large[r] - f.cpu_small[r]) /
                          static_cast<double>(k_cases(counts[c])));
        const auto [lo, hi] = std::minmax_element(f.efficiency.begin(), f.efficiency.end());
        const double apart_per_case =
            (best(f.apart_large) - best(f.apart_small)) / static_cast<double>(k_cases(counts[c]));
        std::printf("%-8u %8.2f %8.2f %13.1f %12.1f %10.2f %10.2f %7.2f .. %5.2f %6.2f %11.2f "
                    "%10.2f\n",
                    counts[c], best(f.wall_small), best(f.wall_large), 1e3 * per_case,
                    1e3 * median(cpu), best_floor / (counts[c] * per_case), median(f.efficiency),
                    *lo, *hi, median(f.busy), best_floor / (counts[c] * apart_per_case),
                    median(f.apart));
    }
    std::error_code error;
    fs::remove_all(dir, error);
    return failed == 0 ? 0 : 1;
}
