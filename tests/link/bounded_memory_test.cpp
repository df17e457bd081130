// What the time domain keeps as it goes, so that its memory does not grow
// with the bits: the checker fed bit by bit in any interleaving of what was
// sent and what was decided, the bits it holds, and the receiver's reports
// merged pairwise into a bounded history. Every figure was worked out by
// hand from the definitions.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "link/adaptation_history.h"
#include "link/error_counter.h"
#include "link/report/report.h"
#include "tests/command_output.h"
#include "tests/link/sent_and_decided.h"
#include "tests/temp_folder.h"

namespace {

using ami_link::AdaptationHistory;
using ami_link::AdaptationPoint;
using ami_link::ErrorCount;
using ami_link::ErrorCounter;

using ami_test::pattern;
using ami_test::received;

struct Feeding {
    const char *name;
    size_t sent_step, decided_step; // 0 and 0: each stream whole
    bool decisions_first;
};
// In a link the bits go out a block ahead of the decisions; here also the
// other way round, and one at a time.
constexpr Feeding kFeedings[] = {{"sent_first", 0, 0, false},      {"decided_first", 0, 0, true},
                                 {"one_by_one", 1, 1, false},      {"blocks_of_40", 40, 40, false},
                                 {"decisions_ahead", 7, 40, true}, {"sent_ahead", 300, 3, false}};

// The two streams fed in turns of `sent_step` bits sent and `decided_step`
// decisions, each stream in order.
ErrorCount fed(const std::vector<uint8_t> &sent, const std::vector<uint8_t> &decided, long from,
               const Feeding &f) {
    ErrorCounter counter(from, 256);
    const size_t whole = f.sent_step == 0 ? sent.size() + decided.size() : 0;
    const size_t sent_step = whole + f.sent_step, decided_step = whole + f.decided_step;
    size_t s = 0, d = 0;
    while (s < sent.size() || d < decided.size()) {
        const auto send = [&] {
            for (size_t k = 0; k < sent_step && s < sent.size(); ++k)
                counter.sent(sent[s++]);
        };
        const auto decide = [&] {
            for (size_t k = 0; k < decided_step && d < decided.size(); ++k)
                counter.decided(decided[d++]);
        };
        if (f.decisions_first) {
            decide();
            send();
        } else {
            send();
            decide();
        }
    }
    return counter.finish();
}

// A bit lost 8000 bits in: the lock at latency 40, a burst of
// kSlipErrors + 1 errors before the lock is judged lost, the lock again at
// 39; every bit from 1000 compared. Four errors scattered on a clean lock at
// 5: each counted, 4800 bits from 200.
TEST(StreamedErrorCounter, SameCountHoweverTheStreamsInterleave) {
    const std::vector<uint8_t> sent = pattern(20000);
    const std::vector<uint8_t> early = received(sent, 40), late = received(sent, 39);
    std::vector<uint8_t> slipped(early.begin(), early.begin() + 8000);
    slipped.insert(slipped.end(), late.begin() + 8000, late.end());
    const std::vector<uint8_t> short_sent = pattern(5000);
    std::vector<uint8_t> scattered = received(short_sent, 5);
    for (size_t k : {size_t{300}, size_t{301}, size_t{2000}, size_t{4999}})
        scattered[k] ^= 1;
    for (const Feeding &f : kFeedings) {
        const ErrorCount slip = fed(sent, slipped, 1000, f);
        EXPECT_EQ(slip.slips, 1) << f.name;
        EXPECT_EQ(slip.latency_bits, 40) << f.name;
        EXPECT_EQ(slip.final_latency, 39) << f.name;
        EXPECT_EQ(slip.errors, ami_link::kSlipErrors + 1) << f.name;
        EXPECT_EQ(slip.bits_compared, 19000) << f.name;
        EXPECT_EQ(slip.bits_unlocked, 0) << f.name;
        const ErrorCount few = fed(short_sent, scattered, 200, f);
        EXPECT_EQ(few.latency_bits, 5) << f.name;
        EXPECT_EQ(few.errors, 4) << f.name;
        EXPECT_EQ(few.bits_compared, 4800) << f.name;
        EXPECT_DOUBLE_EQ(few.ber, 4.0 / 4800) << f.name;
    }
}

// Fewer decisions than a lock window after `from`: nothing compared, the
// 40 decisions counted as not locked; the same whether they came first or
// last.
TEST(StreamedErrorCounter, ShortTailIsUnlocked) {
    const std::vector<uint8_t> sent = pattern(300);
    std::vector<uint8_t> decided = received(sent, 3);
    decided.resize(140);
    for (const Feeding &f : kFeedings) {
        const ErrorCount c = fed(sent, decided, 100, f);
        EXPECT_EQ(c.latency_bits, -1) << f.name;
        EXPECT_EQ(c.bits_compared, 0) << f.name;
        EXPECT_EQ(c.bits_unlocked, 40) << f.name;
    }
}

// Bits 0..199 of a known pattern (bit i = 1 where i % 3 == 0 or i % 7 ==
// 0): after dropping what lies before 130, the two whole words before 128
// are gone and every later bit reads as pushed.
TEST(BitQueueTest, DropsWholeWordsAndKeepsTheRest) {
    ami_link::BitQueue q;
    const auto bit = [](long i) { return static_cast<uint8_t>(i % 3 == 0 || i % 7 == 0); };
    for (long i = 0; i < 200; ++i)
        q.push(bit(i));
    EXPECT_EQ(q.end(), 200);
    q.drop_before(130);
    EXPECT_EQ(q.first(), 128);
    for (long i = 128; i < 200; ++i)
        ASSERT_EQ(q.at(i), bit(i)) << i;
    q.drop_before(150); // less than a word more: kept
    EXPECT_EQ(q.first(), 128);
}

std::string report(int phase, int setting, int tap1) {
    return "(Pyx_Tessaron_Rx (CDR1 (phase_out " + std::to_string(phase) + ")) (coeff (0 " +
           std::to_string(setting) + ") (1 " + std::to_string(tap1) + ")))";
}

// Ten reports after bits 10, 20, ..., 100 into four points. By hand: the
// fifth merges 1-4 into [1 2][3 4], then [5 6] and [7 8] fill the four; the
// ninth merges again into [1-4][5-8], and [9 10] follows. Each point keeps
// its last report and the lowest and highest of its codes.
TEST(AdaptationHistoryTest, MergesPairwiseKeepingTheLastReportAndTheSpan) {
    const int phase[10] = {5, 1, 7, 3, 9, 2, 8, 4, 6, 0};
    const int setting[10] = {3, 3, 4, 4, 5, 5, 6, 6, 7, 7};
    AdaptationHistory history(30, 4);
    for (int i = 0; i < 10; ++i)
        history.add(10L * (i + 1), report(phase[i], setting[i], -i));
    EXPECT_EQ(history.reports(), 10);
    EXPECT_EQ(history.reports_per_point(), 4);
    const std::vector<AdaptationPoint> &p = history.points();
    ASSERT_EQ(p.size(), 3u);
    struct Want {
        long reports, first_bit, bit;
        int last, phase_low, phase_high, setting_low, setting_high, tap_low, tap_high;
    };
    const Want want[3] = {{4, 10, 40, 3, 1, 7, 3, 4, -3, 0},
                          {4, 50, 80, 7, 2, 9, 5, 6, -7, -4},
                          {2, 90, 100, 9, 0, 6, 7, 7, -9, -8}};
    for (size_t k = 0; k < 3; ++k) {
        const Want &w = want[k];
        EXPECT_EQ(p[k].reports, w.reports) << k;
        EXPECT_EQ(p[k].first_bit, w.first_bit) << k;
        EXPECT_EQ(p[k].bit, w.bit) << k;
        EXPECT_EQ(p[k].report, report(phase[w.last], setting[w.last], -w.last)) << k;
        EXPECT_TRUE(p[k].read) << k;
        EXPECT_EQ(p[k].low[0], w.phase_low) << k;
        EXPECT_EQ(p[k].high[0], w.phase_high) << k;
        EXPECT_EQ(p[k].low[1], w.setting_low) << k;
        EXPECT_EQ(p[k].high[1], w.setting_high) << k;
        EXPECT_EQ(p[k].low[2], w.tap_low) << k;
        EXPECT_EQ(p[k].high[2], w.tap_high) << k;
    }
    // After bit 30: reports 4 to 10, phases 3 9 2 8 4 6 0, settings 4 to 7,
    // taps -3 to -9.
    const ami_link::CodeSpan &after = history.span_after();
    ASSERT_TRUE(after.any);
    EXPECT_EQ(after.low[0], 0);
    EXPECT_EQ(after.high[0], 9);
    EXPECT_EQ(after.low[1], 4);
    EXPECT_EQ(after.high[1], 7);
    EXPECT_EQ(after.low[2], -9);
    EXPECT_EQ(after.high[2], -3);
}

// The trace the report and the plots draw from: each point's last report's
// codes, as the history read them when the report came in (the merges above
// carry them with the report); a point made by hand, with none kept, is read
// from its text.
TEST(AdaptationHistoryTest, TraceHoldsTheCodesOfEachPointsLastReport) {
    const int phase[10] = {5, 1, 7, 3, 9, 2, 8, 4, 6, 0};
    const int setting[10] = {3, 3, 4, 4, 5, 5, 6, 6, 7, 7};
    AdaptationHistory history(30, 4);
    for (int i = 0; i < 10; ++i)
        history.add(10L * (i + 1), report(phase[i], setting[i], -i));
    std::vector<AdaptationPoint> points = history.take_points();
    AdaptationPoint by_hand;
    by_hand.bit = 110;
    by_hand.report = report(11, 12, 13);
    points.push_back(by_hand);
    const ami_link::AdaptationTrace trace = ami_link::read_adaptation(points);
    // Reports 4, 8 and 10 end the merged points; then the one by hand.
    EXPECT_EQ(trace.bit, (std::vector<double>{40, 80, 100, 110}));
    EXPECT_EQ(trace.phase, (std::vector<double>{3, 4, 0, 11}));
    EXPECT_EQ(trace.codes[0], (std::vector<double>{4, 6, 7, 12}));
    EXPECT_EQ(trace.codes[1], (std::vector<double>{-3, -7, -9, 13}));
    EXPECT_EQ(trace.codes[2], (std::vector<double>{0, 0, 0, 0}));
}

// 4096 reports are kept one by one; the 4097th merges them into 2048 pairs
// and starts the 2049th point.
TEST(AdaptationHistoryTest, KeepsEveryReportUpToItsSize) {
    AdaptationHistory history(0);
    for (long i = 1; i <= 4096; ++i)
        history.add(40 * i, report(static_cast<int>(i % 256), 1, 0));
    EXPECT_EQ(history.points().size(), 4096u);
    EXPECT_EQ(history.reports_per_point(), 1);
    EXPECT_EQ(history.points()[4095].bit, 40 * 4096);
    history.add(40 * 4097, report(1, 1, 0));
    EXPECT_EQ(history.points().size(), 2049u);
    EXPECT_EQ(history.reports_per_point(), 2);
    EXPECT_EQ(history.points()[0].first_bit, 40);
    EXPECT_EQ(history.points()[0].bit, 80);
    EXPECT_EQ(history.points()[2048].reports, 1);
}

// Marked texts, as a run's warnings take them: each up to its quote, line
// or parenthesis, once, Warning before Error within a report, in the order
// first seen; a report that does not read still gives its marks and counts,
// but no codes.
TEST(AdaptationHistoryTest, MarkedTextsOnceEachInOrder) {
    AdaptationHistory history(0, 8);
    history.add(1, "(rx (msg \"**Error** clipped \") (note \"**Warning** Vref low\"))");
    history.add(2, "(rx (note \"**Warning** Vref low\"))");
    history.add(3, "no tree: **Warning** ends here)\n");
    const std::vector<std::string> want = {"**Warning** Vref low", "**Error** clipped",
                                           "**Warning** ends here"};
    EXPECT_EQ(history.marks(), want);
    ASSERT_EQ(history.points().size(), 3u);
    EXPECT_FALSE(history.points()[2].read);
    EXPECT_TRUE(history.points()[1].read);
}

// A run of one-bit blocks gives a report after every bit, more than 4096
// of them: report.json holds them merged in pairs, 2048 points for the
// first 4096 and one for every two after (3000 for 6000 bits), each after the bit that follows
// the one before it, its codes within its own lowest and highest, the last
// point's codes the run's final ones.
TEST(MergedHistoryTest, ReportJsonOfOneBitBlocks) {
    const ami_test::TempFolder folder("ami_bounded_memory_test");
    const std::filesystem::path out = folder.path() / "out";
    const std::string command = std::string("'") + AMI_LINK + "' --kit '" + AMI_KIT_DIR +
                                "' --out '" + out.string() +
                                "' --flow time-domain --bits 6000 --block-bits 1 2>&1";
    const ami_test::CommandOutput run = ami_test::run_command(command);
    ASSERT_EQ(run.status, 0) << run.output;
    const nlohmann::json r = nlohmann::json::parse(std::ifstream(out / "report.json"));
    const nlohmann::json &merged = r["adaptation_merged"];
    // One report a bit: 6000, in 2048 + 1904 / 2 = 3000 points.
    const long reports = merged["reports"].get<long>();
    ASSERT_EQ(reports, 6000);
    EXPECT_EQ(merged["reports_per_point"].get<long>(), 2);
    const nlohmann::json &points = r["adaptation"];
    EXPECT_EQ(points.size(), 3000u);
    EXPECT_EQ(merged["points"].get<size_t>(), points.size());
    long total = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        const nlohmann::json &p = points[i];
        const long n = p["reports"].get<long>();
        total += n;
        ASSERT_TRUE(n == 2 || (n == 1 && i + 1 == points.size())) << i;
        ASSERT_EQ(p["bit"].get<long>() - p["first_bit"].get<long>(), n - 1) << i;
        if (i > 0) {
            ASSERT_EQ(p["first_bit"].get<long>(), points[i - 1]["bit"].get<long>() + 1) << i;
        }
        for (size_t k = 0; k < 6; ++k) {
            ASSERT_LE(p["codes_low"][k].get<double>(), p["codes"][k].get<double>()) << i;
            ASSERT_GE(p["codes_high"][k].get<double>(), p["codes"][k].get<double>()) << i;
        }
        ASSERT_LE(p["phase_out_range"][0].get<double>(), p["phase_out"].get<double>()) << i;
        ASSERT_GE(p["phase_out_range"][1].get<double>(), p["phase_out"].get<double>()) << i;
    }
    EXPECT_EQ(total, reports);
    EXPECT_EQ(points[0]["first_bit"].get<long>(), 1);
    EXPECT_EQ(points.back()["bit"].get<long>(), 6000);
    const nlohmann::json &final_codes = r["time_domain"]["final"];
    EXPECT_EQ(final_codes["setting"], points.back()["codes"][0]);
    EXPECT_EQ(final_codes["phase_out"], points.back()["phase_out"]);
}

} // namespace
