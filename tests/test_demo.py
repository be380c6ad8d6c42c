"""The demo plays a whole session on the stand-in host and leaves its records."""
import json
import subprocess
import sys
from pathlib import Path

from conftest import ROOT, subprocess_env


def test_demo_plays_a_session_to_its_records(tmp_path):
    run = subprocess.run(
        [sys.executable, str(ROOT / "host" / "demo.py"), "--no-estimates", "--out", str(tmp_path),
         "--seed", "3", "--speed", "20000"],
        env=subprocess_env(), capture_output=True, text=True, timeout=120, check=True)
    lines = run.stdout.splitlines()
    assert any(line.startswith("spin    1  stake") for line in lines)
    outcome = next(line for line in lines if line.startswith("Outcome: "))
    label = outcome.split()[1]
    assert label in ("Won", "Lost", "Table", "Tied")
    spins = json.loads((tmp_path / "balance_spins.json").read_text())
    balances = json.loads((tmp_path / "balance_values.json").read_text())
    assert len(spins) == len(balances) and spins[0] == 0 and balances[0] == 100
    assert "Trekline" in (tmp_path / "report.eml").read_text()
    assert (tmp_path / "balance.svg").read_text().startswith("<svg")
