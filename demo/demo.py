"""Plays one live Trekline session on the stand-in host's simulated table.

The engine is unchanged; only the interpreter's clock and sleep are scaled
so that a session of many minutes plays in seconds.
"""
from __future__ import annotations

import argparse
import contextlib
import math
import os
import shutil
import sys
import threading
import time
from pathlib import Path

# The stand-in host's modules come from host/ (demo.sh puts it on PYTHONPATH),
# as a real host's own modules are importable in its interpreter.
import Oddsbook
import Rotamat
import Trace_Plot
import story

CASINO, TABLE, CURRENCY = "Demo Casino", "Table 1", "EUR"
PAGE_ROWS = 200  # the latest spins the page shows
WIN = "Follow the winning dozen"
SECOND = "Follow the second to last winning dozen"


# The host's clock stays in its calendar (it ends at the year 9999) for a day
# of real time at the fastest speed; below the slowest, one pass of the
# session would take minutes.
SLOWEST, FASTEST = 0.01, 1e6


class BadInput(Exception):
    """An option the demo refuses: said in one line, exit status 2."""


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
                   help="the stake that starts every round, in whole cents; 'best': the "
                        "table's base unit with the best exact chance of Won for the session "
                        "as played")
    p.add_argument("--balance", type=float, default=100.0, help="starting balance")
    p.add_argument("--goal", type=float, default=20.0,
                   help="profit to reach: the session stops at balance + goal")
    p.add_argument("--max-loss", type=float, default=60.0,
                   help="loss limit, at most the balance: no stake may take the balance "
                        "below balance - max-loss")
    p.add_argument("--rounds", type=int, default=5, choices=(5, 10),
                   help="round's length: spins between two raises of the stake")
    p.add_argument("--betting", choices=("winning", "second"), default="winning",
                   help="follow the winning dozen, or the second to last")
    p.add_argument("--mode", choices=("Normal", "Agressive"), default="Normal",
                   help='the host\'s spelling; "Agressive" selects the aggressive rules')
    p.add_argument("--seed", type=int, default=7, help="seed of the simulated table's wheel")
    p.add_argument("--speed", type=float, default=2000.0,
                   help=f"how many times faster than real time the host's clock runs, "
                        f"{SLOWEST:g} to {FASTEST:g}")
    p.add_argument("--out", default="demo-output",
                   help="folder for the host's records, from the folder demo.sh is called in")
    p.add_argument("--no-estimates", action="store_true", help="skip the success estimates")
    p.add_argument("--with-page", action="store_true",
                   help="pick the options in the browser on the host's page instead")
    args = p.parse_args(argv)
    check_options(args)
    return args


def shown(x):
    return str(amount(x)) if math.isfinite(x) else str(x)


def check_options(args):
    """Refuses, before anything runs, what the engine or a player could not
    play: each with one line."""
    named = {"--base-unit": args.base_unit, "--balance": args.balance, "--goal": args.goal,
             "--max-loss": args.max_loss, "--speed": args.speed}
    if args.base_unit == "best":
        del named["--base-unit"]  # checked once chosen
    for option, value in named.items():
        if not math.isfinite(value):
            raise BadInput(f"{option} must be a finite number, not {value}")
    for option, value in named.items():
        if not value > 0:
            raise BadInput(f"{option} must be above 0, not {shown(value)}")
    from Trekline import largest_level  # the engine settles to the cent within it

    for option, value in named.items():
        if option != "--speed" and value > largest_level:
            raise BadInput(f"{option} {shown(value)} is beyond {largest_level:g}, the "
                           "largest amount the engine keeps to the cent")
    if args.balance + args.goal > largest_level:
        raise BadInput(f"--balance plus --goal is {shown(args.balance + args.goal)}, beyond "
                       f"{largest_level:g}, the largest level the engine keeps to the cent")
    if args.max_loss > args.balance:
        raise BadInput(f"--max-loss {shown(args.max_loss)} is more than the starting balance "
                       f"{shown(args.balance)}: a player cannot lose money they do not have")
    if not SLOWEST <= args.speed <= FASTEST:
        raise BadInput(f"--speed {args.speed:g} is outside {SLOWEST:g} to {FASTEST:g}, what "
                       "the host's clock can take")
    if args.base_unit != "best":
        check_base_unit(args.base_unit, args.max_loss, "--base-unit")
    for option, value in named.items():
        if option != "--speed" and round(value, 2) != value:
            raise BadInput(f"{option} {value} is finer than a cent: the simulated and the live "
                           "rules would round it differently")
    args.out = check_out(args.out)


def caller_folder():
    # demo.sh runs from the repository; it names the folder it was called in.
    return Path(os.environ.get("TREKLINE_DEMO_CALLER") or os.getcwd())


def check_out(text):
    """The records' folder, from the caller's folder: refused when empty, a
    file, under a file, or where nothing can be written."""
    if not text.strip():
        raise BadInput("--out must name a folder, not an empty text")
    out = Path(os.path.abspath(caller_folder() / Path(text).expanduser()))
    if out.exists() and not out.is_dir():
        raise BadInput(f"--out {out} is a file, not a folder")
    above = out
    while not above.exists():
        above = above.parent
    if not above.is_dir():
        raise BadInput(f"--out {out} lies under the file {above}")
    if not os.access(above, os.W_OK | os.X_OK):
        raise BadInput(f"--out {out}: the folder {above} is not writable")
    return out


def check_base_unit(base_unit, max_loss, source):
    if not round(base_unit, 2) >= 0.01:
        raise BadInput(f"{source} {shown(base_unit)} rounds to no stake: "
                       "it must be at least 0.01")
    if max_loss < round(base_unit, 2):
        raise BadInput(f"--max-loss {shown(max_loss)} is less than one stake of "
                       f"{shown(round(base_unit, 2))}: no bet could be placed")


# The rules the simulator and the exact figures follow, whatever the live
# options are.
SIMULATED_RULES = "rounds of five spins, always on the first dozen"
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
    if not sys.stderr.isatty():
        yield
        return
    from rich.console import Console
    from rich.progress import Progress, SpinnerColumn, TextColumn, TimeElapsedColumn

    with Progress(SpinnerColumn(), TextColumn("{task.description}"), TimeElapsedColumn(),
                  console=Console(stderr=True), transient=True) as progress:
        progress.add_task(what, total=None)
        yield


def over_the_state_cap(e):
    return isinstance(e, ValueError) and "exact_state_limit" in str(e)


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


def estimate(Trekline, base_unit, balance, goal, max_loss):
    """The figures for these amounts: the 10,000-session estimate with its
    interval, the exact probability (None over the state cap) and the
    fair-game bound, in percent."""
    n = 10_000
    with working(f"{n:,} simulated sessions"):
        pct = Trekline.Trekline_Percentage(base_unit, balance, goal, max_loss, False)
    return {"n": n, "simulated": pct, "interval": wilson_interval(pct, n),
            "exact": exact_or_none(Trekline.Trekline_Exact_Percentage, base_unit, balance, goal,
                                   max_loss),
            "bound": 100 * max_loss / (max_loss + goal)}


def estimate_lines(f, base_unit, options):
    low, high = f["interval"]
    return [
        f"Chance to reach the goal with base unit {base_unit}, under the simulated rules "
        f"({SIMULATED_RULES}), not the options played ({options}):",
        f"  simulated rules, {f['n']:,} simulated sessions:  {f['simulated']:.2f}% "
        f"(95% interval {low:.2f}% to {high:.2f}%)",
        f"  simulated rules, exact probability:         " +
        (f"{f['exact']:.2f}%" if f["exact"] is not None else "none, too many states"),
        f"  any rules, fair-game bound:                 {f['bound']:.2f}% = max_loss / "
        "(max_loss + goal), which no strategy can beat",
    ]


LABELS = ("Won", "Lost", "Table Limit", "Tied")
ODDS_TOO_MANY_STATES = "too many states for the session's exact odds: none shown"


def session_odds(Trekline, base_unit, balance, goal, max_loss, settings):
    """The exact odds of the session as it is played with these options at
    this table, or None, with one line, when its chain is over the cap."""
    try:
        with working("the session's odds: solving its chain"):
            return Trekline.Trekline_Session_Odds(CASINO, TABLE, base_unit, balance, goal,
                                                  max_loss, settings)
    except ValueError as e:
        if not over_the_state_cap(e):
            raise
        print(ODDS_TOO_MANY_STATES, flush=True)
        return None


def chances_text(odds):
    return ", ".join(f"{label} {odds[label]:.2f}%" for label in LABELS)


def averages_text(odds):
    return (f"{odds['spins']:.1f} spins, net {odds['net']:+.2f} {CURRENCY}, staked "
            f"{odds['staked']:.2f} {CURRENCY}")


def odds_lines(odds, base_unit, options):
    if odds is None:
        return [f"  the session as played ({options}): {ODDS_TOO_MANY_STATES}"]
    return [
        f"Odds of the session as played with base unit {base_unit} ({options}, at this table):",
        f"  the session as played, exact:    {chances_text(odds)}",
        f"  the session as played, average:  {averages_text(odds)}",
    ]


def amount(x):
    return int(x) if float(x).is_integer() else x


def scale_time(speed):
    real_sleep, real_time = time.sleep, time.time
    origin = real_time()
    time.sleep = lambda seconds: real_sleep(seconds / speed)
    time.time = lambda: origin + (real_time() - origin) * speed


def watch_the_table(on_spin):
    """Follows what the engine asks of the host: hands each settled spin to
    on_spin and keeps the session's record."""
    seen = {"stake": None, "dozen": None, "before": None, "spins": 0, "table": False,
            "record": None, "curve": [], "stakes": [], "limits": None}

    def wrap(name, after):
        original = getattr(Rotamat, name)

        def op(*args, **kwargs):
            result = original(*args, **kwargs)
            after(args, result)
            return result
        setattr(Rotamat, name, op)

    def on_limits(args, result):
        if threading.current_thread() is not threading.main_thread():
            return  # the page's question for the odds, not the session
        seen["table"] = True  # the session got past its options
        seen["limits"] = list(result)
        Trace_Plot.session["limits"] = list(result)

    def on_combination(args, result):
        seen["stake"] = args[3]
        seen["stakes"].append(args[3])

    def on_chip(args, result):
        seen["before"] = args[4]

    def on_twelve(args, result):
        seen["dozen"] = args[2]

    def on_result(args, result):
        if args[2] != 1 or seen["stake"] is None or Rotamat.table_state.phase != "settled":
            return
        seen["spins"] += 1
        stake, dozen = seen["stake"], seen["dozen"]
        won = dozen == (result - 1) // 12 + 1 if 1 <= result <= 36 else False
        after = round(seen["before"] - stake + (3 * stake if won else 0), 2)
        on_spin({"spin": seen["spins"], "stake": stake, "dozen": dozen, "result": result,
                 "won": won, "balance": after})
        seen["stake"] = None

    def on_curve(args, result):
        seen["curve"].append(list(args[0]))  # spins, then balances

    def on_record(args, result):
        seen["record"] = list(args[0])
        Trace_Plot.session["outcome"] = args[0][7]  # the graph's title

    wrap("max_bets", on_limits)
    wrap("find_best_combination", on_combination)
    wrap("click_at_base_unit", on_chip)
    wrap("click_on_twelve", on_twelve)
    wrap("result_check", on_result)
    wrap("save_balance", on_curve)
    wrap("save_data", on_record)
    return seen


def spin_line(s):
    return (f"spin {s['spin']:4d}  stake {s['stake']:8.2f} on dozen {s['dozen']}  "
            f"result {s['result']:2d}  {'won ' if s['won'] else 'lost'}  "
            f"balance {s['balance']:9.2f}")


def plural(n, word):
    return f"{n} {word}" if n == 1 else f"{n} {word}s"


def options_text(rounds, betting, mode):
    follows = {WIN: "follow the winning dozen", SECOND: "follow the second to last winning dozen"}
    return f"rounds of {rounds} spins, {follows.get(betting, betting)}, mode {mode}"


def told(seen, base_unit, balance, goal, max_loss, settings):
    """Why the session stopped, from the curve, the stakes asked and the limits."""
    spins, balances = seen["curve"][0], seen["curve"][1]
    return story.replay(spins, balances, seen["stakes"] + [0], initial_balance=balance,
                        base_unit=base_unit, goal=goal, max_loss=max_loss, rounds=settings[0],
                        mode=settings[2], limits=seen["limits"])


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
        f"  duration:          {record[8]} on the host's clock (--speed {speed:g})",
    ]


def chance_line(f):
    low, high = f["interval"]
    exact = f"exact {f['exact']:.2f}%" if f["exact"] is not None else "no exact figure"
    return (f"  chance:            {f['simulated']:.2f}% of {f['n']:,} simulated sessions "
            f"({low:.2f}% to {high:.2f}%), {exact}, fair-game bound "
            f"{f['bound']:.2f}%, all for the simulated rules")


def played_odds_lines(odds):
    if odds is None:
        return [f"  odds as played:    {ODDS_TOO_MANY_STATES}"]
    return [f"  odds as played:    {chances_text(odds)}, exact, for these options at this table",
            f"  on average:        {averages_text(odds)}, for the session as played"]


def form_settings(fields):
    """The settings as the session reads them from the form: the round's
    length as an integer when the form holds one."""
    rounds = fields.get("option_menu_trekline_rounds")
    rounds = int(rounds) if isinstance(rounds, str) and rounds.isdigit() else rounds
    return [rounds, fields.get("option_menu_trekline_betting"), fields.get("option_menu_mode")]


def refusal_words(fields):
    """Why the page's form was refused, as the player chose on the page: no
    field ids."""
    strategy = fields.get("option_menu_strategy")
    rounds, betting, mode = form_settings(fields)
    if not strategy:
        return "no strategy was chosen"
    if strategy != "Trekline":
        return f"the strategy chosen is {strategy}, not Trekline"
    missing = [name for name, value in (("its round's length", rounds),
                                        ("its betting option", betting), ("a mode", mode))
               if value in (None, "")]
    if missing:
        return "Trekline was chosen without " + " and ".join(missing)
    if not isinstance(rounds, int):
        return f"the round's length {rounds} is not a whole number"
    return "the host could not read the options"


def play_from_page(page, seen, play):
    """Plays from the page's form. A form the session refuses before it
    touches the table (another strategy was submitted) is said in one line and
    emptied, and the page asks again. Returns the form played."""
    while True:
        fields = page.wait_for_form()
        try:
            play(fields)
            return fields
        except (TypeError, ValueError) as e:
            if seen["table"]:
                raise
            words = refusal_words(fields)
            print(f"The page's form was refused: {words} ({e}); the page asks again.",
                  flush=True)
            page.clear_form()
            page.publish(state="refused", message=words)


class Records:
    """The host's files for this session, written into a new folder beside
    the records' folder and moved into it when the session is over: an
    interrupted run leaves the previous session's files whole."""

    def __init__(self, out):
        self.out = out
        try:
            out.parent.mkdir(parents=True, exist_ok=True)
            self.work = out.parent / f"{out.name}.partial-{os.getpid()}"
            self.work.mkdir()
        except OSError as e:
            raise BadInput(f"--out {out}: cannot write there ({e.strerror})") from None
        # The host's record of sessions is appended to, never rewritten.
        if (out / "sessions.csv").is_file():
            shutil.copy2(out / "sessions.csv", self.work / "sessions.csv")

    def partial(self):
        """Where the partial files are, or None (and the folder is gone) when
        nothing was written."""
        if self.work.is_dir() and not any(self.work.iterdir()):
            self.work.rmdir()
        return self.work if self.work.is_dir() else None

    def move_into_place(self):
        """Moves every file and folder written; returns their new paths."""
        self.out.mkdir(parents=True, exist_ok=True)
        moved = []
        for entry in sorted(self.work.iterdir()):
            target = self.out / entry.name
            if target.is_dir() and not target.is_symlink():
                shutil.rmtree(target)
            os.replace(entry, target)
            moved.append(target)
        self.work.rmdir()
        return moved


WRITTEN = {"balance_spins.json": "the balance curve's spins",
           "balance_values.json": "the balance curve's balances",
           "sessions.csv": "the host's record of sessions, one row added per session",
           "report.eml": "the session's report as a message file",
           "balance.png": "the balance picture", "balance.svg": "the balance picture",
           "summary.txt": "this summary", "site": "the host's page as the installer patched it",
           "appdata": "the per-user data folder with the form file"}


def pick_base_unit(Trekline, balance, goal, max_loss, settings):
    """--base-unit best: the table's base unit with the best chance of "Won"
    for the session as played; over the state cap, the best sampled chance
    under the simulated rules. Returns (base unit, how it was chosen)."""
    units = Rotamat.get_base_units(CASINO, TABLE, CURRENCY)
    try:
        with working("the best base unit for the session as played"):
            best, pct = Trekline.Trekline_Session_Optimal_Base_Unit(
                CASINO, TABLE, CURRENCY, balance, goal, max_loss, settings)
        how = (f"the best of the table's base units {units} for the session as played "
               f"({options_text(*settings)}): exact chance of Won {pct:.2f}%")
    except ValueError as e:
        if not over_the_state_cap(e):
            raise
        print(ODDS_TOO_MANY_STATES, flush=True)
        with working("the base units' sampled chances"):
            best, pct = Trekline.Trekline_Optimal_Base_Unit(CASINO, TABLE, CURRENCY, balance,
                                                            goal, max_loss)
        how = (f"the best of the table's base units {units} by 10,000 sessions each under "
               f"the simulated rules ({SIMULATED_RULES}): {pct:.2f}%")
    check_base_unit(best, max_loss, "--base-unit best chose")
    return amount(best), how


def form_problem(fields):
    """What keeps the form from a session, in the player's words; None when
    it holds Trekline's three options."""
    words = refusal_words(fields)
    return None if words == "the host could not read the options" else words


def main(argv=None, records_made=None):
    args = parse_args(argv)
    records = Records(args.out)
    if records_made:
        records_made(records)
    work = records.work
    os.environ["ROTAMAT_OUT"] = str(work)
    if args.speed < 1:
        print(f"The host's clock runs {1 / args.speed:g} times slower than real time: each "
              f"pass of the session takes about {1 / args.speed:g} s.", flush=True)
    # Two streams: the table's wheel, and the host's simulated one that the
    # estimates draw from, so a seed plays the same session with or without them.
    Oddsbook.seed(f"estimates {args.seed}")
    Rotamat.configure(out_dir=work, balance=amount(args.balance), seed=args.seed)

    import Trekline

    balance, goal, max_loss = amount(args.balance), amount(args.goal), amount(args.max_loss)
    game = {"settings": [args.rounds, WIN if args.betting == "winning" else SECOND, args.mode],
            "base_unit": None, "chosen": None, "figures": None, "odds": None}

    def base_unit_for(settings):
        if args.base_unit != "best":
            return amount(args.base_unit), None
        return pick_base_unit(Trekline, balance, goal, max_loss, settings)

    def prepare(settings):
        """Everything the demo says before it plays these options."""
        base_unit, chosen = base_unit_for(settings)
        if chosen:
            print(f"Base unit {base_unit}: {chosen}.")
        game.update(settings=settings, base_unit=base_unit, chosen=chosen)
        if not args.no_estimates:
            game["figures"] = estimate(Trekline, base_unit, balance, goal, max_loss)
            print("\n".join(estimate_lines(game["figures"], base_unit,
                                           options_text(*settings))))
            game["odds"] = session_odds(Trekline, base_unit, balance, goal, max_loss, settings)
            print("\n".join(odds_lines(game["odds"], base_unit, options_text(*settings))))
        Trace_Plot.session.update(base_unit=base_unit, rounds=settings[0], mode=settings[2])

    def odds_for_the_page(fields):
        """The page's question before Start: the odds for the options chosen."""
        problem = form_problem(fields)
        if problem:
            return {"problem": problem}
        settings = form_settings(fields)
        base_unit, chosen = base_unit_for(settings)
        odds = Trekline.Trekline_Session_Odds(CASINO, TABLE, base_unit, balance, goal,
                                              max_loss, settings)
        return {**odds, "base_unit": base_unit, "chosen": chosen,
                "amounts": f"base unit {base_unit}, balance {balance}, goal {goal}, "
                           f"loss limit {max_loss} {CURRENCY}",
                "chances": chances_text(odds), "averages": averages_text(odds)}

    Trace_Plot.session.update(goal=goal, max_loss=max_loss, currency=CURRENCY)
    picture = work / "balance.png"
    page = None
    if args.with_page:
        import frontend
        page = frontend.serve_for_demo(work, files={"/balance.png": picture},
                                       odds=odds_for_the_page)
    spins = []

    def on_spin(s):
        spins.append(s)
        print(spin_line(s), flush=True)
        if page:
            page.publish(state="playing", spins=spins[-PAGE_ROWS:],
                         options=options_text(*form_settings(page.submitted[-1])))

    def play(number):
        base_unit = game["base_unit"]
        if base_unit is None:  # a form the session refuses before it stakes anything
            base_unit = amount(args.base_unit) if args.base_unit != "best" else \
                Rotamat.get_base_units(CASINO, TABLE, CURRENCY)[0]
        print(f"Playing: base unit {base_unit}, balance {balance}, goal {goal}, "
              f"loss limit {max_loss}, settings {number or 'from the page'}", flush=True)
        if page:
            page.publish(state="playing", spins=[], playing="the host is placing the first stake",
                         options=options_text(*form_settings(page.submitted[-1])))
        Trekline.Trekline_Strategy(CASINO, TABLE, CURRENCY, base_unit, balance, goal, max_loss,
                                   number, "player@example.org", "demo", True)

    def play_this_form(fields):
        game["base_unit"] = None
        if form_problem(fields) is None:
            prepare(form_settings(fields))
        play(0)

    if not page:
        prepare(game["settings"])
    scale_time(args.speed)
    seen = watch_the_table(on_spin)
    try:
        if page:
            fields = play_from_page(page, seen, play_this_form)
            settings = form_settings(fields)
        else:
            settings = game["settings"]
            play(settings)
        base_unit = game["base_unit"]
        record = seen["record"]
        spins_played = seen["curve"][0][-1]
        outcome = f"{record[7]}: final balance {record[6]} after {plural(spins_played, 'spin')}"
        print(f"Outcome: {record[7]}  (final balance {record[6]}, duration {record[8]})")
        why = told(seen, base_unit, balance, goal, max_loss, settings)
        lines = summary(record, spins_played, base_unit, balance, goal, max_loss,
                        options_text(*settings), args.speed, why)
        if game["chosen"]:
            lines[0] += f"; {game['chosen']}"
        if game["figures"]:
            lines.append(chance_line(game["figures"]))
            lines += played_odds_lines(game["odds"])
        (work / "summary.txt").write_text("Trekline demo session\n" + "\n".join(lines) + "\n")
        print(f"Summary (also in {records.out / 'summary.txt'}):")
        print("\n".join(lines))
        if page:
            page.publish(state="done", spins=spins[-PAGE_ROWS:], outcome=outcome,
                         options=options_text(*settings),
                         stopped=f"Stopped: {why.why_stopped}.",
                         label=f"{record[7]}: {why.why_label}.",
                         picture=f"/balance.png?{time.monotonic_ns()}")
            page.wait_for_the_picture("/balance.png")
    finally:
        if page:
            page.stop()
    print(f"Files written by the host, in {records.out}:")
    for path in records.move_into_place():
        name = path.name + ("/" if path.is_dir() else "")
        print(f"  {name:22s}{WRITTEN.get(path.name, '')}")


def cli(argv=None):
    """The demo as a command: bad options and Ctrl-C end it with one line."""
    made = []
    try:
        main(argv, made.append)
    except BadInput as e:
        if made:
            made[0].partial()
        print(f"demo: {e}", file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        where = made[0].partial() if made else None
        kept = f"; the partial files are in {where}" if where else ""
        if where and made[0].out.is_dir() and any(made[0].out.iterdir()):
            kept += f", and {made[0].out} keeps the previous session's whole"
        print(f"demo: stopped by Ctrl-C{kept}", file=sys.stderr)
        return 130
    except BrokenPipeError:
        # The reader went away (demo | head): nothing more can be shown.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(cli())
