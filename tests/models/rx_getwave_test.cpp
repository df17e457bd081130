// The receiver's AMI_GetWave: clock times and their room, the report, the
// clock loop's timing, the adaptation, block-size independence, instances,
// and whole links through our host.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <set>
#include <string>

#include "models/clock_room.h"
#include "models/rx/rx_record.h"
#include "models/rx/rx_tables.h"
#include "tests/models/rx_support.h"
// clang-format off
#include "tests/models/rx_reference.h"
// clang-format on

namespace {

using namespace rx_test;

const char kAllFixed[] = "(Pyx_Tessaron_Rx (CDR1 (mode \"fixed\")) (coeff (VGA_mode \"fixed\") "
                         "(mode \"fixed\")))";
// Fixed modes with zero codes: the signal path is linear around zero.
const char kQuiet[] = "(Pyx_Tessaron_Rx (CDR1 (mode \"fixed\")) (coeff (VGA_mode \"fixed\") "
                      "(mode \"fixed\") (0 8)))";

TEST(RxGetWaveTest, EmptyBlockReportsTheStartingPhase) {
    RxStarted s = start("(Pyx_Tessaron_Rx (CDR1 (mode \"fixed\") (phase_out 150)) (coeff (1 3)))");
    const int codes_before[6] = {s.model()->codes[0], s.model()->codes[1], s.model()->codes[2],
                                 s.model()->codes[3], s.model()->codes[4], s.model()->codes[5]};
    double clock[4] = {7, 7, 7, 7};
    char *out = nullptr;
    EXPECT_EQ(library().get_wave()(nullptr, 0, clock, &out, s.instance->memory()), 1);
    EXPECT_EQ(clock[0], -1.0);
    EXPECT_EQ(clock[1], 7.0);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(value_of(out, "phase_out"), "150");
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(s.model()->codes[k], codes_before[k]);
}

// A constant zero into fixed modes: zero out, every decision -1, an edge
// every N samples and no phase step, since the data never changes.
TEST(RxGetWaveTest, ZeroInputInFixedModes) {
    RxStarted s = start(kQuiet);
    s.model()->codes[0] = 8;
    Vec wave(32 * 300, 0.0);
    const ami_host::WaveRun run = ami_host::run_waveform(*s.instance, wave, {1000}, kSpb);
    for (double v : wave)
        ASSERT_NEAR(v, 0.0, 1e-15);
    const CDR &cdr = s.model()->cdr;
    for (int k = 0; k < cdr.nhist; ++k)
        EXPECT_EQ(cdr.history[k], -1.0);
    ASSERT_GT(run.clock_times.size(), 250u);
    for (size_t i = 1; i < run.clock_times.size(); ++i)
        ASSERT_NEAR(run.clock_times[i] - run.clock_times[i - 1], kBitTime, 1e-9 * kBitTime) << i;
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(s.model()->phase_pipe[k], 0);
    // No code moves in the fixed modes: every report is the same.
    for (const std::string &r : run.reports)
        EXPECT_EQ(r, run.reports.front());
}

// "ref" 3e-4 at N = 32: edges 32.0096 samples apart.
TEST(RxGetWaveTest, ReferenceOffsetStretchesTheClock) {
    RxStarted s = start("(Pyx_Tessaron_Rx (CDR1 (mode \"fixed\") (ref 0.0003)) (coeff (VGA_mode "
                        "\"fixed\") (mode \"fixed\")))");
    Vec wave(32 * 200, 0.0);
    const ami_host::WaveRun run = ami_host::run_waveform(*s.instance, wave, {}, kSpb);
    ASSERT_GT(run.clock_times.size(), 150u);
    for (size_t i = 1; i < run.clock_times.size(); ++i)
        ASSERT_NEAR((run.clock_times[i] - run.clock_times[i - 1]) / kSampleInterval, 32.0096, 1e-9)
            << i;
}

// Runs one sample per call and records, for each data instant (counted from
// 1), what the loop did there.
struct InstantLog {
    std::vector<int> cdr_wraps;   // instants where cdr_div wrapped to 0
    std::vector<int> adapt_wraps; // instants where adapt_div wrapped to 0
    std::vector<int> phase_steps; // instants where the edge moved by a step
    std::vector<int> setting_moves;
};

InstantLog log_instants(RxStarted &s, const Vec &input) {
    RxModel *rx = s.model();
    const CDR &cdr = rx->cdr;
    InstantLog log;
    int instants = 0;
    double clock[4];
    for (double x : input) {
        const double edge = *cdr.edge_countdown;
        const double data = *cdr.data_countdown;
        const int cdr_div = *rx->cdr_div, adapt_div = *rx->adapt_div;
        const double setting = rx->dfe.taps[0];
        char *out = nullptr;
        double v = x;
        library().get_wave()(&v, 1, clock, &out, rx);
        const double nominal = edge < 0 ? edge + (1 + cdr.ref_offset) * cdr.spb - 1 : edge - 1;
        if (data >= 0)
            continue;
        ++instants;
        if (*rx->cdr_div == 0 && cdr_div != 0)
            log.cdr_wraps.push_back(instants);
        if (*rx->adapt_div == 0 && adapt_div != 0)
            log.adapt_wraps.push_back(instants);
        if (std::fabs(*cdr.edge_countdown - nominal) > 1e-9)
            log.phase_steps.push_back(instants);
        if (rx->dfe.taps[0] != setting)
            log.setting_moves.push_back(instants);
    }
    return log;
}

// Updates come at every second data instant: the first phase decision at the
// 20th, its step applied four decisions later at the 100th; the first
// adaptation at the 64th. A zero input keeps |s| below Vref, so the setting
// rises by 0.125 each time.
TEST(RxGetWaveTest, DividersAndPipeTiming) {
    RxStarted zero = start("(Pyx_Tessaron_Rx (CDR1 (mode \"fixed\")) (coeff (0 4)))");
    zero.model()->codes[0] = 4;
    zero.model()->dfe.taps[0] = 4;
    const InstantLog quiet = log_instants(zero, Vec(32 * 200, 0.0));
    ASSERT_GE(quiet.cdr_wraps.size(), 2u);
    EXPECT_EQ(quiet.cdr_wraps[0], 20);
    EXPECT_EQ(quiet.cdr_wraps[1], 40);
    ASSERT_GE(quiet.adapt_wraps.size(), 2u);
    EXPECT_EQ(quiet.adapt_wraps[0], 64);
    EXPECT_EQ(quiet.adapt_wraps[1], 128);
    EXPECT_EQ(quiet.setting_moves, quiet.adapt_wraps);
    EXPECT_EQ(zero.model()->dfe.taps[0], 4 + 0.125 * static_cast<double>(quiet.adapt_wraps.size()));

    // A clock pattern sampled off its centre makes the detector vote; the
    // first step lands at the 100th instant, then every 20th.
    RxStarted clocked = start(kAllFixed);
    Vec pattern(32 * 200);
    for (size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = (i / 32) % 2 ? 0.2 : -0.2;
    const InstantLog voting = log_instants(clocked, pattern);
    ASSERT_FALSE(voting.phase_steps.empty());
    EXPECT_EQ(voting.phase_steps[0], 100);
    for (int step : voting.phase_steps)
        EXPECT_EQ(step % 20, 0) << step;
}

// The receiver writes at most one entry per bit of the block and the
// terminator, even when its clock runs faster than the bits: with "ref"
// -3e-4 a block of 10 000 bits holds more edges than bits.
TEST(RxGetWaveTest, ClockTimesNeverPassTheirRoom) {
    RxStarted s = start("(Pyx_Tessaron_Rx (CDR1 (mode \"fixed\") (ref -0.0003)) (coeff (VGA_mode "
                        "\"fixed\") (mode \"fixed\")))");
    const long bits = 10000;
    Vec wave(static_cast<size_t>(bits * kSpb), 0.0);
    Vec clock(static_cast<size_t>(bits) + 1 + 8, 12345.0); // exact room, then guards
    char *out = nullptr;
    library().get_wave()(wave.data(), bits * kSpb, clock.data(), &out, s.instance->memory());
    EXPECT_EQ(clock[static_cast<size_t>(bits)], -1.0) << "every slot used, then the terminator";
    for (size_t i = static_cast<size_t>(bits) + 1; i < clock.size(); ++i)
        EXPECT_EQ(clock[i], 12345.0) << i;
    for (long i = 1; i < bits; ++i)
        ASSERT_GT(clock[static_cast<size_t>(i)], clock[static_cast<size_t>(i - 1)]);
    // The unreported edges were still tracked: the next block goes on.
    Vec more(32 * 100, 0.0);
    const auto next = s.instance->get_wave(more.data(), 3200, kSpb);
    ASSERT_FALSE(next.clock_times.empty());
    EXPECT_GT(next.clock_times[0], clock[static_cast<size_t>(bits - 1)]);
    EXPECT_NEAR(next.clock_times[1] - next.clock_times[0], 31.9904 * kSampleInterval, 1e-18);
}

// The report without the count of lost clock edges.
std::string without_dropped(std::string report) {
    const size_t at = report.find("(clock_times_dropped ");
    if (at != std::string::npos)
        report.erase(at, report.find(')', at) + 1 - at);
    return report;
}

// The same waveform cut into blocks of any size gives the same samples and
// final codes. Cuts of whole bits give the same clock times; a cut into
// pieces of a bit and a fraction can take only the whole bits' times per
// call, and what it reads is the whole run's times in order.
TEST(RxGetWaveTest, BlockSizesDoNotMatter) {
    const Vec input = ami_host::through_channel(
        ami_host::nrz_wave(ami_host::prbs7_bits(1500), kSpb), lossy_channel(16), kSampleInterval);
    auto run = [&](const std::vector<long> &blocks) {
        RxStarted s = start(nullptr);
        Vec wave = input;
        ami_host::WaveRun r = ami_host::run_waveform(*s.instance, wave, blocks, kSpb);
        return std::tuple{wave, r.clock_times, r.reports.back()};
    };
    const auto whole = run({});
    EXPECT_EQ(std::get<2>(whole), without_dropped(std::get<2>(whole)));
    for (const std::vector<long> &blocks : {std::vector<long>{1280}, {511 * 32, 513 * 32}, {32}}) {
        const auto cut = run(blocks);
        EXPECT_EQ(std::get<0>(cut), std::get<0>(whole)) << blocks[0];
        EXPECT_EQ(std::get<1>(cut), std::get<1>(whole)) << blocks[0];
        EXPECT_EQ(std::get<2>(cut), std::get<2>(whole)) << blocks[0];
    }
    for (const std::vector<long> &blocks :
         {std::vector<long>{1}, {7}, {1000}, {3, 1, 4, 1, 5}, {33}}) {
        const auto cut = run(blocks);
        EXPECT_EQ(std::get<0>(cut), std::get<0>(whole)) << blocks[0];
        EXPECT_EQ(without_dropped(std::get<2>(cut)), std::get<2>(whole)) << blocks[0];
        const Vec &all = std::get<1>(whole);
        size_t at = 0;
        for (double t : std::get<1>(cut)) {
            while (at < all.size() && all[at] != t)
                ++at;
            ASSERT_LT(at, all.size())
                << blocks[0] << ": a time the whole run has not, or out of order";
        }
    }
}

// The feedback delay lines are fixed in seconds, so the bit sets how many
// times a stretch between data instants goes round them: a sample at a
// time at 3.125 ps, under once at 25 ps, about twice at 100 ps, seven times
// at 400 ps, and past the longest stretch taken at once at 800 ps. The
// sample interval sets their lengths: 14 and 17 places at 3.125 ps; at
// 50 / 191.2 ps the 50 ps line is 192 places, the longest the block holds in
// a straight window (which then moves back to its start every few
// stretches), and at 0.26 ps 193, so that both step in their rings. A whole
// block steps the lines a stretch at a time, blocks of one sample one step
// at a time, blocks that cut stretches write the lines back part way; all
// give the same samples and codes.
TEST(RxGetWaveTest, DelayLinesStepAlikeAtEveryBit) {
    // Fixed taps feed every decision back through both lines.
    const char *const fixed_taps =
        "(Pyx_Tessaron_Rx (coeff (mode \"fixed\") (1 5) (2 3) (3 -2) (4 1)))";
    struct LineCase {
        const char *params;
        double bit_time, T;
        int places; // the 50 ps line's: its delay over T, plus a half, rounded up
    };
    const double T_192 = 50e-12 / 191.2, T_193 = 0.26e-12;
    for (const LineCase &c : {LineCase{fixed_taps, 3.125e-12, kSampleInterval, 17},
                              {nullptr, 6.25e-12, kSampleInterval, 17},
                              {fixed_taps, 6.25e-12, kSampleInterval, 17},
                              {fixed_taps, 12.5e-12, kSampleInterval, 17},
                              {nullptr, 25e-12, kSampleInterval, 17},
                              {nullptr, 100e-12, kSampleInterval, 17},
                              {fixed_taps, 100e-12, kSampleInterval, 17},
                              {nullptr, 200e-12, kSampleInterval, 17},
                              {nullptr, 400e-12, kSampleInterval, 17},
                              {nullptr, 800e-12, kSampleInterval, 17},
                              {fixed_taps, 25e-12, T_192, 192},
                              {fixed_taps, 50e-12, T_192, 192},
                              {fixed_taps, 25e-12, T_193, 193},
                              {fixed_taps, 50e-12, T_193, 193}}) {
        SCOPED_TRACE(c.bit_time);
        SCOPED_TRACE(c.T);
        SCOPED_TRACE(c.params != nullptr ? c.params : "defaults");
        const int spb = static_cast<int>(std::lround(c.bit_time / c.T));
        const Vec input =
            ami_host::through_channel(ami_host::nrz_wave(ami_host::prbs7_bits(300), spb),
                                      lossy_channel(16, kRow, c.T, c.bit_time), c.T);
        auto run = [&](const std::vector<long> &blocks) {
            RxStarted s =
                start(c.params, lossy_channel(16, kRow, c.T, c.bit_time), 0, c.T, c.bit_time);
            EXPECT_EQ(s.model()->dly_tap1.nbuf, c.places);
            Vec wave = input;
            const ami_host::WaveRun r = ami_host::run_waveform(*s.instance, wave, blocks, spb);
            return std::pair{wave, without_dropped(r.reports.back())};
        };
        const auto whole = run({});
        // Blocks of one sample step the lines one place a call; the others
        // split stretches part way, so that a block starts and ends inside
        // what a stretch wrote.
        for (const std::vector<long> &blocks :
             {std::vector<long>{1}, {7}, {31, 1, 97}, {16, 17}, {4096}}) {
            SCOPED_TRACE(blocks[0]);
            const auto cut = run(blocks);
            EXPECT_EQ(cut.first, whole.first);
            EXPECT_EQ(cut.second, whole.second);
        }
    }
}

// A host that gives clock_times exactly the entries a host may give, one per
// whole bit of the block plus the terminator, under NaN guards, and keeps
// every time it reads.
struct ExactHost {
    RxStarted s;
    double T, bit_time;
    Vec times;
    long calls_over = 0;  // calls that touched a guard or left no terminator
    long room_wasted = 0; // calls that left room free while edges waited
    std::string report;

    static constexpr size_t kGuards = 8;

    ExactHost(RxStarted started, double sample_interval, double bit)
        : s(std::move(started)), T(sample_interval), bit_time(bit) {}

    void call(double *wave, long n, long whole_bits) {
        Vec clock(static_cast<size_t>(whole_bits) + 1 + kGuards, std::nan(""));
        char *out = nullptr;
        library().get_wave()(wave, n, clock.data(), &out, s.model());
        long count = 0;
        while (count <= whole_bits && clock[static_cast<size_t>(count)] != -1.0)
            times.push_back(clock[static_cast<size_t>(count++)]);
        bool over = count > whole_bits;
        for (size_t g = static_cast<size_t>(whole_bits) + 1; g < clock.size(); ++g)
            over = over || !std::isnan(clock[g]);
        calls_over += over;
        room_wasted += waiting() > 0 && count < whole_bits;
        report = out != nullptr ? out : "";
    }

    int waiting() const { return pyx_rx::instance_of(*s.model()).clock_carry.waiting; }
    long dropped() const {
        const std::string v = value_of(report, "clock_times_dropped");
        return v == "<missing>" ? 0 : std::stol(v);
    }
};

// Bit times that are no whole number of samples, as the ratio p / q of bit
// time to sample interval: the receiver's N rounds it (halves down), so its
// clock ticks faster than the bits wherever N is below the ratio. A zero
// input into fixed modes keeps the clock from moving: edge k lies at
// (x0 + 1 + k N) samples, x0 the edge countdown that AMI_Init left.
struct RatioCase {
    const char *label;
    long p, q; // bit time / sample interval = p / q
    int N;     // the receiver's samples per bit
    long room; // whole bits in 5000 samples
};

TEST(RxGetWaveTest, ClockTimesFitTheSmallestArray) {
    const RatioCase cases[] = {
        {"1.5", 3, 2, 1, 3333},   {"2.4", 12, 5, 2, 2083}, {"2.5", 5, 2, 2, 2000},
        {"3.3", 33, 10, 3, 1515}, {"8.5", 17, 2, 8, 588},  {"32.0096", 200060, 6250, 32, 156},
    };
    const long W = 5000;
    for (const RatioCase &c : cases) {
        const double T = 0x1p-36; // about 14.6 ps, and 1.5, 2.5 and 8.5 of it exact
        const double bit_time = T * static_cast<double>(c.p) / static_cast<double>(c.q);
        const long one_bit = (c.p + c.q - 1) / c.q; // the shortest block of a whole bit
        for (const std::vector<long> &blocks :
             {std::vector<long>{W}, {1}, {one_bit}, {3, 1, 4, 1, 5}, {40 * c.p / c.q + 1}}) {
            SCOPED_TRACE(std::string(c.label) + " blocks of " + std::to_string(blocks[0]));
            ExactHost host(start(kAllFixed, lossy_channel(16, kRow, T, bit_time), 0, T, bit_time),
                           T, bit_time);
            ASSERT_EQ(host.s.model()->cdr.spb, c.N);
            const double x0 = *host.s.model()->cdr.edge_countdown;
            Vec wave(static_cast<size_t>(W), 0.0);
            size_t which = 0;
            for (long at = 0; at < W;) {
                const long n = std::min(blocks[which++ % blocks.size()], W - at);
                host.call(wave.data() + at, n, n * c.q / c.p);
                at += n;
            }
            EXPECT_EQ(host.calls_over, 0) << "written past the smallest clock_times";
            EXPECT_EQ(host.room_wasted, 0);
            long edges = 0;
            while (x0 + 1 + static_cast<double>(edges * c.N) < static_cast<double>(W))
                ++edges;
            // Every edge read once, in order, on its place; none missing
            // but those counted as dropped or still waiting.
            EXPECT_EQ(static_cast<long>(host.times.size()) + host.dropped() + host.waiting(),
                      edges);
            EXPECT_LE(host.waiting(), 16);
            long last = -1;
            for (double t : host.times) {
                const double k = (t / T - x0 - 1) / c.N;
                ASSERT_NEAR(k, std::round(k), 1e-6);
                ASSERT_GT(std::lround(k), last);
                last = std::lround(k);
            }
            if (host.dropped() == 0) {
                EXPECT_EQ(last + 1, static_cast<long>(host.times.size()));
            }
            if (blocks[0] == W) {
                EXPECT_EQ(static_cast<long>(host.times.size()), std::min(c.room, edges));
            }
            if (blocks[0] == 1) {
                EXPECT_TRUE(host.times.empty()) << "a block shorter than a bit holds no edge";
            }
        }
    }
}

// The room at the ratios hosts really give, decimal times included. The
// expected counts were worked out apart from the model, with exact rationals
// of the doubles and both floating-point quotients (clock_room in
// tools/make_rx_reference_vectors.py).
struct RoomCase {
    const char *why;
    double sample_interval, bit_time;
    long wave_size, room;
};

TEST(RxGetWaveTest, ClockRoomIsTheSmallestAnyHostGives) {
    const RoomCase cases[] = {
        {"whole ratio, the quotient 1499.9999999999998", 3.125e-12, 100e-12, 48000, 1500},
        {"whole ratio from a rounded bit_time / 9", 100e-12 / 9, 100e-12, 9000, 1000},
        {"whole ratio, a block shorter than a bit", 100e-12 / 9, 100e-12, 8, 0},
        {"whole ratio, a bit and a fraction", 3.125e-12, 100e-12, 63, 1},
        {"1.5: one quotient 193.99999999999997", 1e-12, 1.5e-12, 291, 193},
        {"1.5: the exact count below both quotients", 1e-12, 1.5e-12, 3, 1},
        {"2.4: the first quotient lowest", 1e-12, 2.4e-12, 3852, 1604},
        {"8.5: the first quotient lowest", 1e-12, 8.5e-12, 493, 57},
        {"3.3: the exact count below both quotients", 1e-12, 3.3e-12, 33, 9},
        {"3.3: the second quotient lowest", 1e-12, 3.3e-12, 165, 49},
        {"3.3: far from a whole count", 1e-12, 3.3e-12, 100, 30},
        {"two bits per sample", 1e-12, 0.5e-12, 10, 10},
        {"no bit time", 1e-12, 0.0, 10, 0},
        {"NaN bit time", 1e-12, std::nan(""), 10, 0},
    };
    for (const RoomCase &c : cases)
        EXPECT_EQ(ami_clock::clock_room(c.wave_size, c.sample_interval, c.bit_time), c.room)
            << c.why;
}

// At 1 ps in 1.5 ps the receiver's clock ticks every sample, so every call
// fills its room: a host that floors 291 · 1 ps / 1.5 ps in floating point
// gives 193 entries and the terminator, and nothing is written past them.
TEST(RxGetWaveTest, NoSlotPastAFloatingPointHostsArray) {
    const double T = 1e-12, bit_time = 1.5e-12;
    ExactHost host(start(kAllFixed, lossy_channel(16, kRow, T, bit_time), 0, T, bit_time), T,
                   bit_time);
    Vec wave(291 * 20, 0.0);
    for (size_t at = 0; at < wave.size(); at += 291)
        host.call(wave.data() + at, 291, static_cast<long>(std::floor(291 * T / bit_time)));
    EXPECT_EQ(host.calls_over, 0);
    EXPECT_EQ(static_cast<long>(host.times.size()), 20 * 193);
}

// A host that reads every clock time as a time, across blocks of one bit
// and more, with the clock faster than the bits ("ref" below 0): it sees
// every edge of the whole run once, in order, and no edge is lost.
TEST(RxGetWaveTest, EveryEdgeOnceAcrossBlocks) {
    const long bits = 6000;
    const Vec input = ami_host::through_channel(
        ami_host::nrz_wave(ami_host::prbs7_bits(bits), kSpb), lossy_channel(16), kSampleInterval);
    const long W = static_cast<long>(input.size());
    for (const char *ref : {"0", "-0.0002", "-0.0003"}) {
        const std::string params = std::string("(Pyx_Tessaron_Rx (CDR1 (ref ") + ref + ")))";
        // The waveform in blocks, then 64 bits of silence that takes what waits.
        auto run = [&](const std::vector<long> &blocks) {
            ExactHost host(start(params.c_str()), kSampleInterval, kBitTime);
            Vec wave = input;
            size_t which = 0;
            for (long at = 0; at < W;) {
                const long n =
                    blocks.empty() ? W : std::min(blocks[which++ % blocks.size()], W - at);
                host.call(wave.data() + at, n, n / kSpb);
                at += n;
            }
            Vec silence(64 * kSpb, 0.0);
            host.call(silence.data(), 64 * kSpb, 64);
            return std::pair{std::move(host), wave};
        };
        const auto [whole, whole_wave] = run({});
        long in_wave = 0;
        for (double t : whole.times)
            in_wave += t < static_cast<double>(W) * kSampleInterval;
        ASSERT_GE(in_wave, bits - 2) << ref;
        for (const std::vector<long> &blocks :
             {std::vector<long>{kSpb}, {2 * kSpb, kSpb, 3 * kSpb}, {7 * kSpb}, {40 * kSpb}}) {
            SCOPED_TRACE(std::string("ref ") + ref + ", blocks of " + std::to_string(blocks[0]));
            const auto [cut, cut_wave] = run(blocks);
            EXPECT_EQ(cut_wave, whole_wave);
            EXPECT_EQ(cut.calls_over, 0);
            EXPECT_EQ(cut.room_wasted, 0);
            EXPECT_EQ(cut.dropped(), 0);
            ASSERT_GE(cut.times.size(), static_cast<size_t>(in_wave));
            for (size_t i = 0; i < static_cast<size_t>(in_wave); ++i)
                ASSERT_EQ(cut.times[i], whole.times[i]) << i;
            for (size_t i = 1; i < cut.times.size(); ++i)
                ASSERT_GT(cut.times[i] - cut.times[i - 1], 0.5 * kBitTime) << i;
        }
    }
}

// Blocks of a bit and a quarter give room for one edge each: a fifth of the
// edges are lost, and our host's clock reader puts each one between two
// edges read back where it was.
TEST(RxGetWaveTest, HostReaderRestoresDroppedEdges) {
    ExactHost host(start(kAllFixed), kSampleInterval, kBitTime);
    const double x0 = *host.s.model()->cdr.edge_countdown;
    const long W = 3000 * kSpb;
    Vec wave(static_cast<size_t>(W), 0.0);
    for (long at = 0; at < W; at += 40)
        host.call(wave.data() + at, 40, 1);
    ASSERT_GT(host.dropped(), 500);
    ami_host::ClockReader reader(kBitTime);
    reader.take(host.times);
    const ami_host::ClockReading &r = reader.reading();
    // Up to the last edge read, every edge of the clock, each in its place.
    EXPECT_EQ(r.left_out, 0);
    EXPECT_GT(r.filled, 500);
    ASSERT_EQ(r.edges.size(), host.times.size() + static_cast<size_t>(r.filled));
    EXPECT_EQ(r.edges.back(), host.times.back());
    for (size_t k = 0; k < r.edges.size(); ++k)
        ASSERT_NEAR(r.edges[k] / kSampleInterval, x0 + 1 + static_cast<double>(k) * kSpb, 1e-6)
            << k;
}

TEST(RxGetWaveTest, InstancesAreIndependent) {
    const Vec input = ami_host::through_channel(ami_host::nrz_wave(ami_host::prbs7_bits(600), kSpb),
                                                lossy_channel(12), kSampleInterval);
    const char *a = nullptr;
    const char *b = "(Pyx_Tessaron_Rx (CDR1 (ref 0.0002)) (coeff (offset_cancel 1)) (preamp "
                    "(offset 0.01) (cs 5e-13)))";
    auto alone = [&](const char *params) {
        RxStarted s = start(params, lossy_channel(12));
        Vec wave = input;
        ami_host::run_waveform(*s.instance, wave, {640}, kSpb);
        return wave;
    };
    const Vec wave_a = alone(a), wave_b = alone(b);
    RxStarted first = start(a, lossy_channel(12)), second = start(b, lossy_channel(12));
    Vec wa = input, wb = input;
    for (size_t at = 0; at < input.size(); at += 640) {
        second.instance->get_wave(wb.data() + at, 640, kSpb);
        first.instance->get_wave(wa.data() + at, 640, kSpb);
    }
    EXPECT_EQ(wa, wave_a);
    EXPECT_EQ(wb, wave_b);
    EXPECT_NE(wave_a, wave_b);
}

// A whole link: the default receiver on a 16 dB line locks, makes no error
// once Ignore_Bits have passed, and its codes stay within a few codes.
TEST(RxLinkTest, DefaultReceiverLocksOnALossyLine) {
    const long ignore_bits = 33000; // Ignore_Bits of the kit's .ami file
    const Link link = run_link(nullptr, 16, ignore_bits + 7000);
    const BitErrors errors = count_errors(link, ignore_bits);
    EXPECT_GT(errors.compared, 6900);
    EXPECT_EQ(errors.errors, 0) << "last error at bit " << errors.last_error;
    // One clock time per bit.
    const Vec &t = link.run.clock_times;
    ASSERT_GT(t.size(), static_cast<size_t>(ignore_bits));
    for (size_t i = static_cast<size_t>(ignore_bits); i < t.size(); ++i)
        ASSERT_NEAR(t[i] - t[i - 1], kBitTime, 0.05 * kBitTime) << i;
    // After Ignore_Bits the codes wander by a few codes at most.
    const size_t first = static_cast<size_t>(ignore_bits / 40);
    for (const char *code : {"0", "1", "2", "3", "4"}) {
        int lo = 99, hi = -99;
        for (size_t b = first; b < link.run.reports.size(); ++b) {
            const int v = std::stoi(value_of(link.run.reports[b], code));
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        EXPECT_LE(hi - lo, 4) << "code " << code;
    }
    // The adaptation moved something from where AMI_Init left it.
    EXPECT_NE(link.run.reports.back().substr(link.run.reports.back().find("(coeff")),
              link.init.parameters_out.substr(link.init.parameters_out.find("(coeff"), 46));
}

// The transmitter and the receiver back to back on one waveform.
TEST(RxLinkTest, TransmitterThenReceiver) {
    const ami_host::ModelLibrary tx(AMI_TX_LIBRARY);
    ami_host::ModelInstance tx_instance(tx);
    Vec channel = lossy_channel(14);
    Vec tx_impulse = channel;
    tx_instance.init(tx_impulse, kRow, 0, kSampleInterval, kBitTime,
                     "(Pyx_Tessaron_Tx (Tx_Post_Tap_Ctrl 20))");
    const std::vector<int> bits = ami_host::prbs7_bits(6000);
    Vec wave = ami_host::nrz_wave(bits, kSpb);
    ami_host::run_waveform(tx_instance, wave, {1280}, kSpb);
    Link link;
    link.bits = bits;
    link.output = ami_host::through_channel(wave, channel, kSampleInterval);
    RxStarted rx = start(nullptr, tx_impulse);
    link.run = ami_host::run_waveform(*rx.instance, link.output, {1280}, kSpb);
    const BitErrors errors = count_errors(link, 3000);
    EXPECT_EQ(errors.errors, 0) << "last error at bit " << errors.last_error;
}

} // namespace

// ---- the peaking filter at every sample interval it accepts ---------------

namespace filter_forms {

using Cx = std::complex<long double>;

// The sum of a setting's sections in closed form, for an input of `scale`
// at sample 0: h[0] = r (1 - e^{pT/2}), h[n] = r (1 - e^{pT}) e^{p(n - 1/2)T}.
Vec sections_response(double cs, int setting, double T, long n, double scale) {
    const pyx_rx::FilterSet set = pyx_rx::filter_set_for(cs);
    Vec h(static_cast<size_t>(n), 0.0);
    for (int j = 0; j < set.terms; ++j) {
        const Complex pc = set.poles[setting * set.terms + j];
        const Complex rc = set.residues[setting * set.terms + j];
        const Cx p(pc.re, pc.im), r(rc.re, rc.im);
        const long double t = T;
        h[0] += static_cast<double>(scale * (r * (1.0L - std::exp(p * t / 2.0L))).real());
        // Stepped by e^{pT} in extended precision: over the lengths here its
        // rounding stays far below the tolerances.
        const Cx step = std::exp(p * t);
        Cx term = r * (1.0L - step) * std::exp(p * t / 2.0L);
        for (long k = 1; k < n; ++k) {
            h[static_cast<size_t>(k)] += static_cast<double>(scale * term.real());
            term *= step;
        }
    }
    return h;
}

// The largest difference as a fraction of the reference's peak; NaN counts
// as infinitely far.
double relative_error(const Vec &got, const Vec &want) {
    double peak = 0, diff = 0;
    for (size_t k = 0; k < want.size(); ++k) {
        peak = std::fmax(peak, std::fabs(want[k]));
        const double d = std::fabs(got[k] - want[k]);
        diff = std::isnan(d) ? INFINITY : std::fmax(diff, d);
    }
    return diff / peak;
}

struct Case {
    const char *name;
    double cs;
    double T;
    bool sections; // the expanded recursion fails its check here
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class RxFilterForms : public ::testing::TestWithParam<Case> {};

// Every setting in fixed modes with zero codes, the impulse response short
// of 16 bits so that AMI_Init runs the peaking filter only: its output is
// the sum of the sections within the stated tolerance (1e-3 of the peak)
// where the expanded recursion runs, and within 1e-9 where the sections
// themselves run. AMI_GetWave on a small impulse stays between the two
// table points around zero, where both curves are straight lines through
// zero: its output over their slopes is the filter's.
TEST_P(RxFilterForms, InitAndGetWaveFollowTheSections) {
    const Case c = GetParam();
    constexpr long kBits = 2000; // samples per bit
    constexpr long kRowSamples = 16 * kBits - 1;
    constexpr long kWave = 24000;
    const double slopes = (0.009368 / 0.00597) * (0.00808 / 0.00597);
    const double tolerance = c.sections ? 1e-9 : 1e-3;
    for (int s = 0; s < 16; ++s) {
        SCOPED_TRACE("setting " + std::to_string(s));
        char cs[32];
        std::snprintf(cs, sizeof cs, "%g", c.cs);
        const std::string params = "(Pyx_Tessaron_Rx (preamp (cs " + std::string(cs) +
                                   ")) (CDR1 (mode \"fixed\")) (coeff (VGA_mode \"fixed\") (mode "
                                   "\"fixed\") (0 " +
                                   std::to_string(s) + ") (1 0) (2 0) (3 0) (4 0) (5 0)))";
        Vec impulse(static_cast<size_t>(kRowSamples), 0.0);
        impulse[0] = 1 / c.T;
        ami_host::ModelInstance instance(library());
        const ami_host::InitResult init =
            instance.init(impulse, kRowSamples, 0, c.T, kBits * c.T, params.c_str());
        EXPECT_EQ(init.message.find("**Warning** Peaking filter") != std::string::npos, c.sections)
            << init.message;
        EXPECT_LE(relative_error(impulse, sections_response(c.cs, s, c.T, kRowSamples, 1 / c.T)),
                  tolerance);

        Vec wave(static_cast<size_t>(kWave), 0.0);
        wave[0] = 1e-4;
        ami_host::run_waveform(instance, wave, {7001, 1, 333}, kBits);
        for (double &v : wave)
            v /= slopes;
        EXPECT_LE(relative_error(wave, sections_response(c.cs, s, c.T, kWave, 1e-4)), tolerance);
    }
}

// The 10-term set at 1 ps, where its expanded recursion diverges: with the
// setting and the taps adapting (every setting's sections run on the
// waveform, so a change of setting switches between responses that have
// seen the same input), the receiver locks on a 16 dB line: its output
// stays bounded and follows the bits.
TEST(RxFilterFormsLink, TenTermsAdaptAtOnePicosecond) {
    constexpr double T = 1e-12;
    constexpr int spb = 100;
    const std::vector<int> bits = ami_host::prbs7_bits(5000);
    Vec channel = lossy_channel(16, 12800, T);
    Vec wave = ami_host::through_channel(ami_host::nrz_wave(bits, spb), channel, T);
    ami_host::ModelInstance instance(library());
    const ami_host::InitResult init =
        instance.init(channel, 12800, 0, T, kBitTime,
                      "(Pyx_Tessaron_Rx (preamp (cs 5e-13)) (coeff (VGA_mode \"adapt\") (mode "
                      "\"adapt\") (0 4)))");
    EXPECT_NE(init.message.find("**Warning** Peaking filter (cs 5e-13 F, 10 terms) not stable"),
              std::string::npos)
        << init.message;
    for (double v : channel)
        ASSERT_TRUE(std::isfinite(v) && std::fabs(v) < 1e12);
    // Whole bits per block, so that every edge has its room in clock_times.
    const ami_host::WaveRun run = ami_host::run_waveform(instance, wave, {4000, 300}, spb);
    for (double v : wave)
        ASSERT_TRUE(std::isfinite(v) && std::fabs(v) <= 0.3);
    std::vector<int> decided;
    for (double t : run.clock_times) {
        const long at = std::lround(t / T + spb / 2.0);
        if (at >= 0 && at < static_cast<long>(wave.size()))
            decided.push_back(wave[static_cast<size_t>(at)] > 0 ? 1 : 0);
    }
    ASSERT_GT(decided.size(), 4900u);
    long fewest = -1;
    for (long lag = 0; lag < 64; ++lag) {
        long errors = 0;
        for (size_t k = decided.size() - 1000; k < decided.size(); ++k)
            errors += decided[k] != bits[k - static_cast<size_t>(lag)];
        fewest = fewest < 0 || errors < fewest ? errors : fewest;
    }
    // At 100 samples per bit the loop is still settling after 5000 bits
    // (the 6-term sets, whose recursion passes, make tens of errors here);
    // an output that diverges or sticks gets half the bits wrong.
    EXPECT_LE(fewest, 5);
    std::set<std::string> settings;
    for (const std::string &r : run.reports)
        settings.insert(value_of(r, "0"));
    EXPECT_GT(settings.size(), 1u) << "the setting adapted";
}

// The four sets ("cs" 5e-14, 2e-13, 3e-13, 5e-13) from 3.125 ps down to
// 0.5 ps; the 10-term set's expanded recursion fails from 2 ps down.
const Case kCases[] = {
    {"small_3125fs", 5e-14, 3.125e-12, false},   {"small_2fs", 5e-14, 2e-12, false},
    {"small_1250fs", 5e-14, 1.25e-12, false},    {"small_1ps", 5e-14, 1e-12, false},
    {"small_500fs", 5e-14, 5e-13, false},        {"medium_3125fs", 2e-13, 3.125e-12, false},
    {"medium_2ps", 2e-13, 2e-12, false},         {"medium_1250fs", 2e-13, 1.25e-12, false},
    {"medium_1ps", 2e-13, 1e-12, false},         {"medium_500fs", 2e-13, 5e-13, false},
    {"nominal_3125fs", 3e-13, 3.125e-12, false}, {"nominal_2ps", 3e-13, 2e-12, false},
    {"nominal_1250fs", 3e-13, 1.25e-12, false},  {"nominal_1ps", 3e-13, 1e-12, false},
    {"nominal_500fs", 3e-13, 5e-13, false},      {"large_3125fs", 5e-13, 3.125e-12, false},
    {"large_2500fs", 5e-13, 2.5e-12, false},     {"large_2ps", 5e-13, 2e-12, true},
    {"large_1560fs", 5e-13, 1.5625e-12, true},   {"large_1250fs", 5e-13, 1.25e-12, true},
    {"large_1ps", 5e-13, 1e-12, true},           {"large_750fs", 5e-13, 7.5e-13, true},
    {"large_500fs", 5e-13, 5e-13, true},
};
INSTANTIATE_TEST_SUITE_P(Sets, RxFilterForms, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &param) {
                             return std::string(param.param.name);
                         });

} // namespace filter_forms

// ---- reference vectors ------------------------------------------------------

namespace {

using namespace rx_test;

class RxGetWaveReference : public ::testing::TestWithParam<RxReference> {};

// The waveform after AMI_Init, in the reference's blocks: every output
// sample, every clock time and every block's report, bit for bit, against
// values computed from the definitions by tools/make_rx_reference_vectors.py
// (the loop's sums have one order; the shaped response only decides the
// starting state, which rounding in its sums does not move).
TEST_P(RxGetWaveReference, MatchesTheDefinitions) {
    const RxReference &r = GetParam();
    RxStarted s = start_reference(r);
    Vec wave(r.wave, r.wave + r.wave_size);
    std::vector<double> times;
    long at = 0;
    for (int b = 0; b < r.nblocks; ++b) {
        const auto block = s.instance->get_wave(wave.data() + at, r.blocks[b],
                                                std::round(r.bit_time / r.sample_interval));
        at += r.blocks[b];
        times.insert(times.end(), block.clock_times.begin(), block.clock_times.end());
        const int *want = r.reports + 7 * b;
        EXPECT_EQ(value_of(block.parameters_out, "phase_out"), std::to_string(want[0]))
            << "block " << b;
        const char *names[6] = {"0", "1", "2", "3", "4", "5"};
        for (int k = 0; k < 6; ++k)
            EXPECT_EQ(value_of(block.parameters_out, names[k]), std::to_string(want[k + 1]))
                << "block " << b << " code " << names[k];
        // The whole text, as the tree writer lays it out, after every block
        // (the model keeps the last text and writes only what changed).
        std::string text =
            "(Pyx_Tessaron_Rx(CDR1(phase_out " + std::to_string(want[0]) + "))(coeff";
        for (int k = 0; k < 6; ++k)
            text += std::string("(") + names[k] + " " + std::to_string(want[k + 1]) + ")";
        EXPECT_EQ(block.parameters_out, text + "))") << "block " << b;
    }
    ASSERT_EQ(times.size(), static_cast<size_t>(r.ntimes));
    for (size_t i = 0; i < times.size(); ++i)
        ASSERT_EQ(times[i], r.times[i]) << "clock time " << i;
    for (long i = 0; i < r.wave_size; ++i)
        ASSERT_EQ(wave[static_cast<size_t>(i)], r.out[i]) << "sample " << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, RxGetWaveReference, ::testing::ValuesIn(kRxReferences),
                         reference_name);

} // namespace
