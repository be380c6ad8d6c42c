"""The frozen hash-based session chain solver (tests/reference/) as the
tests' reference, answering as Trekline_Session_Odds and
Trekline_Session_Distribution answer.

Its module, _chain_reference, is built only for the tests, never into the
wheel: CMake's TREKLINE_CHAIN_REFERENCE option, into build/chain-reference/
(TREKLINE_CHAIN_REFERENCE names another folder). test.sh builds it before
the pytest stages; a run without it builds it on first use.

    python tests/support/chain_reference.py [FOLDER]   # builds it, prints the folder
"""
from __future__ import annotations

import contextlib
import importlib.machinery
import importlib.util
import math
import os
import shutil
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
SOURCES = [ROOT / "tests" / "reference", ROOT / "CMakeLists.txt"]
LABELS = ("Won", "Lost", "Table Limit", "Tied")
AGGRESSIVE = "Agressive"
# The binding's counts whose "Table Limit" test is tried.
COUNTS_TRIED = 600
# States the reference may build: more than any test asks for.
LIMIT = 100_000_000


def folder() -> Path:
    return Path(os.environ.get("TREKLINE_CHAIN_REFERENCE") or ROOT / "build" / "chain-reference")


def _built(where: Path):
    found = sorted(where.glob("_chain_reference*.so")) + sorted(where.glob("_chain_reference*.pyd"))
    return found[0] if found else None


def _stale(module: Path) -> bool:
    stamp = module.stat().st_mtime
    return any(p.stat().st_mtime > stamp for s in SOURCES
               for p in ([s] if s.is_file() else s.rglob("*")) if p.is_file())


def _tool(name: str) -> str:
    here = Path(sys.executable).parent / name
    return str(here) if here.exists() else (shutil.which(name) or name)


@contextlib.contextmanager
def _locked(where: Path):
    """One builder at a time: pytest-xdist's workers may all ask at once."""
    where.mkdir(parents=True, exist_ok=True)
    with open(where / ".lock", "w") as lock:
        try:
            import fcntl
        except ImportError:  # no second builder where there is no fcntl
            yield
            return
        fcntl.flock(lock, fcntl.LOCK_EX)
        try:
            yield
        finally:
            fcntl.flock(lock, fcntl.LOCK_UN)


def build(where: Path | None = None) -> Path:
    """The module built into `where` when missing or older than its sources."""
    where = Path(where or folder())
    with _locked(where):
        module = _built(where)
        if module is None or _stale(module):
            cmake = _tool("cmake")
            ninja = _tool("ninja")
            configure = [cmake, "-S", str(ROOT), "-B", str(where / "cmake"), "-G", "Ninja",
                         f"-DCMAKE_MAKE_PROGRAM={ninja}", "-DCMAKE_BUILD_TYPE=Release",
                         "-DTREKLINE_CHAIN_REFERENCE=ON", f"-DPython_EXECUTABLE={sys.executable}",
                         f"-DCMAKE_LIBRARY_OUTPUT_DIRECTORY={where}"]
            compile_it = [cmake, "--build", str(where / "cmake"), "--target", "_chain_reference"]
            for step in (configure, compile_it):
                done = subprocess.run(step, capture_output=True, text=True)
                if done.returncode != 0:
                    raise RuntimeError(f"building the chain reference failed: {step[:2]}\n"
                                       f"{(done.stdout + done.stderr)[-2000:]}")
            module = _built(where)
        if module is None:
            raise RuntimeError(f"building the chain reference left no module in {where}")
        return module


def load():
    """The _chain_reference module, built first where needed."""
    if "_chain_reference" in sys.modules:
        return sys.modules["_chain_reference"]
    path = build()
    loader = importlib.machinery.ExtensionFileLoader("_chain_reference", str(path))
    spec = importlib.util.spec_from_file_location("_chain_reference", path, loader=loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    sys.modules["_chain_reference"] = module
    return module


# ---- the binding's arguments as the reference's rules ----

def _stake_limit(dozen):
    if isinstance(dozen, int):
        try:
            return float(dozen)
        except OverflowError:
            return math.inf if dozen > 0 else -math.inf
    return float(dozen)


def rules(base_unit, initial_balance, goal, max_loss, settings, limits):
    """The reference's rules for these arguments and Rotamat.max_bets()'s
    answer, read as the binding reads them."""
    from stake_rules import first_table_limit_count  # the models', on the tests' path

    length, _, mode = settings
    return (float(base_unit), float(initial_balance), float(goal), float(max_loss),
            _stake_limit(limits[5]), int(length), mode == AGGRESSIVE,
            first_table_limit_count(base_unit, limits[4], COUNTS_TRIED))


class Refused(ValueError):
    """The reference did not answer: its status, or the spin it refused."""


def odds(args, limits, win=12 / 37, played=()):
    """The figures Trekline_Session_Odds gives for these arguments."""
    status, refused, states, chances, spins, net, staked = load().odds(
        rules(*args, limits), win, list(played), LIMIT)
    if refused:
        raise Refused(f"played: spin {refused}")
    if status != "solved":
        raise Refused(status)
    figures = {label: 100 * min(max(c, 0.0), 1.0) for label, c in zip(LABELS, chances)}
    return {**figures, "spins": spins, "net": net, "staked": staked}


def states(args, limits, win=12 / 37, played=()):
    """The states of the chain the odds solve (as _session_chain_size counts them)."""
    return load().odds(rules(*args, limits), win, list(played), LIMIT)[2]


def distribution(args, limits, win=12 / 37, played=()):
    """What Trekline_Session_Distribution gives for these arguments."""
    status, refused, _, endings, largest, lasting = load().distribution(
        rules(*args, limits), win, list(played), LIMIT)
    if refused:
        raise Refused(f"played: spin {refused}")
    if status != "solved":
        raise Refused(status)
    unit, balance = args[0], args[1]
    whole = isinstance(unit, int) and isinstance(balance, int)
    money = (lambda v: int(v)) if whole else float
    final = sorted((LABELS[label], money(end - float(balance)), 100 * chance)
                   for label, end, chance in endings if chance > 0)
    final.sort(key=lambda item: (item[1], item[0]))
    return {"final": final,
            "largest_stake": [(money(stake), 100 * chance) for stake, chance in largest],
            "lasting": [100 * x for x in lasting]}


if __name__ == "__main__":
    print(build(Path(sys.argv[1]) if len(sys.argv) > 1 else None).parent)
