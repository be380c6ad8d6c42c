import os
import signal
import subprocess
import sys
import textwrap
import threading
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
HOST = ROOT / "host"
MODEL = ROOT / "model"

# The stand-in host and the plain-Python model are importable for the tests
# only; neither is installed.
for folder in (MODEL, HOST):
    if str(folder) not in sys.path:
        sys.path.insert(0, str(folder))

import installer_fixtures  # noqa: E402  (needs nothing of the host)

# A launcher that ignores Ctrl-C (a background job of a shell without job
# control) would pass that on to every child, and the Ctrl-C tests' children
# would wait for ever. A handler of our own is reset to the default in each
# child, as a user's terminal would start it.
if signal.getsignal(signal.SIGINT) is signal.SIG_IGN:
    signal.signal(signal.SIGINT, signal.default_int_handler)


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
    done = subprocess.run([sys.executable, "-c", child], capture_output=True, text=True,
                          env=subprocess_env(), timeout=120)
    assert done.returncode == 0, done.stderr
    word, *latency = done.stdout.split()
    assert word == "interrupted"
    return float(latency[0])


def subprocess_env(**extra):
    """Environment for a child interpreter that must find the stand-in host."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(HOST), env.get("PYTHONPATH")]))
    env.update(extra)
    return env


@pytest.fixture
def host_file(tmp_path):
    """Writes a host file (text in the default encoding, or raw bytes)."""
    def make(data, name="index.html"):
        path = tmp_path / name
        path.write_bytes(data if isinstance(data, bytes) else data.encode(installer_fixtures.default_encoding()))
        return path
    return make
