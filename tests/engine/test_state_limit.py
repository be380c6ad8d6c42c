"""The state limit of one call: every solving operation's keyword-only
state_limit, None meaning Trekline.exact_state_limit, and the refusal it
makes, Trekline.StateLimitError with its figures."""
import threading

import pytest

import Trekline
from odds_table import OddsTable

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
