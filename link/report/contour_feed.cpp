// A message over a socket pair: a byte count, then the body. The contours'
// body is their count, then each contour's BER and its three series, each
// with its length, as raw doubles; the final filter's, a flag, the setting
// and the parameter string with its length; each report's, its bit, its
// counts, its codes' lowest and highest and its text.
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
    // Grown, then copied into: an insert of the bytes draws a false
    // out-of-bounds warning from the optimiser at -O3.
    const size_t at = out.size();
    out.resize(at + size);
    std::memcpy(out.data() + at, data, size);
}

void put_series(std::vector<char> &out, const std::vector<double> &series) {
    const uint64_t n = series.size();
    put(out, &n, sizeof n);
    put(out, series.data(), n * sizeof(double));
}

void put_text(std::vector<char> &out, const std::string &text) {
    const uint64_t length = text.size();
    put(out, &length, sizeof length);
    put(out, text.data(), text.size());
}

// Reads of a message whose every part is checked against what is left.
class Reader {
  public:
    explicit Reader(const std::vector<char> &in) : in_(in) {}
    void get(void *data, size_t size) {
        if (size > in_.size() - at_)
            throw std::runtime_error("the plot's data from the run arrived cut short");
        if (size == 0)
            return; // an empty series has no storage to copy into
        std::memcpy(data, in_.data() + at_, size);
        at_ += size;
    }
    uint64_t length(size_t item) {
        uint64_t n = 0;
        get(&n, sizeof n);
        if (n > (in_.size() - at_) / item)
            throw std::runtime_error("the plot's data from the run arrived cut short");
        return n;
    }
    std::vector<double> series() {
        std::vector<double> v(static_cast<size_t>(length(sizeof(double))));
        get(v.data(), v.size() * sizeof(double));
        return v;
    }
    std::string text() {
        std::string s(static_cast<size_t>(length(1)), '\0');
        get(s.data(), s.size());
        return s;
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

PlotFeed::PlotFeed() {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return;
    send_ = ends[0];
    receive_ = ends[1];
}

PlotFeed::~PlotFeed() {
    close_fd(send_);
    close_fd(receive_);
}

void PlotFeed::child_side() { close_fd(send_); }

void PlotFeed::parent_side() { close_fd(receive_); }

bool PlotFeed::send_message(const std::vector<char> &body) {
    if (sent_ || send_ < 0)
        return false;
    sent_ = true;
    std::vector<char> message;
    const uint64_t size = body.size();
    put(message, &size, sizeof size);
    message.insert(message.end(), body.begin(), body.end());
    int room = 0;
    socklen_t length = sizeof room;
    if (getsockopt(send_, SOL_SOCKET, SO_SNDBUF, &room, &length) == 0 &&
        static_cast<size_t>(room) < 2 * message.size() && message.size() < (size_t{1} << 29)) {
        // The system doubles what it is asked for, half of it for its own.
        const int wanted = static_cast<int>(message.size() + message.size() / 2);
        setsockopt(send_, SOL_SOCKET, SO_SNDBUF, &wanted, sizeof wanted);
    }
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

std::vector<char> PlotFeed::receive_message() {
    const auto read_all = [this](void *data, size_t size) {
        char *bytes = static_cast<char *>(data);
        size_t at = 0;
        while (at < size) {
            const ssize_t n = receive_ < 0 ? 0 : read(receive_, bytes + at, size - at);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                throw std::runtime_error("the plot's data from the run never came");
            at += static_cast<size_t>(n);
        }
    };
    uint64_t size = 0;
    read_all(&size, sizeof size);
    // Far more than any message takes: a count this large is no message.
    if (size > (uint64_t{1} << 30))
        throw std::runtime_error("the plot's data from the run came garbled");
    std::vector<char> body(static_cast<size_t>(size));
    read_all(body.data(), body.size());
    close_fd(receive_);
    return body;
}

bool ContourFeed::send(const std::vector<BerContour> &contours) {
    std::vector<char> body;
    const uint64_t count = contours.size();
    put(body, &count, sizeof count);
    for (const BerContour &c : contours) {
        put(body, &c.ber, sizeof c.ber);
        put_series(body, c.phase_ui);
        put_series(body, c.upper);
        put_series(body, c.lower);
    }
    return send_message(body);
}

const std::vector<BerContour> &ContourFeed::receive() {
    if (received_)
        return contours_;
    const std::vector<char> body = receive_message();
    Reader in(body);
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
    return contours_;
}

bool FinalFilterFeed::send(const FinalFilterSetting &final) {
    std::vector<char> body;
    const uint8_t has_final = final.has_final ? 1 : 0;
    const int32_t setting = final.setting;
    put(body, &has_final, sizeof has_final);
    put(body, &setting, sizeof setting);
    put_text(body, final.parameters);
    return send_message(body);
}

FinalFilterSetting FinalFilterFeed::receive() {
    const std::vector<char> body = receive_message();
    Reader in(body);
    uint8_t has_final = 0;
    int32_t setting = 0;
    in.get(&has_final, sizeof has_final);
    in.get(&setting, sizeof setting);
    FinalFilterSetting final{has_final == 1, setting, in.text()};
    if (has_final > 1 || !in.done())
        throw std::runtime_error("the final codes came garbled");
    return final;
}

bool AdaptationFeed::send(const std::vector<AdaptationPoint> &points) {
    std::vector<char> body;
    const uint64_t count = points.size();
    put(body, &count, sizeof count);
    for (const AdaptationPoint &p : points) {
        const int64_t longs[3] = {p.bit, p.reports, p.first_bit};
        // The last report's codes as read when it came, so that the child
        // need not read every report again.
        const uint8_t flags =
            static_cast<uint8_t>((p.read ? 1 : 0) | (p.last_read ? 2 : 0) |
                                 (p.last.readable ? 4 : 0) | (p.last.found ? 8 : 0));
        put(body, longs, sizeof longs);
        put(body, &flags, sizeof flags);
        put(body, p.low, sizeof p.low);
        put(body, p.high, sizeof p.high);
        put(body, p.last.code, sizeof p.last.code);
        put_text(body, p.report);
    }
    return send_message(body);
}

std::vector<AdaptationPoint> AdaptationFeed::receive() {
    const std::vector<char> body = receive_message();
    Reader in(body);
    uint64_t count = 0;
    in.get(&count, sizeof count);
    std::vector<AdaptationPoint> points;
    for (uint64_t k = 0; k < count; ++k) {
        AdaptationPoint p;
        int64_t longs[3] = {0, 0, 0};
        uint8_t flags = 0;
        in.get(longs, sizeof longs);
        in.get(&flags, sizeof flags);
        in.get(p.low, sizeof p.low);
        in.get(p.high, sizeof p.high);
        in.get(p.last.code, sizeof p.last.code);
        if (flags > 15)
            throw std::runtime_error("the receiver's reports came garbled");
        p.bit = static_cast<long>(longs[0]);
        p.reports = static_cast<long>(longs[1]);
        p.first_bit = static_cast<long>(longs[2]);
        p.read = (flags & 1) != 0;
        p.last_read = (flags & 2) != 0;
        p.last.readable = (flags & 4) != 0;
        p.last.found = (flags & 8) != 0;
        p.report = in.text();
        points.push_back(std::move(p));
    }
    if (!in.done())
        throw std::runtime_error("the receiver's reports came garbled");
    return points;
}

} // namespace ami_link
