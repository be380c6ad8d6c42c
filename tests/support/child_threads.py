"""A child interpreter's threads when a test gives up waiting for it."""
import contextlib
import os
import signal
import subprocess
import tempfile
import time

import pytest

from project import subprocess_env


class ThreadDumps:
    """Asks a child (through its environment; sitecustomize.py does it) to
    dump its threads with faulthandler into a file once, `every` seconds in
    or, with "signal", when fail() is given its pid (POSIX), and reads the
    last dump back."""

    def __init__(self, every, folder=None):
        fd, self.path = tempfile.mkstemp(prefix="threads-", suffix=".txt", dir=folder)
        os.close(fd)
        self.env = {"TREKLINE_THREAD_DUMPS": f"{every}|{self.path}"}

    def last(self):
        try:
            with open(self.path, encoding="utf-8", errors="replace") as dumps:
                text = dumps.read()
        except OSError as error:
            return f"(no dump: {error})"
        start = text.rfind("Timeout (")
        if start >= 0:
            return text[start:]
        return text or "(the child wrote no dump before it was stopped)"

    def fail(self, what, pid=None):
        if pid is not None and hasattr(signal, "SIGUSR1"):
            with contextlib.suppress(OSError):
                os.kill(pid, signal.SIGUSR1)
                time.sleep(0.5)  # the child writes its dump
        pytest.fail(f"{what}\nthe child's threads, as last dumped:\n{self.last()}", pytrace=False)

    def close(self):
        try:
            os.unlink(self.path)
        except OSError:
            pass  # Windows keeps it while a child still has it open


def run_child(args, timeout, env=None, **kwargs):
    """subprocess.run for a child interpreter; when it does not end within
    `timeout` seconds the test fails with the child's threads as
    faulthandler dumped them a little before."""
    dumps = ThreadDumps(max(1.0, timeout * 0.9))
    try:
        try:
            return subprocess.run(args, timeout=timeout, env={**(env or subprocess_env()), **dumps.env},
                                  **kwargs)
        except subprocess.TimeoutExpired as expired:
            gave_up = str(expired)
        dumps.fail(gave_up)  # outside the except: the timeout's own traceback says nothing more
    finally:
        dumps.close()
