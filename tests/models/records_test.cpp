// The records are plain C structs with their fields in the documented order:
// the receiver's loop and other callers address the fields directly.
#include <gtest/gtest.h>

#include <cstddef>
#include <type_traits>

#include "common/ami_limits.h"
#include "models/tx/Pyx_Tessaron_Tx.h"
#include "toolkit/Orvane_AMI_Model.h"
#include "tree/IBIS_AMI_tree.h"

namespace {

// Standard layout is what makes offsetof well defined for the checks below. Trivially copyable
// means that assigning a record copies its bytes, so a pointer inside it still names the same cell
// afterwards.
template <typename R>
constexpr bool plain = std::is_standard_layout_v<R> &&std::is_trivially_copyable_v<R>;

// A virtual function or a std::string member added to one of these records stops the build here.
static_assert(plain<Complex> && plain<FilterConfig> && plain<PeakingFilter> && plain<TxFFE> &&
              plain<Table> && plain<Delay> && plain<DFE> && plain<CDR> && plain<AGC> &&
              plain<Slope> && plain<Sawtooth> && plain<RiseFall> && plain<Rayleigh> &&
              plain<Triangle> && plain<AmiTree> && plain<TreeNode> && plain<AmiArray> &&
              plain<AmiToken> && plain<TxModel>);
// This stands outside the __LP64__ split below, so the cell must stay 8 bytes even where pointers
// take 4.
static_assert(sizeof(TreeValue) == 8, "one 8-byte value cell");
// Another size could shift the fields behind one of these yet keep their order, which the offset
// checks would not notice.
static_assert(sizeof(NodeType) == 4 && sizeof(ControlMode) == 4);

// True when the offsets strictly increase: the fields stand in this order.
template <typename... T> constexpr bool ascending(T... offsets) {
    // Needs at least one offset, since an array cannot have zero length.
    const size_t v[] = {offsets...};
    // Each offset is compared with the one before it, and equal ones fail too: 0, 8, 8 returns
    // false at i = 2.
    for (size_t i = 1; i < sizeof...(T); ++i)
        if (v[i] <= v[i - 1])
            return false;
    // Only the order is proved: 0, 4, 16 passes just as 0, 4, 8 does, so padding or an unlisted
    // field in between goes unnoticed.
    return true;
}

// A macro, because a field name cannot be passed to a function or a template.
#define AT(R, f) offsetof(R, f)

static_assert(ascending(AT(DFE, mode), AT(DFE, min_tap), AT(DFE, max_tap), AT(DFE, tap_step),
                        AT(DFE, mu), AT(DFE, spb), AT(DFE, ntaps), AT(DFE, taps)));
static_assert(ascending(AT(CDR, clock_phase), AT(CDR, mode), AT(CDR, phase_step),
                        AT(CDR, vote_limit), AT(CDR, ref_offset), AT(CDR, nhist), AT(CDR, spb),
                        AT(CDR, feedback), AT(CDR, error_time), AT(CDR, count_lo),
                        AT(CDR, count_hi), AT(CDR, edge_countdown), AT(CDR, data_countdown),
                        AT(CDR, half_bit), AT(CDR, prev_sample), AT(CDR, history),
                        AT(CDR, data_decision), AT(CDR, edge_decision), AT(CDR, output),
                        AT(CDR, votes), AT(CDR, max_vote_limit), AT(CDR, pending_ref),
                        AT(CDR, last_ref), AT(CDR, ref_enable)));
static_assert(ascending(AT(PeakingFilter, nsettings), AT(PeakingFilter, configs),
                        AT(PeakingFilter, ncoef), AT(PeakingFilter, peak_in),
                        AT(PeakingFilter, peak_out), AT(PeakingFilter, num),
                        AT(PeakingFilter, fbk)));
#if defined(__LP64__)
// Where long and pointers are 64 bits wide, the three gain fields must lie between taps and nhist.
static_assert(ascending(AT(TxFFE, sps), AT(TxFFE, ntaps), AT(TxFFE, tag), AT(TxFFE, taps),
                        AT(TxFFE, max_gain), AT(TxFFE, min_gain), AT(TxFFE, gain_step),
                        AT(TxFFE, nhist), AT(TxFFE, pos), AT(TxFFE, hist)));
#else
// The gain fields are not checked in this branch; the others keep the same order.
static_assert(ascending(AT(TxFFE, sps), AT(TxFFE, ntaps), AT(TxFFE, tag), AT(TxFFE, taps),
                        AT(TxFFE, nhist), AT(TxFFE, pos), AT(TxFFE, hist)));
#endif
static_assert(ascending(AT(Sawtooth, nbuf), AT(Sawtooth, pos), AT(Sawtooth, buf),
                        AT(Sawtooth, c_new), AT(Sawtooth, c_tail), AT(Sawtooth, c_old),
                        AT(Sawtooth, c_drop), AT(Sawtooth, acc)));
static_assert(ascending(AT(AGC, gain), AT(AGC, target), AT(AGC, level)));
static_assert(ascending(AT(TxModel, tx_filter), AT(TxModel, pre_tap_table),
                        AT(TxModel, post_tap_table), AT(TxModel, ffe), AT(TxModel, filter_setting),
                        AT(TxModel, params), AT(TxModel, params_out_text), AT(TxModel, message)));
// Nothing here pins name to offset 0, so a field added ahead of it would pass.
static_assert(ascending(AT(TreeNode, name), AT(TreeNode, type), AT(TreeNode, value)));
static_assert(ascending(AT(AmiTree, name), AT(AmiTree, count), AT(AmiTree, children)));

// The CDR keeps its fifteen mutable values in cells of their own: a copy of
// the record advances the original's state.
TEST(RecordsTest, CopiesShareTheCdrState) {
    // The copy is taken after setup and only the copy is passed to ApplyCDR, yet the count read
    // through the original shows all 16 samples. DeleteCDR runs once, since both records point at
    // the same cells.
    char msg[ami::kMessageBuffer] = {};
    CDR cdr = SetupCDR("auto", 1.0 / 256, 10, 0.0, 5, 8, 0.02, -1, msg, ami::kMessageSize);
    CDR copy = cdr;
    const double wave[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    double times[4] = {};
    ApplyCDR(wave, 16, copy, 1.0, 0, times);
    EXPECT_EQ(*cdr.count_lo, 16);
    EXPECT_EQ(cdr.history[0], copy.history[0]);
    DeleteCDR(cdr);
}

} // namespace
