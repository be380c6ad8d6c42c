"""A child interpreter's threads when a test gives up waiting for it."""
import os
import subprocess
import tempfile

import pytest

from project import subprocess_env


class ThreadDumps:
    """Asks a child (through its environment; sitecustomize.py does it) to
    dump its threads with faulthandler every `every` seconds into a file,
    and reads the last dump back."""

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
        return text[start:] if start >= 0 else "(the child wrote no dump before it was stopped)"

    def fail(self, what):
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
