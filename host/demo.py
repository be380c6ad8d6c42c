"""Plays one live Trekline session on the stand-in host's simulated table.

The engine is unchanged; only the interpreter's clock and sleep are scaled
so that a session of many minutes plays in seconds.
"""
from __future__ import annotations

import argparse
import math
import os
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import Oddsbook  # noqa: E402
import Rotamat  # noqa: E402
import Trace_Plot  # noqa: E402

CASINO, TABLE, CURRENCY = "Demo Casino", "Table 1", "EUR"
PAGE_ROWS = 200  # the latest spins the page shows
WIN = "Follow the winning dozen"
SECOND = "Follow the second to last winning dozen"


# The engine settles to the cent only between levels within this of 0.
LARGEST_LEVEL = 1e11


class BadInput(Exception):
    """An option the demo refuses: said in one line, exit status 2."""


class _Parser(argparse.ArgumentParser):
    def error(self, message):
        raise BadInput(f"{message} (see --help)")


def parse_args(argv=None):
    p = _Parser(description=__doc__.splitlines()[0],
                formatter_class=argparse.ArgumentDefaultsHelpFormatter)
    p.add_argument("--base-unit", type=float, default=1.0,
                   help="the stake that starts every round, at least 0.01")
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
                   help="how many times faster than real time the host's clock runs")
    p.add_argument("--out", default="demo-output", help="folder for the host's records")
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
    for option, value in named.items():
        if not math.isfinite(value):
            raise BadInput(f"{option} must be a finite number, not {value}")
    for option in ("--base-unit", "--balance", "--goal", "--max-loss", "--speed"):
        if not named[option] > 0:
            raise BadInput(f"{option} must be above 0, not {shown(named[option])}")
    for option in ("--base-unit", "--balance", "--goal", "--max-loss"):
        if named[option] > LARGEST_LEVEL:
            raise BadInput(f"{option} {shown(named[option])} is beyond {LARGEST_LEVEL:g}, the "
                           "largest amount the engine keeps to the cent")
    if not round(args.base_unit, 2) >= 0.01:
        raise BadInput(f"--base-unit {shown(args.base_unit)} rounds to no stake: "
                       "it must be at least 0.01")
    if args.balance + args.goal > LARGEST_LEVEL:
        raise BadInput(f"--balance plus --goal is {shown(args.balance + args.goal)}, beyond "
                       f"{LARGEST_LEVEL:g}, the largest level the engine keeps to the cent")
    if args.max_loss > args.balance:
        raise BadInput(f"--max-loss {shown(args.max_loss)} is more than the starting balance "
                       f"{shown(args.balance)}: a player cannot lose money they do not have")
    if args.max_loss < round(args.base_unit, 2):
        raise BadInput(f"--max-loss {shown(args.max_loss)} is less than one stake of "
                       f"{shown(round(args.base_unit, 2))}: no bet could be placed")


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
            "record": None, "curve": []}

    def wrap(name, after):
        original = getattr(Rotamat, name)

        def op(*args, **kwargs):
            result = original(*args, **kwargs)
            after(args, result)
            return result
        setattr(Rotamat, name, op)

    def on_limits(args, result):
        seen["table"] = True  # the session got past its options

    def on_combination(args, result):
        seen["stake"] = args[3]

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


def summary(record, spins_played, base_unit, balance, goal, max_loss, options, speed):
    """The session in a few lines: what was asked, what was played, what came
    of it. The record's values are the engine's, as the host saved them."""
    return [
        f"  base unit:         {base_unit} {CURRENCY}",
        f"  starting balance:  {balance} {CURRENCY}",
        f"  goal:              {goal} {CURRENCY} of profit: the session stops at a balance "
        f"of {round(balance + goal, 2)} or more",
        f"  loss limit:        {max_loss} {CURRENCY}: no stake may take the balance below "
        f"{round(balance - max_loss, 2)}",
        f"  options:           {options}",
        f"  spins:             {spins_played}",
        f"  outcome:           {record[7]}, final balance {record[6]} {CURRENCY}",
        f"  duration:          {record[8]} on the host's clock (--speed {speed:g})",
    ]


def play_from_page(page, seen, play):
    """Plays from the page's form. A form the session refuses before it
    touches the table (another strategy was submitted) is said in one line and
    emptied, and the page asks again. Returns the form played."""
    while True:
        fields = page.wait_for_form()
        try:
            play(0)
            return fields
        except (TypeError, ValueError) as e:
            if seen["table"]:
                raise
            print(f"The page's form was refused: {e}; the page asks again.", flush=True)
            page.clear_form()
            page.publish(state="refused", message=str(e))


def main(argv=None):
    args = parse_args(argv)
    out = Path(args.out).resolve()
    out.mkdir(parents=True, exist_ok=True)
    os.environ["ROTAMAT_OUT"] = str(out)
    Oddsbook.seed(args.seed)
    Rotamat.configure(out_dir=out, balance=amount(args.balance))

    import Trekline

    base_unit, balance = amount(args.base_unit), amount(args.balance)
    goal, max_loss = amount(args.goal), amount(args.max_loss)
    settings = [args.rounds, WIN if args.betting == "winning" else SECOND, args.mode]

    if not args.no_estimates:
        pct = Trekline.Trekline_Percentage(base_unit, balance, goal, max_loss, False)
        print(f"Estimated chance to reach the goal with base unit {base_unit}: {pct}%")
        best, best_pct = Trekline.Trekline_Optimal_Base_Unit(
            CASINO, TABLE, CURRENCY, balance, goal, max_loss)
        print(f"Best of the table's base units {Rotamat.get_base_units('', '', '')}: "
              f"{best} ({best_pct}%)")
        Oddsbook.seed(args.seed)

    Trace_Plot.session.update(goal=goal, max_loss=max_loss, currency=CURRENCY)
    picture = out / "balance.png"
    picture.unlink(missing_ok=True)
    page = None
    if args.with_page:
        import frontend
        page = frontend.serve_for_demo(out, files={"/balance.png": picture})
    spins = []

    def on_spin(s):
        spins.append(s)
        print(spin_line(s), flush=True)
        if page:
            page.publish(state="playing", spins=spins[-PAGE_ROWS:])

    def play(number):
        print(f"Playing: base unit {base_unit}, balance {balance}, goal {goal}, "
              f"loss limit {max_loss}, settings {number or 'from the page'}", flush=True)
        if page:
            page.publish(state="playing", spins=[], playing="the host is placing the first stake")
        Trekline.Trekline_Strategy(CASINO, TABLE, CURRENCY, base_unit, balance, goal, max_loss,
                                   number, "player@example.org", "demo", True)

    scale_time(args.speed)
    seen = watch_the_table(on_spin)
    try:
        if page:
            play_from_page(page, seen, play)
        else:
            play(settings)
        record = seen["record"]
        spins_played = seen["curve"][0][-1]
        outcome = f"{record[7]}: final balance {record[6]} after {plural(spins_played, 'spin')}"
        print(f"Outcome: {record[7]}  (final balance {record[6]}, duration {record[8]})")
        if page:
            fields = page.submitted[-1]
            options = options_text(fields.get("option_menu_trekline_rounds"),
                                   fields.get("option_menu_trekline_betting"),
                                   fields.get("option_menu_mode"))
        else:
            options = options_text(*settings)
        lines = summary(record, spins_played, base_unit, balance, goal, max_loss, options,
                        args.speed)
        (out / "summary.txt").write_text("Trekline demo session\n" + "\n".join(lines) + "\n")
        print(f"Summary (also in {out / 'summary.txt'}):")
        print("\n".join(lines))
        if page:
            page.publish(state="done", spins=spins[-PAGE_ROWS:], outcome=outcome,
                         picture=f"/balance.png?{time.monotonic_ns()}")
            if not page.wait_served("/balance.png", 30):
                print("The page did not fetch the balance picture within 30 seconds.")
    finally:
        if page:
            page.stop()
    print("Files written by the host:")
    for name in ("balance_spins.json", "balance_values.json", "sessions.csv", "report.eml",
                 "balance.png", "balance.svg", "summary.txt"):
        print(f"  {out / name}")


def cli(argv=None):
    """The demo as a command: bad options and Ctrl-C end it with one line."""
    try:
        main(argv)
    except BadInput as e:
        print(f"demo: {e}", file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        print("demo: stopped by Ctrl-C", file=sys.stderr)
        return 130
    except BrokenPipeError:
        # The reader went away (demo | head): nothing more can be shown.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(cli())
