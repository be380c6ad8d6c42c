"""Trekline_Bankroll_Odds and Trekline_Bankroll_Needed: a series of sessions
from one bankroll, held to the rational model, to the session's own
distribution, to the order of ruin in sessions and bankroll, and to real
series of real sessions played on a fast scripted table."""
import json
import math
import os
import random
import subprocess
import sys
import textwrap
from fractions import Fraction

import pytest

import Trekline
import bankroll_model
from odds_table import OddsTable
from project import MODEL, ROOT, subprocess_env
from statistics_support import chi_squared
from timing import count_during, ctrl_c_latency

CASINO, TABLE = object(), object()
WINNING = "Follow the winning dozen"
POINTS = 1e-9
LIMITS = (0, 0, 0, 0, 1000, 500)


@pytest.fixture
def table(monkeypatch):
    return OddsTable(monkeypatch, LIMITS)


def series(*args, **kwargs):
    return Trekline.Trekline_Bankroll_Odds(CASINO, TABLE, *args, **kwargs)


def needed(*args, **kwargs):
    return Trekline.Trekline_Bankroll_Needed(CASINO, TABLE, *args, **kwargs)


def money(x):
    return bankroll_model.exact_money(x)


def assert_point_holds(got, distribution, q):
    """got is the q point of distribution, within POINTS of the cumulative."""
    below = sum(c for net, c in distribution.items() if net < money(got))
    upto = below + distribution.get(money(got), 0)
    assert float(upto) >= float(q) - POINTS and float(below) <= float(q) + POINTS, (got, q)


def assert_matches_model(figures, exact):
    for key in ("ruined", "reached", "played_out"):
        assert abs(figures[key] - 100 * exact[key]) <= POINTS, key
    for key in ("sessions", "net", "staked"):
        assert math.isclose(figures[key], exact[key], rel_tol=1e-9, abs_tol=1e-9), key
    final = {money(net): chance for net, chance in figures["final"]}
    assert set(final) <= set(exact["final"])
    for net, chance in exact["final"].items():
        assert abs(final.get(net, 0.0) - 100 * chance) <= POINTS, net
    assert len(figures["by_session"]) == len(exact["by_session"])
    # The points are read on the distribution after each session, which the
    # model rebuilds for the check.
    for k, (step, (ruined, reached, _)) in enumerate(zip(figures["by_session"], exact["by_session"])):
        assert abs(step["ruined"] - 100 * ruined) <= POINTS, k
        assert abs(step["reached"] - 100 * reached) <= POINTS, k
    return final


def model_series(args, limits, win, bankroll, sessions, target):
    nets, staked, _ = bankroll_model.session_nets(*args, limits, win)
    return nets, bankroll_model.series(nets, bankroll, args[3], sessions, target, staked)


def assert_points_match(figures, nets, bankroll, max_loss, target):
    """Each session's points against the model's distribution after it."""
    for k, step in enumerate(figures["by_session"], 1):
        after = bankroll_model.series(nets, bankroll, max_loss, k, target)["final"]
        for got, q in zip(step["net"], bankroll_model.POINTS):
            assert_point_holds(got, after, q)


# ---- against the rational model ----

CASES = [
    pytest.param((1, 20, 4, 10, [5, WINNING, "Agressive"]), (0, 0, 0, 0, 20, 8), 25, 4, None,
                 id="aggressive, int"),
    pytest.param((1, 20, 4, 10, [5, WINNING, "Normal"]), (0, 0, 0, 0, 20, 8), 18, 4, 6,
                 id="standard, target"),
    pytest.param((0.5, 20.3, 3.1, 7.25, [10, WINNING, "Normal"]), (0, 0, 0, 0, 3, 4), 15.5, 3, 4.2,
                 id="cents, binding limit"),
    pytest.param((0.5, 20.305, 3.1, 7.25, [5, WINNING, "Agressive"]), (0, 0, 0, 0, 3, 4), 15.5, 3,
                 None, id="a balance in half cents: nets to the cent"),
    pytest.param((1, 20, 4.5, 10, [5, WINNING, "Normal"]), (0, 0, 0, 0, 20.0, 8.5), 9.5, 3, None,
                 id="bankroll below the loss limit"),
    pytest.param((1, 20, 0, 10, [5, WINNING, "Normal"]), (0, 0, 0, 0, 20, 8), 30, 3, 1,
                 id="a session that stops at once"),
]


@pytest.mark.parametrize("args, limits, bankroll, sessions, target", CASES)
def test_the_series_matches_the_rational_model(monkeypatch, args, limits, bankroll, sessions, target):
    OddsTable(monkeypatch, limits)
    figures = series(*args, bankroll=bankroll, sessions=sessions, target=target)
    nets, exact = model_series(args, limits, 12 / 37, bankroll, sessions, target)
    assert_matches_model(figures, exact)
    assert_points_match(figures, nets, bankroll, args[3], target)


def random_case(rng):
    unit = rng.choice([1, 2, 0.5, round(rng.uniform(0.01, 2), 2)])
    balance = round(rng.uniform(5, 40)) if isinstance(unit, int) else round(rng.uniform(5, 40), 2)
    goal = round(unit * rng.uniform(0.5, 4), 2)
    loss = round(unit * rng.uniform(1, 8), 2)
    settings = [rng.choice([5, 10, 2, 3]), WINNING, rng.choice(["Agressive", "Normal"])]
    dozen = rng.choice([10**6, unit * rng.choice([2, 3, 5])])
    label_limit = rng.choice([10**6, unit * rng.choice([3, 7, 30])])
    bankroll = rng.choice([loss, loss * rng.uniform(0.5, 4), round(loss * rng.uniform(1, 4))])
    bankroll = bankroll if isinstance(unit, int) else round(bankroll, 2)
    target = rng.choice([None, round(goal * rng.uniform(0.5, 3), 2)])
    return ((unit, balance, goal, loss, settings), (0, 0, 0, 0, label_limit, dozen), bankroll,
            rng.choice([1, 2, 3, 4]), target)


@pytest.mark.parametrize("seed", range(3))
def test_random_small_series_match_the_rational_model(monkeypatch, seed):
    rng = random.Random(seed)
    compared = 0
    while compared < 10:
        args, limits, bankroll, sessions, target = random_case(rng)
        win = rng.choice([12 / 37, rng.uniform(0.2, 0.8)])
        OddsTable(monkeypatch, limits)
        if Trekline._session_chain_size(CASINO, TABLE, *args, win)[0] > 60:
            continue  # the model's fractions grow fast
        figures = series(*args, win, bankroll=bankroll, sessions=sessions, target=target)
        nets, exact = model_series(args, limits, win, bankroll, sessions, target)
        assert_matches_model(figures, exact)
        assert_points_match(figures, nets, bankroll, args[3], target)
        compared += 1


# ---- the session's own figures, and the order of ruin ----

SETS = [
    (1, 100, 10, 50, [5, WINNING, "Normal"]),
    (1, 100, 20, 60, [10, WINNING, "Agressive"]),
    (0.5, 80.25, 7.5, 30.75, [10, WINNING, "Normal"]),
]


@pytest.mark.parametrize("args", SETS, ids=str)
def test_one_session_is_the_sessions_own_distribution(table, args):
    figures = series(*args, bankroll=args[3], sessions=1)
    odds = Trekline.Trekline_Session_Odds(CASINO, TABLE, *args)
    by_net = {}
    for _, net, chance in Trekline.Trekline_Session_Distribution(CASINO, TABLE, *args)["final"]:
        by_net[round(net, 2)] = by_net.get(round(net, 2), 0) + chance
    final = dict(figures["final"])
    assert sorted(final) == sorted(by_net) == [net for net, _ in figures["final"]]
    for net, chance in by_net.items():
        assert abs(final[net] - chance) <= POINTS, net
    assert (figures["ruined"], figures["reached"], figures["played_out"]) == (0, 0, 100)
    assert figures["sessions"] == 1
    assert math.isclose(figures["net"], odds["net"], rel_tol=1e-9)
    assert math.isclose(figures["staked"], odds["staked"], rel_tol=1e-12)
    assert figures["by_session"][0]["ruined"] == 0


@pytest.mark.parametrize("target", [None, 40], ids=["no target", "target"])
@pytest.mark.parametrize("args", SETS, ids=str)
def test_ruin_grows_with_the_sessions_and_falls_with_the_bankroll(table, args, target):
    max_loss = args[3]
    longest = series(*args, bankroll=2 * max_loss, sessions=12, target=target)
    ruined = [step["ruined"] for step in longest["by_session"]]
    assert all(a <= b for a, b in zip(ruined, ruined[1:])) and ruined[-1] > ruined[0]
    # A shorter series is the longer one's start.
    for sessions in (1, 5, 11):
        shorter = series(*args, bankroll=2 * max_loss, sessions=sessions, target=target)
        assert shorter["by_session"] == longest["by_session"][:sessions]
        assert shorter["ruined"] == longest["by_session"][sessions - 1]["ruined"]
    bankrolls = [max_loss * f for f in (0.99, 1, 1.5, 2, 3, 5, 8)]
    chances = [series(*args, bankroll=b, sessions=12, target=target)["ruined"] for b in bankrolls]
    assert chances[0] == 100 and all(a >= b for a, b in zip(chances, chances[1:]))
    assert chances[-1] < chances[2]


@pytest.mark.parametrize("target", [None, 30], ids=["no target", "target"])
@pytest.mark.parametrize("args", SETS, ids=str)
def test_the_series_adds_up(table, args, target):
    figures = series(*args, bankroll=3 * args[3], sessions=8, target=target)
    assert abs(figures["ruined"] + figures["reached"] + figures["played_out"] - 100) <= 1e-9
    final = figures["final"]
    assert [net for net, _ in final] == sorted({net for net, _ in final})
    assert abs(math.fsum(c for _, c in final) - 100) <= 1e-9
    assert math.isclose(math.fsum(n * c for n, c in final) / 100, figures["net"], rel_tol=1e-9)
    odds = Trekline.Trekline_Session_Odds(CASINO, TABLE, *args)
    assert math.isclose(figures["staked"], figures["sessions"] * odds["staked"], rel_tol=1e-12)
    steps = figures["by_session"]
    played = sum(1 - step["ruined"] / 100 - (steps[k - 1]["reached"] / 100 if k else 0)
                 for k, step in enumerate(steps))
    assert math.isclose(played, figures["sessions"], rel_tol=1e-9)
    for step in steps:
        assert list(step["net"]) == sorted(step["net"])
    if target is None:
        assert figures["reached"] == 0 and all(step["reached"] == 0 for step in steps)
    else:
        assert figures["reached"] == steps[-1]["reached"] > 0


@pytest.mark.parametrize("args, kind", [
    ((1, 100, 10, 50), int), ((1, 100.0, 10, 50), float), ((0.5, 100, 10, 50), float),
], ids=["int", "float balance", "float unit"])
def test_amounts_come_back_as_the_session_holds_them(table, args, kind):
    settings = [5, WINNING, "Normal"]
    figures = series(*args, settings, bankroll=200, sessions=3)
    assert {type(net) for net, _ in figures["final"]} == {kind}
    assert {type(x) for step in figures["by_session"] for x in step["net"]} == {kind}
    assert all(type(figures[k]) is float for k in ("ruined", "reached", "played_out", "sessions",
                                                   "net", "staked"))
    assert type(needed(*args, settings, sessions=3)) is kind


# ---- the bankroll needed ----

@pytest.mark.parametrize("ruin, target", [(1.0, None), (10, None), (0.1, 40), (25, 15)])
@pytest.mark.parametrize("args", SETS, ids=str)
def test_the_bankroll_needed_is_the_first_on_the_grid_that_keeps_the_ruin(table, args, ruin, target):
    bankroll = needed(*args, sessions=10, ruin=ruin, target=target)
    unit = round(args[0], 2)
    assert bankroll == round(round(bankroll / unit) * unit, 2)
    assert series(*args, bankroll=bankroll, sessions=10, target=target)["ruined"] <= ruin
    below = round(bankroll - unit, 2)
    assert series(*args, bankroll=below, sessions=10, target=target)["ruined"] > ruin


def test_the_bankroll_needed_at_the_ends(table):
    args = (1, 100, 10, 50, [5, WINNING, "Normal"])
    assert needed(*args, sessions=10, ruin=100) == 0
    # A session that always loses loses the same amount each time: to play
    # them all the bankroll must cover the loss limit after all but one.
    always = series(*args, 0.0, bankroll=50, sessions=1)["final"]
    assert len(always) == 1 and always[0][0] < 0
    loss = -always[0][0]
    assert needed(*args, 0.0, sessions=10, ruin=0) == 50 + 9 * loss
    assert needed(*args, 0.0, sessions=10, ruin=99.9) == 50 + 9 * loss
    assert series(*args, 0.0, bankroll=50 + 9 * loss - 1, sessions=10)["ruined"] == 100
    # Sessions that lose some 1e10 each: 100 of them need more than 1e11,
    # and none will do.
    table.limits = [0, 0, 0, 0, 10**12, 10**12]
    huge = (1, 10**10, 10, 10**10, [5, WINNING, "Normal"])
    loss = -series(*huge, 0.0, bankroll=10**10, sessions=1)["final"][0][0]
    assert loss > 10**9
    assert needed(*huge, 0.0, sessions=100, ruin=50) is None
    assert needed(*huge, 0.0, sessions=5, ruin=50) == 10**10 + 4 * loss


def test_the_bankroll_needed_matches_the_model(monkeypatch):
    args, limits = (1, 20, 4, 10, [5, WINNING, "Normal"]), (0, 0, 0, 0, 20, 8)
    OddsTable(monkeypatch, limits)
    nets, _, _ = bankroll_model.session_nets(*args, limits)
    for ruin, target in [(1.0, None), (20, None), (5, 6)]:
        found = needed(*args, sessions=3, ruin=ruin, target=target)
        assert bankroll_model.series(nets, found, 10, 3, target)["ruined"] * 100 <= ruin
        assert bankroll_model.series(nets, found - 1, 10, 3, target)["ruined"] * 100 > ruin


# ---- refusals ----

GOOD = (1, 100, 10, 50, [5, WINNING, "Normal"])


@pytest.mark.parametrize("keywords, error, words", [
    ({"bankroll": -1}, ValueError, "bankroll must be 0 or more"),
    ({"bankroll": True}, TypeError, "bankroll"),
    ({"bankroll": "500"}, TypeError, "bankroll"),
    ({"bankroll": math.inf}, ValueError, "bankroll"),
    ({"bankroll": 2e11}, ValueError, "bankroll"),
    ({"sessions": 0}, ValueError, "sessions must be from 1 to 100000"),
    ({"sessions": 100_001}, ValueError, "sessions must be from 1"),
    ({"sessions": 10**30}, ValueError, "sessions must be from 1"),
    ({"sessions": 3.0}, TypeError, "sessions must be a count"),
    ({"sessions": True}, TypeError, "sessions must be a count"),
    ({"target": 0}, ValueError, "target must be more than 0"),
    ({"target": -5}, ValueError, "target must be more than 0"),
    ({"target": math.nan}, ValueError, "target"),
    ({"target": "10"}, TypeError, "target"),
    ({"state_limit": -1}, ValueError, "state_limit must be a count of states, 0 or more"),
    ({"state_limit": 1.5}, TypeError, "state_limit must be a count of states"),
], ids=repr)
def test_the_series_refuses_before_the_host_is_asked(table, keywords, error, words):
    arguments = {"bankroll": 500, "sessions": 30, **keywords}
    with pytest.raises(error, match=words):
        series(*GOOD, **arguments)
    if "bankroll" not in keywords:
        with pytest.raises(error, match=words):
            needed(*GOOD, **{k: v for k, v in arguments.items() if k != "bankroll"})
    assert table.calls == []


@pytest.mark.parametrize("ruin, error", [(-0.1, ValueError), (100.5, ValueError), (math.nan, ValueError),
                                         (True, TypeError), ("1", TypeError), (None, TypeError)])
def test_the_bankroll_needed_refuses_a_ruin_that_is_no_percent(table, ruin, error):
    with pytest.raises(error, match="ruin must be"):
        needed(*GOOD, sessions=30, ruin=ruin)
    assert table.calls == []


@pytest.mark.parametrize("args, error", [
    ((True, 100, 10, 50, [5, WINNING, "Normal"]), TypeError),
    ((1, 100, math.nan, 50, [5, WINNING, "Normal"]), ValueError),
    ((1, 100, 10, 50, 0), ValueError),
    ((1, 100, 10, 50, [5, WINNING, "Normal"], 1.5), ValueError),
], ids=["bool unit", "nan goal", "form file", "chance over 1"])
def test_the_sessions_own_refusals_come_first(table, args, error):
    with pytest.raises(error):
        series(*args, bankroll=-1, sessions=0)
    with pytest.raises(error):
        needed(*args, sessions=0)
    assert table.calls == []


class Count:
    """An integer of the host's own type: it has __index__, as numpy's have."""

    def __init__(self, n):
        self.n = n

    def __index__(self):
        return self.n


def test_sessions_and_the_limit_take_any_integer_type(table):
    assert series(*GOOD, bankroll=500, sessions=Count(5), state_limit=Count(10**7)) == \
        series(*GOOD, bankroll=500, sessions=5)
    assert needed(*GOOD, sessions=Count(5)) == needed(*GOOD, sessions=5)


def test_bankroll_and_sessions_must_be_given_by_name(table):
    with pytest.raises(TypeError, match=r"Trekline_Bankroll_Odds\(\) missing .* 'bankroll'"):
        series(*GOOD, sessions=3)
    with pytest.raises(TypeError, match=r"Trekline_Bankroll_Odds\(\) missing .* 'sessions'"):
        series(*GOOD, bankroll=3)
    with pytest.raises(TypeError, match=r"Trekline_Bankroll_Needed\(\) missing .* 'sessions'"):
        needed(*GOOD)
    with pytest.raises(TypeError):
        series(*GOOD, 12 / 37, 500, 30)
    assert table.calls == []


# ---- the limit, the work, threads and Ctrl-C ----

def test_the_state_limit_is_the_calls_or_the_modules(table, monkeypatch):
    states, _ = Trekline._session_chain_size(CASINO, TABLE, *GOOD)
    assert series(*GOOD, bankroll=500, sessions=30, state_limit=None) == \
        series(*GOOD, bankroll=500, sessions=30, state_limit=10**7)
    for operation, keywords in [(series, {"bankroll": 500}), (needed, {})]:
        with pytest.raises(ValueError, match=f"more than {states - 1} states"):
            operation(*GOOD, sessions=30, state_limit=states - 1, **keywords)
        monkeypatch.setattr(Trekline, "exact_state_limit", states - 1)
        with pytest.raises(ValueError, match=f"more than {states - 1} states.*exact_state_limit"):
            operation(*GOOD, sessions=30, **keywords)
        assert operation(*GOOD, sessions=30, state_limit=10**7, **keywords) is not None
        monkeypatch.undo()
        OddsTable(monkeypatch, LIMITS)


@pytest.mark.parametrize("operation, keywords", [
    (series, {"bankroll": 10**9, "sessions": 100_000}),
    (series, {"bankroll": 5000, "sessions": 100_000, "target": 5000}),
    (needed, {"sessions": 100_000, "ruin": 0.5}),
], ids=["series, wide", "series, long", "needed"])
def test_a_series_beyond_the_work_the_limit_allows_is_refused(table, operation, keywords):
    # A limit that the session's chain keeps to, and its series does not.
    with pytest.raises(ValueError, match="this bankroll and these sessions.*more work or memory"
                                         ".*100000 states"):
        operation(*GOOD, state_limit=100_000, **keywords)
    # Past the memory it allows: more nets of some chance than states.
    with pytest.raises(ValueError, match="this bankroll and these sessions.*more work or memory"):
        operation(*GOOD, state_limit=2_000, **{**keywords, "sessions": 100})


# Some seconds of series, within the work the default limit allows.
LONG = dict(bankroll=3000, sessions=20_000, target=3000)


@pytest.mark.parametrize("solve_on_main", [True, False], ids=["on the main thread", "on another thread"])
def test_another_thread_runs_during_a_series(table, solve_on_main):
    assert count_during(lambda: series(*GOOD, **LONG), solve_on_main) > 10_000


@pytest.mark.timing
def test_ctrl_c_stops_a_long_series():
    latency = ctrl_c_latency(
        "_thread.interrupt_main()", f"Trekline.Trekline_Bankroll_Odds(None, None, *{GOOD!r}, **{LONG!r})",
        setup=f"Rotamat.max_bets = lambda casino, table: {list(LIMITS)!r}")
    assert latency < 0.1


# ---- real series of real sessions ----

REAL = {
    "standard, 5, no target": ((1, 100, 10, 50, [5, WINNING, "Normal"]), (0, 0, 0, 0, 1000, 500),
                               120, 4, None),
    "aggressive, 10, binding dozen limit, target": (
        (1, 100, 10, 50, [10, WINNING, "Agressive"]), (0, 0, 0, 0, 100, 8), 80, 5, 25),
}
SERIES = 100_000
CHILDREN = 2  # per set

CHILD = textwrap.dedent("""
    import json, sys
    import fast_table
    args, limits, bankroll, sessions, target, seed, count = json.loads(sys.argv[1])
    print(json.dumps(fast_table.play_series(seed, count, args, limits, bankroll, sessions, target)))
""")


@pytest.mark.slow
def test_real_series_of_real_sessions_agree_with_the_series(monkeypatch):
    env = subprocess_env(PYTHONPATH=os.pathsep.join(
        [str(MODEL), *subprocess_env()["PYTHONPATH"].split(os.pathsep)]))
    running = {
        (name, child): subprocess.Popen(
            [sys.executable, "-c", CHILD,
             json.dumps([*case, f"{name} {child}", SERIES // CHILDREN])],
            stdout=subprocess.PIPE, text=True, cwd=ROOT, env=env)
        for name, case in REAL.items() for child in range(CHILDREN)}
    played = {name: ({}, [0, 0]) for name in REAL}
    for (name, _), process in running.items():
        out, _ = process.communicate(timeout=900)
        assert process.returncode == 0, name
        ends, ruined, reached = json.loads(out)
        for net, n in ends:
            played[name][0][net] = played[name][0].get(net, 0) + n
        played[name][1][0] += ruined
        played[name][1][1] += reached
    failures = []
    for name, (args, limits, bankroll, sessions, target) in REAL.items():
        OddsTable(monkeypatch, limits)
        figures = series(*args, bankroll=bankroll, sessions=sessions, target=target)
        ends, (ruined, reached) = played[name]
        assert set(ends) <= {net for net, _ in figures["final"]}, name
        p, bins = chi_squared([(SERIES * c / 100, ends.get(net, 0)) for net, c in figures["final"]])
        print(f"{name}: final, {bins} bins, p {p:.3g}")
        failures += [(name, "final", p)] if p <= 1e-4 else []
        for what, count, percent in [("ruined", ruined, figures["ruined"]),
                                     ("reached", reached, figures["reached"])]:
            if what == "reached" and target is None:
                assert count == 0
                continue
            q = percent / 100
            z = (count - SERIES * q) / math.sqrt(SERIES * q * (1 - q))
            print(f"{name}: {what}, exact {q:.5f} played {count / SERIES:.5f} z {z:+.2f}")
            failures += [(name, what, z)] if abs(z) >= 5 else []
    assert failures == []
