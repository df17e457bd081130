#!/usr/bin/env python3
"""Seeds for the models' fuzz target that use the host choices after the
parameter string's NUL: aggressor columns, a null clock_times, bit times
that are no whole number of samples (their 0x40 bit is spare), and raw
doubles (NaN, infinities, subnormals, huge values) as waveforms and
impulse columns. Each seed is
named after its content's SHA-1, as libFuzzer names its own."""
import hashlib
import math
import os
import struct
import sys

ROWS = 5      # index into kRows: 64 samples
SPB4 = 0      # 25 ps in 100 ps
SPB8 = 1      # 12.5 ps in 100 ps
FRACTIONAL = [4, 15, 16, 17]  # 8.5, 2.5, 3.3, 2.4 samples per bit

RX = [b'(Pyx_Tessaron_Rx (CDR1 (mode "adapt")) (coeff (VGA_mode "adapt") (mode "adapt")))',
      b'(Pyx_Tessaron_Rx (coeff (offset_cancel 1)))', b'(Pyx_Tessaron_Rx)']
TX = [b'(Pyx_Tessaron_Tx (Tx_Pre_Tap_Ctrl 10) (Tx_Post_Tap_Ctrl 20))', b'(Pyx_Tessaron_Tx)']

RAW = [
    [0.3, -0.3, math.nan, 0.3, math.inf, -0.3, -math.inf, 0.3],
    [math.nan] * 4,
    [5e-324, -5e-324, 1e-310, 0.0, -0.0, 0.5],
    [1e300, -1e300, 0.3, math.inf],
    [0.49, 0.51, -0.2, 0.7, -0.9, 0.1, 0.0, 0.33, -0.45],
]


def seed(row, timing, blocks, params, option, raw=()):
    head = bytes([row, timing] + list(blocks))
    tail = b''
    if option is not None:
        tail = b'\0' + bytes([option]) + b''.join(struct.pack('<d', v) for v in raw)
    return head + params + tail


def seeds(params):
    out = []
    for i, p in enumerate(params):
        out.append(seed(ROWS, SPB4, (40, 130, 17), p, 0x01 + i % 3))     # aggressors
        out.append(seed(ROWS, SPB8, (40, 1, 200), p, 0x83))              # null clock_times
        for t in FRACTIONAL:                                             # non-integer ratios
            out.append(seed(ROWS, t, (97, 255, 13), p, 0x40 | (i % 4)))
        for k, raw in enumerate(RAW):                                    # raw doubles
            option = 0x20 | (0x10 if k % 2 else 0) | (k % 4) | (0x80 if k == 4 else 0)
            out.append(seed(ROWS + (k % 3), SPB4 if k % 2 else SPB8, (64, 7, 90), p, option, raw))
    return out


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else 'fuzz/corpus'
    for model, params in (('rx', RX), ('tx', TX)):
        folder = os.path.join(root, model)
        for data in seeds(params):
            with open(os.path.join(folder, hashlib.sha1(data).hexdigest()), 'wb') as f:
                f.write(data)


if __name__ == '__main__':
    main()
