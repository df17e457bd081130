// The transmitter's constant data: output filter settings and tap tables.
#ifndef PYX_TESSARON_TX_TABLES_H
#define PYX_TESSARON_TX_TABLES_H

namespace pyx_tx {

constexpr int kSettings = 3; // "Process" -1, 0, 1
constexpr int kPoles = 3;

// Real poles (rad/s) and residues per setting; each setting's residues add up
// to 1, so every setting has unit gain at zero frequency.
constexpr double kPoleRe[kSettings][kPoles] = {
    {-4190884599.888784, -26703537555.51324, -94247779607.69379},  // 667 MHz, 4.25, 15 GHz
    {-5554335811.546754, -45238934211.69302, -103810159326.6904},  // 884 MHz, 7.2, 16.52 GHz
    {-4335397861.953915, -21362830044.41059, -94247779607.69379}}; // 690 MHz, 3.4, 15 GHz
constexpr double kResidueRe[kSettings][kPoles] = {
    {0.107130706603036, 1.252511216954296, -0.3596419235573319},
    {0.2621975301114573, 1.33252676427231, -0.5947242943837671},
    {0.0547961454457313, 1.225505789540654, -0.2803019349863849}};

constexpr int kTablePoints = 8;

// Pre-tap weights at codes 0 .. 31, rows by "Process" -1, 0, 1.
constexpr double kPreCodes[kTablePoints] = {0, 5, 10, 15, 20, 25, 30, 31};
constexpr double kPreWeights[kSettings][kTablePoints] = {
    {-0.005, -0.035, -0.05, -0.08, -0.105, -0.16, -0.178, -0.18},
    {-0.015, -0.05, -0.08, -0.1, -0.15, -0.19, -0.215, -0.216},
    {-0.045, -0.075, -0.11, -0.145, -0.175, -0.21, -0.238, -0.24}};

// Post-tap weights at codes 0 .. 63.
constexpr double kPostCodes[kTablePoints] = {0, 10, 20, 30, 40, 50, 60, 63};
constexpr double kPostWeights[kSettings][kTablePoints] = {
    {-0.05, -0.105, -0.135, -0.18, -0.235, -0.28, -0.315, -0.32},
    {-0.015, -0.075, -0.115, -0.17, -0.235, -0.275, -0.315, -0.325},
    {-0.005, -0.075, -0.1, -0.135, -0.18, -0.24, -0.265, -0.29}};

} // namespace pyx_tx

#endif
