// Unit Orvane_AMI_Model: the signal-processing toolkit shared by both models.
// Plain records with their state behind pointers (copies share it) and free
// functions with C linkage. This header is the unit's whole public surface.
#ifndef ORVANE_AMI_MODEL_H
#define ORVANE_AMI_MODEL_H

#include "../common/ami_export.h"

#ifdef __cplusplus
extern "C" {
#endif

// How a block's setting is obtained.
typedef enum ControlMode { Off = 0, Fixed = 1, Auto = 2, Adapt = 3 } ControlMode;

// ===== Complex and polynomial arithmetic ===================================

typedef struct Complex {
    double re;
    double im;
} Complex;

AMI_EXPORT Complex cmplx(double re, double im) AMI_NOEXCEPT;
AMI_EXPORT Complex imadd(Complex a, Complex b) AMI_NOEXCEPT;
AMI_EXPORT Complex imsub(Complex a, Complex b) AMI_NOEXCEPT;
AMI_EXPORT Complex improduct(Complex a, Complex b) AMI_NOEXCEPT;
// a / b with the squared magnitude of b as divisor, unscaled. A zero divisor
// is a programming fault and stops the process.
AMI_EXPORT Complex imdiv(Complex a, Complex b) AMI_NOEXCEPT;
AMI_EXPORT Complex imexp(Complex a) AMI_NOEXCEPT;
AMI_EXPORT double imabs(Complex a) AMI_NOEXCEPT;
// {p[0], p[1]}: a double array read pairwise is a Complex array.
AMI_EXPORT Complex array2Cpx(const double *p) AMI_NOEXCEPT;

// Polynomials are coefficient arrays, lowest power first, of fixed capacity.
// Sums add the first min(na, nb) coefficients of b into a. Products replace a
// by a*b truncated to na coefficients (b may be a itself); nb <= 0 zeroes a.
// na <= 0 changes nothing.
AMI_EXPORT void PolyAdd(double *a, int na, const double *b, int nb) AMI_NOEXCEPT;
AMI_EXPORT void CPolyAdd(Complex *a, int na, const Complex *b, int nb) AMI_NOEXCEPT;
AMI_EXPORT void PolyMult(double *a, int na, const double *b, int nb) AMI_NOEXCEPT;
AMI_EXPORT void CPolyMult(Complex *a, int na, const Complex *b, int nb) AMI_NOEXCEPT;

// Nearest integer, ties away from zero, built by doubling and refinement:
// |x| + 0.5 exactly a power of two 2^k (k >= 1) gives 2^k - 1; the magnitude
// never exceeds 2147483647; NaN gives -1.
AMI_EXPORT int d2i(double x) AMI_NOEXCEPT;

// ===== Response conversions ================================================
// n samples at interval dt, spb samples per bit, L = 127 * spb samples per
// PRBS7 period. Outputs are caller-allocated and must not overlap inputs.
// A call with n <= 0 or spb <= 0 (where spb is used) writes nothing.
// A conversion that runs out of memory for its work arrays writes zeros.
// The PRBS7 generator: x^7 + x^6 + 1, register seeded with ones, symbols
// +0.5 for a one and -0.5 for a zero.

// Step response, 2n samples: a flat lead-in of n, then the running integral,
// all shifted down by half the total (from -T/2 up).
AMI_EXPORT void I2S(double *step, const double *impulse, int n, double dt) AMI_NOEXCEPT;
// Pulse response: dt times the sum of the last spb impulse samples.
AMI_EXPORT void I2P(double *pulse, const double *impulse, int n, int spb, double dt) AMI_NOEXCEPT;
// Impulse from the second half of a 2n-sample step, by a 7-point difference
// (weights 0.59, -0.03) with indices clamped to the response.
AMI_EXPORT void S2I(double *impulse, const double *step, int n, double dt) AMI_NOEXCEPT;
// Impulse from a pulse: the step as a sum of bit-shifted pulses, then S2I.
AMI_EXPORT void P2I(double *impulse, const double *pulse, int n, int spb, double dt) AMI_NOEXCEPT;
// One pattern period (L samples) from a pulse of n samples; a long pulse wraps.
AMI_EXPORT void I2PRBS(double *prbs, const double *impulse, int n, int spb, double dt) AMI_NOEXCEPT;
// Impulse of n samples from one pattern period of L samples.
AMI_EXPORT void PRBS2I(double *impulse, const double *prbs, int n, int spb, double dt) AMI_NOEXCEPT;
// Three pattern periods in a new heap buffer (*prbs_out, 3L samples, owned by
// the caller), the response first delayed circularly by *offset_out samples.
AMI_EXPORT void I2PRBS7(double **prbs_out, const double *impulse, int n, int spb, int *length_out,
                        int *offset_out, double dt) AMI_NOEXCEPT;
// Impulse from the second of three periods, advanced by *offset; frees the
// buffer *prbs_io (the pointer itself is left as it was).
AMI_EXPORT void PRBS72I(double *impulse, double **prbs_io, int n, int spb, const int *offset,
                        double dt) AMI_NOEXCEPT;
#if AMI_LP64
// One pattern period from a pulse response (dt is not used).
AMI_EXPORT void P2PRBS(double *prbs, const double *pulse, int n, int spb, double dt) AMI_NOEXCEPT;
// Pulse of n samples from one pattern period; beyond L the pulse is continued
// from the period that starts 12 bits before the peak, and a bit-periodic
// component and the tail level are removed. A pulse shorter than L searches
// its peak among the samples present.
AMI_EXPORT void PRBS2P(double *pulse, const double *prbs, int n, int spb, double dt) AMI_NOEXCEPT;
#endif

// ===== Blocks ==============================================================
// Records are passed by value; every copy shares the original's heap state,
// so exactly one copy is deleted. When a set-up cannot allocate its state it
// releases what it got and returns the record's pass-through form (named at
// each block), which its apply and delete handle like any other record. A
// zeroed record is that pass-through form: deleting it frees nothing.

// ===== Peaking filter ======================================================
// Each setting is a sum of first-order sections r*p/(p - s) (pole p in rad/s,
// residue r times the setting's gain), discretised as
//   H(z) = sum r [(1 - Q) + (Q - P) z^-1] / (1 - P z^-1), P = e^{pT}, Q = e^{pT/2}
// and run as y[n] = sum b_k x[n-k] + sum f_k y[n-k]: fbk holds the NEGATED
// denominator coefficients.

typedef struct FilterConfig {
    int index;
    int npoles;
    Complex *poles;    // npoles, copied from the caller
    Complex *residues; // npoles, the caller's residues times the gain
} FilterConfig;

typedef struct PeakingFilter {
    int nsettings;         // 0: no filter, samples pass unchanged
    FilterConfig *configs; // nsettings
    int ncoef;             // npoles + 1
    double *peak_in;       // ncoef: peak_in[k] is the input k+1 samples back
    double *peak_out;      // ncoef: peak_out[k] is the output k samples back
    double **num;          // nsettings pointers to ncoef feed-forward b_0..b_N
    double **fbk;          // nsettings pointers to N feedback f_1..f_N
} PeakingFilter;

// Builds every setting's difference equation at sample_interval. poles and
// residues hold nsettings pointers to npoles values each; they are copied.
// The x86-64 builds end a setting's section list at its first zero residue;
// the i386 builds use every section. msg is not written. Pass-through form:
// nsettings 0.
AMI_EXPORT PeakingFilter SetupPeakingFilter(double sample_interval, int npoles, int nsettings,
                                            const Complex *const *poles,
                                            const Complex *const *residues, const double *gains,
                                            char *msg, int msg_len) AMI_NOEXCEPT;
// Fills cfg with the setting's index, copied poles and gain-scaled residues.
AMI_EXPORT void SetupFilterConfig(FilterConfig *cfg, int npoles, int index, double gain,
                                  const Complex *poles, const Complex *residues, char *msg,
                                  int msg_len) AMI_NOEXCEPT;
// Filters count samples with one setting (out of range or negative selects
// setting 0). reset != 0 clears the history before and after the block. in
// and out may be the same array.
AMI_EXPORT void ApplyPeakingFilter(const double *in, int count, PeakingFilter filt, int setting,
                                   int reset, double *out) AMI_NOEXCEPT;
AMI_EXPORT void DeletePeakingFilter(PeakingFilter filt) AMI_NOEXCEPT;

// ===== Transmit FFE ========================================================
// out[n] = sum_k taps[k] * x[n - k*sps]; taps[0] weighs the newest sample.

typedef struct TxFFE {
    int sps; // tap spacing in samples
    int ntaps;
    int tag;      // stored, read by no toolkit operation
    double *taps; // ntaps
#if AMI_LP64
    double *max_gain;  // ntaps, 1.0 after set-up
    double *min_gain;  // ntaps, -1.0 after set-up
    double *gain_step; // ntaps, 1e-6 after set-up
#endif
    int nhist;    // sps * ntaps (0 when either is not positive)
    int *pos;     // write position in hist
    double *hist; // nhist past inputs, circular
} TxFFE;

// Pass-through form: nhist 0 (also for a spacing or tap count that is not
// positive).
AMI_EXPORT TxFFE SetupTxFFE(int tap_spacing, int ntaps, int tag, const double *taps) AMI_NOEXCEPT;
// reset != 0 clears the history after the block. in and out may be the same
// array. A record with nhist 0 passes the samples through unchanged.
AMI_EXPORT void ApplyTxFFE(const double *in, int count, TxFFE ffe, int reset,
                           double *out) AMI_NOEXCEPT;
#if AMI_LP64
// Per tap: limits the weight to [min, max] and rounds it to a multiple of the
// step (halves up); an invalid combination warns and leaves the tap alone.
AMI_EXPORT void AdvancedTxFFE(const double *max_gain, const double *min_gain,
                              const double *gain_step, char *msg, int msg_len,
                              TxFFE ffe) AMI_NOEXCEPT;
#endif
AMI_EXPORT void DeleteTxFFE(TxFFE ffe) AMI_NOEXCEPT;

// ===== Transfer table ======================================================
// Piecewise-linear y(x) over strictly increasing x; end values outside.

typedef struct Table {
    int npts;  // 2 .. 16777214
    double *x; // npts, strictly increasing
    double *y; // npts
} Table;

// Copies the points; npts out of range or x not strictly increasing is a
// programming fault and stops the process. Pass-through form: npts 0.
AMI_EXPORT Table SetTable(int npts, const double *x, const double *y) AMI_NOEXCEPT;
// in and out may be the same array.
AMI_EXPORT void ApplyTable(const double *in, int count, Table t, double *out) AMI_NOEXCEPT;
#if AMI_LP64
// The table applied to a pulse (or impulse) response through one period of a
// PRBS7 pattern waveform; out has len samples.
AMI_EXPORT void PulseTablePRBS(const double *pulse, int len, int spb, double *out,
                               double sample_interval, Table t) AMI_NOEXCEPT;
AMI_EXPORT void ApplyTablePRBS(const double *impulse, int len, int spb, double *out,
                               double sample_interval, Table t) AMI_NOEXCEPT;
#endif
AMI_EXPORT void DeleteTable(Table t) AMI_NOEXCEPT;

// ===== Delay line ==========================================================
// out[n] = x[n - (nbuf - 1)]: the delay rounded to whole samples, halves down.

typedef struct Delay {
    int nbuf; // delay in samples plus one; 0 when no delay can be held
    int *pos;
    double *buf; // nbuf, circular
} Delay;

// A delay of at most -0.5 samples, a NaN or infinite ratio, or one beyond
// 16777216 samples gives nbuf 0, the pass-through form.
AMI_EXPORT Delay SetupDelay(double delay, double sample_interval) AMI_NOEXCEPT;
// reset != 0 clears the line after the block. in and out may be the same
// array. A record with nbuf 0 passes the samples through unchanged.
AMI_EXPORT void ApplyDelay(const double *in, int count, Delay d, int reset,
                           double *out) AMI_NOEXCEPT;
AMI_EXPORT void DeleteDelay(Delay d) AMI_NOEXCEPT;

// ===== Decision-feedback equalizer =========================================

typedef struct DFE {
    ControlMode mode; // from the mode keyword
    double min_tap;   // limits of an adapted tap, volts
    double max_tap;
    double tap_step; // quantisation step of a tap applied to samples, volts
    double mu;       // adaptation gain
    int spb;         // tap spacing: samples per bit
    int ntaps;
    double *taps; // ntaps, volts; taps[0] is the first post-cursor
} DFE;

// Copies the taps (all zero when taps is null); an unknown mode keyword gives
// Off and a message in msg. Nothing is clamped at set-up. Pass-through form:
// ntaps 0.
AMI_EXPORT DFE SetupDFE(int ntaps, const double *taps, int spb, double min_tap, double max_tap,
                        double tap_step, const char *mode_keyword, double mu, char *msg,
                        int msg_len) AMI_NOEXCEPT;
// out = in, then:
// impulse_mode != 0: unless Off, each tap becomes an impulse of taps[k]/dt at
//   (peak + (k+1)*spb) mod n; in Auto the taps are first set to cancel those
//   cursors (taps[k] = -out[c_k]*dt*spb). A response of no samples or all
//   zeros is left unchanged, taps included.
// impulse_mode == 0: unless Off, adds sum floor(taps[k]/tap_step)*tap_step *
//   decisions[k] to every sample (unquantised when tap_step is not positive)
//   and, in Auto and Adapt, updates taps[k] -= mu*out*decisions[k] within the
//   limits. decisions holds ntaps values.
// in and out may be the same array.
AMI_EXPORT void ApplyDFE(const double *in, int n, DFE dfe, int impulse_mode, double dt,
                         const double *decisions, double *out) AMI_NOEXCEPT;
AMI_EXPORT void DeleteDFE(DFE dfe) AMI_NOEXCEPT;

// ===== Clock and data recovery =============================================
// Times in seconds, positions in samples, decisions +0.5 or -0.5. Every
// mutable value lives in a heap cell, so copies of the record share it.

typedef struct CDR {
    double *clock_phase; // last recovered edge time modulo one bit
    ControlMode mode;    // corrections only in Auto and Adapt
    double phase_step;   // one correction, as a fraction of a bit
    int *vote_limit;     // current vote threshold, grows to max_vote_limit
    double ref_offset;   // one bit lasts (1 + ref_offset) * spb samples
    int nhist;           // length of history (at least 1)
    int spb;
    double feedback;        // weight of the previous decision at each slicer
    double error_time;      // a data decision at error_time - UI <= t < error_time is inverted
    int *count_lo;          // sample counter, wraps to 0 at 2147483647
    int *count_hi;          // number of wraps of count_lo
    double *edge_countdown; // samples until the next edge sample
    double *data_countdown; // samples until the next data sample
    double *half_bit;       // edge to data sample distance, spb / 2
    double *prev_sample;
    double *history; // nhist past data decisions, newest first
    double *data_decision;
    double *edge_decision;
    double *output; // recovered data value at the current sample
    int *votes;     // early/late vote counter
    int max_vote_limit;
    double *pending_ref; // reference time last taken from clock_times
    double *last_ref;    // reference time of the previous correction
    int ref_enable;      // reference-clock steering on (non-zero) or off
} CDR;

// An unknown mode keyword gives Off and a message in msg; a negative or NaN
// error_time becomes 0 (never inverts). Pass-through form: every cell null;
// ApplyCDR then tracks nothing and returns clock_index.
AMI_EXPORT CDR SetupCDR(const char *mode_keyword, double phase_step, int max_vote_limit,
                        double ref_offset, int nhist, int spb, double feedback, double error_time,
                        char *msg, int msg_len) AMI_NOEXCEPT;
// Follows n samples of wave (read only) at interval dt. Writes each edge time
// into clock_times from clock_index on, each followed by -1.0, and returns the
// next index; a positive value found in the next slot is taken as a reference
// clock time. Every edge of the block takes a slot, and the terminator one
// more: an edge comes at most once per sample, so clock_index + n + 1 slots
// always suffice. One slot per bit plus one is enough only while the clock
// runs no faster than the bits: a negative ref_offset or corrections towards
// earlier edges put more edges than bits into a block.
AMI_EXPORT int ApplyCDR(const double *wave, int n, CDR cdr, double dt, int clock_index,
                        double *clock_times) AMI_NOEXCEPT;
// Switches reference-clock steering; the one toolkit call taking a pointer.
AMI_EXPORT void EnableReferenceClk(CDR *cdr, int enable) AMI_NOEXCEPT;
// Frees the fifteen heap cells.
AMI_EXPORT void DeleteCDR(CDR cdr) AMI_NOEXCEPT;

// ===== Automatic gain control ==============================================

typedef struct AGC {
    double *gain;  // applied to every sample
    double target; // always the magnitude
    double *level; // tracked RMS level before the gain
} AGC;

// Starts from the RMS level a random +-0.5 stream would have through the
// channel's impulse response (n samples, interval dt, spb per bit).
// Pass-through form: gain null.
AMI_EXPORT AGC SetupAGC(double target, const double *impulse, int n, double dt,
                        int spb) AMI_NOEXCEPT;
// Unless hold, first tracks the block's RMS (weight 0.01) and sets the gain;
// then scales. A tracked level of exactly 0 keeps the previous gain. in and
// out may be the same array.
AMI_EXPORT void ApplyAGC(const double *in, int n, AGC agc, int hold, double *out) AMI_NOEXCEPT;
AMI_EXPORT void DeleteAGC(AGC agc) AMI_NOEXCEPT;

// ===== Impulse-shaping blocks ==============================================
// Every apply takes (in, n, record, reset, out); reset != 0 clears the state
// after the block; in and out may be the same array. Pass-through forms:
// nbuf 0 for Slope and Sawtooth, xh null for the recursive blocks.

typedef struct Slope {
    int nbuf; // m + 1; 0 for a rejected set-up, which passes samples through
    int *pos;
    double *buf;
    double c_new;  // newest input
    double c_tail; // input m - 1 samples old
    double c_old;  // input m samples old
    double *acc;   // running sum, also the output
} Slope;

typedef struct Sawtooth {
    int nbuf;
    int *pos;
    double *buf;
    double c_new;
    double c_tail;
    double c_old;
    double c_drop; // input m samples old, added to the output only
    double *acc;
} Sawtooth;

typedef struct RiseFall {
    double b0, b1, b2; // inputs 0, 1, 2 samples old
    double a1, a2;     // outputs 1, 2 samples old
    double *xh;        // last 3 inputs, newest first
    double *yh;        // last 2 outputs, newest first
} RiseFall;

typedef struct Rayleigh {
    double b0, b1, b2, b3;
    double a1, a2, a3;
    double *xh; // 4
    double *yh; // 3
} Rayleigh;

typedef struct Triangle {
    double b0, b1;
    double a1;
    double *xh; // 2
    double *yh; // 1
} Triangle;

// A step becomes a straight ramp of ramp_time. A ramp time that is not
// positive, or a ramp that is not finite or longer than 16777216 samples in
// sample units, is rejected: the record passes samples through.
AMI_EXPORT Slope SetupSlope(double ramp_time, double dt) AMI_NOEXCEPT;
AMI_EXPORT void ApplySlope(const double *in, int n, Slope s, int reset, double *out) AMI_NOEXCEPT;
AMI_EXPORT void DeleteSlope(Slope s) AMI_NOEXCEPT;
// A step becomes a ramp from 0 to amp over ramp_time that falls back to 0;
// rejected as SetupSlope.
AMI_EXPORT Sawtooth SetSawtooth(double dt, double amp, double ramp_time) AMI_NOEXCEPT;
AMI_EXPORT void ApplySawtooth(const double *in, int n, Sawtooth s, int reset,
                              double *out) AMI_NOEXCEPT;
AMI_EXPORT void DeleteSawtooth(Sawtooth s) AMI_NOEXCEPT;
// g (1 + q z^-1)^2 / (1 - p z^-1)^2 with q = e^{-dt/rise}, p = q^2: unit DC gain.
AMI_EXPORT RiseFall SetRiseFall(double dt, double rise) AMI_NOEXCEPT;
AMI_EXPORT void ApplyRiseFall(const double *in, int n, RiseFall r, int reset,
                              double *out) AMI_NOEXCEPT;
AMI_EXPORT void DeleteRiseFall(RiseFall r) AMI_NOEXCEPT;
// Triple pole, zero DC gain: a step becomes one positive pulse.
AMI_EXPORT Rayleigh SetRayleigh(double dt, double amp, double span) AMI_NOEXCEPT;
AMI_EXPORT void ApplyRayleigh(const double *in, int n, Rayleigh r, int reset,
                              double *out) AMI_NOEXCEPT;
AMI_EXPORT void DeleteRayleigh(Rayleigh r) AMI_NOEXCEPT;
// amp q (1 - z^-1) / (1 - p z^-1): a step becomes a decaying jump.
AMI_EXPORT Triangle SetTriangle(double dt, double amp, double span) AMI_NOEXCEPT;
AMI_EXPORT void ApplyTriangle(const double *in, int n, Triangle t, int reset,
                              double *out) AMI_NOEXCEPT;
AMI_EXPORT void DeleteTriangle(Triangle t) AMI_NOEXCEPT;

// ===== Eye metrics =========================================================
// On the pulse response of an impulse response (n samples, spb per bit, dt);
// the peak is the first largest |p|. n <= 0 or spb <= 0 gives 0.

// Main cursor plus the magnitudes of all bit-spaced cursors (circular).
AMI_EXPORT double MAX(const double *impulse, int n, int spb, double dt) AMI_NOEXCEPT;
// Main cursor less the magnitudes of all other bit-spaced cursors.
AMI_EXPORT double PDA(const double *impulse, int n, int spb, double dt) AMI_NOEXCEPT;
// Energy above threshold inside [peak - spb/2, peak + spb/2) over the energy
// outside; with no energy outside, the signal energy times 1e9.
AMI_EXPORT double SNR(const double *impulse, int n, int spb, double dt,
                      double threshold) AMI_NOEXCEPT;
// sum x^2 / scale / scale.
AMI_EXPORT double ErrEnergy(const double *x, int n, double scale) AMI_NOEXCEPT;

// ===== Control modes and messages ==========================================

// Message buffers: the caller owns 257 zeroed bytes and passes size 256. A
// writer appends one whole message or nothing, so the text stays below size.
// WarnPrt prefixes "**Warning** ", ErrPrt "**Error** ".
AMI_EXPORT void WarnPrt(char *msg, int msg_len, const char *text) AMI_NOEXCEPT;
AMI_EXPORT void ErrPrt(char *msg, int msg_len, const char *text) AMI_NOEXCEPT;

// "off"/"Off", "fixed"/"Fixed", "auto"/"Auto"/"on"/"On", "adapt"/"Adapt";
// anything else gives Off and an error message in msg.
AMI_EXPORT ControlMode GetControlMode(const char *keyword, char *msg, int msg_len) AMI_NOEXCEPT;
// "off"/"Off" give 0, "on"/"On" give 1; anything else gives 0 and a message.
AMI_EXPORT int GetOptMode(const char *keyword, char *msg, int msg_len) AMI_NOEXCEPT;

// Items are maximal runs of characters other than TAB, LF, CR, SPACE, the
// double quote and the comma.
AMI_EXPORT int stringArraySize(const char *text) AMI_NOEXCEPT;
// The numbers that begin items, in order (at most 512; 64 in the i386
// builds), as a new heap array the caller frees; *count receives the length.
AMI_EXPORT double *string2DoubleArray(const char *text, int *count) AMI_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
