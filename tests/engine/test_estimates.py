"""Trekline_Percentage and Trekline_Optimal_Base_Unit."""
import decimal
import math
import subprocess
import sys
import textwrap

import pytest

import Oddsbook
import Rotamat
import Trekline
import sim_model
from scripted_host import FIT_TEST_CASES
from project import subprocess_env

PROBABILITY_LINE = "Please wait while calculating the probability ...\n"
OPTIMAL_LINE = "Please wait while calculating the optimal base unit ...\n"


def never_spun():
    raise AssertionError("the wheel was spun")


class FakeSimulator:
    """Stands in for Trekline_Simulator on the module; answers from a list."""

    def __init__(self, answers, raise_at=None, error=None, on_first=None):
        self.answers, self.raise_at, self.error, self.on_first = answers, raise_at, error, on_first
        self.calls = []

    def __call__(self, *args):
        if not self.calls and self.on_first:
            self.on_first()
        self.calls.append(args)
        if len(self.calls) == self.raise_at:
            raise self.error
        return self.answers(len(self.calls) - 1)


# ---- Trekline_Percentage ----

@pytest.mark.parametrize(
    "args, number, expected, spins",
    [
        pytest.param((1, 100, 0, 50), None, 100.0, 0, id="goal 0: every session succeeds unspun"),
        pytest.param((1, 100, -2.5, 50), None, 100.0, 0, id="negative goal"),
        pytest.param((5, 100, 10, 4), None, 0.0, 0, id="loss limit below the stake"),
        pytest.param((1, 100, 2, 50), 7, 100.0, 10_000, id="always-win wheel: one spin a session"),
        pytest.param((1, 100, 2, 1), 0, 0.0, 10_000, id="never-win wheel: one spin a session"),
    ],
)
def test_estimates_that_follow_from_the_amounts(monkeypatch, args, number, expected, spins):
    wheel, calls = sim_model.counting(lambda: number) if number is not None else (never_spun, None)
    monkeypatch.setattr(Oddsbook, "spin_wheel", wheel)
    result = Trekline.Trekline_Percentage(*args, True)
    assert type(result) is float and result == expected
    assert (calls() if calls else 0) == spins


@pytest.mark.parametrize("successes", [0, 1, 2, 7345, 9999, 10_000])
def test_the_share_is_rounded_to_two_decimals(monkeypatch, successes):
    fake = FakeSimulator(lambda i: "yes" if i < successes else "no")
    monkeypatch.setattr(Trekline, "Trekline_Simulator", fake)
    result = Trekline.Trekline_Percentage(1, 100, 10, 50, True)
    assert type(result) is float and result == round(successes * 100 / 10000, 2)
    assert len(fake.calls) == 10_000


class SaysYes:
    def __eq__(self, other):
        return other == "yes"


def test_a_replaced_simulator_is_obeyed_and_its_answer_compared_with_yes(monkeypatch):
    # The answers the count must not be fooled by, and those `== "yes"` accepts.
    answers = ["yes", "Yes", "yes ", b"yes", True, 1, None, type("Text", (str,), {})("yes"), SaysYes()]
    fake = FakeSimulator(lambda i: answers[i % len(answers)])
    monkeypatch.setattr(Trekline, "Trekline_Simulator", fake)
    amounts = (0.5, 100.004, decimal.Decimal("10"), 50)
    result = Trekline.Trekline_Percentage(*amounts, True)
    expected = sum(answers[i % len(answers)] == "yes" for i in range(10_000))
    assert result == round(expected * 100 / 10000, 2)
    # The amounts reach every session unchanged and in order.
    assert all(len(call) == 4 and all(a is b for a, b in zip(call, amounts)) for call in fake.calls)


@pytest.mark.parametrize("quiet, printed", [(True, ""), (1, ""), ("no", ""), ([0], ""),
                                            (False, PROBABILITY_LINE), (0, PROBABILITY_LINE),
                                            ("", PROBABILITY_LINE), (None, PROBABILITY_LINE),
                                            ([], PROBABILITY_LINE)], ids=repr)
def test_the_line_is_printed_unless_quiet(monkeypatch, capsys, quiet, printed):
    monkeypatch.setattr(Oddsbook, "spin_wheel", never_spun)
    Trekline.Trekline_Percentage(1, 100, 0, 50, quiet)
    assert capsys.readouterr().out == printed


def test_the_line_comes_before_the_first_session(monkeypatch, capsys):
    seen = []
    fake = FakeSimulator(lambda i: "no", on_first=lambda: seen.append(capsys.readouterr().out))
    monkeypatch.setattr(Trekline, "Trekline_Simulator", fake)
    Trekline.Trekline_Percentage(1, 100, 10, 50, False)
    assert seen == [PROBABILITY_LINE] and capsys.readouterr().out == ""


def test_a_quiet_flag_without_a_truth_value_fails_before_any_session(monkeypatch):
    class NoTruth:
        def __bool__(self):
            raise ZeroDivisionError("no truth")

    fake = FakeSimulator(lambda i: "yes")
    monkeypatch.setattr(Trekline, "Trekline_Simulator", fake)
    with pytest.raises(ZeroDivisionError):
        Trekline.Trekline_Percentage(1, 100, 10, 50, NoTruth())
    assert fake.calls == []


def test_a_failing_session_ends_the_estimate_with_its_own_exception(monkeypatch, capsys):
    jammed = RuntimeError("wheel jammed")
    fake = FakeSimulator(lambda i: "yes", raise_at=5000, error=jammed)
    monkeypatch.setattr(Trekline, "Trekline_Simulator", fake)
    with pytest.raises(RuntimeError) as raised:
        Trekline.Trekline_Percentage(1, 100, 10, 50, False)
    assert raised.value is jammed and len(fake.calls) == 5000
    assert capsys.readouterr().out == PROBABILITY_LINE  # stays printed


def test_a_failing_wheel_reaches_the_caller_of_the_estimate(monkeypatch):
    jammed = RuntimeError("wheel jammed")

    def spin_wheel():
        raise jammed

    monkeypatch.setattr(Oddsbook, "spin_wheel", spin_wheel)
    with pytest.raises(RuntimeError) as raised:
        Trekline.Trekline_Percentage(1, 100, 10, 50, True)
    assert raised.value is jammed


@pytest.mark.parametrize(
    "args, match",
    [((0, 100, 10, 50), "base_unit"), ((-1, 100, 10, 50), "base_unit"),
     ((0.004, 100, 10, 50), "base_unit"), ((math.nan, 100, 10, 50), "base_unit"),
     ((1, 100, math.inf, math.inf), "max_loss"), ((1, 1e300, 1e300, 1e300), "loss floor")],
    ids=["0", "-1", "0.004", "nan", "infinite levels", "a stake that cannot move 1e300"],
)
def test_amounts_no_session_could_end_with_are_refused_before_the_line(monkeypatch, capsys, args,
                                                                       match):
    fake = FakeSimulator(lambda i: "yes")
    monkeypatch.setattr(Trekline, "Trekline_Simulator", fake)
    with pytest.raises(ValueError, match=match):
        Trekline.Trekline_Percentage(*args, False)
    assert capsys.readouterr().out == "" and fake.calls == []


def seeded_estimate(monkeypatch, args, estimate):
    """(percentage, spins) of `estimate` on the stand-in wheel, seeded."""
    host_spin = Oddsbook.spin_wheel
    Oddsbook.seed(2024)
    spin_wheel, calls = sim_model.counting(host_spin)
    monkeypatch.setattr(Oddsbook, "spin_wheel", spin_wheel)
    try:
        return estimate(*args, spin_wheel), calls()
    finally:
        monkeypatch.setattr(Oddsbook, "spin_wheel", host_spin)


@pytest.mark.slow
@pytest.mark.parametrize("args", [(1, 100, 10, 50), (0.37, 123.456, 20.5, 60.789)], ids=str)
def test_the_estimate_matches_the_model_and_its_own_simulator_called_from_outside(monkeypatch, args):
    engine = seeded_estimate(monkeypatch, args, lambda *a: Trekline.Trekline_Percentage(*a[:4], True))
    model = seeded_estimate(monkeypatch, args, sim_model.percentage)
    assert engine == model
    # Through a wrapper the module's own simulator is called like any other.
    own = Trekline.Trekline_Simulator
    monkeypatch.setattr(Trekline, "Trekline_Simulator", lambda *a: own(*a))
    wrapped = seeded_estimate(monkeypatch, args, lambda *a: Trekline.Trekline_Percentage(*a[:4], True))
    assert wrapped == engine


@pytest.mark.slow
def test_sessions_whose_reference_carries_float_noise_still_end():
    # By the letter about one session in ten with these amounts never ends:
    # the shortfall against a reference of 109.08000000000001 rounds to a
    # stake of 0. Run apart, so that a hang fails the test instead of the run.
    child = textwrap.dedent("""
        import Oddsbook, Trekline
        Oddsbook.seed(7)
        print(Trekline.Trekline_Percentage(0.1, 94.88, 32.69, 242.24, True))
    """)
    done = subprocess.run([sys.executable, "-c", child], capture_output=True, text=True,
                          env=subprocess_env(), timeout=600)
    assert done.returncode == 0, done.stderr
    assert 0.0 < float(done.stdout) < 100.0


# ---- Trekline_Optimal_Base_Unit ----

CASINO, TABLE, CURRENCY = object(), object(), object()


class Host:
    """Scripted get_base_units and Trekline_Percentage, with a log of calls."""

    def __init__(self, monkeypatch, units, rates=None, percentage_error=None, units_error=None):
        self.units, self.rates = units, rates or {}
        self.percentage_error, self.units_error = percentage_error, units_error
        self.log = []
        monkeypatch.setattr(Rotamat, "get_base_units", self.get_base_units)
        monkeypatch.setattr(Trekline, "Trekline_Percentage", self.percentage)

    def get_base_units(self, *args):
        self.log.append(("get_base_units", args))
        if self.units_error:
            raise self.units_error
        return self.units

    def percentage(self, *args):
        self.log.append(("percentage", args))
        if self.percentage_error:
            raise self.percentage_error
        return self.rates[args[0]]

    def rated(self):
        return [args[0] for name, args in self.log if name == "percentage"]


def optimal(initial_balance, goal, max_loss):
    return Trekline.Trekline_Optimal_Base_Unit(CASINO, TABLE, CURRENCY, initial_balance, goal, max_loss)


def test_the_search_prints_its_line_asks_the_host_once_and_rates_quietly(monkeypatch, capsys):
    host = Host(monkeypatch, [1, 2, 5], {1: 20.0, 2: 30.0})
    assert optimal(100, 10, 3) == (2, 30.0)
    assert capsys.readouterr().out == OPTIMAL_LINE
    assert host.log == [("get_base_units", (CASINO, TABLE, CURRENCY)),
                        ("percentage", (1, 100, 10, 3, True)),
                        ("percentage", (2, 100, 10, 3, True))]
    assert all(a is b for a, b in zip(host.log[0][1], (CASINO, TABLE, CURRENCY)))


@pytest.mark.parametrize(
    "units, amounts, rates, expected, rated",
    [
        pytest.param([1, 2, 5], (100, 10, 3), {1: 12.5, 2: 11.0}, (1, 12.5), [1, 2],
                     id="a unit above the loss limit is not rated"),
        pytest.param([1, 2], (100, 10, 50), {1: 40.0, 2: 40.0}, (1, 40.0), [1, 2],
                     id="a tie goes to the first"),
        pytest.param([20, 50], (100, 10, 50), {}, (20, 0.0), [], id="all above the goal: first with 0.0"),
        pytest.param([3, 1], (100, 10, 3), {3: 5.0, 1: 4.0}, (3, 5.0), [3, 1],
                     id="a unit equal to the loss limit is rated"),
        pytest.param([10], (100, 10, 50), {10: 1.5}, (10, 1.5), [10], id="equal to the goal"),
        pytest.param([100, 200], (100, 500, 500), {100: 2.0}, (100, 2.0), [100],
                     id="equal to the starting balance"),
        pytest.param([0, -1, 0.004, 0.5], (100, 10, 50), {0.5: 9.0}, (0.5, 9.0), [0.5],
                     id="units without a stake are not rated"),
        pytest.param([1, 2, 3], (100, 10, 50), {1: 0.0, 2: 0.0, 3: 0.0}, (1, 0.0), [1, 2, 3],
                     id="all rated 0.0: the first"),
    ],
)
def test_which_units_are_rated_and_which_is_chosen(monkeypatch, capsys, units, amounts, rates,
                                                   expected, rated):
    host = Host(monkeypatch, units, rates)
    result = optimal(*amounts)
    assert type(result) is tuple and result == expected
    assert host.rated() == rated


@pytest.mark.parametrize(
    "rates",
    [[1.0, 3, 3.0], [3.0, 3, 1.0], [math.nan, 1.0], [1.0, math.nan, 2.0], [-1.0, -2.0]],
    ids=["int and float tie", "float and int tie", "NaN first", "NaN between", "negatives"],
)
def test_the_choice_follows_max_then_index(monkeypatch, rates):
    units = [f"unit {i}" for i in range(len(rates))]

    class Unit(str):  # compares below any amount
        def __le__(self, other):
            return True

        def __float__(self):
            return 1.0

    units = [Unit(u) for u in units]
    Host(monkeypatch, units, dict(zip(units, rates)))
    best = max(rates)
    chosen, percentage = optimal(100, 10, 50)
    assert chosen is units[rates.index(best)] and percentage is best


def test_the_hosts_own_element_comes_back(monkeypatch):
    unit = decimal.Decimal("0.50")
    Host(monkeypatch, (decimal.Decimal("5.00"), unit), {unit: 33.3})
    chosen, percentage = optimal(100, 1, 50)
    assert chosen is unit and percentage == 33.3


class Candidate:
    """A base unit that records the fit tests and answers them from a list."""

    def __init__(self, log, answers):
        self.log, self.answers = log, list(answers)

    def __le__(self, other):
        self.log.append(other)
        return self.answers.pop(0)

    def __float__(self):
        return 1.0


@pytest.mark.parametrize("answers, compared, rated", FIT_TEST_CASES)
def test_the_fit_tests_run_in_order_and_stop_at_the_first_failure(monkeypatch, answers, compared,
                                                                    rated):
    log = []
    candidate = Candidate(log, answers)
    host = Host(monkeypatch, [candidate], {candidate: 50.0})
    assert optimal("balance", "goal", "loss") == (candidate, 50.0 if rated else 0.0)
    assert log == compared and host.rated() == ([candidate] if rated else [])


def test_an_empty_candidate_list_fails_after_the_line(monkeypatch, capsys):
    Host(monkeypatch, [])
    with pytest.raises(ValueError, match="get_base_units"):
        optimal(100, 10, 50)
    assert capsys.readouterr().out == OPTIMAL_LINE


@pytest.mark.parametrize("where", ["get_base_units", "Trekline_Percentage"])
def test_a_host_failure_ends_the_search_with_its_own_exception(monkeypatch, capsys, where):
    failure = LookupError("host failed")
    Host(monkeypatch, [1, 2], {1: 5.0, 2: 6.0},
         units_error=failure if where == "get_base_units" else None,
         percentage_error=failure if where == "Trekline_Percentage" else None)
    with pytest.raises(LookupError) as raised:
        optimal(100, 10, 50)
    assert raised.value is failure and capsys.readouterr().out == OPTIMAL_LINE


def test_amounts_no_session_could_end_with_end_the_search(capsys):
    # Every candidate of the stand-in host fits these; rating the first one
    # refuses them.
    with pytest.raises(ValueError, match="loss floor"):
        optimal(1e300, 1e300, 1e300)
    assert capsys.readouterr().out == OPTIMAL_LINE


@pytest.mark.slow
def test_the_search_on_the_stand_in_host_matches_the_model(monkeypatch, capsys):
    amounts = (100, 1, 1)  # candidates 0.1 to 1 fit, 2 and 5 do not
    Oddsbook.seed(99)
    engine = optimal(*amounts)
    Oddsbook.seed(99)
    model = sim_model.optimal_base_unit(Rotamat.get_base_units(CASINO, TABLE, CURRENCY), *amounts,
                                        Oddsbook.spin_wheel)
    assert engine == model and 0.0 < engine[1] < 100.0
    assert capsys.readouterr().out == OPTIMAL_LINE
