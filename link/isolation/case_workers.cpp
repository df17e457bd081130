// The worker processes of a sweep: a socket pair each for the case numbers
// going out and the results coming back, a shared page each for the model
// call under way. A worker holds its next case besides the one it runs, so
// it never waits for the sweep between two cases.
#include "link/isolation/case_workers.h"

#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <vector>

#include "link/isolation/model_failure.h"
#include "link/isolation/stream_io.h"

namespace ami_link {

namespace {

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Where a worker's model call stands, in memory it shares with the sweep.
struct SharedCall {
    std::atomic<int> running{0};
    std::atomic<int> stop{0}; // set by the sweep: start no more cases
    std::atomic<std::int64_t> started{0};
    long block = 0;
    char model[1024] = {};
    char call[32] = {};
};

// The worker's watch: each call's model, call and start in the shared page.
class SharedWatch : public CallWatch {
  public:
    explicit SharedWatch(SharedCall &shared) : shared_(shared) {}
    void begin(CallRecord &record, const char *call, long block) override {
        const size_t n = std::min(record.model.size(), sizeof shared_.model - 1);
        std::memcpy(shared_.model, record.model.data(), n);
        shared_.model[n] = '\0';
        std::strncpy(shared_.call, call, sizeof shared_.call - 1);
        shared_.block = block;
        shared_.started.store(now_ns(), std::memory_order_relaxed);
        shared_.running.store(1, std::memory_order_release);
    }
    void end() override { shared_.running.store(0, std::memory_order_release); }

  private:
    SharedCall &shared_;
};

// A result: its kind (or kNotRun), its length, its text.
constexpr std::uint64_t kNotRun = 3; // a case held when the sweep stopped

bool send_outcome(int fd, std::uint64_t kind, const std::string &text) {
    const std::uint64_t head[2] = {kind, text.size()};
    return send_all(fd, head, sizeof head) && send_all(fd, text.data(), text.size());
}

// False on a worker gone; not_run tells a case it did not start.
bool receive_outcome(int fd, CaseOutcome &outcome, bool &not_run) {
    std::uint64_t head[2];
    if (!receive_all(fd, head, sizeof head) || head[0] > kNotRun || head[1] > (1ull << 32))
        return false;
    not_run = head[0] == kNotRun;
    outcome.kind = not_run ? CaseOutcome::Kind::kError : static_cast<CaseOutcome::Kind>(head[0]);
    outcome.text.assign(head[1], '\0');
    return receive_all(fd, outcome.text.data(), outcome.text.size());
}

struct Worker {
    pid_t pid = -1;
    int fd = -1;
    SharedCall *shared = nullptr;
    std::deque<size_t> held; // the case it runs, then the one it holds next
};

[[noreturn]] void serve(int fd, SharedCall &shared,
                        const std::function<std::string(size_t, CallWatch &)> &run) {
    // A crash ends the worker by its signal, which the sweep names.
    for (const int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        std::signal(signal, SIG_DFL);
    SharedWatch watch(shared);
    for (;;) {
        std::uint64_t k = 0;
        if (!receive_all(fd, &k, sizeof k))
            _exit(0);
        shared.running.store(0);
        if (shared.stop.load(std::memory_order_acquire) != 0) {
            if (!send_outcome(fd, kNotRun, {}))
                _exit(0);
            continue;
        }
        CaseOutcome outcome;
        try {
            outcome.text = run(static_cast<size_t>(k), watch);
        } catch (const ModelFailure &failure) {
            outcome = {CaseOutcome::Kind::kModelFailed, failure.what()};
        } catch (const std::exception &error) {
            outcome = {CaseOutcome::Kind::kError, error.what()};
            // The sweep ends: the case held next is not started.
            shared.stop.store(1, std::memory_order_release);
        }
        std::fflush(nullptr);
        if (!send_outcome(fd, static_cast<std::uint64_t>(outcome.kind), outcome.text))
            _exit(0);
    }
}

// The cores this process may run on.
std::vector<int> own_cores() {
    std::vector<int> cores;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &set))
                cores.push_back(c);
    return cores;
}

// Worker `index` of `count` on its share of the cores: a case's flow sizes
// its threads by the cores it may use, so that workers with threads of
// their own (the time domain) do not crowd each other's cores.
void take_share(const std::vector<int> &cores, size_t index, size_t count) {
    if (count < 2 || cores.empty())
        return;
    const size_t n = cores.size();
    size_t first = index % n, last = first + 1;
    if (count <= n) {
        first = index * n / count;
        last = (index + 1) * n / count;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    for (size_t c = first; c < last; ++c)
        CPU_SET(cores[c], &set);
    sched_setaffinity(0, sizeof set, &set); // unchanged where refused
}

class Workers {
  public:
    Workers(unsigned count, double seconds,
            const std::function<std::string(size_t, CallWatch &)> &run)
        : workers_(count), cores_(own_cores()), seconds_(seconds), run_(run) {
        for (Worker &w : workers_) {
            void *page = mmap(nullptr, sizeof(SharedCall), PROT_READ | PROT_WRITE,
                              MAP_SHARED | MAP_ANONYMOUS, -1, 0);
            if (page == MAP_FAILED)
                throw std::runtime_error(std::string("cannot map a worker's page: ") +
                                         std::strerror(errno));
            w.shared = new (page) SharedCall;
        }
    }
    ~Workers() {
        for (Worker &w : workers_) {
            stop(w);
            munmap(w.shared, sizeof(SharedCall));
        }
    }
    Workers(const Workers &) = delete;
    Workers &operator=(const Workers &) = delete;

    std::vector<Worker> &all() { return workers_; }

    void start(Worker &w) {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            throw std::runtime_error(std::string("cannot start a worker: ") + std::strerror(errno));
        std::fflush(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            ::close(pair[0]);
            // The other workers' sockets: held here, they would keep those
            // workers from seeing the end of their work.
            for (const Worker &other : workers_)
                if (other.fd >= 0)
                    ::close(other.fd);
            take_share(cores_, static_cast<size_t>(&w - workers_.data()), workers_.size());
            serve(pair[1], *w.shared, run_);
        }
        const int error = errno;
        ::close(pair[1]);
        if (pid < 0) {
            ::close(pair[0]);
            throw std::runtime_error(std::string("cannot start a worker: ") + std::strerror(error));
        }
        w.pid = pid;
        w.fd = pair[0];
        w.held.clear();
        w.shared->stop.store(0);
    }

    // The end of a worker: its socket closed, which an idle worker takes as
    // the end of its work.
    void stop(Worker &w) {
        if (w.fd >= 0)
            ::close(w.fd);
        w.fd = -1;
        if (w.pid > 0)
            waitpid(w.pid, nullptr, 0);
        w.pid = -1;
    }

    // The words for a worker that died, or was ended for its time, in its
    // case's model call; it is waited for.
    std::string died(Worker &w, bool timed_out) {
        int status = 0;
        if (timed_out)
            kill(w.pid, SIGKILL);
        waitpid(w.pid, &status, 0);
        w.pid = -1;
        ::close(w.fd);
        w.fd = -1;
        const SharedCall &s = *w.shared;
        const bool in_call = s.running.load(std::memory_order_acquire) != 0;
        const std::string call = call_words(s.call, s.block);
        std::string words;
        if (timed_out)
            words = hung_words(call, seconds_);
        else if (WIFSIGNALED(status))
            words = crashed_words(call, WTERMSIG(status));
        else
            words = exited_words(call, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        if (!in_call)
            return "the case's process " + words.substr(0, words.find(" in ")) +
                   " outside any model call";
        return std::string(s.model) + words;
    }

    // True when the worker's model call has overrun the limit.
    bool overran(const Worker &w) const {
        if (!(seconds_ > 0) || w.held.empty() || w.shared->running.load() == 0)
            return false;
        return 1e-9 * static_cast<double>(now_ns() - w.shared->started.load()) > seconds_;
    }

  private:
    std::vector<Worker> workers_;
    std::vector<int> cores_;
    double seconds_;
    const std::function<std::string(size_t, CallWatch &)> &run_;
};

} // namespace

void run_on_workers(size_t count, unsigned workers, double seconds,
                    const std::function<std::string(size_t, CallWatch &)> &run,
                    const std::function<void(size_t, const CaseOutcome &)> &done) {
    if (count == 0)
        return;
    Workers pool(static_cast<unsigned>(std::min<size_t>(std::max(1u, workers), count)), seconds,
                 run);
    const size_t pool_size = pool.all().size();
    size_t next = 0;
    // Cases a worker held but had not started when it died, taken first.
    std::deque<size_t> returned;
    bool stopping = false;
    const auto waiting = [&] { return returned.size() + (count - next); };
    // Gives w cases up to `depth` held; a second only while more cases wait
    // than there are workers, so that none is left idle at the end while
    // another holds a case it has not started.
    const auto hand_out = [&](Worker &w, size_t depth) {
        while (!stopping && waiting() > 0 && w.held.size() < depth &&
               (w.held.empty() || waiting() > pool_size)) {
            if (w.pid <= 0)
                pool.start(w);
            size_t k = next;
            if (!returned.empty()) {
                k = returned.front();
                returned.pop_front();
            } else {
                ++next;
            }
            w.held.push_back(k);
            const std::uint64_t wire = k;
            // A worker that cannot take it is found dead at the next look.
            if (!send_all(w.fd, &wire, sizeof wire))
                return;
        }
    };
    const auto stop_all = [&] {
        stopping = true;
        for (Worker &w : pool.all())
            w.shared->stop.store(1, std::memory_order_release);
    };
    // A dead worker's case under way fails; those it held go to another.
    const auto lose = [&](Worker &w, bool timed_out) {
        const size_t k = w.held.front();
        const std::string words = pool.died(w, timed_out);
        for (size_t i = w.held.size(); i-- > 1;)
            returned.push_front(w.held[i]);
        w.held.clear();
        done(k, {CaseOutcome::Kind::kModelFailed, words});
    };
    for (Worker &w : pool.all())
        hand_out(w, 1);
    for (Worker &w : pool.all())
        hand_out(w, 2);
    for (;;) {
        std::vector<pollfd> fds;
        std::vector<Worker *> owners;
        for (Worker &w : pool.all())
            if (!w.held.empty()) {
                fds.push_back({w.fd, POLLIN, 0});
                owners.push_back(&w);
            }
        if (fds.empty())
            break;
        const int ready = poll(fds.data(), fds.size(), 100);
        if (ready < 0 && errno != EINTR)
            throw std::runtime_error(std::string("cannot wait for the workers: ") +
                                     std::strerror(errno));
        for (size_t i = 0; i < fds.size(); ++i) {
            Worker &w = *owners[i];
            if (ready > 0 && fds[i].revents != 0) {
                CaseOutcome outcome;
                bool not_run = false;
                if (receive_outcome(w.fd, outcome, not_run)) {
                    const size_t k = w.held.front();
                    w.held.pop_front();
                    if (!not_run) {
                        if (outcome.kind == CaseOutcome::Kind::kError)
                            stop_all();
                        done(k, outcome);
                    }
                } else {
                    lose(w, false);
                }
            } else if (pool.overran(w)) {
                lose(w, true);
            } else {
                continue;
            }
            // Any worker may take the cases a dead one held.
            for (Worker &other : pool.all())
                hand_out(other, 1);
            for (Worker &other : pool.all())
                hand_out(other, 2);
        }
    }
}

} // namespace ami_link
