// The final codes' contours over a socket pair: a byte count, then each
// contour's BER and its three series, each with its length, as raw
// doubles (the child's eye is the one the parent would draw, bit for bit).
#include "link/report/contour_feed.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace ami_link {

namespace {

void put(std::vector<char> &out, const void *data, size_t size) {
    if (size == 0)
        return;
    const char *bytes = static_cast<const char *>(data);
    out.insert(out.end(), bytes, bytes + size);
}

void put_series(std::vector<char> &out, const std::vector<double> &series) {
    const uint64_t n = series.size();
    put(out, &n, sizeof n);
    put(out, series.data(), n * sizeof(double));
}

// Reads of a message whose every part is checked against what is left.
class Reader {
  public:
    explicit Reader(const std::vector<char> &in) : in_(in) {}
    void get(void *data, size_t size) {
        if (size > in_.size() - at_)
            throw std::runtime_error("the final codes' contours arrived cut short");
        if (size == 0)
            return; // an empty series has no storage to copy into
        std::memcpy(data, in_.data() + at_, size);
        at_ += size;
    }
    std::vector<double> series() {
        uint64_t n = 0;
        get(&n, sizeof n);
        if (n > (in_.size() - at_) / sizeof(double))
            throw std::runtime_error("the final codes' contours arrived cut short");
        std::vector<double> v(static_cast<size_t>(n));
        get(v.data(), v.size() * sizeof(double));
        return v;
    }
    bool done() const { return at_ == in_.size(); }

  private:
    const std::vector<char> &in_;
    size_t at_ = 0;
};

void close_fd(int &fd) {
    if (fd >= 0)
        close(fd);
    fd = -1;
}

} // namespace

ContourFeed::ContourFeed() {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return;
    send_ = ends[0];
    receive_ = ends[1];
}

ContourFeed::~ContourFeed() {
    close_fd(send_);
    close_fd(receive_);
}

void ContourFeed::child_side() { close_fd(send_); }

void ContourFeed::parent_side() { close_fd(receive_); }

bool ContourFeed::send(const std::vector<BerContour> &contours) {
    if (sent_ || send_ < 0)
        return false;
    sent_ = true;
    std::vector<char> message(sizeof(uint64_t));
    const uint64_t count = contours.size();
    put(message, &count, sizeof count);
    for (const BerContour &c : contours) {
        put(message, &c.ber, sizeof c.ber);
        put_series(message, c.phase_ui);
        put_series(message, c.upper);
        put_series(message, c.lower);
    }
    const uint64_t body = message.size() - sizeof(uint64_t);
    std::memcpy(message.data(), &body, sizeof body);
    size_t at = 0;
    while (at < message.size()) {
        // No SIGPIPE where the child is gone: it is drawn in process then.
        const ssize_t n = ::send(send_, message.data() + at, message.size() - at, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        at += static_cast<size_t>(n);
    }
    close_fd(send_);
    return at == message.size();
}

const std::vector<BerContour> &ContourFeed::receive() {
    if (received_)
        return contours_;
    const auto read_all = [this](void *data, size_t size) {
        char *bytes = static_cast<char *>(data);
        size_t at = 0;
        while (at < size) {
            const ssize_t n = read(receive_, bytes + at, size - at);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                throw std::runtime_error("the final codes' contours never came");
            at += static_cast<size_t>(n);
        }
    };
    uint64_t body = 0;
    read_all(&body, sizeof body);
    // Far more than any contours take: a count this large is no message.
    if (body > (uint64_t{1} << 30))
        throw std::runtime_error("the final codes' contours came garbled");
    std::vector<char> message(static_cast<size_t>(body));
    read_all(message.data(), message.size());
    Reader in(message);
    uint64_t count = 0;
    in.get(&count, sizeof count);
    std::vector<BerContour> contours;
    for (uint64_t k = 0; k < count; ++k) {
        BerContour c;
        in.get(&c.ber, sizeof c.ber);
        c.phase_ui = in.series();
        c.upper = in.series();
        c.lower = in.series();
        contours.push_back(std::move(c));
    }
    if (!in.done())
        throw std::runtime_error("the final codes' contours came garbled");
    contours_ = std::move(contours);
    received_ = true;
    close_fd(receive_);
    return contours_;
}

} // namespace ami_link
