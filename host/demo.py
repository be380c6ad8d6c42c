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


def parse_args(argv=None):
    p = _Parser(description=__doc__.splitlines()[0],
                formatter_class=argparse.ArgumentDefaultsHelpFormatter)
    p.add_argument("--base-unit", type=base_unit_value, default=1.0,
                   help="the stake that starts every round, at least 0.01; 'best': the table's "
                        "base unit with the best exact chance under the simulated rules")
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
    if args.base_unit != "best":
        check_base_unit(args.base_unit, args.max_loss, "--base-unit")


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


def estimate(Trekline, base_unit, balance, goal, max_loss):
    """The figures for these amounts: the 10,000-session estimate with its
    interval, the exact probability and the fair-game bound, in percent."""
    n = 10_000
    pct = Trekline.Trekline_Percentage(base_unit, balance, goal, max_loss, False)
    return {"n": n, "simulated": pct, "interval": wilson_interval(pct, n),
            "exact": Trekline.Trekline_Exact_Percentage(base_unit, balance, goal, max_loss),
            "bound": 100 * max_loss / (max_loss + goal)}


def estimate_lines(f, base_unit, options):
    low, high = f["interval"]
    return [
        f"Chance to reach the goal with base unit {base_unit}:",
        f"  {f['n']:,} simulated sessions:  {f['simulated']:.2f}% "
        f"(95% interval {low:.2f}% to {high:.2f}%)",
        f"  exact probability:         {f['exact']:.2f}%",
        f"  fair-game bound:           {f['bound']:.2f}% = max_loss / (max_loss + goal), "
        "which no strategy can beat",
        f"  These figures are for the simulated rules ({SIMULATED_RULES}), "
        f"not for the options played ({options}).",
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


def chance_line(f):
    low, high = f["interval"]
    return (f"  chance:            {f['simulated']:.2f}% of {f['n']:,} simulated sessions "
            f"({low:.2f}% to {high:.2f}%), exact {f['exact']:.2f}%, fair-game bound "
            f"{f['bound']:.2f}%, all for the simulated rules")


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
    # Two streams: the table's wheel, and the host's simulated one that the
    # estimates draw from, so a seed plays the same session with or without them.
    Oddsbook.seed(f"estimates {args.seed}")
    Rotamat.configure(out_dir=out, balance=amount(args.balance), seed=args.seed)

    import Trekline

    balance, goal, max_loss = amount(args.balance), amount(args.goal), amount(args.max_loss)
    settings = [args.rounds, WIN if args.betting == "winning" else SECOND, args.mode]
    chosen = None
    if args.base_unit == "best":
        best, best_pct = Trekline.Trekline_Exact_Optimal_Base_Unit(
            CASINO, TABLE, CURRENCY, balance, goal, max_loss)
        check_base_unit(best, max_loss, "--base-unit best chose")
        units = Rotamat.get_base_units(CASINO, TABLE, CURRENCY)
        chosen = (f"the best of the table's base units {units} for the simulated rules "
                  f"({SIMULATED_RULES}): exact chance {best_pct:.2f}%")
        print(f"Base unit {best}: {chosen}.")
        args.base_unit = best
    base_unit = amount(args.base_unit)

    figures = None
    if not args.no_estimates:
        figures = estimate(Trekline, base_unit, balance, goal, max_loss)
        options = "from the page" if args.with_page else options_text(*settings)
        print("\n".join(estimate_lines(figures, base_unit, options)))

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
            fields = play_from_page(page, seen, play)
        else:
            play(settings)
        record = seen["record"]
        spins_played = seen["curve"][0][-1]
        outcome = f"{record[7]}: final balance {record[6]} after {plural(spins_played, 'spin')}"
        print(f"Outcome: {record[7]}  (final balance {record[6]}, duration {record[8]})")
        if page:
            settings = [fields.get(k) for k in ("option_menu_trekline_rounds",
                                                "option_menu_trekline_betting",
                                                "option_menu_mode")]
        lines = summary(record, spins_played, base_unit, balance, goal, max_loss,
                        options_text(*settings), args.speed)
        if chosen:
            lines[0] += f", {chosen}"
        if figures:
            lines.append(chance_line(figures))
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
