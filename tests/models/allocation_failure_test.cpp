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

// AMI_GetWave of the receiver allocates only its report text: the count of
// allocations does not grow with the block, and the report it frees balances
// the one it makes.
TEST(AllocationFailureTest, ReceiverGetWaveAllocatesOnlyItsReport) {
    const ami_host::ModelLibrary library(AMI_RX_LIBRARY);
    const auto init = library.init();
    const auto get_wave = library.get_wave();
    const auto close = library.close();
    Vec h(2048, 0.0);
    for (size_t i = 40; i < 300; ++i)
        h[i] = 1e10 * std::exp(-static_cast<double>(i - 40) / 30.0);
    char *out = nullptr, *msg = nullptr;
    void *memory = nullptr;
    init(h.data(), 2048, 0, 3.125e-12, 100e-12, nullptr, &out, &memory, &msg);
    ASSERT_NE(memory, nullptr);
    auto allocations = [&](long samples) {
        Vec wave(static_cast<size_t>(samples));
        for (size_t i = 0; i < wave.size(); ++i)
            wave[i] = (i / 32) % 3 ? 0.2 : -0.2;
        Vec clock_times(static_cast<size_t>(samples / 32 + 2));
        plan = Plan{};
        plan.tracking = true;
        get_wave(wave.data(), samples, clock_times.data(), &out, memory);
        const Plan seen = plan;
        plan = Plan{};
        EXPECT_EQ(seen.live, 0) << "the previous report is freed as the new one is made";
        return seen.calls;
    };
    allocations(100); // the first report replaces the one of AMI_Init
    const long small = allocations(10);
    const long large = allocations(100000);
    EXPECT_EQ(small, large);
    EXPECT_LE(small, 16) << "the report text takes a few: a string per branch";
    close(memory);
}

} // namespace
