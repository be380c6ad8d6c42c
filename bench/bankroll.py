"""Times the bankroll's two operations beside the session's distribution
they are built on: for each set and number of sessions, the series' odds
and the bankroll needed (ruin 1 %), each as its ratio to one
Trekline_Session_Distribution of the same session. Prints one table; this
is not a test.

    .venv/bin/python bench/bankroll.py [--repeat K]
"""
from __future__ import annotations

import argparse
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path[:0] = [str(ROOT / "host")]

import Rotamat  # noqa: E402
import Trekline  # noqa: E402

WINNING = "Follow the winning dozen"
SETS = [
    (1, 100, 20, 60, [5, WINNING, "Normal"]),
    (1, 1000, 100, 500, [5, WINNING, "Normal"]),
    (0.5, 300.0, 50, 250, [10, WINNING, "Agressive"]),
]
SESSIONS = [30, 365, 3000]


def best_of(repeat, call):
    """(best seconds, what the call gave or None when it was refused)."""
    times, result = [], None
    for _ in range(repeat):
        start = time.perf_counter()
        try:
            result = call()
        except ValueError:
            result = None
        times.append(time.perf_counter() - start)
    return min(times), result


def cell(seconds, result, base):
    shown = f"{seconds * 1000:8.1f} ms {seconds / base:7.0f}x"
    return shown + (" refused" if result is None else "        ")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=3)
    repeat = parser.parse_args().repeat
    Rotamat.max_bets = lambda casino, table: [0, 0, 0, 0, 1000, 1000]
    print("unit, balance, goal, loss, rounds, mode | sessions |  distribution | "
          "series odds (ms, x distribution)   | bankroll needed")
    for args in SETS:
        base, _ = best_of(repeat, lambda: Trekline.Trekline_Session_Distribution(None, None, *args))
        for sessions in SESSIONS:
            odds = best_of(repeat, lambda: Trekline.Trekline_Bankroll_Odds(
                None, None, *args, bankroll=5 * args[3], sessions=sessions))
            needed = best_of(repeat, lambda: Trekline.Trekline_Bankroll_Needed(
                None, None, *args, sessions=sessions))
            name = ", ".join(map(str, (*args[:4], args[4][0], args[4][2])))
            print(f"{name:40} | {sessions:8} | {base * 1000:10.1f} ms | {cell(*odds, base)} | "
                  f"{cell(*needed, base)}")


if __name__ == "__main__":
    main()
