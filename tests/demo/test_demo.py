"""The demo as a user meets it: a whole session on the stand-in host to its
records, and one clear line (never a traceback) for what it refuses."""
import contextlib
import json
import signal
import subprocess
import sys
import time

import pytest

import Rotamat
import Trekline
from trekdemo import command_line, page_rules, questions, records, session, table_watch, words
from project import ROOT, bound, subprocess_env

from demo_in_process import call_demo
from demo_child import (DEMO_SCRIPT, TREKLINE, get, post_form, run_demo, status,
                        wait_status)


def test_demo_plays_a_session_to_its_records_and_summary(tmp_path):
    run = call_demo("--no-estimates", "--out", str(tmp_path), "--seed", "3", "--speed", "20000",
                    "--rounds", "10", "--betting", "second", "--mode", "Agressive",
                    "--max-loss", "45.5")
    assert (run.returncode, run.stderr) == (0, "")
    lines = run.stdout.splitlines()
    assert any(line.startswith("spin    1  stake") for line in lines)
    outcome = next(line for line in lines if line.startswith("Outcome: "))
    label = outcome.split()[1]
    assert label in ("Won", "Lost", "Table", "Tied")
    spins = json.loads((tmp_path / "balance_spins.json").read_text())
    balances = json.loads((tmp_path / "balance_values.json").read_text())
    assert len(spins) == len(balances) and spins[0] == 0 and balances[0] == 100
    assert "Trekline" in (tmp_path / "report.eml").read_text()
    assert (tmp_path / "balance.png").read_bytes().startswith(b"\x89PNG")
    assert (tmp_path / "outcomes.png").read_bytes().startswith(b"\x89PNG")
    assert "<svg" in (tmp_path / "outcomes.svg").read_text()
    assert not (tmp_path / "compare.png").exists()  # drawn with the comparison only
    saved = (tmp_path / "summary.txt").read_text().splitlines()
    assert "\n".join(saved[1:]) in run.stdout
    fields = dict(line.strip().split(":  ", 1) for line in saved[1:])
    assert fields["loss limit"].strip().startswith("45.5 EUR: no stake may take the balance below 54.5")
    assert fields["options"].strip() == \
        "rounds of 10 spins, follow the second to last winning dozen, mode Agressive"
    assert fields["spins"].strip() == str(spins[-1])
    assert fields["outcome"].strip().startswith(label)


def root_listing():
    """The project folder's entries, less the test tools' caches and virtual
    environments, which a parallel test or stage may make meanwhile."""
    return sorted(p for p in ROOT.iterdir()
                  if not p.name.startswith((".hypothesis", ".pytest_cache", ".venv")))


@pytest.mark.parametrize("args, says", [
    (["--base-unit", "0"], "--base-unit must be above 0"),
    (["--base-unit", "-1"], "--base-unit must be above 0"),
    (["--base-unit", "nan"], "--base-unit must be a finite number"),
    (["--base-unit", "0.004"], "rounds to no stake"),
    (["--base-unit", "abc"], "not a number nor 'best': 'abc'"),
    (["--speed", "0"], "--speed must be above 0"),
    (["--speed", "-1"], "--speed must be above 0"),
    (["--speed", "inf"], "--speed must be a finite number"),
    (["--balance", "1e12"], "beyond 1e+11"),
    (["--balance", "9e10", "--goal", "2e10"], "--balance plus --goal"),
    (["--goal", "0"], "--goal must be above 0"),
    (["--base-unit", "0.25", "--balance", "30.5"], "cannot lose money they do not have"),
    (["--max-loss", "0.5"], "less than one stake"),
    (["--json", "--goal", "0"], "--goal must be above 0"),
    (["--base-unit", "600", "--balance", "1000", "--max-loss", "1000"],
     "--base-unit 600 is over the table's dozen limit 500: the first stake could not be placed"),
    (["--base-unit", "500.01", "--balance", "1000", "--max-loss", "1000"],
     "--base-unit 500.01 is over the table's dozen limit 500"),
    # 3.12.8 and later quote the value.
    (["--rounds", "7"], ("invalid choice: 7", "invalid choice: '7'")),
    (["--mode", "Aggressive"], "invalid choice: 'Aggressive'"),
    (["--no-such-option"], "unrecognized arguments"),
    (["--speed", "1e12"], "--speed 1e+12 is outside 0.01 to 1e+06"),
    (["--speed", "1e300"], "--speed 1e+300 is outside 0.01 to 1e+06"),
    (["--speed", "0.0001"], "--speed 0.0001 is outside 0.01 to 1e+06"),
    (["--goal", "0.004"], "--goal 0.004 is finer than a cent"),
    (["--base-unit", "0.005"], "--base-unit 0.005 is finer than a cent"),
    (["--balance", "100.125"], "--balance 100.125 is finer than a cent"),
    (["--max-loss", "59.999"], "--max-loss 59.999 is finer than a cent"),
    (["--sessions", "0"], "--sessions must be from 1 to 100,000, not 0"),
    (["--sessions", "100001"], "--sessions must be from 1 to 100,000, not 100001"),
    (["--sessions", "2.5"], "invalid int value: '2.5'"),
    (["--bankroll", "0"], "--bankroll must be above 0, not 0"),
    (["--bankroll", "nan"], "--bankroll must be a finite number"),
    (["--bankroll", "1e12"], "--bankroll 1000000000000 is beyond 1e+11"),
    (["--bankroll", "300.001"], "--bankroll 300.001 is finer than a cent"),
    (["--bankroll", "59.99"], "--bankroll 59.99 is less than --max-loss 60: not even the first "
                              "session's loss limit would be covered"),
    (["--out", ""], "--out must name a folder, not an empty text"),
    (["--out", "{file}"], "is a file, not a folder"),
    (["--out", "{file}/under"], "lies under the file"),
    pytest.param(["--out", "/proc/no-folder-here"], ("cannot write there", "only 0 KB free"),
                 marks=pytest.mark.linux_proc),
])
@pytest.mark.parametrize("estimates", [[], ["--no-estimates"]], ids=["estimates", "none"])
def test_bad_input_is_one_line_and_status_2_before_anything_runs(tmp_path, args, says, estimates):
    out = tmp_path / "out"
    (tmp_path / "a-file").write_text("not a folder")
    args = [a.replace("{file}", str(tmp_path / "a-file")) for a in args]
    if "--out" not in args:
        args += ["--out", str(out)]
    before = root_listing()
    run = call_demo(*args, *estimates)
    # With --json standard output is one document, which says why.
    refusal = {"schema": session.SCHEMA, "error": run.stderr[6:-1]}
    assert (run.returncode, run.stdout) == \
        (2, json.dumps(refusal) + "\n" if "--json" in args else "")
    assert run.stderr.count("\n") == 1 and run.stderr.startswith("demo: "), run.stderr
    assert any(s in run.stderr for s in (says if isinstance(says, tuple) else (says,))), run.stderr
    assert not out.exists()
    assert sorted(tmp_path.iterdir()) == [tmp_path / "a-file"]
    assert root_listing() == before


@pytest.mark.parametrize("best", [[], ["--base-unit", "best"]], ids=["base-unit-1", "best"])
def test_an_exact_figure_over_the_state_cap_is_one_line_and_the_demo_goes_on(tmp_path, best):
    code = ("import sys, Trekline, demo; Trekline.exact_state_limit = 10; "
            "sys.exit(demo.cli(sys.argv[1:]))")
    run = subprocess.run([sys.executable, "-c", code, *best, "--speed", "20000",
                          "--out", str(tmp_path)], env=subprocess_env(), capture_output=True,
                         text=True, timeout=bound(120))
    assert (run.returncode, run.stderr) == (0, "")
    # Each of the session search, the session's odds and the simulated
    # rules' figure says so once.
    lines = run.stdout.split("\nPlaying: ")[0].splitlines()
    assert lines.count(questions.SEARCH_TOO_MANY_STATES) == (1 if best else 0)
    assert sum(words.ODDS_TOO_MANY_STATES in line for line in lines) == 1
    assert lines.count(questions.TOO_MANY_STATES) == 1
    assert ("by 10,000 sessions each under the simulated rules" in run.stdout) == bool(best)
    assert "exact probability:         none, too many states" in run.stdout
    summary = (tmp_path / "summary.txt").read_text()
    assert "no exact figure" in summary and words.ODDS_TOO_MANY_STATES in summary
    # The sampled figure is all that is left: it says it is for other rules,
    # and the summary does not call it the session's chance.
    assert lines.count(f"  {words.OTHER_RULES}") == 1
    assert "chance:" not in summary
    assert "the session's own odds could not be solved" in summary


@pytest.mark.tty
def test_a_step_of_seconds_shows_a_live_status_on_a_terminal_only(tmp_path):
    import os
    import pty
    main, child = pty.openpty()
    proc = subprocess.Popen([sys.executable, DEMO_SCRIPT, "--speed", "20000", "--out", str(tmp_path)],
                            env=subprocess_env(COLUMNS="100"), stdout=subprocess.PIPE,
                            stderr=child, text=True)
    os.close(child)
    shown = b""
    while True:
        try:
            chunk = os.read(main, 65536)
        except OSError:  # the child closed its end
            break
        if not chunk:
            break
        shown += chunk
    os.close(main)
    out, _ = proc.communicate(timeout=bound(120))
    assert proc.returncode == 0
    assert b"10,000 simulated sessions" in shown and b"0:00:0" in shown
    assert "10,000 simulated sessions:" in out and "\x1b" not in out


def test_version_and_the_usage_line_name_demo_sh():
    run = run_demo("--version")
    assert (run.returncode, run.stdout) == (0, f"demo.sh: Trekline {command_line.version()}\n")
    assert command_line.version()[0].isdigit()
    assert run_demo("--help").stdout.startswith("usage: demo.sh ")


def test_help_shows_every_option_with_its_default():
    run = run_demo("--help")
    assert run.returncode == 0
    text = " ".join(run.stdout.split())
    for option, default in (("--base-unit", "1.0"), ("--balance", "100.0"), ("--goal", "20.0"),
                            ("--max-loss", "60.0"), ("--rounds", "5"), ("--betting", "winning"),
                            ("--mode", "Normal"), ("--seed", "7"), ("--speed", "2000.0"),
                            ("--out", "demo-output"), ("--sessions", "30")):
        assert option in text
        assert f"(default: {default})" in text, option
    assert "--bankroll" in text and "(default: 5 x --max-loss)" in text
    # The base unit is money, not a count of cents.
    assert "the stake that starts every round, in EUR, rounded to whole cents" in text


@pytest.mark.parametrize("args, line", [
    (["--speed", "1"], "spin "),  # real time: still placing stakes
    (["--with-page"], "Open http"),  # waiting for the page's form
    (["--speed", "0.5"], "runs 2 times slower than real time"),
], ids=["playing", "waiting-for-the-page", "slower-than-real-time"])
@pytest.mark.posix_signals
def test_ctrl_c_ends_the_demo_with_one_line_and_status_130(demo, args, line):
    d = demo("--no-estimates", *args)
    d.wait_for(line)
    d.proc.send_signal(signal.SIGINT)
    code, err = d.finish()
    assert code == 130 and err.startswith("demo: stopped by Ctrl-C") and err.count("\n") == 1


@pytest.mark.parametrize("signum, how, json_out", [
    (signal.SIGINT, "Ctrl-C", False),
    (signal.SIGTERM, "SIGTERM", True),
    (getattr(signal, "SIGHUP", None), "SIGHUP", False),
], ids=["ctrl-c", "sigterm-json", "sighup"])
@pytest.mark.posix_signals
def test_a_stopped_session_keeps_what_was_played_whole(tmp_path, demo, signum, how, json_out):
    out = tmp_path / "out"
    first = run_demo("--no-estimates", "--speed", "20000", "--out", str(out))
    assert first.returncode == 0, first.stderr
    before = {path.name: path.read_bytes() for path in out.iterdir()}
    assert {"balance.png", "outcomes.png", "report.eml", "sessions.csv"} <= before.keys()

    d = demo("--no-estimates", "--speed", "1", "--seed", "9", *(["--json"] if json_out else []))
    if json_out:  # the spin lines go to standard error, read at the end
        time.sleep(bound(5))
    else:
        d.wait_for("spin    2 ")
    d.proc.send_signal(signum)
    code, err = d.finish()
    assert code == 128 + signum
    if json_out:
        (line,) = d.seen  # standard output: one document
        doc = json.loads(line)
        assert list(doc) == ["schema", "error"]
        said = doc["error"]
        assert err.splitlines()[-1] == f"demo: {said}"
    else:
        assert err.count("\n") == 1
        said = err.removeprefix("demo: ").rstrip("\n")
    spins = json.loads((out / "balance_spins.json").read_text())
    balances = json.loads((out / "balance_values.json").read_text())
    played = spins[-1]
    assert said == (f"stopped by {how} after {played} spin{'s' if played > 1 else ''}: what "
                    f"was played is kept in {out}: the spins so far, the balance picture, the "
                    "summary and a row marked Interrupted in sessions.csv")
    assert played >= 1 and spins == list(range(played + 1)) and len(balances) == len(spins)
    if not json_out:  # the spins kept are those the demo showed
        shown = [line for line in d.seen if line.startswith("spin ")]
        assert [float(line.split("balance")[1].split()[0]) for line in shown][:played] == \
            balances[1:]
    rows = (out / "sessions.csv").read_text().splitlines()
    assert rows[:-1] == before["sessions.csv"].decode().splitlines()
    row = rows[-1].split(",")
    assert row[2:8] == ["Trekline", "1", "100", "20", str(balances[-1]), "Interrupted"]
    assert (out / "balance.png").read_bytes().startswith(b"\x89PNG")
    assert (out / "balance.png").read_bytes() != before["balance.png"]
    assert (out / "summary.txt").read_text().startswith("Trekline demo session, interrupted\n")
    # What this session did not write stays the previous one's, whole.
    for name in ("outcomes.png", "report.eml"):
        assert (out / name).read_bytes() == before[name]
    # No partial folder, no lock, nothing half made.
    assert sorted(p.name for p in tmp_path.iterdir()) == ["out"]
    assert not [p for p in out.iterdir() if p.name.startswith(".")]


class Timed:
    """The demo in a child, each line of its output with the time it came."""

    def __init__(self, tmp_path, *args):
        import threading
        self.proc = subprocess.Popen([sys.executable, DEMO_SCRIPT, "--out", str(tmp_path / "out"),
                                      *args], env=subprocess_env(PYTHONUNBUFFERED="1"),
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.out, self.err = [], []
        self.readers = [threading.Thread(target=self._read, args=(stream, lines), daemon=True)
                        for stream, lines in ((self.proc.stdout, self.out),
                                              (self.proc.stderr, self.err))]
        for reader in self.readers:
            reader.start()

    @staticmethod
    def _read(stream, lines):
        for line in stream:
            lines.append((time.monotonic(), line.rstrip("\n")))

    def wait_for(self, start, timeout=60):
        end = time.monotonic() + bound(timeout)
        while not any(line.startswith(start) for _, line in self.out):
            assert time.monotonic() < end and self.proc.poll() is None, self.err
            time.sleep(0.01)


@pytest.mark.parametrize("args, ready", [
    # The table's 24 solves take seconds for these amounts: Ctrl-C comes meanwhile.
    (["--compare", "--balance", "1000", "--goal", "500", "--max-loss", "1000", "--speed",
      "20000"], "Solving every option"),
    # Each live solve takes about 0.6 s, and the session waits for the last ones.
    (["--balance", "10000", "--goal", "5000", "--max-loss", "5000", "--speed", "2000"],
     "spin    3 "),
    # A table for the page on its thread, while the page waits for its form.
    (["--with-page"], "Open http"),
], ids=["compare", "live-odds", "page"])
@pytest.mark.timing
@pytest.mark.posix_signals
def test_ctrl_c_is_answered_at_once_with_one_line_however_many_presses(tmp_path, args, ready):
    d = Timed(tmp_path, "--no-estimates", *args)
    try:
        d.wait_for(ready)
        if "--with-page" in args:
            import threading
            import urllib.request
            url = next(line for _, line in d.out if line.startswith("Open ")).split()[1]
            query = "balance=1000&goal=500&max_loss=1000&option_menu_trekline_betting=" \
                    "Follow+the+winning+dozen"

            def ask_for_a_table():
                with contextlib.suppress(OSError):  # answered 503 once the host stops
                    urllib.request.urlopen(f"{url}compare?{query}", timeout=bound(30)).read()
            threading.Thread(target=ask_for_a_table, daemon=True).start()
            time.sleep(0.5)
        pressed = time.monotonic()
        for _ in range(3):  # three quick presses
            d.proc.send_signal(signal.SIGINT)
            time.sleep(0.02)
        code = d.proc.wait(timeout=bound(30))
        exited = time.monotonic()
    finally:
        if d.proc.poll() is None:
            d.proc.kill()
            d.proc.wait()
        for reader in d.readers:
            reader.join(timeout=10)
        d.proc.stdout.close()
        d.proc.stderr.close()
    assert code == 130
    assert len(d.err) == 1 and d.err[0][1].startswith("demo: stopped by Ctrl-C "), d.err
    answered = d.err[0][0] - pressed
    print(f"answered in {answered:.3f} s, exited in {exited - pressed:.3f} s")
    assert answered < bound(0.2)
    assert exited - pressed < bound(3)
    if "--compare" in args:  # it came while the table was being solved
        assert not any(line.startswith("Every option") for _, line in d.out)


PRELOAD_CHILD = """
import sys, threading
def compiled():
    return {name for name, module in list(sys.modules.items())
            if str(getattr(module, "__file__", "")).endswith((".so", ".pyd"))}
first = []
start = threading.Thread.start
def start_and_note(thread):
    if not first:
        first.append(compiled())
    start(thread)
threading.Thread.start = start_and_note
import demo
code = demo.cli(sys.argv[1:])
print("late:", sorted(compiled() - first[0]), file=sys.stderr)
sys.exit(code)
"""


@pytest.mark.parametrize("args", [["--compare"], ["--with-page"]], ids=["compare", "page"])
def test_no_compiled_module_loads_once_the_demo_s_threads_have_started(tmp_path, args):
    # On the host's platform a thread started while one loaded hung the demo.
    proc = subprocess.Popen([sys.executable, "-c", PRELOAD_CHILD, "--no-estimates", "--speed",
                             "20000", "--out", str(tmp_path / "out"), *args],
                            env=subprocess_env(PYTHONUNBUFFERED="1"), stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    try:
        if "--with-page" in args:
            url = next(line for line in proc.stdout if line.startswith("Open ")).split()[1]
            post_form(url, TREKLINE)
        out, err = proc.communicate(timeout=bound(120))
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.communicate()
    assert proc.returncode == 0, err
    assert err.splitlines()[-1] == "late: []"


def test_the_comparison_s_pool_is_as_large_as_the_cores_the_process_may_use(monkeypatch):
    if hasattr(questions.os, "sched_getaffinity"):
        monkeypatch.setattr(questions.os, "sched_getaffinity", lambda pid: {3, 5})
        assert questions.usable_cores() == 2
        monkeypatch.delattr(questions.os, "sched_getaffinity")
    monkeypatch.setattr(questions.os, "cpu_count", lambda: 7)
    assert questions.usable_cores() == 7


@pytest.mark.skipif(sys.platform == "win32", reason="a closed pipe reads as EINVAL there")
@pytest.mark.parametrize("spins", [0, 3], ids=["before-a-spin", "after-three-spins"])
def test_a_reader_gone_away_leaves_what_was_played_kept_and_nothing_half_made(tmp_path, spins):
    # As `demo.sh | head` does: the pipe closes after the lines it wanted.
    proc = subprocess.Popen([sys.executable, DEMO_SCRIPT, "--no-estimates", "--speed", "1",
                             "--out", str(tmp_path / "out")],
                            env=subprocess_env(PYTHONUNBUFFERED="1"), stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    try:
        for line in proc.stdout:
            if line.startswith(f"spin {spins:4d} " if spins else "The session as played"):
                break
        proc.stdout.close()
        _, err = proc.communicate(timeout=bound(60))
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.communicate()
    assert (proc.returncode, err) == (1, "")
    if not spins:
        assert list(tmp_path.iterdir()) == []
        return
    assert sorted(p.name for p in tmp_path.iterdir()) == ["out"]
    row = (tmp_path / "out" / "sessions.csv").read_text().splitlines()[-1].split(",")
    assert row[7] == "Interrupted"
    assert json.loads((tmp_path / "out" / "balance_spins.json").read_text())[-1] >= spins


def test_the_records_are_moved_into_place_and_sessions_csv_grows(tmp_path):
    out = tmp_path / "out"
    for seed in ("3", "4"):
        run = call_demo("--no-estimates", "--speed", "20000", "--seed", seed, "--out", str(out))
        assert run.returncode == 0, run.stderr
    assert sorted(path.name for path in tmp_path.iterdir()) == ["out"]
    rows = (out / "sessions.csv").read_text().splitlines()
    assert len(rows) == 3 and rows[0].startswith("date,")
    listed = run.stdout.split(f"Files written by the host, in {out}:\n")[1].splitlines()
    assert sorted(line.split()[0] for line in listed) == sorted(p.name for p in out.iterdir())


def test_a_relative_out_is_taken_from_the_caller_s_folder(tmp_path):
    # As demo.sh runs it: from the repository, naming the caller's folder.
    run = subprocess.run([sys.executable, DEMO_SCRIPT, "--no-estimates", "--speed", "20000",
                          "--out", "here"], cwd=ROOT,
                         env=subprocess_env(TREKLINE_DEMO_CALLER=str(tmp_path)),
                         capture_output=True, text=True, timeout=bound(120))
    assert run.returncode == 0, run.stderr
    assert (tmp_path / "here" / "summary.txt").is_file() and not (ROOT / "here").exists()


def post(url, fields):
    """(status, body) of the page's form."""
    import urllib.error
    import urllib.request
    request = urllib.request.Request(url + "form", data=json.dumps(fields).encode(),
                                     method="POST", headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(request, timeout=bound(10)) as response:
            return response.status, response.read().decode()
    except urllib.error.HTTPError as e:
        return e.code, e.read().decode()


def test_a_form_without_trekline_options_is_refused_and_the_page_asks_again(demo):
    d = demo("--with-page", "--no-estimates", "--seed", "3", "--speed", "20000")
    url = d.url()
    form = d.appdata / "Quorvex_Roulette" / "form_data.txt"
    # Another strategy carrying the Trekline fields: the engine would play
    # them, a session the demo never prepared.
    assert post(url, {**TREKLINE, "option_menu_strategy": "Quadrants"}) == \
        (400, "the strategy chosen is Quadrants, not Trekline")
    assert form.read_text() == "" and status(url)["state"] == "waiting"

    post_form(url, TREKLINE)
    # One form at a time: the session under way reads no other.
    assert post(url, TREKLINE) == (400, "a session is already under way on this page: the "
                                        "host takes a new form once it asks again")
    done = wait_status(url, "done")
    assert done["spins"] and done["outcome"].startswith(("Won", "Lost", "Table Limit", "Tied"))
    # Each row carries the live chance of Won after the spins played to it.
    won = [s["won"] for s in done["spins"]]
    assert done["spins"][0]["spin"] == 1 and [s["won_chance"] for s in done["spins"]] == [
        Trekline.Trekline_Session_Odds("Demo Casino", "Table 1", 1, 100, 20, 60,
                                       [5, command_line.WIN, "Normal"], played=won[:k])["Won"]
        for k in range(1, len(won) + 1)]
    assert get(url, done["picture"].lstrip("/")).startswith(b"\x89PNG")
    code, err = d.finish()
    assert (code, err) == (0, "")
    assert not any(line.startswith("The page's form was refused") for line in d.seen)
    assert any(line.startswith("Outcome: ") for line in d.seen)


def test_the_demo_stops_waiting_for_the_picture_once_the_page_is_gone(demo):
    d = demo("--with-page", "--no-estimates", "--seed", "3", "--speed", "20000")
    url = d.url()
    post_form(url, TREKLINE)
    wait_status(url, "done")  # and then nothing asks again: the page is gone
    started = time.monotonic()
    assert d.wait_for("Waiting for the page at ").endswith("(at most 30 s; Ctrl-C ends the wait).")
    assert d.finish() == (0, "")
    assert time.monotonic() - started < 15
    assert "No page fetched balance.png, outcomes.png, bankroll.png: no page is open on the " \
        "session." in d.seen


def test_the_demo_serves_every_picture_of_the_end_before_it_stops(demo):
    # A page that fetches the balance picture first and the others a moment
    # later still gets them: the server stays up until it has them all.
    d = demo("--with-page", "--no-estimates", "--seed", "3", "--speed", "20000")
    url = d.url()
    post_form(url, TREKLINE)
    done = wait_status(url, "done")
    assert [p.split("?")[0] for p in done["pictures"]] == ["/outcomes.png", "/bankroll.png"]
    assert get(url, done["picture"].lstrip("/")).startswith(b"\x89PNG")
    for _ in range(10):
        time.sleep(0.1)
        status(url)  # the page is still open
    for picture in done["pictures"]:
        assert get(url, picture.lstrip("/")).startswith(b"\x89PNG")
    assert d.finish() == (0, "")
    assert "No page fetched" not in d.seen


@pytest.mark.browser
def test_the_page_labels_its_menus_and_shows_the_session_as_it_plays(demo):
    from browser import chromium, severe_log_entries
    from selenium.webdriver.support.ui import Select, WebDriverWait

    d = demo("--with-page", "--no-estimates", "--seed", "3", "--speed", "20")
    url = d.url()
    shots = d.out.parent / "screenshots"  # beside the records, which move in at the end
    shots.mkdir()
    with chromium(width=1000, height=1400) as driver:
        driver.get(url)
        assert driver.find_element("tag name", "h1").text == "Roulette strategies"
        unlabelled = driver.execute_script(
            "return [...document.querySelectorAll('#strategy_form select, #strategy_form input')]"
            ".filter(e => e.labels.length === 0).map(e => e.id);")
        assert unlabelled == []

        def choose(menu, value):
            Select(driver.find_element("id", menu)).select_by_value(value)

        def session_is(*states):
            return lambda drv: drv.execute_script("return document.body.dataset.session") in states

        def rows():
            return len(driver.find_elements("css selector", "#spin_rows tr"))

        choose("option_menu_strategy", "Quadrants")
        choose("option_menu_mode", "Normal")
        driver.find_element("id", "submit_button").click()
        WebDriverWait(driver, 30).until(
            lambda drv: drv.execute_script("return document.body.dataset.submitted") == "failed")
        line = driver.find_element("id", "status_line").text
        assert line == "The host refused the form: the strategy chosen is Quadrants, not Trekline."
        assert driver.find_element("id", "submit_button").is_enabled()
        driver.save_screenshot(str(shots / "page-refused.png"))

        choose("option_menu_strategy", "Trekline")
        choose("option_menu_trekline_rounds", "5")
        choose("option_menu_trekline_betting", "Follow the winning dozen")
        driver.find_element("id", "submit_button").click()
        WebDriverWait(driver, 60).until(lambda drv: rows() >= 3)
        assert driver.find_element("id", "status_line").text.startswith("Playing: spin ")
        driver.save_screenshot(str(shots / "page-playing.png"))

        # A reload mid-session shows the session, not an empty form to send again.
        driver.refresh()
        WebDriverWait(driver, 30).until(lambda drv: session_is("playing")(drv) and rows() >= 3)
        assert not driver.find_element("id", "submit_button").is_enabled()
        assert driver.find_element("id", "session_options").text == (
            "Options: rounds of 5 spins, follow the winning dozen, mode Normal.")
        driver.save_screenshot(str(shots / "page-reloaded.png"))

        WebDriverWait(driver, 120).until(session_is("done", "ended"))
        WebDriverWait(driver, 30).until(lambda drv: drv.execute_script(
            "const p = document.getElementById('balance_picture');"
            "return p.complete && p.naturalWidth > 0;"))
        outcome = driver.find_element("id", "session_outcome").text
        assert outcome.split(":")[0] in ("Won", "Lost", "Table Limit", "Tied")
        assert outcome.endswith(f"after {rows()} spins")
        assert driver.find_element("id", "session_why").text.startswith("Stopped: ")
        driver.execute_script("document.getElementById('balance_picture').scrollIntoView();")
        driver.save_screenshot(str(shots / "page-done.png"))

        # The demo ends once the picture was fetched; the page says so.
        assert d.finish() == (0, "")
        WebDriverWait(driver, 30).until(session_is("ended"))
        assert driver.find_element("id", "status_line").text.startswith(
            "The demo has ended; this page keeps its last session.")
        driver.execute_script("window.scrollTo(0, 0);")
        driver.save_screenshot(str(shots / "page-ended.png"))
        # The refused form's 400 is the one the page shows.
        assert [e for e in severe_log_entries(driver) if "/status" not in e["message"]
                and "/form - Failed to load resource: the server responded with a status of "
                    "400" not in e["message"]] == []


Z2 = questions.Z95 ** 2
HALF = 100 * questions.Z95 / (2 * (10_000 + Z2) ** 0.5)


@pytest.mark.parametrize("pct, expected", [
    # No success, or every one: the bound on the open side is z^2 / (n + z^2).
    (0.0, (0.0, 100 * Z2 / (10_000 + Z2))),
    (100.0, (100 - 100 * Z2 / (10_000 + Z2), 100.0)),
    # Half: centred on it, z / (2 sqrt(n + z^2)) each side.
    (50.0, (50 - HALF, 50 + HALF)),
])
def test_the_wilson_interval_of_10000_sessions(pct, expected):
    low, high = questions.wilson_interval(pct, 10_000)
    assert low == pytest.approx(expected[0], abs=1e-5)
    assert high == pytest.approx(expected[1], abs=1e-5)


def spin_lines(run):
    return [line for line in run.stdout.splitlines() if line.startswith("spin ")]


def test_the_estimates_inform_and_leave_the_table_s_results_alone(tmp_path):
    common = ["--seed", "5", "--speed", "20000"]
    with_figures = call_demo(*common, "--out", str(tmp_path / "with"))
    without = call_demo(*common, "--no-estimates", "--out", str(tmp_path / "without"))
    assert (with_figures.returncode, without.returncode) == (0, 0), with_figures.stderr
    assert spin_lines(with_figures) == spin_lines(without) != []

    text = with_figures.stdout
    simulated = float(text.split("simulated rules, 10,000 simulated sessions:")[1].split("%")[0])
    low, high = (float(x) for x in
                 text.split("95% interval ")[1].split(")")[0].replace("%", "").split(" to "))
    exact = float(text.split("simulated rules, exact probability:")[1].split("%")[0])
    assert low <= simulated <= high
    assert 0 <= exact <= 75.0  # never above the fair-game bound of 60 / (60 + 20)
    assert "fair bound max_loss / (max_loss + goal) = 75.00%" in text
    assert ("under the simulated rules (rounds of five spins, always on the first dozen), not "
            "the options played (rounds of 5 spins, follow the winning dozen, mode Normal)") in text
    # Named for the rules they describe, not as the session's chance.
    saved = (tmp_path / "with" / "summary.txt").read_text()
    assert "  simulated rules:   goal reached in " in saved and "chance:" not in saved
    # Without the estimates, the session's own odds still lead.
    assert odds_block(without) == odds_block(with_figures) != []
    assert "simulated" not in without.stdout


def odds_block(run):
    lines = run.stdout.splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith("The session as played"))
    end = next(i for i in range(start + 1, len(lines)) if not lines[i].startswith("  "))
    return lines[start:end]


SETTINGS = {"": [5, "Follow the winning dozen", "Normal"],
            "--rounds 10 --mode Agressive --betting second":
                [10, "Follow the second to last winning dozen", "Agressive"]}


@pytest.mark.parametrize("options", SETTINGS, ids=["defaults", "rounds-of-10-aggressive"])
def test_the_demo_prints_the_odds_of_the_session_as_played(tmp_path, options):
    run = call_demo("--speed", "20000", "--out", str(tmp_path), *options.split())
    assert run.returncode == 0, run.stderr
    odds = Trekline.Trekline_Session_Odds("Demo Casino", "Table 1", 1, 100, 20, 60,
                                          SETTINGS[options])
    chances = ", ".join(f"{k} {odds[k]:.2f}%" for k in ("Won", "Lost", "Table Limit", "Tied"))
    lines = run.stdout.splitlines()
    block = odds_block(run)
    assert block[0].startswith("The session as played with base unit 1 (")
    assert [line[:22] for line in block[1:5]] == \
        [f"  {k:12s}{odds[k]:6.2f}%:" for k in ("Won", "Lost", "Table Limit", "Tied")]
    assert block[5] == (f"  the cost:   on average you stake {odds['staked']:.2f} EUR in all and "
                        f"end {abs(odds['net']):.2f} EUR {'down' if odds['net'] < 0 else 'up'}, "
                        f"after {odds['spins']:.1f} spins")
    # The house's edge: the expected net is -1/37 of the expected stakes.
    assert odds["net"] == pytest.approx(-odds["staked"] / 37, rel=1e-9)
    rate = -100 * odds["net"] / odds["spins"]
    assert block[6] == f"  the rate:   on average you lose {rate:.2f} EUR per 100 spins played"
    assert block[7].startswith("  the edge:   on a single-zero wheel the expected net is -1/37")
    zeros = Trekline.Trekline_Session_Odds("Demo Casino", "Table 1", 1, 100, 20, 60,
                                           SETTINGS[options], win_probability=12 / 38)
    assert block[8] == (f"  two zeros:  the same session on a double-zero wheel (a dozen wins 12 "
                        f"spins in 38): Won {zeros['Won']:.2f}%, Lost {zeros['Lost']:.2f}%, you "
                        f"end {abs(zeros['net']):.2f} EUR down on average and lose "
                        f"{-100 * zeros['net'] / zeros['spins']:.2f} EUR per 100 spins")
    assert zeros["Won"] < odds["Won"] and zeros["net"] < odds["net"]
    dist = Trekline.Trekline_Session_Distribution("Demo Casino", "Table 1", 1, 100, 20, 60,
                                                  SETTINGS[options])
    for line, label in zip(block[1:3], ("Won", "Lost")):
        assert_the_range_holds_the_label(line, label, dist["final"])
    lasting = dist["lasting"]
    by = [next(k for k, c in enumerate(lasting) if c <= 100 - share) for share in (50, 90, 99)]
    assert block[9] == (f"  how long:   half the sessions end within {by[0]} spins, 90% within "
                        f"{by[1]}, 99% within {by[2]}")
    stake = float(block[10].split("single stake of ")[1].split()[0])
    at_least = sum(c for s, c in dist["largest_stake"] if s >= stake)
    above = sum(c for s, c in dist["largest_stake"] if s > stake)
    assert at_least >= 5 > above
    summary = (tmp_path / "summary.txt").read_text()
    assert f"odds as played:    {chances}, exact, for these options at this table" in summary
    # The session as played comes first; every other figure's block says
    # which game it is for, and warns when it strays from "Won".
    figures = lines[:lines.index(next(line for line in lines if line.startswith("Playing: ")))]
    assert figures[:len(block)] == block
    heads = [line for line in figures[len(block):] if not line.startswith("  ")]
    # Over many sessions is the session as played again, right after its block.
    assert [h for h in heads if not h.startswith("Please wait")] == [
        "Playing this 30 times from 300 EUR, exact:",
        next(line for line in figures if line.startswith("Chance to reach the goal"))]
    assert "under the simulated rules" in heads[-1]
    exact = float(run.stdout.split("simulated rules, exact probability:")[1].split("%")[0])
    warned = [line for line in figures if line.startswith("  warning: the simulated rules")]
    assert len(warned) == (abs(exact - odds["Won"]) > 2)
    if warned:
        assert f"{abs(exact - odds['Won']):.2f} points" in warned[0]


def assert_the_range_holds_the_label(line, label, final):
    """ "you end 20 to 49 EUR up, most often 20": both ends are nets of the
    label, at most 1 % of its chance lies beyond each, and the most often
    is its likeliest net."""
    words = line.split("%: you end ")[1].split("; of which ")[0]
    span, most = words.split(", most often ")
    low, high = (float(x) for x in span.split(" EUR ")[0].split(" to "))
    sign = -1 if span.endswith("down") else 1
    low, high = sorted((sign * low, sign * high))
    endings = {net: c for lab, net, c in final if lab == label and c > 0}
    total = sum(endings.values())
    assert low in endings and high in endings
    assert sum(c for net, c in endings.items() if net < low) <= total / 100
    assert sum(c for net, c in endings.items() if net > high) <= total / 100
    assert sign * float(most) == max(endings, key=endings.get)


def test_lost_says_how_many_of_its_endings_are_still_up_money():
    settings = [5, command_line.WIN, "Normal"]
    amounts = ("Demo Casino", "Table 1", 1, 500, 1000, 50, settings)
    odds = Trekline.Trekline_Session_Odds(*amounts)
    dist = Trekline.Trekline_Session_Distribution(*amounts)
    lines = words.odds_lines(odds, 1, "the options", 1000, 50, dist)
    (lost,) = [line for line in lines if line.startswith("  Lost ")]
    up = [(net, c) for label, net, c in dist["final"] if label == "Lost" and net > 0 and c > 0]
    of_all = sum(c for _, c in up)
    assert round(of_all, 2) == 10.27 and max(net for net, _ in up) == 459
    assert lost.endswith(f"; of which {100 * of_all / odds['Lost']:.2f}% still end up money, up "
                         f"to 459 EUR up ({of_all:.2f}% of all sessions)")
    # Without the distribution, the words alone still allow for it.
    (lost,) = [line for line in words.odds_lines(odds, 1, "the options", 1000, 50)
               if line.startswith("  Lost ")]
    assert lost.endswith("you end down, or still up when that stake was more than the loss "
                         "limit 50 EUR")
    # The defaults' "Lost" never ends up money, and says nothing of it.
    amounts = ("Demo Casino", "Table 1", 1, 100, 20, 60, settings)
    lines = words.odds_lines(Trekline.Trekline_Session_Odds(*amounts), 1, "the options",
                                   20, 60, Trekline.Trekline_Session_Distribution(*amounts))
    assert "of which" not in next(line for line in lines if line.startswith("  Lost "))


def test_the_duration_is_the_host_s_pace_times_the_spins_at_any_speed(tmp_path):
    runs = [call_demo("--no-estimates", "--speed", speed, "--out", str(tmp_path / speed))
            for speed in ("50", "100000")]
    assert [run.returncode for run in runs] == [0, 0], runs[0].stderr
    outcomes = [next(line for line in run.stdout.splitlines() if line.startswith("Outcome: "))
                for run in runs]
    assert outcomes[0] == outcomes[1] and "duration 00:00:" in outcomes[0]
    saved = (tmp_path / "50" / "summary.txt").read_text()
    assert "on the host's clock: its pace over 33 spins, the same at any --speed (50 here)" \
        in saved


def test_base_unit_best_plays_the_session_search_s_choice(tmp_path):
    import Rotamat
    settings = [10, "Follow the winning dozen", "Agressive"]
    run = call_demo("--base-unit", "best", "--no-estimates", "--balance", "50", "--goal", "30",
                    "--max-loss", "40", "--rounds", "10", "--mode", "Agressive", "--speed",
                    "20000", "--out", str(tmp_path))
    assert run.returncode == 0, run.stderr
    best, pct = Trekline.Trekline_Session_Optimal_Base_Unit("Demo Casino", "Table 1", "EUR",
                                                            50, 30, 40, settings)
    assert best in Rotamat.BASE_UNITS
    # Named for what it is best over: not the comparison's best of every row.
    assert (f"Base unit {best}: the best of the table's base units {Rotamat.BASE_UNITS} for the "
            "rounds and mode chosen (rounds of 10 spins, follow the winning dozen, mode "
            f"Agressive): exact chance of Won {pct:.2f}%.") in run.stdout
    assert f"Playing: base unit {best}, balance 50" in run.stdout


@pytest.mark.parametrize("seed, first", [(45103, 1), (177, 32)], ids=["45103", "177"])
def test_a_session_waiting_behind_three_zeros_goes_on_as_the_table_spins(tmp_path, seed, first):
    # With the default options these seeds draw 0, 0, 0 for three spins in a
    # row: the next stake follows the third result back, which only the
    # table's own spins move on.
    run = run_demo("--no-estimates", "--seed", str(seed), "--out", str(tmp_path), timeout=60)
    assert run.returncode == 0, run.stderr
    lines = spin_lines(run)
    zeros = lines[first - 1:first + 2]
    assert [line.split("result")[1].split()[0] for line in zeros] == ["0", "0", "0"]
    assert lines[first + 2].startswith(f"spin {first + 3:4d}  stake")
    assert any(line.startswith("Outcome: ") for line in run.stdout.splitlines())


@pytest.mark.parametrize("args, stopped, outcome", [
    (["--rounds", "10"], "the next stake 32 would take the balance from 68 to 36, below the floor 40",
     "Lost, final balance 68 EUR: the balance is below the floor plus the next stake"),
    (["--seed", "1"], "goal 120 reached: balance 120",
     "Won, final balance 120 EUR: the balance is at or above the goal"),
    (["--seed", "1", "--balance", "5000", "--max-loss", "5000", "--base-unit", "5", "--goal",
      "200", "--rounds", "10", "--mode", "Agressive"],
     "the next stake 1400 is over the table's dozen limit 500",
     "Table Limit, final balance 3780 EUR: ended by the table's limit, as above, 30 spins "
     "since the rounds last started over (3 rounds of 10 spins)"),
], ids=["floor", "goal", "dozen-limit"])
def test_the_summary_says_why_the_session_stopped(tmp_path, args, stopped, outcome):
    run = call_demo("--no-estimates", "--speed", "100000", "--out", str(tmp_path), *args)
    assert run.returncode == 0, run.stderr
    saved = dict(line.strip().split(":  ", 1) for line in
                 (tmp_path / "summary.txt").read_text().splitlines()[1:])
    assert saved["stopped"].strip() == stopped
    assert saved["outcome"].strip() == outcome


@pytest.mark.browser
def test_the_page_shows_the_odds_of_the_options_chosen_before_start(demo):
    from browser import chromium, severe_log_entries
    from selenium.webdriver.support.ui import Select, WebDriverWait

    d = demo("--with-page", "--no-estimates", "--balance", "200", "--goal", "30",
             "--max-loss", "150")
    url = d.url()
    shots = d.out.parent / "screenshots"
    shots.mkdir()

    def chances(rounds, mode):
        odds = Trekline.Trekline_Session_Odds("Demo Casino", "Table 1", 1, 200, 30, 150,
                                              [rounds, "Follow the winning dozen", mode])
        return ", ".join(f"{k} {odds[k]:.2f}%" for k in ("Won", "Lost", "Table Limit", "Tied"))

    with chromium(width=1000, height=900) as driver:
        driver.get(url)
        line = lambda: driver.find_element("id", "session_odds")  # noqa: E731
        WebDriverWait(driver, 30).until(lambda drv: line().get_attribute("data-odds") == "none")
        assert line().text.startswith("Odds: choose Trekline")

        def choose(menu, value):
            Select(driver.find_element("id", menu)).select_by_value(value)

        def shows(text):
            return lambda drv: text in line().text

        choose("option_menu_strategy", "Trekline")
        choose("option_menu_mode", "Normal")
        choose("option_menu_trekline_rounds", "5")
        choose("option_menu_trekline_betting", "Follow the winning dozen")
        WebDriverWait(driver, 30).until(shows(chances(5, "Normal")))
        assert line().text.startswith("Odds of this session, as played at this table: Won ")
        assert line().text.endswith("(base unit 1, balance 200, goal 30, loss limit 150 EUR).")
        driver.save_screenshot(str(shots / "page-odds.png"))

        choose("option_menu_trekline_rounds", "10")
        choose("option_menu_mode", "Agressive")
        WebDriverWait(driver, 30).until(shows(chances(10, "Agressive")))
        assert chances(10, "Agressive") != chances(5, "Normal")
        assert driver.find_element("id", "submit_button").is_enabled()
        driver.save_screenshot(str(shots / "page-odds-changed.png"))
        assert severe_log_entries(driver) == []
    assert not any(line.startswith("Playing: ") for line in d.seen)


@pytest.mark.parametrize("estimates", [[], ["--no-estimates"]], ids=["estimates", "none"])
def test_json_is_one_document_on_stdout_that_matches_the_summary(tmp_path, estimates):
    run = call_demo("--json", *estimates, "--seed", "3", "--speed", "20000", "--rounds", "10",
                    "--out", str(tmp_path))
    assert run.returncode == 0, run.stderr
    doc = json.loads(run.stdout)  # the whole of standard output, and nothing else
    assert doc["schema"] == session.SCHEMA
    saved = (tmp_path / "summary.txt").read_text().splitlines()[1:]
    assert "\n".join(saved) in run.stderr
    fields = {k.strip(): v.strip() for k, v in (line.split(":  ", 1) for line in saved)}
    outcome = doc["outcome"]
    assert fields["outcome"] == (f"{outcome['label']}, final balance {outcome['final_balance']} "
                                 f"EUR: {doc['stopped']['label_why']}")
    assert fields["stopped"] == doc["stopped"]["why"]
    assert fields["spins"] == str(outcome["spins"])
    assert fields["duration"].startswith(outcome["duration"])
    assert doc["stopped"]["stop"] in ("floor", "goal", "limit")
    # Every spin, as the lines on standard error show them.
    shown = [line for line in run.stderr.splitlines() if line.startswith("spin ")]
    assert [table_watch.spin_line(s) for s in doc["spins"]] == shown != []
    settings = [10, "Follow the winning dozen", "Normal"]
    assert {k: doc["options"][k] for k in ("base_unit", "balance", "goal", "max_loss", "rounds",
                                           "betting", "mode", "seed")} == \
        dict(base_unit=1, balance=100, goal=20, max_loss=60, rounds=10,
             betting=settings[1], mode="Normal", seed=3)
    assert doc["odds"]["as_played"] == Trekline.Trekline_Session_Odds(
        "Demo Casino", "Table 1", 1, 100, 20, 60, settings)
    assert doc["odds"]["fair_bound"] == 75.0
    dist = Trekline.Trekline_Session_Distribution("Demo Casino", "Table 1", 1, 100, 20, 60,
                                                  settings)
    assert doc["odds"]["distribution"] == json.loads(json.dumps(dist))
    short = doc["odds"]["in_short"]
    assert (f"half the sessions end within {short['median_spins']} spins, 90% within "
            f"{short['spins_90']}, 99% within {short['spins_99']}") in run.stderr
    assert f"single stake of {short['stake_5_percent']} EUR" in run.stderr
    won = short["ranges"]["Won"]
    assert f"you end {won['low']} to {won['high']} EUR up, most often {won['most_often']}" \
        in run.stderr
    sampled = doc["odds"]["simulated_rules"]
    if estimates:
        assert sampled is None and doc["options"]["estimates"] is False
    else:
        assert f"10,000 simulated sessions:  {sampled['simulated']:.2f}%" in run.stderr
        assert sampled["exact"] == Trekline.Trekline_Exact_Percentage(1, 100, 20, 60)
        assert sampled["gap_to_won"] == sampled["exact"] - doc["odds"]["as_played"]["Won"]
    assert doc["odds"]["loss_per_100_spins"] == pytest.approx(
        -100 * doc["odds"]["as_played"]["net"] / doc["odds"]["as_played"]["spins"])
    assert doc["odds"]["double_zero"] == Trekline.Trekline_Session_Odds(
        "Demo Casino", "Table 1", 1, 100, 20, 60, settings, win_probability=12 / 38)
    assert doc["odds"]["lost_but_up"] is None  # no "Lost" ending is up money here
    if not estimates:
        assert sampled["warning"] is None  # the session's own odds are there
    assert doc["comparison"] is None  # asked for with --compare only
    assert doc["files"]["out"] == str(tmp_path)
    assert sorted(doc["files"]["written"]) == sorted(p.name for p in tmp_path.iterdir())


def table_rows(text):
    lines = text.splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith("Every option at this table"))
    rows = []
    for line in lines[start + 2:]:
        if not line.startswith("  ") or not line.split()[0][0].isdigit():
            break
        figures, _, marks = line.partition("  <- ")
        unit, rounds, mode, *rest = figures.split()
        rows.append(((float(unit), int(rounds), mode), rest, marks.split(", ") if marks else []))
    return rows


def test_compare_shows_every_option_with_the_best_and_the_played_row_marked(tmp_path,
                                                                          monkeypatch):
    import Rotamat
    import story
    run = call_demo("--compare", "--no-estimates", "--rounds", "10", "--speed", "20000",
                    "--out", str(tmp_path))
    assert run.returncode == 0, run.stderr
    rows = table_rows(run.stdout)
    expected = {}
    for unit in Rotamat.BASE_UNITS:
        for rounds in (5, 10):
            for mode in ("Normal", "Agressive"):
                expected[(unit, rounds, mode)] = Trekline.Trekline_Session_Odds(
                    "Demo Casino", "Table 1", unit, 100, 20, 60,
                    [rounds, "Follow the winning dozen", mode])
    assert [key for key, _, _ in rows] == list(expected)
    for key, figures, _ in rows:
        odds = expected[key]
        assert figures[:5] == [f"{odds['Won']:.2f}%", f"{odds['Lost']:.2f}%",
                               f"{odds['Table Limit']:.2f}%", f"{odds['net']:+.2f}", "EUR"], key
        if key == (1, 10, "Normal"):  # the row played: solved at the engine's own limit
            monkeypatch.undo()
        else:
            monkeypatch.setattr(Trekline, "exact_state_limit", questions.COMPARE_STATE_LIMIT)
        try:
            dist = Trekline.Trekline_Session_Distribution(
                "Demo Casino", "Table 1", key[0], 100, 20, 60,
                [key[1], "Follow the winning dozen", key[2]])
        except ValueError:  # over the comparison's limit, and so shown
            assert figures[5:] == ["-", "-"], key
            continue
        median = next(k for k, c in enumerate(dist["lasting"]) if c <= 50)
        stake = max(s for s, _ in dist["largest_stake"]
                    if sum(c for t, c in dist["largest_stake"] if t >= s) >= 5)
        assert figures[5:] == [str(median), str(story.money(stake))], key
    best = max(expected, key=lambda key: expected[key]["Won"])
    named = "best across rounds and modes"
    assert {key: marks for key, _, marks in rows if marks} == (
        {best: [named, "played"]} if best == (1, 10, "Normal") else
        {best: [named], (1, 10, "Normal"): ["played"]})
    # What the heading's stake and a "-" mean is said under the rows.
    footnote = run.stdout.split("\n  the best chance")[0].split("\n  stake to be ready for: ")[1]
    assert "stake to be ready for" in run.stdout.split("\n")[
        run.stdout.split("\n").index(next(line for line in run.stdout.split("\n")
                                           if line.startswith("Every option"))) + 1]
    assert '"-": the row\'s distributions are over the comparison\'s state limit ' \
        f"({questions.COMPARE_STATE_LIMIT:,} states)" in footnote
    assert f"{named}: the row with the best chance of Won in the whole table" in footnote
    # The table comes before the session's own odds, which follow unchanged.
    assert run.stdout.index("Every option") < run.stdout.index("The session as played")
    # Its picture, in the records and their list (compare_figure's own test
    # holds its lines to the rows).
    assert (tmp_path / "compare.png").read_bytes().startswith(b"\x89PNG")
    assert "<svg" in (tmp_path / "compare.svg").read_text()
    listed = run.stdout[run.stdout.index("Files written by the host"):]
    assert f"compare.png           {records.WRITTEN['compare.png']}" in listed


def test_a_comparison_row_over_its_state_limit_says_so_and_the_played_row_is_kept(monkeypatch):
    monkeypatch.setattr(questions, "COMPARE_STATE_LIMIT", 10)
    played = (1, 5, "Normal")
    odds = Trekline.Trekline_Session_Odds("Demo Casino", "Table 1", 1, 100, 20, 60,
                                          [5, command_line.WIN, "Normal"])
    before = Trekline.exact_state_limit
    units = Rotamat.get_base_units("Demo Casino", "Table 1", "EUR")
    rows = questions.compare_rows(Trekline, units, 100, 20, 60, command_line.WIN,
                                    known={played: odds})
    assert Trekline.exact_state_limit == before
    kept = [row for row in rows if (row["base_unit"], row["rounds"], row["mode"]) == played]
    assert all("median_spins" not in row for row in rows if row not in kept)
    assert kept == [{"base_unit": 1, "rounds": 5, "mode": "Normal", **odds}]
    assert {row.get("problem") for row in rows if row not in kept} == \
        {"over 10 states, not solved for the comparison"}


def test_the_state_cap_is_known_by_the_engine_s_error_not_by_its_words():
    assert questions.over_the_state_cap(Trekline.StateLimitError("any words"))
    assert not questions.over_the_state_cap(
        ValueError("Trekline.exact_state_limit must be a count of states, 0 or more, not -1"))


@pytest.mark.parametrize("won, warned", [(24.99, True), (25.0, False)], ids=["below", "at"])
def test_the_table_says_when_the_best_chance_is_below_half_the_fair_bound(won, warned):
    rows = [{"base_unit": 1, "rounds": 5, "mode": "Normal", "Won": won, "Lost": 100 - won,
             "Table Limit": 0.0, "net": -1.0, "median_spins": 30, "stake_5_percent": 24.5},
            {"base_unit": 2, "rounds": 5, "mode": "Normal", "problem": "not playable"}]
    lines = words.compare_lines(rows, (2, 5, "Normal"), 100, 100, 100, command_line.WIN)
    assert lines[2].endswith("<- best across rounds and modes")
    assert lines[3].endswith("not playable  <- played")
    assert (lines[-1] == f"  the best chance of Won here, {won:.2f}%, is below half the fair "
            "bound 50.00%: no option at this table plays these amounts well") == warned


class PageDemo:
    """What the page's odds read of the demo: its engine and amounts."""
    engine = Trekline

    def defaults(self):
        return {"base_unit": 1, "balance": 100, "goal": 20, "max_loss": 60}

    def base_units(self):
        return Rotamat.get_base_units("Demo Casino", "Table 1", "EUR")


@pytest.mark.browser
def test_odds_over_the_state_limit_say_so_on_the_page(tmp_path, monkeypatch):
    from trekdemo import page_server
    from browser import chromium, severe_log_entries
    from selenium.webdriver.support.ui import Select, WebDriverWait

    monkeypatch.setenv("APPDATA", str(tmp_path / "appdata"))
    monkeypatch.setattr(Trekline, "exact_state_limit", 10)
    page = page_server.serve_for_demo(tmp_path, odds=page_rules.PageOdds(PageDemo()))
    try:
        with chromium(width=1000, height=900) as driver:
            driver.get(page.url)
            line = lambda: driver.find_element("id", "session_odds")  # noqa: E731
            for menu, value in (("option_menu_strategy", "Trekline"),
                                ("option_menu_mode", "Normal"),
                                ("option_menu_trekline_rounds", "5"),
                                ("option_menu_trekline_betting", "Follow the winning dozen")):
                Select(driver.find_element("id", menu)).select_by_value(value)
            WebDriverWait(driver, 30).until(
                lambda drv: line().get_attribute("data-odds") == "unsolved")
            assert line().text == (f"Odds: {words.ODDS_TOO_MANY_STATES} (base unit 1, "
                                   "balance 100, goal 20, loss limit 60 EUR).")
            driver.save_screenshot(str(tmp_path / "page-odds-over-the-limit.png"))
            assert severe_log_entries(driver) == []
    finally:
        page.stop()


def test_the_page_samples_the_simulated_rules_once_for_the_amounts_whatever_the_menus():
    counted = []

    class Counting:
        def __getattr__(self, name):
            return getattr(Trekline, name)

        def Trekline_Percentage(self, *args):
            counted.append(args)
            return Trekline.Trekline_Percentage(*args)

    demo = PageDemo()
    demo.engine = Counting()
    page = page_rules.PageOdds(demo)
    menus = {"option_menu_strategy": "Trekline", "option_menu_trekline_betting": command_line.WIN}
    answers = [page.solve(page.question({**menus, "option_menu_mode": mode,
                                         "option_menu_trekline_rounds": rounds}))
               for mode in command_line.MODES for rounds in ("5", "10")]
    assert counted == [(1, 100, 20, 60, True)]  # quietly, once
    assert len({a["simulated"][1] for a in answers}) == 1
    # The page's own amounts are not sampled before Start: nothing bounds the work.
    other = page.solve(page.question({**menus, "option_menu_mode": "Normal",
                                      "option_menu_trekline_rounds": "5", "goal": "30"}))
    assert counted == [(1, 100, 20, 60, True)] and other["simulated"] is None
    assert other["simulated_note"] == page_rules.SIMULATED_ON_START
