// The in-process guard. A signal handler can reach nothing but globals, so
// the installed guard sits in one lock-free pointer, kInstalled, set by the
// guard's constructor and cleared by its destructor; that pointer is the
// only global mutable state of the program. The handler and the watchdog
// write a line prepared before the call with write(2), remove the empty
// folders the run made with rmdir(2) and end with _exit(2): no stdio, no
// allocation, nothing that could take a lock the model holds.
#include "link/isolation/call_guard.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "link/isolation/model_failure.h"

namespace ami_link {

namespace {

std::atomic<CallGuard *> kInstalled{nullptr};

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

void say(const char *text, size_t n) {
    while (n > 0) {
        const ssize_t done = write(2, text, n);
        if (done <= 0)
            return;
        text += done;
        n -= static_cast<size_t>(done);
    }
}

void say(const char *text) { say(text, std::strlen(text)); }

void say_number(long value) {
    char digits[24];
    size_t n = 0;
    const bool negative = value < 0;
    unsigned long v =
        negative ? 0ul - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    do {
        digits[sizeof digits - 1 - n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v > 0 && n < sizeof digits - 1);
    if (negative)
        digits[sizeof digits - 1 - n++] = '-';
    say(digits + sizeof digits - n, n);
}

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void on_signal(int signal) {
    const CallGuard *guard = kInstalled.load(std::memory_order_acquire);
    if (guard != nullptr && guard->fail(CallGuard::Failure::kCrashed, signal))
        return;
    // Not a model's: the fault is ours, and the action before the guard's
    // (a core, a sanitizer's report) shows it when the instruction runs
    // again.
    if (guard != nullptr)
        guard->restore(signal);
    else
        ::signal(signal, SIG_DFL);
}

void on_exit_call(int status, void *) {
    const CallGuard *guard = kInstalled.load(std::memory_order_acquire);
    if (guard != nullptr)
        guard->fail(CallGuard::Failure::kExited, status);
}

} // namespace

CallGuard::CallGuard() {
    // A model that overflows its stack still gets its line.
    alternate_stack_.resize(static_cast<size_t>(std::max<long>(SIGSTKSZ, 65536)));
    stack_t stack{};
    stack.ss_sp = alternate_stack_.data();
    stack.ss_size = alternate_stack_.size();
    sigaltstack(&stack, &previous_stack_);
    kInstalled.store(this, std::memory_order_release);
    struct sigaction action {};
    action.sa_handler = on_signal;
    action.sa_flags = SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(kSignals); ++i)
        sigaction(kSignals[i], &action, &previous_[i]);
    // Registered once per guard; after the guard is gone it finds nothing.
    on_exit(on_exit_call, nullptr);
    watchdog_ = std::thread([this] { watch(); });
}

CallGuard::~CallGuard() {
    {
        const std::lock_guard hold(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    watchdog_.join();
    for (size_t i = 0; i < std::size(kSignals); ++i)
        sigaction(kSignals[i], &previous_[i], nullptr);
    kInstalled.store(nullptr, std::memory_order_release);
    sigaltstack(&previous_stack_, nullptr);
}

void CallGuard::restore(int signal) const {
    for (size_t i = 0; i < std::size(kSignals); ++i)
        if (kSignals[i] == signal)
            sigaction(signal, &previous_[i], nullptr);
}

void CallGuard::remove_on_failure(const std::string &folder) {
    if (folder_count_ >= kFolders || folder.size() >= kPathSize)
        return;
    std::memcpy(folders_[folder_count_], folder.c_str(), folder.size() + 1);
    ++folder_count_;
}

void CallGuard::end_on_failure(pid_t child) {
    for (std::atomic<pid_t> &slot : children_) {
        pid_t empty = 0;
        if (slot.compare_exchange_strong(empty, child))
            return;
    }
}

void CallGuard::forget_children() {
    for (std::atomic<pid_t> &slot : children_)
        slot.store(0);
}

namespace {

// The files of a folder removed, with system calls alone (as a signal
// handler may): its subfolders stay, and so does the folder.
void remove_files(const char *folder) {
    const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    alignas(8) char entries[4096];
    for (;;) {
        const long n = syscall(SYS_getdents64, fd, entries, sizeof entries);
        if (n <= 0)
            break;
        for (long at = 0; at < n;) {
            // struct linux_dirent64: inode, offset, record length, type, name.
            const char *entry = entries + at;
            unsigned short length;
            std::memcpy(&length, entry + 16, sizeof length);
            const char *name = entry + 19;
            // A subfolder, "." and ".." refuse to be unlinked.
            unlinkat(fd, name, 0);
            at += length;
        }
    }
    close(fd);
}

} // namespace

void CallGuard::release(const CallRecord &) { const std::lock_guard hold(lock_); }

void CallGuard::begin(CallRecord &record, const char *call, long block) {
    record.call.store(call, std::memory_order_relaxed);
    record.block.store(block, std::memory_order_relaxed);
    record.started.store(now_ns(), std::memory_order_relaxed);
    current_.store(&record, std::memory_order_release);
}

bool CallGuard::fail(Failure failure, int number) const {
    const CallRecord *record = current_.load(std::memory_order_acquire);
    if (record == nullptr)
        return false;
    say(record->who.data(), record->who.size());
    const char *call = record->call.load(std::memory_order_relaxed);
    const long block = record->block.load(std::memory_order_relaxed);
    say(failure == Failure::kCrashed  ? "crashed in "
        : failure == Failure::kExited ? "called exit("
                                      : "did not return from ");
    if (failure == Failure::kExited) {
        say_number(number);
        say(") in ");
    }
    say(call);
    if (block > 0) {
        say(", block ");
        say_number(block);
    }
    if (failure == Failure::kCrashed) {
        say(": signal ");
        say_number(number);
        say(" (");
        say(signal_name(number));
        say(")");
    } else if (failure == Failure::kHung) {
        say(" within ");
        say(record->limit.data(), record->limit.size());
        say(" s");
    }
    say("\n");
    bool children = false;
    for (const std::atomic<pid_t> &slot : children_)
        if (const pid_t child = slot.load(); child > 0) {
            kill(child, SIGKILL);
            while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
            }
            children = true;
        }
    if (children && folder_count_ > 0)
        remove_files(folders_[0]);
    for (int i = 0; i < folder_count_; ++i)
        rmdir(folders_[i]);
    _exit(kModelFailedStatus);
}

void CallGuard::watch() {
    std::unique_lock hold(lock_);
    while (!stopping_) {
        wake_.wait_for(hold, std::chrono::milliseconds(50));
        const CallRecord *record = current_.load(std::memory_order_acquire);
        if (record == nullptr || !(record->limit_seconds > 0))
            continue;
        const double seconds =
            1e-9 * static_cast<double>(now_ns() - record->started.load(std::memory_order_relaxed));
        if (seconds > record->limit_seconds)
            fail(Failure::kHung, 0);
    }
}

} // namespace ami_link
