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


def watch_the_table():
    """Prints a line per spin from what the engine asks of the host."""
    seen = {"stake": None, "dozen": None, "before": None, "spins": 0}
    wrapped = {}

    def wrap(name, after):
        original = getattr(Rotamat, name)
        wrapped[name] = original

        def op(*args, **kwargs):
            result = original(*args, **kwargs)
            after(args, result)
            return result
        setattr(Rotamat, name, op)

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
        print(f"spin {seen['spins']:4d}  stake {stake:8.2f} on dozen {dozen}  "
              f"result {result:2d}  {'won ' if won else 'lost'}  balance {after:9.2f}", flush=True)
        seen["stake"] = None

    def on_record(args, result):
        Trace_Plot.session["outcome"] = args[0][7]  # the graph's title

    wrap("find_best_combination", on_combination)
    wrap("save_data", on_record)
    wrap("click_at_base_unit", on_chip)
    wrap("click_on_twelve", on_twelve)
    wrap("result_check", on_result)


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
            "Demo Casino", "Table 1", "EUR", balance, goal, max_loss)
        print(f"Best of the table's base units {Rotamat.get_base_units('', '', '')}: "
              f"{best} ({best_pct}%)")
        Oddsbook.seed(args.seed)

    page = None
    if args.with_page:
        import frontend
        page = frontend.serve_for_demo(out)
        settings = 0

    Trace_Plot.session.update(goal=goal, max_loss=max_loss, currency="EUR")
    scale_time(args.speed)
    watch_the_table()
    print(f"Playing: base unit {base_unit}, balance {balance}, goal {goal}, "
          f"loss limit {max_loss}, settings {settings or 'from the page'}")
    Trekline.Trekline_Strategy("Demo Casino", "Table 1", "EUR", base_unit, balance, goal,
                               max_loss, settings, "player@example.org", "demo", True)
    if page:
        page.stop()

    with open(out / "sessions.csv") as f:
        last = f.read().splitlines()[-1].split(",")
    print(f"Outcome: {last[7]}  (final balance {last[6]}, duration {last[8]})")
    print("Files written by the host:")
    for name in ("balance_spins.json", "balance_values.json", "sessions.csv", "report.eml",
                 "balance.png", "balance.svg"):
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
