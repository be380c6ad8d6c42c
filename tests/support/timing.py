"""Measures, from a test, what a call does to the host's other threads and
how soon it answers Ctrl-C; and keeps the tests marked `timing` apart from a
parallel run."""
import sys
import textwrap
import threading

from project import subprocess_env
from child_threads import run_child


def count_during(solve, solve_on_main):
    """How often a Python loop on another thread counts while solve() runs,
    with the solve on the main thread or on the other one."""
    counted, running, done = [0], threading.Event(), threading.Event()

    def count():
        running.set()
        while not done.is_set():
            counted[0] += 1

    def timed_solve():
        running.wait()
        before = counted[0]
        solve()
        counted.append(counted[0] - before)
        done.set()

    work = (timed_solve, count) if solve_on_main else (count, timed_solve)
    other = threading.Thread(target=work[1])
    other.start()
    try:
        work[0]()
    finally:
        done.set()
        other.join()
    return counted[1]


def ctrl_c_latency(interrupt, call, setup=""):
    """Seconds from `interrupt` (Python code that sends Ctrl-C) to the
    KeyboardInterrupt out of `call`, in a child interpreter, 0.3 s into it."""
    child = textwrap.dedent("""
        import _thread, os, signal, threading, time
        import Rotamat, Trekline
        Trekline.exact_state_limit = 10**9
        {setup}
        sent = []

        def interrupt():
            sent.append(time.perf_counter())
            {interrupt}

        threading.Timer(0.3, interrupt).start()
        try:
            {call}
            print("finished")
        except KeyboardInterrupt:
            print("interrupted", time.perf_counter() - sent[0])
    """).format(setup=setup, interrupt=interrupt, call=call)
    done = run_child([sys.executable, "-c", child], capture_output=True, text=True,
                     env=subprocess_env(), timeout=120)
    assert done.returncode == 0, done.stderr
    word, *latency = done.stdout.split()
    assert word == "interrupted"
    return float(latency[0])


class TimingPart:
    """With TREKLINE_TIMING_TESTS=apart the tests marked `timing` are left
    out, with =only they alone run: test.sh runs them one at a time after
    the parallel run, since a bound on how soon something answers measures
    the machine's load as well."""

    def __init__(self, part):
        self.part = part

    def pytest_collection_modifyitems(self, config, items):
        if self.part not in ("apart", "only"):
            return
        keep, drop = [], []
        for item in items:
            timed = item.get_closest_marker("timing") is not None
            (keep if timed == (self.part == "only") else drop).append(item)
        if drop:
            config.hook.pytest_deselected(items=drop)
            items[:] = keep
