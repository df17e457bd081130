// A bounded queue between two stages of the time-domain flow, each on a
// thread of its own: the producer waits while `depth` items wait, the taker
// while none does. Items come out in the order they went in, so a stage
// sees exactly the sequence it would see in one thread. The producer's
// exception reaches the taker after the items made before it; a taker that
// leaves (its own exception, say) stops the producer at its next push.
// Items taken can be given back for the producer to fill again.
#ifndef AMI_LINK_PIPELINE_BLOCK_QUEUE_H
#define AMI_LINK_PIPELINE_BLOCK_QUEUE_H

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace ami_link {

template <typename Item> class BlockQueue {
  public:
    explicit BlockQueue(size_t depth) : depth_(depth > 0 ? depth : 1) {}

    // Waits for room; false when the taker has left, and the item is dropped.
    bool push(Item item) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!stopped_ && items_.size() >= depth_) {
            producer_waiting_ = true;
            room_.wait(lock, [this] { return stopped_ || items_.size() < depth_; });
            producer_waiting_ = false;
        }
        if (stopped_)
            return false;
        items_.push_back(std::move(item));
        const bool wake = taker_waiting_;
        // Woken after the lock is let go, the taker does not at once wait
        // for it again.
        lock.unlock();
        if (wake)
            ready_.notify_one();
        return true;
    }

    // The producer is done, normally or with `failure`.
    void finish(std::exception_ptr failure = nullptr) {
        std::lock_guard<std::mutex> lock(mutex_);
        finished_ = true;
        failure_ = std::move(failure);
        ready_.notify_one();
    }

    // The next item; false once the producer has finished and every item
    // is taken, or the producer's exception once its items are.
    bool pop(Item &item) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!finished_ && items_.empty()) {
            taker_waiting_ = true;
            ready_.wait(lock, [this] { return finished_ || !items_.empty(); });
            taker_waiting_ = false;
        }
        if (items_.empty()) {
            if (failure_)
                std::rethrow_exception(failure_);
            return false;
        }
        item = std::move(items_.front());
        items_.pop_front();
        // A waiting producer is woken once half the queue is free, not at
        // every item: it then fills the room without a sleep and a wake
        // between each two.
        const bool wake = producer_waiting_ && items_.size() <= depth_ / 2;
        lock.unlock();
        if (wake)
            room_.notify_one();
        return true;
    }

    // The taker leaves: the producer's next push fails.
    void stop() {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
        room_.notify_all();
    }

    // An item taken and done with, kept for the producer to reuse.
    void give_back(Item item) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (spares_.size() < depth_ + 1)
            spares_.push_back(std::move(item));
    }

    // A spare into `item` when there is one (else `item` as it was).
    void reuse(Item &item) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!spares_.empty()) {
            item = std::move(spares_.back());
            spares_.pop_back();
        }
    }

  private:
    const size_t depth_;
    std::mutex mutex_;
    std::condition_variable room_, ready_;
    std::deque<Item> items_;
    std::vector<Item> spares_;
    bool finished_ = false, stopped_ = false, producer_waiting_ = false, taker_waiting_ = false;
    std::exception_ptr failure_;
};

// `produce` on a thread of its own, feeding `queue` until it returns false
// or throws; the queue is finished either way. Stopping the queue and
// joining happen on destruction, so a taker that throws never leaves the
// thread running.
template <typename Item> class StageThread {
  public:
    StageThread(BlockQueue<Item> &queue, std::function<bool(BlockQueue<Item> &)> produce)
        : queue_(queue), thread_([this, produce = std::move(produce)] {
              try {
                  while (produce(queue_)) {
                  }
                  queue_.finish();
              } catch (...) {
                  queue_.finish(std::current_exception());
              }
          }) {}
    ~StageThread() {
        queue_.stop();
        thread_.join();
    }
    StageThread(const StageThread &) = delete;
    StageThread &operator=(const StageThread &) = delete;

  private:
    BlockQueue<Item> &queue_;
    std::thread thread_;
};

// `take` on a thread of its own for every item of `queue`, in order, each
// given back after. finish() is the producer's end: it waits for the
// thread and rethrows what `take` threw; a `take` that throws stops the
// queue, so that the producer's next push fails.
template <typename Item> class TakerThread {
  public:
    TakerThread(BlockQueue<Item> &queue, std::function<void(Item &)> take)
        : queue_(queue), thread_([this, take = std::move(take)] {
              try {
                  Item item;
                  while (queue_.pop(item)) {
                      take(item);
                      queue_.give_back(std::move(item));
                  }
              } catch (...) {
                  failure_ = std::current_exception();
                  queue_.stop();
              }
          }) {}
    ~TakerThread() {
        if (!joined_) {
            queue_.finish();
            thread_.join();
        }
    }
    TakerThread(const TakerThread &) = delete;
    TakerThread &operator=(const TakerThread &) = delete;

    void finish() {
        queue_.finish();
        thread_.join();
        joined_ = true;
        if (failure_)
            std::rethrow_exception(failure_);
    }

  private:
    BlockQueue<Item> &queue_;
    std::exception_ptr failure_; // set on the thread, read after the join
    bool joined_ = false;
    std::thread thread_;
};

} // namespace ami_link

#endif
