"""Where CI's runner and the Windows lane find the project and put what
they build, and the cores they may use: one reading of the environment."""
import os
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
BUILD = Path(os.environ.get("BUILD_ROOT") or ROOT / "build")
if not BUILD.is_absolute():
    BUILD = ROOT / BUILD
LOGS = BUILD / "logs"
DIST = Path(os.environ.get("DIST") or ROOT / "dist")
CORES = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
