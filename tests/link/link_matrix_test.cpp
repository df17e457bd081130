// The time domain's figures do not depend on how the host cuts the waveform
// nor on the sampling: at 16, 32 and 64 samples per bit, in blocks of 1, 7,
// 40 and 1000 bits and the whole run, for PRBS7, 15 and 31, the errors are
// equal, the bits compared within one and the eye's height within 5 % of
// the whole-run case at 32 samples per bit (its width within 5 % or one
// sample at 16 samples per bit).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "link/channel/channel.h"
#include "link/link_models.h"
#include "link/link_simulation.h"

namespace {

using namespace ami_link;

// Short runs keep the matrix quick under the sanitizers: the receiver at
// fixed codes near the ones it adapts to on this line (only its clock
// moves), so that a few thousand bits after a short settling suffice.
constexpr long kBits = 5000;
constexpr long kIgnore = 1000;

struct Models {
    ModelSetup tx, rx;
};

Models models() {
    Models m{find_model(AMI_KIT_DIR, "Pyx_Tessaron_Tx"),
             find_model(AMI_KIT_DIR, "Pyx_Tessaron_Rx")};
    set_parameters(m.tx, {"Tx_Post_Tap_Ctrl=50"}, "");
    set_parameters(m.rx,
                   {"coeff.VGA_mode=fixed", "coeff.mode=fixed", "coeff.0=7", "coeff.1=31",
                    "coeff.2=9", "coeff.3=3", "coeff.4=3"},
                   "");
    m.rx.ignore_bits = kIgnore;
    load_library(m.tx);
    load_library(m.rx);
    return m;
}

LinkResult run(const Models &m, int spb, long block_bits, int prbs) {
    LinkConfig config;
    config.samples_per_bit = spb;
    config.prbs = prbs;
    config.bits = kBits;
    config.block_bits = block_bits;
    config.statistical = false;
    const Channel line =
        builtin_line(16, config.bit_rate / 2, 200e-12, config.sample_interval(), config.row());
    return run_link(config, line, m.tx, m.rx, nullptr);
}

class LinkMatrix : public ::testing::TestWithParam<int> {};

TEST_P(LinkMatrix, SameResultAtAnyCutAndSampling) {
    const int prbs = GetParam();
    const Models m = models();
    const LinkResult reference = run(m, 32, kBits, prbs);
    ASSERT_GT(reference.bits_compared, kBits - kIgnore - 300);
    ASSERT_GT(reference.time_domain.height, 0.05);
    for (const int spb : {16, 32, 64})
        for (const long block : {1L, 7L, 40L, 1000L, kBits}) {
            const LinkResult r = run(m, spb, block, prbs);
            const std::string what = "PRBS" + std::to_string(prbs) + " spb " + std::to_string(spb) +
                                     " block " + std::to_string(block);
            std::printf("%s: errors %ld, compared %ld, slips %ld, eye %.2f mV x %.4f UI, "
                        "anomalies %ld\n",
                        what.c_str(), r.errors, r.bits_compared, r.count.slips,
                        1e3 * r.time_domain.height, r.time_domain.width_ui, r.clocks.anomalies);
            EXPECT_EQ(r.errors, reference.errors) << what;
            EXPECT_LE(std::labs(r.bits_compared - reference.bits_compared), 1) << what;
            EXPECT_NEAR(r.time_domain.height, reference.time_domain.height,
                        0.05 * reference.time_domain.height)
                << what;
            // The width within 5 % or one sample of the coarsest sampling: the
            // eye's sides lie where the waveform crosses fastest, and at 16
            // samples per bit the models resolve an edge to one sample.
            EXPECT_NEAR(r.time_domain.width_ui, reference.time_domain.width_ui,
                        std::max(0.05 * reference.time_domain.width_ui, 1.0 / 16))
                << what;
        }
}

INSTANTIATE_TEST_SUITE_P(Prbs, LinkMatrix, ::testing::Values(7, 15, 31),
                         [](const auto &p) { return "PRBS" + std::to_string(p.param); });

} // namespace
