// Touchstone reading and the differential responses of its S-parameters.
#include "link/channel/touchstone.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <sstream>

#include "kit_reader/ami_values.h"

namespace ami_link {

namespace {

constexpr double kPi = 3.14159265358979323846;

std::string lower(std::string s) {
    for (char &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(const std::string &s) {
    const size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos)
        return "";
    return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

[[noreturn]] void fail_at(const std::string &path, int line, const std::string &what) {
    throw ChannelError(path + ":" + std::to_string(line) + ": " + what);
}

enum class Format { kRI, kMA, kDB };

struct Options {
    double unit = 1e9; // GHz unless the option line says otherwise
    Format format = Format::kMA;
    double z0 = 50;
    bool seen = false;
};

void read_options(const std::string &path, int line, const std::string &text, Options &o) {
    if (o.seen)
        return; // only the first option line counts
    o.seen = true;
    std::istringstream words(text.substr(1));
    for (std::string w; words >> w;) {
        const std::string l = lower(w);
        if (l == "hz" || l == "khz" || l == "mhz" || l == "ghz")
            o.unit = l == "hz" ? 1 : l == "khz" ? 1e3 : l == "mhz" ? 1e6 : 1e9;
        else if (l == "s")
            continue;
        else if (l == "y" || l == "z" || l == "h" || l == "g")
            fail_at(path, line, "only S-parameters are read, not " + w + "-parameters");
        else if (l == "ri" || l == "ma" || l == "db")
            o.format = l == "ri" ? Format::kRI : l == "ma" ? Format::kMA : Format::kDB;
        else if (l == "r") {
            if (!(words >> o.z0) || !(o.z0 > 0))
                fail_at(path, line, "expected a positive reference impedance after R");
        } else
            fail_at(path, line, "unknown option '" + w + "' (expected a unit, S, RI, MA, DB or R)");
    }
}

Cx value(Format f, double a, double b) {
    if (f == Format::kRI)
        return {a, b};
    const double magnitude = f == Format::kMA ? a : std::pow(10.0, a / 20);
    return std::polar(magnitude, b * kPi / 180);
}

int ports_from_extension(const std::string &path) {
    const std::string l = lower(path);
    const size_t dot = l.rfind('.');
    if (dot == std::string::npos || dot + 3 > l.size() || l[dot + 1] != 's' || l.back() != 'p')
        return 0;
    const std::string digits = l.substr(dot + 2, l.size() - dot - 3);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), ::isdigit))
        return 0;
    return std::stoi(digits);
}

// One reading of a file, line by line: the option line, the keywords, and
// the values gathered into records of one frequency each.
class Reader {
  public:
    explicit Reader(const std::string &path) : path_(path) {
        t_.path = path;
        t_.ports = ports_from_extension(path);
    }

    bool ended() const { return ended_; }

    void read_line(const std::string &raw) {
        ++line_number_;
        const std::string text = trim(raw.substr(0, raw.find('!')));
        if (text.empty())
            return;
        if (text[0] == '#')
            read_options(path_, line_number_, text, options_);
        else if (text[0] == '[')
            read_keyword(text);
        else if (!version2_ || in_data_) // before [Network Data]: [Reference]'s values
            read_values(text);
    }

    // The file as read, once every line is in.
    Touchstone finish() {
        if (!record_.empty())
            fail("truncated: the frequency of line " + std::to_string(record_line_) + " has " +
                 std::to_string(record_.size()) + " of its " + std::to_string(record_size_) +
                 " values");
        if (version2_ && !ended_)
            fail("[End] missing");
        if (expected_frequencies_ >= 0 &&
            static_cast<long>(t_.freq_hz.size()) != expected_frequencies_)
            fail("[Number of Frequencies] says " + std::to_string(expected_frequencies_) +
                 ", found " + std::to_string(t_.freq_hz.size()));
        if (t_.freq_hz.size() < 2)
            fail("a channel needs at least two frequencies");
        t_.z0 = options_.z0;
        return std::move(t_);
    }

  private:
    [[noreturn]] void fail(const std::string &what) const { fail_at(path_, line_number_, what); }

    void read_keyword(const std::string &text) {
        const size_t close = text.find(']');
        if (close == std::string::npos)
            fail("a keyword must end with ']'");
        const std::string keyword = lower(text.substr(1, close - 1));
        const std::string rest = trim(text.substr(close + 1));
        if (keyword == "version") {
            version2_ = true;
        } else if (keyword == "number of ports") {
            t_.ports = std::atoi(rest.c_str());
        } else if (keyword == "two-port data order") {
            if (rest != "12_21" && rest != "21_12")
                fail("expected 12_21 or 21_12");
            two_port_21_12_ = rest == "21_12";
        } else if (keyword == "number of frequencies") {
            expected_frequencies_ = std::atol(rest.c_str());
        } else if (keyword == "reference" || keyword == "number of noise frequencies") {
            return;
        } else if (keyword == "matrix format") {
            if (lower(rest) != "full")
                fail("only the Full matrix format is read");
        } else if (keyword == "network data") {
            in_data_ = true;
        } else if (keyword == "end") {
            ended_ = true;
        } else if (keyword == "noise data") {
            ended_ = true; // noise parameters follow; they are not used
        } else {
            fail("unknown keyword [" + text.substr(1, close - 1) + "]");
        }
    }

    // The numbers of one data line, added to the record of the current
    // frequency; a record complete at this line is stored.
    void read_values(const std::string &text) {
        if (t_.ports <= 0 || t_.ports % 2 != 0)
            fail("the port count must be even (from the .sNp name or [Number of Ports]), not " +
                 std::to_string(t_.ports));
        record_size_ = 1 + 2 * static_cast<size_t>(t_.ports) * static_cast<size_t>(t_.ports);
        std::istringstream numbers(text);
        if (record_.empty())
            record_line_ = line_number_;
        for (std::string w; numbers >> w;) {
            double v = 0;
            if (!ami_kit::is_number(w, &v))
                fail("'" + w + "' is not a number");
            if (record_.size() == record_size_)
                fail("wrong number of values: each frequency takes " +
                     std::to_string(record_size_) + " values");
            record_.push_back(v);
        }
        if (record_.size() == record_size_)
            store_record();
    }

    // The record as one frequency's matrix, in the file's format; 1.x
    // two-ports (and 2.0 ones that say 21_12) list S11 S21 S12 S22.
    void store_record() {
        const int n = t_.ports;
        std::vector<Cx> s(static_cast<size_t>(n * n));
        for (int k = 0; k < n * n; ++k) {
            int i = k / n, j = k % n;
            if (n == 2 && two_port_21_12_)
                std::swap(i, j);
            s[static_cast<size_t>(i * n + j)] =
                value(options_.format, record_[static_cast<size_t>(1 + 2 * k)],
                      record_[static_cast<size_t>(2 + 2 * k)]);
        }
        const double f = record_[0] * options_.unit;
        if (!t_.freq_hz.empty() && !(f > t_.freq_hz.back()))
            fail_at(path_, record_line_, "frequencies must increase");
        t_.freq_hz.push_back(f);
        t_.s.push_back(std::move(s));
        record_.clear();
    }

    const std::string path_;
    Touchstone t_;
    Options options_;
    bool version2_ = false, in_data_ = false, ended_ = false, two_port_21_12_ = true;
    long expected_frequencies_ = -1;
    std::vector<double> record_;
    size_t record_size_ = 0;
    int line_number_ = 0, record_line_ = 0;
};

} // namespace

Touchstone read_touchstone(const std::string &path) {
    std::ifstream in(path);
    if (!in)
        throw ChannelError(path + ": cannot open the Touchstone file");
    Reader reader(path);
    for (std::string raw; !reader.ended() && std::getline(in, raw);)
        reader.read_line(raw);
    return reader.finish();
}

Differential differential(const Touchstone &t, PortOrder order) {
    Differential d;
    d.freq_hz = t.freq_hz;
    for (size_t k = 0; k < t.freq_hz.size(); ++k) {
        if (t.ports == 2) {
            d.sdd21.push_back(t.at(k, 2, 1));
            d.sdd11.push_back(t.at(k, 1, 1));
            d.sdd22.push_back(t.at(k, 2, 2));
            continue;
        }
        // Input pair (p, n), output pair (q, m).
        const bool odd_even = order == PortOrder::kOddEven;
        const int p = 1, n = odd_even ? 2 : 3, q = odd_even ? 3 : 2, m = 4;
        auto mixed = [&](int a, int b, int c, int e) {
            return 0.5 * (t.at(k, a, c) - t.at(k, a, e) - t.at(k, b, c) + t.at(k, b, e));
        };
        d.sdd21.push_back(mixed(q, m, p, n));
        d.sdd11.push_back(mixed(p, n, p, n));
        d.sdd22.push_back(mixed(q, m, q, m));
    }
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
