"""The demo's context: the faster clock is its one change to the process,
and it is undone on the way out, however the run ends."""
import threading
import time

import pytest

from trekdemo.context import POLL_STEP, Context


def test_the_faster_clock_moves_by_the_pauses_and_looks_and_is_put_back():
    real_sleep, real_time = time.sleep, time.time
    with pytest.raises(KeyboardInterrupt):
        with Context() as ctx:
            ctx.use_the_faster_clock(1000)
            ctx.use_the_faster_clock(1)  # installed once: the first speed holds
            start = time.time()
            assert time.time() == start + POLL_STEP  # a look with no pause since the last
            began = time.monotonic()
            time.sleep(30)  # 30 host seconds, 30 ms of real time
            assert time.monotonic() - began < 5
            assert time.time() == start + POLL_STEP + 30
            other = []
            thread = threading.Thread(target=lambda: (time.sleep(30), other.append(time.time())))
            thread.start()
            thread.join()
            assert time.time() == start + 2 * POLL_STEP + 30  # another thread's pause: no move
            assert other == [start + POLL_STEP + 30]  # it reads the clock and leaves it
            raise KeyboardInterrupt
    assert (time.sleep, time.time) == (real_sleep, real_time)


def test_a_context_that_installed_nothing_leaves_the_clock_alone():
    real_sleep, real_time = time.sleep, time.time
    with Context():
        assert (time.sleep, time.time) == (real_sleep, real_time)
    assert (time.sleep, time.time) == (real_sleep, real_time)


def test_a_run_in_this_process_plays_the_child_s_session_and_puts_back_what_it_changed(tmp_path):
    import json
    import signal

    from demo_child import run_demo
    from demo_in_process import call_demo

    handler, real = signal.getsignal(signal.SIGINT), (time.sleep, time.time)
    options = ["--json", "--no-estimates", "--seed", "5", "--speed", "20000"]
    here = call_demo(*options, "--out", str(tmp_path / "here"))
    child = run_demo(*options, "--out", str(tmp_path / "child"))
    assert (here.returncode, child.returncode) == (0, 0), here.stderr
    # The folder as the JSON text spells it (Windows' backslashes escaped).
    docs = [json.loads(run.stdout.replace(json.dumps(str(tmp_path / name))[1:-1], "OUT"))
            for run, name in ((here, "here"), (child, "child"))]
    assert docs[0]["spins"] and docs[0] == docs[1]
    assert signal.getsignal(signal.SIGINT) is handler
    assert (time.sleep, time.time) == real


def test_a_refusal_in_this_process_leaves_the_host_and_the_handlers_as_they_were(tmp_path):
    import signal

    import Rotamat
    import Trace_Plot
    from demo_in_process import call_demo

    table, graphs = Rotamat.table_state, Trace_Plot.settings
    handler = signal.getsignal(signal.SIGTERM)
    run = call_demo("--goal", "0", "--out", str(tmp_path / "out"))
    assert (run.returncode, run.stdout) == (2, "")
    assert run.stderr == "demo: --goal must be above 0, not 0\n"
    assert (Rotamat.table_state, Trace_Plot.settings) == (table, graphs)
    assert signal.getsignal(signal.SIGTERM) is handler
