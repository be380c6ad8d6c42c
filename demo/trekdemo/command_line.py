"""The command line: its options, their checks and the words of a refusal."""
from __future__ import annotations

import argparse
import errno
import math
import os
import shutil
from pathlib import Path

import Rotamat
from trekdemo import bankroll_block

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


def amount(x):
    return int(x) if float(x).is_integer() else x


def options_text(rounds, betting, mode):
    follows = {WIN: "follow the winning dozen", SECOND: "follow the second to last winning dozen"}
    return f"rounds of {rounds} spins, {follows.get(betting, betting)}, mode {mode}"
