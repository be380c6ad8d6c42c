"""A pytest plugin for the "windows runtime" stage (`-p trekline_reruns`):
every test that pytest-rerunfailures ran again, with the line of the error
that made it, written as JSON to $TREKLINE_RERUNS_FILE at the session's end,
so the stage's summary names each one. Under pytest-xdist the workers'
reports reach the controller, which writes the file."""
import json
import os


class Reruns:
    def __init__(self, path):
        self.path = path
        self.seen = []

    def pytest_runtest_logreport(self, report):
        if report.outcome == "rerun":
            text = str(report.longrepr or "")
            why = next((line.strip() for line in text.splitlines() if "WinError" in line), text[-200:])
            self.seen.append({"test": report.nodeid, "when": report.when, "error": why})

    def pytest_sessionfinish(self, session):
        if hasattr(session.config, "workerinput"):
            return
        with open(self.path, "w", encoding="utf-8") as out:
            json.dump(self.seen, out, indent=1)


def pytest_configure(config):
    path = os.environ.get("TREKLINE_RERUNS_FILE")
    if path:
        config.pluginmanager.register(Reruns(path), "trekline-reruns-file")
