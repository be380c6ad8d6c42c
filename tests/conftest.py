import os
import signal
import sys

import pytest

import installer_fixtures
import timing

# The stand-in host, the models, the demo and the tests' support modules are
# importable for the tests through pytest's pythonpath (pyproject.toml); none
# is installed.

# A launcher that ignores Ctrl-C (a background job of a shell without job
# control) would pass that on to every child, and the Ctrl-C tests' children
# would wait for ever. A handler of our own is reset to the default in each
# child, as a user's terminal would start it.
if signal.getsignal(signal.SIGINT) is signal.SIG_IGN:
    signal.signal(signal.SIGINT, signal.default_int_handler)


@pytest.fixture(autouse=True)
def _the_host_s_table_put_back():
    """The stand-in table as each test found it: a test that configures it
    (other limits, a history, a wheel) would otherwise hand it on to the
    next test on the same worker, whose own figures then ask other limits."""
    rotamat = sys.modules.get("Rotamat")
    table = rotamat.table_state if rotamat is not None else None
    yield
    rotamat = sys.modules.get("Rotamat")
    if rotamat is not None:
        if table is not None:
            rotamat.table_state = table
        else:
            rotamat.configure()


@pytest.fixture
def host_file(tmp_path):
    """Writes a host file (text in the tests' encoding, or raw bytes)."""
    def make(data, name="index.html"):
        path = tmp_path / name
        path.write_bytes(data if isinstance(data, bytes) else data.encode(installer_fixtures.ENCODING))
        return path
    return make


def pytest_configure(config):
    config.pluginmanager.register(timing.TimingPart(os.environ.get("TREKLINE_TIMING_TESTS")),
                                  "trekline-timing-part")


# What a marker says a test needs, where Windows has no way for it: such a
# test is skipped there with this reason (the Windows stage deselects them).
POSIX_ONLY = {
    "posix_signals": "POSIX signals to another process: Windows ends the process instead",
    "linux_proc": "Linux's /proc and the resource module",
    "needs_bash": "a bash to run the script",
    "tty": "a POSIX terminal (termios)",
}


def pytest_collection_modifyitems(config, items):
    if sys.platform != "win32":
        return
    for item in items:
        for marker, reason in POSIX_ONLY.items():
            if item.get_closest_marker(marker):
                item.add_marker(pytest.mark.skip(reason=f"{marker}: needs {reason}"))
                break
