"""The demo as a user meets it: a whole session on the stand-in host to its
records, and one clear line (never a traceback) for what it refuses."""
import json
import signal
import subprocess
import sys

import pytest

from conftest import ROOT, subprocess_env

DEMO = str(ROOT / "host" / "demo.py")


def run_demo(*args, timeout=120):
    return subprocess.run([sys.executable, DEMO, *args], env=subprocess_env(),
                          capture_output=True, text=True, timeout=timeout)


def test_demo_plays_a_session_to_its_records(tmp_path):
    run = run_demo("--no-estimates", "--out", str(tmp_path), "--seed", "3", "--speed", "20000")
    assert run.returncode == 0, run.stderr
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


@pytest.mark.parametrize("args, says", [
    (["--base-unit", "0"], "--base-unit must be above 0"),
    (["--base-unit", "-1"], "--base-unit must be above 0"),
    (["--base-unit", "nan"], "--base-unit must be a finite number"),
    (["--base-unit", "0.004"], "rounds to no stake"),
    (["--base-unit", "abc"], "invalid float value: 'abc'"),
    (["--speed", "0"], "--speed must be above 0"),
    (["--speed", "-1"], "--speed must be above 0"),
    (["--speed", "inf"], "--speed must be a finite number"),
    (["--balance", "1e12"], "beyond 1e+11"),
    (["--balance", "9e10", "--goal", "2e10"], "--balance plus --goal"),
    (["--goal", "0"], "--goal must be above 0"),
    (["--base-unit", "0.25", "--balance", "30.5"], "cannot lose money they do not have"),
    (["--max-loss", "0.5"], "less than one stake"),
    (["--rounds", "7"], "invalid choice: 7"),
    (["--mode", "Aggressive"], "invalid choice: 'Aggressive'"),
    (["--no-such-option"], "unrecognized arguments"),
])
@pytest.mark.parametrize("estimates", [[], ["--no-estimates"]], ids=["estimates", "none"])
def test_bad_input_is_one_line_and_status_2_before_anything_runs(tmp_path, args, says, estimates):
    out = tmp_path / "out"
    run = run_demo(*args, *estimates, "--out", str(out))
    assert (run.returncode, run.stdout) == (2, "")
    assert run.stderr.count("\n") == 1 and run.stderr.startswith("demo: "), run.stderr
    assert says in run.stderr
    assert not out.exists()


def test_help_shows_every_option_with_its_default():
    run = run_demo("--help")
    assert run.returncode == 0
    text = " ".join(run.stdout.split())
    for option, default in (("--base-unit", "1.0"), ("--balance", "100.0"), ("--goal", "20.0"),
                            ("--max-loss", "60.0"), ("--rounds", "5"), ("--betting", "winning"),
                            ("--mode", "Normal"), ("--seed", "7"), ("--speed", "2000.0"),
                            ("--out", "demo-output")):
        assert option in text
        assert f"(default: {default})" in text, option


def test_ctrl_c_ends_the_session_with_one_line_and_status_130(tmp_path):
    # Real time: the session is still placing its stakes when Ctrl-C comes.
    demo = subprocess.Popen([sys.executable, DEMO, "--no-estimates", "--speed", "1",
                             "--out", str(tmp_path)], env=subprocess_env(PYTHONUNBUFFERED="1"),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        for line in demo.stdout:
            if line.startswith("spin "):
                break
        demo.send_signal(signal.SIGINT)
        _, err = demo.communicate(timeout=60)
    finally:
        demo.kill()
    assert demo.returncode == 130
    assert err == "demo: stopped by Ctrl-C\n"
