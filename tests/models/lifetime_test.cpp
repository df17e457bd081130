// Instances over their lifetime: many of both models interleaved and closed
// in another order, instances on threads of their own, and the receiver's
// sample counter crossing its wrap.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/ami_host.h"
#include "host/channel.h"
#include "models/rx/Pyx_Tessaron_Rx.h"

namespace {

using Vec = std::vector<double>;

// kBit / kT must stay equal to kSpb: 100 ps / 3.125 ps = 32.
constexpr double kT = 3.125e-12, kBit = 100e-12;
constexpr int kSpb = 32;
constexpr long kRow = 2048;

// The library object is made on first use and shared by all transmitter instances, so the tests
// exercise several instances of one loaded library. Initialising a local static is thread-safe.
const ami_host::ModelLibrary &tx_library() {
    static const ami_host::ModelLibrary lib(AMI_TX_LIBRARY);
    return lib;
}
const ami_host::ModelLibrary &rx_library() {
    static const ami_host::ModelLibrary lib(AMI_RX_LIBRARY);
    return lib;
}

// One instance's set-up: which model and which parameters.
struct Job {
    bool receiver;
    std::string params;
};

// Transmitter and receiver jobs alternate, with settings that vary with k. For k = 4 the
// transmitter gets tap 20 and process 0, the receiver 8, offset_cancel 0 and ref 0.000100; the six
// decimals of std::to_string are enough for these steps.
std::vector<Job> jobs() {
    std::vector<Job> all;
    for (int k = 0; k < 6; ++k) {
        all.push_back({false, "(Pyx_Tessaron_Tx (Tx_Post_Tap_Ctrl " + std::to_string(5 * k) +
                                  ") (Process " + std::to_string(k % 3 - 1) + "))"});
        all.push_back({true, "(Pyx_Tessaron_Rx (coeff (0 " + std::to_string(2 * k) +
                                 ") (offset_cancel " + std::to_string(k % 2) + ")) (CDR1 (ref " +
                                 std::to_string(1e-4 * (k - 3)) + ")))"});
    }
    return all;
}

Vec waveform(bool receiver) {
    Vec wave = ami_host::nrz_wave(ami_host::prbs7_bits(800), kSpb);
    if (receiver)
        wave = ami_host::through_channel(wave, ami_host::four_pole_channel(12, 5e9, kT, 512), kT);
    return wave;
}

// The waveform is processed in place, so after the last block wave holds the output. The model is
// held by pointer, so it stays at its address when an Instance moves.
struct Instance {
    std::unique_ptr<ami_host::ModelInstance> model;
    Vec wave;
    std::vector<std::string> reports;
};

Instance start(const Job &job) {
    Instance i{
        std::make_unique<ami_host::ModelInstance>(job.receiver ? rx_library() : tx_library()),
        waveform(job.receiver),
        {}};
    // 5e9 is half the bit rate of 10 Gb/s. Each instance gets its own copy of the response, since
    // init takes a modifiable array.
    Vec h = ami_host::four_pole_channel(12, 5e9, kT, kRow);
    i.model->init(h, kRow, 0, kT, kBit, job.params.c_str());
    return i;
}

// What one instance gives when it runs alone.
Instance alone(const Job &job, long block) {
    Instance i = start(job);
    // Full blocks are passed without a check for a shorter last one, so the waveform length must
    // be a multiple of block. The 800 bits of 32 samples make 25600 samples: 20 blocks of 1280 or
    // 40 of 640.
    for (size_t at = 0; at < i.wave.size(); at += static_cast<size_t>(block))
        i.reports.push_back(i.model->get_wave(i.wave.data() + at, block, kSpb).parameters_out);
    return i;
}

TEST(LifetimeTest, InterleavedInstancesClosedInAnotherOrder) {
    const std::vector<Job> all = jobs();
    const long block = 1280;
    std::vector<Instance> running;
    for (const Job &job : all)
        running.push_back(start(job));
    // The length of the first waveform drives the loop for all instances, so they must all be
    // equally long.
    for (size_t at = 0; at < running[0].wave.size(); at += static_cast<size_t>(block))
        for (Instance &i : running)
            i.reports.push_back(i.model->get_wave(i.wave.data() + at, block, kSpb).parameters_out);
    std::vector<size_t> order(running.size());
    for (size_t k = 0; k < order.size(); ++k)
        order[k] = k;
    // The fixed seed keeps the closing order the same from run to run.
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    for (size_t k : order) {
        // The reference runs while some of the interleaved instances are closed and others still
        // open, so a close that disturbed shared state could show up here.
        const Instance reference = alone(all[k], block);
        // Samples are compared exactly, without a tolerance: any influence of one instance on
        // another counts as a failure.
        EXPECT_EQ(running[k].wave, reference.wave) << all[k].params;
        EXPECT_EQ(running[k].reports, reference.reports) << all[k].params;
        EXPECT_EQ(running[k].model->close(), 1);
    }
}

// The instances share nothing: on threads of their own they give what they
// give one after another.
TEST(LifetimeTest, ThreadsGiveTheSequentialResults) {
    const std::vector<Job> all = jobs();
    std::vector<Instance> sequential;
    for (const Job &job : all)
        sequential.push_back(alone(job, 640));
    // The vector has its full size before the threads start, so each one writes its own element
    // and nothing is reallocated; no lock is needed.
    std::vector<Instance> threaded(all.size());
    std::vector<std::thread> threads;
    // k is captured by value because the loop changes it while the threads run.
    for (size_t k = 0; k < all.size(); ++k)
        threads.emplace_back([&, k] { threaded[k] = alone(all[k], 640); });
    for (std::thread &t : threads)
        t.join();
    for (size_t k = 0; k < all.size(); ++k) {
        EXPECT_EQ(threaded[k].wave, sequential[k].wave) << all[k].params;
        EXPECT_EQ(threaded[k].reports, sequential[k].reports) << all[k].params;
    }
}

// The receiver's sample counter wraps at 2147483647 into its high part: the
// clock times run on by one bit each across the wrap.
TEST(LifetimeTest, SampleCounterCrossesItsWrap) {
    ami_host::ModelInstance rx(rx_library());
    Vec h = ami_host::four_pole_channel(12, 5e9, kT, kRow);
    rx.init(h, kRow, 0, kT, kBit, "(Pyx_Tessaron_Rx (CDR1 (mode \"fixed\")))");
    // The counter is set after init and before the first block, directly in the model's memory, so
    // RxModel here must have the layout the library was built with.
    RxModel *model = static_cast<RxModel *>(rx.memory());
    *model->cdr.count_lo = 2147483647 - 20 * kSpb;
    Vec wave = waveform(true);
    // The counter starts 20 bits before the wrap and the block has 60 bits, so about 40 follow it.
    wave.resize(60 * kSpb);
    const ami_host::GetWaveResult r =
        rx.get_wave(wave.data(), static_cast<long>(wave.size()), kSpb);
    EXPECT_EQ(*model->cdr.count_hi, 1);
    // This must stop the test on failure, since front() below needs a non-empty vector.
    ASSERT_GT(r.clock_times.size(), 50u);
    EXPECT_GT(r.clock_times.front(), (2147483647.0 - 20 * kSpb) * kT);
    // The tolerance is 2 ps, less than one sample of 3.125 ps, so a single sample lost or counted
    // twice at the wrap fails.
    for (size_t i = 1; i < r.clock_times.size(); ++i)
        EXPECT_NEAR(r.clock_times[i] - r.clock_times[i - 1], kBit, 0.02 * kBit) << i;
}

} // namespace
