// The receiver's AMI_GetWave reports over a run, kept as they come in a
// bounded number of points: a short run keeps every report, a long one (or
// one of small blocks) keeps consecutive reports merged pairwise, each point
// holding the last report it stands for and the lowest and highest of each
// code among them.
#ifndef AMI_LINK_ADAPTATION_HISTORY_H
#define AMI_LINK_ADAPTATION_HISTORY_H

#include <cstddef>
#include <string>
#include <vector>

namespace ami_link {

// The codes a report holds, read with the tree reader: the clock phase
// (CDR1.phase_out), then coeff.0 to coeff.5 as reported; 0 where missing.
inline constexpr int kReportCodes = 7;
struct ReportCodes {
    bool readable = false; // the report reads as a tree
    bool found = false;    // it holds at least one of the codes
    int code[kReportCodes] = {0, 0, 0, 0, 0, 0, 0};
};
ReportCodes read_report_codes(const std::string &report);

// One report, or in a merged history `reports` consecutive reports.
struct AdaptationPoint {
    long bit = 0;       // the bit the (last) report followed
    std::string report; // the last report
    long reports = 1;
    long first_bit = 0; // the bit the first report followed
    // Over its reports that read: each code's lowest and highest (phase,
    // then coeff.0 to coeff.5); read is false when none did.
    bool read = false;
    int low[kReportCodes] = {0, 0, 0, 0, 0, 0, 0};
    int high[kReportCodes] = {0, 0, 0, 0, 0, 0, 0};
    // The last report's codes, read as it came in (so that the report's
    // readers need not read it again); without last_read, read them from
    // report.
    bool last_read = false;
    ReportCodes last;
};

// The last report's codes of a point: kept, or read from its text.
ReportCodes last_report_codes(const AdaptationPoint &point);

// The lowest and highest of each code over the reports after a bit that
// hold a code; any is false when none did.
struct CodeSpan {
    bool any = false;
    int low[kReportCodes] = {0, 0, 0, 0, 0, 0, 0};
    int high[kReportCodes] = {0, 0, 0, 0, 0, 0, 0};
};

// At most this many points; 4096 reports of 40-bit blocks are 163 840 bits.
inline constexpr size_t kMaxAdaptationPoints = 4096;

class AdaptationHistory {
  public:
    // The span of the codes is taken over the reports after `after_bit`.
    explicit AdaptationHistory(long after_bit, size_t max_points = kMaxAdaptationPoints);

    void add(long bit, const std::string &report);

    const std::vector<AdaptationPoint> &points() const { return points_; }
    std::vector<AdaptationPoint> take_points() { return std::move(points_); }
    long reports() const { return reports_; }
    long reports_per_point() const { return per_point_; }
    const CodeSpan &span_after() const { return after_; }
    // Each "**Warning**" or "**Error**" text the reports held (up to the end
    // of its quoted text or its line), once each, in the order first seen,
    // at most kMaxMarks of them.
    static constexpr size_t kMaxMarks = 64;
    const std::vector<std::string> &marks() const { return marks_; }

  private:
    void note_marks(const std::string &report);
    void merge_pairs();

    long after_bit_;
    size_t max_points_;
    long reports_ = 0;
    long per_point_ = 1; // reports per full point
    std::vector<AdaptationPoint> points_;
    CodeSpan after_;
    std::vector<std::string> marks_;
};

} // namespace ami_link

#endif
