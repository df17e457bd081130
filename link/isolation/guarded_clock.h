// A clock_times array a model cannot overrun unseen: its room, then NaN
// guards to the end of its pages, then one page the model cannot touch, so
// that a short overrun is counted and a wild one stops at once (SIGSEGV)
// instead of corrupting the host's memory.
#ifndef AMI_LINK_ISOLATION_GUARDED_CLOCK_H
#define AMI_LINK_ISOLATION_GUARDED_CLOCK_H

#include <cstddef>

namespace ami_link {

class GuardedClock {
  public:
    // At least `guard` NaN slots after the room; a small guard is enough
    // for a check, a host that wants every overrun counted gives more.
    explicit GuardedClock(size_t guard = 64) : guard_(guard) {}
    ~GuardedClock();
    GuardedClock(const GuardedClock &) = delete;
    GuardedClock &operator=(const GuardedClock &) = delete;

    // Room for `room` entries, every slot NaN again; false when the memory
    // cannot be had.
    bool prepare(size_t room);
    double *data() const { return reinterpret_cast<double *>(base_); }
    size_t room() const { return room_; }
    // Slots past the room that no longer hold the guard.
    long written_past() const;

  private:
    void release();
    size_t guard_, room_ = 0, page_ = 0, usable_ = 0, slots_ = 0;
    // After a check that found the guard whole: what the next prepare
    // must refill is the room the last call had.
    size_t last_room_ = 0;
    mutable bool guard_intact_ = false;
    char *base_ = nullptr;
};

} // namespace ami_link

#endif
