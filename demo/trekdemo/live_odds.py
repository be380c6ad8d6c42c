"""The live odds: the chance of "Won" from each spin on, solved on a
thread of its own as the session plays."""
from __future__ import annotations

import contextlib
import queue
import threading
import time

from trekdemo.questions import over_the_state_cap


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
