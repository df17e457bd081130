// What a plot's child forked early is handed later: the final codes'
// contours to the eye's child, the final codes to the frequency plot's and
// the receiver's reports to the adaptation plot's, bit for bit; a child that never gets them
// failing (not waiting for ever) and drawn in process, a child gone before they are sent; each plot
// drawn in two steps the plot drawn from the whole run.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "link/channel/channel.h"
#include "link/link_models.h"
#include "link/report/contour_feed.h"
#include "link/report/plot_child.h"
#include "link/report/plot_children.h"
#include "tests/temp_folder.h"

namespace {

using ami_link::AdaptationFeed;
using ami_link::AdaptationPoint;
using ami_link::BerContour;
using ami_link::ContourFeed;
using ami_link::FinalFilterFeed;
using ami_link::FinalFilterSetting;
using ami_link::PlotChild;

std::string slurp(const std::filesystem::path &file) {
    std::ifstream in(file);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void leave(const std::filesystem::path &file, const char *text) { std::ofstream(file) << text; }

bool same_bits(const std::vector<double> &a, const std::vector<double> &b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// Values a text or rounding form would change: a negative zero, the least
// subnormal, a NaN, a value of seventeen digits; an empty contour and
// series of different lengths.
std::vector<BerContour> awkward_contours() {
    return {{1e-12, {-0.5, -0.0, 0.5}, {0.1, 5e-324, 0.1}, {-0.1, 0.30000000000000004, -0.1}},
            {1e-3, {}, {}, {}},
            {1e-6, {0.25}, {std::numeric_limits<double>::quiet_NaN(), 1}, {}}};
}

TEST(ContourFeedTest, ChildGetsTheContoursBitForBit) {
    ami_test::TempFolder dir("contour_feed");
    const std::vector<BerContour> sent = awkward_contours();
    ContourFeed feed;
    ASSERT_TRUE(feed.valid());
    PlotChild child([&] {
        alarm(20); // a child left waiting ends, and the test fails, not hangs
        feed.child_side();
        const std::vector<BerContour> &got = feed.receive();
        bool same = got.size() == sent.size();
        for (size_t k = 0; same && k < got.size(); ++k)
            same = std::memcmp(&got[k].ber, &sent[k].ber, sizeof(double)) == 0 &&
                   same_bits(got[k].phase_ui, sent[k].phase_ui) &&
                   same_bits(got[k].upper, sent[k].upper) && same_bits(got[k].lower, sent[k].lower);
        // Asked again (the PNG's eye after the SVG's), the same without a read.
        same = same && &feed.receive() == &got;
        leave(dir / "out", same ? "same" : "different");
    });
    feed.parent_side();
    EXPECT_TRUE(feed.send(sent));
    EXPECT_FALSE(feed.send(sent)) << "sent once";
    EXPECT_TRUE(child.wait());
    EXPECT_EQ(slurp(dir / "out"), "same");
}

// A feed's child whose parent gave up on it (the run ended before it had
// the data): the child's read ends, it throws and the child fails.
template <typename Feed> void expect_child_never_sent_fails(const char *folder) {
    ami_test::TempFolder dir(folder);
    std::unique_ptr<Feed> feed = std::make_unique<Feed>();
    PlotChild child([&] {
        alarm(20);
        feed->child_side();
        try {
            feed->receive();
        } catch (const std::exception &) {
            leave(dir / "out", "threw");
            throw;
        }
        leave(dir / "out", "received");
    });
    feed->parent_side();
    feed.reset();
    EXPECT_FALSE(child.wait());
    EXPECT_EQ(slurp(dir / "out"), "threw");
}

// The run ended before the statistical flow at the final codes.
TEST(ContourFeedTest, ChildNeverSentTheContoursFails) {
    expect_child_never_sent_fails<ContourFeed>("contour_feed");
}

// A child gone before the contours are sent: the send fails, and this
// process is not ended by the broken connection.
TEST(ContourFeedTest, SendToAChildGoneFails) {
    ContourFeed feed;
    PlotChild child([&] { _exit(0); });
    feed.parent_side();
    EXPECT_TRUE(child.wait());
    EXPECT_FALSE(feed.send(awkward_contours()));
}

// The final codes as the frequency plot's child gets them: every field
// exactly, a parameter string with what a text form would lose (a zero
// byte, a line break, quotes) or none at all.
TEST(FinalFilterFeedTest, ChildGetsTheFinalCodesExactly) {
    const std::string odd = std::string("(rx(coeff(0 -3)))") + '\0' + "\n\"x\"\xff";
    for (const FinalFilterSetting &sent :
         {FinalFilterSetting{true, 7, "(Pyx_Tessaron_Rx(coeff(0 7)(mode \"fixed\")))"},
          FinalFilterSetting{true, -2147483647 - 1, odd}, FinalFilterSetting{false, 0, ""}}) {
        SCOPED_TRACE(sent.parameters);
        ami_test::TempFolder dir("final_filter_feed");
        FinalFilterFeed feed;
        ASSERT_TRUE(feed.valid());
        PlotChild child([&] {
            alarm(20);
            feed.child_side();
            const FinalFilterSetting got = feed.receive();
            std::ofstream(dir / "out", std::ios::binary)
                << (got.has_final ? "final " : "none ") << got.setting << " "
                << got.parameters.size() << " " << got.parameters;
        });
        feed.parent_side();
        EXPECT_TRUE(feed.send(sent));
        EXPECT_FALSE(feed.send(sent)) << "sent once";
        EXPECT_TRUE(child.wait());
        std::ifstream in(dir / "out", std::ios::binary);
        const std::string got((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
        EXPECT_EQ(got, std::string(sent.has_final ? "final " : "none ") +
                           std::to_string(sent.setting) + " " +
                           std::to_string(sent.parameters.size()) + " " + sent.parameters);
    }
}

// The run gave up before the time domain ended: the frequency plot's child
// reads the end of the feed and fails.
TEST(FinalFilterFeedTest, ChildNeverSentTheCodesFails) {
    expect_child_never_sent_fails<FinalFilterFeed>("final_filter_feed");
}

// The receiver's reports, more than a socket pair holds unasked (the
// parent does not wait for the child to read them, where the system grants
// the room): every field of every point, an empty report and one with a
// zero byte among them.
TEST(AdaptationFeedTest, ChildGetsEveryReportExactly) {
    long most = 0;
    std::ifstream("/proc/sys/net/core/wmem_max") >> most;
    if (most < (4L << 20) / 2)
        GTEST_SKIP() << "the system grants a socket pair too little room";
    ami_test::TempFolder dir("adaptation_feed");
    std::vector<AdaptationPoint> sent(3000);
    for (size_t i = 0; i < sent.size(); ++i) {
        AdaptationPoint &p = sent[i];
        const long k = static_cast<long>(i);
        p.bit = 40 * k + 39;
        p.first_bit = -k;
        p.reports = k % 2 == 0 ? 1 : 2147483648L;
        p.read = k % 3 != 0;
        // The last report's codes as read, every combination of the flags.
        p.last_read = k % 2 == 0;
        p.last.readable = k % 4 < 2;
        p.last.found = k % 8 < 4;
        for (int c = 0; c < ami_link::kReportCodes; ++c) {
            p.low[c] = -c - static_cast<int>(k);
            p.high[c] = c * 1000 + static_cast<int>(k);
            p.last.code[c] = 7 * c - static_cast<int>(k);
        }
        p.report = "(rx(CDR1(phase_out " + std::to_string(k % 256) + "))(coeff(0 " +
                   std::to_string(k % 16) + ")))" + std::string(static_cast<size_t>(k % 97), 'x');
    }
    sent[1].report.clear();
    sent[2].report = std::string("(rx)") + '\0' + "(tail)";
    AdaptationFeed feed;
    ASSERT_TRUE(feed.valid());
    // The child reads only once the send is done: a send that waited for
    // it would wait until the child's alarm ends it, and fail.
    int sent_done[2];
    ASSERT_EQ(pipe(sent_done), 0);
    PlotChild child([&] {
        alarm(20);
        feed.child_side();
        close(sent_done[1]);
        char byte = 0;
        if (read(sent_done[0], &byte, 1) != 1)
            throw std::runtime_error("no word from the parent");
        const std::vector<AdaptationPoint> got = feed.receive();
        bool same = got.size() == sent.size();
        for (size_t i = 0; same && i < got.size(); ++i)
            same = got[i].bit == sent[i].bit && got[i].first_bit == sent[i].first_bit &&
                   got[i].reports == sent[i].reports && got[i].read == sent[i].read &&
                   std::memcmp(got[i].low, sent[i].low, sizeof got[i].low) == 0 &&
                   std::memcmp(got[i].high, sent[i].high, sizeof got[i].high) == 0 &&
                   got[i].last_read == sent[i].last_read &&
                   got[i].last.readable == sent[i].last.readable &&
                   got[i].last.found == sent[i].last.found &&
                   std::memcmp(got[i].last.code, sent[i].last.code, sizeof got[i].last.code) == 0 &&
                   got[i].report == sent[i].report;
        leave(dir / "out", same ? "same" : "different");
    });
    feed.parent_side();
    close(sent_done[0]);
    EXPECT_TRUE(feed.send(sent));
    EXPECT_FALSE(feed.send(sent)) << "sent once";
    EXPECT_EQ(write(sent_done[1], "!", 1), 1);
    close(sent_done[1]);
    EXPECT_TRUE(child.wait());
    EXPECT_EQ(slurp(dir / "out"), "same");
}

// The eye's child forked at the end of the time domain draws what the
// eye drawn in process from the whole run draws (its contour at the final
// codes included), on a child per plot and a child per group alike; where
// the contours never come, the eye is drawn in process all the same.
TEST(PlotChildrenTest, EyeBeforeTheFinalContoursIsTheEyeOfTheWholeRun) {
    ami_link::LinkConfig config;
    ami_link::LinkResult so_far;
    so_far.density.assign(static_cast<size_t>(ami_link::EyeAccumulator::kDensityX) *
                              ami_link::EyeAccumulator::kDensityY,
                          0.0);
    for (size_t i = 0; i < so_far.density.size(); i += 7)
        so_far.density[i] = static_cast<double>(i % 50);
    so_far.density_vmax = 0.4;
    so_far.time_domain.height = 0.2;
    so_far.time_domain.width_ui = 0.5;
    so_far.has_final = true;
    // Pulses for the Init's plots, which finish draws in process here.
    for (int i = 0; i < 40 * config.samples_per_bit; ++i)
        so_far.pulse_rx.push_back(std::exp(-std::pow((i - 300) / 40.0, 2)));
    so_far.pulse_channel = so_far.pulse_tx = so_far.pulse_rx;
    ami_link::LinkResult whole = so_far;
    // Only the final codes' contour at the target BER shows in the eye.
    whole.statistical_final.contours = {
        {config.target_ber, {-0.3, 0, 0.3}, {0.05, 0.15, 0.05}, {-0.05, -0.15, -0.05}}};
    const ami_link::Channel channel;
    const ami_link::AdaptationTrace trace;
    const ami_link::ModelSetup rx;
    const ami_link::PlotOptions options;
    // The eye as one process draws it from the whole run; PLplot numbers
    // its surfaces per process.
    ami_test::TempFolder expected_dir("eye_expected");
    const std::string expected_path = expected_dir.path().string();
    ami_link::write_plot(ami_link::PlotId::kEye, expected_path, config, channel, whole, trace, rx,
                         options);
    const auto masked = [](const std::filesystem::path &file) {
        return std::regex_replace(slurp(file), std::regex("surface[0-9]+"), "surface");
    };
    const std::string expected = masked(expected_dir / "eye.svg");
    ASSERT_NE(expected.find("</svg>"), std::string::npos);
    struct Case {
        const char *name;
        unsigned cores;
        bool send;
    };
    for (const Case &c : {Case{"a child per plot", 8, true}, Case{"a child per group", 2, true},
                          Case{"contours never sent", 8, false}}) {
        SCOPED_TRACE(c.name);
        ami_test::TempFolder dir("eye_child");
        const std::string path = dir.path().string();
        ami_link::PlotChildren children(c.cores);
        children.start_after_time_domain({path, config, channel, so_far, trace, rx, options},
                                         [](pid_t) {});
        if (c.send)
            children.final_contours(whole.statistical_final.contours);
        children.finish({path, config, channel, whole, trace, rx, options});
        EXPECT_EQ(masked(dir / "eye.svg"), expected);
    }
}

// The frequency plot's child forked after the AMI_Init calls, handed the
// final codes at the end of the time domain, draws the plot one process
// draws from the whole run (its filter curve at the final codes included),
// on a child per plot and a child per group alike. finish is given the
// result without its final codes, so a plot it had to draw in process
// would lack that curve; where the codes never come, it is drawn so.
TEST(PlotChildrenTest, FrequencyBeforeTheFinalCodesIsTheFrequencyPlotOfTheWholeRun) {
    using namespace ami_link;
    ModelSetup tx = find_model(AMI_KIT_DIR, "Pyx_Tessaron_Tx");
    ModelSetup rx = find_model(AMI_KIT_DIR, "Pyx_Tessaron_Rx");
    load_library(tx);
    load_library(rx);
    LinkConfig config;
    config.bits = 5000;
    const Channel line =
        builtin_line(16, config.bit_rate / 2, 200e-12, config.sample_interval(), config.row());
    LinkResult at_init, at_time_domain;
    RunStages keep;
    keep.after_init = [&](const LinkResult &r) { at_init = r; };
    keep.after_time_domain = [&](const LinkResult &r) { at_time_domain = r; };
    const LinkResult whole = run_link(config, line, tx, rx, nullptr, keep);
    ASSERT_TRUE(whole.has_final);
    ASSERT_FALSE(at_init.has_final);
    LinkResult without_final = whole;
    without_final.has_final = false;
    const AdaptationTrace trace;
    const PlotOptions options;
    const auto masked = [](const std::filesystem::path &file) {
        return std::regex_replace(slurp(file), std::regex("surface[0-9]+"), "surface");
    };
    const auto drawn_at_once = [&](const LinkResult &result) {
        ami_test::TempFolder dir("frequency_expected");
        write_plot(PlotId::kFrequency, dir.path().string(), config, line, result, trace, rx,
                   options);
        return masked(dir / "frequency_response.svg");
    };
    const std::string with_final = drawn_at_once(whole);
    ASSERT_NE(with_final.find("</svg>"), std::string::npos);
    ASSERT_NE(with_final, drawn_at_once(without_final)) << "the final codes' curve shows";
    struct Case {
        const char *name;
        unsigned cores;
        bool send;
    };
    for (const Case &c : {Case{"a child per plot", 8, true}, Case{"a child per group", 2, true},
                          Case{"codes never sent", 8, false}}) {
        SCOPED_TRACE(c.name);
        alarm(120); // a child left waiting for ever ends the test, not hangs it
        ami_test::TempFolder dir("frequency_child");
        const std::string path = dir.path().string();
        PlotChildren children(c.cores);
        children.start_after_init({path, config, line, at_init, trace, rx, options}, [](pid_t) {});
        if (c.send)
            children.start_after_time_domain(
                {path, config, line, at_time_domain, trace, rx, options}, [](pid_t) {});
        children.finish({path, config, line, without_final, trace, rx, options});
        alarm(0);
        EXPECT_EQ(masked(dir / "frequency_response.svg"),
                  c.send ? with_final : drawn_at_once(without_final));
    }
}

// The adaptation plot's child forked after the AMI_Init calls, handed the
// receiver's reports at the end of the time domain, draws the plot one
// process draws from the whole run's trace. finish is given no trace, so a
// plot it had to draw in process would be missing; where the reports never
// come, it is drawn in process from the trace finish is given.
TEST(PlotChildrenTest, AdaptationBeforeTheReportsIsTheAdaptationPlotOfTheWholeRun) {
    using namespace ami_link;
    const LinkConfig config;
    // What the other plots, drawn here where their children fail, draw from.
    LinkResult at_init;
    at_init.density.assign(
        static_cast<size_t>(EyeAccumulator::kDensityX) * EyeAccumulator::kDensityY, 0.0);
    at_init.density_vmax = 0.4;
    for (int i = 0; i < 40 * config.samples_per_bit; ++i)
        at_init.pulse_rx.push_back(std::exp(-std::pow((i - 300) / 40.0, 2)));
    at_init.pulse_channel = at_init.pulse_tx = at_init.pulse_rx;
    LinkResult whole = at_init;
    AdaptationHistory history(1000, 64);
    for (long bit = 39; bit < 8000; bit += 40)
        history.add(bit, "(Pyx_Tessaron_Rx(CDR1(phase_out " + std::to_string(100 + bit % 7) +
                             "))(coeff(0 " + std::to_string(8 - bit / 4000) + ")(1 " +
                             std::to_string(bit / 400) + ")(2 3)(3 -2)(4 1)(5 0)))");
    whole.adaptation = history.points();
    const AdaptationTrace trace = read_adaptation(whole.adaptation);
    ASSERT_EQ(trace.bit.size(), 50u) << "merged pairwise down to at most 64 points";
    const Channel channel;
    const ModelSetup rx;
    const PlotOptions options;
    const AdaptationTrace none;
    const auto masked = [](const std::filesystem::path &file) {
        return std::regex_replace(slurp(file), std::regex("surface[0-9]+"), "surface");
    };
    ami_test::TempFolder expected_dir("adaptation_expected");
    write_plot(PlotId::kAdaptation, expected_dir.path().string(), config, channel, whole, trace, rx,
               options);
    const std::string expected = masked(expected_dir / "adaptation.svg");
    ASSERT_NE(expected.find("</svg>"), std::string::npos);
    // With a child per plot the adaptation plot's own child draws it; on
    // two cores the frequency plot's child, after its own plot.
    struct Case {
        const char *name;
        bool send;
        unsigned cores;
    };
    for (const Case &c : {Case{"reports sent", true, 8}, Case{"reports never sent", false, 8},
                          Case{"reports sent, two cores", true, 2},
                          Case{"reports never sent, two cores", false, 2}}) {
        SCOPED_TRACE(c.name);
        alarm(120);
        ami_test::TempFolder dir("adaptation_child");
        const std::string path = dir.path().string();
        PlotChildren children(c.cores);
        children.start_after_init({path, config, channel, at_init, none, rx, options},
                                  [](pid_t) {});
        if (c.send)
            children.start_after_time_domain({path, config, channel, whole, none, rx, options},
                                             [](pid_t) {});
        children.finish({path, config, channel, whole, c.send ? none : trace, rx, options});
        alarm(0);
        EXPECT_EQ(masked(dir / "adaptation.svg"), expected);
    }
}

} // namespace
