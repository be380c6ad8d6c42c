"""Trekline_Simulator: one simulated session on the host's Oddsbook.spin_wheel."""
import decimal
import fractions
import math
import random
import signal
import subprocess
import sys
import textwrap
import time

import pytest

import Oddsbook
import Trekline
import sim_model
from project import subprocess_env

WIN, LOSS = 7, 20


class ScriptedWheel:
    """Plays the given numbers in order; asking for more fails the test."""

    def __init__(self, numbers=()):
        self.numbers = list(numbers)
        self.calls = 0

    def __call__(self):
        if self.calls >= len(self.numbers):
            raise AssertionError(f"spun more than the {len(self.numbers)} scripted spins")
        self.calls += 1
        return self.numbers[self.calls - 1]


@pytest.fixture
def wheel(monkeypatch):
    def install(numbers=()):
        scripted = ScriptedWheel(numbers)
        monkeypatch.setattr(Oddsbook, "spin_wheel", scripted)
        return scripted
    return install


def spins(pattern):
    return [WIN if c == "W" else LOSS for c in pattern]


@pytest.mark.parametrize(
    "args, pattern, expected",
    [
        pytest.param((1, 100, 2, 50), "W", "yes", id="one win reaches 102"),
        pytest.param((1, 100, 10, 50), "LLLLL" "LLLLL", "no", id="ten losses: the stake of 30 no longer fits"),
        pytest.param((1, 100, 10, 50), "WWWLL" "LLLLL" "WW", "yes", id="a round end above the reference moves it up"),
        pytest.param((1, 100, 5, 50), "LLLLW" "WW", "yes", id="a mid-round win keeps the shortfall stake"),
        pytest.param((1, 100, 0, 50), "", "yes", id="goal 0: no spin"),
        pytest.param((1, 100, -5, 50), "", "yes", id="negative goal: no spin"),
        pytest.param((5, 100, 10, 4), "", "no", id="loss limit below the stake: no spin"),
        pytest.param((0.014, 100, 1, 0.01), "", "no", id="the first stake is the unrounded base unit"),
        pytest.param((1, 99.996, 2.004, 50), "W", "yes", id="amounts are rounded to cents first"),
    ],
)
def test_worked_sessions(wheel, args, pattern, expected):
    scripted = wheel(spins(pattern))
    answer = Trekline.Trekline_Simulator(*args)
    assert type(answer) is str and answer == expected
    assert scripted.calls == len(pattern)


@pytest.mark.parametrize(
    "number, wins",
    [(1, True), (12, True), (0, False), (13, False), (36, False), (-3, False), (10**30, False),
     (12.0, True), (0.999, False), (12.5, False), (math.nan, False), (math.inf, False),
     (True, True), (False, False), (fractions.Fraction(23, 2), True), (decimal.Decimal("12"), True),
     (decimal.Decimal("12.01"), False)],
    ids=repr,
)
def test_what_counts_as_a_win(wheel, number, wins):
    # With a loss limit of 1 the session ends after its first spin either way.
    assert (1 <= number <= 12) is wins
    wheel([number])
    assert Trekline.Trekline_Simulator(1, 100, 2, 1) == ("yes" if wins else "no")


class Truth:
    def __init__(self, log, name, value):
        self.log, self.name, self.value = log, name, value

    def __bool__(self):
        self.log.append(("bool", self.name))
        if isinstance(self.value, Exception):
            raise self.value
        return self.value


class Number:
    """A winning number that records how it is compared."""

    def __init__(self, log, ge, le):
        self.log, self.ge, self.le = log, ge, le

    def __ge__(self, other):  # `1 <= n` lands here
        self.log.append((">=", other))
        return Truth(self.log, ">=", self.ge)

    def __le__(self, other):
        self.log.append(("<=", other))
        return Truth(self.log, "<=", self.le)


@pytest.mark.parametrize("ge, le", [(True, True), (True, False), (False, True),
                                    (ValueError("no truth"), True), (True, ValueError("no truth"))],
                         ids=["both hold", "above 12", "below 1", "first raises", "second raises"])
def test_the_chained_comparison_is_the_interpreters(wheel, ge, le):
    def interpreter_wins(result):  # the test as the session's `if` makes it
        if 1 <= result <= 12:
            return True
        return False

    expected_log, engine_log = [], []
    try:
        expected = interpreter_wins(Number(expected_log, ge, le))
    except ValueError as e:
        expected = e
    wheel([Number(engine_log, ge, le)])
    if isinstance(expected, ValueError):
        with pytest.raises(ValueError) as raised:
            Trekline.Trekline_Simulator(1, 100, 2, 1)
        assert raised.value is (ge if isinstance(ge, Exception) else le)
    else:
        assert Trekline.Trekline_Simulator(1, 100, 2, 1) == ("yes" if expected else "no")
    assert engine_log == expected_log


def test_a_number_that_cannot_be_compared_raises_as_the_interpreter_does(wheel):
    wheel(["7"])
    with pytest.raises(TypeError, match="'<=' not supported"):
        Trekline.Trekline_Simulator(1, 100, 2, 50)


def test_a_failing_wheel_reaches_the_caller_unchanged(monkeypatch):
    jammed = RuntimeError("wheel jammed")
    calls = 0

    def spin_wheel():
        nonlocal calls
        calls += 1
        if calls == 3:
            raise jammed
        return LOSS

    monkeypatch.setattr(Oddsbook, "spin_wheel", spin_wheel)
    with pytest.raises(RuntimeError) as raised:
        Trekline.Trekline_Simulator(1, 100, 10, 50)
    assert raised.value is jammed and calls == 3


@pytest.mark.parametrize("base_unit", [0, -1, 0.004, -0.0, math.nan], ids=repr)
def test_a_base_unit_that_rounds_to_no_stake_is_refused_before_any_spin(wheel, base_unit):
    scripted = wheel()
    with pytest.raises(ValueError, match="base_unit"):
        Trekline.Trekline_Simulator(base_unit, 100, 10, 50)
    assert scripted.calls == 0


@pytest.mark.parametrize(
    "args",
    [(1, 1e300, 1e300, 1e300), (1, 1e17, 10, 50), (1, 100, 2e11, 50), (1, 100, 10, 1e300)],
    ids=["a stake too small to move 1e300", "a cent too small to move 1e17", "target beyond 1e11",
         "floor beyond 1e11"],
)
def test_levels_a_session_could_never_settle_between_are_refused(wheel, args):
    scripted = wheel()
    with pytest.raises(ValueError, match="loss floor and the target"):
        Trekline.Trekline_Simulator(*args)
    assert scripted.calls == 0


@pytest.mark.parametrize("args, expected", [((1, 1e300, -1e300, 1e300), "yes"),
                                            ((1, Trekline.largest_level - 2, 2, 100), "yes")],
                         ids=["no spin: goal met", "levels at the bound"])
def test_such_levels_are_fine_when_no_spin_is_played_or_within_bounds(wheel, args, expected):
    wheel([WIN])
    assert Trekline.Trekline_Simulator(*args) == expected


def test_half_a_cent_is_a_stake(wheel):
    wheel([WIN])  # 0.005 rounds up to 0.01: its double lies above the half
    assert Trekline.Trekline_Simulator(0.005, 100, 0.01, 50) == "yes"


@pytest.mark.parametrize(
    "args, error",
    [(("1", 100, 10, 50), TypeError), ((1, None, 10, 50), TypeError), ((1, 100, [], 50), TypeError),
     ((1, 100, 10, 10**400), OverflowError), ((10**400, 100, 10, 50), OverflowError)],
    ids=["text base unit", "None balance", "list goal", "huge loss limit", "huge base unit"],
)
def test_amounts_that_are_not_floats_fail_as_float_would(wheel, args, error):
    wheel()
    with pytest.raises(error):
        Trekline.Trekline_Simulator(*args)


def test_keyword_arguments(wheel):
    wheel([WIN])
    assert Trekline.Trekline_Simulator(max_loss=50, goal=2, initial_balance=100, base_unit=1) == "yes"


def test_the_wheel_is_looked_up_once_per_session_and_only_when_spun(monkeypatch):
    first, second = ScriptedWheel(spins("LL")), ScriptedWheel(spins("W"))

    def switching():  # replaces the host's wheel in the middle of a session
        monkeypatch.setattr(Oddsbook, "spin_wheel", second)
        return first()

    monkeypatch.setattr(Oddsbook, "spin_wheel", switching)
    assert Trekline.Trekline_Simulator(1, 100, 2, 2) == "no"  # both spins from the first wheel
    assert first.calls == 2 and second.calls == 0
    assert Trekline.Trekline_Simulator(1, 100, 2, 2) == "yes"
    assert second.calls == 1

    monkeypatch.delattr(Oddsbook, "spin_wheel")
    assert Trekline.Trekline_Simulator(1, 100, 0, 50) == "yes"
    with pytest.raises(AttributeError):
        Trekline.Trekline_Simulator(1, 100, 2, 50)


# ---- the engine against the plain-Python model, spin for spin ----

def _amount(rng, value):
    """value as an int, a 2-decimal float, or a float with more decimals."""
    form = rng.random()
    if form < 0.3:
        return int(round(value))
    if form < 0.55:
        return round(value, 2)
    return round(value + rng.uniform(-0.005, 0.005), rng.randint(3, 7))


def random_arguments(rng):
    base_unit = rng.choice([rng.randint(1, 5), round(rng.uniform(0.005, 3), rng.randint(2, 5))])
    if rng.random() < 0.03:
        base_unit = rng.choice([0, -1, 0.004, -0.25])  # refused by both
    unit = abs(base_unit) or 1
    initial_balance = _amount(rng, rng.uniform(0, 1000))
    goal = _amount(rng, unit * rng.uniform(-10, 250))  # 0 or less now and then
    loss_ratio = rng.uniform(0, 1.2) if rng.random() < 0.15 else rng.uniform(1, 300)
    max_loss = _amount(rng, unit * loss_ratio)  # below the stake now and then
    return base_unit, initial_balance, goal, max_loss


def outcome(session):
    try:
        return session()
    except ValueError:
        return "refused"


@pytest.mark.parametrize("seed", range(4))
def test_engine_and_model_agree_spin_for_spin(monkeypatch, seed):
    rng = random.Random(seed)
    for _ in range(1000):
        args = random_arguments(rng)
        wheel_seed = rng.getrandbits(32)

        spin, engine_calls = sim_model.counting(sim_model.seeded_draw(wheel_seed))
        monkeypatch.setattr(Oddsbook, "spin_wheel", spin)
        engine = outcome(lambda: Trekline.Trekline_Simulator(*args))

        spin, model_calls = sim_model.counting(sim_model.seeded_draw(wheel_seed))
        model = outcome(lambda: sim_model.simulator(*args, spin))

        assert (engine, engine_calls()) == (model, model_calls()), args


@pytest.mark.posix_signals
def test_ctrl_c_ends_a_session_that_cannot_end():
    # A wheel that loses two units in one round and wins them back in the
    # next brings the session back to where it started forever. Written in C,
    # it never enters the eval loop, so only the engine's own signal checks
    # can end the session.
    child = textwrap.dedent("""
        import itertools
        import Oddsbook, Trekline
        Oddsbook.spin_wheel = itertools.cycle([7, 20, 20, 20, 20, 7, 7, 20, 20, 20]).__next__
        try:
            print("spinning", flush=True)
            Trekline.Trekline_Simulator(1, 100, 10, 50)
        except KeyboardInterrupt:
            print("interrupted", flush=True)
    """)
    proc = subprocess.Popen([sys.executable, "-c", child], stdout=subprocess.PIPE, text=True,
                            env=subprocess_env())
    try:
        assert proc.stdout.readline() == "spinning\n"
        time.sleep(0.3)  # well inside the session by now
        proc.send_signal(signal.SIGINT)
        out, _ = proc.communicate(timeout=60)
    finally:
        proc.kill()
    assert out == "interrupted\n" and proc.returncode == 0
