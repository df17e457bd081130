// The guarded clock_times array: an anonymous mapping with its last page
// made inaccessible, kept from call to call and grown when a block needs
// more room.
#include "link/isolation/guarded_clock.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace ami_link {

GuardedClock::~GuardedClock() { release(); }

void GuardedClock::release() {
    if (base_ != nullptr)
        munmap(base_, usable_ + page_);
    base_ = nullptr;
    usable_ = slots_ = 0;
}

bool GuardedClock::prepare(size_t room) {
    room_ = room;
    if (room + guard_ > slots_) {
        release();
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t bytes = (room + guard_) * sizeof(double);
        usable_ = (bytes + page_ - 1) / page_ * page_;
        void *p = mmap(nullptr, usable_ + page_, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) {
            usable_ = 0;
            return false;
        }
        base_ = static_cast<char *>(p);
        mprotect(base_ + usable_, page_, PROT_NONE);
        slots_ = usable_ / sizeof(double);
    }
    // The guard is refilled only where a call may have touched it: all of
    // it after a call that wrote past its room or that was never checked,
    // else the room of the last call.
    double *slot = data();
    const size_t refill = guard_intact_ ? std::min(std::max(room, last_room_), slots_) : slots_;
    for (size_t i = 0; i < refill; ++i)
        slot[i] = std::numeric_limits<double>::quiet_NaN();
    guard_intact_ = false;
    last_room_ = room;
    return true;
}

long GuardedClock::written_past() const {
    // Untouched guards compare equal to a block of our own NaNs as bytes;
    // only where they differ is each slot looked at.
    static constexpr size_t kBlock = 256;
    static const std::array<double, kBlock> nans = [] {
        std::array<double, kBlock> a;
        a.fill(std::numeric_limits<double>::quiet_NaN());
        return a;
    }();
    long n = 0;
    for (size_t i = room_; i < slots_; i += kBlock) {
        const size_t count = std::min(kBlock, slots_ - i);
        if (std::memcmp(data() + i, nans.data(), count * sizeof(double)) == 0)
            continue;
        for (size_t k = i; k < i + count; ++k)
            n += !std::isnan(data()[k]);
    }
    guard_intact_ = n == 0;
    return n;
}

} // namespace ami_link
