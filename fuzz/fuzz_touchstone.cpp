// Fuzz target: the Touchstone reader. The input's first line is the file's
// name (its .sNp extension gives a 1.x file its port count), the rest its
// text. A file that reads must hold what the reader promises (finite,
// increasing frequencies, bounded finite values, one matrix per frequency)
// and give both differential responses; a file that does not must give one
// short, printable error line that names the file.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "link/channel/touchstone.h"

namespace {

void require(bool condition) {
    if (!condition)
        std::abort();
}

void check_read(const ami_link::Touchstone &t) {
    require(t.ports > 0 && t.ports % 2 == 0 && t.ports <= ami_link::kMaxTouchstonePorts);
    const size_t elements = static_cast<size_t>(t.ports) * static_cast<size_t>(t.ports);
    require(t.freq_hz.size() >= 2 && t.s.size() == t.freq_hz.size() * elements);
    for (size_t k = 0; k < t.freq_hz.size(); ++k) {
        require(std::isfinite(t.freq_hz[k]) && t.freq_hz[k] >= 0);
        require(k == 0 || t.freq_hz[k] > t.freq_hz[k - 1]);
    }
    for (const ami_link::Cx &v : t.s)
        require(std::isfinite(v.real()) && std::isfinite(v.imag()) &&
                std::abs(v) <= 1e3 * 1.000001);
    for (const ami_link::PortOrder order :
         {ami_link::PortOrder::kOddEven, ami_link::PortOrder::kSequential}) {
        const ami_link::Differential d = ami_link::differential(t, order);
        require(d.sdd21.size() == t.freq_hz.size());
        for (const double f : {0.0, t.freq_hz[0], 0.5 * (t.freq_hz[0] + t.freq_hz.back()), 1e12})
            require(std::isfinite(ami_link::magnitude_at(d, f)));
    }
}

void check_error(const std::string &name, const std::string &what) {
    // The name as the message shows it: control bytes escaped.
    require(what.size() <= name.size() * 4 + 600);
    for (const char c : what)
        require(static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f);
    require(what.find(": ") != std::string::npos);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const size_t newline = input.find('\n');
    const std::string name(input.substr(0, newline));
    const std::string_view text =
        newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
    try {
        check_read(ami_link::read_touchstone_text(name, text));
    } catch (const ami_link::ChannelError &e) {
        check_error(name, e.what());
    }
    return 0;
}
