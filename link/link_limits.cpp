#include "link/link_limits.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

namespace ami_link {

namespace {

// What a run keeps, as peak resident memory grows with each option
// (measured at 32 samples per bit: 10^5 to 10^7 bits, blocks of 1 to 40
// bits, responses of 256 to 32768 bits), rounded up. The receiver's reports
// are kept in a history of bounded size, part of the base.
constexpr double kBaseBytes = 48e6;
// The bits sent and decided, one bit each, at most all of them: what the
// checker holds when a receiver's clock leaves them unmatched.
constexpr double kBytesPerBit = 0.25;
constexpr double kBytesPerRowSample = 224; // the response's arrays, channel to eye
constexpr double kBlockCopies = 4;         // a block's samples: levels, received, in flight

std::string bytes_text(double bytes) {
    const char *units[] = {"bytes", "kB", "MB", "GB", "TB", "PB", "EB"};
    int u = 0;
    while (bytes >= 1000 && u < 6) {
        bytes /= 1000;
        ++u;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.3g %s", bytes, units[u]);
    return text;
}

std::string number_text(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3g", v);
    return text;
}

// A control group's memory.max, when there is one with a number.
double cgroup_limit() {
    std::ifstream in("/sys/fs/cgroup/memory.max");
    double limit = 0;
    return in >> limit && limit > 0 ? limit : INFINITY;
}

} // namespace

double memory_available() {
    double available =
        static_cast<double>(sysconf(_SC_PHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGESIZE));
    if (!(available > 0))
        available = INFINITY;
    for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        rlimit limit{};
        if (getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
            available = std::min(available, static_cast<double>(limit.rlim_cur));
    }
    return std::min(available, cgroup_limit());
}

double memory_needed(const LinkSettings &link) {
    const LinkConfig &c = link.config;
    const double spb = c.samples_per_bit;
    double bytes = kBaseBytes + kBytesPerRowSample * static_cast<double>(c.row_bits) * spb;
    if (link.flow != "statistical") {
        const double bits = static_cast<double>(c.bits);
        const double block = std::min(static_cast<double>(c.block_bits), bits);
        bytes += kBytesPerBit * bits + kBlockCopies * 8 * block * spb;
    }
    return bytes;
}

std::string size_problem(const LinkSettings &link, double available) {
    const LinkConfig &c = link.config;
    if (c.samples_per_bit < 1 || c.bits < 1 || c.block_bits < 1 || c.row_bits < 1)
        return ""; // the settings' own checks word these
    if (c.row_bits > kMaxRowSamples / c.samples_per_bit)
        return "--row-bits " + std::to_string(c.row_bits) +
               " is too long: the impulse response holds at most " +
               std::to_string(kMaxRowSamples) + " samples, --row-bits at most " +
               std::to_string(kMaxRowSamples / c.samples_per_bit) + " at " +
               std::to_string(c.samples_per_bit) + " samples per bit";
    const double needed = memory_needed(link);
    if (needed <= available)
        return "";
    LinkSettings without_bits = link;
    without_bits.flow = "statistical";
    const double fixed = memory_needed(without_bits);
    if (fixed > available || link.flow == "statistical")
        return "--row-bits " + std::to_string(c.row_bits) + " needs about " + bytes_text(fixed) +
               " of memory and this machine gives " + bytes_text(available) + ": at most about " +
               number_text(std::floor((available - kBaseBytes) /
                                      (kBytesPerRowSample * c.samples_per_bit))) +
               " row bits here";
    const double block = std::min(static_cast<double>(c.block_bits), static_cast<double>(c.bits));
    const double most = std::floor(
        (available - fixed - kBlockCopies * 8 * block * c.samples_per_bit) / kBytesPerBit);
    return "--bits " + std::to_string(c.bits) + " at --block-bits " + std::to_string(c.block_bits) +
           " needs about " + bytes_text(needed) + " of memory and this machine gives " +
           bytes_text(available) + ": at most about " + number_text(std::max(most, 0.0)) +
           " bits here";
}

} // namespace ami_link
