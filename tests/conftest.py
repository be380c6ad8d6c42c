import os
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
HOST = ROOT / "host"

# The stand-in host is importable for the tests only; it is never installed.
if str(HOST) not in sys.path:
    sys.path.insert(0, str(HOST))


def subprocess_env(**extra):
    """Environment for a child interpreter that must find the stand-in host."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(HOST), env.get("PYTHONPATH")]))
    env.update(extra)
    return env
