"""A long session on the stand-in host, as the demo plays it: the host's
memory grows by a bound per spin, the steps after the last spin take seconds
with a live status, and a seed plays one session however loaded the machine."""
import json
import os
import signal
import subprocess
import sys
import threading
import time

import pytest

from demo_child import DEMO_SCRIPT
from project import SUPPORT, subprocess_env

# 26,797 spins from 1000 to 1500 with stakes from 0.01: the case that grew
# the host to gigabytes.
LONG = ["--no-estimates", "--base-unit", "0.01", "--balance", "1000", "--goal", "500",
        "--max-loss", "1000", "--seed", "7", "--speed", "1000000"]


def read_all(fd):
    shown = b""
    while True:
        try:
            chunk = os.read(fd, 65536)
        except OSError:  # the child closed its end
            return shown
        if not chunk:
            return shown
        shown += chunk


@pytest.mark.slow
@pytest.mark.skipif(os.name == "nt", reason="shows the live status on a terminal through pty")
def test_a_long_session_holds_the_host_s_memory_per_spin_to_a_bound(tmp_path):
    import pty
    main, child = pty.openpty()
    proc = subprocess.Popen([sys.executable, str(SUPPORT / "long_session.py"), "2000", "12000",
                             *LONG, "--out", str(tmp_path)], env=subprocess_env(COLUMNS="100"),
                            stdout=subprocess.PIPE, stderr=child, text=True)
    os.close(child)
    printed = []
    reader = threading.Thread(target=lambda: printed.append(proc.stdout.read()), daemon=True)
    reader.start()  # the spins' lines fill a pipe long before the terminal closes
    shown = read_all(main)
    os.close(main)
    reader.join(300)
    assert proc.wait(timeout=60) == 0
    proc.stdout.close()
    lines = printed[0].splitlines()
    measured = json.loads(lines[-1])
    per_spin = measured["held"] / (measured["end"] - measured["start"])
    spins = sum(line.startswith("spin ") for line in lines)
    print(f"{spins} spins, {per_spin:.0f} bytes held per spin")
    assert spins > 20_000 and per_spin < 2048
    # After the last spin: the picture and the summary, each with its status.
    assert b"the host draws the balance picture" in shown
    assert b"the session's story and summary" in shown
    assert (tmp_path / "balance.png").stat().st_size > 0


def spins_of(out):
    """Every spin and the outcome; the duration on the host's clock is real
    time and differs, and so do the spins the live chance is solved in time for."""
    return [line.split(", duration")[0].split("  chance of Won")[0] for line in out.splitlines()
            if line.startswith(("spin ", "Outcome: "))]


def start_demo(out, **options):
    return subprocess.Popen([sys.executable, DEMO_SCRIPT, *LONG, "--out", str(out)],
                            env=subprocess_env(), stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, **options)


def stop_now_and_then(proc, seconds):
    """The machine takes the demo's core away for `seconds` at a time, at
    every point of its session, until it ends."""
    pause = 0.05
    while proc.poll() is None:
        time.sleep(pause)
        pause = (pause * 7.3) % 0.7 + 0.05  # spread over the session's loop
        try:
            proc.send_signal(signal.SIGSTOP)
            time.sleep(seconds)
        finally:
            proc.send_signal(signal.SIGCONT)


@pytest.mark.slow
@pytest.mark.skipif(not hasattr(os, "sched_setaffinity"),
                    reason="pins the demo and the busy processes to one core")
def test_a_seed_plays_one_long_session_on_a_loaded_machine(tmp_path):
    core = {max(os.sched_getaffinity(0))}
    quiet = start_demo(tmp_path / "quiet")
    loaded = start_demo(tmp_path / "loaded", preexec_fn=lambda: os.sched_setaffinity(0, core))
    busy = [subprocess.Popen([sys.executable, "-c", "while True: pass"],
                             preexec_fn=lambda: os.sched_setaffinity(0, core))
            for _ in range(3)]
    stopper = threading.Thread(target=stop_now_and_then, args=(loaded, 0.3), daemon=True)
    stopper.start()
    try:
        ran = [p.communicate(timeout=400) for p in (quiet, loaded)]
    finally:
        for p in busy:
            p.kill()
            p.wait()
        for p in (quiet, loaded):
            if p.poll() is None:
                p.kill()
                p.wait()
        stopper.join(10)
    assert [p.returncode for p in (quiet, loaded)] == [0, 0], ran[1][1]
    assert len(spins_of(ran[0][0])) > 20_000
    assert spins_of(ran[1][0]) == spins_of(ran[0][0])
