/*
 * Moves whole messages over a stream, since one send or read may carry just a part. Both loops
 * advance by what went through and retry after EINTR, so a false return can leave a message half
 * moved.
 */
#include "link/isolation/stream_io.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace ami_link {

bool send_all(int fd, const void *data, size_t n) {
    const char *at = static_cast<const char *>(data);
    while (n > 0) {
        const ssize_t done = send(fd, at, n, MSG_NOSIGNAL);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        at += done;
        n -= static_cast<size_t>(done);
    }
    return true;
}

bool receive_all(int fd, void *data, size_t n,
                 const std::chrono::steady_clock::time_point *deadline, bool *timed_out) {
    char *at = static_cast<char *>(data);
    while (n > 0) {
        if (deadline != nullptr) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                *deadline - std::chrono::steady_clock::now());
            pollfd p{fd, POLLIN, 0};
            // The time left is cut to whole milliseconds, so 2.7 ms become 2 and the wait is 3.
            // Past the deadline the wait is 0, which still takes bytes already there.
            const int ready =
                poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count() + 1)));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready == 0) {
                *timed_out = true;
                return false;
            }
        }
        const ssize_t done = read(fd, at, n);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        at += done;
        n -= static_cast<size_t>(done);
    }
    return true;
}

} // namespace ami_link
