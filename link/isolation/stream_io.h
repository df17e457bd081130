// Whole messages over a socket or pipe between ami_link and its child
// processes (an isolated model, a sweep's workers).
#ifndef AMI_LINK_ISOLATION_STREAM_IO_H
#define AMI_LINK_ISOLATION_STREAM_IO_H

#include <chrono>
#include <cstddef>

namespace ami_link {

// Writes n bytes; false when the other end is gone (no SIGPIPE).
bool send_all(int fd, const void *data, size_t n);

// Reads n bytes; false at the end of the stream, an error, or (deadline
// given) when the time is up, which sets *timed_out.
bool receive_all(int fd, void *data, size_t n,
                 const std::chrono::steady_clock::time_point *deadline = nullptr,
                 bool *timed_out = nullptr);

} // namespace ami_link

#endif
