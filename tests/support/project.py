"""Where the project's folders are, and how a child interpreter finds the
stand-in host."""
import os
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
HOST = ROOT / "host"
MODEL = ROOT / "model"
DEMO = ROOT / "demo"
SUPPORT = Path(__file__).resolve().parent

# How many times longer a slow runner may take to answer than this machine
# (Windows CPython under Wine and the sanitizer's build set it): the tests'
# time bounds stretch by it.
TIME_SCALE = float(os.environ.get("TREKLINE_TIME_SCALE") or 1)
# The sanitizer's runtime preloaded: it shadows every byte and keeps what is
# freed in quarantine, so a peak measured there says nothing of the engine's.
SANITIZED = "asan" in os.environ.get("LD_PRELOAD", "")


def bound(seconds):
    """A time bound, stretched for a slow runner."""
    return seconds * TIME_SCALE


def subprocess_env(**extra):
    """Environment for a child interpreter that must find the stand-in host,
    the demo application and the tests' helpers."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(HOST), str(DEMO), str(SUPPORT),
                                                      env.get("PYTHONPATH")]))
    env.update(extra)
    return env
