// A model called in ami_link's own process, watched: a crash (SIGSEGV,
// SIGBUS, SIGFPE, SIGILL, SIGABRT), an exit() or a call that overruns its
// time limit ends the run with one line naming the model, its library and
// the call, and the status kModelFailedStatus. The words are those an
// isolated model's failure gets (model_failure.h), so either way a user
// reads the same.
#ifndef AMI_LINK_ISOLATION_CALL_GUARD_H
#define AMI_LINK_ISOLATION_CALL_GUARD_H

#include <signal.h>

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ami_link {

// One model's calls as a watch sees them. The words are prepared when
// the model's session starts, so that a signal handler only copies them.
struct CallRecord {
    std::string model;                    // model_words: "MODEL (LIBRARY) "
    std::string who;                      // "ami_link: " and model
    double limit_seconds = 0;             // 0: no limit
    std::string limit;                    // limit_words(limit_seconds)
    std::atomic<const char *> call{""};   // "AMI_Init", "AMI_GetWave", "AMI_Close"
    std::atomic<long> block{0};           // the GetWave block, counted from 1; 0: none
    std::atomic<std::int64_t> started{0}; // steady clock, ns
};

// What watches a model's calls in the process that makes them: begin and
// end around each call; release before a record goes away.
class CallWatch {
  public:
    virtual ~CallWatch() = default;
    // A watch follows one call at a time; the link's stages run on threads
    // of their own, so the watched calls take turns on this.
    std::mutex &one_call() { return one_call_; }
    virtual void begin(CallRecord &record, const char *call, long block) = 0;
    virtual void end() = 0;
    virtual void release(const CallRecord &) {}

  private:
    std::mutex one_call_;
};

// Installed for as long as it lives (one per process at a time: ami_link's
// single run). While a model call is under way the guard knows its record;
// the handlers and the watchdog read it. The process's one piece of global
// mutable state is the pointer to the installed guard, which a signal
// handler cannot do without (call_guard.cpp).
class CallGuard : public CallWatch {
  public:
    CallGuard();
    ~CallGuard() override;
    CallGuard(const CallGuard &) = delete;
    CallGuard &operator=(const CallGuard &) = delete;

    // A folder to remove (when empty) if a model ends the run, in the
    // order given: the output set's staging folder, the output folder and
    // its parents that the run made (up to kFolders in all).
    void remove_on_failure(const std::string &folder);
    // The files of the first such folder go too, once the children named
    // here (the plots drawn into it while the run goes on) are killed and
    // reaped. forget_children once none of them can meet a model failure.
    void end_on_failure(pid_t child);
    void forget_children();

    // Around each model call; begin stamps the record's start.
    void begin(CallRecord &record, const char *call, long block) override;
    void end() override { current_.store(nullptr, std::memory_order_release); }
    // The watchdog reads a record under a lock this takes.
    void release(const CallRecord &record) override;

    // What the handlers and the watchdog do (async-signal-safe): the
    // record's line, the folders removed, _exit(kModelFailedStatus); a
    // signal with no call under way returns false.
    enum class Failure { kCrashed, kExited, kHung };
    bool fail(Failure failure, int number) const;
    // The action a signal had before the guard.
    void restore(int signal) const;

  private:
    void watch();

    std::atomic<CallRecord *> current_{nullptr};
    static constexpr int kFolders = 8;
    static constexpr size_t kPathSize = 4096;
    char folders_[kFolders][kPathSize] = {};
    int folder_count_ = 0;
    static constexpr int kChildren = 8;
    std::atomic<pid_t> children_[kChildren] = {};
    struct sigaction previous_[5] = {};
    std::vector<char> alternate_stack_;
    stack_t previous_stack_ = {};
    std::mutex lock_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread watchdog_;
};

} // namespace ami_link

#endif
