"""Plays one live Trekline session on the stand-in host's simulated table.

The engine is unchanged; only the interpreter's clock and sleep are scaled
so that a session of many minutes plays in seconds.
"""
from __future__ import annotations

import argparse
import os
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import Oddsbook  # noqa: E402
import Rotamat  # noqa: E402

WIN = "Follow the winning dozen"
SECOND = "Follow the second to last winning dozen"


def parse_args(argv=None):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--base-unit", type=float, default=1.0)
    p.add_argument("--balance", type=float, default=100.0, help="starting balance")
    p.add_argument("--goal", type=float, default=20.0, help="profit to reach")
    p.add_argument("--max-loss", type=float, default=60.0, help="loss limit")
    p.add_argument("--rounds", type=int, default=5, choices=(5, 10), help="round's length")
    p.add_argument("--betting", choices=("winning", "second"), default="winning",
                   help="follow the winning dozen, or the second to last")
    p.add_argument("--mode", default="Normal", help='"Agressive" selects the aggressive rules')
    p.add_argument("--seed", type=int, default=7, help="seed of the simulated wheel")
    p.add_argument("--speed", type=float, default=2000.0, help="how much faster than real time")
    p.add_argument("--out", default="demo-output", help="folder for the host's records")
    p.add_argument("--no-estimates", action="store_true", help="skip the success estimates")
    p.add_argument("--with-page", action="store_true",
                   help="pick the options in the browser on the host's page instead")
    return p.parse_args(argv)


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
              f"result {result:2d}  {'won ' if won else 'lost'}  balance {after:9.2f}")
        seen["stake"] = None

    wrap("find_best_combination", on_combination)
    wrap("click_at_base_unit", on_chip)
    wrap("click_on_twelve", on_twelve)
    wrap("result_check", on_result)


def main(argv=None):
    args = parse_args(argv)
    out = Path(args.out).resolve()
    out.mkdir(parents=True, exist_ok=True)
    os.environ["ROTAMAT_OUT"] = str(out)
    Oddsbook.seed(args.seed)
    Rotamat.configure(out_dir=out)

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
                 "balance.svg"):
        print(f"  {out / name}")


if __name__ == "__main__":
    main()
