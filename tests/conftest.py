import os
import signal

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


@pytest.fixture
def host_file(tmp_path):
    """Writes a host file (text in the default encoding, or raw bytes)."""
    def make(data, name="index.html"):
        path = tmp_path / name
        path.write_bytes(data if isinstance(data, bytes) else data.encode(installer_fixtures.default_encoding()))
        return path
    return make


def pytest_configure(config):
    config.pluginmanager.register(timing.TimingPart(os.environ.get("TREKLINE_TIMING_TESTS")),
                                  "trekline-timing-part")
