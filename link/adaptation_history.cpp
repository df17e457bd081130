// The receiver's reports, bounded.
#include "link/adaptation_history.h"

#include <algorithm>
#include <cstdlib>

#include "kit_reader/ami_file.h"

namespace ami_link {

namespace {

// Reads each report into seven integer codes and keeps the run in a bounded list of points. add
// feeds three records that do not depend on one another: the warning and error texts, the span of
// codes after a given bit, and the points. When the list is full, merge_pairs halves it and
// doubles the number of reports a point may hold, so memory stays bounded in points while the code
// ranges cover the whole run.
int code_of(const ami_kit::AmiEntry *branch, const std::string &name, bool &found) {
    const ami_kit::AmiEntry *e = branch ? branch->find(name) : nullptr;
    if (!e || e->values.empty())
        return 0;
    found = true;
    return std::atoi(e->values[0].c_str());
}

void set(int (&low)[kReportCodes], int (&high)[kReportCodes], const int (&lo)[kReportCodes],
         const int (&hi)[kReportCodes]) {
    std::copy(lo, lo + kReportCodes, low);
    std::copy(hi, hi + kReportCodes, high);
}

// Both low and high must already hold real codes: starting from the initial zeros, codes 5 and 7
// would give a low of 0. Callers therefore use set for the first report.
void widen(int (&low)[kReportCodes], int (&high)[kReportCodes], const int (&lo)[kReportCodes],
           const int (&hi)[kReportCodes]) {
    for (int k = 0; k < kReportCodes; ++k) {
        low[k] = std::min(low[k], lo[k]);
        high[k] = std::max(high[k], hi[k]);
    }
}

} // namespace

// Readable means that at least one root was found, even if the reader noted syntax problems. found
// is shared by the seven look-ups and turns true with the first code present.
ReportCodes read_report_codes(const std::string &report) {
    ReportCodes r;
    const ami_kit::AmiFile file = ami_kit::read_ami_text(report);
    if (file.roots.empty())
        return r;
    r.readable = true;
    const ami_kit::AmiEntry &root = file.roots[0];
    const ami_kit::AmiEntry *coeff = root.find("coeff");
    r.code[0] = code_of(root.find("CDR1"), "phase_out", r.found);
    for (int k = 0; k < 6; ++k)
        r.code[k + 1] = code_of(coeff, std::to_string(k), r.found);
    return r;
}

ReportCodes last_report_codes(const AdaptationPoint &point) {
    return point.last_read ? point.last : read_report_codes(point.report);
}

// At least two points are needed: merging a single point frees no room, and the list would then
// grow past its bound.
AdaptationHistory::AdaptationHistory(long after_bit, size_t max_points)
    : after_bit_(after_bit), max_points_(std::max<size_t>(max_points, 2)) {}

void AdaptationHistory::add(long bit, const std::string &report) {
    ++reports_;
    note_marks(report);
    const ReportCodes codes = read_report_codes(report);
    if (codes.found && bit > after_bit_) {
        if (!after_.any)
            set(after_.low, after_.high, codes.code, codes.code);
        widen(after_.low, after_.high, codes.code, codes.code);
        after_.any = true;
    }
    // A new point starts when the last one is full. With room for 4, reports 1 to 4 get a point
    // each; the fifth merges them into two points of 2 and starts a third, which the sixth joins.
    // The ninth merges again, into two points of 4.
    if (points_.empty() || points_.back().reports >= per_point_) {
        if (points_.size() == max_points_)
            merge_pairs();
        AdaptationPoint fresh;
        // A point counts 1 by default; this one starts at 0 because the increment below counts its
        // first report.
        fresh.reports = 0;
        fresh.first_bit = bit;
        points_.push_back(std::move(fresh));
    }
    AdaptationPoint &p = points_.back();
    p.bit = bit;
    p.report = report;
    p.last = codes;
    p.last_read = true;
    ++p.reports;
    // A report that does not read still becomes the point's last report and is counted; the ranges
    // leave it out.
    if (codes.readable) {
        if (!p.read)
            set(p.low, p.high, codes.code, codes.code);
        widen(p.low, p.high, codes.code, codes.code);
        p.read = true;
    }
}

// Works in place: kept never passes i, so a write hits a slot whose content has already been moved
// out. The merged point keeps the first_bit of the earlier one and the last report of the later
// one. With an odd count the last point is carried over unchanged.
void AdaptationHistory::merge_pairs() {
    size_t kept = 0;
    for (size_t i = 0; i < points_.size(); i += 2, ++kept) {
        AdaptationPoint merged = std::move(points_[i]);
        if (i + 1 < points_.size()) {
            AdaptationPoint &b = points_[i + 1];
            // Ranges are combined when both points have one; if just the later has one it is
            // copied, so that unset zeros do not enter.
            if (b.read && merged.read)
                widen(merged.low, merged.high, b.low, b.high);
            else if (b.read)
                set(merged.low, merged.high, b.low, b.high);
            merged.read = merged.read || b.read;
            merged.bit = b.bit;
            merged.report = std::move(b.report);
            merged.last = b.last;
            merged.last_read = b.last_read;
            merged.reports += b.reports;
        }
        points_[kept] = std::move(merged);
    }
    points_.resize(kept);
    per_point_ *= 2;
}

void AdaptationHistory::note_marks(const std::string &report) {
    for (const char *marker : {"**Warning**", "**Error**"})
        for (size_t at = report.find(marker); at != std::string::npos && marks_.size() < kMaxMarks;
             at = report.find(marker, at + 1)) {
            // The text ends at a quote, a newline or a ')', or at the end of the report when none
            // follows. Trailing blanks are cut next, so texts that differ in those alone count as
            // one mark.
            std::string text = report.substr(at, report.find_first_of("\"\n)", at) - at);
            text.erase(text.find_last_not_of(" \t\r") + 1);
            if (std::find(marks_.begin(), marks_.end(), text) == marks_.end())
                marks_.push_back(std::move(text));
        }
}

} // namespace ami_link
