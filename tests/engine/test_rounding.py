"""The engine's 2-decimal rounding against the interpreter's round(x, 2)."""
import math
import random
import struct

import pytest
from hypothesis import given, strategies as st

import Trekline


def _doubles(rng, n):
    """Random magnitudes, exact ties, neighbours of ties, huge and tiny values."""
    out = []
    for _ in range(n // 5):
        out.append(rng.uniform(-1e6, 1e6))
        out.append(rng.randint(-10**9, 10**9) / 1000 + rng.choice((0.0, 0.005, -0.005)))
        tie = (rng.randint(-10**7, 10**7) + 0.5) / 100
        out.append(math.nextafter(tie, rng.choice((math.inf, -math.inf))))
        out.append(rng.choice((-1, 1)) * 2.0 ** rng.uniform(-40, 60))
        out.append(struct.unpack("<d", struct.pack("<Q", rng.getrandbits(64)))[0])
    out += [k / 8 for k in range(-4000, 4000)]  # exact binary ties: 0.125, 0.375 ...
    return out


def _same(a, b):
    return struct.pack("<d", a) == struct.pack("<d", b) or (math.isnan(a) and math.isnan(b))


@pytest.mark.parametrize("seed", [1, 2])
def test_a_million_doubles_round_like_the_interpreter(seed):
    rng = random.Random(seed)
    values = _doubles(rng, 500_000)
    bad = [x for x in values if not _same(Trekline._round2(x), round(x, 2))]
    assert bad == []


@pytest.mark.parametrize(
    "x, expected",
    [(2.675, 2.67), (0.125, 0.12), (0.135, 0.14), (0.335, 0.34), (-0.125, -0.12),
     (-0.001, -0.0), (1e300, 1e300), (math.inf, math.inf), (5e-324, 0.0)],
)
def test_worked_values(x, expected):
    assert _same(Trekline._round2(x), expected)


@given(st.floats(allow_nan=True, allow_infinity=True))
def test_any_float(x):
    assert _same(Trekline._round2(x), round(x, 2))
