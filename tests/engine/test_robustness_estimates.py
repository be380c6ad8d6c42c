"""The simulator, the estimate and the search under odd amounts and wrong
answers from the host's wheel and base units: a result or an interpreter
exception, within a time bound, never a crash."""
import math

import pytest
from hypothesis import HealthCheck, example, given, settings, strategies as st

import Oddsbook
import Rotamat
import Trekline
from hostile import Boom, interpreter_exception, scalars, time_bound, values

SETTINGS = settings(max_examples=150, deadline=None,
                    suppress_health_check=[HealthCheck.function_scoped_fixture])

amounts = st.one_of(
    st.integers(min_value=-10**6, max_value=10**6),
    st.floats(min_value=-1e6, max_value=1e6),
    st.sampled_from([0, 0.004, 0.005, math.nan, math.inf, -math.inf, 1e300, -1e300, 10**400]),
    scalars,
)


def judged(fn, *args):
    with time_bound(30):
        try:
            return fn(*args)
        except BaseException as exc:
            assert interpreter_exception(exc), repr(exc)
            return exc


@pytest.fixture
def wheel(monkeypatch):
    Oddsbook.seed(5)
    return monkeypatch


@SETTINGS
@given(st.tuples(amounts, amounts, amounts, amounts))
@example((1, 1e300, 1e300, 1e300)).via("stakes too small to move the balance")
@example((1, 100, math.inf, math.inf)).via("no end in sight")
@example((1e-300, 100, 10, 50)).via("a stake that rounds to nothing")
def test_simulator_any_amounts(wheel, args):
    result = judged(Trekline.Trekline_Simulator, *args)
    assert result in ("yes", "no") or isinstance(result, Exception)


@SETTINGS
@given(values)
def test_simulator_any_spin(monkeypatch, spin):
    monkeypatch.setattr(Oddsbook, "spin_wheel", lambda: spin)
    result = judged(Trekline.Trekline_Simulator, 1, 100, 3, 2)
    assert result in ("yes", "no") or isinstance(result, Exception)


@SETTINGS
@given(st.lists(values, max_size=5), amounts)
def test_search_any_candidates(wheel, candidates, goal):
    monkeypatch = wheel
    monkeypatch.setattr(Rotamat, "get_base_units", lambda c, t, cur: candidates)
    monkeypatch.setattr(Trekline, "Trekline_Percentage", lambda *a: 50.0)
    result = judged(Trekline.Trekline_Optimal_Base_Unit, "c", "t", "EUR", 100, goal, 50)
    if not isinstance(result, Exception):
        best, pct = result
        assert any(best is c for c in candidates) and pct in (0.0, 50.0)


@pytest.mark.slow
@pytest.mark.parametrize("args", [(1, 100, 10, 50), (0.1, 94.88, 32.69, 242.24),
                                  (2.5, 1000, 500, 700)], ids=str)
def test_percentage_returns(wheel, args):
    pct = judged(Trekline.Trekline_Percentage, *args, True)
    assert isinstance(pct, float) and 0.0 <= pct <= 100.0


@SETTINGS
@given(st.tuples(amounts, amounts, amounts, amounts), st.one_of(st.floats(0, 1), values))
@example((1, 100, 10, 50), 12 / 37).via("the first dozen")
@example((1, 1e11 - 2, 2, 100), 0.5).via("levels at the bound")
def test_exact_any_amounts(monkeypatch, args, win):
    monkeypatch.setattr(Trekline, "exact_state_limit", 100_000)
    result = judged(Trekline.Trekline_Exact_Percentage, *args, win)
    assert isinstance(result, Exception) or (type(result) is float and 0.0 <= result <= 100.0)


@SETTINGS
@given(st.lists(values, max_size=5), amounts)
def test_exact_search_any_candidates(monkeypatch, candidates, goal):
    monkeypatch.setattr(Rotamat, "get_base_units", lambda c, t, cur: candidates)
    monkeypatch.setattr(Trekline, "exact_state_limit", 100_000)
    result = judged(Trekline.Trekline_Exact_Optimal_Base_Unit, "c", "t", "EUR", 100, goal, 50)
    if not isinstance(result, Exception):
        best, pct = result
        assert any(best is c for c in candidates) and type(pct) is float and 0.0 <= pct <= 100.0


settings_lists = st.one_of(
    st.lists(st.sampled_from([5, 10, 1, 0, -3, 2**70, True, "5", None, "Follow the winning dozen",
                              "Follow the second to last winning dozen", "Agressive", "Normal"]),
             max_size=4),
    st.tuples(st.sampled_from([5, 10, 1, 3]),
              st.sampled_from(["Follow the winning dozen", "Follow the second to last winning dozen"]),
              st.sampled_from(["Agressive", "Normal", ""])).map(list),
    values,
)
limits = st.one_of(st.lists(st.one_of(amounts, values), min_size=6, max_size=7), values)


@SETTINGS
@given(st.tuples(amounts, amounts, amounts, amounts), settings_lists, limits,
       st.one_of(st.floats(0, 1), values))
@example((1, 100, 10, 50), [5, "Follow the winning dozen", "Normal"], [0] * 4 + [1000, 500],
         12 / 37).via("the stand-in table")
@example((0.01, 1e11, 1e11, 1e11), [10, "Follow the winning dozen", "Agressive"],
         [0] * 4 + [math.inf, math.nan], 0.5).via("levels at the bound")
def test_session_odds_any_arguments(monkeypatch, args, number, table_limits, win):
    monkeypatch.setattr(Trekline, "exact_state_limit", 100_000)
    monkeypatch.setattr(Rotamat, "max_bets", lambda c, t: table_limits)
    result = judged(Trekline.Trekline_Session_Odds, "c", "t", *args, number, win)
    if not isinstance(result, Exception):
        chances = [result[k] for k in ("Won", "Lost", "Table Limit", "Tied")]
        assert all(0.0 <= c <= 100.0 for c in chances) and abs(sum(chances) - 100) < 1e-9
        assert result["spins"] >= 0 and result["staked"] >= 0


played_spins = st.one_of(st.none(), st.lists(st.booleans(), max_size=40),
                         st.lists(st.one_of(values, amounts), max_size=5), values)


@SETTINGS
@given(st.tuples(amounts, amounts, amounts, amounts), settings_lists, limits,
       st.one_of(st.floats(0, 1), values), played_spins)
@example((1, 100, 10, 50), [5, "Follow the winning dozen", "Normal"], [0] * 4 + [1000, 500],
         12 / 37, [False] * 3).via("the stand-in table")
def test_session_distribution_any_arguments(monkeypatch, args, number, table_limits, win, played):
    monkeypatch.setattr(Trekline, "exact_state_limit", 100_000)
    monkeypatch.setattr(Rotamat, "max_bets", lambda c, t: table_limits)
    with time_bound(30):
        try:
            result = Trekline.Trekline_Session_Distribution("c", "t", *args, number, win, played=played)
        except BaseException as exc:
            assert interpreter_exception(exc), repr(exc)
            return
    assert abs(math.fsum(c for _, _, c in result["final"]) - 100) < 1e-9
    assert abs(math.fsum(c for _, c in result["largest_stake"]) - 100) < 1e-9
    lasting = result["lasting"]
    assert lasting[-1] < 1e-9 and all(0 <= c <= 100 for c in lasting)


@SETTINGS
@given(st.lists(values, max_size=5), amounts, limits)
def test_session_search_any_candidates(monkeypatch, candidates, goal, table_limits):
    monkeypatch.setattr(Rotamat, "get_base_units", lambda c, t, cur: candidates)
    monkeypatch.setattr(Rotamat, "max_bets", lambda c, t: table_limits)
    monkeypatch.setattr(Trekline, "exact_state_limit", 100_000)
    result = judged(Trekline.Trekline_Session_Optimal_Base_Unit, "c", "t", "EUR", 100, goal, 50,
                    [5, "Follow the winning dozen", "Normal"])
    if not isinstance(result, Exception):
        best, pct = result
        assert any(best is c for c in candidates) and type(pct) is float and 0.0 <= pct <= 100.0


@SETTINGS
@given(st.one_of(amounts, values), st.one_of(st.integers(-5, 40), values),
       st.one_of(st.none(), amounts, values), st.one_of(st.floats(-1, 101), values),
       st.one_of(st.none(), st.integers(-1, 10**6), values))
@example(500, 30, None, 1.0, None).via("the stand-in table")
def test_bankroll_any_arguments(monkeypatch, bankroll, sessions, target, ruin, state_limit):
    monkeypatch.setattr(Trekline, "exact_state_limit", 100_000)
    monkeypatch.setattr(Rotamat, "max_bets", lambda c, t: [0, 0, 0, 0, 1000, 500])
    args = ("c", "t", 1, 100, 10, 50, [5, "Follow the winning dozen", "Normal"])
    result = judged(lambda: Trekline.Trekline_Bankroll_Odds(
        *args, bankroll=bankroll, sessions=sessions, target=target, state_limit=state_limit))
    if not isinstance(result, Exception):
        assert abs(result["ruined"] + result["reached"] + result["played_out"] - 100) < 1e-9
        assert abs(math.fsum(c for _, c in result["final"]) - 100) < 1e-9
        assert len(result["by_session"]) == sessions
    result = judged(lambda: Trekline.Trekline_Bankroll_Needed(
        *args, sessions=sessions, ruin=ruin, target=target, state_limit=state_limit))
    assert result is None or isinstance(result, (int, Exception))
