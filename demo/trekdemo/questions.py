"""What the demo asks the engine: the session's odds and distributions, the
simulated rules' estimate, the comparison of every option and the best base unit."""
from __future__ import annotations

import math
import os
import queue
import threading
import time

from trekdemo.command_line import (
    amount, BadInput, CASINO, check_base_unit, CURRENCY, MODES, OPTION_NAMES, options_text,
    ROUNDS, TABLE)
from trekdemo.status import working


# The rules the simulator and the exact figures follow, whatever the live
# options are.
SIMULATED_RULES = "rounds of five spins, always on the first dozen"
SIMULATED_SESSIONS = 10_000  # Trekline_Percentage's sessions, for the interval
Z95 = 1.959963984540054  # the standard normal's 97.5th percentile


def wilson_interval(percentage, n):
    """The 95 % Wilson score interval, in percent, of a share seen in n trials."""
    p = percentage / 100
    z2 = Z95 * Z95
    centre = (p + z2 / (2 * n)) / (1 + z2 / n)
    half = Z95 / (1 + z2 / n) * math.sqrt(p * (1 - p) / n + z2 / (4 * n * n))
    return 100 * max(0.0, centre - half), 100 * min(1.0, centre + half)


TOO_MANY_STATES = "too many states for an exact figure: showing the sampled one"


def over_the_state_cap(e):
    """Whether the engine refused a chain over its state limit, or over the
    work that limit allows."""
    import Trekline

    return isinstance(e, Trekline.StateLimitError)


def exact_or_none(solve, *args):
    """The exact figure, or None with one line when its chain is over the cap."""
    try:
        with working("exact probability: solving the chain"):
            return solve(*args)
    except ValueError as e:
        if not over_the_state_cap(e):
            raise
        print(TOO_MANY_STATES, flush=True)
        return None


def fair_bound(goal, max_loss):
    """The fair-game bound, in percent: no strategy on any wheel with the
    house's edge reaches the goal more often than max_loss / (max_loss + goal)."""
    return 100 * max_loss / (max_loss + goal)


def estimate(Trekline, base_unit, balance, goal, max_loss):
    """The figures for these amounts under the simulated rules: the 10,000-
    session estimate with its interval, the exact probability (None over the
    state cap) and the fair-game bound, in percent."""
    n = SIMULATED_SESSIONS
    with working(f"{n:,} simulated sessions"):
        pct = Trekline.Trekline_Percentage(base_unit, balance, goal, max_loss, False)
    return {"n": n, "simulated": pct, "interval": wilson_interval(pct, n),
            "exact": exact_or_none(Trekline.Trekline_Exact_Percentage, base_unit, balance, goal,
                                   max_loss),
            "bound": fair_bound(goal, max_loss)}


SEARCH_TOO_MANY_STATES = ("too many states for the session's exact odds: the base unit is "
                          "chosen by sampled sessions under the simulated rules")


def session_odds(Trekline, base_unit, balance, goal, max_loss, settings):
    """The exact odds of the session as it is played with these options at
    this table, or None when its chain is over the cap (the odds' block says
    so); and the seconds the engine took to solve it."""
    try:
        with working("the session's odds: solving its chain"):
            started = time.perf_counter()
            odds = Trekline.Trekline_Session_Odds(CASINO, TABLE, base_unit, balance, goal,
                                                  max_loss, settings)
            return odds, time.perf_counter() - started
    except ValueError as e:
        if not over_the_state_cap(e):
            raise
        return None, None


def session_distribution(Trekline, base_unit, balance, goal, max_loss, settings):
    """How much, how long and how large, for the session as played; None
    when its work is over the cap (the odds' block says so)."""
    try:
        with working("the session's distributions: solving its chain"):
            return Trekline.Trekline_Session_Distribution(CASINO, TABLE, base_unit, balance,
                                                          goal, max_loss, settings)
    except ValueError as e:
        if not over_the_state_cap(e):
            raise
        return None


RANGE_TAIL = 1  # percent of a label's chance left out at each end of its range


def label_ranges(dist):
    """Each label's range of nets, less its rarest endings, and its most
    likely net: (low, high, most often). The range's ends are the lowest and
    highest nets once RANGE_TAIL percent of its chance is left out at each
    end (a few large wins that overshoot the goal would stretch it)."""
    endings = {}
    for label, net, chance in dist["final"]:  # sorted by net
        if chance > 0:
            endings.setdefault(label, []).append((net, chance))
    return {label: (_past_the_tail(found), _past_the_tail(found[::-1]),
                    max(found, key=lambda ending: ending[1])[0])
            for label, found in endings.items()}


def _past_the_tail(endings):
    total = sum(chance for _, chance in endings)
    seen = 0.0
    for net, chance in endings:
        seen += chance
        if seen > total * RANGE_TAIL / 100:
            return net
    return endings[-1][0]


def spins_by(lasting, share):
    """The spins by which share percent of sessions have ended."""
    return next((k for k, chance in enumerate(lasting) if chance <= 100 - share), len(lasting))


STAKE_CHANCE = 5  # percent: the stake a player must be ready for


def stake_to_be_ready_for(largest):
    """The largest stake the session places with a chance of STAKE_CHANCE
    percent or more: its largest stake is at least this that often."""
    above = 0.0
    for stake, chance in reversed(largest):
        above += chance
        if above >= STAKE_CHANCE:
            return stake
    return largest[0][0] if largest else 0


def distribution_summary(dist):
    """What the block shows of the distributions, also for --json."""
    lasting = dist["lasting"]
    return {"ranges": {label: {"low": low, "high": high, "most_often": most}
                       for label, (low, high, most) in label_ranges(dist).items()},
            "median_spins": spins_by(lasting, 50), "spins_90": spins_by(lasting, 90),
            "spins_99": spins_by(lasting, 99),
            "stake_5_percent": stake_to_be_ready_for(dist["largest_stake"])}


def loss_per_100_spins(odds):
    """The expected loss per 100 spins played: the average net over the
    average spins, the rate at which session after session costs money."""
    return -100 * odds["net"] / odds["spins"] if odds["spins"] else 0.0


def lost_but_up(dist):
    """How many of the "Lost" endings still end up money: their share of
    "Lost" and of all sessions in percent, and the largest such net; None
    when none does."""
    lost = [(net, chance) for label, net, chance in dist["final"]
            if label == "Lost" and chance > 0]
    up = [(net, chance) for net, chance in lost if net > 0]
    if not up:
        return None
    of_all = sum(chance for _, chance in up)
    return {"share_of_lost": 100 * of_all / sum(chance for _, chance in lost),
            "share_of_all": of_all, "most": max(net for net, _ in up)}


DOUBLE_ZERO = 12 / 38  # a dozen's chance on a wheel with 0 and 00


def double_zero_odds(Trekline, base_unit, balance, goal, max_loss, settings):
    """The same session on a double-zero wheel, or None over the cap."""
    try:
        with working("the session on a double-zero wheel: solving its chain"):
            return Trekline.Trekline_Session_Odds(CASINO, TABLE, base_unit, balance, goal,
                                                  max_loss, settings,
                                                  win_probability=DOUBLE_ZERO)
    except ValueError as e:
        if not over_the_state_cap(e):
            raise
        return None


# Each row's own state limit, the engine's default. On the levels a chain
# of this many states holds a few MB, and the solves side by side share
# the engine's one memory budget; the rows over the work it allows are
# refused in seconds. The table of balance 400, goal 150, loss 200 took
# 4.4 s on 5 cores here.
COMPARE_STATE_LIMIT = 256_000_000


def compare_rows(Trekline, units, balance, goal, max_loss, betting, known=None, workers=None):
    """The session's odds for every base unit of the table (units, as the
    host gives them), round's length
    and mode, solved side by side on the cores this process may use (the engine's
    solves release the GIL), each chain within COMPARE_STATE_LIMIT states;
    known: odds already solved, by (base unit, rounds, mode); workers: the
    threads, those cores unless given. A row the
    session could not play, or over the limit, carries its problem instead."""
    known = known or {}
    keys = [(unit, rounds, mode) for unit in units for rounds in ROUNDS for mode in MODES]

    def solve(key):
        unit, rounds, mode = key
        if known.get(key) is not None:
            return known[key]
        try:
            check_base_unit(unit, max_loss, "the base unit")
            amounts = (CASINO, TABLE, unit, balance, goal, max_loss, [rounds, betting, mode])
            odds = Trekline.Trekline_Session_Odds(*amounts, state_limit=limit)
        except BadInput as e:
            return {"problem": str(e)}
        except ValueError as e:
            if not over_the_state_cap(e):
                raise
            return {"problem": f"over {limit:,} states, not solved for the comparison"}
        try:
            d = distribution_summary(Trekline.Trekline_Session_Distribution(
                *amounts, state_limit=limit))
            return {**odds, "median_spins": d["median_spins"],
                    "stake_5_percent": d["stake_5_percent"]}
        except ValueError as e:
            if not over_the_state_cap(e):
                raise
            return {**odds, "median_spins": None, "stake_5_percent": None}

    limit = min(Trekline.exact_state_limit, COMPARE_STATE_LIMIT)
    with working(f"the odds of {len(keys)} options, side by side"):
        solved = side_by_side(solve, keys, workers or usable_cores())
    return [{"base_unit": amount(unit), "rounds": rounds, "mode": mode, **odds}
            for (unit, rounds, mode), odds in zip(keys, solved)]


def usable_cores():
    """The cores this process may run on, not all the machine's."""
    if hasattr(os, "sched_getaffinity"):
        return len(os.sched_getaffinity(0)) or 1
    return os.cpu_count() or 1


def side_by_side(solve, keys, workers):
    """solve(key) of every key on `workers` daemon threads, in the keys'
    order; the first failure is raised. Ctrl-C is answered at once: no
    solve starts after it, and those under way end on their own threads
    (the engine lets a daemon solve outlive the interpreter's exit)."""
    todo = queue.SimpleQueue()
    for i in range(len(keys)):
        todo.put(i)
    results = [None] * len(keys)
    finished = threading.Semaphore(0)
    stop = threading.Event()

    def work():
        while not stop.is_set():
            try:
                i = todo.get_nowait()
            except queue.Empty:
                return
            try:
                results[i] = (True, solve(keys[i]))
            except BaseException as e:  # noqa: BLE001 - raised on the caller's thread
                results[i] = (False, e)
            finished.release()

    for n in range(min(workers, len(keys))):
        threading.Thread(target=work, name=f"compare-{n}", daemon=True).start()
    try:
        for _ in keys:
            while not finished.acquire(timeout=0.1):  # a signal is seen meanwhile
                pass
    finally:
        stop.set()
    for ok, value in results:
        if not ok:
            raise value
    return [value for _, value in results]


def best_row(rows):
    """The first row with the best chance of "Won", or None."""
    rated = [row for row in rows if "Won" in row]
    return max(rated, key=lambda row: row["Won"]) if rated else None


def pick_base_unit(Trekline, units, balance, goal, max_loss, settings, names=OPTION_NAMES,
                   state_limit=None):
    """--base-unit best: of the table's base units (units, as the host gives
    them), the one with the best chance of "Won"
    for the session as played; over the state cap (state_limit, None for
    the engine's), the best sampled chance under the simulated rules.
    Returns (base unit, how it was chosen)."""
    try:
        with working("the best base unit for the session as played"):
            best, pct = Trekline.Trekline_Session_Optimal_Base_Unit(
                CASINO, TABLE, CURRENCY, balance, goal, max_loss, settings,
                state_limit=state_limit)
        how = (f"the best of the table's base units {units} for the rounds and mode chosen "
               f"({options_text(*settings)}): exact chance of Won {pct:.2f}%")
    except ValueError as e:
        if not over_the_state_cap(e):
            raise
        print(SEARCH_TOO_MANY_STATES, flush=True)
        with working("the base units' sampled chances"):
            best, pct = Trekline.Trekline_Optimal_Base_Unit(CASINO, TABLE, CURRENCY, balance,
                                                            goal, max_loss)
        how = (f"the best of the table's base units {units} by 10,000 sessions each under "
               f"the simulated rules ({SIMULATED_RULES}): {pct:.2f}%")
    check_base_unit(best, max_loss, f"{names['base_unit']} best chose", names["max_loss"])
    return amount(best), how
