// Touchstone reading and the differential responses of its S-parameters.
// The reader takes nothing on trust: the file must be a regular one within
// the size cap, each line within the line cap, the keywords in their order,
// every number finite and every figure one a channel can have; an error
// names the file and line and quotes at most a short, printable excerpt.
#include "link/channel/touchstone.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string_view>
#include <system_error>

#include "kit_reader/ami_values.h"
#include "link/file_descriptor.h"

namespace ami_link {

namespace {

constexpr double kPi = 3.14159265358979323846;

// One frequency must fit under the size cap: its 2 N^2 values take at
// least two bytes each.
static_assert(4.0 * kMaxTouchstonePorts * kMaxTouchstonePorts >= kMaxTouchstoneBytes);

// A frequency above 1 PHz is no electrical channel's: it comes from a wrong
// unit or a broken file (1e300 GHz would not even be a finite number of Hz).
constexpr double kMaxFrequencyHz = 1e15;

// A passive channel's |S| is at most 1, a little more in measured noise;
// 1000 (+60 dB) leaves room for any active part and keeps the transforms
// far from overflow.
constexpr double kMaxMagnitude = 1e3;

// What an error quotes of the file: at most this many bytes.
constexpr size_t kExcerptBytes = 40;

std::string lower(std::string_view s) {
    std::string l(s);
    for (char &c : l)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return l;
}

std::string_view trim(std::string_view s) {
    const size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string_view::npos)
        return {};
    return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

// Text as an error may show it: control and non-ASCII bytes as \xNN (a NUL
// no longer ends the message), at most limit bytes of it, then "...".
std::string printable(std::string_view text, size_t limit = std::string_view::npos) {
    std::string out;
    for (size_t i = 0; i < text.size() && i < limit; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c >= 0x7f) {
            char code[5];
            std::snprintf(code, sizeof code, "\\x%02x", c);
            out += code;
        } else {
            out += static_cast<char>(c);
        }
    }
    if (text.size() > limit)
        out += "...";
    return out;
}

std::string excerpt(std::string_view text) { return printable(text, kExcerptBytes); }

[[noreturn]] void fail_file(const std::string &path, const std::string &what) {
    throw ChannelError(printable(path) + ": " + what);
}

[[noreturn]] void fail_at(const std::string &path, int line, const std::string &what) {
    throw ChannelError(printable(path) + ":" + std::to_string(line) + ": " + what);
}

// A count written as plain decimal digits, at most max; -1 otherwise.
long long plain_count(std::string_view text, long long max) {
    if (text.empty() || text.size() > 18)
        return -1;
    long long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return -1;
        v = 10 * v + (c - '0');
    }
    return v <= max ? v : -1;
}

enum class Format { kRI, kMA, kDB };

struct Options {
    double unit = 1e9; // GHz unless the option line says otherwise
    const char *unit_name = "GHz";
    Format format = Format::kMA;
    double z0 = 50;
    bool seen = false;
};

void read_options(const std::string &path, int line, std::string_view text, Options &o) {
    o.seen = true;
    std::istringstream words{std::string(text.substr(1))};
    for (std::string w; words >> w;) {
        const std::string l = lower(w);
        if (l == "hz" || l == "khz" || l == "mhz" || l == "ghz") {
            o.unit = l == "hz" ? 1 : l == "khz" ? 1e3 : l == "mhz" ? 1e6 : 1e9;
            o.unit_name = l == "hz" ? "Hz" : l == "khz" ? "kHz" : l == "mhz" ? "MHz" : "GHz";
        } else if (l == "s") {
            continue;
        } else if (l == "y" || l == "z" || l == "h" || l == "g") {
            fail_at(path, line, "only S-parameters are read, not " + w + "-parameters");
        } else if (l == "ri" || l == "ma" || l == "db") {
            o.format = l == "ri" ? Format::kRI : l == "ma" ? Format::kMA : Format::kDB;
        } else if (l == "r") {
            std::string z0;
            if (!(words >> z0) || !ami_kit::is_number(z0, &o.z0) || !(o.z0 > 0))
                fail_at(path, line, "expected a positive reference impedance after R");
        } else {
            fail_at(path, line,
                    "unknown option '" + excerpt(w) + "' (expected a unit, S, RI, MA, DB or R)");
        }
    }
}

// A value pair as a complex number, or false with the reason it is none a
// channel can have.
bool value(Format f, double a, double b, Cx &v, std::string &why) {
    if (f == Format::kMA && a < 0) {
        why = "a negative magnitude";
        return false;
    }
    const double magnitude = f == Format::kRI   ? std::hypot(a, b)
                             : f == Format::kMA ? a
                                                : std::pow(10.0, a / 20);
    if (!(magnitude <= kMaxMagnitude)) {
        why = "a magnitude above 1000 (+60 dB)";
        return false;
    }
    v = f == Format::kRI ? Cx(a, b) : std::polar(magnitude, b * kPi / 180);
    return true;
}

// The digits of an .sNp name ("" for another name).
std::string ports_from_extension(const std::string &path) {
    const std::string l = lower(path);
    const size_t dot = l.rfind('.');
    if (dot == std::string::npos || dot + 3 > l.size() || l[dot + 1] != 's' || l.back() != 'p')
        return "";
    const std::string digits = l.substr(dot + 2, l.size() - dot - 3);
    if (!std::all_of(digits.begin(), digits.end(), ::isdigit))
        return "";
    return digits;
}

std::string s_name(int i, int j) {
    return i < 10 && j < 10 ? "S" + std::to_string(i) + std::to_string(j)
                            : "S(" + std::to_string(i) + "," + std::to_string(j) + ")";
}

// The keywords of a 2.0 file in their order: [Version] first, the option
// line, [Number of Ports], the other keywords of the header (each once, in
// any order), [Network Data] and its values, then [Noise Data] or [End].
enum Place { kVersion, kOptionLine, kPorts, kHeader, kNetworkData, kNoiseData, kEnd };

const char kOrder[] = "the order is [Version], the option line, [Number of Ports], the other "
                      "keywords, [Network Data], [End]";

// One reading of a file, line by line: the option line, the keywords, and
// the values gathered into records of one frequency each.
class Reader {
  public:
    explicit Reader(const std::string &path)
        : path_(path), ports_written_(ports_from_extension(path)),
          ports_(plain_count(ports_written_, kMaxTouchstonePorts)) {
        t_.path = path;
    }

    bool ended() const { return ended_; }

    void read_line(std::string_view raw) {
        ++line_number_;
        const std::string_view text = trim(raw.substr(0, raw.find('!')));
        if (text.empty())
            return;
        if (text[0] == '#')
            read_option_line(text);
        else if (text[0] == '[')
            read_keyword(text);
        else
            read_values(text);
        started_ = true;
    }

    // A line longer than the cap, seen before it is held.
    [[noreturn]] void line_too_long() {
        fail_at(path_, line_number_ + 1,
                "a line longer than " + std::to_string(kMaxTouchstoneLineBytes) + " bytes");
    }

    // The file as read, once every line is in.
    Touchstone finish() {
        if (record_values_ > 0)
            fail("truncated: the frequency of line " + std::to_string(record_line_) + " has " +
                 std::to_string(record_values_) + " of its " + std::to_string(record_size_) +
                 " values");
        if (version2_ && !ended_)
            fail("[End] missing");
        if (expected_frequencies_ >= 0 &&
            static_cast<long long>(t_.freq_hz.size()) != expected_frequencies_)
            fail("[Number of Frequencies] says " + std::to_string(expected_frequencies_) +
                 ", found " + std::to_string(t_.freq_hz.size()));
        if (t_.freq_hz.size() < 2)
            fail("a channel needs at least two frequencies");
        t_.z0 = options_.z0;
        return std::move(t_);
    }

  private:
    [[noreturn]] void fail(const std::string &what) const { fail_at(path_, line_number_, what); }

    // Only the first option line counts; it comes before the data, and in
    // a 2.0 file right after [Version].
    void read_option_line(std::string_view text) {
        if (options_.seen)
            return;
        if (in_data_)
            fail("the option line must come before the data");
        if (version2_)
            move_to(kOptionLine, "the option line");
        read_options(path_, line_number_, text, options_);
    }

    // Each keyword in its place; none but [Version] begins a file, and a
    // file without [Version] (1.x) has no others.
    void move_to(Place place, const std::string &name) {
        if (place < place_ || (place == place_ && place != kHeader))
            fail(name + " cannot follow " + place_name_ + " (" + kOrder + ")");
        if (place >= kPorts && !options_.seen)
            fail(name + " before the option line, which follows [Version]");
        place_ = place;
        place_name_ = name;
        in_reference_ = false;
    }

    void read_keyword(std::string_view text) {
        const size_t close = text.find(']');
        if (close == std::string_view::npos)
            fail("a keyword must end with ']'");
        const std::string written(text.substr(1, close - 1));
        const std::string keyword = lower(written);
        const std::string_view rest = trim(text.substr(close + 1));
        // Appended piece by piece: "[" + a temporary draws a false -Wrestrict
        // from g++ 12 at -O3.
        std::string name(1, '[');
        name += excerpt(written);
        name += ']';
        if (keyword == "version") {
            if (started_)
                fail("[Version] must come first");
            read_version(rest);
            version2_ = true;
            place_name_ = "[Version]";
            return;
        }
        const bool known = keyword == "number of ports" || keyword == "two-port data order" ||
                           keyword == "number of frequencies" || keyword == "reference" ||
                           keyword == "number of noise frequencies" || keyword == "matrix format" ||
                           keyword == "network data" || keyword == "end" || keyword == "noise data";
        if (!known)
            fail("unknown keyword " + name);
        if (!version2_)
            fail(name + " is a keyword of 2.0 files, which begin with [Version] 2.0");
        if (keyword == "number of ports") {
            move_to(kPorts, name);
            ports_written_ = rest;
            ports_ = plain_count(rest, kMaxTouchstonePorts);
            if (ports_ <= 0)
                fail("expected a port count from 1 to " + std::to_string(kMaxTouchstonePorts) +
                     " after [Number of Ports], not '" + excerpt(rest) + "'");
        } else if (keyword == "network data") {
            move_to(kNetworkData, name);
            in_data_ = true;
        } else if (keyword == "end" || keyword == "noise data") {
            // Noise parameters follow [Noise Data]; they are not used.
            if (!in_data_)
                fail(name + " before [Network Data]");
            move_to(keyword == "end" ? kEnd : kNoiseData, name);
            in_data_ = false;
            ended_ = true;
        } else {
            read_header_keyword(keyword, name, rest);
        }
    }

    void read_version(std::string_view rest) {
        double v = 0;
        if (!ami_kit::is_number(std::string(rest), &v))
            fail("expected 1.x or 2.0 after [Version], not '" + excerpt(rest) + "'");
        if (!(v >= 1 && v < 2) && v != 2)
            fail("version " + excerpt(rest) + " is not read (1.x or 2.0)");
    }

    void read_header_keyword(const std::string &keyword, const std::string &name,
                             std::string_view rest) {
        move_to(kHeader, name);
        if (std::find(header_seen_.begin(), header_seen_.end(), keyword) != header_seen_.end())
            fail(name + " given twice");
        header_seen_.push_back(keyword);
        if (keyword == "two-port data order") {
            if (rest != "12_21" && rest != "21_12")
                fail("expected 12_21 or 21_12");
            two_port_21_12_ = rest == "21_12";
        } else if (keyword == "number of frequencies") {
            expected_frequencies_ = plain_count(rest, 1LL << 40);
            if (expected_frequencies_ < 0)
                fail("expected a count after [Number of Frequencies], not '" + excerpt(rest) + "'");
        } else if (keyword == "matrix format") {
            if (lower(rest) != "full")
                fail("only the Full matrix format is read");
        } else if (keyword == "reference") {
            in_reference_ = true; // its values may continue on the next lines
        }
    }

    // The numbers of one data line, added to the record of the current
    // frequency; a record complete at this line is stored.
    void read_values(std::string_view text) {
        if (version2_ && in_reference_)
            return; // [Reference]'s values, one per port
        if (version2_ && !in_data_)
            fail("values outside [Network Data]: '" + excerpt(text) + "'");
        if (!version2_)
            in_data_ = true;
        if (ports_ <= 0 || ports_ % 2 != 0)
            fail("the port count must be even and at most " + std::to_string(kMaxTouchstonePorts) +
                 " (from the .sNp name or [Number of Ports]), not " +
                 (ports_written_.empty() ? "given" : excerpt(ports_written_)));
        t_.ports = static_cast<int>(ports_);
        record_size_ = 1 + 2 * static_cast<size_t>(t_.ports) * static_cast<size_t>(t_.ports);
        std::istringstream numbers{std::string(text)};
        if (record_values_ == 0) {
            record_line_ = line_number_;
            record_start_ = t_.s.size();
        }
        for (std::string w; numbers >> w;) {
            double v = 0;
            if (!ami_kit::is_number(w, &v))
                fail("'" + excerpt(w) + "' is not a number");
            if (record_values_ == record_size_)
                fail("wrong number of values: each frequency takes " +
                     std::to_string(record_size_) + " values");
            ++record_values_;
            if (record_values_ == 1)
                read_frequency(v, w);
            else if (record_values_ % 2 == 0)
                first_of_pair_ = v;
            else
                read_pair(v);
        }
        if (record_values_ == record_size_)
            store_record();
    }

    // A frequency finite, not negative, below the bound and above the last.
    void read_frequency(double v, const std::string &written) {
        frequency_ = v * options_.unit;
        const std::string shown = excerpt(written) + " " + options_.unit_name;
        if (frequency_ < 0)
            fail("frequency " + shown + ": frequencies cannot be negative");
        if (!(frequency_ <= kMaxFrequencyHz))
            fail("frequency " + shown + ": frequencies must be at most 1e15 Hz");
        if (!t_.freq_hz.empty() && !(frequency_ > t_.freq_hz.back()))
            fail("frequencies must increase");
    }

    // The pair just complete as the matrix element it is, in the file's
    // order; 1.x two-ports (and 2.0 ones that say 21_12) list S11 S21 S12
    // S22, the others row by row.
    bool column_order() const { return t_.ports == 2 && two_port_21_12_; }

    void read_pair(double second) {
        const int n = t_.ports;
        const int k = static_cast<int>(t_.s.size() - record_start_);
        const int i = column_order() ? k % n : k / n, j = column_order() ? k / n : k % n;
        Cx v;
        std::string why;
        if (!value(options_.format, first_of_pair_, second, v, why))
            fail(s_name(i + 1, j + 1) + " has " + why + ", which no channel has");
        t_.s.push_back(v);
    }

    void store_record() {
        if (column_order())
            std::swap(t_.s[record_start_ + 1], t_.s[record_start_ + 2]);
        t_.freq_hz.push_back(frequency_);
        record_values_ = 0;
    }

    const std::string path_;
    Touchstone t_;
    Options options_;
    std::string ports_written_; // as the name or [Number of Ports] gives it
    long long ports_;           // -1 where that is no count up to the cap
    bool started_ = false, version2_ = false, in_data_ = false, in_reference_ = false;
    bool ended_ = false, two_port_21_12_ = true;
    Place place_ = kVersion;
    std::string place_name_;
    std::vector<std::string> header_seen_;
    long long expected_frequencies_ = -1;
    // The current frequency's record: its values so far, where its matrix
    // begins in t_.s, the frequency and the first value of an open pair.
    size_t record_size_ = 0, record_values_ = 0, record_start_ = 0;
    double frequency_ = 0, first_of_pair_ = 0;
    int line_number_ = 0, record_line_ = 0;
};

// Splits bytes into lines for the reader, holding at most one line of at
// most the line cap, and counting the bytes against the size cap.
class LineFeed {
  public:
    explicit LineFeed(const std::string &path) : path_(path), reader_(path) {}

    // False once the reader needs no more.
    bool feed(std::string_view bytes) {
        total_ += bytes.size();
        if (total_ > kMaxTouchstoneBytes)
            too_large();
        while (!bytes.empty() && !reader_.ended()) {
            const size_t end = bytes.find('\n');
            const std::string_view piece = bytes.substr(0, end);
            if (line_.size() + piece.size() > kMaxTouchstoneLineBytes)
                reader_.line_too_long();
            if (end == std::string_view::npos) {
                line_.append(piece);
                return true;
            }
            if (line_.empty()) {
                reader_.read_line(piece);
            } else {
                line_.append(piece);
                reader_.read_line(line_);
                line_.clear();
            }
            bytes.remove_prefix(end + 1);
        }
        return !reader_.ended();
    }

    Touchstone finish() {
        if (!line_.empty() && !reader_.ended())
            reader_.read_line(line_);
        return reader_.finish();
    }

    [[noreturn]] void too_large() const {
        fail_file(path_, "larger than the " + std::to_string(kMaxTouchstoneBytes) + " bytes (" +
                             std::to_string(kMaxTouchstoneBytes >> 20) +
                             " MiB) a Touchstone file may hold");
    }

  private:
    const std::string path_;
    Reader reader_;
    std::string line_;
    unsigned long long total_ = 0;
};

std::string reason(int error) { return std::error_code(error, std::generic_category()).message(); }

// What a path is when it is not a regular file.
const char *kind_of(mode_t mode) {
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a regular file";
}

} // namespace

Touchstone read_touchstone(const std::string &path) {
    // Without blocking, so that opening a FIFO cannot wait for a writer.
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0)
        fail_file(path, "cannot open the Touchstone file: " + reason(errno));
    struct stat info {};
    if (::fstat(file.get(), &info) != 0)
        fail_file(path, "cannot read the Touchstone file: " + reason(errno));
    if (!S_ISREG(info.st_mode))
        fail_file(path, std::string(kind_of(info.st_mode)) + ", not a Touchstone file");
    LineFeed feed(path);
    if (static_cast<unsigned long long>(info.st_size) > kMaxTouchstoneBytes)
        feed.too_large();
    std::vector<char> chunk(1 << 16);
    for (;;) {
        const ssize_t n = ::read(file.get(), chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail_file(path, "cannot read the Touchstone file: " + reason(errno));
        if (n == 0 || !feed.feed(std::string_view(chunk.data(), static_cast<size_t>(n))))
            break;
    }
    return feed.finish();
}

Touchstone read_touchstone_text(const std::string &path, std::string_view text) {
    LineFeed feed(path);
    feed.feed(text);
    return feed.finish();
}

Differential differential(const Touchstone &t, PortOrder order) {
    return differential(t, lane_ports(order));
}

LanePorts lane_ports(PortOrder order) {
    // Odd/even: the input pair (1, 2), the output pair (3, 4); sequential:
    // (1, 3) and (2, 4).
    return order == PortOrder::kOddEven ? LanePorts{1, 2, 3, 4} : LanePorts{1, 3, 2, 4};
}

std::vector<Cx> mixed_response(const Touchstone &t, int to_p, int to_n, int from_p, int from_n) {
    std::vector<Cx> out;
    out.reserve(t.freq_hz.size());
    for (size_t k = 0; k < t.freq_hz.size(); ++k)
        out.push_back(0.5 * (t.at(k, to_p, from_p) - t.at(k, to_p, from_n) - t.at(k, to_n, from_p) +
                             t.at(k, to_n, from_n)));
    return out;
}

Differential differential(const Touchstone &t, const LanePorts &ports) {
    Differential d;
    d.freq_hz = t.freq_hz;
    if (t.ports == 2) {
        for (size_t k = 0; k < t.freq_hz.size(); ++k) {
            d.sdd21.push_back(t.at(k, 2, 1));
            d.sdd11.push_back(t.at(k, 1, 1));
            d.sdd22.push_back(t.at(k, 2, 2));
        }
        return d;
    }
    const LanePorts &p = ports;
    d.sdd21 = mixed_response(t, p.out_p, p.out_n, p.in_p, p.in_n);
    d.sdd11 = mixed_response(t, p.in_p, p.in_n, p.in_p, p.in_n);
    d.sdd22 = mixed_response(t, p.out_p, p.out_n, p.out_p, p.out_n);
    return d;
}

double magnitude_at(const Differential &d, double f) {
    const auto &fs = d.freq_hz;
    if (f <= fs.front())
        return std::abs(d.sdd21.front());
    if (f >= fs.back())
        return std::abs(d.sdd21.back());
    const size_t hi = static_cast<size_t>(std::upper_bound(fs.begin(), fs.end(), f) - fs.begin());
    const size_t lo = hi - 1;
    const double w = (f - fs[lo]) / (fs[hi] - fs[lo]);
    return (1 - w) * std::abs(d.sdd21[lo]) + w * std::abs(d.sdd21[hi]);
}

} // namespace ami_link

namespace ami_link {

namespace {

// The mean |SDD21| at the file's points up to kPortOrderLowHz, at least
// its first.
double low_frequency_through(const Differential &d) {
    double sum = 0;
    size_t count = 0;
    for (size_t k = 0; k < d.freq_hz.size(); ++k) {
        if (k > 0 && d.freq_hz[k] > kPortOrderLowHz)
            break;
        sum += std::abs(d.sdd21[k]);
        ++count;
    }
    return count > 0 ? sum / static_cast<double>(count) : 0;
}

std::string db_text(double magnitude) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f dB", 20 * std::log10(std::max(magnitude, 1e-300)));
    return magnitude > 0 ? text : "-inf dB";
}

const char *order_option(PortOrder order) {
    return order == PortOrder::kOddEven ? "odd-even" : "sequential";
}

} // namespace

std::string port_order_warning(const Touchstone &t, PortOrder order) {
    if (t.ports < 4)
        return "";
    const PortOrder other =
        order == PortOrder::kOddEven ? PortOrder::kSequential : PortOrder::kOddEven;
    const double here = low_frequency_through(differential(t, order));
    const double there = low_frequency_through(differential(t, other));
    if (!(here < kNoThroughMagnitude && there > kThroughMagnitude))
        return "";
    return std::string("SDD21 up to 1 GHz is ") + db_text(here) + " with --port-order " +
           order_option(order) + ", no through path, and " + db_text(there) +
           " with --port-order " + order_option(other) + ": the file's ports look paired " +
           (other == PortOrder::kOddEven ? "odd/even (1 to 3, 2 to 4)"
                                         : "sequentially (1 to 2, 3 to 4)") +
           "; run with --port-order " + order_option(other);
}

} // namespace ami_link
