"""The scripts' choice of interpreter: a virtual environment that already
holds the right version is used without probing for one."""
import os
import subprocess

import pytest

from project import ROOT

pytestmark = pytest.mark.needs_bash


def fake_venv(tmp_path, version, executable_exists=True):
    venv = tmp_path / f"venv-{version}"
    (venv / "bin").mkdir(parents=True)
    base = tmp_path / "base" / "bin" / f"python{version.rsplit('.', 1)[0]}"
    if executable_exists:
        base.parent.mkdir(parents=True, exist_ok=True)
        base.write_text("#!/bin/sh\nexit 0\n")
        base.chmod(0o755)
    (venv / "bin" / "python").symlink_to(base)
    (venv / "pyvenv.cfg").write_text(
        f"home = {base.parent}\ninclude-system-site-packages = false\nversion = {version}\n"
        f"executable = {base}\ncommand = {base} -m venv {venv}\n")
    return venv, base


def python_for(tmp_path, venv, want):
    """(chosen interpreter, the probes made) with a PATH whose every python logs its call."""
    probes = tmp_path / "probes.log"
    path = tmp_path / "path"
    path.mkdir(exist_ok=True)
    for name in (f"python{want}", "python3", "python"):
        probe = path / name
        probe.write_text(f'#!/bin/sh\necho {name} >> "{probes}"\nexit 0\n')
        probe.chmod(0o755)
    script = f'TREKLINE_ENV_DEFINE_ONLY=1 source tools/env.sh && python_for "{venv}" {want}'
    done = subprocess.run(["bash", "-c", script], cwd=ROOT, capture_output=True, text=True,
                          env=dict(os.environ, PATH=f"{path}{os.pathsep}/usr/bin{os.pathsep}/bin"))
    logged = probes.read_text().split() if probes.exists() else []
    probes.unlink(missing_ok=True)
    return done.stdout.strip(), logged


def test_the_environments_own_interpreter_is_taken_without_a_probe(tmp_path):
    venv, base = fake_venv(tmp_path, "3.12.1")
    assert python_for(tmp_path, venv, "3.12") == (str(base), [])


@pytest.mark.parametrize("version, exists", [("3.11.7", True), ("3.12.1", False)],
                         ids=["another version", "its interpreter is gone"])
def test_otherwise_the_interpreters_are_probed(tmp_path, version, exists):
    venv, _ = fake_venv(tmp_path, version, executable_exists=exists)
    chosen, probes = python_for(tmp_path, venv, "3.12")
    assert chosen == "python3.12" and probes == ["python3.12"]


def test_no_environment_is_probed_as_before(tmp_path):
    chosen, probes = python_for(tmp_path, tmp_path / "missing", "3.12")
    assert chosen == "python3.12" and probes == ["python3.12"]
