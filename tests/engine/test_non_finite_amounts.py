"""NaN and infinite amounts: refused with ValueError naming the argument, by
the simulator, both percentages and both searches, before the host is
asked for anything; a NaN candidate of a search is only unrated."""
import math

import pytest

import Oddsbook
import Rotamat
import Trekline

CASINO, TABLE, CURRENCY = "Demo Casino", "Table 1", "EUR"
GOOD = {"base_unit": 1, "initial_balance": 100, "goal": 10, "max_loss": 50}


def simulator(a):
    return Trekline.Trekline_Simulator(a["base_unit"], a["initial_balance"], a["goal"], a["max_loss"])


def percentage(a):
    return Trekline.Trekline_Percentage(a["base_unit"], a["initial_balance"], a["goal"], a["max_loss"],
                                        False)


def exact_percentage(a):
    return Trekline.Trekline_Exact_Percentage(a["base_unit"], a["initial_balance"], a["goal"],
                                              a["max_loss"])


def optimal(a):
    return Trekline.Trekline_Optimal_Base_Unit(CASINO, TABLE, CURRENCY, a["initial_balance"],
                                               a["goal"], a["max_loss"])


def exact_optimal(a):
    return Trekline.Trekline_Exact_Optimal_Base_Unit(CASINO, TABLE, CURRENCY, a["initial_balance"],
                                                     a["goal"], a["max_loss"])


OPERATIONS = {"simulator": simulator, "percentage": percentage, "exact percentage": exact_percentage,
              "search": optimal, "exact search": exact_optimal}
SEARCHES = ("search", "exact search")
BAD = {"nan": math.nan, "inf": math.inf, "-inf": -math.inf}

CASES = [
    pytest.param(op, name, value, id=f"{op}: {name} {label}")
    for op in OPERATIONS
    for name in GOOD
    if not (op in SEARCHES and name == "base_unit")
    for label, value in BAD.items()
]


@pytest.fixture
def host(monkeypatch):
    """Logs every call on the host's wheel and base units."""
    calls = []

    def spin_wheel():
        calls.append("spin_wheel")
        return 0

    def get_base_units(*args):
        calls.append("get_base_units")
        return [1, 2]

    monkeypatch.setattr(Oddsbook, "spin_wheel", spin_wheel)
    monkeypatch.setattr(Rotamat, "get_base_units", get_base_units)
    return calls


@pytest.mark.parametrize("op, name, value", CASES)
def test_a_nan_or_infinite_amount_is_refused_naming_it(host, capsys, op, name, value):
    amounts = dict(GOOD, **{name: value})
    with pytest.raises(ValueError, match=rf"^{name} must be a finite amount, not {value!r}"):
        OPERATIONS[op](amounts)
    assert host == [] and capsys.readouterr().out == ""


@pytest.mark.parametrize("op", SEARCHES)
def test_the_first_bad_amount_is_named_in_the_order_the_session_uses_them(host, op):
    # Converted in the order the session first uses them: balance, loss, goal.
    amounts = dict(GOOD, goal=math.inf, max_loss=math.nan)
    with pytest.raises(ValueError, match="^max_loss"):
        OPERATIONS[op](amounts)
    with pytest.raises(ValueError, match="^max_loss"):
        percentage(dict(amounts, base_unit=1))


@pytest.mark.parametrize("op", SEARCHES)
@pytest.mark.parametrize("candidate", [math.nan, math.inf], ids=repr)
def test_a_nan_or_infinite_candidate_is_only_unrated(monkeypatch, op, candidate):
    monkeypatch.setattr(Rotamat, "get_base_units", lambda *args: [candidate, 1])
    monkeypatch.setattr(Trekline, "Trekline_Percentage", lambda *args: 42.0)
    best, rating = OPERATIONS[op](GOOD)
    assert best == 1 and rating > 0.0
    monkeypatch.setattr(Rotamat, "get_base_units", lambda *args: [candidate])
    best, rating = OPERATIONS[op](GOOD)
    assert best is candidate and rating == 0.0


@pytest.mark.parametrize("setting, error", [
    ("x", TypeError), (1.5e6, TypeError), (None, TypeError), (-1, ValueError),
], ids=repr)
def test_a_bad_state_limit_is_named(monkeypatch, setting, error):
    monkeypatch.setattr(Trekline, "exact_state_limit", setting)
    with pytest.raises(error, match=rf"^Trekline\.exact_state_limit must be a count of states.*"
                                    rf"not {setting!r}$"):
        exact_percentage(GOOD)
