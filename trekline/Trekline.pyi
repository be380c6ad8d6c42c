"""Trekline betting strategy engine for the Rotamat host."""
from collections.abc import Iterable
from typing import Any, Literal

Amount = int | float

#: Sender of the session report; None means the environment variable
#: TREKLINE_SENDER_ADDRESS, else "support@trekline.example".
sender_address: str | None

#: The most round-start states the exact operations build for one chain
#: when a call gives no state_limit of its own; a larger chain is refused
#: with StateLimitError as it grows, before its memory is spent. Read at
#: each call that builds a chain, never written by one. The default
#: (256,000,000) solves the odds of any chain of that many states on the
#: levels in about 5 s and some tens of MB; work, memory and the states a
#: hash chain may hold are budgeted as for 16,000,000 states up to the
#: default, then in proportion to the limit.
exact_state_limit: int

#: The largest loss floor or target (in absolute value) the simulated
#: session settles to the cent; amounts beyond it are refused. Read only.
largest_level: float

class StateLimitError(ValueError):
    """A chain the state limit refuses: more states than `limit` (the
    call's state_limit, else exact_state_limit), or, with `over_work`, a
    solve needing more work or memory than that limit allows. The message
    names the limit's source and what to use instead: a larger state_limit,
    or Trekline_Percentage's estimate by simulation (of the simulated rules,
    rounds of five spins on the first dozen). On the class, the figures are
    None and False."""
    #: The states the solve had built when it was refused (0 when one
    #: level's count already showed the chain over the limit).
    states: int | None
    #: The limit the call solved within.
    limit: int | None
    #: True when the chain was within the limit's states but not its work.
    over_work: bool

def read_data_from_file(file_path: Any) -> Any:
    """The parsed JSON document of the form file, or None when the file is empty."""

def process_data(data: Any) -> tuple[Any, Any, Any]:
    """(round_length, betting_option, mode) as stored in the form data; None where absent."""

def dozen(result: Any) -> Literal[1, 2, 3] | None:
    """The dozen (1, 2 or 3) of a winning number, or None."""

def bet_on_dozen(casino: Any, table: Any, betting_option: Any) -> Literal[1, 2, 3] | None:
    """The dozen that the betting option follows, read from the table's recent results."""

def Trekline_Strategy(casino: Any, table: Any, currency: Any, base_unit: Amount,
                      initial_balance: Amount, goal: Amount, max_loss: Amount,
                      number: Literal[0] | list[Any], to_addr: Any, version: Any,
                      liveStats: Any) -> None:
    """Play one live Trekline session on the host's table; returns None.

    `number` is 0 (the options come from the form file in %APPDATA%) or the
    settings list [round's length, betting option, mode]. The mode is the
    host's own spelling: a str equal to "Agressive" plays the aggressive
    rules; any other value ("Aggressive", "Normal", None, 42) plays Normal,
    refused by neither the session nor its odds.

    The loss limit is not compared with the balance: a max_loss over
    initial_balance puts the loss floor below 0, and the session stakes on
    until the floor (whether the table takes such stakes is the host's
    affair; the demo refuses such amounts).

    The host's own values, handed on unchanged: `to_addr` is the report's
    recipient, the third argument of Rotamat.send_email at the end (the
    sender is sender_address); `version` goes to every
    Rotamat.find_best_combination and Rotamat.click_at_base_unit call;
    `liveStats`, when true at set-up, makes a Trace_Plot.TracePlot("Live
    Stats", ...) graph, updated at each stake while the flag is true and run
    at the end (false at set-up: no graph at all).

    The outcome is not returned: it goes to the host, as
    Rotamat.save_balance(spins), Rotamat.save_balance(balances), then
    Rotamat.save_data([date "%d/%m/%Y", casino, "Trekline", base_unit,
    initial_balance, goal, final balance, label, elapsed time]) with label
    "Won", "Lost", "Table Limit" or "Tied", and the report by send_email.
    """

def Trekline_Simulator(base_unit: Amount, initial_balance: Amount, goal: Amount,
                       max_loss: Amount) -> Literal["yes", "no"]:
    """Simulate one session on the host's wheel: 'yes' if it reaches the goal, else 'no'.

    A NaN or infinite amount is a ValueError naming it (so in the estimates
    and both searches too), before any spin.
    """

def Trekline_Percentage(base_unit: Amount, initial_balance: Amount, goal: Amount,
                        max_loss: Amount, quiet: Any) -> float:
    """Percentage (two decimals) of 10,000 simulated sessions that reach the goal."""

def Trekline_Optimal_Base_Unit(casino: Any, table: Any, currency: Any, initial_balance: Amount,
                               goal: Amount, max_loss: Amount) -> tuple[Any, float]:
    """(base unit, percentage) of the host's candidate with the best estimate."""

def Trekline_Exact_Percentage(base_unit: Amount, initial_balance: Amount, goal: Amount,
                              max_loss: Amount, win_probability: float = ..., *,
                              state_limit: int | None = None) -> float:
    """Percentage (0 to 100, not rounded) of sessions of Trekline_Simulator
    that reach the goal when every spin wins with win_probability (12/37, the
    first dozen on a single-zero wheel, by default) independently of the
    others: what Trekline_Percentage tends to with ever more sessions.

    Solved exactly (within 1e-9 points) with the simulator's own float
    operations; calls no host operation and prints nothing. Refuses what the
    estimates refuse, in their order, then a win_probability that is a bool
    or no number (TypeError) or outside 0 to 1 (ValueError). A goal of 0 or
    less gives 100.0, a first stake that does not fit 0.0, with no chain.

    A chain of more than state_limit states (None: exact_state_limit) is a
    StateLimitError; a state_limit that is no int is a TypeError, one below
    0 a ValueError, both naming it.
    """

def Trekline_Exact_Optimal_Base_Unit(casino: Any, table: Any, currency: Any,
                                     initial_balance: Amount, goal: Amount, max_loss: Amount,
                                     win_probability: float = ..., *,
                                     state_limit: int | None = None) -> tuple[Any, float]:
    """(base unit, percentage) of the host's candidate with the best exact
    percentage: Trekline_Optimal_Base_Unit's search (one get_base_units call,
    the same fit tests and tie-break, the host's own element) on
    Trekline_Exact_Percentage's figures, each chain within state_limit.
    Prints nothing.
    """

def _exact_chain_size(base_unit: Amount, initial_balance: Amount, goal: Amount,
                      max_loss: Amount, win_probability: float = ..., *,
                      state_limit: int | None = None) -> tuple[int, int]:
    """Benchmark hook: (states, bytes) of the chain Trekline_Exact_Percentage
    solves; (0, 0) when it builds none."""

def Trekline_Session_Odds(casino: Any, table: Any, base_unit: Amount, initial_balance: Amount,
                          goal: Amount, max_loss: Amount, number: list[Any],
                          win_probability: float = ..., *,
                          played: Iterable[Any] | None = None,
                          state_limit: int | None = None) -> dict[str, float]:
    """The live session's own odds for these options at this table.

    With `played`, the spins so far from the session's start in order (true
    where that spin's stake won), the odds of the rest of the session from
    the state they leave: the labels are the final label's chances, "net"
    still counts from initial_balance, "spins" and "staked" only the rest.
    An empty sequence is none; spins the session could not have played (it
    would have stopped before one) are a ValueError naming that spin's
    number; a text, bytes or anything not iterable a TypeError.

    {"Won", "Lost", "Table Limit", "Tied"}: each ending's chance in percent
    (not rounded, summing to 100); "spins": the expected spins read; "net":
    the expected final balance minus initial_balance; "staked": the expected
    total of the stakes placed.

    Solved exactly for independent spins on which each stake's dozen wins
    with win_probability (12/37 by default), one stake and one spin per
    pass. Whichever betting option is chosen, bet_on_dozen gives one of the
    three dozens, so the option does not change the chances. Money follows
    the session's own arithmetic: ints stay ints, floats are the
    interpreter's, the same rounding, loop tests and label rules.

    `number` is the settings list [round's length, betting option, mode],
    checked as the session checks it (a mode other than a str equal to
    "Agressive" is Normal); 0 (the form file) is a ValueError. A loss limit
    over the balance is solved as the session plays it, down to a floor
    below 0.
    Calls Rotamat.max_bets(casino, table) once: index 5 is the loop's stake
    limit, index 4 the "Table Limit" label's; a dozen limit of any real
    number type is compared as the session compares it. Amounts must be ints
    or floats (a bool is a TypeError), finite and within 1e11; a base unit
    that rounds to no stake, and a target or loss floor beyond 1e11 of 0,
    are the session's own ValueErrors; a win_probability that is a bool or
    no number is a TypeError, one outside 0 to 1 a ValueError. A chain of
    more than state_limit states (None: exact_state_limit) is a
    StateLimitError, checked as Trekline_Exact_Percentage checks it, before
    the host is asked. Prints nothing.
    """

def Trekline_Session_Distribution(casino: Any, table: Any, base_unit: Amount,
                                  initial_balance: Amount, goal: Amount, max_loss: Amount,
                                  number: list[Any], win_probability: float = ..., *,
                                  played: Iterable[Any] | None = None,
                                  state_limit: int | None = None) -> dict[str, list[Any]]:
    """The distributions of the live session (of its rest after `played`),
    with Trekline_Session_Odds's arguments, refusals and state limit:

    "final": (label, net, chance) for each distinct ending, net the final
    balance minus initial_balance as the session holds it (an int in an int
    session), chance in percent; sorted by net, then label; summing to 100.
    "largest_stake": (stake, chance) of the largest single stake the rest
    of the session places (0 when it places none), sorted by stake.
    "lasting": item k the chance in percent that the rest of the session
    reads more than k spins; from 100 (0 when it stops at once) to its
    first item below 1e-9; its sum / 100 is the expected spins.

    A distribution whose work is beyond what state_limit (None:
    exact_state_limit) allows is a StateLimitError with over_work, as is a
    chain of more states without it. Prints nothing.
    """

def Trekline_Bankroll_Odds(casino: Any, table: Any, base_unit: Amount, initial_balance: Amount,
                           goal: Amount, max_loss: Amount, number: list[Any],
                           win_probability: float = ..., *, bankroll: Amount, sessions: int,
                           target: Amount | None = None,
                           state_limit: int | None = None) -> dict[str, Any]:
    """A series of up to `sessions` sessions with these options, played one
    after another from `bankroll`; each session's net is drawn from the
    session's own exact distribution (Trekline_Session_Distribution's
    "final", solved once for the whole series) and added to the bankroll.

    A session starts only while the bankroll covers its loss limit (is
    max_loss or more: no session ends more than max_loss down); otherwise
    the series ends "ruined". With `target`, the series ends "reached" once
    the bankroll is target or more above `bankroll`, checked after each
    session. Otherwise it "played_out" after the last session.

    "ruined", "reached", "played_out": chances in percent, summing to 100;
    "sessions": the expected sessions played; "net": the expected final
    bankroll minus `bankroll`; "staked": the expected total of the stakes;
    "final": (net of the series, chance) for each net it can end at, sorted
    by net; "by_session": item k - 1 for session k, a dict of "ruined" (the
    chance that session k or an earlier one could not start), "reached"
    (reached in session k or earlier) and "net", the 5, 25, 50, 75 and 95 %
    points of the bankroll's net after k sessions (a series that ended keeps
    its net). Nets are as the session holds them: ints in an int session,
    else floats, a float session's nets taken to the cent.

    Refuses what Trekline_Session_Odds refuses, in its order, then a
    bankroll that is not an amount from 0 to 1e11, sessions that are not an
    int from 1 to 100,000, a target that is not None or an amount above 0,
    and a state_limit that is not None or an int of 0 or more, each naming
    itself; all before the host is asked. `state_limit` None is
    exact_state_limit; a session chain over it is a ValueError, and so is a
    series whose work or memory passes what it allows, as soon as it does
    (within a few seconds at the default). Calls Rotamat.max_bets once;
    prints nothing. The GIL is released; Ctrl-C stops it at once.
    """

def Trekline_Bankroll_Needed(casino: Any, table: Any, base_unit: Amount,
                             initial_balance: Amount, goal: Amount, max_loss: Amount,
                             number: list[Any], win_probability: float = ..., *,
                             sessions: int, ruin: float = 1.0, target: Amount | None = None,
                             state_limit: int | None = None) -> Amount | None:
    """The smallest bankroll, a whole number of base units (as the session
    stakes it, to the cent), whose chance of "ruined" in
    Trekline_Bankroll_Odds over `sessions` (and `target`) is at most `ruin`
    percent: a bisection on that chance, which never rises with the
    bankroll. An int in an int session, else a float. None when no bankroll
    up to 1e11 will do; 0 for a ruin of 100.

    The same arguments and refusals as Trekline_Bankroll_Odds, without
    bankroll; `ruin` a number from 0 to 100 (a bool or other type a
    TypeError). The whole search is bounded as one series is.
    """

def Trekline_Session_Optimal_Base_Unit(casino: Any, table: Any, currency: Any,
                                       initial_balance: Amount, goal: Amount, max_loss: Amount,
                                       number: list[Any], win_probability: float = ..., *,
                                       state_limit: int | None = None) -> tuple[Any, float]:
    """(base unit, percentage) of the host's candidate with the best chance
    of "Won" by Trekline_Session_Odds for these options at this table: one
    max_bets call, then one get_base_units call; the estimates' three fit
    tests in order, 0.0 for a candidate that fails them or rounds to no
    stake, the first of equal figures, the host's own element. A candidate
    of another number type (numpy's, Decimal, Fraction, a bool) is rated as
    the int or float of its very value, and 0.0 when none has it
    (Decimal("0.1")). Each chain within state_limit. Prints nothing.
    """

def _session_chain_size(casino: Any, table: Any, base_unit: Amount, initial_balance: Amount,
                        goal: Amount, max_loss: Amount, number: list[Any],
                        win_probability: float = ..., *,
                        played: Iterable[Any] | None = None,
                        state_limit: int | None = None) -> tuple[int, int]:
    """Benchmark hook: (states, bytes) of the chain Trekline_Session_Odds
    solves; (0, 0) when the session plays no spin."""

def _round2(x: float) -> float:
    """Test hook: round(x, 2) as the engine computes it."""
