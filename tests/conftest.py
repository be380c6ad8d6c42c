import os
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
HOST = ROOT / "host"
MODEL = ROOT / "model"

# The stand-in host and the plain-Python model are importable for the tests
# only; neither is installed.
for folder in (MODEL, HOST):
    if str(folder) not in sys.path:
        sys.path.insert(0, str(folder))


def subprocess_env(**extra):
    """Environment for a child interpreter that must find the stand-in host."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(HOST), env.get("PYTHONPATH")]))
    env.update(extra)
    return env
