"""Plays one live Trekline session on the stand-in host's simulated table.

The engine is unchanged; only the interpreter's clock and sleep are scaled
so that a session of many minutes plays in seconds.
"""
from __future__ import annotations

import argparse
import collections
import contextlib
import errno
import io
import json
import math
import os
import queue
import shutil
import signal
import sys
import threading
import time
from pathlib import Path

# The stand-in host's modules come from host/ (demo.sh puts it on PYTHONPATH),
# as a real host's own modules are importable in its interpreter.
import Oddsbook
import Rotamat
import Trace_Plot
import bankroll_block
import frontend
import story
from trekdemo import pictures
from trekdemo.context import Context
from trekdemo.words import plural

CASINO, TABLE, CURRENCY = "Demo Casino", "Table 1", "EUR"
PAGE_ROWS = 200  # the latest spins the page shows
WIN = "Follow the winning dozen"
SECOND = "Follow the second to last winning dozen"
# What a session may play, on the command line and from the page alike.
ROUNDS = (5, 10)
BETTING = {"winning": WIN, "second": SECOND}
MODES = ("Normal", "Agressive")


# The host's clock stays in its calendar (it ends at the year 9999) for a day
# of real time at the fastest speed; below the slowest, one pass of the
# session would take minutes.
SLOWEST, FASTEST = 0.01, 1e6


class BadInput(Exception):
    """An option the demo refuses: said in one line, exit status 2."""

    field = None  # the amount refused, by its key in OPTION_NAMES


class _Parser(argparse.ArgumentParser):
    def error(self, message):
        raise BadInput(f"{message} (see --help)")


def base_unit_value(text):
    if text == "best":
        return text
    try:
        return float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a number nor 'best': {text!r}") from None


def version():
    from importlib.metadata import PackageNotFoundError, version as installed
    try:
        return installed("trekline")
    except PackageNotFoundError:
        return "not installed"


def parse_args(argv=None):
    p = _Parser(prog="demo.sh", description=__doc__.splitlines()[0],
                formatter_class=argparse.ArgumentDefaultsHelpFormatter)
    p.add_argument("--version", action="version", version=f"demo.sh: Trekline {version()}")
    p.add_argument("--base-unit", type=base_unit_value, default=1.0,
                   help=f"the stake that starts every round, in {CURRENCY}, rounded to whole "
                        "cents; 'best': the table's base unit with the best exact chance of "
                        "Won for the rounds and mode chosen")
    p.add_argument("--balance", type=float, default=100.0, help="starting balance")
    p.add_argument("--goal", type=float, default=20.0,
                   help="profit to reach: the session stops at balance + goal")
    p.add_argument("--max-loss", type=float, default=60.0,
                   help="loss limit, at most the balance: no stake may take the balance "
                        "below balance - max-loss")
    p.add_argument("--rounds", type=int, default=5, choices=ROUNDS,
                   help="round's length: spins between two raises of the stake")
    p.add_argument("--betting", choices=tuple(BETTING), default="winning",
                   help="follow the winning dozen, or the second to last")
    p.add_argument("--mode", choices=MODES, default="Normal",
                   help='the host\'s spelling; "Agressive" selects the aggressive rules')
    p.add_argument("--seed", type=int, default=7, help="seed of the simulated table's wheel")
    p.add_argument("--speed", type=float, default=2000.0,
                   help=f"how many times faster than real time the host's pauses pass, "
                        f"{SLOWEST:g} to {FASTEST:g}; the host's clock, and so the session's "
                        "duration, is the same at any speed")
    p.add_argument("--out", default="demo-output",
                   help="folder for the host's records, from the folder demo.sh is called in")
    p.add_argument("--no-estimates", action="store_true", help="skip the success estimates")
    p.add_argument("--with-page", action="store_true",
                   help="pick the options in the browser on the host's page instead")
    p.add_argument("--compare", action="store_true",
                   help="before playing, the odds of every base unit of the table, round's "
                        "length and mode, side by side (also with --base-unit best)")
    p.add_argument("--json", action="store_true",
                   help="one JSON document of the session on standard output, and nothing "
                        "else there: the messages and the live status go to standard error")
    bankroll_block.add_options(p)
    args = p.parse_args(argv)
    check_options(args)
    return args


def shown(x):
    # Past 1e15 no amount is kept to the cent: its digits would say nothing.
    return str(amount(x)) if math.isfinite(x) and abs(x) < 1e15 else f"{x:g}"


# How each amount is named: on the command line, and on the page in a player's words.
OPTION_NAMES = {"base_unit": "--base-unit", "balance": "--balance", "goal": "--goal",
                "max_loss": "--max-loss", "speed": "--speed"}
PAGE_NAMES = {"base_unit": "the base unit", "balance": "the balance", "goal": "the goal",
              "max_loss": "the loss limit"}


def refused(field, words):
    """A BadInput that names the amount it refuses."""
    e = BadInput(words)
    e.field = field
    return e


def check_options(args):
    """Refuses, before anything runs, what the engine or a player could not
    play: each with one line."""
    check_amounts({"base_unit": args.base_unit, "balance": args.balance, "goal": args.goal,
                   "max_loss": args.max_loss, "speed": args.speed}, OPTION_NAMES)
    check_series_options(args)
    args.out = check_out(args.out)


def check_series_options(args):
    """--sessions and --bankroll (None when not given), as the amounts are."""
    from Trekline import largest_level

    args.bankroll = getattr(args, "bankroll", None)
    problem = bankroll_block.refusal(args.sessions, args.bankroll, args.max_loss, largest_level)
    if problem:
        raise refused(*problem)


def check_amounts(values, names):
    """The command line's checks of the amounts (and of --speed when given),
    by key; names: how the player calls each. Raises BadInput naming the
    field; the command line and the page refuse alike."""
    named = {key: value for key, value in values.items() if key != "base_unit" or value != "best"}
    for key, value in named.items():  # "best" is checked once chosen
        if not math.isfinite(value):
            raise refused(key, f"{names[key]} must be a finite number, not {value}")
    for key, value in named.items():
        if not value > 0:
            raise refused(key, f"{names[key]} must be above 0, not {shown(value)}")
    from Trekline import largest_level  # the engine settles to the cent within it

    for key, value in named.items():
        if key != "speed" and value > largest_level:
            raise refused(key, f"{names[key]} {shown(value)} is beyond {largest_level:g}, the "
                               "largest amount the engine keeps to the cent")
    balance, goal, max_loss = values["balance"], values["goal"], values["max_loss"]
    if balance + goal > largest_level:
        raise refused("goal", f"{names['balance']} plus {names['goal']} is "
                              f"{shown(balance + goal)}, beyond {largest_level:g}, the largest "
                              "level the engine keeps to the cent")
    if max_loss > balance:
        raise refused("max_loss", f"{names['max_loss']} {shown(max_loss)} is more than the "
                                  f"starting balance {shown(balance)}: a player cannot lose "
                                  "money they do not have")
    speed = values.get("speed")
    if speed is not None and not SLOWEST <= speed <= FASTEST:
        raise refused("speed", f"{names['speed']} {speed:g} is outside {SLOWEST:g} to "
                               f"{FASTEST:g}, what the host's clock can take")
    if values["base_unit"] != "best":
        check_base_unit(values["base_unit"], max_loss, names["base_unit"], names["max_loss"])
    for key, value in named.items():
        if key != "speed" and round(value, 2) != value:
            raise refused(key, f"{names[key]} {value} is finer than a cent: the simulated and "
                               "the live rules would round it differently")


def caller_folder():
    # demo.sh runs from the repository; it names the folder it was called in.
    return Path(os.environ.get("TREKLINE_DEMO_CALLER") or os.getcwd())


# What a session's records take, the pictures of a long session the largest:
# a folder with less free is refused before the first spin.
RECORDS_NEED = 2 * 1024 * 1024


def check_out(text):
    """The records' folder, from the caller's folder, as the real folder a
    link leads to: refused when empty, a file, under a file, a link to
    nothing or a loop, where nothing can be written, or on a disk too full
    for the records. Checked before the first spin, so that no session is
    played for records that cannot be kept."""
    if not text.strip():
        raise BadInput("--out must name a folder, not an empty text")
    given = Path(os.path.abspath(caller_folder() / Path(text).expanduser()))
    try:
        os.stat(given)
    except FileNotFoundError:
        if os.path.lexists(given):
            raise BadInput(f"--out {given} is a link to {os.readlink(given)}, which does not "
                           "exist") from None
    except OSError as e:
        if e.errno == getattr(errno, "ELOOP", None):
            raise BadInput(f"--out {given} is a link that leads round in a loop") from None
    out = Path(os.path.realpath(given))
    if out.exists() and not out.is_dir():
        raise BadInput(f"--out {given} is a file, not a folder")
    above = out
    while not above.exists():
        above = above.parent
    if not above.is_dir():
        raise BadInput(f"--out {given} lies under the file {above}")
    # The session writes beside the folder, then moves its files in.
    folders = [out, out.parent] if out.exists() else [above]
    for folder in folders:
        if not os.access(folder, os.W_OK | os.X_OK):
            raise BadInput(f"--out {given}: the folder {folder} is not writable")
        free = shutil.disk_usage(folder).free
        if free < RECORDS_NEED:
            raise BadInput(f"--out {given}: only {free // 1024} KB free on the disk of "
                           f"{folder}, and a session's records need about "
                           f"{RECORDS_NEED // (1024 * 1024)} MB")
    return out


def check_base_unit(base_unit, max_loss, source, loss_limit="--max-loss"):
    if not round(base_unit, 2) >= 0.01:
        raise refused("base_unit", f"{source} {shown(base_unit)} rounds to no stake: "
                                   "it must be at least 0.01")
    if max_loss < round(base_unit, 2):
        raise refused("base_unit", f"{loss_limit} {shown(max_loss)} is less than one stake of "
                                   f"{shown(round(base_unit, 2))}: no bet could be placed")
    dozen_limit = Rotamat.LIMITS[5]  # the demo's table keeps the host's own limits
    if round(base_unit, 2) > dozen_limit:
        raise refused("base_unit", f"{source} {shown(base_unit)} is over the table's dozen "
                                   f"limit {shown(dozen_limit)}: the first stake could not be "
                                   "placed")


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


@contextlib.contextmanager
def working(what):
    """A live status with the elapsed time while a step of seconds runs, on
    a terminal only: a pipe or a file gets no status lines."""
    if not sys.stderr.isatty() or threading.current_thread() is not threading.main_thread():
        yield  # the page's questions are answered on other threads, silently
        return
    from rich.console import Console
    from rich.progress import Progress, SpinnerColumn, TextColumn, TimeElapsedColumn

    with Progress(SpinnerColumn(), TextColumn("{task.description}"), TimeElapsedColumn(),
                  console=Console(stderr=True), transient=True) as progress:
        progress.add_task(what, total=None)
        yield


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


WARN_POINTS = 2  # a simulated figure further than this from "Won" is said to mislead
OTHER_RULES = (f"warning: the session's own odds could not be solved, and these figures "
               f"describe other rules ({SIMULATED_RULES}), not the options played: they can be "
               "far from the session's chance of Won")


def estimate_lines(f, base_unit, options, odds):
    low, high = f["interval"]
    lines = [
        f"Chance to reach the goal with base unit {base_unit}, under the simulated rules "
        f"({SIMULATED_RULES}), not the options played ({options}):",
        f"  simulated rules, {f['n']:,} simulated sessions:  {f['simulated']:.2f}% "
        f"(95% interval {low:.2f}% to {high:.2f}%)",
        f"  simulated rules, exact probability:         " +
        (f"{f['exact']:.2f}%" if f["exact"] is not None else "none, too many states"),
    ]
    if odds is None:  # no figure of the session's own is left beside them
        lines.append(f"  {OTHER_RULES}")
    gap = estimate_gap(f, odds)
    if gap is not None and abs(gap) > WARN_POINTS:
        figure = f["exact"] if f["exact"] is not None else f["simulated"]
        lines.append(f"  warning: the simulated rules reach the goal {abs(gap):.2f} points "
                     f"{'more' if gap > 0 else 'less'} often than the session as played "
                     f"({figure:.2f}% against Won {odds['Won']:.2f}%): they stake "
                     f"{SIMULATED_RULES}, not the options played, so the session's own "
                     "chances are the ones above")
    return lines


def estimate_gap(f, odds):
    """The simulated rules' chance of the goal less the session's chance of
    "Won", in points (the exact figure when there is one); None without odds."""
    if odds is None:
        return None
    return (f["exact"] if f["exact"] is not None else f["simulated"]) - odds["Won"]


LABELS = ("Won", "Lost", "Table Limit", "Tied")
ODDS_TOO_MANY_STATES = "too many states for the session's exact odds: none shown"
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


def chances_text(odds):
    return ", ".join(f"{label} {odds[label]:.2f}%" for label in LABELS)


def averages_text(odds):
    return (f"{odds['spins']:.1f} spins, net {odds['net']:+.2f} {CURRENCY}, staked "
            f"{odds['staked']:.2f} {CURRENCY}")


def label_meanings(goal, max_loss):
    """What each label means in money, as a player reads it."""
    return {"Won": f"you end at the goal, {goal} {CURRENCY} up or more",
            # Up money only when that stake was more than the whole loss limit.
            "Lost": f"too little is left above the floor for the next stake: you end down, or "
                    f"still up when that stake was more than the loss limit {max_loss} "
                    f"{CURRENCY}",
            "Table Limit": "the stakes grew past the table's limit: you end where the last "
                           "stake left you",
            "Tied": "you stop short of the goal, and no loss is counted"}


def down_or_up(net):
    return f"{abs(net):.2f} {CURRENCY} {'down' if net < 0 else 'up'}"


DIST_TOO_MANY_STATES = ("too many states for the session's distributions: no money ranges, "
                        "lengths or stakes shown")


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


def range_words(low, high, most):
    """A range of nets as a player reads it: "20 to 49 EUR up, most often 20"."""
    words = _range_words(story.money(low), story.money(high))
    if low == high:
        return words
    most = story.money(most)
    return f"{words}, most often {abs(most)}" + ("" if (most < 0) == (low < 0) == (high < 0)
                                                 else f" {'down' if most < 0 else 'up'}")


def _range_words(low, high):
    if low == high == 0:
        return "you end even"
    if low >= 0:
        return f"you end {low} EUR up" if low == high else f"you end {low} to {high} EUR up"
    if high <= 0:
        if low == high:
            return f"you end {-low} EUR down"
        return f"you end {-high} to {-low} EUR down"
    return f"you end between {-low} EUR down and {high} EUR up"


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


def lost_but_up_words(up):
    return (f"; of which {up['share_of_lost']:.2f}% still end up money, up to "
            f"{story.money(up['most'])} {CURRENCY} up ({up['share_of_all']:.2f}% of all "
            "sessions)")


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


def double_zero_line(odds):
    if odds is None:
        return "  two zeros:  too many states for the same session on a double-zero wheel"
    return (f"  two zeros:  the same session on a double-zero wheel (a dozen wins 12 spins in "
            f"38): Won {odds['Won']:.2f}%, Lost {odds['Lost']:.2f}%, you end "
            f"{down_or_up(odds['net'])} on average and lose {loss_per_100_spins(odds):.2f} "
            f"{CURRENCY} per 100 spins")


def odds_lines(odds, base_unit, options, goal, max_loss, dist=None, double_zero=None):
    """The session as played: each label's chance and what it means in
    money, what it costs and the house's edge, the same on a double-zero
    wheel, how long it lasts and the stake to be ready for; the first
    figures a player reads."""
    head = (f"The session as played with base unit {base_unit} ({options}, at this table), "
            "exact:")
    if odds is None:
        return [head, f"  {ODDS_TOO_MANY_STATES}"]
    meanings = label_meanings(goal, max_loss)
    ranges = label_ranges(dist) if dist else {}
    up = lost_but_up(dist) if dist else None
    lines = [head] + [f"  {label:12s}{odds[label]:6.2f}%: "
                      f"{range_words(*ranges[label]) if label in ranges else meanings[label]}"
                      + (lost_but_up_words(up) if label == "Lost" and up else "")
                      for label in LABELS]
    lines += [
        f"  the cost:   on average you stake {odds['staked']:.2f} {CURRENCY} in all and end "
        f"{down_or_up(odds['net'])}, after {odds['spins']:.1f} spins",
        f"  the rate:   on average you lose {loss_per_100_spins(odds):.2f} {CURRENCY} per 100 "
        "spins played",
        f"  the edge:   on a single-zero wheel the expected net is -1/37 of what is staked, "
        f"and no strategy reaches the goal more often than the fair bound max_loss / "
        f"(max_loss + goal) = {fair_bound(goal, max_loss):.2f}%",
        double_zero_line(double_zero),
    ]
    if dist is None:
        return lines + [f"  {DIST_TOO_MANY_STATES}"]
    d = distribution_summary(dist)
    return lines + [
        f"  how long:   half the sessions end within {plural(d['median_spins'], 'spin')}, 90% "
        f"within {d['spins_90']}, 99% within {d['spins_99']}",
        f"  the stake:  be ready to place a single stake of {story.money(d['stake_5_percent'])} "
        f"{CURRENCY}: the session's largest stake is that or more with a chance of "
        f"{STAKE_CHANCE}% or more",
    ]


def amount(x):
    return int(x) if float(x).is_integer() else x


class TableWatch:
    """Follows what the engine asks of the host, as one of the table's and
    the graph's watchers: hands each settled spin to on_spin, keeps the
    session's record, and shows a live status while the host draws the
    balance picture (before_the_picture is called first)."""

    def __init__(self, on_spin, before_the_picture=None):
        self.on_spin = on_spin
        self.before_the_picture = before_the_picture
        self.stake = self.dozen = self.before = None
        self.spins = 0
        self.table = False  # the session got past its options
        self.record = self.limits = None
        self.curve = []  # the spins, then the balances, as the host saved them
        self.stakes = []  # every stake asked, in order
        self.seen = {"max_bets": self._limits, "find_best_combination": self._stake,
                     "click_at_base_unit": self._chip, "click_on_twelve": self._dozen,
                     "result_check": self._result, "save_balance": self._curve,
                     "save_data": self._record}
        self.plot = None  # the host's live graph, with the curve so far
        self.last = None  # the latest spin settled

    def __call__(self, name, args, result):
        self.seen[name](args, result)

    def graph_made(self, plot):
        self.plot = plot

    @contextlib.contextmanager
    def drawing(self):
        if self.before_the_picture is not None:
            self.before_the_picture()  # no status: the spins still to show are shown meanwhile
        with working("the host draws the balance picture"):
            yield

    def _limits(self, args, result):
        if threading.current_thread() is not threading.main_thread():
            return  # the page's question for the odds, not the session
        self.table = True
        self.limits = list(result)

    def _stake(self, args, result):
        self.stake = args[3]
        self.stakes.append(args[3])

    def _chip(self, args, result):
        self.before = args[4]

    def _dozen(self, args, result):
        self.dozen = args[2]

    def _result(self, args, result):
        if args[2] != 1 or self.stake is None or Rotamat.table_state.phase != "settled":
            return
        self.spins += 1
        stake, dozen = self.stake, self.dozen
        won = dozen == (result - 1) // 12 + 1 if 1 <= result <= 36 else False
        after = round(self.before - stake + (3 * stake if won else 0), 2)
        self.last = {"spin": self.spins, "stake": stake, "dozen": dozen, "result": result,
                     "won": won, "balance": after}
        self.on_spin(dict(self.last))
        self.stake = None

    def _curve(self, args, result):
        self.curve.append(list(args[0]))

    def _record(self, args, result):
        self.record = list(args[0])


def spin_line(s):
    chance = s.get("won_chance")
    return (f"spin {s['spin']:4d}  stake {s['stake']:8.2f} on dozen {s['dozen']}  "
            f"result {s['result']:2d}  {'won ' if s['won'] else 'lost'}  "
            f"balance {s['balance']:9.2f}" +
            ("" if chance is None else f"  chance of Won {chance:6.2f}%"))


# Seconds a spin may wait for its live chance: past it the spins come faster
# than their solves, and the solves skip to the newest spin to catch up.
LIVE_LAG = 2.0


def live_odds_left_out(solved_in):
    return (f"Live odds left out: one solve of this session's chain takes {solved_in:.1f} s, "
            f"more than the {LIVE_LAG:g} s a spin may wait for its chance")


def live_odds_late(spin):
    return (f"Live odds: from spin {spin} on, the spins come faster than their solves: once a "
            f"spin has waited {LIVE_LAG:g} s for its chance, the spins behind it but the "
            "newest are shown without one")


def live_chance(Trekline, amounts, played):
    """The chance of "Won" from the state the spins played leave, in percent;
    None over the state cap."""
    try:
        return Trekline.Trekline_Session_Odds(*amounts, played=played)["Won"]
    except ValueError as e:
        if not over_the_state_cap(e):
            raise
        return None


class LiveOdds:
    """The chance of "Won" from each spin on, asked of the engine with the
    won and lost of every spin the session handed the host. The solves run
    in order on a thread of their own and release the GIL, so the session
    never waits for them; each spin is shown once its chance is known. Once
    a spin has waited over `lag` seconds for its turn, the spins waiting
    behind it but the newest are shown with None, unsolved, so that the
    solves catch up with the table (say says so once)."""

    def __init__(self, solve, show, say=print, lag=LIVE_LAG):
        self.solve, self.show, self.say, self.lag = solve, show, say, lag
        self.played = []  # true where that spin's stake won, from the first spin on
        self.jobs = queue.SimpleQueue()
        self.error = None
        self.stopped = self.late = False
        self.thread = threading.Thread(target=self._solve_in_order, name="live odds",
                                       daemon=True)
        self.thread.start()

    def add(self, s):
        if self.error is not None:
            raise self.error  # a reader gone away ends the session as before
        self.played.append(bool(s["won"]))
        self.jobs.put((s, len(self.played), time.monotonic()))

    def _solve_in_order(self):
        try:
            while not self.stopped and self._solve_what_waits():
                pass
        except BaseException as e:  # noqa: BLE001 - raised on the main thread
            self.error = e

    def _solve_what_waits(self):
        """Shows every spin handed over since the last call, each with its
        chance; once one of them has waited past the lag, those after it
        but the newest go unsolved. False at the end."""
        waiting = [self.jobs.get()]
        with contextlib.suppress(queue.Empty):
            while waiting[-1] is not None:
                waiting.append(self.jobs.get_nowait())
        newest = len(waiting) - (2 if waiting[-1] is None else 1)
        behind = False
        for i, job in enumerate(waiting):
            if job is None or self.stopped:
                return False
            s, spins, handed = job
            behind = behind or time.monotonic() - handed > self.lag
            if behind and not self.late:
                self.late = True
                self.say(live_odds_late(s["spin"]))
            # The first spins only: the session may have read more meanwhile.
            s["won_chance"] = None if behind and i < newest else \
                self.solve(self.played[:spins])
            if not self.stopped:
                self.show(s)
        return True

    def _wait(self, seconds=None):
        self.jobs.put(None)
        end = None if seconds is None else time.monotonic() + seconds
        # In short joins, so that Ctrl-C is seen meanwhile.
        while self.thread.is_alive() and (end is None or time.monotonic() < end):
            self.thread.join(0.1)

    def finish(self):
        """Waits until every spin is shown; a failure of the solves or of
        showing them is raised here."""
        self._wait()
        if self.error is not None:
            raise self.error

    def stop(self):
        """Ends the thread's work without waiting: a solve under way ends on
        its own (a daemon thread), and nothing more is shown."""
        self.stopped = True
        self.jobs.put(None)


def options_text(rounds, betting, mode):
    follows = {WIN: "follow the winning dozen", SECOND: "follow the second to last winning dozen"}
    return f"rounds of {rounds} spins, {follows.get(betting, betting)}, mode {mode}"


def told(watch, base_unit, balance, goal, max_loss, settings):
    """Why the session stopped, from the curve, the stakes asked and the limits."""
    spins, balances = watch.curve[0], watch.curve[1]
    return story.replay(spins, balances, watch.stakes + [0], initial_balance=balance,
                        base_unit=base_unit, goal=goal, max_loss=max_loss, rounds=settings[0],
                        mode=settings[2], limits=watch.limits)


def summary(record, spins_played, base_unit, balance, goal, max_loss, options, speed, why):
    """The session in a few lines: what was asked, what was played, what came
    of it and why. The record's values are the engine's, as the host saved them."""
    return [
        f"  base unit:         {base_unit} {CURRENCY}, the stake the table plays at the "
        "start of every round",
        f"  starting balance:  {balance} {CURRENCY}",
        f"  goal:              {goal} {CURRENCY} of profit: the session stops at a balance "
        f"of {round(balance + goal, 2)} or more",
        f"  loss limit:        {max_loss} {CURRENCY}: no stake may take the balance below "
        f"{round(balance - max_loss, 2)}",
        f"  options:           {options}",
        f"  spins:             {spins_played}",
        f"  stopped:           {why.why_stopped}",
        f"  outcome:           {record[7]}, final balance {record[6]} {CURRENCY}: "
        f"{why.why_label}",
        f"  duration:          {record[8]} on the host's clock: its pace over "
        f"{plural(spins_played, 'spin')}, the same at any --speed ({speed:g} here)",
    ]


def simulated_rules_line(f, odds):
    """The simulated rules' figures in the summary, named for the rules they
    describe: not a chance of the session played."""
    low, high = f["interval"]
    exact = f"exact {f['exact']:.2f}%" if f["exact"] is not None else "no exact figure"
    return (f"  simulated rules:   goal reached in {f['simulated']:.2f}% of {f['n']:,} simulated "
            f"sessions ({low:.2f}% to {high:.2f}%), {exact}, fair-game bound "
            f"{f['bound']:.2f}%, all for {SIMULATED_RULES}, not the options played" +
            ("; the session's own odds could not be solved" if odds is None else ""))


def played_odds_lines(odds):
    if odds is None:
        return [f"  odds as played:    {ODDS_TOO_MANY_STATES}"]
    return [f"  odds as played:    {chances_text(odds)}, exact, for these options at this table",
            f"  on average:        {averages_text(odds)}, for the session as played"]


ROUNDS_FIELD, BETTING_FIELD, MODE_FIELD = ("option_menu_trekline_rounds",
                                           "option_menu_trekline_betting", "option_menu_mode")


def form_settings(fields):
    """The settings as the session reads them from a form the demo takes:
    the round's length as an integer."""
    return [int(fields[ROUNDS_FIELD]), fields[BETTING_FIELD], fields[MODE_FIELD]]


def incomplete(fields):
    """Why the form holds no Trekline session, in the player's words (no
    field ids); None when it names Trekline and its three options."""
    strategy = fields.get("option_menu_strategy")
    if strategy is None or strategy == "":
        return "no strategy was chosen"
    if not isinstance(strategy, str):
        return f"the strategy must be a name, not {short(strategy)}"
    if strategy != "Trekline":
        named = strategy if strategy.isprintable() and len(strategy) <= 40 else short(strategy)
        return f"the strategy chosen is {named}, not Trekline"
    missing = [name for name, field in (("its round's length", ROUNDS_FIELD),
                                        ("its betting option", BETTING_FIELD),
                                        ("a mode", MODE_FIELD))
               if fields.get(field) in (None, "")]
    if missing:
        return "Trekline was chosen without " + " and ".join(missing)
    return None


def not_offered(fields):
    """Why the demo refuses the form's options, which the command line would
    refuse too (the page offers no other); None when it takes them."""
    rounds, betting, mode = (fields.get(f) for f in (ROUNDS_FIELD, BETTING_FIELD, MODE_FIELD))
    if rounds not in [str(n) for n in ROUNDS]:
        return f"the round's length {short(rounds)} is not one the demo plays ({ROUNDS_TEXT})"
    if betting not in BETTING.values():
        return f"the betting option {short(betting)} is not one the demo plays"
    if mode not in MODES:
        return f"the mode {short(mode)} is not one the demo plays ({' or '.join(MODES)})"
    return None


ROUNDS_TEXT = " or ".join(map(str, ROUNDS))


def short(value, most=40):
    text = repr(value)
    return text if len(text) <= most else text[:most] + "..."


class NotOffered(Exception):
    """A form the demo refuses before the engine sees it."""


# The page's amount fields, by the keys of OPTION_NAMES, with their labels.
PAGE_FIELDS = {"base_unit": "Base unit (a number, or best)", "balance": "Starting balance",
               "goal": "Goal (profit to reach)", "max_loss": "Loss limit"}


# The page's fields over many sessions, with their labels, and how its words name them.
SERIES_FIELDS = {"sessions": "Sessions in a row (over many sessions)",
                 "bankroll": "Bankroll for them"}
SERIES_NAMES = {"sessions": "the number of sessions", "bankroll": "the bankroll",
                "max_loss": "the loss limit"}


def page_series(fields, defaults, max_loss):
    """The page's sessions and bankroll, checked as --sessions and
    --bankroll are, against the page's loss limit; a field the form lacks
    takes the command line's value (defaults: sessions, and bankroll or None
    where --bankroll was not given: then BANKROLL_TIMES of the page's loss
    limit, as on the command line). Raises BadInput naming the field."""
    from Trekline import largest_level

    values = {}
    for key in SERIES_FIELDS:
        given = fields.get(key)
        if given is None:
            values[key] = defaults[key] if key == "sessions" else \
                float(bankroll_block.bankroll_for(defaults[key], max_loss))
            continue
        if isinstance(given, str) and not given.strip():
            raise refused(key, f"{SERIES_NAMES[key]} is empty: type a "
                               f"{'whole number' if key == 'sessions' else 'number'}")
        try:
            if isinstance(given, bool) or not isinstance(given, (str, int, float)):
                raise ValueError
            if key == "sessions":
                number = float(given) if isinstance(given, float) else int(given)
                if number != int(number):
                    raise ValueError
                values[key] = int(number)
            else:
                values[key] = float(given)
        except (ValueError, OverflowError):
            words = "a whole number" if key == "sessions" else "a number"
            raise refused(key, f"{SERIES_NAMES[key]} must be {words}, not "
                               f"{short(given)}") from None
    problem = bankroll_block.refusal(values["sessions"], values["bankroll"], max_loss,
                                     largest_level, names=SERIES_NAMES)
    if problem:
        raise refused(*problem)
    return {"sessions": values["sessions"], "bankroll": amount(values["bankroll"])}


def page_amounts(fields, defaults, series=None):
    """The amounts of the page's form, checked as the command line checks
    them; a field the form lacks takes the command line's value. With
    `series` (the command line's sessions and bankroll), the fields over many
    sessions too. Raises BadInput in the player's words, naming the field."""
    values = {}
    for key in PAGE_FIELDS:
        given = fields.get(key)
        if given is None:
            values[key] = defaults[key]
        elif isinstance(given, str) and not given.strip():  # never a figure not typed
            words = "a number, or best" if key == "base_unit" else "a number"
            raise refused(key, f"{PAGE_NAMES[key]} is empty: type {words}")
        elif key == "base_unit" and isinstance(given, str) and given.strip() == "best":
            values[key] = "best"
        else:
            try:
                if isinstance(given, bool) or not isinstance(given, (str, int, float)):
                    raise ValueError
                values[key] = float(given)
            except (ValueError, OverflowError):
                words = "a number, or best" if key == "base_unit" else "a number"
                raise refused(key, f"{PAGE_NAMES[key]} must be {words}, not "
                                   f"{short(given)}") from None
    check_amounts(values, PAGE_NAMES)
    found = {key: value if value == "best" else amount(value) for key, value in values.items()}
    if series is not None:
        found.update(page_series(fields, series, found["max_loss"]))
    return found


def form_refusal(fields, defaults, series=None):
    """Why the demo refuses this form, in the player's words, and the field
    at fault (or None); None when the session may play it. Only a Trekline
    session the demo plays is taken: the engine would read the Trekline
    fields of any other form, and play a session nobody prepared."""
    words = incomplete(fields)
    if words:
        return words, None
    try:
        page_amounts(fields, defaults, series)
    except BadInput as e:
        return str(e), e.field
    words = not_offered(fields)
    return (words, None) if words else None


def play_from_page(page, watch, play):
    """Plays from the page's form. A form the session refuses before it
    touches the table (another strategy was submitted) is said in one line and
    emptied, and the page asks again. Returns the form played."""
    while True:
        fields = page.wait_for_form()
        try:
            play(fields)
            return fields
        except NotOffered as e:
            words = str(e)
            print(f"The page's form was refused: {words}; the page asks again.", flush=True)
        except (TypeError, ValueError) as e:
            if watch.table:
                raise
            words = incomplete(fields) or "the host could not read the options"
            print(f"The page's form was refused: {words} ({e}); the page asks again.",
                  flush=True)
        page.clear_form()
        page.publish(state="refused", message=words)


class FolderLock:
    """Held while a demo writes for --out: a second demo on the same folder
    would copy the same sessions.csv and one row would be lost, so it is
    refused with one line. The system drops the lock of a demo that dies."""

    def __init__(self, out):
        real = Path(os.path.realpath(out))  # one lock for every path that leads there
        self.path = real.parent / f".{real.name}.lock"
        while True:
            self.file = open(self.path, "a+")
            if not _try_lock(self.file):
                self.file.seek(0)
                holder = self.file.read(20).strip() or "unknown"
                self.file.close()
                raise BadInput(f"--out {out} is in use by another demo (process {holder}): "
                               "wait for it to end, or choose another --out")
            if _same_file(self.file, self.path):
                break
            self.file.close()  # the demo before removed it as this one opened it
        with contextlib.suppress(OSError):
            self.file.truncate(0)
        self.file.write(str(os.getpid()))
        self.file.flush()

    def release(self):
        if self.file.closed:
            return
        if os.name == "nt":
            # An open file cannot be removed there; one that another demo
            # has opened meanwhile stays, and is that demo's.
            self.file.close()
            with contextlib.suppress(OSError):
                self.path.unlink()
            return
        with contextlib.suppress(OSError):
            self.path.unlink()  # while still held: the next demo makes a new one
        self.file.close()


def _same_file(file, path):
    try:
        return os.path.samestat(os.fstat(file.fileno()), os.stat(path))
    except OSError:
        return False


def _try_lock(file):
    try:
        if os.name == "nt":
            import msvcrt
            # A byte past the process number, which the others read.
            os.lseek(file.fileno(), 1 << 20, os.SEEK_SET)
            msvcrt.locking(file.fileno(), msvcrt.LK_NBLCK, 1)
        else:
            import fcntl
            fcntl.flock(file.fileno(), fcntl.LOCK_EX | fcntl.LOCK_NB)
        return True
    except OSError:
        return False


def _copy_then_replace(entry, target):
    """A move across disks: a whole copy beside the target, which replaces it."""
    copy = target.with_name(f".{target.name}.copy-{os.getpid()}")
    try:
        if entry.is_dir():
            shutil.copytree(entry, copy, symlinks=True)
        else:
            shutil.copy2(entry, copy)
        if target.is_dir() and not target.is_symlink():
            shutil.rmtree(target)
        os.replace(copy, target)
    except BaseException:
        if copy.is_dir():
            shutil.rmtree(copy, ignore_errors=True)
        with contextlib.suppress(OSError):
            copy.unlink()
        raise
    if entry.is_dir():
        shutil.rmtree(entry)
    else:
        entry.unlink()


def write_whole(path, text):
    """The file whole, or as it was: written beside it, then renamed."""
    part = path.with_name(f"{HALF_MADE}{os.getpid()}-{path.name}")
    try:
        part.write_text(text)
        os.replace(part, path)
    except BaseException:
        with contextlib.suppress(OSError):
            part.unlink()
        raise


def keep_the_row(path, row):
    """The host's record of sessions with one row more, as its own rows are."""
    import csv

    text = path.read_text() if path.exists() else ""
    line = io.StringIO()
    writer = csv.writer(line)
    if not text:
        writer.writerow(["date", "casino", "strategy", "base_unit", "initial_balance", "goal",
                         "final_balance", "outcome", "duration"])
    writer.writerow(row)
    write_whole(path, text + line.getvalue())


# In the partial folder, what only the run needs, and the prefix of a file
# being written (made whole, then renamed).
SCRATCH = ("site", "appdata")
HALF_MADE = Trace_Plot.HALF_MADE


class Records:
    """The host's files for this session, written into a new folder beside
    the records' folder and moved into it when the session is over: an
    interrupted run leaves the previous session's files whole. No other demo
    writes for the same folder meanwhile."""

    def __init__(self, out):
        self.out = out
        self.played = False  # a spin was played: the partial files are kept
        try:
            out.parent.mkdir(parents=True, exist_ok=True)
            self.lock = FolderLock(out)
        except OSError as e:
            raise BadInput(f"--out {out}: cannot write there ({e.strerror})") from None
        try:
            self.work = out.parent / f"{out.name}.partial-{os.getpid()}"
            self.work.mkdir()
            # The host's record of sessions is appended to, never rewritten.
            if (out / "sessions.csv").is_file():
                shutil.copy2(out / "sessions.csv", self.work / "sessions.csv")
        except OSError as e:
            self.lock.release()
            raise BadInput(f"--out {out}: cannot write there ({e.strerror})") from None

    def partial(self):
        """Where the partial files are, or None (and the folder is gone) when
        no spin was played: the page, the form and the copied record then
        hold nothing of a session."""
        if not self.played and self.work.is_dir():
            shutil.rmtree(self.work, ignore_errors=True)
        return self.work if self.work.is_dir() else None

    def move_into_place(self):
        """Moves every file and folder written; returns their new paths. A
        folder on another disk (a mount under --out) gets a copy beside
        each entry first, which then replaces it."""
        self.out.mkdir(parents=True, exist_ok=True)
        moved = []
        for entry in sorted(self.work.iterdir()):
            target = self.out / entry.name
            if target.is_dir() and not target.is_symlink():
                shutil.rmtree(target)
            try:
                os.replace(entry, target)
            except OSError as e:
                if e.errno != errno.EXDEV:
                    raise
                _copy_then_replace(entry, target)
            moved.append(target)
        self.work.rmdir()
        return moved

    def clear_scratch(self):
        """After a failure: the page's copy, the form's folder and any file
        half made go, so they fill no disk; the records written whole stay."""
        for entry in list(self.work.iterdir()) if self.work.is_dir() else []:
            if entry.name in SCRATCH:
                shutil.rmtree(entry, ignore_errors=True)
            elif entry.name.startswith(HALF_MADE):
                with contextlib.suppress(OSError):
                    entry.unlink()

    def release(self):
        self.lock.release()


WRITTEN = {"balance_spins.json": "the balance curve's spins",
           "balance_values.json": "the balance curve's balances",
           "sessions.csv": "the host's record of sessions, one row added per session",
           "report.eml": "the session's report as a message file",
           "balance.png": "the balance picture", "balance.svg": "the balance picture",
           "outcomes.png": "the session's endings and length, as played",
           "outcomes.svg": "the session's endings and length, as played",
           "compare.png": "the chance of Won of every option compared, by base unit",
           "compare.svg": "the chance of Won of every option compared, by base unit",
           "summary.txt": "this summary", "site": "the host's page as the installer patched it",
           "appdata": "the per-user data folder with the form file"}
WRITTEN.update(bankroll_block.WRITTEN)


# A chain refused at the engine's own cap costs a gigabyte and seconds
# before it is; two dozen of them side by side would take the machine.
COMPARE_STATE_LIMIT = 2_000_000
# The comparison's stake column and what its "-" means, on the command line and the page.
COMPARE_STAKE_HEADING = f"stake to be ready for ({100 - STAKE_CHANCE} %)"
COMPARE_DASH_NOTE = ('"-": the row\'s distributions are over the comparison\'s state limit '
                     f"({COMPARE_STATE_LIMIT:,} states), so its median spins and stake are not "
                     "solved; its chances are exact all the same")


def compare_rows(Trekline, balance, goal, max_loss, betting, known=None, workers=None):
    """The session's odds for every base unit of the table, round's length
    and mode, solved side by side on the cores this process may use (the engine's
    solves release the GIL), each chain within COMPARE_STATE_LIMIT states;
    known: odds already solved, by (base unit, rounds, mode); workers: the
    threads, those cores unless given. A row the
    session could not play, or over the limit, carries its problem instead."""
    known = known or {}

    units = Rotamat.get_base_units(CASINO, TABLE, CURRENCY)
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


def _or_dash(value, shown=str):
    return "-" if value is None else str(shown(value))


def best_row(rows):
    """The first row with the best chance of "Won", or None."""
    rated = [row for row in rows if "Won" in row]
    return max(rated, key=lambda row: row["Won"]) if rated else None


def comparison_figure(rows, played, balance, goal, max_loss):
    """The comparison's picture, its best option the table's."""
    return pictures.compare_figure(
        rows, played, best_row(rows), fair_bound(goal, max_loss), CURRENCY,
        f"balance {balance}, goal {goal}, loss limit {max_loss} {CURRENCY}")


def compare_lines(rows, played, balance, goal, max_loss, betting):
    """The table of every option, the best and the played row marked."""
    best = best_row(rows)
    lines = [compare_heading(balance, goal, max_loss, betting),
             f"  {'base unit':>9s}  {'rounds':>6s}  {'mode':9s}  {'Won':>7s}  {'Lost':>7s}  "
             f"{'Table Limit':>11s}  {'average net':>14s}  {'median spins':>12s}  "
             f"{'stake to be ready for':>21s}"]
    for row in rows:
        key = (row["base_unit"], row["rounds"], row["mode"])
        marks = [word for word, on in ((BEST_OF_THE_TABLE, row is best),
                                       ("played", key == played)) if on]
        head = f"  {row['base_unit']!s:>9s}  {row['rounds']:6d}  {row['mode']:9s}  "
        if "problem" in row:
            figures = f"{row['problem']}"
        else:
            figures = (f"{row['Won']:6.2f}%  {row['Lost']:6.2f}%  {row['Table Limit']:10.2f}%  "
                       f"{row['net']:+10.2f} {CURRENCY}  {_or_dash(row.get('median_spins')):>12s}  "
                       f"{_or_dash(row.get('stake_5_percent'), story.money):>21s}")
        lines.append((head + figures + ("  <- " + ", ".join(marks) if marks else "")).rstrip())
    lines += [f"  {line}" for line in compare_footnote()]
    warning = compare_warning(best, goal, max_loss)
    return lines + ([f"  {warning}"] if warning else [])


BEST_OF_THE_TABLE = "best across rounds and modes"
def compare_footnote():
    """What the table's words and its "-" mean, under its rows."""
    return (f"stake to be ready for: the session's largest stake is that or more with a "
            f"chance of {STAKE_CHANCE}% or more;",
            f"{COMPARE_DASH_NOTE};",
            f"{BEST_OF_THE_TABLE}: the row with the best chance of Won in the whole table "
            "(--base-unit best chooses among the base units only, for the rounds and mode "
            "chosen)")


def compare_heading(balance, goal, max_loss, betting):
    follows = "following the winning dozen" if betting == WIN else \
        "following the second to last winning dozen"
    return (f"Every option at this table for balance {balance}, goal {goal}, loss limit "
            f"{max_loss} {CURRENCY}, {follows} (the betting option does not change the "
            "chances), exact:")


def compare_warning(best, goal, max_loss):
    """The words when even the best row is below half the fair bound, else None."""
    bound = fair_bound(goal, max_loss)
    if best is None or best["Won"] >= bound / 2:
        return None
    return (f"the best chance of Won here, {best['Won']:.2f}%, is below half the fair "
            f"bound {bound:.2f}%: no option at this table plays these amounts well")


def pick_base_unit(Trekline, balance, goal, max_loss, settings, names=OPTION_NAMES,
                   state_limit=None):
    """--base-unit best: the table's base unit with the best chance of "Won"
    for the session as played; over the state cap (state_limit, None for
    the engine's), the best sampled chance under the simulated rules.
    Returns (base unit, how it was chosen)."""
    units = Rotamat.get_base_units(CASINO, TABLE, CURRENCY)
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


def page_odds_answer(odds, base_unit, chosen, balance, goal, max_loss, settings=None,
                     dist=None, figures=None, double_zero=None):
    """The odds as the page shows them; odds None: over the state limit.
    With the settings, also the first block's lines below its heading (the
    money ranges, the cost, the edge, how long, the stake) and, with the
    figures, the simulated rules' lines, as the command line prints them."""
    amounts = (f"base unit {base_unit}, balance {balance}, goal {goal}, loss limit "
               f"{max_loss} {CURRENCY}")
    shown = {"base_unit": base_unit, "chosen": chosen, "amounts": amounts}
    if settings is not None:
        options = options_text(*settings)
        shown["block"] = [line.strip() for line in
                          odds_lines(odds, base_unit, options, goal, max_loss, dist,
                                     double_zero)[1:]]
        shown["simulated"] = None if figures is None else \
            [line.strip() for line in estimate_lines(figures, base_unit, options, odds)]
    if odds is None:  # everything is chosen: the page says why no odds show
        return {"unsolved": ODDS_TOO_MANY_STATES, **shown}
    return {**odds, **shown, "chances": chances_text(odds), "averages": averages_text(odds)}


SIMULATED_ON_START = (f"under the simulated rules ({SIMULATED_RULES}, not the options played), "
                      "amounts other than the command line's are sampled once Start is "
                      f"pressed: {SIMULATED_SESSIONS:,} sessions of them can take minutes")


class PageOdds:
    """The page's questions before Start: the odds of the session for the
    options and amounts chosen, and every option side by side, at this table.
    Amounts are checked as the command line checks them; a form that names no
    Trekline session is answered at once; options the demo does not play are
    refused."""

    def __init__(self, demo):
        self.demo = demo
        # The simulated rules' figures by amounts: the menus do not change
        # them, so a change of mode shows the same sample, sampled once.
        self._sampled, self._sampling = {}, threading.Lock()

    def series(self):
        """The command line's sessions and bankroll, when the demo has them."""
        defaults = getattr(self.demo, "series_defaults", None)
        return defaults() if defaults else None

    def fields(self):
        """The page's amount fields, with the command line's values."""
        defaults = self.demo.defaults()
        offered = [{"name": key, "label": label, "value": str(defaults[key])}
                   for key, label in PAGE_FIELDS.items()]
        series = self.series()
        if series is not None:
            values = {**series, "bankroll": bankroll_block.bankroll_for(
                series["bankroll"], self.demo.defaults()["max_loss"])}
            offered += [{"name": key, "label": label, "value": str(values[key])}
                        for key, label in SERIES_FIELDS.items()]
        return offered

    def refusal(self, fields):
        """For a submitted form: (words, field) when the demo refuses it."""
        return form_refusal(fields, self.demo.defaults(), self.series())

    def _amounts(self, fields):
        try:
            return page_amounts(fields, self.demo.defaults(), self.series())
        except BadInput as e:
            raise frontend.Refused(str(e), e.field) from None

    def question(self, fields):
        a = self._amounts(fields)
        words = incomplete(fields)
        if words:
            return frontend.Answer({"problem": words})
        words = not_offered(fields)
        if words:
            raise frontend.Refused(words)
        return ("odds", a["base_unit"], a["balance"], a["goal"], a["max_loss"],
                *form_settings(fields))

    def outcomes_question(self, fields):
        """The picture of the session's endings and length, for the page."""
        key = self.question(fields)
        return key if isinstance(key, frontend.Answer) else ("outcomes", *key[1:])

    def bankroll_question(self, fields):
        """The block over many sessions and its picture, for the page."""
        key = self.question(fields)
        if isinstance(key, frontend.Answer) or self.series() is None:
            return key if isinstance(key, frontend.Answer) else frontend.Answer({"offered": False})
        a = self._amounts(fields)
        return ("bankroll", *key[1:5], a["sessions"], a["bankroll"], *key[5:])

    def compare_question(self, fields):
        """The table depends on the amounts and the betting option only."""
        a = self._amounts(fields)
        betting = fields.get(BETTING_FIELD) or WIN
        if betting not in BETTING.values():
            raise frontend.Refused(f"the betting option {short(betting)} is not one the demo "
                                   "plays")
        return ("compare", a["balance"], a["goal"], a["max_loss"], betting)

    def solve(self, key):
        """Amounts other than the command line's, which anyone reaching the
        page can ask for, are solved within COMPARE_STATE_LIMIT: a chain
        refused at the engine's own limit costs a gigabyte and seconds before
        it is."""
        engine = self.demo.engine
        theirs = key[0] != "compare" and \
            dict(zip(PAGE_FIELDS, key[1:5])) != self.demo.defaults()
        if key[0] == "bankroll":
            series = self.series()
            theirs = theirs or key[5:7] != (series["sessions"], bankroll_block.bankroll_for(
                series["bankroll"], self.demo.defaults()["max_loss"]))
        return self._solve(key, min(engine.exact_state_limit, COMPARE_STATE_LIMIT)
                           if theirs else None)

    def _solve(self, key, limit):
        engine = self.demo.engine
        if key[0] == "compare":
            _, balance, goal, max_loss, betting = key
            rows = compare_rows(engine, balance, goal, max_loss, betting)
            best = best_row(rows)
            # The table follows the amounts, not the menus: the picture marks
            # the best option, and the page marks the chosen row.
            figure = comparison_figure(rows, (), balance, goal, max_loss)
            return {"rows": rows, "best": None if best is None else rows.index(best),
                    "warning": compare_warning(best, goal, max_loss),
                    "heading": compare_heading(balance, goal, max_loss, betting),
                    "stake_heading": COMPARE_STAKE_HEADING, "dash_note": COMPARE_DASH_NOTE,
                    "picture": png_data_url(figure)}
        if key[0] == "bankroll":
            return self.series_answer(key, limit)
        kind, base_unit, balance, goal, max_loss, *settings = key
        chosen = None
        if kind == "outcomes":
            return self.outcomes_picture(base_unit, balance, goal, max_loss, settings, limit)
        if base_unit == "best":
            try:
                base_unit, chosen = pick_base_unit(engine, balance, goal, max_loss, settings,
                                                    PAGE_NAMES, limit)
            except BadInput as e:  # the best base unit is more than the loss limit
                return {"unsolved": str(e), "amounts": f"balance {balance}, goal {goal}, "
                                                       f"loss limit {max_loss} {CURRENCY}"}
        amounts = (CASINO, TABLE, base_unit, balance, goal, max_loss, settings)
        odds = dist = double_zero = None
        try:  # no live status: it belongs to the main thread
            odds = engine.Trekline_Session_Odds(*amounts, state_limit=limit)
            dist = engine.Trekline_Session_Distribution(*amounts, state_limit=limit)
            double_zero = engine.Trekline_Session_Odds(*amounts, win_probability=DOUBLE_ZERO,
                                                       state_limit=limit)
        except ValueError as e:
            if not over_the_state_cap(e):
                raise
        estimates = not getattr(getattr(self.demo, "args", None), "no_estimates", False)
        # Sampling the simulated rules has no state limit to bound it: the page
        # samples the command line's amounts only, which the session samples anyway.
        figures = self.simulated_figures(base_unit, balance, goal, max_loss) \
            if estimates and limit is None else None
        answer = page_odds_answer(odds, base_unit, chosen, balance, goal, max_loss, settings,
                                  dist, figures, double_zero)
        if estimates and figures is None:
            answer["simulated_note"] = SIMULATED_ON_START
        return answer

    def simulated_figures(self, base_unit, balance, goal, max_loss):
        """The simulated rules' figures, as estimate() gives them, quietly (the
        page's questions print nothing)."""
        key = (base_unit, balance, goal, max_loss)
        with self._sampling:
            if key not in self._sampled:
                self._sampled[key] = self._sample(*key)
            return self._sampled[key]

    def _sample(self, base_unit, balance, goal, max_loss):
        engine, n = self.demo.engine, SIMULATED_SESSIONS
        pct = engine.Trekline_Percentage(base_unit, balance, goal, max_loss, True)
        try:
            exact = engine.Trekline_Exact_Percentage(base_unit, balance, goal, max_loss)
        except ValueError as e:
            if not over_the_state_cap(e):
                raise
            exact = None
        return {"n": n, "simulated": pct, "interval": wilson_interval(pct, n), "exact": exact,
                "bound": fair_bound(goal, max_loss)}

    def series_answer(self, key, limit=None):
        """The block over many sessions as the command line words it, and
        bankroll.png drawn in memory, each solve within `limit` states."""
        _, base_unit, balance, goal, max_loss, sessions, bankroll, *settings = key
        engine = self.demo.engine
        if base_unit == "best":
            try:
                base_unit, _ = pick_base_unit(engine, balance, goal, max_loss, settings,
                                              PAGE_NAMES, limit)
            except BadInput as e:
                return {"problem": str(e)}
        amounts = (CASINO, TABLE, base_unit, balance, goal, max_loss, settings)
        try:  # the series is built on the session's distribution: over the limit, not tried
            engine.Trekline_Session_Distribution(*amounts, state_limit=limit)
            solved = True
        except ValueError as e:
            if not over_the_state_cap(e):
                raise
            solved = False
        found = bankroll_block.solve(engine, amounts, sessions, bankroll, solved=solved,
                                     is_state_cap=over_the_state_cap, state_limit=limit)
        figure = bankroll_block.figure(found, max_loss, CURRENCY)
        return {"lines": bankroll_block.lines(found, max_loss, CURRENCY),
                "solved": found["odds"] is not None,
                "picture": None if figure is None else png_data_url(figure)}

    def outcomes_picture(self, base_unit, balance, goal, max_loss, settings, limit=None):
        """outcomes.png for these options, drawn in memory, as a data URL."""
        if base_unit == "best":
            try:
                base_unit, _ = pick_base_unit(self.demo.engine, balance, goal, max_loss,
                                              settings, PAGE_NAMES, limit)
            except BadInput as e:
                return {"problem": str(e)}
        amounts = (CASINO, TABLE, base_unit, balance, goal, max_loss, settings)
        try:
            dist = self.demo.engine.Trekline_Session_Distribution(*amounts, state_limit=limit)
        except ValueError as e:
            if not over_the_state_cap(e):
                raise
            return {"problem": DIST_TOO_MANY_STATES}
        return {"picture": png_data_url(outcomes_figure(dist)), "base_unit": base_unit}


def png_data_url(figure):
    """A picture for the page, drawn in memory."""
    import base64
    import io

    png = io.BytesIO()
    figure.savefig(png, format="png")
    return "data:image/png;base64," + base64.b64encode(png.getvalue()).decode()


def set_up_the_host(args):
    """The stand-in host's wheel for this run (its table: Demo.new_table)."""
    if args.speed < 1:
        print(f"The host's clock runs {1 / args.speed:g} times slower than real time: each "
              f"pass of the session takes about {1 / args.speed:g} s.", flush=True)
    # Two streams: the table's wheel, and the host's simulated one that the
    # estimates draw from, so a seed plays the same session with or without them.
    Oddsbook.seed(f"estimates {args.seed}")


class Demo:
    """One run of the demo: its options, the engine, the page when there is
    one, and what the session showed."""

    def __init__(self, args, records, ctx):
        self.ctx, self.engine, self.args, self.records = ctx, ctx.engine, args, records
        self.balance, self.goal = amount(args.balance), amount(args.goal)
        self.max_loss = amount(args.max_loss)
        self.settings = [args.rounds, BETTING[args.betting], args.mode]
        self.base_unit = self.chosen = self.figures = self.odds = None
        self.page = None
        self.shown = collections.deque(maxlen=PAGE_ROWS)  # the latest spins, for the page
        # Every spin, for --json only: a long session's memory stays flat without it.
        self.every_spin = [] if args.json else None
        self.outcome = self.why = self.comparison = self.dist = self.double_zero = None
        self.series = None  # the figures over many sessions
        # Their sessions and bankroll (None: the default); the page may change them.
        self.sessions, self.asked_bankroll = args.sessions, args.bankroll
        self.watch = self.live = None
        self.asked_unit = args.base_unit  # a number, or "best"; the page may change it
        self.started_at = time.time()
        self.page_pictures = []
        self.chances = None  # the chance of "Won" after each spin, item 0 at the start
        self.graph_options = {}  # the options played, once known, for the host's story
        self.new_table()

    def new_table(self):
        """The host's table and graph for these amounts, with the same seed;
        the watch follows the table once the session is about to play."""
        Rotamat.configure(out_dir=self.records.work, balance=self.balance,
                          seed=self.args.seed, watchers=[self.watch] if self.watch else ())
        self.graph_settings()

    def graph_settings(self):
        """What the host's graph knows of the session (Trace_Plot.configure)."""
        Trace_Plot.configure(goal=self.goal, max_loss=self.max_loss, currency=CURRENCY,
                             won_chance=lambda: self.chances,
                             watchers=[self.watch] if self.watch else (),
                             **self.graph_options)

    def defaults(self):
        """The command line's amounts, by the keys of PAGE_FIELDS."""
        a = self.args
        return {"base_unit": a.base_unit if a.base_unit == "best" else amount(a.base_unit),
                "balance": amount(a.balance), "goal": amount(a.goal),
                "max_loss": amount(a.max_loss)}

    def series_defaults(self):
        """The command line's sessions and bankroll (None: not given), by the
        keys of SERIES_FIELDS."""
        return {"sessions": self.args.sessions, "bankroll": self.args.bankroll}

    def base_unit_for(self, settings):
        if self.asked_unit != "best":
            return amount(self.asked_unit), None
        return pick_base_unit(self.engine, self.balance, self.goal, self.max_loss, settings,
                              PAGE_NAMES if self.page else OPTION_NAMES)

    def take_the_page_s_amounts(self, amounts):
        """The session plays the page's amounts: the host's table and picture
        are set up for them afresh (no spin was played), with the same seed."""
        self.asked_unit = amounts["base_unit"]
        self.balance, self.goal, self.max_loss = (amounts[k] for k in ("balance", "goal",
                                                                       "max_loss"))
        self.new_table()
        if "sessions" in amounts:
            self.sessions, self.asked_bankroll = amounts["sessions"], amounts["bankroll"]

    def prepare(self, settings):
        """Everything the demo says before it plays these options."""
        base_unit, chosen = self.base_unit_for(settings)
        if chosen:
            print(f"Base unit {base_unit}: {chosen}.")
        self.settings, self.base_unit, self.chosen = settings, base_unit, chosen
        amounts = (base_unit, self.balance, self.goal, self.max_loss)
        options = options_text(*settings)
        self.odds, solved_in = session_odds(self.engine, *amounts, settings)
        self.dist = None if self.odds is None else \
            session_distribution(self.engine, *amounts, settings)
        self.double_zero = None if self.odds is None else \
            double_zero_odds(self.engine, *amounts, settings)
        if self.args.compare or self.args.base_unit == "best":
            played = (base_unit, settings[0], settings[2])
            known = None if self.odds is None else {played: {**self.odds, **(
                {"median_spins": None, "stake_5_percent": None} if self.dist is None else
                {k: distribution_summary(self.dist)[k]
                 for k in ("median_spins", "stake_5_percent")})}}
            # The table's solves can take seconds: say so before the wait.
            print("Solving every option at this table...", flush=True)
            self.comparison = compare_rows(self.engine, self.balance, self.goal, self.max_loss,
                                           settings[1], known=known)
            print("\n".join(compare_lines(self.comparison, played, self.balance, self.goal,
                                          self.max_loss, settings[1])))
            self.draw_the_comparison(played)
        print("\n".join(odds_lines(self.odds, base_unit, options, self.goal, self.max_loss,
                                   self.dist, self.double_zero)))
        self.over_many_sessions(amounts, settings)
        if not self.args.no_estimates:
            self.figures = estimate(self.engine, *amounts)
            print("\n".join(estimate_lines(self.figures, base_unit, options, self.odds)))
        self.graph_options = {"base_unit": base_unit, "rounds": settings[0], "mode": settings[2]}
        self.graph_settings()
        self.follow_the_odds(solved_in)

    def over_many_sessions(self, amounts, settings):
        """The block over many sessions, after the session's own."""
        self.series = bankroll_block.solve(
            self.engine, (CASINO, TABLE, *amounts, settings), self.sessions,
            bankroll_block.bankroll_for(self.asked_bankroll, self.max_loss),
            solved=self.dist is not None, working=working, is_state_cap=over_the_state_cap)
        print("\n".join(bankroll_block.lines(self.series, self.max_loss, CURRENCY)))

    def draw_the_series(self):
        figure = bankroll_block.figure(self.series, self.max_loss, CURRENCY)
        if figure is not None:
            Trace_Plot.save_picture(figure, self.records.work / "bankroll")

    def follow_the_odds(self, solved_in):
        """The live odds for the session about to be played, when its own
        odds were solved in less time than a spin may wait for its chance:
        no chain from a later spin is larger than the start's, since every
        state the rest of the session can reach, its start can reach."""
        self.end_the_live_odds()
        self.chances = None
        if self.odds is None:
            return
        if solved_in > LIVE_LAG:
            print(live_odds_left_out(solved_in), flush=True)
            return
        self.chances = [self.odds["Won"]]
        amounts = (CASINO, TABLE, self.base_unit, self.balance, self.goal, self.max_loss,
                   list(self.settings))
        self.live = LiveOdds(lambda played: live_chance(self.engine, amounts, played),
                             self.show_spin, say=lambda line: print(line, flush=True))

    def end_the_live_odds(self):
        """Stops the live odds' thread, the spins not yet solved left out."""
        if self.live is not None:
            self.live.stop()
            self.live = None

    def open_page(self):
        work = self.records.work
        self.page = frontend.serve_for_demo(
            work, files={f"/{name}": work / name for name in ("balance.png",) + PICTURES},
            odds=PageOdds(self))

    def pictures(self):
        """The pictures the page shows beside the session, once written."""
        shown = []
        for name in PICTURES:
            with contextlib.suppress(OSError):  # named by its time, so a page fetches it once
                shown.append(f"/{name}?{(self.records.work / name).stat().st_mtime_ns}")
        return shown

    def on_spin(self, s):
        """A spin the session handed the host: shown now, or once its live
        chance is solved."""
        self.records.played = True
        if self.every_spin is not None:
            self.every_spin.append(s)
        if self.live is not None:
            self.live.add(s)
        else:
            s["won_chance"] = None
            self.show_spin(s)

    def show_spin(self, s):
        self.shown.append(s)
        chances = self.chances
        if chances is not None:
            chances.append(s["won_chance"])
        print(spin_line(s), flush=True)
        if self.page:
            self.page.publish(state="playing", spins=list(self.shown),
                              options=options_text(*self.settings),
                              pictures=self.page_pictures)

    def play(self, number):
        base_unit = self.base_unit
        if base_unit is None:  # a form the session refuses before it stakes anything
            base_unit = amount(self.asked_unit) if self.asked_unit != "best" else \
                Rotamat.get_base_units(CASINO, TABLE, CURRENCY)[0]
        print(f"Playing: base unit {base_unit}, balance {self.balance}, goal {self.goal}, "
              f"loss limit {self.max_loss}, settings {number or 'from the page'}", flush=True)
        if self.page:
            self.page_pictures = self.pictures()
            self.page.publish(state="playing", spins=[],
                              playing="the host is placing the first stake",
                              options=options_text(*self.settings),
                              pictures=self.page_pictures)
        self.started_at = time.time()  # the host's clock, for an interrupted session's row
        self.engine.Trekline_Strategy(CASINO, TABLE, CURRENCY, base_unit, self.balance,
                                      self.goal, self.max_loss, number, "player@example.org",
                                      "demo", True)

    def curve_so_far(self):
        """The spins, balances and stakes the host's graph holds now, with
        the spin settled since its last update (each point names the stake
        played on the spin after it)."""
        plot = self.watch.plot if self.watch is not None else None
        if plot is None:
            return [], [], []
        spins, balances, stakes = (list(x) for x in plot.curve())
        last = self.watch.last
        if spins and last is not None and last["spin"] == spins[-1] + 1:
            stakes[-1] = last["stake"]
            spins.append(last["spin"])
            balances.append(last["balance"])
            stakes.append(0)
        return spins, balances, stakes

    def spins_played(self):
        spins = self.curve_so_far()[0]
        return spins[-1] if spins else 0

    def keep_what_was_played(self):
        """After Ctrl-C or a stop signal: the spins so far, their picture, a
        summary and a row marked Interrupted in sessions.csv, each written
        whole into the partial folder (the engine's own files when the
        session had ended)."""
        work = self.records.work
        spins, balances, stakes = self.curve_so_far()
        ended = self.watch.record is not None  # the engine saved its own row
        if not ended:
            write_whole(work / "balance_spins.json", json.dumps(spins))
            write_whole(work / "balance_values.json", json.dumps(balances))
            final = amount(round(balances[-1], 2))
            duration = Rotamat.format_time(time.time() - self.started_at)
            row = [time.strftime("%d/%m/%Y", time.localtime(time.time())), CASINO, "Trekline",
                   self.base_unit, self.balance, self.goal, final, INTERRUPTED, duration]
            keep_the_row(work / "sessions.csv", row)
            lines = [f"  spins:             {spins[-1]}, then {INTERRUPTED.lower()}",
                     f"  balance:           {final} {CURRENCY} at the last spin, from "
                     f"{self.balance}",
                     f"  options:           {options_text(*self.settings)}, base unit "
                     f"{self.base_unit}, goal {self.goal}, loss limit {self.max_loss}",
                     f"  duration:          {duration} on the host's clock"]
            write_whole(work / "summary.txt", "Trekline demo session, interrupted\n" +
                        "\n".join(lines) + "\n")
        if ended and (work / "balance.png").exists():
            return
        figure = Trace_Plot.balance_figure(
            spins, balances, stakes, initial_balance=self.balance, goal=self.goal,
            max_loss=self.max_loss, outcome=self.watch.record[7] if ended else INTERRUPTED,
            currency=CURRENCY, won_chance=self.chances)
        Trace_Plot.save_picture(figure, work / "balance")

    def play_this_form(self, fields):
        self.base_unit = None
        self.end_the_live_odds()
        self.chances = None
        series = self.series_defaults()
        # The page's server refused such a form too.
        refusal = form_refusal(fields, self.defaults(), series)
        if refusal:
            raise NotOffered(refusal[0])
        self.take_the_page_s_amounts(page_amounts(fields, self.defaults(), series))
        try:
            self.prepare(form_settings(fields))
        except BadInput as e:  # the best base unit is more than the page's loss limit
            raise NotOffered(str(e)) from None
        # A page loaded again during the session shows these odds.
        self.page.carry(odds=page_odds_answer(self.odds, self.base_unit, self.chosen,
                                              self.balance, self.goal, self.max_loss,
                                              self.settings, self.dist, self.figures,
                                              self.double_zero))
        self.play(0)  # the engine reads the form file

    def play_session(self):
        """Plays the session, from the page's form or the command line's
        options; returns the settings played."""
        if not self.page:
            self.prepare(self.settings)
        self.ctx.use_the_faster_clock(self.args.speed)
        self.watch = TableWatch(self.on_spin, before_the_picture=self.live_odds_done)
        self.new_table()  # the same table, followed from now on
        if self.page:
            return form_settings(play_from_page(self.page, self.watch, self.play_this_form))
        self.play(self.settings)
        return self.settings

    def live_odds_done(self):
        """Every spin shown with its live chance; a failure of theirs is
        raised here."""
        if self.live is not None:
            self.live.finish()

    def report(self, settings):
        """The outcome, the summary (also into its file) and, on the page,
        the session's end with its picture."""
        self.live_odds_done()  # the session ended before its picture, too
        watch, args = self.watch, self.args
        record, spins_played = watch.record, watch.curve[0][-1]
        print(f"Outcome: {record[7]}  (final balance {record[6]}, duration {record[8]})")
        with working("the session's story and summary"):
            why = told(watch, self.base_unit, self.balance, self.goal, self.max_loss, settings)
            self.why, self.outcome = why, {"label": record[7], "final_balance": record[6],
                                           "spins": spins_played, "duration": record[8]}
            lines = summary(record, spins_played, self.base_unit, self.balance, self.goal,
                            self.max_loss, options_text(*settings), args.speed, why)
            if self.chosen:
                lines[0] += f"; {self.chosen}"
            if self.base_unit is not None:
                lines += played_odds_lines(self.odds)
            if self.figures:
                lines.append(simulated_rules_line(self.figures, self.odds))
            if self.dist is not None:
                self.draw_the_outcomes()
            if self.series is not None:
                self.draw_the_series()
            (self.records.work / "summary.txt").write_text(
                "Trekline demo session\n" + "\n".join(lines) + "\n")
        print(f"Summary (also in {self.records.out / 'summary.txt'}):")
        print("\n".join(lines))
        if self.page:
            pictures = self.pictures()
            self.page.publish(
                state="done", spins=list(self.shown), options=options_text(*settings),
                outcome=f"{record[7]}: final balance {record[6]} after "
                        f"{plural(spins_played, 'spin')}",
                stopped=f"Stopped: {why.why_stopped}.", label=f"{record[7]}: {why.why_label}.",
                picture=f"/balance.png?{time.monotonic_ns()}", pictures=pictures)
            self.page.wait_for_the_pictures(
                ["/balance.png"] + [url.split("?")[0] for url in pictures])

    def draw_the_outcomes(self):
        Trace_Plot.save_picture(outcomes_figure(self.dist), self.records.work / "outcomes")

    def draw_the_comparison(self, played):
        with working("the comparison's picture"):
            figure = comparison_figure(self.comparison, played, self.balance, self.goal,
                                       self.max_loss)
            Trace_Plot.save_picture(figure, self.records.work / "compare")

    def close_page(self):
        if self.page:
            self.page.stop()


def outcomes_figure(dist):
    """The endings by net and the lasting curve, the median, 90 % and 99 % marked."""
    from matplotlib.backends.backend_agg import FigureCanvasAgg

    d = distribution_summary(dist)
    marks = {50: d["median_spins"], 90: d["spins_90"], 99: d["spins_99"]}
    figure = pictures.outcomes_figure(dist["final"], dist["lasting"], marks, CURRENCY)
    FigureCanvasAgg(figure)
    return figure


def list_the_files(records):
    with working("the host's files into their folder"):
        moved = records.move_into_place()
    print(f"Files written by the host, in {records.out}:")
    for path in moved:
        name = path.name + ("/" if path.is_dir() else "")
        print(f"  {name:22s}{WRITTEN.get(path.name, '')}")
    return moved


# The pictures of the odds the page shows when the session wrote them.
PICTURES = ("compare.png", "outcomes.png", "bankroll.png")
SCHEMA = 2  # of the --json document: raised when a field changes its meaning or one is added


def document(demo, settings, moved):
    """The session as one JSON-ready object: the options, the odds, every
    spin, the outcome and why the session stopped."""
    args, f = demo.args, demo.figures
    estimates = None if f is None else {
        "rules": SIMULATED_RULES, "sessions": f["n"], "simulated": f["simulated"],
        "interval": list(f["interval"]), "exact": f["exact"],
        "gap_to_won": estimate_gap(f, demo.odds),
        "warning": OTHER_RULES if demo.odds is None else None}
    why = demo.why
    return {
        "schema": SCHEMA,
        "options": {"casino": CASINO, "table": TABLE, "currency": CURRENCY,
                    "base_unit": demo.base_unit, "base_unit_chosen": demo.chosen,
                    "balance": demo.balance, "goal": demo.goal, "max_loss": demo.max_loss,
                    "rounds": settings[0], "betting": settings[1], "mode": settings[2],
                    "seed": args.seed, "speed": args.speed, "estimates": not args.no_estimates,
                    "sessions": demo.sessions,
                    "bankroll": None if demo.asked_bankroll is None else
                    amount(demo.asked_bankroll)},
        "odds": {"as_played": demo.odds, "fair_bound": fair_bound(demo.goal, demo.max_loss),
                 "distribution": demo.dist,
                 "in_short": None if demo.dist is None else distribution_summary(demo.dist),
                 "loss_per_100_spins": None if demo.odds is None else
                 loss_per_100_spins(demo.odds),
                 "lost_but_up": None if demo.dist is None else lost_but_up(demo.dist),
                 "double_zero": demo.double_zero,
                 "simulated_rules": estimates},
        "comparison": demo.comparison,
        "series": demo.series,
        "spins": demo.every_spin,
        "outcome": demo.outcome,
        "stopped": {"stop": why.stop or None, "why": why.why_stopped,
                    "label_why": why.why_label},
        "files": {"out": str(demo.records.out), "written": [p.name for p in moved]},
    }


def preload_pictures():
    """Imports what the pictures are drawn with, on the main thread before
    any other starts: a compiled module loading while a thread starts hung
    the demo, or crashed it, on the host's platform."""
    import matplotlib.backends.backend_agg  # noqa: F401 - the compiled modules with it
    import matplotlib.backends.backend_svg  # noqa: F401
    import matplotlib.collections  # noqa: F401
    import matplotlib.figure  # noqa: F401
    import matplotlib.ticker  # noqa: F401


def main(argv, made, ctx):
    """Plays the session and says what came of it; returns the --json
    document. made: the records and the demo, once made, for what ends it."""
    args = made["args"] = parse_args(argv)
    preload_pictures()
    records = made["records"] = Records(args.out)
    ctx.out = records.out
    set_up_the_host(args)
    demo = made["demo"] = Demo(args, records, ctx)
    if args.with_page:
        demo.open_page()
    try:
        settings = demo.play_session()
        demo.report(settings)
    finally:
        demo.end_the_live_odds()
        demo.close_page()
    moved = list_the_files(records)
    return document(demo, settings, moved)


INTERRUPTED = "Interrupted"  # the outcome of a session stopped by Ctrl-C or a signal
# Signals that end the demo as Ctrl-C does, keeping what was played.
STOP_SIGNALS = tuple(getattr(signal, name) for name in ("SIGINT", "SIGTERM", "SIGHUP")
                     if hasattr(signal, name))


class Stopped(KeyboardInterrupt):
    """Ctrl-C, or a signal the demo takes as one."""

    def __init__(self, signum=signal.SIGINT):
        super().__init__(signum)
        self.signum = signum


def _stop(signum, frame):
    _ignore_the_stop_signals()
    raise Stopped(signum)


def _ignore_the_stop_signals():
    """One message, however many times Ctrl-C is pressed: the first ends the
    demo, the others are ignored while it ends."""
    if threading.current_thread() is threading.main_thread():
        for number in STOP_SIGNALS:
            signal.signal(number, signal.SIG_IGN)


def take_the_stop_signals():
    if threading.current_thread() is threading.main_thread():
        for number in STOP_SIGNALS:
            signal.signal(number, _stop)


def signal_words(signum):
    return "Ctrl-C" if signum == signal.SIGINT else signal.Signals(signum).name


def wants_json(argv):
    """--json, as the parser would read it (a prefix of it too)."""
    return any(len(a) >= 3 and "--json".startswith(a) for a in argv)


def stopped(made, e):
    """Ctrl-C or a stop signal: the exit status and the one line. What was
    played is kept whole in --out; a run with no spin leaves nothing."""
    _ignore_the_stop_signals()
    signum = getattr(e, "signum", signal.SIGINT)
    how, code = signal_words(signum), 128 + signum
    records, demo = made.get("records"), made.get("demo")
    spins = demo.spins_played() if demo is not None and records.played else 0
    if not spins:
        if records is not None:
            records.partial()  # the page, the form and the copied record only
        return code, f"demo: stopped by {how} before the first spin: nothing was kept"
    # Said at once; the files follow.
    if demo.watch.record is not None:  # the session had ended: the engine's own records
        made["said"] = (f"demo: stopped by {how} after the session's {plural(spins, 'spin')}: "
                        f"its records are kept in {records.out}")
    else:
        made["said"] = (f"demo: stopped by {how} after {plural(spins, 'spin')}: what was "
                        f"played is kept in {records.out}: the spins so far, the balance "
                        f"picture, the summary and a row marked {INTERRUPTED} in sessions.csv")
    say(made["said"])
    try:
        demo.keep_what_was_played()
        records.clear_scratch()
        records.move_into_place()
    except OSError as e:
        return code, not_all_written(records, e)
    return code, None


def say(line):
    """The one line that ends the demo; a terminal gone (SIGHUP) takes it
    with it, and what was played is kept all the same."""
    with contextlib.suppress(OSError):
        print(line, file=sys.stderr, flush=True)


def not_all_written(records, e):
    """A failure writing the records (a full disk): the scratch files go,
    and one line says where what was written whole is."""
    records.clear_scratch()
    where = [str(p) for p in (records.work, records.out) if p.is_dir() and any(p.iterdir())]
    return (f"demo: the records could not all be written ({e.strerror or e}): what was "
            f"written whole is in {' and '.join(where) or 'no folder'}")


def survive_any_text():
    """Every line printed, whatever text it holds (a path's undecodable
    byte, a lone surrogate a client sent): escaped, never an error."""
    for stream in (sys.stdout, sys.stderr):
        with contextlib.suppress(AttributeError, ValueError):
            stream.reconfigure(errors="backslashreplace")


def cli(argv=None):
    """The demo as a command: bad options, Ctrl-C, a stop signal and a
    failure to write the records end it with one line; with --json,
    standard output holds one JSON document whatever happens, with "error"
    when the run failed or was stopped."""
    survive_any_text()
    take_the_stop_signals()
    argv = sys.argv[1:] if argv is None else list(argv)
    as_json = wants_json(argv)
    ctx = Context()
    stdout = ctx.stdout
    made = {}
    doc, code, said = None, 0, None
    # Standard output holds the document alone; everything else said goes to
    # standard error, the engine's and the host's own lines too.
    with ctx, contextlib.redirect_stdout(ctx.stderr) if as_json else contextlib.nullcontext():
        try:
            doc = main(argv, made, ctx)
        except BadInput as e:
            if "records" in made:
                made["records"].partial()
            code, said = 2, f"demo: {e}"
        except KeyboardInterrupt as e:
            code, said = stopped(made, e)
        except BrokenPipeError:
            # The reader went away (demo | head): nothing more can be shown,
            # and what was played is kept as after Ctrl-C.
            os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
            with contextlib.suppress(OSError), contextlib.redirect_stderr(io.StringIO()):
                stopped(made, KeyboardInterrupt())
            return 1
        except OSError as e:
            if "records" not in made:
                raise
            code, said = 1, not_all_written(made["records"], e)
        finally:
            if "records" in made:
                made["records"].release()
        if said:
            say(said)
    if as_json:
        if doc is None:
            doc = {"schema": SCHEMA,
                   "error": (said or made.get("said", "stopped")).removeprefix("demo: ")}
        json.dump(doc, stdout, allow_nan=False)
        stdout.write("\n")
        stdout.flush()
    return code


if __name__ == "__main__":
    sys.exit(cli())
