#!/usr/bin/env python3
"""The eye's level bin and picture row of a level of exactly 0 V, worked out
in doubles (Python's floats) two ways: (v + vmax) / (2 vmax) * bins, as
the eye places it, and with the division a multiply by 1 / (2 vmax).
Where 2 vmax is a power of two the two agree; at vmax 0.36 the multiply
lands one bin and one row lower, which EyeAccumulatorTest pins."""
import math

LEVEL_BINS, ROWS = 1024, 160

for vmax in (0.5, 0.36):
    span = 2 * vmax
    by_division = (0.0 + vmax) / span
    by_reciprocal = (0.0 + vmax) * (1 / span)
    print(f"vmax {vmax}: (0 + vmax) / (2 vmax) = {by_division!r}, "
          f"level {math.floor(by_division * LEVEL_BINS)}, row {math.floor(by_division * ROWS)}; "
          f"times 1 / (2 vmax) = {by_reciprocal!r}, "
          f"level {math.floor(by_reciprocal * LEVEL_BINS)}, row {math.floor(by_reciprocal * ROWS)}")
