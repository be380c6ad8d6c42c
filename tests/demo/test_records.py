"""The host's records of two demos on one --out: the second is refused with
one line while the first writes, and no row of sessions.csv is lost; a run
stopped before any spin leaves nothing behind."""
import contextlib
import json
import os
import signal
import subprocess
import sys
import time

import pytest

from trekdemo import session
from demo_child import DEMO_SCRIPT, Demo, TREKLINE, post_form, wait_status
from demo_in_process import call_demo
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
    second = call_demo(*QUICK, "--out", str(first.out))
    assert (second.returncode, second.stdout) == (2, "")
    assert second.stderr == in_use_line(first.out, first.proc.pid)
    post_form(url, TREKLINE)
    wait_status(url, "done")
    assert first.finish() == (0, "")
    assert len(rows(first.out)) == 1
    third = call_demo(*QUICK, "--out", str(first.out))
    assert third.returncode == 0, third.stderr
    assert len(rows(first.out)) == 2
    assert sorted(p.name for p in tmp_path.iterdir()) == ["appdata", "out"]


@pytest.mark.parametrize("attempt", range(3))
def test_two_demos_started_at_once_lose_no_row(tmp_path, attempt):
    out = tmp_path / "out"
    assert call_demo(*QUICK, "--out", str(out)).returncode == 0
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
    again = call_demo(*QUICK, "--out", str(first.out))
    assert again.returncode == 0, again.stderr
    assert len(rows(first.out)) == 1


@pytest.mark.posix_signals
@pytest.mark.parametrize("signum, how", [(signal.SIGINT, "Ctrl-C"),
                                         (getattr(signal, "SIGTERM", None), "SIGTERM"),
                                         (getattr(signal, "SIGHUP", None), "SIGHUP")],
                         ids=["ctrl-c", "sigterm", "sighup"])
def test_ctrl_c_while_the_page_waits_for_its_form_leaves_nothing_behind(tmp_path, demo, signum,
                                                                        how):
    d = demo("--with-page", *QUICK)
    d.url()
    d.proc.send_signal(signum)
    assert d.finish() == \
        (128 + signum, f"demo: stopped by {how} before the first spin: nothing was kept\n")
    # Only the per-user data folder the test named: no partial folder, no lock.
    assert sorted(p.name for p in tmp_path.iterdir()) == ["appdata"]


LINKS = pytest.mark.skipif(os.name == "nt", reason="a link needs a privilege there")


@LINKS
@pytest.mark.parametrize("second_out", ["link", "out"], ids=["through-a-link", "the-folder"])
def test_one_folder_reached_through_a_link_is_locked_once(tmp_path, demo, second_out):
    (tmp_path / "out").mkdir()
    (tmp_path / "link").symlink_to(tmp_path / "out")
    first = Demo(tmp_path, "--with-page", *QUICK)  # --out tmp_path/out
    try:
        url = first.url()
        second = call_demo(*QUICK, "--out", str(tmp_path / second_out))
        assert second.returncode == 2
        assert second.stderr == in_use_line(tmp_path / "out", first.proc.pid)
        post_form(url, TREKLINE)
        wait_status(url, "done")
        assert first.finish() == (0, "")
    finally:
        first.close()
    # Through the link, the records go to the real folder, one row a session.
    again = call_demo(*QUICK, "--out", str(tmp_path / "link"))
    assert again.returncode == 0, again.stderr
    assert len(rows(tmp_path / "out")) == 2 and (tmp_path / "link").is_symlink()
    assert sorted(p.name for p in tmp_path.iterdir()) == ["appdata", "link", "out"]


@LINKS
@pytest.mark.parametrize("make, says", [
    (lambda t: (t / "out").symlink_to(t / "nowhere"),
     "is a link to {t}/nowhere, which does not exist"),
    (lambda t: ((t / "out").symlink_to(t / "loop"), (t / "loop").symlink_to(t / "out")),
     "is a link that leads round in a loop"),
], ids=["dangling", "looping"])
def test_a_link_that_leads_nowhere_is_refused_before_the_first_spin(tmp_path, make, says):
    make(tmp_path)
    before = sorted(tmp_path.iterdir())
    run = call_demo(*QUICK, "--out", str(tmp_path / "out"))
    assert (run.returncode, run.stdout) == (2, "")
    assert run.stderr == f"demo: --out {tmp_path / 'out'} {says.format(t=tmp_path)}\n"
    assert sorted(tmp_path.iterdir()) == before


@contextlib.contextmanager
def small_disk(folder, size, read_only=False):
    """A tmpfs of `size` at folder; the test is skipped where none can be mounted."""
    folder.mkdir(exist_ok=True)
    options = f"size={size}" + (",ro" if read_only else "")
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", str(folder)],
                             capture_output=True)
    if mounted.returncode != 0:
        pytest.skip("no tmpfs can be mounted here")
    try:
        yield folder
    finally:
        subprocess.run(["umount", "-l", str(folder)], capture_output=True)


pytestmark_disk = pytest.mark.skipif(sys.platform != "linux", reason="mounts a tmpfs")


@pytestmark_disk
@pytest.mark.parametrize("read_only, says", [
    (False, "only {free} KB free on the disk of {disk}, and a session's records need about 2 MB"),
    (True, "the folder {disk} is not writable"),
], ids=["nearly-full", "read-only"])
def test_a_folder_that_cannot_take_the_records_is_refused_before_the_first_spin(
        tmp_path, read_only, says):
    with small_disk(tmp_path / "disk", "200k", read_only) as disk:
        free = os.statvfs(disk).f_bavail * os.statvfs(disk).f_frsize // 1024
        run = call_demo(*QUICK, "--json", "--out", str(disk / "out"))
        assert run.returncode == 2
        line = f"--out {disk / 'out'}: " + says.format(free=free, disk=disk)
        assert run.stderr == f"demo: {line}\n"
        assert json.loads(run.stdout) == {"schema": session.SCHEMA, "error": line}
        assert list(disk.iterdir()) == []


@pytestmark_disk
def test_records_on_a_disk_of_their_own_are_copied_then_replaced(tmp_path):
    with small_disk(tmp_path / "out", "8m") as out:  # a mount: another disk than its folder's
        first = call_demo(*QUICK, "--out", str(out))
        assert first.returncode == 0, first.stderr
        again = call_demo(*QUICK, "--seed", "4", "--out", str(out))
        assert again.returncode == 0, again.stderr
        assert len(rows(out)) == 2 and (out / "balance.png").read_bytes().startswith(b"\x89PNG")
        assert not [p for p in out.iterdir() if p.name.startswith(".")]
        assert sorted(p.name for p in tmp_path.iterdir()) == ["out"]


@pytestmark_disk
@pytest.mark.posix_signals  # stops the demo while the disk is filled
@pytest.mark.parametrize("as_json", [False, True], ids=["lines", "json"])
def test_a_disk_filling_during_the_session_ends_in_one_line_saying_where_the_records_are(
        tmp_path, as_json):
    with small_disk(tmp_path / "disk", "3m") as disk:
        out = disk / "out"
        proc = subprocess.Popen([sys.executable, DEMO_SCRIPT, "--no-estimates", "--speed", "10",
                                 "--out", str(out), *(["--json"] if as_json else [])],
                                env=subprocess_env(), stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
        try:
            partial = disk / f"out.partial-{proc.pid}"
            end = time.monotonic() + bound(60)
            while not partial.is_dir():
                assert time.monotonic() < end and proc.poll() is None, proc.stderr.read()
                time.sleep(0.05)
            with open(disk / "filler", "wb", buffering=0) as filler:  # the disk fills now
                with contextlib.suppress(OSError):
                    while True:
                        filler.write(b"\0" * 65536)
            stdout, stderr = proc.communicate(timeout=bound(120))
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        assert proc.returncode == 1, stderr
        line = stderr.splitlines()[-1]
        assert line.startswith("demo: the records could not all be written (No space left on "
                               f"device): what was written whole is in {partial}"), stderr
        assert "Traceback" not in stderr
        if as_json:
            assert json.loads(stdout) == {"schema": session.SCHEMA,
                                          "error": line.removeprefix("demo: ")}
        # Nothing half made, and no scratch of the run's own.
        left = sorted(p.name for p in partial.iterdir())
        assert not [n for n in left if n.startswith(".") or n in ("site", "appdata")], left
        assert not out.exists() or not list(out.iterdir())
