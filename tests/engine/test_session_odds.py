"""Trekline_Session_Odds and Trekline_Session_Optimal_Base_Unit: the live
session's own odds, held to a rational model, to Wald's identity and to
the real session played on a fast scripted table."""
import decimal
import json
import math
import os
import random
import subprocess
import sys
import textwrap
import time
from fractions import Fraction

import pytest

import Rotamat
import Trekline
import session_chain_model as model
from scripted_host import FIT_TEST_CASES, FitCandidate as Candidate
from odds_table import OddsTable
from project import ROOT, bound, subprocess_env
from timing import count_during, ctrl_c_latency

LABELS = model.LABELS
LIMIT = "exact_state_limit"
CASINO, TABLE, CURRENCY = object(), object(), object()
WINNING = "Follow the winning dozen"
SECOND = "Follow the second to last winning dozen"


@pytest.fixture
def table(monkeypatch):
    return OddsTable(monkeypatch)


def odds(*args, **kwargs):
    return Trekline.Trekline_Session_Odds(CASINO, TABLE, *args, **kwargs)


def assert_close(figures, exact):
    assert set(figures) == set(LABELS) | {"spins", "net", "staked"}
    assert all(type(v) is float for v in figures.values())
    for label in LABELS:
        assert abs(Fraction(figures[label]) - 100 * exact[label]) <= Fraction(1, 10**9), label
    for key in ("spins", "net", "staked"):
        assert abs(Fraction(figures[key]) - exact[key]) <= abs(exact[key]) * Fraction(1, 10**9), key
    assert abs(sum(figures[label] for label in LABELS) - 100) <= 1e-9


# ---- the figures against the rational model ----

CASES = [
    pytest.param((1, 20, 4, 10, [5, WINNING, "Agressive"]), (1, 2, 3, 4, 20, 8), id="aggressive, 5"),
    pytest.param((1, 20, 4, 10, [5, WINNING, "Normal"]), (1, 2, 3, 4, 20, 8), id="standard, 5"),
    pytest.param((0.5, 20.3, 3.1, 7.25, [10, WINNING, "Normal"]), (1, 2, 3, 4, 3, 4),
                 id="fractional, 10, binding limit"),
    pytest.param((1, 30, 6, 20, [10, SECOND, "Agressive"]), (1, 2, 3, 4, 100, 8),
                 id="aggressive, 10, table limit"),
    pytest.param((1, 30, 6, 20, [10, WINNING, "Normal"]), (1, 2, 3, 4, 10**6, 3), id="tied"),
    pytest.param((0.1, 20.1, 1.1, 5.3, [5, WINNING, "agressive"]), (1, 2, 3, 4, 1, 0.7),
                 id="float noise, the mode's case"),
    pytest.param((1, 20, 4.5, 10, [5, WINNING, "Normal"]), (1, 2, 3, 4, 20.0, 8.5), id="int and float"),
    pytest.param((0.014, 1, 0.05, 0.2, [3, WINNING, "Agressive"]), (1, 2, 3, 4, 0.1, 0.05),
                 id="unrounded base unit, rounds of 3"),
]


@pytest.mark.parametrize("win", [None, 0.5, 0.9, 0, 1], ids=repr)
@pytest.mark.parametrize("args, limits", CASES)
def test_the_figures_match_the_rational_model(monkeypatch, args, limits, win):
    OddsTable(monkeypatch, limits)
    extra = () if win is None else (win,)
    assert_close(odds(*args, *extra), model.session_odds(*args, limits, *extra))


@pytest.mark.parametrize("mode", ["Normal", "Agressive"])
def test_long_rounds_match_the_rational_model(monkeypatch, mode):
    # Rounds of 300 on a range of 14 units: a round's states run through
    # every count up to its end, where the stake becomes the shortfall.
    args, limits = (1, 20, 4, 10, [300, WINNING, mode]), (1, 2, 3, 4, 20, 8)
    OddsTable(monkeypatch, limits)
    assert Trekline._session_chain_size(CASINO, TABLE, *args)[0] > 4000
    assert_close(odds(*args), model.session_odds(*args, limits, max_states=10_000))


@pytest.mark.parametrize("args, limits", [
    ((1, 20, 3, 10, [2, WINNING, "Normal"]), (0, 0, 0, 0, 3, 2)),
    ((1, 20, 2, 12, [3, WINNING, "Normal"]), (0, 0, 0, 0, 3, 2)),
    ((0.5, 20, 2, 6, [2, SECOND, "Normal"]), (0, 0, 0, 0, 1, 1.5)),
    ((1, 30, 4, 14, [5, WINNING, "Normal"]), (0, 0, 0, 0, 20, 3)),
], ids=["rounds of 2", "rounds of 3", "halves", "rounds of 5"])
def test_the_folded_count_changes_nothing(monkeypatch, args, limits):
    # Where the whole count keeps the chain finite, the model without the
    # fold is a check of the fold itself.
    OddsTable(monkeypatch, limits)
    whole = model.session_odds(*args, limits, max_states=20_000, fold=False)
    assert_close(odds(*args), whole)
    assert whole["Table Limit"] > 0


def random_case(rng):
    unit = rng.choice([1, 2, 0.5, 0.25, round(rng.uniform(0.01, 2), 2), round(rng.uniform(0.005, 2), 4)])

    def amount(value):
        form = rng.random()
        if form < 0.4 and isinstance(unit, int):
            return max(1, round(value))
        return round(value, rng.choice([2, 2, 3]))

    balance = amount(rng.uniform(5, 200))
    goal = amount(unit * rng.uniform(-0.5, 6))
    loss = amount(unit * rng.uniform(0, 12))
    settings = [rng.choice([5, 10, 5, 10, 1, 2, 3]), rng.choice([WINNING, SECOND]),
                rng.choice(["Agressive", "Normal"])]
    dozen = rng.choice([10**6, unit * rng.choice([1, 2, 3, 5, 8]), round(rng.uniform(0, 10), 2)])
    label_limit = rng.choice([10**6, unit * rng.choice([1, 3, 7, 30, 200]), 0])
    return (unit, balance, goal, loss, settings), (0, 0, 0, 0, label_limit, dozen)


@pytest.mark.parametrize("seed", range(4))
def test_random_small_sessions_match_the_rational_model(monkeypatch, seed):
    rng = random.Random(seed)
    compared, reached = 0, set()
    while compared < 60:
        args, limits = random_case(rng)
        win = rng.choice([12 / 37, rng.random()])
        OddsTable(monkeypatch, limits)
        if Trekline._session_chain_size(CASINO, TABLE, *args, win)[0] > 400:
            continue  # the model's fractions grow fast
        figures = odds(*args, win)
        assert_close(figures, model.session_odds(*args, limits, win))
        reached |= {label for label in LABELS if figures[label] > 0}
        compared += 1
    assert reached == set(LABELS)


WALD = [
    (1, 1000, 200, 500, [10, WINNING, "Normal"], 1000),
    (1, 1000, 50, 250, [5, WINNING, "Agressive"], 1000),
    (0.37, 123.45, 20.5, 60.78, [10, SECOND, "Agressive"], 40),
    (2, 100, 30, 80, [5, WINNING, "Normal"], 16),
]


@pytest.mark.parametrize("win", [12 / 37, 0.5, 0.2])
@pytest.mark.parametrize("args", WALD, ids=str)
def test_walds_identity_holds(monkeypatch, args, win):
    # In cents every stake nets +2 or -1 times itself.
    *session, dozen = args
    OddsTable(monkeypatch, (1, 2, 3, 4, 1000, dozen))
    figures = odds(*session, win)
    assert figures["staked"] > 0
    assert math.isclose(figures["net"], (3 * win - 1) * figures["staked"], rel_tol=1e-9)


def test_the_issues_corner_is_fast_and_sized(table):
    settings = [10, WINNING, "Normal"]
    table.limits = [1, 2, 3, 4, 1000, 1000]
    assert Trekline._session_chain_size(CASINO, TABLE, 1, 1000, 200, 500, settings)[0] == 133943


def test_keyword_arguments_and_the_first_dozens_default(table):
    settings = [5, WINNING, "Normal"]
    figures = odds(1, 100, 10, 50, settings)
    assert figures == odds(max_loss=50, goal=10, initial_balance=100, base_unit=1, number=settings,
                           win_probability=12 / 37)
    assert figures != odds(1, 100, 10, 50, settings, 0.5)


def test_the_betting_option_does_not_change_the_odds(table):
    assert odds(1, 100, 10, 50, [5, WINNING, "Normal"]) == odds(1, 100, 10, 50, [5, SECOND, "Normal"])


def test_the_table_is_asked_once_and_nothing_else(table, tmp_path, monkeypatch, capsys):
    monkeypatch.setenv("APPDATA", str(tmp_path))
    odds(1, 100, 10, 50, [5, WINNING, "Normal"])
    assert table.calls == [("max_bets", (CASINO, TABLE))]
    assert table.calls[0][1][0] is CASINO and table.calls[0][1][1] is TABLE
    assert list(tmp_path.iterdir()) == []  # no form file, no folder
    assert capsys.readouterr() == ("", "")


# ---- sessions that play no spin ----

@pytest.mark.parametrize("args, limits, label", [
    ((1, 100, 0, 50), (0, 0, 0, 0, 1000, 500), "Won"),
    ((1, 100, -2.5, 50), (0, 0, 0, 0, 1000, 500), "Won"),
    ((5, 100, 10, 4), (0, 0, 0, 0, 1000, 500), "Tied"),
    ((5, 100, 10, 4), (0, 0, 0, 0, 4, 500), "Table Limit"),
    ((0.014, 100, 1, 0.009), (0, 0, 0, 0, 1000, 500), "Tied"),  # a stake of 0.01 over it
    ((5, 100, 10, 50), (0, 0, 0, 0, 1000, 4), "Tied"),
    ((5, 100, 10, 50), (0, 0, 0, 0, 4.99, 4), "Table Limit"),
    ((1, 100, 10, 50), (0, 0, 0, 0, 1000, math.nan), "Tied"),
], ids=["goal 0", "negative goal", "over the loss limit", "over the loss limit, label limit",
        "rounded stake over the loss limit", "over the dozen limit", "over both limits", "nan limit"])
def test_a_session_without_a_spin_is_its_own_label(monkeypatch, args, limits, label):
    OddsTable(monkeypatch, limits)
    monkeypatch.setattr(Trekline, LIMIT, 0)  # any chain would be refused
    figures = odds(*args, [5, WINNING, "Normal"])
    assert figures == {**{l: 100.0 if l == label else 0.0 for l in LABELS},
                       "spins": 0.0, "net": 0.0, "staked": 0.0}
    assert Trekline._session_chain_size(CASINO, TABLE, *args, [5, WINNING, "Normal"]) == (0, 0)


# ---- refusals ----

@pytest.mark.parametrize("args, error, words", [
    ((True, 100, 10, 50), TypeError, "base_unit.*bool"),
    ((1, False, 10, 50), TypeError, "initial_balance.*bool"),
    ((1, 100, math.nan, 50), ValueError, "^goal must be a finite amount, not nan"),
    ((1, 100, 10, math.inf), ValueError, "^max_loss must be a finite amount, not inf"),
    ((1, 100, math.inf, -math.inf), ValueError, "^max_loss must be a finite amount, not -inf"),
    ((math.nan, math.inf, 10, 50), ValueError, "^base_unit must be a finite amount"),
    ((decimal.Decimal("1"), 100, 10, 50), TypeError, "base_unit.*int or a float"),
    ((1, "100", 10, 50), TypeError, "initial_balance.*int or a float"),
    ((1, 100, 10, 10**12), ValueError, "max_loss.*1e11"),
    ((1, 2e11, 10, 50), ValueError, "initial_balance.*1e11"),
    ((1, 100, 10**400, 50), ValueError, "goal.*1e11"),
    ((0.004, 100, 10, 50), ValueError, "half a cent"),
    ((0, 100, 10, 50), ValueError, "half a cent"),
    ((-1, 100, 10, 50), ValueError, "half a cent"),
], ids=repr)
def test_bad_amounts_are_refused_by_name(table, args, error, words):
    with pytest.raises(error, match=words):
        odds(*args, [5, WINNING, "Normal"])
    assert table.calls == []


@pytest.mark.parametrize("number, error", [
    (0, ValueError), (0.0, ValueError), ([0, WINNING, "Normal"], ValueError),
    ([5, WINNING], ValueError), ([True, WINNING, "Normal"], TypeError), (["5", WINNING, "Normal"], TypeError),
    ([5, "Follow the dozen", "Normal"], ValueError), ("5, x, y", TypeError),
], ids=repr)
def test_settings_the_session_would_refuse_are_refused(table, number, error):
    with pytest.raises(error, match="settings|round's length|betting option|form file"):
        odds(1, 100, 10, 50, number)
    assert table.calls == []


@pytest.mark.parametrize("win, error", [
    (True, TypeError), ("0.5", TypeError), (math.nan, ValueError), (-0.1, ValueError), (1.5, ValueError),
], ids=repr)
def test_a_win_probability_that_is_no_chance_is_refused(table, win, error):
    with pytest.raises(error, match="^win_probability must be"):
        odds(1, 100, 10, 50, [5, WINNING, "Normal"], win)
    assert table.calls == []


@pytest.mark.parametrize("amounts", [
    pytest.param((1, 1e11, 10, 50), id="target just beyond"),
    pytest.param((1, 100, 1e11, 50), id="goal at the limit, target beyond"),
    pytest.param((0.01, -50, 10, 1e11), id="loss floor beyond"),
    pytest.param((1, 1e11 - 10, 10, 50), id="target at the limit"),
    pytest.param((1, 0, 10, 1e11), id="loss floor at the limit"),
])
def test_the_odds_refuse_the_levels_the_session_refuses(table, monkeypatch, amounts):
    # With no chain allowed, a refusal that came after the chain's exploring
    # would be the state limit's.
    monkeypatch.setattr(Trekline, LIMIT, 0)
    settings = [5, WINNING, "Normal"]
    try:
        Trekline.Trekline_Strategy(CASINO, TABLE, CURRENCY, *amounts, settings, "to", "v", False)
    except ValueError as refusal:
        with pytest.raises(ValueError) as raised:
            odds(*amounts, settings)
        assert str(raised.value) == str(refusal) and "beyond" in str(refusal)
        assert table.calls == []
    except AssertionError:  # it played: the scripted table forbids the session's calls
        with pytest.raises(ValueError, match="more than 0 states"):
            odds(*amounts, settings)


WIN_OPERATIONS = {
    "odds": lambda win: odds(1, 100, 10, 50, [5, WINNING, "Normal"], win),
    "search": lambda win: search(None, 100, 10, 50, [5, WINNING, "Normal"], win),
    "exact": lambda win: Trekline.Trekline_Exact_Percentage(1, 100, 10, 50, win),
}


@pytest.mark.parametrize("operation", WIN_OPERATIONS)
@pytest.mark.parametrize("win, error", [
    (10**400, ValueError), (-10**400, ValueError), ("0.5", TypeError), (None, TypeError),
    ([0.5], TypeError),
], ids=["huge int", "huge negative int", "text", "None", "list"])
def test_a_win_probability_that_is_no_chance_is_refused_by_name(table, operation, win, error):
    table.units = [1]
    with pytest.raises(error, match="^win_probability must be"):
        WIN_OPERATIONS[operation](win)
    assert table.calls == []


@pytest.mark.parametrize("win", [decimal.Decimal("0.5"), Fraction(1, 2)], ids=repr)
def test_a_win_probability_of_a_host_number_type_is_its_value(table, win):
    assert odds(1, 100, 10, 50, [5, WINNING, "Normal"], win) == \
        odds(1, 100, 10, 50, [5, WINNING, "Normal"], 0.5)


def host_numbers():
    numpy = pytest.importorskip("numpy")
    return numpy


@pytest.mark.parametrize("make, played", [
    (lambda np: np.int64(1), 1),
    (lambda np: np.float32(0.5), 0.5),
    (lambda np: np.float64(0.25), 0.25),
    (lambda np: decimal.Decimal("1"), 1),
    (lambda np: decimal.Decimal("0.5"), 0.5),
    (lambda np: Fraction(1, 2), 0.5),
    (lambda np: True, 1),
    (lambda np: decimal.Decimal("0.1"), None),
    (lambda np: Fraction(1, 3), None),
], ids=["numpy int64", "numpy float32", "numpy float64", "Decimal 1", "Decimal 0.5",
        "Fraction 1/2", "True", "Decimal 0.1", "Fraction 1/3"])
def test_a_host_candidate_is_rated_as_the_session_plays_its_value(monkeypatch, make, played):
    # A value with no int or float equal to it is not one the chain can play: 0.0.
    candidate = make(host_numbers())
    settings = [5, WINNING, "Normal"]
    OddsTable(monkeypatch, units=[candidate, 2])
    chosen, rating = Trekline.Trekline_Session_Optimal_Base_Unit(CASINO, TABLE, CURRENCY, 100, 10, 50,
                                                                 settings)
    expected = 0.0 if played is None else odds(played, 100, 10, 50, settings)["Won"]
    best = max(expected, odds(2, 100, 10, 50, settings)["Won"])
    assert rating == best
    assert chosen is (candidate if expected == best else 2)


@pytest.mark.parametrize("make, same_as", [
    (lambda np: np.int64(500), 500),
    (lambda np: np.float64(4.5), 4.5),
    (lambda np: decimal.Decimal("500"), 500),
    (lambda np: decimal.Decimal("4.5"), 4.5),
    (lambda np: Fraction(9, 2), 4.5),
    (lambda np: decimal.Decimal("4.999999999999999999"), 4.99),  # float() would round it up to 5
    (lambda np: decimal.Decimal("Infinity"), math.inf),
], ids=["numpy int64", "numpy float64", "Decimal 500", "Decimal 4.5", "Fraction 9/2",
        "Decimal just under 5", "Decimal infinity"])
def test_a_dozen_limit_of_a_host_number_type_is_played_as_the_session_compares_it(monkeypatch, make,
                                                                                   same_as):
    limit = make(host_numbers())
    OddsTable(monkeypatch, (1, 2, 3, 4, 1000, limit))
    figures = odds(1, 100, 10, 50, [5, WINNING, "Normal"])
    OddsTable(monkeypatch, (1, 2, 3, 4, 1000, same_as))
    assert figures == odds(1, 100, 10, 50, [5, WINNING, "Normal"])


@pytest.mark.parametrize("limits, error", [
    ((1, 2, 3, 4, 5), IndexError), ((1, 2, 3, 4, 5, "500"), TypeError), ((1, 2, 3, 4, None, 500), TypeError),
], ids=["five elements", "a text dozen limit", "no label limit"])
def test_the_tables_limits_fail_as_the_session_would(monkeypatch, limits, error):
    OddsTable(monkeypatch, limits)
    with pytest.raises(error):
        odds(1, 100, 10, 50, [5, WINNING, "Normal"])


def test_a_host_failure_reaches_the_caller_unchanged(monkeypatch):
    failure = LookupError("no limits")

    def max_bets(*args):
        raise failure
    monkeypatch.setattr(Rotamat, "max_bets", max_bets)
    with pytest.raises(LookupError) as raised:
        odds(1, 100, 10, 50, [5, WINNING, "Normal"])
    assert raised.value is failure


# ---- the state limit, threads and Ctrl-C ----

BIG = (0.01, 1000, 1000, 1000, [10, WINNING, "Normal"])


@pytest.mark.parametrize("args, played", [
    ((1, 100, 10, 50, [10, WINNING, "Normal"]), None),
    # Many levels a cent apart, where one level's count could refuse early.
    ((0.1, 100, 20, 6, [5, WINNING, "Agressive"]), None),
    ((0.1, 100, 20, 6, [5, WINNING, "Normal"]), [False, False, True]),
    ((0.1, 100.005, 5, 6, [3, WINNING, "Normal"]), None),
    # A template of many states, counted as it is built.
    ((1, 100, 20, 60, [300, WINNING, "Normal"]), None),
], ids=["short", "cent-levels", "cent-levels-played", "balance-in-half-cents", "long-rounds"])
def test_the_limit_is_shared_and_exact(table, monkeypatch, args, played):
    states, _ = Trekline._session_chain_size(CASINO, TABLE, *args, played=played)
    monkeypatch.setattr(Trekline, LIMIT, states)
    assert odds(*args, played=played)["Won"] > 0
    monkeypatch.setattr(Trekline, LIMIT, states - 1)
    with pytest.raises(ValueError, match=f"more than {states - 1} states.*Trekline.exact_state_limit"):
        odds(*args, played=played)


CENT_LEVELS = ("0.01, 1000, 500, 1000, [5, 'Follow the winning dozen', 'Normal']")


@pytest.mark.parametrize("limit", [16_000_000, None], ids=["over a limit", "the default"])
def test_a_chain_of_many_small_levels_is_told_by_its_count_and_solved_at_the_default(limit):
    # Some 50,000 levels a cent apart of some 400 states each (20 million
    # states): over a limit of 16 million, refused from the levels' count;
    # within the default, solved on the levels. Either way its peak memory,
    # in a child, stays far below the 1.2 GB that building it as a hash
    # chain to 16 million states took.
    code = ("import memory, Rotamat, Trekline\n"
            "before = memory.peak_mb()\n"
            "try:\n"
            f"    print(Trekline.Trekline_Session_Odds('C', 'T', {CENT_LEVELS}, "
            f"state_limit={limit})['Won'])\n"
            "except ValueError as e:\n"
            "    print(e)\n"
            "print(round((memory.peak_mb() - before) * 1024))\n")
    run = subprocess.run([sys.executable, "-c", code], env=subprocess_env(), capture_output=True,
                         text=True, check=True)
    said, grown = run.stdout.splitlines()
    if limit is None:
        assert 48 < float(said) < 50
    else:
        assert said.startswith("these amounts and options make a chain of more than 16000000 "
                               "states, the limit set by state_limit; ")
        assert "Trekline_Percentage" in said
    assert int(grown) < 100_000  # kB


def test_a_huge_chain_is_refused_quickly(table, monkeypatch):
    monkeypatch.setattr(Trekline, LIMIT, 20_000)
    start = time.perf_counter()
    with pytest.raises(ValueError, match="more than 20000 states"):
        odds(*BIG)
    assert time.perf_counter() - start < 5


@pytest.mark.parametrize("solve_on_main", [True, False], ids=["on the main thread", "on another thread"])
def test_another_thread_runs_during_a_solve(table, solve_on_main):
    # Some 2.5 million states: long enough for the counter to be handed the
    # GIL many times over, however fast the chain is solved.
    solve = lambda: odds(1, 10000, 2000, 5000, [10, WINNING, "Normal"])  # noqa: E731
    assert count_during(solve, solve_on_main) > 10_000


def test_a_host_that_solved_on_a_pool_of_threads_exits():
    # Under Wine, Windows' interpreter hung at its exit after such a pool in
    # about one run of two, while the engine kept a per-thread list with a
    # destructor: three runs.
    code = textwrap.dedent("""
        from concurrent.futures import ThreadPoolExecutor
        import Rotamat, Trekline

        def solve(i):
            return Trekline.Trekline_Session_Odds("C", "T", (0.1, 0.2, 0.5)[i % 3], 100, 20, 60,
                                                  [10, "Follow the winning dozen", "Normal"])

        with ThreadPoolExecutor(15) as pool:
            list(pool.map(solve, range(24)))
        print("done")
    """)
    for _ in range(3):
        run = subprocess.run([sys.executable, "-c", code], env=subprocess_env(),
                             capture_output=True, text=True, timeout=bound(60))
        assert (run.returncode, run.stdout, run.stderr) == (0, "done\n", "")


@pytest.mark.timing
@pytest.mark.parametrize("args", [BIG, (1, 10000, 2, 10000, [300, WINNING, "Normal"])],
                         ids=["many short rounds", "rounds of 300"])
@pytest.mark.parametrize("interrupt", [
    "_thread.interrupt_main()",
    "signal.raise_signal(signal.SIGINT)",
    pytest.param("os.kill(os.getpid(), signal.SIGINT)", marks=pytest.mark.posix_signals),
])
def test_ctrl_c_stops_a_long_solve(interrupt, args):
    latency = ctrl_c_latency(
        interrupt, f"Trekline.Trekline_Session_Odds(None, None, *{args!r})",
        setup="Rotamat.max_bets = lambda casino, table: [1, 2, 3, 4, 1000, 1000]")
    assert latency < 0.05


@pytest.mark.parametrize("mode", ["Normal", "Agressive"])
def test_a_round_longer_than_the_limit_allows_is_refused_at_once(table, mode):
    # Its rounds can go on for ever, so a chain that holds one to its end
    # would need more states than the limit.
    start = time.perf_counter()
    with pytest.raises(ValueError, match="exact_state_limit"):
        odds(1, 100, 20, 60, [10**30, WINNING, mode])
    assert time.perf_counter() - start < 1


@pytest.mark.parametrize("mode", ["Normal", "Agressive"])
def test_a_round_longer_than_the_limit_that_always_ends_is_answered(table, mode):
    # A wheel that never wins plays one session, whose rounds end at the
    # loss limit long before either length.
    figures = odds(1, 100, 20, 60, [10**30, WINNING, mode], 0)
    assert figures == odds(1, 100, 20, 60, [10**6, WINNING, mode], 0)
    assert figures["Lost"] == 100


# ---- the search ----

def search(table, initial_balance, goal, max_loss, number, *win):
    return Trekline.Trekline_Session_Optimal_Base_Unit(CASINO, TABLE, CURRENCY, initial_balance, goal,
                                                       max_loss, number, *win)


def expected_search(units, initial_balance, goal, max_loss, number, *win):
    rates = [odds(u, initial_balance, goal, max_loss, number, *win)["Won"]
             if u <= goal and u <= initial_balance and u <= max_loss and round(u, 2) > 0 else 0.0
             for u in units]
    best = max(rates)
    return units[rates.index(best)], best


@pytest.mark.parametrize("units, amounts, limits", [
    ([0.1, 0.2, 0.5, 1, 2, 5], (100, 10, 50, [5, WINNING, "Normal"]), (1, 2, 3, 4, 1000, 500)),
    ([0.5, 1, 2, 5], (100, 10, 50, [10, WINNING, "Agressive"]), (1, 2, 3, 4, 30, 8)),
    ([0, -1, 0.004, 0.5, 0.25], (100, 10, 50, [5, SECOND, "Normal"]), (1, 2, 3, 4, 1000, 500)),
], ids=["stand-in units", "a binding dozen limit", "units without a stake"])
def test_the_search_rates_the_fitting_units_by_their_won_chance(monkeypatch, capsys, units, amounts,
                                                                limits):
    table = OddsTable(monkeypatch, limits, units)
    expected = expected_search(units, *amounts)
    table.calls.clear()
    result = search(table, *amounts)
    assert type(result) is tuple and result == expected
    assert result[0] is units[units.index(expected[0])]
    assert [name for name, _ in table.calls] == ["max_bets", "get_base_units"]
    assert all(a is b for a, b in zip(table.calls[1][1], (CASINO, TABLE, CURRENCY)))
    assert capsys.readouterr() == ("", "")


def test_the_first_of_equal_figures_and_the_hosts_own_element_come_back(monkeypatch):
    units = (5, 1, 1.0, 1)  # the last three tie
    OddsTable(monkeypatch, units=units)
    chosen, percentage = search(None, 100, 4, 50, [5, WINNING, "Normal"])
    assert chosen is units[1] and percentage == odds(1, 100, 4, 50, [5, WINNING, "Normal"])["Won"] > 0


@pytest.mark.parametrize("answers, compared, rated", FIT_TEST_CASES)
def test_the_fit_tests_run_in_order_and_stop_at_the_first_failure(monkeypatch, answers, compared,
                                                                    rated):
    log = []
    candidate = Candidate(log, answers)
    OddsTable(monkeypatch, units=[candidate])
    amounts = {"balance": 100.0, "goal": 10.0, "loss": 50.0}
    settings = [5, WINNING, "Normal"]
    chosen, percentage = search(None, amounts["balance"], amounts["goal"], amounts["loss"], settings)
    assert log == [amounts[name] for name in compared] and chosen is candidate
    assert percentage == (odds(1.0, 100.0, 10.0, 50.0, settings)["Won"] if rated else 0.0)


def test_an_empty_candidate_list_fails(monkeypatch):
    OddsTable(monkeypatch, units=[])
    with pytest.raises(ValueError, match="get_base_units"):
        search(None, 100, 10, 50, [5, WINNING, "Normal"])


@pytest.mark.parametrize("change, error", [
    ({"number": 0}, ValueError), ({"win": (True,)}, TypeError), ({"goal": math.nan}, ValueError),
], ids=["form file", "bool chance", "nan goal"])
def test_bad_arguments_are_refused_before_the_host_is_asked(monkeypatch, change, error):
    table = OddsTable(monkeypatch, units=[1])
    args = {"balance": 100, "goal": 10, "loss": 50, "number": [5, WINNING, "Normal"], "win": ()}
    args.update(change)
    with pytest.raises(error):
        search(table, args["balance"], args["goal"], args["loss"], args["number"], *args["win"])
    assert table.calls == []


# ---- the real session held to the figures ----

SETS = {
    "standard, 5": ((1, 100, 10, 50, [5, WINNING, "Normal"]), (0, 0, 0, 0, 1000, 500)),
    "aggressive, 10, binding": ((1, 100, 10, 50, [10, WINNING, "Agressive"]), (0, 0, 0, 0, 100, 8)),
    "standard, 10, binding": ((1, 60, 8, 40, [10, SECOND, "Normal"]), (0, 0, 0, 0, 10**6, 6)),
    "aggressive, 5, fractional": ((0.5, 50.25, 4.5, 20.75, [5, WINNING, "Agressive"]),
                                  (0, 0, 0, 0, 20, 4.5)),
    "standard, 5, tied": ((1, 100, 12, 60, [5, SECOND, "Normal"]), (0, 0, 0, 0, 10**9, 3)),
    "aggressive, 10, mixed": ((1, 80.5, 9, 45, [10, WINNING, "Agressive"]), (0, 0, 0, 0, 50, 12.5)),
}
SESSIONS = 100_000

CHILD = textwrap.dedent("""
    import json, sys
    sys.path[:0] = [{model!r}]
    import fast_table
    args, limits, seed, sessions = json.loads(sys.argv[1])
    print(json.dumps(fast_table.play_sessions(seed, sessions, args, limits)))
""")


@pytest.mark.slow
def test_the_real_session_agrees_with_the_figures(monkeypatch):
    child = CHILD.format(model=str(ROOT / "model"))
    running = {
        name: subprocess.Popen([sys.executable, "-c", child, json.dumps([*case, name, SESSIONS])],
                               stdout=subprocess.PIPE, text=True, env=subprocess_env())
        for name, case in SETS.items()}
    failures = []
    for name, process in running.items():
        out, _ = process.communicate(timeout=600)
        assert process.returncode == 0, name
        counts, total, squares = json.loads(out)
        args, limits = SETS[name]
        OddsTable(monkeypatch, limits)
        figures = odds(*args)
        for label in LABELS:
            p, k = figures[label] / 100, counts.get(label, 0)
            if p == 0:
                assert k == 0, (name, label)
                continue
            z = (k - SESSIONS * p) / math.sqrt(SESSIONS * p * (1 - p))
            print(f"{name}: {label} exact {p:.6f} played {k / SESSIONS:.6f} z {z:+.2f}")
            failures += [(name, label, z)] if abs(z) >= 5 else []
        mean = total / SESSIONS
        sd = math.sqrt(squares / SESSIONS - mean * mean)
        z = (mean - figures["spins"]) / (sd / math.sqrt(SESSIONS))
        print(f"{name}: spins exact {figures['spins']:.4f} played {mean:.4f} z {z:+.2f}")
        failures += [(name, "spins", z)] if abs(z) >= 5 else []
    assert failures == []
