"""The state limit of one call: every solving operation's keyword-only
state_limit, None meaning Trekline.exact_state_limit, and the refusal it
makes, Trekline.StateLimitError with its figures."""
import os
import subprocess
import sys
import threading

import pytest

import Trekline
from odds_table import OddsTable
from project import bound, subprocess_env

LIMIT = "exact_state_limit"
CASINO, TABLE, CURRENCY = object(), object(), object()
WINNING = "Follow the winning dozen"
# A short session, whose distribution stays within the work its states allow.
SETTINGS = [10, WINNING, "Agressive"]
AMOUNTS = (1, 100, 10, 50)
SESSION = (CASINO, TABLE, *AMOUNTS, SETTINGS)


@pytest.fixture
def table(monkeypatch):
    return OddsTable(monkeypatch, units=[1])


def states_of(name):
    """The states of the one chain that each operation below solves."""
    if name.startswith(("Trekline_Exact", "_exact")):
        return Trekline._exact_chain_size(*AMOUNTS)[0]
    return Trekline._session_chain_size(*SESSION)[0]


# Each solving operation on one chain; the searches on a single candidate.
SOLVES = {
    "Trekline_Exact_Percentage": lambda **kw: Trekline.Trekline_Exact_Percentage(*AMOUNTS, **kw),
    "Trekline_Exact_Optimal_Base_Unit": lambda **kw: Trekline.Trekline_Exact_Optimal_Base_Unit(
        CASINO, TABLE, CURRENCY, *AMOUNTS[1:], **kw),
    "_exact_chain_size": lambda **kw: Trekline._exact_chain_size(*AMOUNTS, **kw),
    "Trekline_Session_Odds": lambda **kw: Trekline.Trekline_Session_Odds(*SESSION, **kw),
    "Trekline_Session_Distribution": lambda **kw: Trekline.Trekline_Session_Distribution(
        *SESSION, **kw),
    "Trekline_Session_Optimal_Base_Unit": lambda **kw: Trekline.Trekline_Session_Optimal_Base_Unit(
        CASINO, TABLE, CURRENCY, *AMOUNTS[1:], SETTINGS, **kw),
    "_session_chain_size": lambda **kw: Trekline._session_chain_size(*SESSION, **kw),
    "Trekline_Bankroll_Odds": lambda **kw: Trekline.Trekline_Bankroll_Odds(
        *SESSION, bankroll=500, sessions=5, **kw),
    "Trekline_Bankroll_Needed": lambda **kw: Trekline.Trekline_Bankroll_Needed(
        *SESSION, sessions=5, **kw),
}


def test_every_solving_operation_takes_the_keyword():
    import inspect
    solving = [name for name in dir(Trekline)
               if inspect.isbuiltin(getattr(Trekline, name))
               and "win_probability" in inspect.signature(getattr(Trekline, name)).parameters]
    assert sorted(solving) == sorted(SOLVES)
    for name in solving:
        parameter = inspect.signature(getattr(Trekline, name)).parameters["state_limit"]
        assert parameter.kind is parameter.KEYWORD_ONLY and parameter.default is None, name


@pytest.mark.parametrize("name", SOLVES)
def test_the_call_s_limit_rules_whatever_the_module_s_says(table, monkeypatch, name):
    solve, states = SOLVES[name], states_of(name)
    monkeypatch.setattr(Trekline, LIMIT, states - 1)
    with pytest.raises(Trekline.StateLimitError) as by_setting:
        solve()
    assert "Trekline.exact_state_limit" in str(by_setting.value)
    figures = solve(state_limit=states)  # a larger one given solves it
    monkeypatch.setattr(Trekline, LIMIT, states)
    assert solve() == figures  # and None is the module's
    with pytest.raises(Trekline.StateLimitError) as by_argument:
        solve(state_limit=states - 1)
    refused = by_argument.value
    assert isinstance(refused, ValueError)
    assert (refused.limit, refused.over_work) == (states - 1, False)
    assert 0 <= refused.states <= states
    message = str(refused)
    assert f"more than {states - 1} states, the limit set by state_limit;" in message
    assert "Trekline.exact_state_limit" not in message and "Trekline_Percentage" in message
    assert Trekline.exact_state_limit == states  # never written by a call


def test_work_beyond_what_the_limit_allows_is_the_same_error(table):
    # Within the limit's states, but its curve is some 1,300 passes long.
    table.limits = [0, 0, 0, 0, 1000, 1000]
    args = (CASINO, TABLE, 1, 1000, 200, 500, [10, WINNING, "Normal"])
    states, _ = Trekline._session_chain_size(*args)
    with pytest.raises(Trekline.StateLimitError) as refused:
        Trekline.Trekline_Session_Distribution(*args, state_limit=states)
    assert (refused.value.limit, refused.value.over_work) == (states, True)
    assert "more work or memory than the limit set by state_limit" in str(refused.value)


@pytest.mark.parametrize("given, error", [
    ("x", TypeError), (1.5e6, TypeError), (-1, ValueError), (-(10**30), ValueError),
], ids=repr)
def test_a_bad_limit_is_refused_by_its_name_before_the_host_is_asked(table, given, error):
    with pytest.raises(error, match=rf"^state_limit must be a count of states.*not {given!r}$"):
        Trekline.Trekline_Session_Odds(*SESSION, state_limit=given)
    assert table.calls == []


def test_an_int_beyond_any_count_is_no_limit():
    assert Trekline.Trekline_Exact_Percentage(*AMOUNTS, state_limit=10**30) == \
        Trekline.Trekline_Exact_Percentage(*AMOUNTS)


def test_the_error_s_figures_default_to_none_on_the_class():
    error = Trekline.StateLimitError("raised by a host")
    assert (error.states, error.limit, error.over_work) == (None, None, False)
    assert issubclass(Trekline.StateLimitError, ValueError)


def test_threads_with_their_own_limits_do_not_meet(table):
    # What the module's one setting could not give: a thread refused at its
    # low limit while another solves at its own, side by side.
    states = states_of("Trekline_Session_Odds")
    outcomes = {"low": [], "own": []}
    start = threading.Barrier(2)

    def solve(kind, limit):
        start.wait()
        for _ in range(20):
            try:
                Trekline.Trekline_Session_Odds(*SESSION, state_limit=limit)
                outcomes[kind].append("solved")
            except Trekline.StateLimitError:
                outcomes[kind].append("refused")

    threads = [threading.Thread(target=solve, args=("low", 1)),
               threading.Thread(target=solve, args=("own", states))]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    assert outcomes == {"low": ["refused"] * 20, "own": ["solved"] * 20}


# ---- a refusal over the limit is early and cheap ----

# Rounds of 1,000 with a large template for each level: of some 200
# levels (more than 16,000,000 states, solved on the levels within the
# default limit), and of some 2,000 above a start near its loss floor (more
# than the default's 256,000,000).
LONG_ROUNDS = (1, 100, 200, 60, [1000, WINNING, "Normal"])
NEAR_THE_FLOOR = (1, 100, 2000, 20, [1000, WINNING, "Normal"])
# Within the limit's states (1.5 million), but a curve of some 6,800 spins.
LONG_CURVE = (1, 100, 20, 60, [1000, WINNING, "Normal"])
# Within them too (1.9 million), a curve of some 5,400 spins across 1,500
# levels: the start's level alone drains within 300 spins, the lowest
# levels (an eighth of the states) within 1,400; with what they lift
# above them, the passes are over the work. Refused after 2.4 s before.
MANY_LEVELS = (0.1, 400, 150, 200, [10, WINNING, "Normal"])
OVER_THE_WORK_SETS = (LONG_CURVE, MANY_LEVELS)
OVER_THE_STATES = "these amounts and options make a chain of more than {} states"
OVER_THE_WORK = "these amounts and options make a chain whose solve needs more work or memory than"
REFUSE_IN_A_CHILD = """
import resource, sys, threading, time, Rotamat, Trekline
solve = getattr(Trekline, sys.argv[1])
if sys.argv[3] != "None":
    Trekline.exact_state_limit = int(sys.argv[3])
errors = []
def one():
    try:
        solve('C', 'T', *{args})
    except ValueError as e:
        errors.append(str(e))
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
start = time.perf_counter()
threads = [threading.Thread(target=one) for _ in range(int(sys.argv[2]))]
for t in threads:
    t.start()
for t in threads:
    t.join()
print(time.perf_counter() - start)
print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before)
print(len(errors), errors[0] if errors else "")
"""


def refusal_in_a_child(operation, args, limit, at_once):
    """Seconds and kB grown for at_once refusals of the chain of args, with
    Trekline.exact_state_limit at limit (None: its default)."""
    run = subprocess.run(
        [sys.executable, "-c", REFUSE_IN_A_CHILD.format(args=repr(args)), operation, str(at_once),
         str(limit)],
        env=subprocess_env(), capture_output=True, text=True, check=True, timeout=120)
    seconds, grown, refused = run.stdout.splitlines()
    said = OVER_THE_WORK if args in OVER_THE_WORK_SETS else \
        OVER_THE_STATES.format(limit or Trekline.exact_state_limit)
    assert refused.startswith(f"{at_once} {said}")
    assert "Trekline.exact_state_limit" in refused
    return float(seconds), int(grown)


REFUSALS = pytest.mark.parametrize("operation, args, limit, at_once", [
    ("Trekline_Session_Odds", LONG_ROUNDS, 16_000_000, 1),
    ("Trekline_Session_Odds", NEAR_THE_FLOOR, None, 1),
    ("Trekline_Session_Odds", NEAR_THE_FLOOR, None, 4),
    ("Trekline_Session_Distribution", LONG_ROUNDS, 16_000_000, 1),
    ("Trekline_Session_Distribution", NEAR_THE_FLOOR, None, 1),
    ("Trekline_Session_Distribution", LONG_ROUNDS, 16_000_000, 4),
    ("Trekline_Session_Distribution", LONG_CURVE, None, 1),
    ("Trekline_Session_Distribution", LONG_CURVE, None, 4),
    ("Trekline_Session_Distribution", MANY_LEVELS, None, 1),
], ids=["odds", "odds near the floor", "four odds at once", "distribution",
        "distribution near the floor", "four distributions at once", "distribution over the work",
        "four distributions over the work at once", "distribution over the work on many levels"])


@pytest.mark.linux_proc  # the child reads its peak memory from the resource module
@pytest.mark.timing
@REFUSALS
def test_a_chain_over_the_limit_is_refused_within_a_second(operation, args, limit, at_once):
    # Built to the limit, the distribution's chain took some 4.5 s, the
    # odds' template near the floor 1.5 s, and the long curve's passes 6.9 s.
    seconds, _ = refusal_in_a_child(operation, args, limit, at_once)
    # Within a second of a core each: refusals side by side on fewer cores
    # than solves share them.
    assert seconds < bound(max(1, at_once / len(os.sched_getaffinity(0))))


@pytest.mark.linux_proc
@REFUSALS
def test_a_chain_over_the_limit_is_refused_holding_a_tenth_of_what_the_limit_allows(
        operation, args, limit, at_once):
    # The limit allows one solve 160 bytes a state of its budget, 2.56 GB at
    # the default and at 16 million states; built to the limit, the
    # distribution's chain held 1.4 GB, and 400 MB for the long curve's passes.
    _, grown = refusal_in_a_child(operation, args, limit, at_once)
    assert grown < 16_000_000 * 160 // 10 // 1024  # kB


def test_a_chain_of_more_states_than_the_old_default_is_solved_on_the_levels_at_the_default():
    # More than 16 million states, each level's template of some thousands:
    # some 2 s and 90 MB on the levels.
    odds = Trekline.Trekline_Session_Odds("C", "T", *LONG_ROUNDS)
    assert 0 < odds["Won"] < 100 and odds["spins"] > 0
    with pytest.raises(Trekline.StateLimitError, match=OVER_THE_STATES.format(16000000)):
        Trekline.Trekline_Session_Odds("C", "T", *LONG_ROUNDS, state_limit=16_000_000)


@pytest.mark.parametrize("args, least", [
    ((1, 100, 10, 50, [30, WINNING, "Normal"]), 11107),
    ((1, 100, 40, 30, [30, WINNING, "Normal"]), 60987),
    ((1, 100, 20, 60, [30, WINNING, "Agressive"]), 23861),
    ((1, 50, 30, 45, [10, WINNING, "Agressive"]), 7272),
    # Many levels: the lowest levels' passes bound the curve here, and the
    # work they leave the largest stake's solve.
    ((1, 100, 100, 50, [5, WINNING, "Normal"]), 11950),
    ((1, 200, 200, 100, [5, WINNING, "Normal"]), 52025),
    ((1, 100, 100, 50, [10, WINNING, "Agressive"]), 61974),
], ids=repr)
def test_the_passes_bound_never_refuses_a_distribution_the_work_allows(args, least):
    # The least limits whose work the solve needed, found by the solve on
    # the levels (whose elimination is replayed, and ordered within a
    # stake, unlike the hash chain's): well above the states, so the work
    # decides, and still answered at them.
    assert Trekline._session_chain_size("C", "T", *args)[0] < least
    assert Trekline.Trekline_Session_Distribution("C", "T", *args, state_limit=least)["final"]
    with pytest.raises(Trekline.StateLimitError) as refused:
        Trekline.Trekline_Session_Distribution("C", "T", *args, state_limit=least - 1)
    assert refused.value.over_work
