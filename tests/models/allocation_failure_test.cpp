// Set-ups and the transmitter's AMI_Init under an allocator that fails on
// its k-th call: each either completes, or releases what it got and hands
// out its pass-through form; nothing leaks and nothing crashes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/ami_limits.h"
#include "host/ami_host.h"
#include "toolkit/Orvane_AMI_Model.h"

extern "C" void *__libc_malloc(size_t);
extern "C" void *__libc_calloc(size_t, size_t);
extern "C" void *__libc_realloc(void *, size_t);
extern "C" void __libc_free(void *);

namespace {

// The allocator's plan: while armed, fail the call that finds `countdown`
// at 0; count the blocks handed out and freed while `tracking`.
struct Plan {
    long calls = 0; // allocations asked for while tracking
    long fail_at = -1;
    long countdown = -1;
    bool failed = false;
    bool tracking = false;
    long live = 0;
};
thread_local Plan plan;

// Failures happen only between arm() and disarm(), around the call under
// test; the test's own allocations stay out of it.
void arm() { plan.countdown = plan.fail_at; }
void disarm() { plan.countdown = -1; }

bool fail_now() {
    if (plan.countdown < 0)
        return false;
    if (plan.countdown-- == 0) {
        plan.failed = true;
        return true;
    }
    return false;
}

void *counted(void *p) {
    if (plan.tracking) {
        ++plan.calls;
        if (p != nullptr)
            ++plan.live;
    }
    return p;
}

} // namespace

extern "C" void *malloc(size_t n) { return fail_now() ? nullptr : counted(__libc_malloc(n)); }
extern "C" void *calloc(size_t a, size_t b) {
    return fail_now() ? nullptr : counted(__libc_calloc(a, b));
}
extern "C" void *realloc(void *p, size_t n) {
    if (fail_now())
        return nullptr;
    void *q = __libc_realloc(p, n);
    if (p == nullptr)
        counted(q);
    else if (plan.tracking)
        ++plan.calls;
    return q;
}
extern "C" void free(void *p) {
    if (p != nullptr && plan.tracking)
        --plan.live;
    __libc_free(p);
}

namespace {

using Vec = std::vector<double>;

// Runs `attempt` with the k-th allocation after its arm() failing, k = 0, 1, ... until an
// attempt meets no failure. Returns how many attempts failed.
int fail_each_allocation(const std::function<void(bool failed)> &attempt) {
    int failures = 0;
    for (long k = 0; k < 10000; ++k) {
        plan = Plan{};
        plan.fail_at = k;
        plan.tracking = true;
        attempt(false);
        const bool failed = plan.failed;
        const long live = plan.live;
        plan = Plan{};
        EXPECT_EQ(live, 0) << "leak with allocation " << k << " failing";
        if (!failed)
            return failures;
        ++failures;
    }
    ADD_FAILURE() << "never completed";
    return failures;
}

const Vec kInput = {1.0, -0.5, 0.25, 2.0, 0.0, -1.0, 0.5};

Vec run(const std::function<void(const double *, int, double *)> &apply) {
    Vec out(kInput.size(), 99.0);
    apply(kInput.data(), static_cast<int>(kInput.size()), out.data());
    return out;
}

// A record that set up completely must change the input; one that failed
// must pass it through unchanged.
template <typename Record>
void check_block(const char *name, const std::function<Record()> &setup,
                 const std::function<bool(const Record &)> &is_pass_through,
                 const std::function<void(const double *, int, Record, double *)> &apply,
                 const std::function<void(Record)> &release) {
    SCOPED_TRACE(name);
    const int failures = fail_each_allocation([&](bool) {
        arm();
        Record r = setup();
        disarm();
        const bool failed = plan.failed;
        EXPECT_EQ(is_pass_through(r), failed);
        const Vec out = run([&](const double *in, int n, double *o) { apply(in, n, r, o); });
        if (failed) {
            EXPECT_EQ(out, kInput);
        }
        release(r);
    });
    EXPECT_GT(failures, 0);
}

Complex kPoles[2] = {{-1e10, 0}, {-3e10, 0}};
Complex kResidues[2] = {{0.5, 0}, {0.5, 0}};

TEST(AllocationFailureTest, BlocksFallBackToPassThrough) {
    check_block<PeakingFilter>(
        "PeakingFilter",
        [] {
            const Complex *p[3] = {kPoles, kPoles, kPoles};
            const Complex *r[3] = {kResidues, kResidues, kResidues};
            const double gains[3] = {1, 2, 3};
            char msg[ami::kMessageBuffer] = {};
            return SetupPeakingFilter(1e-11, 2, 3, p, r, gains, msg, ami::kMessageSize);
        },
        [](const PeakingFilter &f) { return f.nsettings == 0; },
        [](const double *in, int n, PeakingFilter f, double *out) {
            ApplyPeakingFilter(in, n, f, 1, 0, out);
        },
        DeletePeakingFilter);
    const double x[3] = {-1, 0, 1}, y[3] = {-2, 0, 3};
    check_block<Table>(
        "Table", [&] { return SetTable(3, x, y); }, [](const Table &t) { return t.npts == 0; },
        ApplyTable, DeleteTable);
    const double taps[3] = {-0.1, 0.8, -0.1};
    check_block<TxFFE>(
        "TxFFE", [&] { return SetupTxFFE(2, 3, -1, taps); },
        [](const TxFFE &f) { return f.nhist == 0; },
        [](const double *in, int n, TxFFE f, double *out) { ApplyTxFFE(in, n, f, 0, out); },
        DeleteTxFFE);
    check_block<Delay>(
        "Delay", [] { return SetupDelay(2e-12, 1e-12); },
        [](const Delay &d) { return d.nbuf == 0; },
        [](const double *in, int n, Delay d, double *out) { ApplyDelay(in, n, d, 0, out); },
        DeleteDelay);
    check_block<Slope>(
        "Slope", [] { return SetupSlope(3e-12, 1e-12); },
        [](const Slope &s) { return s.nbuf == 0; },
        [](const double *in, int n, Slope s, double *out) { ApplySlope(in, n, s, 0, out); },
        DeleteSlope);
    check_block<Sawtooth>(
        "Sawtooth", [] { return SetSawtooth(1e-12, 1.0, 3e-12); },
        [](const Sawtooth &s) { return s.nbuf == 0; },
        [](const double *in, int n, Sawtooth s, double *out) { ApplySawtooth(in, n, s, 0, out); },
        DeleteSawtooth);
    check_block<RiseFall>(
        "RiseFall", [] { return SetRiseFall(1e-12, 3e-12); },
        [](const RiseFall &r) { return r.xh == nullptr; },
        [](const double *in, int n, RiseFall r, double *out) { ApplyRiseFall(in, n, r, 0, out); },
        DeleteRiseFall);
    check_block<Rayleigh>(
        "Rayleigh", [] { return SetRayleigh(1e-12, 1.0, 5e-12); },
        [](const Rayleigh &r) { return r.xh == nullptr; },
        [](const double *in, int n, Rayleigh r, double *out) { ApplyRayleigh(in, n, r, 0, out); },
        DeleteRayleigh);
    check_block<Triangle>(
        "Triangle", [] { return SetTriangle(1e-12, 1.0, 5e-12); },
        [](const Triangle &t) { return t.xh == nullptr; },
        [](const double *in, int n, Triangle t, double *out) { ApplyTriangle(in, n, t, 0, out); },
        DeleteTriangle);
    const Vec impulse = {0, 1e11, 5e10, 1e10, 0, 0, 0, 0};
    check_block<AGC>(
        "AGC", [&] { return SetupAGC(0.4, impulse.data(), 8, 1e-12, 2); },
        [](const AGC &a) { return a.gain == nullptr; },
        [](const double *in, int n, AGC a, double *out) { ApplyAGC(in, n, a, 1, out); }, DeleteAGC);
}

// The equalizer and the clock recovery have no sample path to compare; their
// pass-through forms add nothing and track nothing.
TEST(AllocationFailureTest, EqualizerAndClockRecoveryFallBack) {
    fail_each_allocation([](bool) {
        char msg[ami::kMessageBuffer] = {};
        const double taps[2] = {0.1, 0.05};
        arm();
        DFE dfe = SetupDFE(2, taps, 4, -1, 1, 0.01, "auto", 0.1, msg, ami::kMessageSize);
        disarm();
        const bool failed = plan.failed;
        EXPECT_EQ(dfe.ntaps == 0, failed);
        const double decisions[2] = {0.5, -0.5};
        const Vec out = run([&](const double *in, int n, double *o) {
            ApplyDFE(in, n, dfe, 0, 1e-12, decisions, o);
        });
        if (failed) {
            EXPECT_EQ(out, kInput);
        }
        DeleteDFE(dfe);
    });
    fail_each_allocation([](bool) {
        char msg[ami::kMessageBuffer] = {};
        arm();
        CDR cdr = SetupCDR("auto", 1.0 / 256, 10, 0, 5, 4, 0.02, -1, msg, ami::kMessageSize);
        disarm();
        const bool failed = plan.failed;
        EXPECT_EQ(cdr.history == nullptr, failed);
        Vec clock_times(8, -1.0);
        const int next = ApplyCDR(kInput.data(), 7, cdr, 1e-12, 0, clock_times.data());
        if (failed) {
            EXPECT_EQ(next, 0);
        }
        DeleteCDR(cdr);
    });
}

// AMI_Init under a failing allocation: either a whole instance whose impulse
// response and waveform are those of a clean run, or no instance and the
// out-of-memory message (the transmitter then leaves the impulse response
// as it was; the receiver, whose report needs its results, may have shaped
// it). Nothing leaks either way.
void init_is_whole_or_absent(const char *path, const char *params, bool impulse_kept) {
    const ami_host::ModelLibrary library(path);
    std::vector<char> in(params, params + std::strlen(params) + 1);
    auto impulse = [] {
        Vec h(512, 0.0);
        for (size_t i = 10; i < 200; ++i)
            h[i] = 1e11 * std::exp(-static_cast<double>(i - 10) / 12.0);
        return h;
    };
    auto run_wave = [&](void *memory) {
        Vec wave(256);
        for (size_t i = 0; i < wave.size(); ++i)
            wave[i] = (i / 8) % 3 ? 0.2 : -0.2;
        Vec clock(40);
        char *out = nullptr;
        library.get_wave()(wave.data(), 256, clock.data(), &out, memory);
        return wave;
    };
    Vec reference = impulse();
    Vec reference_wave;
    {
        char *out = nullptr, *msg = nullptr;
        void *memory = nullptr;
        library.init()(reference.data(), 512, 0, 12.5e-12, 100e-12, in.data(), &out, &memory, &msg);
        reference_wave = run_wave(memory);
        library.close()(memory);
    }
    const int failures = fail_each_allocation([&](bool) {
        Vec h = impulse();
        char *out = nullptr, *msg = nullptr;
        void *memory = nullptr;
        arm();
        library.init()(h.data(), 512, 0, 12.5e-12, 100e-12, in.data(), &out, &memory, &msg);
        disarm();
        if (memory == nullptr) {
            ASSERT_NE(msg, nullptr);
            EXPECT_NE(std::string(msg).find("**Error** Out of memory"), std::string::npos);
            if (impulse_kept) {
                EXPECT_EQ(h, impulse()) << "the impulse was shaped without an instance";
            }
        } else {
            EXPECT_EQ(h, reference);
            EXPECT_EQ(run_wave(memory), reference_wave);
        }
        library.close()(memory);
    });
    EXPECT_GT(failures, 3);
}

TEST(AllocationFailureTest, TransmitterInitIsWholeOrAbsent) {
    init_is_whole_or_absent(AMI_TX_LIBRARY, "(Pyx_Tessaron_Tx (Tx_Pre_Tap_Ctrl 5) (Nope 1))", true);
}

TEST(AllocationFailureTest, ReceiverInitIsWholeOrAbsent) {
    init_is_whole_or_absent(AMI_RX_LIBRARY, "(Pyx_Tessaron_Rx (coeff (offset_cancel 1)) (Nope 1))",
                            false);
}

// The receiver's report after each AMI_GetWave, with the allocations the
// call made: the text handed out last stays the host's until the next call.
struct ReportCall {
    char *text;
    std::string copy;
    long calls, live;
};

struct RxReports {
    const ami_host::ModelLibrary library{AMI_RX_LIBRARY};
    void *memory = nullptr;
    char *out = nullptr;

    explicit RxReports(const char *parameters) {
        Vec h(2048, 0.0);
        for (size_t i = 40; i < 300; ++i)
            h[i] = 1e10 * std::exp(-static_cast<double>(i - 40) / 30.0);
        char *msg = nullptr;
        std::string in = parameters;
        library.init()(h.data(), 2048, 0, 3.125e-12, 100e-12, in.data(), &out, &memory, &msg);
    }
    ~RxReports() { library.close()(memory); }

    // A block of `samples` of a pattern of bits, 32 samples each, from
    // sample `from` of the pattern; a NaN at `nan` when it lies inside.
    ReportCall call(long samples, long from, long nan = -1) {
        Vec wave(static_cast<size_t>(samples));
        for (size_t i = 0; i < wave.size(); ++i) {
            const size_t bit = (static_cast<size_t>(from) + i) / 32;
            wave[i] = (bit * 7 + bit / 3) % 5 < 2 ? 0.2 : -0.2;
        }
        if (nan >= 0 && nan < samples)
            wave[static_cast<size_t>(nan)] = std::nan("");
        Vec clock_times(static_cast<size_t>(samples / 32 + 2));
        plan = Plan{};
        plan.tracking = true;
        library.get_wave()(wave.data(), samples, clock_times.data(), &out, memory);
        const Plan seen = plan;
        plan = Plan{};
        return {out, out != nullptr ? out : "", seen.calls, seen.live};
    }
};

const char kFixed[] = "(Pyx_Tessaron_Rx (CDR1 (mode \"fixed\")) (coeff (VGA_mode \"fixed\") "
                      "(mode \"fixed\")))";

// AMI_GetWave of the receiver allocates only its report text, and that only
// when the text changes: one allocation then, the text handed out before
// freed; none otherwise, the same text handed out again. At every block
// size, over an adapting run whose codes move now and then.
TEST(AllocationFailureTest, ReceiverAllocatesOnlyAChangedReport) {
    for (const long block : {10L, 32L, 100L, 1280L, 4096L}) {
        SCOPED_TRACE(block);
        RxReports rx("(Pyx_Tessaron_Rx)");
        ReportCall last = rx.call(block, 0); // replaces the report of AMI_Init
        EXPECT_EQ(last.calls, 1);
        EXPECT_EQ(last.live, 0);
        int changed = 0, unchanged = 0;
        for (long at = block; at < 400000; at += block) {
            const ReportCall now = rx.call(block, at);
            ASSERT_NE(now.text, nullptr);
            EXPECT_EQ(now.live, 0) << "the text handed out before is freed as a new one is made";
            if (now.copy == last.copy) {
                ++unchanged;
                ASSERT_EQ(now.calls, 0) << at;
                ASSERT_EQ(now.text, last.text) << at;
            } else {
                ++changed;
                ASSERT_EQ(now.calls, 1) << at;
            }
            last = now;
        }
        // Both kinds of call are seen: the codes adapt, and hold between steps.
        EXPECT_GT(changed, 3);
        EXPECT_GT(unchanged, 3);
    }
}

// A replaced sample changes the report's count, so its text changes: a fresh
// text with the new count, never the one handed out before.
TEST(AllocationFailureTest, ReceiverReportFollowsTheCounts) {
    RxReports rx(kFixed);
    rx.call(320, 0);
    const ReportCall quiet = rx.call(320, 320);
    EXPECT_EQ(quiet.calls, 0);
    EXPECT_EQ(quiet.copy.find("nonfinite_samples_replaced"), std::string::npos);
    for (long count = 1; count <= 3; ++count) {
        const ReportCall now = rx.call(320, 320 * (count + 1), 7);
        EXPECT_EQ(now.calls, 1);
        EXPECT_EQ(now.live, 0);
        EXPECT_EQ(now.copy, quiet.copy.substr(0, quiet.copy.size() - 1) +
                                "(nonfinite_samples_replaced " + std::to_string(count) + "))");
        // Nothing replaced in the next block: the same text again.
        const ReportCall same = rx.call(320, 320 * (count + 1) + 320);
        EXPECT_EQ(same.calls, 0);
        EXPECT_EQ(same.text, now.text);
        EXPECT_EQ(same.copy, now.copy);
    }
}

// A host that wrote into the text it was handed gets the right text from the
// next call, in a fresh allocation; the one it spoiled is freed.
TEST(AllocationFailureTest, ReceiverReportSurvivesAHostWritingIntoIt) {
    struct Spoil {
        const char *name;
        void (*apply)(char *text);
    };
    const Spoil spoils[] = {
        {"one character", [](char *t) { t[1] = 'X'; }},
        {"cut short", [](char *t) { t[0] = '\0'; }},
        {"last character", [](char *t) { t[std::strlen(t) - 1] = ' '; }},
    };
    for (const Spoil &spoil : spoils) {
        SCOPED_TRACE(spoil.name);
        RxReports rx(kFixed);
        rx.call(320, 0);
        const ReportCall before = rx.call(320, 320);
        ASSERT_EQ(before.calls, 0);
        spoil.apply(before.text);
        const ReportCall after = rx.call(320, 640);
        EXPECT_EQ(after.copy, before.copy);
        EXPECT_EQ(after.calls, 1);
        EXPECT_EQ(after.live, 0);
        const ReportCall again = rx.call(320, 960);
        EXPECT_EQ(again.calls, 0);
        EXPECT_EQ(again.text, after.text);
    }
}

} // namespace
