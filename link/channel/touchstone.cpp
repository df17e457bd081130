// Touchstone reading and the conversion of its through response to an
// impulse response.
#include "link/channel/touchstone.h"

#include <fftw3.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <sstream>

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

[[noreturn]] void fail(const std::string &path, int line, const std::string &what) {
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
            fail(path, line, "only S-parameters are read, not " + w + "-parameters");
        else if (l == "ri" || l == "ma" || l == "db")
            o.format = l == "ri" ? Format::kRI : l == "ma" ? Format::kMA : Format::kDB;
        else if (l == "r") {
            if (!(words >> o.z0) || !(o.z0 > 0))
                fail(path, line, "expected a positive reference impedance after R");
        } else
            fail(path, line, "unknown option '" + w + "' (expected a unit, S, RI, MA, DB or R)");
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

} // namespace

Touchstone read_touchstone(const std::string &path) {
    std::ifstream in(path);
    if (!in)
        throw ChannelError(path + ": cannot open the Touchstone file");
    Touchstone t;
    t.path = path;
    t.ports = ports_from_extension(path);
    Options options;
    bool version2 = false, in_data = false, ended = false, two_port_21_12 = true;
    long expected_frequencies = -1;
    std::vector<double> record;
    int line_number = 0, record_line = 0;
    size_t record_size = 0;
    auto store = [&](int line) {
        const int n = t.ports;
        std::vector<Cx> s(static_cast<size_t>(n * n));
        for (int k = 0; k < n * n; ++k) {
            int i = k / n, j = k % n;
            if (n == 2 && two_port_21_12) // S11 S21 S12 S22
                std::swap(i, j);
            s[static_cast<size_t>(i * n + j)] =
                value(options.format, record[static_cast<size_t>(1 + 2 * k)],
                      record[static_cast<size_t>(2 + 2 * k)]);
        }
        const double f = record[0] * options.unit;
        if (!t.freq_hz.empty() && !(f > t.freq_hz.back()))
            fail(path, line, "frequencies must increase");
        t.freq_hz.push_back(f);
        t.s.push_back(std::move(s));
        record.clear();
    };
    for (std::string raw; !ended && std::getline(in, raw);) {
        ++line_number;
        const std::string text = trim(raw.substr(0, raw.find('!')));
        if (text.empty())
            continue;
        if (text[0] == '#') {
            read_options(path, line_number, text, options);
            continue;
        }
        if (text[0] == '[') {
            const size_t close = text.find(']');
            if (close == std::string::npos)
                fail(path, line_number, "a keyword must end with ']'");
            const std::string keyword = lower(text.substr(1, close - 1));
            const std::string rest = trim(text.substr(close + 1));
            if (keyword == "version") {
                version2 = true;
            } else if (keyword == "number of ports") {
                t.ports = std::atoi(rest.c_str());
            } else if (keyword == "two-port data order") {
                if (rest != "12_21" && rest != "21_12")
                    fail(path, line_number, "expected 12_21 or 21_12");
                two_port_21_12 = rest == "21_12";
            } else if (keyword == "number of frequencies") {
                expected_frequencies = std::atol(rest.c_str());
            } else if (keyword == "reference" || keyword == "number of noise frequencies") {
                continue;
            } else if (keyword == "matrix format") {
                if (lower(rest) != "full")
                    fail(path, line_number, "only the Full matrix format is read");
            } else if (keyword == "network data") {
                in_data = true;
            } else if (keyword == "end") {
                ended = true;
            } else if (keyword == "noise data") {
                ended = true; // noise parameters follow; they are not used
            } else {
                fail(path, line_number, "unknown keyword [" + text.substr(1, close - 1) + "]");
            }
            continue;
        }
        if (version2 && !in_data)
            continue; // the values of [Reference] and the like
        if (t.ports <= 0 || t.ports % 2 != 0)
            fail(path, line_number,
                 "the port count must be even (from the .sNp name or [Number of Ports]), not " +
                     std::to_string(t.ports));
        record_size = 1 + 2 * static_cast<size_t>(t.ports) * static_cast<size_t>(t.ports);
        std::istringstream numbers(text);
        if (record.empty())
            record_line = line_number;
        for (std::string w; numbers >> w;) {
            char *end = nullptr;
            const double v = std::strtod(w.c_str(), &end);
            if (end == w.c_str() || *end != '\0' || !std::isfinite(v))
                fail(path, line_number, "'" + w + "' is not a number");
            if (record.size() == record_size)
                fail(path, line_number,
                     "wrong number of values: each frequency takes " + std::to_string(record_size) +
                         " values");
            record.push_back(v);
        }
        if (record.size() == record_size)
            store(record_line);
    }
    if (!record.empty())
        fail(path, line_number,
             "truncated: the frequency of line " + std::to_string(record_line) + " has " +
                 std::to_string(record.size()) + " of its " + std::to_string(record_size) +
                 " values");
    if (version2 && !ended)
        fail(path, line_number, "[End] missing");
    if (expected_frequencies >= 0 && static_cast<long>(t.freq_hz.size()) != expected_frequencies)
        fail(path, line_number,
             "[Number of Frequencies] says " + std::to_string(expected_frequencies) + ", found " +
                 std::to_string(t.freq_hz.size()));
    if (t.freq_hz.size() < 2)
        fail(path, line_number, "a channel needs at least two frequencies");
    t.z0 = options.z0;
    return t;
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

Channel touchstone_channel(const std::string &path, PortOrder order, double sample_interval,
                           long row, double nyquist_hz, ImpulseReport *report,
                           Differential *response) {
    const Touchstone t = read_touchstone(path);
    const Differential d = differential(t, order);
    // Magnitude and unwrapped phase at the file's points.
    std::vector<double> mag, phase;
    for (size_t k = 0; k < d.sdd21.size(); ++k) {
        mag.push_back(std::abs(d.sdd21[k]));
        double p = std::arg(d.sdd21[k]);
        if (!phase.empty())
            p += 2 * kPi * std::round((phase.back() - p) / (2 * kPi));
        phase.push_back(p);
    }
    const auto &fs = d.freq_hz;
    const size_t last = fs.size() - 1;
    const double low_slope_mag = (mag[0] - mag[1]) / (fs[1] - fs[0]);
    const double low_slope_phase = (phase[1] - phase[0]) / (fs[1] - fs[0]);
    const double high_slope_phase = (phase[last] - phase[last - 1]) / (fs[last] - fs[last - 1]);
    const double sampling_nyquist = 0.5 / sample_interval;
    const double roll_end = std::min(1.25 * fs[last], sampling_nyquist);

    size_t points = 1 << 16;
    while (points < 8 * static_cast<size_t>(row))
        points *= 2;
    const double df = 1 / (static_cast<double>(points) * sample_interval);
    const size_t bins = points / 2 + 1;
    fftw_complex *spectrum = fftw_alloc_complex(bins);
    double *time = fftw_alloc_real(points);
    for (size_t k = 0; k < bins; ++k) {
        const double f = static_cast<double>(k) * df;
        double m = 0, p = 0;
        if (f < fs[0]) {
            // The lowest points' trend, down to a real value at DC.
            m = std::max(0.0, mag[0] + low_slope_mag * (fs[0] - f));
            p = (phase[0] - low_slope_phase * fs[0]) * (f / fs[0]) + low_slope_phase * f;
        } else if (f <= fs[last]) {
            const size_t hi = std::min(
                last, static_cast<size_t>(std::upper_bound(fs.begin(), fs.end(), f) - fs.begin()));
            const size_t lo = hi == 0 ? 0 : hi - 1;
            const double w = hi == lo ? 0 : (f - fs[lo]) / (fs[hi] - fs[lo]);
            m = (1 - w) * mag[lo] + w * mag[hi];
            p = (1 - w) * phase[lo] + w * phase[hi];
        } else if (f < roll_end) {
            const double x = (f - fs[last]) / (roll_end - fs[last]);
            m = mag[last] * 0.5 * (1 + std::cos(kPi * x));
            p = phase[last] + high_slope_phase * (f - fs[last]);
        }
        const Cx h = k == 0 ? Cx(m, 0) : std::polar(m, p);
        spectrum[k][0] = h.real();
        spectrum[k][1] = k == bins - 1 ? 0.0 : h.imag();
    }
    fftw_plan plan = fftw_plan_dft_c2r_1d(static_cast<int>(points), spectrum, time, FFTW_ESTIMATE);
    fftw_execute(plan);
    fftw_destroy_plan(plan);

    Channel channel;
    channel.impulse.assign(static_cast<size_t>(row), 0.0);
    double peak = 0, total = 0;
    for (size_t n = 0; n < points; ++n) {
        time[n] /= static_cast<double>(points) * sample_interval;
        total += time[n] * time[n];
        if (n < static_cast<size_t>(row))
            peak = std::max(peak, std::fabs(time[n]));
    }
    size_t arrival = 0;
    while (arrival < static_cast<size_t>(row) && std::fabs(time[arrival]) < 0.1 * peak)
        ++arrival;
    // Before the main arrival: the samples well ahead of it, and the last
    // quarter of the periodic response, which are negative times.
    double before = 0;
    for (size_t n = 0; n + 8 < arrival; ++n)
        before += time[n] * time[n];
    for (size_t n = points - points / 4; n < points; ++n)
        before += time[n] * time[n];
    for (size_t n = 0; n < static_cast<size_t>(row); ++n)
        channel.impulse[n] = time[n];
    fftw_free(spectrum);
    fftw_free(time);

    ImpulseReport found;
    found.loss_at_nyquist_db = -20 * std::log10(magnitude_at(d, nyquist_hz));
    found.energy_before_arrival = total > 0 ? before / total : 0;
    found.causality_warning = found.energy_before_arrival > kCausalityWarning;
    found.dc_magnitude = std::max(0.0, mag[0] + low_slope_mag * fs[0]);
    if (report != nullptr)
        *report = found;
    if (response != nullptr)
        *response = d;
    channel.file = path;
    channel.loss_db_from_data = found.loss_at_nyquist_db;
    channel.energy_before_arrival = found.energy_before_arrival;
    channel.causality_warning = found.causality_warning;
    auto db = [](Cx v) { return -20 * std::log10(std::max(std::abs(v), 1e-300)); };
    for (size_t k = 0; k < d.freq_hz.size(); ++k) {
        channel.response.freq_hz.push_back(d.freq_hz[k]);
        channel.response.insertion_loss_db.push_back(db(d.sdd21[k]));
        channel.response.return_loss_in_db.push_back(db(d.sdd11[k]));
        channel.response.return_loss_out_db.push_back(db(d.sdd22[k]));
    }
    std::ostringstream text;
    text << "Touchstone " << path << " (" << t.ports << " ports"
         << (t.ports >= 4 ? order == PortOrder::kOddEven ? ", odd/even ports" : ", sequential ports"
                          : "")
         << ")";
    channel.description = text.str();
    return channel;
}

} // namespace ami_link
