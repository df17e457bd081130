// The transmitter's AMI functions: parameters, set-up of the output filter
// and FFE, and their application to the impulse response and the waveform.
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../float_mode.h"
#include "../init_handle.h"
#include "../message_scratch.h"
#include "../nonfinite_input.h"
#include "Pyx_Tessaron_Tx.h"
#include "tx_tables.h"
#include "tx_wave_path.h"

namespace {

// Samples per call to the blocks, whose counts are int.
constexpr long kChunk = INT_MAX;

enum Param { kTxAmp = 0, kPreTap = 1, kPostTap = 2, kProcess = 3, kParamCount = 4 };

char kNoHandleMessage[] = "**Error** AMI_memory_handle is null: the transmitter was not "
                          "initialised.\n";
char kNoMemoryMessage[] = "**Error** Out of memory: the transmitter was not initialised; "
                          "its AMI_GetWave passes the waveform through unchanged.\n";

// The record AMI_Init allocates: the exported record first, so that the
// handle is its address, then the waveform's non-finite samples, each
// replaced by the last finite input sample before it (0 before any) and
// counted since AMI_Init, with the report that gives the count from the
// first on, and the waveform loop's gathered inputs. The report's room is
// part of the record, so that AMI_GetWave allocates nothing.
struct Instance {
    TxModel model;
    double held_input;
    long long replaced_inputs;
    pyx_tx::WavePath path;
    char report[96];
};

bool build_tree(TxModel *tx) {
    TreeNode *nodes = static_cast<TreeNode *>(std::calloc(kParamCount, sizeof(TreeNode)));
    if (nodes == nullptr)
        return false;
    const char *names[kParamCount] = {"Tx_Amp", "Tx_Pre_Tap_Ctrl", "Tx_Post_Tap_Ctrl", "Process"};
    const int defaults[kParamCount] = {32, 0, 0, 0};
    for (int i = 0; i < kParamCount; ++i) {
        nodes[i].name = names[i];
        nodes[i].type = Int;
        nodes[i].value.i = defaults[i];
    }
    tx->params.name = "Pyx_Tessaron_Tx";
    tx->params.count = kParamCount;
    tx->params.children = nodes;
    return true;
}

int &param(TxModel *tx, Param p) { return tx->params.children[p].value.i; }

// The reader's warnings, the "**Info** Configured" line, then one message
// per invalid value, which is replaced.
void read_parameters(TxModel *tx, const char *parameters_in, ami::MessageScratch &scratch) {
    tx->message = nullptr;
    int configured = 0;
    if (parameters_in != nullptr)
        configured = ParseTree(parameters_in, tx->params, &tx->message);
    scratch.configured(&tx->message, configured);

    struct Check {
        Param p;
        int lo, hi, replacement;
        bool error_tag;
        const char *text;
    };
    const Check checks[] = {
        {kTxAmp, 0, 63, 32, true, "**Warning** Invalid Tx_Amp\n\n"},
        {kPreTap, 0, 31, 0, true, "**Warning** Invalid Tx_Pre_Tap_Ctrl\n\n"},
        {kPostTap, 0, 63, 0, true, "**Warning** Invalid Tx_Post_Tap_Ctrl\n\n"},
        {kProcess, -1, 1, 0, false, "Invalid Process\n\n"},
    };
    for (const Check &c : checks) {
        int &v = param(tx, c.p);
        if (v >= c.lo && v <= c.hi)
            continue;
        v = c.replacement;
        if (c.error_tag)
            ErrPrt(scratch.text, ami::kMessageSize, c.text);
        else
            WarnPrt(scratch.text, ami::kMessageSize, c.text);
        scratch.flush(&tx->message);
    }
}

PeakingFilter build_filter(double sample_interval) {
    Complex poles[pyx_tx::kSettings][pyx_tx::kPoles];
    Complex residues[pyx_tx::kSettings][pyx_tx::kPoles];
    const Complex *pole_sets[pyx_tx::kSettings];
    const Complex *residue_sets[pyx_tx::kSettings];
    const double gains[pyx_tx::kSettings] = {1.0, 1.0, 1.0};
    for (int s = 0; s < pyx_tx::kSettings; ++s) {
        for (int j = 0; j < pyx_tx::kPoles; ++j) {
            poles[s][j] = cmplx(pyx_tx::kPoleRe[s][j], 0.0);
            residues[s][j] = cmplx(pyx_tx::kResidueRe[s][j], 0.0);
        }
        pole_sets[s] = poles[s];
        residue_sets[s] = residues[s];
    }
    char unused[ami::kMessageBuffer] = {};
    return SetupPeakingFilter(sample_interval, pyx_tx::kPoles, pyx_tx::kSettings, pole_sets,
                              residue_sets, gains, unused, ami::kMessageSize);
}

// The output filter of the selected "Process" and the FFE with the taps
// {pre, 1 + pre + post, post} from the two code tables. Without a usable
// bit both blocks are built transparent. Returns false when a block could
// not allocate its state.
bool build_blocks(TxModel *tx, int spb, double sample_interval) {
    tx->filter_setting = param(tx, kProcess) + 1;
    if (spb > 0) {
        tx->tx_filter = build_filter(sample_interval);
        if (tx->tx_filter.nsettings == 0)
            return false;
    }
    tx->pre_tap_table =
        SetTable(pyx_tx::kTablePoints, pyx_tx::kPreCodes, pyx_tx::kPreWeights[tx->filter_setting]);
    tx->post_tap_table = SetTable(pyx_tx::kTablePoints, pyx_tx::kPostCodes,
                                  pyx_tx::kPostWeights[tx->filter_setting]);
    if (tx->pre_tap_table.npts == 0 || tx->post_tap_table.npts == 0)
        return false;
    const double pre_code = param(tx, kPreTap);
    const double post_code = param(tx, kPostTap);
    double pre = 0, post = 0;
    ApplyTable(&pre_code, 1, tx->pre_tap_table, &pre);
    ApplyTable(&post_code, 1, tx->post_tap_table, &post);
    // The main tap's grouping is part of the model's arithmetic.
    const double taps[3] = {pre, post + (pre + 1.0), post};
    tx->ffe = SetupTxFFE(spb, 3, -1, taps);
    return tx->ffe.taps != nullptr;
}

// Runs a block over a long count in int-sized pieces; reset applies before
// the first piece and after the last, as one call would.
void filter_long(double *samples, long count, const TxModel *tx, int reset) {
    if (reset)
        ApplyPeakingFilter(samples, 0, tx->tx_filter, tx->filter_setting, 1, samples);
    for (long at = 0; at < count; at += kChunk) {
        const int n = static_cast<int>(count - at < kChunk ? count - at : kChunk);
        ApplyPeakingFilter(samples + at, n, tx->tx_filter, tx->filter_setting, 0, samples + at);
    }
    if (reset)
        ApplyPeakingFilter(samples, 0, tx->tx_filter, tx->filter_setting, 1, samples);
}

void ffe_long(double *samples, long count, const TxModel *tx, int reset) {
    for (long at = 0; at < count; at += kChunk) {
        const int n = static_cast<int>(count - at < kChunk ? count - at : kChunk);
        ApplyTxFFE(samples + at, n, tx->ffe, 0, samples + at);
    }
    if (reset)
        ApplyTxFFE(samples, 0, tx->ffe, 1, samples);
}

// The through channel's impulse response through both blocks, with reset.
void shape_impulse(TxModel *tx, double *impulse_matrix, long row_size,
                   ami::MessageScratch &scratch) {
    if (impulse_matrix == nullptr || row_size <= 0) {
        scratch.warn(&tx->message, "No impulse response to process (row_size %ld%s).\n\n", row_size,
                     impulse_matrix == nullptr ? ", no impulse_matrix" : "");
        return;
    }
    size_t first = 0;
    const long long replaced =
        ami::zero_nonfinite(impulse_matrix, static_cast<size_t>(row_size), &first);
    if (replaced > 0)
        scratch.warn(&tx->message,
                     "%lld non-finite values in impulse_matrix (the first at row %zu) were "
                     "replaced by 0.\n\n",
                     replaced, first);
    filter_long(impulse_matrix, row_size, tx, 1);
    ffe_long(impulse_matrix, row_size, tx, 1);
}

void release(TxModel *tx) {
    DeletePeakingFilter(tx->tx_filter);
    DeleteTable(tx->pre_tap_table);
    DeleteTable(tx->post_tap_table);
    DeleteTxFFE(tx->ffe);
    FreeTree(tx->params);
    std::free(tx->params.children);
    std::free(tx->params_out_text);
    std::free(tx->message);
    std::free(tx);
}

} // namespace

extern "C" {

AMI_EXPORT long AMI_Init(double *impulse_matrix, long row_size, long /*aggressors*/,
                         double sample_interval, double bit_time, char *AMI_parameters_in,
                         char **AMI_parameters_out, void **AMI_memory_handle, char **msg) noexcept {
    const ami::FlushDenormals flush;
    if (!ami::clear_handle(AMI_memory_handle, msg, kNoHandleMessage))
        return 1;
    Instance *instance = static_cast<Instance *>(std::calloc(1, sizeof(Instance)));
    TxModel *tx = instance != nullptr ? &instance->model : nullptr;
    if (tx == nullptr || !build_tree(tx)) {
        std::free(tx);
        if (msg != nullptr)
            *msg = kNoMemoryMessage;
        return 1;
    }
    ami::MessageScratch scratch;
    read_parameters(tx, AMI_parameters_in, scratch);

    const int spb = ami::samples_per_bit(bit_time, sample_interval);
    if (spb == 0)
        scratch.warn(&tx->message,
                     "No usable samples per bit from bit_time %g s and sample_interval %g s: "
                     "impulse response and waveform pass through unchanged.\n\n",
                     bit_time, sample_interval);
    if (!build_blocks(tx, spb, sample_interval)) {
        release(tx);
        if (msg != nullptr)
            *msg = kNoMemoryMessage;
        return 1;
    }
    // The output string before the impulse: without memory for it there is
    // no instance, and the host's impulse response stays as it was.
    tx->params_out_text = GrowTree(tx->params);
    if (tx->params_out_text == nullptr) {
        release(tx);
        if (msg != nullptr)
            *msg = kNoMemoryMessage;
        return 1;
    }
    shape_impulse(tx, impulse_matrix, row_size, scratch);
    instance->path = pyx_tx::gather_path(*tx);
    *AMI_memory_handle = tx;
    if (AMI_parameters_out != nullptr)
        *AMI_parameters_out = tx->params_out_text;
    if (msg != nullptr)
        *msg = tx->message;
    return 1;
}

AMI_EXPORT long AMI_GetWave(double *wave, long wave_size, double *clock_times,
                            char **AMI_parameters_out, void *AMI_memory) noexcept {
    const ami::FlushDenormals flush;
    TxModel *tx = static_cast<TxModel *>(AMI_memory);
    if (tx != nullptr && wave != nullptr && wave_size > 0) {
        Instance &instance = *reinterpret_cast<Instance *>(tx);
        if (instance.path.fits) {
            pyx_tx::run_path(instance.path, wave, wave_size, instance.held_input,
                             instance.replaced_inputs);
        } else {
            instance.replaced_inputs +=
                ami::hold_nonfinite(wave, static_cast<size_t>(wave_size), instance.held_input);
            filter_long(wave, wave_size, tx, 0);
            ffe_long(wave, wave_size, tx, 0);
        }
    }
    if (clock_times != nullptr)
        clock_times[0] = 0.0;
    // Nothing is reported until a sample has been replaced.
    if (tx != nullptr && AMI_parameters_out != nullptr) {
        Instance &instance = *reinterpret_cast<Instance *>(tx);
        if (instance.replaced_inputs > 0) {
            std::snprintf(instance.report, sizeof instance.report,
                          "(Pyx_Tessaron_Tx (nonfinite_samples_replaced %lld))",
                          instance.replaced_inputs);
            *AMI_parameters_out = instance.report;
        }
    }
    return 1;
}

AMI_EXPORT long AMI_Close(void *AMI_memory) noexcept {
    const ami::FlushDenormals flush;
    TxModel *tx = static_cast<TxModel *>(AMI_memory);
    if (tx != nullptr)
        release(tx);
    return 1;
}

} // extern "C"
