// One producer's items to several takers, each taker seeing every item in
// the order they went in: a ring of `depth` slots, filled in place (what a
// slot held is reused, so a steady flow allocates nothing) and read where
// it lies, with no copy per taker. The producer waits while the slowest
// taker is `depth` items behind; a taker waits while it has seen every
// item. Either side is woken only when the other waits, and a waiting
// producer only once half the ring is free, so that the wakeups come in
// batches. The producer's exception reaches each taker after the items
// made before it; a taker that leaves stops the producer at its next slot.
#ifndef AMI_LINK_PIPELINE_BLOCK_FAN_OUT_H
#define AMI_LINK_PIPELINE_BLOCK_FAN_OUT_H

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ami_link {

template <typename Item> class BlockFanOut {
  public:
    BlockFanOut(size_t depth, size_t takers)
        : slots_(std::max<size_t>(depth, 1)), seen_(std::max<size_t>(takers, 1), 0),
          held_(seen_.size(), false) {}

    size_t takers() const { return seen_.size(); }

    // The next slot to fill, once every taker is done with what it held;
    // nullptr when a taker has left.
    Item *slot() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!stopped_ && made_ - slowest() >= slots_.size()) {
            producer_waiting_ = true;
            room_.wait(lock, [this] { return stopped_ || made_ - slowest() < slots_.size(); });
            producer_waiting_ = false;
        }
        return stopped_ ? nullptr : &slots_[made_ % slots_.size()];
    }

    // The slot slot() gave, filled: every taker may read it now.
    void publish() {
        std::unique_lock<std::mutex> lock(mutex_);
        ++made_;
        const bool wake = takers_waiting_ > 0;
        // Woken after the lock is let go, the takers do not at once wait
        // for it again.
        lock.unlock();
        if (wake)
            ready_.notify_all();
    }

    // The producer is done, normally or with `failure`; the first call
    // holds (a taker's finish() after the producer's own changes nothing).
    void finish(std::exception_ptr failure = nullptr) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (finished_)
            return;
        finished_ = true;
        failure_ = std::move(failure);
        ready_.notify_all();
    }

    // Taker `t`'s next item, which stays its own until its next call;
    // nullptr once the producer has finished and `t` has seen every item,
    // or the producer's exception then.
    const Item *next(size_t t) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (held_[t]) {
            // Done with the last one: its slot may be free now.
            ++seen_[t];
            if (producer_waiting_ && made_ - slowest() <= slots_.size() / 2) {
                // The producer woken after the lock is let go: taken again
                // at once, it would wait for it.
                producer_waiting_ = false;
                lock.unlock();
                room_.notify_one();
                lock.lock();
            }
        }
        if (!finished_ && seen_[t] == made_) {
            ++takers_waiting_;
            ready_.wait(lock, [this, t] { return finished_ || seen_[t] < made_; });
            --takers_waiting_;
        }
        if (seen_[t] == made_) {
            held_[t] = false;
            if (failure_)
                std::rethrow_exception(failure_);
            return nullptr;
        }
        held_[t] = true;
        return &slots_[seen_[t] % slots_.size()];
    }

    // A taker leaves: the producer's next slot() fails.
    void stop() {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
        room_.notify_all();
    }

  private:
    size_t slowest() const { return *std::min_element(seen_.begin(), seen_.end()); }

    std::mutex mutex_;
    std::condition_variable room_, ready_;
    std::vector<Item> slots_;
    size_t made_ = 0;          // items published
    std::vector<size_t> seen_; // per taker: items it is done with
    std::vector<bool> held_;   // per taker: it holds item seen_[t]
    size_t takers_waiting_ = 0;
    bool finished_ = false, stopped_ = false, producer_waiting_ = false;
    std::exception_ptr failure_;
};

// `take` on a thread of its own for every item of taker `t` of `fan`, in
// order. finish() is the producer's end: it waits for the thread and
// rethrows what `take` threw; a `take` that throws stops the fan-out, so
// that the producer's next slot fails.
template <typename Item> class FanOutTaker {
  public:
    FanOutTaker(BlockFanOut<Item> &fan, size_t t, std::function<void(const Item &)> take)
        : fan_(fan), thread_([this, t, take = std::move(take)] {
              try {
                  while (const Item *item = fan_.next(t))
                      take(*item);
              } catch (...) {
                  failure_ = std::current_exception();
                  fan_.stop();
              }
          }) {}
    ~FanOutTaker() {
        if (!joined_) {
            fan_.finish();
            thread_.join();
        }
    }
    FanOutTaker(const FanOutTaker &) = delete;
    FanOutTaker &operator=(const FanOutTaker &) = delete;

    void finish() {
        fan_.finish();
        thread_.join();
        joined_ = true;
        if (failure_)
            std::rethrow_exception(failure_);
    }

  private:
    BlockFanOut<Item> &fan_;
    std::exception_ptr failure_; // set on the thread, read after the join
    bool joined_ = false;
    std::thread thread_;
};

} // namespace ami_link

#endif
