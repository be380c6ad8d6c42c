"""Which refusal a call gets when two of its arguments are bad: each
operation checks its arguments in one order, and the first bad one is the
one named. The host, where an operation asks it, is asked only after
every argument passed."""
import itertools
import math

import pytest

import Oddsbook
import Rotamat
import Trekline


class HostAsked(Exception):
    """Raised by the host as soon as an operation asks it for anything."""


SETTINGS = [2, "Follow the winning dozen", "Normal"]
TABLE = {"casino": "Demo Casino", "table": "Table 1"}
SEARCH = dict(TABLE, currency="EUR")
AMOUNTS = {"initial_balance": 100, "goal": 10, "max_loss": 50}
SESSION = dict(TABLE, base_unit=1, **AMOUNTS, number=SETTINGS, win_probability=0.3)

# Each operation's good arguments, and its checks in the order it makes them:
# a name of BAD, or "host" for the first question to the host.
OPERATIONS = {
    "Trekline_Simulator": (dict(base_unit=1, **AMOUNTS),
                           ["initial_balance", "max_loss", "goal", "base_unit", "stake", "levels",
                            "host"]),
    "Trekline_Percentage": (dict(base_unit=1, **AMOUNTS, quiet=True),
                            ["initial_balance", "max_loss", "goal", "base_unit", "stake", "levels",
                             "host"]),
    "Trekline_Optimal_Base_Unit": (dict(SEARCH, **AMOUNTS),
                                   ["initial_balance", "max_loss", "goal", "host"]),
    "Trekline_Exact_Percentage": (dict(base_unit=1, **AMOUNTS, win_probability=0.3,
                                       state_limit=10**6),
                                  ["initial_balance", "max_loss", "goal", "base_unit", "stake",
                                   "levels", "win_probability", "state_limit"]),
    "_exact_chain_size": (dict(base_unit=1, **AMOUNTS, win_probability=0.3, state_limit=10**6),
                          ["initial_balance", "max_loss", "goal", "base_unit", "stake", "levels",
                           "win_probability", "state_limit"]),
    "Trekline_Exact_Optimal_Base_Unit": (dict(SEARCH, **AMOUNTS, win_probability=0.3,
                                              state_limit=10**6),
                                         ["initial_balance", "max_loss", "goal",
                                          "win_probability", "state_limit", "host"]),
    "Trekline_Session_Odds": (dict(SESSION, played=[], state_limit=10**6),
                              ["base_unit", "initial_balance", "max_loss", "goal", "stake",
                               "levels", "number", "win_probability", "played", "state_limit",
                               "host"]),
    "Trekline_Session_Distribution": (dict(SESSION, played=[], state_limit=10**6),
                                      ["base_unit", "initial_balance", "max_loss", "goal",
                                       "stake", "levels", "number", "win_probability", "played",
                                       "state_limit", "host"]),
    "_session_chain_size": (dict(SESSION, played=[], state_limit=10**6),
                            ["base_unit", "initial_balance", "max_loss", "goal", "stake",
                             "levels", "number", "win_probability", "played", "state_limit",
                             "host"]),
    "Trekline_Session_Optimal_Base_Unit": (dict(SEARCH, **AMOUNTS, number=SETTINGS,
                                                win_probability=0.3, state_limit=10**6),
                                           ["initial_balance", "max_loss", "goal", "number",
                                            "win_probability", "state_limit", "host"]),
    "Trekline_Bankroll_Odds": (dict(SESSION, bankroll=100, sessions=3, target=50,
                                    state_limit=10**6),
                               ["base_unit", "initial_balance", "max_loss", "goal", "stake",
                                "levels", "number", "win_probability", "bankroll", "sessions",
                                "target", "state_limit", "host"]),
    "Trekline_Bankroll_Needed": (dict(SESSION, sessions=3, ruin=1.0, target=50,
                                      state_limit=10**6),
                                 ["base_unit", "initial_balance", "max_loss", "goal", "stake",
                                  "levels", "number", "win_probability", "sessions", "ruin",
                                  "target", "state_limit", "host"]),
}

# A bad value of each check: (keyword, value, the start of its refusal).
BAD = {
    "base_unit": ("base_unit", math.nan, "base_unit must be a finite amount"),
    "initial_balance": ("initial_balance", math.nan, "initial_balance must be a finite amount"),
    "goal": ("goal", math.inf, "goal must be a finite amount"),
    "max_loss": ("max_loss", -math.inf, "max_loss must be a finite amount"),
    # The estimates want a stake of a cent, the session one that rounds to any.
    "stake": ("base_unit", 0.001, "base_unit must be (a stake of at least one cent|at least half "
                                  "a cent)"),
    "levels": ("goal", 1e11, "(initial_balance, goal and max_loss must keep|the target "
                             "initial_balance \\+ goal is)"),
    "number": ("number", "x", "settings must be 0 or a list"),
    "win_probability": ("win_probability", 2, "win_probability must be from 0 to 1"),
    "played": ("played", 5, "played must be a sequence of spin outcomes"),
    "state_limit": ("state_limit", -1, "state_limit must be a count of states"),
    "bankroll": ("bankroll", -1, "bankroll must be 0 or more"),
    "sessions": ("sessions", 0, "sessions must be from 1 to"),
    "target": ("target", -5, "target must be more than 0"),
    "ruin": ("ruin", 200, "ruin must be a chance in percent from 0 to 100"),
}


@pytest.fixture
def host(monkeypatch):
    def asked(*args):
        raise HostAsked

    for module, name in ((Rotamat, "max_bets"), (Rotamat, "get_base_units"),
                         (Oddsbook, "spin_wheel")):
        monkeypatch.setattr(module, name, asked)


def call(name, arguments):
    return getattr(Trekline, name)(**arguments)


def pairs():
    for name, (_, order) in OPERATIONS.items():
        for first, second in itertools.combinations(order, 2):
            if second == "host" or BAD[first][0] != BAD[second][0]:
                yield pytest.param(name, first, second, id=f"{name}: {first} before {second}")


@pytest.mark.parametrize("name, first, second", list(pairs()))
def test_the_first_bad_argument_in_the_order_of_checks_is_the_one_named(host, capsys, name,
                                                                         first, second):
    good, _ = OPERATIONS[name]
    arguments = dict(good)
    for check in (second, first):
        if check != "host":
            keyword, value, _ = BAD[check]
            arguments[keyword] = value
    _, _, refusal = BAD[first]
    with pytest.raises(TypeError if first in ("number", "played") else ValueError,
                       match=f"^{refusal}"):
        call(name, arguments)
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("name", OPERATIONS)
def test_every_check_is_made_before_the_host_is_asked(host, capsys, name):
    good, order = OPERATIONS[name]
    asks = order[-1] == "host"
    if asks:
        with pytest.raises(HostAsked):
            call(name, good)
    else:
        call(name, good)
    capsys.readouterr()
    # Each check of the table is one this operation makes.
    for check in order[:-1] if asks else order:
        keyword, value, refusal = BAD[check]
        with pytest.raises((TypeError, ValueError), match=f"^{refusal}"):
            call(name, dict(good, **{keyword: value}))
