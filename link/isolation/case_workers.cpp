// The worker processes of a sweep: a socket pair each for the case numbers
// going out and the results coming back, a shared page each for the model
// call under way.
#include "link/isolation/case_workers.h"

#include <poll.h>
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

// A result: its kind, its length, its text.
bool send_outcome(int fd, const CaseOutcome &outcome) {
    const std::uint64_t head[2] = {static_cast<std::uint64_t>(outcome.kind), outcome.text.size()};
    return send_all(fd, head, sizeof head) &&
           send_all(fd, outcome.text.data(), outcome.text.size());
}

bool receive_outcome(int fd, CaseOutcome &outcome) {
    std::uint64_t head[2];
    if (!receive_all(fd, head, sizeof head) || head[0] > 2 || head[1] > (1ull << 32))
        return false;
    outcome.kind = static_cast<CaseOutcome::Kind>(head[0]);
    outcome.text.assign(head[1], '\0');
    return receive_all(fd, outcome.text.data(), outcome.text.size());
}

struct Worker {
    pid_t pid = -1;
    int fd = -1;
    SharedCall *shared = nullptr;
    long busy = -1; // the case it runs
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
        CaseOutcome outcome;
        try {
            outcome.text = run(static_cast<size_t>(k), watch);
        } catch (const ModelFailure &failure) {
            outcome = {CaseOutcome::Kind::kModelFailed, failure.what()};
        } catch (const std::exception &error) {
            outcome = {CaseOutcome::Kind::kError, error.what()};
        }
        std::fflush(nullptr);
        if (!send_outcome(fd, outcome))
            _exit(0);
    }
}

class Workers {
  public:
    Workers(unsigned count, double seconds,
            const std::function<std::string(size_t, CallWatch &)> &run)
        : workers_(count), seconds_(seconds), run_(run) {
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
        w.busy = -1;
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
        if (!(seconds_ > 0) || w.busy < 0 || w.shared->running.load() == 0)
            return false;
        return 1e-9 * static_cast<double>(now_ns() - w.shared->started.load()) > seconds_;
    }

  private:
    std::vector<Worker> workers_;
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
    size_t next = 0;
    bool stopping = false;
    const auto hand_out = [&](Worker &w) {
        if (stopping || next >= count)
            return;
        if (w.pid <= 0)
            pool.start(w);
        const std::uint64_t k = next;
        if (!send_all(w.fd, &k, sizeof k)) {
            // Taken as a death of the worker at the next look.
            w.busy = static_cast<long>(next++);
            return;
        }
        w.busy = static_cast<long>(next++);
    };
    for (Worker &w : pool.all())
        hand_out(w);
    for (;;) {
        std::vector<pollfd> waiting;
        std::vector<Worker *> owners;
        for (Worker &w : pool.all())
            if (w.busy >= 0) {
                waiting.push_back({w.fd, POLLIN, 0});
                owners.push_back(&w);
            }
        if (waiting.empty())
            break;
        const int ready = poll(waiting.data(), waiting.size(), 100);
        if (ready < 0 && errno != EINTR)
            throw std::runtime_error(std::string("cannot wait for the workers: ") +
                                     std::strerror(errno));
        for (size_t i = 0; i < waiting.size(); ++i) {
            Worker &w = *owners[i];
            const size_t k = static_cast<size_t>(w.busy);
            if (ready > 0 && waiting[i].revents != 0) {
                CaseOutcome outcome;
                if (receive_outcome(w.fd, outcome)) {
                    w.busy = -1;
                    stopping = stopping || outcome.kind == CaseOutcome::Kind::kError;
                    done(k, outcome);
                    hand_out(w);
                    continue;
                }
                w.busy = -1;
                done(k, {CaseOutcome::Kind::kModelFailed, pool.died(w, false)});
                hand_out(w);
            } else if (pool.overran(w)) {
                w.busy = -1;
                done(k, {CaseOutcome::Kind::kModelFailed, pool.died(w, true)});
                hand_out(w);
            }
        }
    }
}

} // namespace ami_link
