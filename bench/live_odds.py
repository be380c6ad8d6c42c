"""Times the demo's live odds beside the session they follow.

Each case is played twice in turn by the demo in a child process, with the
live odds and without them (the same seed plays the same spins): the
session's own seconds (Trekline_Strategy, first stake to the picture)
side by side, the seconds the live solves took on their thread, and how
long the demo waited after the last spin for the chances not yet shown.
Prints one table; this is not a test.

    .venv/bin/python bench/live_odds.py [--repeat K]
"""
from __future__ import annotations

import argparse
import contextlib
import io
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent

CASES = {
    "defaults": [],
    "base unit 0.1": ["--base-unit", "0.1"],
    "1000, 500, 1000, seed 2": ["--balance", "1000", "--goal", "500", "--max-loss", "1000",
                                "--seed", "2"],
    "10000, 5000, 5000": ["--balance", "10000", "--goal", "5000", "--max-loss", "5000"],
}
SPEEDS = (20000, 2000)


def child(live, args):
    """Plays the demo in this process; prints what was measured as JSON."""
    sys.path[:0] = [str(ROOT / "host"), str(ROOT / "demo")]
    from trekdemo import run as command, session

    measured = {"session": 0.0, "solving": 0.0, "solves": 0, "wait": None}
    if not live:
        session.LIVE_LAG = -1.0  # every solve over it: no live odds
    chance, play, done = session.live_chance, session.Demo.play, session.Demo.live_odds_done

    def timed_chance(*a):
        started = time.perf_counter()
        try:
            return chance(*a)
        finally:
            measured["solving"] += time.perf_counter() - started
            measured["solves"] += 1

    def timed_play(self, number):
        measured["started"] = time.perf_counter()
        return play(self, number)

    def timed_done(self):
        started = time.perf_counter()
        done(self)
        if measured["wait"] is None:  # the first: after the last spin, before the picture
            measured["session"] = started - measured["started"]
            measured["wait"] = time.perf_counter() - started

    session.live_chance, session.Demo.play, session.Demo.live_odds_done = \
        timed_chance, timed_play, timed_done
    with tempfile.TemporaryDirectory() as out, contextlib.redirect_stdout(io.StringIO()) as said:
        code = command.cli([*args, "--no-estimates", "--out", out])
    measured["spins"] = sum(line.startswith("spin ") for line in said.getvalue().splitlines())
    assert code == 0
    print(json.dumps(measured))


def run(live, args):
    env = {**os.environ, "PYTHONPATH": os.pathsep.join([str(ROOT / "host"), str(ROOT / "demo")])}
    done = subprocess.run([sys.executable, __file__, "--child", "on" if live else "off", *args],
                          env=env, capture_output=True, text=True, check=True)
    return json.loads(done.stdout.splitlines()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=3, help="runs of each side (median counts)")
    parser.add_argument("--case", choices=tuple(CASES), action="append",
                        help="only this case (again for more); every case unless given")
    parser.add_argument("--child", choices=("on", "off"), help=argparse.SUPPRESS)
    options, rest = parser.parse_known_args()
    if options.child:
        return child(options.child == "on", rest)

    header = ["case", "speed", "spins", "solved", "session off s", "session on s", "on/off",
              "solving s", "solving/session", "wait s"]
    rows = []
    for name, args in CASES.items():
        if options.case and name not in options.case:
            continue
        for speed in SPEEDS:
            runs = {True: [], False: []}
            for _ in range(options.repeat):
                for live in (False, True):  # interleaved: the machine's load is shared
                    runs[live].append(run(live, [*args, "--speed", str(speed)]))
            off = statistics.median(r["session"] for r in runs[False])
            on = statistics.median(r["session"] for r in runs[True])
            solving = statistics.median(r["solving"] for r in runs[True])
            wait = statistics.median(r["wait"] or 0.0 for r in runs[True])
            solved = statistics.median(r["solves"] for r in runs[True])
            rows.append([name, str(speed), str(runs[True][0]["spins"]), f"{solved:g}",
                         f"{off:.3f}",
                         f"{on:.3f}", f"{on / off:.2f}x", f"{solving:.3f}",
                         f"{100 * solving / on:.0f}%", f"{wait:.3f}"])
    widths = [max(len(str(x)) for x in column) for column in zip(header, *rows)]
    line = lambda cells: "  ".join(f"{c:>{w}}" if i else f"{c:<{w}}"  # noqa: E731
                                   for i, (c, w) in enumerate(zip(cells, widths)))
    print(f"The demo's live odds, median of {options.repeat} runs each way "
          "(--no-estimates, seed 7 unless named; balance, goal, loss limit)")
    print(line(header))
    print("-" * len(line(header)))
    for row in rows:
        print(line(row))


if __name__ == "__main__":
    main()
