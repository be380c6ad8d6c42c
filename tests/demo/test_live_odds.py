"""The live odds: after every spin the demo shows the chance of "Won" from
there, asked of the engine with the won and lost of the spins the session
handed the host, on a thread of its own so that the session never waits."""
import json
import struct
import subprocess
import sys
import threading
import time

import pytest

import Trekline
from trekdemo import command_line, live_odds
from project import bound, subprocess_env

from demo_in_process import call_demo

P = 12 / 37  # the chance that a stake's dozen wins

SETTINGS = {"defaults": ([], [5, command_line.WIN, "Normal"]),
            "rounds-of-10-aggressive": (["--rounds", "10", "--mode", "Agressive",
                                         "--betting", "second"],
                                        [10, command_line.SECOND, "Agressive"])}


def picture_height(out):
    """The balance picture's height in pixels: 760 with the live chance's
    panel, 600 without."""
    return struct.unpack(">II", (out / "balance.png").read_bytes()[16:24])[1]


def odds(settings, played=None):
    return Trekline.Trekline_Session_Odds("Demo Casino", "Table 1", 1, 100, 20, 60, settings,
                                          played=played)


@pytest.mark.parametrize("options", SETTINGS)
def test_each_spin_shows_the_engine_s_chance_of_won_after_the_spins_played(tmp_path, options):
    args, settings = SETTINGS[options]
    run = call_demo("--json", "--no-estimates", "--seed", "3", "--speed", "20000", *args,
                    "--out", str(tmp_path))
    assert run.returncode == 0, run.stderr
    doc = json.loads(run.stdout)
    spins = doc["spins"]
    won = [s["won"] for s in spins]
    assert [s["won_chance"] for s in spins] == \
        [odds(settings, won[:k])["Won"] for k in range(1, len(spins) + 1)]
    # After the last spin the session's label is known.
    assert spins[-1]["won_chance"] == (100.0 if doc["outcome"]["label"] == "Won" else 0.0)
    shown = [line for line in run.stderr.splitlines() if line.startswith("spin ")]
    assert [line.split("  chance of Won ")[1] for line in shown] == \
        [f"{s['won_chance']:6.2f}%" for s in spins]
    assert "Live odds" not in run.stderr
    # The first spin's figure is the start's split by the spin's result.
    start = doc["odds"]["as_played"]
    assert odds(settings, []) == odds(settings) == start
    after = {w: odds(settings, [w])["Won"] for w in (True, False)}
    assert P * after[True] + (1 - P) * after[False] == pytest.approx(start["Won"], abs=1e-9)
    assert spins[0]["won_chance"] == after[won[0]]
    assert picture_height(tmp_path) == 760


@pytest.mark.parametrize("setup, says", [
    ("Trekline.exact_state_limit = 10", None),
    ("import trekdemo.session; trekdemo.session.LIVE_LAG = -1",
     "Live odds left out: one solve of this session's chain takes "),
], ids=["over-the-state-limit", "a-solve-over-the-lag"])
def test_no_live_chance_is_shown_where_the_odds_are_not_solved(tmp_path, setup, says):
    code = f"import sys, Trekline, demo; {setup}; sys.exit(demo.cli(sys.argv[1:]))"
    run = subprocess.run([sys.executable, "-c", code, "--json", "--no-estimates", "--speed",
                          "20000", "--out", str(tmp_path)], env=subprocess_env(),
                         capture_output=True, text=True, timeout=bound(120))
    assert run.returncode == 0, run.stderr
    spins = json.loads(run.stdout)["spins"]
    assert spins and {s["won_chance"] for s in spins} == {None}
    assert "chance of Won" not in run.stderr
    lines = [line for line in run.stderr.splitlines() if line.startswith("Live odds")]
    assert [line.startswith(says) for line in lines] == ([True] if says else [])
    assert picture_height(tmp_path) == 600


def spin(n, won):
    return {"spin": n, "stake": 1, "dozen": 1, "result": 5 if won else 20, "won": won,
            "balance": 100}


class ScriptedSolve:
    """A solve that records the spins it was given and its thread, and waits
    to be let go."""

    def __init__(self):
        self.seen, self.threads = [], []
        self.entered, self.go = threading.Event(), threading.Event()

    def __call__(self, played):
        self.seen.append(list(played))
        self.threads.append(threading.current_thread())
        self.entered.set()
        assert self.go.wait(bound(30))
        return 10.0 * len(self.seen)


def test_the_session_hands_its_spins_over_without_waiting_for_their_solves():
    solve, shown, said = ScriptedSolve(), [], []
    live = live_odds.LiveOdds(solve, shown.append, say=said.append, lag=bound(30))
    for n, won in enumerate((True, False, False), 1):
        live.add(spin(n, won))  # the first solve is still held
    assert solve.entered.wait(bound(30)) and shown == []
    solve.go.set()
    live.finish()
    # Each solve has the spins up to its own, though the session read more meanwhile.
    assert solve.seen == [[True], [True, False], [True, False, False]]
    assert [(s["spin"], s["won_chance"]) for s in shown] == [(1, 10.0), (2, 20.0), (3, 30.0)]
    assert threading.main_thread() not in solve.threads and said == []


def test_once_a_spin_waits_past_the_lag_the_solves_skip_to_the_newest():
    solve, shown, said = ScriptedSolve(), [], []
    lag = 0.2
    live = live_odds.LiveOdds(solve, shown.append, say=said.append, lag=lag)
    live.add(spin(1, True))
    assert solve.entered.wait(bound(30))
    for n, won in ((2, False), (3, True), (4, True)):
        live.add(spin(n, won))
    time.sleep(2 * lag)  # spins 2 to 4 wait behind the first solve
    solve.go.set()
    live.finish()
    assert [(s["spin"], s["won_chance"]) for s in shown] == \
        [(1, 10.0), (2, None), (3, None), (4, 20.0)]
    assert solve.seen == [[True], [True, False, True, True]]
    assert said == [live_odds.live_odds_late(2)]


def test_a_failure_of_the_solves_reaches_the_session_and_the_end():
    def solve(played):
        raise BrokenPipeError("the reader went away")

    live = live_odds.LiveOdds(solve, lambda s: None)
    live.add(spin(1, True))
    with pytest.raises(BrokenPipeError):
        live.finish()
    with pytest.raises(BrokenPipeError):
        live.add(spin(2, False))
