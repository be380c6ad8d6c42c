"""Both modules in isolated subinterpreters with their own GIL: an estimate,
estimates in three interpreters at once, a session on the stand-in host and
the installer, each beside a main interpreter whose modules must come out as
they went in. Each case runs in a child process (subinterpreter_child.py), so
that a crash fails its test instead of ending the run."""
import hashlib
import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

from project import SUPPORT, subprocess_env
from installer_fixtures import HOSTPAGE

CHILD = SUPPORT / "subinterpreter_child.py"
NOT_FOUND = "Target line 'no such line' not found in file. Code not added.\n"


def debug_allocator():
    """Whether the debug hooks are on the allocators (the child inherits
    them through the environment)."""
    chosen = os.environ.get("PYTHONMALLOC")
    return "debug" in chosen if chosen else sys.flags.dev_mode


# CPython 3.12 switches its raw allocator under interpreters that have their
# own GIL, so with the debug hooks a block is now and then freed by another
# allocator than made it ("munmap_chunk(): invalid pointer"): CPython issues
# 116510 and 123134, fixed in 3.13 and not backported. Trekline plays no part
# (tools/subinterpreters_debug_allocator.py shows it without it); test.sh's
# dev-mode stage runs these cases on 3.13.
NOT_ON_312_WITH_DEBUG_HOOKS = pytest.mark.skipif(
    sys.version_info < (3, 13) and debug_allocator(),
    reason="CPython 3.12's debug allocator aborts now and then under concurrent own-GIL "
           "interpreters (CPython issues 116510, 123134); run on 3.13 instead")


def fixture_digest():
    return hashlib.sha256(b"".join(p.read_bytes() for p in sorted(HOSTPAGE.iterdir()))).hexdigest()


@pytest.fixture
def run_case(tmp_path):
    def run(case):
        untouched = fixture_digest()
        proc = subprocess.run([sys.executable, "-W", "error", str(CHILD), case, str(tmp_path)],
                              capture_output=True, text=True, env=subprocess_env(), timeout=300)
        assert proc.returncode == 0, proc.stderr
        assert fixture_digest() == untouched  # every interpreter patched its own copy
        seen = json.loads(proc.stdout.splitlines()[-1])
        # The main interpreter's engine still calls its own wheel and table,
        # and keeps its modules, settings and page.
        assert seen["before"]["calls"] == ["Oddsbook.spin_wheel", "Rotamat.result_check"]
        assert seen["before"]["answers"] == ["yes", 2]
        assert seen["before"]["sender_address"] == "main@example.org"
        assert seen["after"] == seen["before"]
        return seen["case"]
    return run


def test_an_estimate_in_a_subinterpreter(run_case):
    seen = run_case("estimate")
    sub = seen["sub"]
    assert sub["percentage"] == seen["main"] and 0 < sub["percentage"] < 100
    # Its engine spins its own interpreter's wheel.
    assert (sub["simulated"], sub["spins"]) == ("yes", 1)


@NOT_ON_312_WITH_DEBUG_HOOKS
def test_estimates_in_three_interpreters_at_once(run_case):
    seen = run_case("estimates at once")
    assert set(seen["sub"]) == {"first", "second"}
    for sub in seen["sub"].values():
        assert sub == {"percentage": seen["main"], "simulated": "yes", "spins": 1}


def test_a_session_on_the_stand_in_host_in_a_subinterpreter(run_case):
    seen = run_case("session")
    main, sub = seen["main"], seen["sub"]
    assert sub["row"] == main["row"] and sub["history"] == main["history"]
    assert len(sub["history"]) > 3  # it played
    # Each interpreter's setting reaches its own report.
    assert (sub["from"], main["from"]) == ("From: sub@example.org", "From: main@example.org")


def test_the_installer_in_a_subinterpreter(run_case):
    seen = run_case("installer")
    main, sub = seen["main"], seen["sub"]
    # Its import patched its own copy of the page, as the main one's did.
    assert sub["installer"] == {"base_path": sub["page"],
                                "file_path_html": str(Path(sub["page"], "index.html")),
                                "file_path_js": str(Path(sub["page"], "scripts.js"))}
    assert main["installer"]["base_path"] == main["page"]
    assert sub["files"] == main["files"]
    # It printed through its own interpreter's sys.stdout.
    assert sub["printed"] == main["printed"] == NOT_FOUND
