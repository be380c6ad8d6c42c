"""The host's records of two demos on one --out: the second is refused with
one line while the first writes, and no row of sessions.csv is lost; a run
stopped before any spin leaves nothing behind."""
import signal
import subprocess
import sys

import pytest

from demo_child import DEMO_SCRIPT, TREKLINE, post_form, run_demo, wait_status
from project import bound, subprocess_env

QUICK = ["--no-estimates", "--speed", "20000"]


def rows(out):
    return (out / "sessions.csv").read_text().splitlines()[1:]


def in_use_line(out, pid):
    return (f"demo: --out {out} is in use by another demo (process {pid}): wait for it to "
            "end, or choose another --out\n")


def test_a_second_demo_on_the_same_out_is_refused_while_the_first_writes(tmp_path, demo):
    first = demo("--with-page", *QUICK)
    url = first.url()
    second = run_demo(*QUICK, "--out", str(first.out))
    assert (second.returncode, second.stdout) == (2, "")
    assert second.stderr == in_use_line(first.out, first.proc.pid)
    post_form(url, TREKLINE)
    wait_status(url, "done")
    assert first.finish() == (0, "")
    assert len(rows(first.out)) == 1
    third = run_demo(*QUICK, "--out", str(first.out))
    assert third.returncode == 0, third.stderr
    assert len(rows(first.out)) == 2
    assert sorted(p.name for p in tmp_path.iterdir()) == ["appdata", "out"]


@pytest.mark.parametrize("attempt", range(3))
def test_two_demos_started_at_once_lose_no_row(tmp_path, attempt):
    out = tmp_path / "out"
    assert run_demo(*QUICK, "--out", str(out)).returncode == 0
    both = [subprocess.Popen([sys.executable, DEMO_SCRIPT, *QUICK, "--seed", str(seed), "--out",
                              str(out)], env=subprocess_env(), stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True) for seed in (3, 4)]
    # Read as they run: a pipe's buffer is small on Windows.
    ended = [(p.returncode, *outputs) for p in both for outputs in [p.communicate(timeout=bound(120))]]
    played = [e for e in ended if e[0] == 0]
    for code, _, err in ended:
        assert code == 0 or (code == 2 and "is in use by another demo" in err and
                             err.count("\n") == 1), err
    assert len(rows(out)) == 1 + len(played) and played
    assert sorted(p.name for p in tmp_path.iterdir()) == ["out"]


def test_a_demo_that_died_leaves_no_lock_on_its_out(tmp_path, demo):
    first = demo("--with-page", *QUICK)
    first.url()
    first.proc.kill()
    first.proc.wait()
    again = run_demo(*QUICK, "--out", str(first.out))
    assert again.returncode == 0, again.stderr
    assert len(rows(first.out)) == 1


@pytest.mark.posix_signals
def test_ctrl_c_while_the_page_waits_for_its_form_leaves_nothing_behind(tmp_path, demo):
    d = demo("--with-page", *QUICK)
    d.url()
    d.proc.send_signal(signal.SIGINT)
    assert d.finish() == (130, "demo: stopped by Ctrl-C\n")
    # Only the per-user data folder the test named: no partial folder, no lock.
    assert sorted(p.name for p in tmp_path.iterdir()) == ["appdata"]
