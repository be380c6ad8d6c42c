"""Trekline_Session_Odds from a point of the session (played=) and
Trekline_Session_Distribution: held to the rational model, to each other,
and to the real session played on a fast scripted table."""
import itertools
import json
import math
import os
import random
import subprocess
import sys
import textwrap
from fractions import Fraction

import pytest

import Rotamat
import Trekline
import session_chain_model as model
from odds_table import OddsTable
from project import MODEL, ROOT, subprocess_env
from statistics_support import chi_squared
from timing import count_during, ctrl_c_latency

LABELS = model.LABELS
LIMIT = "exact_state_limit"
CASINO, TABLE = object(), object()
WINNING = "Follow the winning dozen"
SECOND = "Follow the second to last winning dozen"
POINTS = Fraction(1, 10**9)


@pytest.fixture
def table(monkeypatch):
    return OddsTable(monkeypatch, (0, 0, 0, 0, 1000, 500))


def odds(*args, **kwargs):
    return Trekline.Trekline_Session_Odds(CASINO, TABLE, *args, **kwargs)


def distribution(*args, **kwargs):
    return Trekline.Trekline_Session_Distribution(CASINO, TABLE, *args, **kwargs)


def assert_matches_model(figures, exact):
    final = {(label, net): chance for label, net, chance in figures["final"]}
    assert set(final) <= set(exact["final"])
    for end, chance in exact["final"].items():
        assert abs(Fraction(final.get(end, 0.0)) - 100 * chance) <= POINTS, end
    largest = dict(figures["largest_stake"])
    assert set(largest) <= set(exact["largest_stake"])
    for stake, chance in exact["largest_stake"].items():
        assert abs(Fraction(largest.get(stake, 0.0)) - 100 * chance) <= POINTS, stake
    assert len(figures["lasting"]) == len(exact["lasting"])
    for k, (got, want) in enumerate(zip(figures["lasting"], exact["lasting"])):
        assert abs(Fraction(got) - 100 * want) <= POINTS, k


def assert_odds_match(figures, exact):
    for label in LABELS:
        assert abs(Fraction(figures[label]) - 100 * exact[label]) <= POINTS, label
    for key in ("spins", "net", "staked"):
        assert abs(Fraction(figures[key]) - exact[key]) <= abs(exact[key]) * POINTS + POINTS, key


# ---- against the rational model ----

CASES = [
    pytest.param((1, 20, 4, 10, [5, WINNING, "Agressive"]), (0, 0, 0, 0, 20, 8), id="aggressive, 5"),
    pytest.param((1, 20, 4, 10, [5, WINNING, "Normal"]), (0, 0, 0, 0, 20, 8), id="standard, 5"),
    pytest.param((0.5, 20.3, 3.1, 7.25, [10, WINNING, "Normal"]), (0, 0, 0, 0, 3, 4),
                 id="fractional, 10, binding limit"),
    pytest.param((1, 30, 6, 20, [10, SECOND, "Agressive"]), (0, 0, 0, 0, 100, 8),
                 id="aggressive, 10, table limit"),
    pytest.param((1, 20, 4.5, 10, [5, WINNING, "Normal"]), (0, 0, 0, 0, 20.0, 8.5), id="int and float"),
]
PLAYED = [None, [], [True], [False, False], [False, True, False]]


@pytest.mark.parametrize("played", PLAYED, ids=repr)
@pytest.mark.parametrize("args, limits", CASES)
def test_the_lists_and_the_odds_after_played_match_the_rational_model(monkeypatch, args, limits,
                                                                      played):
    OddsTable(monkeypatch, limits)
    figures = distribution(*args, played=played)
    assert_matches_model(figures, model.session_distribution(*args, limits, played=played))
    assert_odds_match(odds(*args, played=played), model.session_odds(*args, limits, played=played))


def random_case(rng):
    unit = rng.choice([1, 2, 0.5, round(rng.uniform(0.01, 2), 2)])
    balance = round(rng.uniform(5, 60)) if isinstance(unit, int) else round(rng.uniform(5, 60), 2)
    goal = round(unit * rng.uniform(0.5, 5), 2)
    loss = round(unit * rng.uniform(1, 10), 2)
    settings = [rng.choice([5, 10, 2, 3]), WINNING, rng.choice(["Agressive", "Normal"])]
    dozen = rng.choice([10**6, unit * rng.choice([2, 3, 5])])
    label_limit = rng.choice([10**6, unit * rng.choice([3, 7, 30])])
    played = [rng.random() < 0.4 for _ in range(rng.choice([0, 0, 1, 2, 4]))]
    return (unit, balance, goal, loss, settings), (0, 0, 0, 0, label_limit, dozen), played


@pytest.mark.parametrize("seed", range(3))
def test_random_small_sessions_match_the_rational_model(monkeypatch, seed):
    rng = random.Random(seed)
    compared = 0
    while compared < 15:
        args, limits, played = random_case(rng)
        win = rng.choice([12 / 37, rng.uniform(0.2, 0.8)])
        OddsTable(monkeypatch, limits)
        if Trekline._session_chain_size(CASINO, TABLE, *args, win)[0] > 120:
            continue  # the model's fractions grow fast
        try:
            exact = model.session_distribution(*args, limits, win, played=played)
        except ValueError:
            with pytest.raises(ValueError, match="played"):
                distribution(*args, win, played=played)
            continue
        assert_matches_model(distribution(*args, win, played=played), exact)
        compared += 1


# ---- consistency ----

SETS = [
    (1, 100, 10, 50, [5, WINNING, "Normal"]),
    (1, 100, 20, 60, [10, SECOND, "Agressive"]),
    (0.5, 80.25, 7.5, 30.75, [10, WINNING, "Normal"]),
]


@pytest.mark.parametrize("win", [12 / 37, 0.5])
@pytest.mark.parametrize("prefix", [[], [False], [False, False, True]], ids=repr)
@pytest.mark.parametrize("args", SETS, ids=str)
def test_the_odds_split_on_the_next_spin(table, args, prefix, win):
    now = odds(*args, win, played=prefix)
    won, lost = odds(*args, win, played=prefix + [True]), odds(*args, win, played=prefix + [False])
    for label in LABELS:
        assert math.isclose(now[label], win * won[label] + (1 - win) * lost[label], abs_tol=1e-9), label
    assert math.isclose(now["net"], win * won["net"] + (1 - win) * lost["net"], rel_tol=1e-9)


@pytest.mark.parametrize("played", [None, [False, False, True]], ids=repr)
@pytest.mark.parametrize("args", SETS, ids=str)
def test_the_lists_agree_with_the_odds(table, args, played):
    figures, summary = distribution(*args, played=played), odds(*args, played=played)
    final = figures["final"]
    assert final == sorted(final, key=lambda end: (end[1], end[0]))
    assert len({(label, net) for label, net, _ in final}) == len(final)
    assert abs(math.fsum(c for _, _, c in final) - 100) <= 1e-9
    assert math.isclose(math.fsum(net * c for _, net, c in final) / 100, summary["net"], rel_tol=1e-9)
    for label in LABELS:
        assert math.isclose(math.fsum(c for l, _, c in final if l == label), summary[label], abs_tol=1e-9)
    largest = figures["largest_stake"]
    assert [s for s, _ in largest] == sorted({s for s, _ in largest})
    assert abs(math.fsum(c for _, c in largest) - 100) <= 1e-9
    lasting = figures["lasting"]
    assert lasting[0] == pytest.approx(100, abs=1e-12) and lasting[-1] < 1e-9 <= min(lasting[:-1])
    assert all(a >= b for a, b in zip(lasting, lasting[1:]))
    assert math.isclose(math.fsum(lasting) / 100, summary["spins"], rel_tol=1e-9)


@pytest.mark.parametrize("args, kind", [
    ((1, 100, 10, 50), int), ((1, 100.0, 10, 50), float), ((0.5, 100, 10, 50), float),
], ids=["int", "float balance", "float unit"])
def test_amounts_come_back_as_the_session_holds_them(table, args, kind):
    figures = distribution(*args, [5, WINNING, "Normal"])
    assert {type(net) for _, net, _ in figures["final"]} == {kind}
    assert {type(stake) for stake, _ in figures["largest_stake"]} == {kind}
    assert all(type(c) is float for c in figures["lasting"])


def test_the_first_spins_played_are_the_sessions_own(table):
    # Two losses of the first stake of 1 leave the balance 2 below; a goal
    # of 10 is then 12 away.
    args = (1, 100, 10, 50, [5, WINNING, "Normal"])
    after = odds(*args, played=[False, False])
    assert after == odds(*args, played=iter([0, 0])) == odds(*args, played=(False, False))
    assert after != odds(*args)
    assert odds(*args, played=[]) == odds(*args, played=None) == odds(*args)
    assert distribution(*args, played=[]) == distribution(*args)
    assert min(net for _, net, _ in distribution(*args, played=[False, False])["final"]) >= -50 - 2 * 25


def test_a_session_that_stops_at_once_or_after_played(table):
    args = (1, 100, 0, 50, [5, WINNING, "Normal"])
    assert distribution(*args) == {"final": [("Won", 0, 100.0)], "largest_stake": [(0, 100.0)],
                                   "lasting": [0.0]}
    # Won on its first spin with a goal of 2: the session has stopped.
    args = (1, 100, 2, 50, [5, WINNING, "Normal"])
    assert distribution(*args, played=[True]) == {"final": [("Won", 2, 100.0)],
                                                  "largest_stake": [(0, 100.0)], "lasting": [0.0]}
    assert odds(*args, played=[True]) == {"Won": 100.0, "Lost": 0.0, "Table Limit": 0.0, "Tied": 0.0,
                                          "spins": 0.0, "net": 2.0, "staked": 0.0}


# ---- refusals ----

@pytest.mark.parametrize("operation", [odds, distribution], ids=["odds", "distribution"])
@pytest.mark.parametrize("played, error, words", [
    ([True, True], ValueError, "spin 2"),  # the first win reaches the goal of 2
    ([True] + [False] * 9, ValueError, "spin 2"),
    (5, TypeError, "played must be a sequence"),
    (True, TypeError, "played must be a sequence"),
    ("TF", TypeError, "played.*text"),
    (b"\x01", TypeError, "played.*bytes"),
    (bytearray(b"\x01"), TypeError, "played.*bytes"),
    # No order of spins to replay.
    ({True}, TypeError, "played.*a set has no order"),
    (frozenset([False]), TypeError, "played.*a frozenset has no order"),
    ({True: 1}, TypeError, "played.*a dict has no order"),
    ({True: 1}.keys(), TypeError, "played.*a dict_keys has no order"),
    ({True: 1}.values(), TypeError, "played.*a dict_values has no order"),
    ({True: 1}.items(), TypeError, "played.*a dict_items has no order"),
], ids=["past the end", "past the end, then more", "an int", "a bool", "a text", "bytes", "a bytearray",
        "a set", "a frozenset", "a dict", "a dict's keys", "a dict's values", "a dict's items"])
def test_played_the_session_could_not_have_played_is_refused(table, operation, played, error, words):
    with pytest.raises(error, match=words):
        operation(1, 100, 2, 50, [5, WINNING, "Normal"], played=played)


def first_spin_past_the_end(args, limits, spins):
    """The model's first spin (1 on) the session could not have played."""
    state, plays, one_pass, _ = model.session_rules(*args, limits)
    for number, won in enumerate(spins, 1):
        if not plays(state):
            return number
        state = one_pass(state, won)
    return None


# Wins and losses of the first stake by turns gain 1 every two spins.
ALTERNATE = (1, 100, 40, 50, [5, WINNING, "Normal"])
ENDLESS = {"by turns": lambda: itertools.cycle([True, False]),
           "always lost": lambda: itertools.repeat(False)}


@pytest.mark.parametrize("operation", [odds, distribution], ids=["odds", "distribution"])
@pytest.mark.parametrize("spins", ENDLESS.values(), ids=ENDLESS.keys())
def test_played_is_read_no_further_than_the_first_spin_past_the_end(table, operation, spins):
    read = []

    def counted():
        for won in itertools.islice(spins(), 10**5):
            read.append(won)
            yield won
    refused = first_spin_past_the_end(ALTERNATE, table.limits, spins())
    assert refused > 10
    with pytest.raises(ValueError, match=f"before its spin {refused}, "):
        operation(*ALTERNATE, played=counted())
    assert len(read) == refused


ENDLESS_CHILD = """
import itertools, sys, time
import Rotamat, Trekline
Rotamat.max_bets = lambda casino, table: [0, 0, 0, 0, 1000, 500]
args = {args!r}
for spins in ({spins}):
    started = time.perf_counter()
    try:
        Trekline.{operation}("c", "t", *args, played=spins)
    except ValueError as e:
        print(time.perf_counter() - started, e)
"""


@pytest.mark.timing
@pytest.mark.parametrize("operation", ["Trekline_Session_Odds", "Trekline_Session_Distribution"])
def test_an_endless_played_is_refused_at_once(operation):
    # In a child: an engine that read the whole iterator first would hold
    # the GIL, and grow, for ever.
    child = ENDLESS_CHILD.format(args=ALTERNATE, operation=operation,
                                 spins="itertools.cycle([True, False]), itertools.repeat(False)")
    done = subprocess.run([sys.executable, "-c", child], capture_output=True, text=True,
                          timeout=60, env=subprocess_env())
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert len(lines) == 2
    for line in lines:
        seconds, words = line.split(" ", 1)
        assert float(seconds) < 0.1 and "could not have played it" in words


# Won by turns towards a goal some 2 * 10**9 spins away: the session never
# refuses the spins in the time a test takes.
FAR = (1, 100, 10**9, 50, [5, WINNING, "Normal"])
FAR_CALL = ("Trekline.Trekline_Session_Odds(None, None, *{FAR!r}, "
            "played=itertools.cycle([True, False]))").format(FAR=FAR)


@pytest.mark.timing
def test_ctrl_c_stops_an_endless_played_and_other_threads_run_meanwhile():
    # The Ctrl-C comes from a Python thread, which runs only if the reading
    # lets it have the GIL.
    latency = ctrl_c_latency("_thread.interrupt_main()", FAR_CALL,
                             setup="import itertools\n"
                                   "Rotamat.max_bets = lambda casino, table: [0, 0, 0, 0, 1000, 500]")
    assert latency < 0.1


@pytest.mark.linux_proc
def test_an_endless_played_holds_no_memory():
    child = textwrap.dedent("""
        import _thread, itertools, resource, threading
        import Rotamat, Trekline
        Rotamat.max_bets = lambda casino, table: [0, 0, 0, 0, 1000, 500]
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        threading.Timer(1.5, _thread.interrupt_main).start()
        try:
            {call}
        except KeyboardInterrupt:
            pass
        print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before)
    """).format(call=FAR_CALL)
    done = subprocess.run([sys.executable, "-c", child], capture_output=True, text=True,
                          timeout=60, env=subprocess_env())
    assert done.returncode == 0, done.stderr
    assert int(done.stdout) < 4096  # KiB, where tens of MB a second were kept


def test_played_is_keyword_only_and_the_search_does_not_take_it(table):
    with pytest.raises(TypeError):
        odds(1, 100, 10, 50, [5, WINNING, "Normal"], 12 / 37, [True])
    with pytest.raises(TypeError):
        Trekline.Trekline_Session_Optimal_Base_Unit(CASINO, TABLE, None, 100, 10, 50,
                                                    [5, WINNING, "Normal"], played=[True])


def test_a_played_iterable_that_fails_reaches_the_caller(table):
    failure = LookupError("no spin")

    def spins():
        yield True
        raise failure
    with pytest.raises(LookupError) as raised:
        distribution(1, 100, 10, 50, [5, WINNING, "Normal"], played=spins())
    assert raised.value is failure


@pytest.mark.parametrize("args, error", [
    ((True, 100, 10, 50, [5, WINNING, "Normal"]), TypeError),
    ((1, 100, math.nan, 50, [5, WINNING, "Normal"]), ValueError),
    ((1, 100, 10, 50, 0), ValueError),
    ((1, 100, 10, 50, [5, WINNING, "Normal"], 1.5), ValueError),
    ((1, 100, 10, 50, [5, WINNING, "Normal"], 12 / 37, "x"), TypeError),
], ids=["bool unit", "nan goal", "form file", "chance over 1", "text played"])
def test_the_distribution_refuses_before_the_host_is_asked(table, args, error):
    *positional, = args
    played = positional.pop() if len(positional) == 7 else None
    with pytest.raises(error):
        distribution(*positional, played=played)
    assert table.calls == []


# ---- the limit, threads and Ctrl-C ----

def test_the_state_limit_is_shared(table, monkeypatch):
    # A short session: its curve's passes stay within the work the limit allows.
    args = (1, 100, 10, 50, [10, WINNING, "Agressive"])
    states, _ = Trekline._session_chain_size(CASINO, TABLE, *args)
    monkeypatch.setattr(Trekline, LIMIT, states)
    assert distribution(*args)["final"]
    monkeypatch.setattr(Trekline, LIMIT, states - 1)
    with pytest.raises(ValueError, match=f"more than {states - 1} states.*Trekline.exact_state_limit"):
        distribution(*args)


def test_the_work_is_bounded_by_the_limit(table, monkeypatch):
    # Within the limit's states, but its curve is some 1,300 passes long.
    args = (1, 1000, 200, 500, [10, WINNING, "Normal"])
    table.limits = [0, 0, 0, 0, 1000, 1000]
    states, _ = Trekline._session_chain_size(CASINO, TABLE, *args)
    monkeypatch.setattr(Trekline, LIMIT, states)
    with pytest.raises(ValueError, match="more work or memory than.*Trekline.exact_state_limit"):
        distribution(*args)


LONG = (1, 1000, 200, 500, [10, WINNING, "Normal"])


@pytest.mark.parametrize("solve_on_main", [True, False], ids=["on the main thread", "on another thread"])
def test_another_thread_runs_during_a_distribution(table, solve_on_main):
    table.limits = [0, 0, 0, 0, 1000, 1000]
    assert count_during(lambda: distribution(*LONG), solve_on_main) > 10_000


# Some seconds: LONG is solved before the Ctrl-C comes.
LONGER = (1, 1000, 1000, 2000, [10, WINNING, "Normal"])


def test_ctrl_c_stops_a_long_distribution():
    latency = ctrl_c_latency(
        "_thread.interrupt_main()", f"Trekline.Trekline_Session_Distribution(None, None, *{LONGER!r})",
        setup="Rotamat.max_bets = lambda casino, table: [1, 2, 3, 4, 1000, 1000]")
    assert latency < 0.1


# ---- the real session held to the distribution ----

REAL = {
    "standard, 5": ((1, 100, 10, 50, [5, WINNING, "Normal"]), (0, 0, 0, 0, 1000, 500)),
    "aggressive, 10, binding dozen limit": ((1, 100, 10, 50, [10, WINNING, "Agressive"]),
                                            (0, 0, 0, 0, 100, 8)),
}
SESSIONS = 100_000

CHILD = textwrap.dedent("""
    import json, sys
    import fast_table
    args, limits, seed, sessions = json.loads(sys.argv[1])
    print(json.dumps(fast_table.play_distribution(seed, sessions, args, limits)))
""")


@pytest.mark.slow
def test_the_real_session_agrees_with_the_distribution(monkeypatch):
    running = {
        name: subprocess.Popen([sys.executable, "-c", CHILD, json.dumps([*case, name, SESSIONS])],
                               stdout=subprocess.PIPE, text=True, cwd=ROOT,
                               env=subprocess_env(PYTHONPATH=os.pathsep.join(
                                   [str(MODEL), *subprocess_env()["PYTHONPATH"].split(os.pathsep)])))
        for name, case in REAL.items()}
    failures = []
    for name, process in running.items():
        out, _ = process.communicate(timeout=900)
        assert process.returncode == 0, name
        ends, spins, largest = json.loads(out)
        args, limits = REAL[name]
        OddsTable(monkeypatch, limits)
        figures = distribution(*args)

        played = {(label, net): n for label, net, n in ends}
        assert set(played) <= {(label, net) for label, net, _ in figures["final"]}, name
        p, bins = chi_squared([(SESSIONS * c / 100, played.get((label, net), 0))
                               for label, net, c in figures["final"]])
        print(f"{name}: final, {bins} bins, p {p:.3g}")
        failures += [(name, "final", p)] if p <= 1e-4 else []

        played = dict(largest)
        assert set(played) <= {stake for stake, _ in figures["largest_stake"]}, name
        p, bins = chi_squared([(SESSIONS * c / 100, played.get(stake, 0))
                               for stake, c in figures["largest_stake"]])
        print(f"{name}: largest stake, {bins} bins, p {p:.3g}")
        failures += [(name, "largest stake", p)] if p <= 1e-4 else []

        lasting = figures["lasting"]
        for share in (50, 10):
            k = next(k for k, c in enumerate(lasting) if c <= share)
            q = lasting[k] / 100
            still = sum(n for read, n in spins if read > k)
            z = (still - SESSIONS * q) / math.sqrt(SESSIONS * q * (1 - q))
            print(f"{name}: more than {k} spins, exact {q:.5f} played {still / SESSIONS:.5f} z {z:+.2f}")
            failures += [(name, k, z)] if abs(z) >= 5 else []
    assert failures == []
