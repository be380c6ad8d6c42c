"""Trekline_Session_Odds (also after played=) and Trekline_Session_Distribution
held to the frozen hash-based chain solver (tests/reference/, through
tests/support/chain_reference.py) within 1e-12: on the sets of the session
odds' and distribution's own tests, and on seeded random sets of both modes
with spins played, cent and finer amounts, long rounds and binding dozen
limits.

A chance (percent) is within 1e-12 of the whole (100); spins and stakes
within 1e-12 of their value; the net within 1e-12 of what was staked, the
scale of the gains and losses it sums."""
import random
import sys

import pytest

import Trekline
import chain_reference as reference
import test_session_distribution as distribution_tests
import test_session_odds as odds_tests
from odds_table import OddsTable

CASINO, TABLE = object(), object()
WINNING = "Follow the winning dozen"
SECOND = "Follow the second to last winning dozen"
LABELS = reference.LABELS
TOLERANCE = 1e-12
P = 12 / 37


@pytest.fixture(scope="module", autouse=True)
def built():
    if sys.platform == "win32":
        pytest.skip("the reference module is built for the Linux runs only")
    try:
        reference.load()
    except (OSError, RuntimeError) as e:
        # Without its module this file proves nothing: under test.sh it is built first.
        pytest.fail(f"the chain reference could not be built: {e}")


def close(got, want, scale):
    return abs(got - want) <= TOLERANCE * max(abs(got), abs(want), scale)


def engine(operation, args, limits, win, played, monkeypatch):
    OddsTable(monkeypatch, limits)
    try:
        return operation(CASINO, TABLE, *args, win, played=played)
    except ValueError as e:
        return e


def reference_answer(solve, args, limits, win, played):
    try:
        return solve(args, limits, win, played or ())
    except reference.Refused as e:
        return e


def assert_same_refusal(got, want):
    """Both refuse, and a spin the session could not have played is the same spin."""
    assert isinstance(got, ValueError), (got, want)
    spin = str(want).removeprefix("played: spin ")
    if spin.isdigit():
        assert f"before its spin {spin}," in str(got), (got, want)


def assert_odds_agree(args, limits, win, played, monkeypatch):
    got = engine(Trekline.Trekline_Session_Odds, args, limits, win, played, monkeypatch)
    want = reference_answer(reference.odds, args, limits, win, played)
    if isinstance(want, reference.Refused):
        return assert_same_refusal(got, want)
    assert not isinstance(got, Exception), (got, want)
    for label in LABELS:
        assert close(got[label], want[label], 100), (label, got, want)
    assert close(got["spins"], want["spins"], 0), (got, want)
    assert close(got["staked"], want["staked"], 0), (got, want)
    assert close(got["net"], want["net"], want["staked"]), (got, want)


def assert_chances_agree(got, want):
    """Chances keyed by what they are of; one missing on a side is 0 there."""
    for key in set(got) | set(want):
        assert close(got.get(key, 0.0), want.get(key, 0.0), 100), (key, got.get(key), want.get(key))


def assert_distributions_agree(args, limits, win, played, monkeypatch):
    got = engine(Trekline.Trekline_Session_Distribution, args, limits, win, played, monkeypatch)
    want = reference_answer(reference.distribution, args, limits, win, played)
    if isinstance(want, reference.Refused):
        return assert_same_refusal(got, want)
    assert not isinstance(got, Exception), (got, want)
    kinds = {type(net) for _, net, _ in got["final"]} | {type(s) for s, _ in got["largest_stake"]}
    assert kinds == {type(net) for _, net, _ in want["final"]} | {type(s) for s, _ in want["largest_stake"]}
    assert_chances_agree({(label, net): c for label, net, c in got["final"]},
                         {(label, net): c for label, net, c in want["final"]})
    assert_chances_agree(dict(got["largest_stake"]), dict(want["largest_stake"]))
    # The curve ends at its first item below 1e-9 percent: where that falls
    # may move by an item between two orders of summing.
    a, b = got["lasting"], want["lasting"]
    assert abs(len(a) - len(b)) <= 1, (len(a), len(b))
    n = max(len(a), len(b))
    for k in range(n):
        x, y = (a[k] if k < len(a) else 0.0), (b[k] if k < len(b) else 0.0)
        if k == n - 1 and max(x, y) < 1.001e-9:
            continue
        assert close(x, y, 100), (k, x, y)


def assert_agree(args, limits, win=P, played=None, *, monkeypatch):
    assert_odds_agree(args, limits, win, played, monkeypatch)
    assert_distributions_agree(args, limits, win, played, monkeypatch)


# ---- the sets of the odds' and the distribution's own tests ----

def values(params):
    return [p.values if hasattr(p, "values") else p for p in params]


LIMITS = (0, 0, 0, 0, 1000, 500)
SESSION_LIMITS = (1, 2, 3, 4, 1000, 1000)
KNOWN = [
    *((args, limits) for args, limits in values(odds_tests.CASES)),
    *((args, limits) for args, limits in values(distribution_tests.CASES)),
    *odds_tests.SETS.values(),
    *distribution_tests.REAL.values(),
    *((args, LIMITS) for args in distribution_tests.SETS),
    *(((*session,), (1, 2, 3, 4, 1000, dozen)) for *session, dozen in odds_tests.WALD),
    # The long rounds, the folded count's, the limit's and the large corner.
    *(((1, 20, 4, 10, [300, WINNING, mode]), (1, 2, 3, 4, 20, 8)) for mode in ("Normal", "Agressive")),
    ((1, 20, 3, 10, [2, WINNING, "Normal"]), (0, 0, 0, 0, 3, 2)),
    ((1, 20, 2, 12, [3, WINNING, "Normal"]), (0, 0, 0, 0, 3, 2)),
    ((0.5, 20, 2, 6, [2, SECOND, "Normal"]), (0, 0, 0, 0, 1, 1.5)),
    ((1, 30, 4, 14, [5, WINNING, "Normal"]), (0, 0, 0, 0, 20, 3)),
    ((1, 100, 10, 50, [10, WINNING, "Normal"]), LIMITS),
    ((0.1, 100, 20, 6, [5, WINNING, "Agressive"]), LIMITS),
    ((0.1, 100, 20, 6, [5, WINNING, "Normal"]), LIMITS),
    ((0.1, 100.005, 5, 6, [3, WINNING, "Normal"]), LIMITS),
    (distribution_tests.LONG, LIMITS),
    ((1, 1000, 200, 500, [10, WINNING, "Normal"]), SESSION_LIMITS),
    # Too many round starts in one component to solve them densely.
    ((1, 3000, 2, 3000, [10, WINNING, "Normal"]), SESSION_LIMITS),
]
KNOWN = list({repr(case): case for case in KNOWN}.values())


def known_id(case):
    args, limits = case
    return f"{args[:4]}, {args[4][0]} {args[4][2]}, limits {limits[4:]}"


@pytest.mark.parametrize("args, limits", KNOWN, ids=[known_id(c) for c in KNOWN])
def test_the_known_sets_agree(monkeypatch, args, limits):
    large = Trekline._session_chain_size(CASINO, TABLE, *args)[0] > 100_000
    for win in ([P] if large else [P, 0.5, 0.9, 0, 1]):
        for played in ([None, [False, False, True]] if large else distribution_tests.PLAYED):
            assert_agree(args, limits, win, played, monkeypatch=monkeypatch)


@pytest.mark.parametrize("seed", range(4))
def test_the_random_sets_of_the_odds_tests_agree(monkeypatch, seed):
    rng = random.Random(seed)
    for _ in range(60):
        args, limits = odds_tests.random_case(rng)
        win = rng.choice([P, rng.random()])
        assert_agree(args, limits, win, monkeypatch=monkeypatch)


@pytest.mark.parametrize("seed", range(3))
def test_the_random_sets_of_the_distribution_tests_agree(monkeypatch, seed):
    rng = random.Random(seed)
    for _ in range(30):
        args, limits, played = distribution_tests.random_case(rng)
        assert_agree(args, limits, rng.choice([P, rng.uniform(0.2, 0.8)]), played,
                     monkeypatch=monkeypatch)


@pytest.mark.parametrize("args, limits", KNOWN[:12], ids=[known_id(c) for c in KNOWN[:12]])
def test_the_chain_has_the_references_states(monkeypatch, args, limits):
    OddsTable(monkeypatch, limits)
    for played in (None, [False, True]):
        try:
            states = Trekline._session_chain_size(CASINO, TABLE, *args, played=played)[0]
        except ValueError:
            continue
        assert states == reference.states(args, limits, played=played or ())


# ---- random sets ----

def random_set(rng):
    """Amounts in units, cents or finer, rounds up to 1000 on a narrow range,
    dozen limits that bind, a label limit from any count, spins played."""
    unit = rng.choice([1, 2, 5, 0.5, 0.25, round(rng.uniform(0.01, 2), 2), round(rng.uniform(0.005, 2), 3)])
    long_round = rng.random() < 0.25
    span = rng.uniform(4, 10) if long_round else rng.uniform(10, 40)  # in base units
    places = rng.choice([None, 2, 2, 3]) if isinstance(unit, int) else rng.choice([2, 2, 3])

    def amount(value):
        return max(1, round(value)) if places is None else round(value, places)

    balance = amount(unit * rng.uniform(span, 4 * span))
    goal = amount(unit * rng.uniform(0.5, span / 2))
    loss = amount(unit * rng.uniform(1, span))
    length = rng.choice([300, 1000]) if long_round else rng.choice([1, 2, 3, 5, 10, 30])
    settings = [length, rng.choice([WINNING, SECOND]), rng.choice(["Agressive", "Normal"])]
    dozen = rng.choice([10**6, unit * rng.choice([1, 2, 3, 5, 8, 13]), round(rng.uniform(0.5, 10), 2)])
    label_limit = rng.choice([10**6, 10**6, unit * rng.choice([1, 3, 7, 30, 200]), 0])
    played = [rng.random() < 0.4 for _ in range(rng.choice([0, 0, 1, 3, 8, 20]))] or rng.choice([None, []])
    win = rng.choice([P, P, 0.5, rng.uniform(0.05, 0.95)])
    args, limits = (unit, balance, goal, loss, settings), (0, 0, 0, 0, label_limit, dozen)
    if played and rng.random() < 0.8:
        # Mostly spins the session could have played: cut somewhere before the
        # first it could not.
        try:
            reference.odds(args, limits, win, played)
        except reference.Refused as e:
            spin = str(e).removeprefix("played: spin ")
            if spin.isdigit():
                played = played[:rng.randrange(int(spin))]
    return args, limits, win, played


@pytest.mark.parametrize("seed", range(20))
def test_random_sets_agree(monkeypatch, seed):
    rng = random.Random(1000 + seed)
    for _ in range(16):
        args, limits, win, played = random_set(rng)
        assert_agree(args, limits, win, played, monkeypatch=monkeypatch)


def larger_set(rng):
    """Many levels of a few hundred states or more: whole or cent amounts, both
    modes, rounds of 5 to 30, a binding dozen limit or none, spins played."""
    unit = rng.choice([1, 0.5, 0.25, round(rng.uniform(0.1, 2), 2)])
    balance = round(unit * rng.uniform(200, 800), 2)
    goal = round(unit * rng.uniform(30, 150), 2)
    loss = round(unit * rng.uniform(50, 300), 2)
    settings = [rng.choice([5, 10, 30]), rng.choice([WINNING, SECOND]), rng.choice(["Agressive", "Normal"])]
    dozen = rng.choice([10**6, unit * rng.choice([8, 13, 40])])
    played = [rng.random() < 0.4 for _ in range(rng.choice([0, 3, 12]))] or None
    return (unit, balance, goal, loss, settings), (0, 0, 0, 0, 1000, dozen), rng.choice([P, 0.45]), played


@pytest.mark.parametrize("seed", range(4))
def test_larger_random_distributions_agree(monkeypatch, seed):
    # Where a level's states differ from the next one's near the loss floor
    # and a round's rise spans many levels: the passes' fringes and the
    # replayed eliminations on chains of some 10^3 to 10^5 states.
    rng = random.Random(5000 + seed)
    for _ in range(3):
        args, limits, win, played = larger_set(rng)
        assert_distributions_agree(args, limits, win, played, monkeypatch)


@pytest.mark.parametrize("key, factor", [("Lost", 1 + 1e-10), ("spins", 1 + 1e-11), ("net", 1 + 1e-9)])
def test_an_engine_off_by_more_than_the_tolerance_is_caught(monkeypatch, key, factor):
    # The harness itself: the engine's answer put off by a little fails it.
    args, limits = (1, 100, 10, 50, [5, WINNING, "Normal"]), LIMITS
    assert_odds_agree(args, limits, P, None, monkeypatch)
    true_odds = Trekline.Trekline_Session_Odds

    def off(*a, **k):
        figures = true_odds(*a, **k)
        return {**figures, key: figures[key] * factor}

    monkeypatch.setattr(Trekline, "Trekline_Session_Odds", off)
    with pytest.raises(AssertionError):
        assert_odds_agree(args, limits, P, None, monkeypatch)


def test_a_distribution_off_by_more_than_the_tolerance_is_caught(monkeypatch):
    args, limits = (1, 100, 10, 50, [5, WINNING, "Normal"]), LIMITS
    true_distribution = Trekline.Trekline_Session_Distribution

    def off(*a, **k):
        d = true_distribution(*a, **k)
        label, net, chance = d["final"][3]
        d["final"][3] = (label, net, chance + 1e-9)
        return d

    monkeypatch.setattr(Trekline, "Trekline_Session_Distribution", off)
    with pytest.raises(AssertionError):
        assert_distributions_agree(args, limits, P, None, monkeypatch)
