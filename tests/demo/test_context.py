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
