// The guarded clock_times array: an anonymous mapping with its last page
// made inaccessible, kept from call to call and grown when a block needs
// more room.
#include "link/isolation/guarded_clock.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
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
    double *slot = data();
    for (size_t i = 0; i < slots_; ++i)
        slot[i] = std::numeric_limits<double>::quiet_NaN();
    return true;
}

long GuardedClock::written_past() const {
    long n = 0;
    for (size_t i = room_; i < slots_; ++i)
        n += !std::isnan(data()[i]);
    return n;
}

} // namespace ami_link
