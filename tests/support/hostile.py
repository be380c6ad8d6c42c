"""Odd and hostile values for the robustness tests: whatever a host, a file or
a careless caller might hand over."""
import faulthandler
import sys
import math
from contextlib import contextmanager
from decimal import Decimal
from fractions import Fraction

from hypothesis import strategies as st


class Boom(Exception):
    """Raised by the hostile objects below; must reach the caller unchanged."""


class RaisingCompare:
    def _boom(self, other):
        raise Boom("comparison")
    __eq__ = __ne__ = __lt__ = __le__ = __gt__ = __ge__ = _boom
    __hash__ = object.__hash__

    def __repr__(self):
        return "RaisingCompare()"


class RaisingIndex:
    def __index__(self):
        raise Boom("index")

    def __int__(self):
        raise Boom("int")

    def __float__(self):
        raise Boom("float")

    def __bool__(self):
        raise Boom("bool")

    def __repr__(self):
        return "RaisingIndex()"


class RaisingArithmetic:
    def _boom(self, *args):
        raise Boom("arithmetic")
    __add__ = __radd__ = __sub__ = __rsub__ = __mul__ = __rmul__ = __neg__ = __abs__ = _boom
    __round__ = __lt__ = __le__ = __gt__ = __ge__ = __float__ = _boom

    def __repr__(self):
        return "RaisingArithmetic()"


class WeirdSequence:
    """len() says 3, indexing raises."""
    def __len__(self):
        return 3

    def __getitem__(self, i):
        raise Boom("getitem")


scalars = st.one_of(
    st.none(),
    st.booleans(),
    st.integers(),
    st.integers(min_value=2**63 - 2, max_value=2**70),
    st.just(10**400),
    st.floats(allow_nan=True, allow_infinity=True),
    st.sampled_from([math.nan, math.inf, -math.inf, -0.0, 5e-324, 1e308]),
    st.text(max_size=8),
    st.binary(max_size=8),
    st.complex_numbers(allow_nan=False, allow_infinity=False, max_magnitude=1e6),
    st.sampled_from([Decimal("2.675"), Decimal("NaN"), Fraction(1, 3)]),
    st.builds(RaisingCompare),
    st.builds(RaisingIndex),
    st.builds(RaisingArithmetic),
)

values = st.one_of(
    scalars,
    st.lists(scalars, max_size=4),
    st.dictionaries(st.text(max_size=4), scalars, max_size=3),
    st.tuples(scalars, scalars),
    st.builds(WeirdSequence),
    st.builds(object),
)


def interpreter_exception(exc):
    """An ordinary exception of the interpreter, not a sign of C-API misuse."""
    return isinstance(exc, Exception) and not isinstance(exc, SystemError)


@contextmanager
def time_bound(seconds=20):
    """Ends the whole test process with a traceback if a call hangs."""
    faulthandler.dump_traceback_later(seconds, exit=True, file=sys.__stderr__)
    try:
        yield
    finally:
        faulthandler.cancel_dump_traceback_later()
