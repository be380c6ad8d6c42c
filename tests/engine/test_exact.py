"""Trekline_Exact_Percentage and Trekline_Exact_Optimal_Base_Unit: the
simulated session's chance solved, held to a rational model and to the
simulator itself."""
import decimal
import math
import random
import sys
import time
from fractions import Fraction

import pytest

import Oddsbook
import Rotamat
import Trekline
import exact_model
from scripted_host import FIT_TEST_CASES, FitCandidate as Candidate
from project import subprocess_env
from timing import count_during, ctrl_c_latency

exact = Trekline.Trekline_Exact_Percentage
LIMIT = "exact_state_limit"


@pytest.fixture(autouse=True)
def no_host(monkeypatch):
    """The exact operations never spin the host's wheel."""
    def spin_wheel():
        raise AssertionError("the wheel was spun")
    monkeypatch.setattr(Oddsbook, "spin_wheel", spin_wheel)


# ---- the figure ----

SMALL = [
    pytest.param((1, 100, 2, 1), id="one spin"),
    pytest.param((1, 100, 3, 4), id="resets at the same reference"),
    pytest.param((1, 100, 10, 50), id="integer"),
    pytest.param((0.014, 1, 0.02, 0.05), id="unrounded first stake"),
    pytest.param((0.005, 1, 0.05, 0.2), id="half a cent"),
    pytest.param((0.25, 50, 5, 20), id="quarter"),
    pytest.param((0.1, 20.1, 1.1, 5.3), id="target with float noise"),
    pytest.param((7.77, 777.77, 77.7, 333.33), id="levels with float noise"),
    pytest.param((1.006, 99.996, 2.004, 7.777), id="amounts with more decimals"),
]


@pytest.mark.parametrize("win", [None, 0.5, 0.1, 0.9, Fraction(1, 3), 0, 1], ids=repr)
@pytest.mark.parametrize("amounts", SMALL)
def test_the_figure_matches_the_rational_model(amounts, win):
    figure = exact(*amounts) if win is None else exact(*amounts, win)
    model = exact_model.exact_probability(*amounts, *([] if win is None else [win]))
    assert type(figure) is float and 0.0 <= figure <= 100.0
    assert abs(Fraction(figure) / 100 - model) <= Fraction(1, 10**12), float(model) * 100


def small_amounts(rng):
    """Amounts of a short session: ints, cents or more decimals."""
    def amount(value):
        form = rng.random()
        if form < 0.3:
            return int(round(value)) or 1
        if form < 0.55:
            return round(value, 2)
        return round(value + rng.uniform(-0.005, 0.005), rng.randint(3, 7))

    unit = rng.choice([rng.randint(1, 5), round(rng.uniform(0.005, 3), rng.randint(2, 5))])
    return (unit, amount(rng.uniform(0, 1000)), amount(unit * rng.uniform(-1, 12)),
            amount(unit * rng.uniform(0, 15)))


@pytest.mark.parametrize("seed", range(3))
def test_random_short_sessions_match_the_rational_model(seed):
    rng = random.Random(seed)
    compared = 0
    while compared < 150:
        amounts = small_amounts(rng)
        win = rng.choice([12 / 37, rng.random()])
        if Trekline._exact_chain_size(*amounts, win)[0] > 150:
            continue  # the model's fractions grow fast
        model = exact_model.exact_probability(*amounts, win)
        assert abs(Fraction(exact(*amounts, win)) / 100 - model) <= Fraction(1, 10**12), amounts
        compared += 1


@pytest.mark.slow
def test_the_benchmarks_fractional_amounts_match_the_rational_model():
    amounts = (0.37, 123.456, 20.5, 60.789)  # some 1,500 round states
    model = exact_model.exact_probability(*amounts, max_states=10**6)
    assert abs(Fraction(exact(*amounts)) / 100 - model) <= Fraction(1, 10**12)


@pytest.mark.parametrize("amounts, same_as", [
    ((decimal.Decimal("0.37"), 123.456, Fraction(41, 2), 60.789), (0.37, 123.456, 20.5, 60.789)),
    ((True, 100, 10, 50), (1.0, 100.0, 10.0, 50.0)),
    ((1, 100, 10, 50.0), (1.0, 100.0, 10.0, 50.0)),
], ids=["Decimal and Fraction", "a bool base unit", "ints"])
def test_amounts_are_taken_as_float_takes_them(amounts, same_as):
    assert exact(*amounts) == exact(*same_as)


def test_keyword_arguments_and_the_first_dozens_default():
    figure = exact(max_loss=50, goal=10, initial_balance=100, base_unit=1)
    assert figure == exact(1, 100, 10, 50, 12 / 37) == exact(1, 100, 10, 50, win_probability=12 / 37)
    assert figure != exact(1, 100, 10, 50, 0.5)


@pytest.mark.parametrize("args, expected", [
    ((1, 100, 0, 50), 100.0),
    ((1, 100, -2.5, 50), 100.0),
    ((1, 100, 0.004, 50), 100.0),  # the goal rounds to 0
    ((5, 100, 10, 4), 0.0),  # the first stake does not fit
    ((0.014, 100, 1, 0.01), 0.0),  # ... unrounded: 0.01 would
    ((1, 1e300, -1e300, 1e300), 100.0),
], ids=["goal 0", "negative goal", "goal rounds to 0", "stake above the loss limit",
        "unrounded first stake", "levels far beyond, goal met"])
def test_sessions_without_a_spin_build_nothing(monkeypatch, capsys, args, expected):
    monkeypatch.setattr(Trekline, LIMIT, 0)  # any chain would be refused
    figure = exact(*args)
    assert type(figure) is float and figure == expected
    assert Trekline._exact_chain_size(*args) == (0, 0)
    assert capsys.readouterr() == ("", "")


def test_nothing_is_printed(capsys):
    exact(0.37, 123.456, 20.5, 60.789)
    assert capsys.readouterr() == ("", "")


# ---- refusals ----

class Logged:
    """An amount that records when float() takes it."""

    def __init__(self, log, name, value):
        self.log, self.name, self.value = log, name, value

    def __float__(self):
        self.log.append(self.name)
        if isinstance(self.value, Exception):
            raise self.value
        return self.value


def outcome(call):
    try:
        return call()
    except Exception as e:  # compared below
        return type(e), str(e)


@pytest.mark.parametrize("args", [
    (0, 100, 10, 50), (-1, 100, 10, 50), (0.004, 100, 10, 50), (math.nan, 100, 10, 50),
    (1, 100, math.inf, math.inf), (1, 1e300, 1e300, 1e300), (1, 1e17, 10, 50),
    ("1", 100, 10, 50), (1, None, 10, 50), (1, 100, [], 50), (1, 100, 10, 10**400),
    (10**400, 100, 10, 50), ("1", None, [], 0), (0, 100, math.inf, math.inf),
], ids=repr)
def test_the_estimates_refusals_come_first_and_alike(args):
    estimate = outcome(lambda: Trekline.Trekline_Percentage(*args, True))
    assert isinstance(estimate, tuple)
    # Before a win_probability that would be refused too.
    assert outcome(lambda: exact(*args)) == estimate == outcome(lambda: exact(*args, math.nan))


def test_the_amounts_are_converted_in_the_estimates_order():
    def amounts(log):
        return [Logged(log, name, value)
                for name, value in (("base_unit", 1.0), ("balance", 100.0), ("goal", 0.0), ("loss", 50.0))]

    estimate_log, exact_log = [], []
    Trekline.Trekline_Percentage(*amounts(estimate_log), True)
    exact(*amounts(exact_log))
    assert exact_log == estimate_log == ["balance", "loss", "goal", "base_unit"]
    failing = []
    args = amounts(failing)
    args[2].value = LookupError("no goal")
    with pytest.raises(LookupError):
        exact(*args)
    assert failing == ["balance", "loss", "goal"]


@pytest.mark.parametrize("win, error", [
    (True, TypeError), (False, TypeError), ("0.5", TypeError), (None, TypeError), ([0.5], TypeError),
    (math.nan, ValueError), (-0.1, ValueError), (1.0000001, ValueError), (math.inf, ValueError),
    (-math.inf, ValueError), (2, ValueError), (10**400, ValueError),
], ids=repr)
def test_a_win_probability_that_is_no_chance_is_refused(win, error):
    with pytest.raises(error, match="^win_probability must be"):
        exact(1, 100, 10, 50, win)


@pytest.mark.parametrize("win", [0, 1, 0.0, 1.0, Fraction(12, 37), decimal.Decimal("0.5"), 5e-324],
                         ids=repr)
def test_any_number_from_0_to_1_is_a_chance(win):
    assert 0.0 <= exact(1, 100, 10, 50, win) <= 100.0


# ---- the state limit ----

BIG = (0.01, 1000, 1000, 1000)  # some 17 million states, beyond the default limit


def test_the_default_limit_is_an_int():
    assert type(Trekline.exact_state_limit) is int and Trekline.exact_state_limit >= 10**6


def test_a_chain_beyond_the_limit_is_refused_as_it_grows(monkeypatch):
    states, _ = Trekline._exact_chain_size(0.1, 20.1, 1.1, 5.3)
    monkeypatch.setattr(Trekline, LIMIT, states)
    assert exact(0.1, 20.1, 1.1, 5.3) > 0
    monkeypatch.setattr(Trekline, LIMIT, states - 1)
    with pytest.raises(ValueError) as refused:
        exact(0.1, 20.1, 1.1, 5.3)
    message = str(refused.value)
    assert f"more than {states - 1} states" in message
    assert "Trekline.exact_state_limit" in message and "Trekline_Percentage" in message
    with pytest.raises(ValueError, match="exact_state_limit"):
        Trekline._exact_chain_size(0.1, 20.1, 1.1, 5.3)


def test_a_huge_chain_is_refused_before_its_memory_is_spent(monkeypatch):
    monkeypatch.setattr(Trekline, LIMIT, 20_000)
    start = time.perf_counter()
    with pytest.raises(ValueError, match="more than 20000 states"):
        exact(*BIG)
    # Minutes of work for the whole chain; the limit is met at once.
    assert time.perf_counter() - start < 5


@pytest.mark.parametrize("setting, error", [
    (-1, ValueError), (1.5, TypeError), ("10", TypeError), (None, TypeError),
], ids=repr)
def test_a_limit_that_is_no_count_fails_the_call(monkeypatch, setting, error):
    monkeypatch.setattr(Trekline, LIMIT, setting)
    with pytest.raises(error):
        exact(1, 100, 10, 50)
    assert exact(1, 100, 0, 50) == 100.0  # no chain, no limit needed


def test_a_missing_limit_fails_the_call_and_a_huge_one_is_none(monkeypatch):
    monkeypatch.setattr(Trekline, LIMIT, 10**30)
    assert exact(1, 100, 10, 50) > 0
    monkeypatch.delattr(Trekline, LIMIT)
    with pytest.raises(AttributeError):
        exact(1, 100, 10, 50)


# ---- the host's threads and Ctrl-C ----

@pytest.mark.parametrize("solve_on_main", [True, False], ids=["solve on the main thread",
                                                              "solve on another thread"])
def test_another_thread_runs_during_a_solve(solve_on_main):
    # Held for the whole solve (some 600,000 states), the GIL would let it
    # count a few times at most.
    assert count_during(lambda: exact(0.05, 1000, 300, 1000), solve_on_main) > 10_000


@pytest.mark.timing
@pytest.mark.parametrize("interrupt", [
    "_thread.interrupt_main()",
    "signal.raise_signal(signal.SIGINT)",
    pytest.param("os.kill(os.getpid(), signal.SIGINT)", marks=pytest.mark.posix_signals),
])
def test_ctrl_c_stops_a_long_solve(interrupt):
    latency = ctrl_c_latency(interrupt, f"Trekline.Trekline_Exact_Percentage{BIG!r}")
    assert latency < 0.5  # a check every 10 ms or so


# ---- the search ----

CASINO, TABLE, CURRENCY = object(), object(), object()


class Host:
    """A scripted get_base_units, with a log of its calls."""

    def __init__(self, monkeypatch, units, error=None):
        self.units, self.error, self.calls = units, error, []
        monkeypatch.setattr(Rotamat, "get_base_units", self.get_base_units)

        def no_estimate(*args):
            raise AssertionError("the search ran an estimate")
        monkeypatch.setattr(Trekline, "Trekline_Percentage", no_estimate)

    def get_base_units(self, *args):
        self.calls.append(args)
        if self.error:
            raise self.error
        return self.units


def search(initial_balance, goal, max_loss, *win):
    return Trekline.Trekline_Exact_Optimal_Base_Unit(CASINO, TABLE, CURRENCY, initial_balance, goal,
                                                     max_loss, *win)


def expected_search(units, initial_balance, goal, max_loss, *win):
    rates = [exact(u, initial_balance, goal, max_loss, *win)
             if u <= goal and u <= initial_balance and u <= max_loss and round(u, 2) > 0 else 0.0
             for u in units]
    best = max(rates)
    return units[rates.index(best)], best


@pytest.mark.parametrize("units, amounts, win", [
    ([0.1, 0.2, 0.5, 1, 2, 5], (100, 10, 50), ()),
    ([0.1, 0.2, 0.5, 1, 2, 5], (100, 10, 3), (0.5,)),
    ([5, 1, 0.5], (20.1, 1.1, 5.3), ()),
    ([0, -1, 0.004, 0.5, 0.25], (100, 10, 50), ()),
], ids=["stand-in units", "a loss limit of 3, an even wheel", "float noise", "units without a stake"])
def test_the_search_rates_the_fitting_units_by_their_exact_figures(monkeypatch, capsys, units,
                                                                   amounts, win):
    host = Host(monkeypatch, units)
    expected = expected_search(units, *amounts, *win)
    result = search(*amounts, *win)
    assert type(result) is tuple and result == expected
    assert result[0] is units[units.index(expected[0])]
    assert len(host.calls) == 1 and all(a is b for a, b in zip(host.calls[0], (CASINO, TABLE, CURRENCY)))
    assert capsys.readouterr() == ("", "")


def test_the_first_of_equal_figures_and_the_hosts_own_element_come_back(monkeypatch):
    units = (decimal.Decimal("5.00"), decimal.Decimal("1.00"), 1, 1.0)  # the last three tie
    Host(monkeypatch, units)
    chosen, percentage = search(100, 4, 50)  # 5 is above the goal
    assert chosen is units[1] and percentage == exact(1, 100, 4, 50) > 0


def test_no_fitting_unit_gives_the_first_with_0(monkeypatch):
    units = [20, 50]
    Host(monkeypatch, units)
    chosen, percentage = search(100, 10, 50)
    assert chosen is units[0] and type(percentage) is float and percentage == 0.0


@pytest.mark.parametrize("answers, compared, rated", FIT_TEST_CASES)
def test_the_fit_tests_run_in_order_and_stop_at_the_first_failure(monkeypatch, answers, compared,
                                                                    rated):
    log = []
    candidate = Candidate(log, answers)
    Host(monkeypatch, [candidate])
    amounts = {"balance": 100.0, "goal": 10.0, "loss": 50.0}
    chosen, percentage = search(amounts["balance"], amounts["goal"], amounts["loss"])
    assert log == [amounts[name] for name in compared] and chosen is candidate
    assert percentage == (exact(1.0, 100.0, 10.0, 50.0) if rated else 0.0)


def test_an_empty_candidate_list_fails(monkeypatch, capsys):
    Host(monkeypatch, [])
    with pytest.raises(ValueError, match="get_base_units"):
        search(100, 10, 50)
    assert capsys.readouterr() == ("", "")


def test_a_host_failure_ends_the_search_with_its_own_exception(monkeypatch):
    failure = LookupError("host failed")
    Host(monkeypatch, [1, 2], error=failure)
    with pytest.raises(LookupError) as raised:
        search(100, 10, 50)
    assert raised.value is failure


def test_a_chain_over_the_limit_ends_the_search_there(monkeypatch):
    log = []
    later = Candidate(log, [True, True, True])
    Host(monkeypatch, [1, 0.1, later])  # 0.1 makes the larger chain
    states, _ = Trekline._exact_chain_size(1, 100, 10, 50)
    monkeypatch.setattr(Trekline, LIMIT, states)
    with pytest.raises(ValueError, match="exact_state_limit"):
        search(100, 10, 50)
    assert log == []  # the candidate after it was never looked at


@pytest.mark.parametrize("win, error", [(True, TypeError), (1.5, ValueError)])
def test_a_bad_win_probability_is_refused_before_the_host_is_asked(monkeypatch, win, error):
    host = Host(monkeypatch, [1])
    with pytest.raises(error):
        search(100, 10, 50, win)
    assert host.calls == []


def test_amounts_no_session_could_end_with_end_the_search(monkeypatch):
    Host(monkeypatch, [1, 2])
    with pytest.raises(ValueError, match="loss floor"):
        search(1e300, 1e300, 1e300)


# ---- the simulator held to the exact figure ----

POCKETS = 37
# Bytes 0..221 are six rounds of the 37 pockets; the rest are dropped.
KEEP = bytes(b % POCKETS for b in range(256))
DROP = bytes(range(POCKETS * 6, 256))


def seeded_wheel(seed, pockets=1_300_000):
    """A C-level wheel over a fresh seeded sequence of pockets 0..36.

    An estimate of 10,000 sessions takes 0.2-0.7 million spins; running out
    raises StopIteration rather than repeating the sequence."""
    rng = random.Random(seed)
    drawn = rng.randbytes(pockets * 256 // (POCKETS * 6) + 1000).translate(KEEP, DROP)
    return iter(drawn).__next__


@pytest.mark.slow
@pytest.mark.parametrize("amounts", [
    (0.1, 20.1, 1.1, 5.3), (7.77, 777.77, 77.7, 333.33), (1, 100, 10, 50),
    (0.37, 123.456, 20.5, 60.789), (0.014, 1, 0.02, 0.05),
], ids=str)
def test_a_million_simulated_sessions_agree_with_the_exact_figure(monkeypatch, amounts):
    chance = exact(*amounts) / 100
    estimates, reached = 100, 0
    for i in range(estimates):
        monkeypatch.setattr(Oddsbook, "spin_wheel", seeded_wheel(f"{amounts} {i}"))
        reached += round(Trekline.Trekline_Percentage(*amounts, True) * 100)
    sessions = estimates * 10_000
    z = (reached - sessions * chance) / math.sqrt(sessions * chance * (1 - chance))
    print(f"{amounts}: exact {chance:.6f}, sampled {reached / sessions:.6f}, z {z:+.2f}")
    assert abs(z) < 5
