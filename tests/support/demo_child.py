"""The demo in a child process, as a user runs it, and the requests its page
makes of it."""
import json
import queue
import subprocess
import sys
import threading
import time
import urllib.request

from project import DEMO, bound, subprocess_env
from child_threads import ThreadDumps, run_child

DEMO_SCRIPT = str(DEMO / "demo.py")
QUADRANTS = {"option_menu_strategy": "Quadrants", "option_menu_mode": "Normal",
             "pocketQuest_center": ""}
TREKLINE = {"option_menu_strategy": "Trekline", "option_menu_mode": "Normal",
            "option_menu_trekline_rounds": "5",
            "option_menu_trekline_betting": "Follow the winning dozen", "pocketQuest_center": ""}


def run_demo(*args, timeout=120):
    return run_child([sys.executable, DEMO_SCRIPT, *args], env=subprocess_env(),
                     capture_output=True, text=True, timeout=bound(timeout))


class Demo:
    """The demo in a child process, its printed lines read as they come."""

    def __init__(self, tmp_path, *args):
        self.out = tmp_path / "out"
        self.appdata = tmp_path / "appdata"
        # Its threads, asked for when a test gives up on it.
        self.dumps = ThreadDumps("signal")
        self.proc = subprocess.Popen(
            [sys.executable, DEMO_SCRIPT, "--out", str(self.out), *args],
            env=subprocess_env(PYTHONUNBUFFERED="1", APPDATA=str(self.appdata), **self.dumps.env),
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        self.seen = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def wait_for(self, start, timeout=60):
        end = time.monotonic() + bound(timeout)
        while True:
            try:
                line = self.lines.get(timeout=max(0.01, end - time.monotonic()))
            except queue.Empty:
                self.dumps.fail(f"the demo printed no line with {start!r} in {bound(timeout):.0f} s",
                                self.proc.pid)
            assert line is not None, f"the demo ended first: {self.proc.stderr.read()}"
            self.seen.append(line)
            if start in line:
                return line

    def url(self):
        return self.wait_for("Open http").split()[1]

    def finish(self, timeout=60):
        err = self.proc.stderr.read()
        try:
            self.proc.wait(timeout=bound(timeout))
        except subprocess.TimeoutExpired as expired:
            self.dumps.fail(str(expired), self.proc.pid)
        while (line := self.lines.get(timeout=bound(timeout))) is not None:
            self.seen.append(line)
        return self.proc.returncode, err

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.reader.join(timeout=10)
        self.proc.stdout.close()
        self.proc.stderr.close()
        self.dumps.close()


def post_form(url, fields):
    request = urllib.request.Request(url + "form", data=json.dumps(fields).encode(),
                                     method="POST", headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=bound(10)) as response:
        assert response.status == 200


def get(url, path):
    with urllib.request.urlopen(url + path, timeout=bound(10)) as response:
        return response.read()


def status(url):
    return json.loads(get(url, "status"))


def wait_status(url, state, timeout=60):
    end = time.monotonic() + bound(timeout)
    while (now := status(url))["state"] != state:
        assert time.monotonic() < end, now
        time.sleep(0.05)
    return now
