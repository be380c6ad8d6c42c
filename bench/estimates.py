"""Times Trekline_Percentage side by side with what it can be compared to.

For each wheel and argument set, one estimate (10,000 simulated sessions) is
timed against:
  limit    the same number of bare spin_wheel calls made from C, nothing else
           (bench/limit_helper.c, built for the benchmark);
  Python   the plain-Python model of the same algorithm (model/sim_model.py);
  Cython   that model compiled with Cython (the row is skipped if it fails).
Every contender gets the same seeded wheel; the best of k interleaved runs
counts. A second table times Trekline_Exact_Percentage against that
estimate on the host-like wheel, for the same amounts and one large chain,
with the chain's states and bytes a state. A third times
Trekline_Session_Odds over a grid of options and amounts, and against the
same question answered by 10,000 sessions of Trekline_Strategy on a fast
scripted table. A fourth times Trekline_Session_Distribution beside
Trekline_Session_Odds. Prints tables; this is not a test.

Run it as `bash bench.sh [--repeat K]`.
"""
from __future__ import annotations

import argparse
import collections
import gc
import importlib.machinery
import importlib.util
import itertools
import random
import shlex
import subprocess
import sys
import sysconfig
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path[:0] = [str(ROOT / "host"), str(ROOT / "model"), str(ROOT / "demo")]

import Oddsbook  # noqa: E402  (the stand-in host)
import Trekline  # noqa: E402
import sim_model  # noqa: E402
import Rotamat  # noqa: E402
import fast_table  # noqa: E402

SEED = 20240611
ARGUMENTS = {
    # base_unit, initial_balance, goal, max_loss
    "integer": (1, 100, 10, 50),
    "fractional": (0.37, 123.456, 20.5, 60.789),
}
# About a million states; an estimate takes some 12 million spins, so it is
# timed once.
LARGE_CHAIN = (0.05, 1000, 500, 1000)
EXACT_ARGUMENTS = {**ARGUMENTS, "large": LARGE_CHAIN}
EXACT_TARGET = 100  # times faster than the estimate, for the benchmark's amounts
# Long enough that no session sees the cycle repeat in a way that matters.
FIXED_SEQUENCE_LENGTH = 1_000_003

HOST_SPIN = Oddsbook.spin_wheel
_rng = random.Random(SEED)
FIXED_SEQUENCE = [_rng.randint(0, 36) for _ in range(FIXED_SEQUENCE_LENGTH)]


def host_like_wheel():
    """The stand-in host's own spin_wheel, drawing 0..36 with `random`."""
    Oddsbook.seed(SEED)
    return HOST_SPIN


def near_free_wheel():
    """A C-level iterator's __next__ over a precomputed sequence."""
    return itertools.cycle(FIXED_SEQUENCE).__next__


WHEELS = {"host-like": host_like_wheel, "near-free": near_free_wheel}


def compiler():
    """The interpreter's own compiler and linker settings for extensions."""
    cc = shlex.split(sysconfig.get_config_var("CC") or "cc")
    ldshared = shlex.split(sysconfig.get_config_var("LDSHARED") or "cc -shared")
    cflags = shlex.split(sysconfig.get_config_var("CCSHARED") or "-fPIC")
    return cc, cflags, ldshared


def load_extension(name, path):
    loader = importlib.machinery.ExtensionFileLoader(name, str(path))
    spec = importlib.util.spec_from_file_location(name, path, loader=loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


def run_steps(steps):
    """None when every step ran, else why the first that failed did."""
    for step in steps:
        done = subprocess.run(step, capture_output=True, text=True)
        if done.returncode != 0:
            return f"{Path(step[0]).name} failed: {(done.stderr or done.stdout).strip()[-300:]}"
    return None


def build_limit_helper(workdir: Path):
    """bench/limit_helper.c built into workdir against the limited API, or None with a reason."""
    cc, cflags, ldshared = compiler()
    source = ROOT / "bench" / "limit_helper.c"
    obj = workdir / "limit_helper.o"
    ext = workdir / ("_limit_helper" + sysconfig.get_config_var("EXT_SUFFIX"))
    why = run_steps([
        [*cc, *cflags, "-O2", "-DNDEBUG", "-DPy_LIMITED_API=0x030C0000",
         "-I", sysconfig.get_paths()["include"], "-c", str(source), "-o", str(obj)],
        [*ldshared, str(obj), "-o", str(ext)],
    ])
    return (None, why) if why else (load_extension("_limit_helper", ext), None)


def build_cython_model(workdir: Path):
    """sim_model.py compiled with Cython into workdir, or None with a reason."""
    source = ROOT / "model" / "sim_model.py"
    c_file = workdir / "sim_model.c"
    ext = workdir / ("sim_model" + sysconfig.get_config_var("EXT_SUFFIX"))
    include = sysconfig.get_paths()["include"]
    cc, cflags, ldshared = compiler()
    obj = workdir / "sim_model.o"
    why = run_steps([
        [sys.executable, "-m", "cython", "-3", "--fast-fail", str(source), "-o", str(c_file)],
        [*cc, *cflags, "-O2", "-DNDEBUG", "-I", include, "-c", str(c_file), "-o", str(obj)],
        [*ldshared, str(obj), "-o", str(ext)],
    ])
    return (None, why) if why else (load_extension("sim_model", ext), None)


def run_trekline(wheel, args, spins):
    Oddsbook.spin_wheel = wheel
    try:
        return Trekline.Trekline_Percentage(*args, True)
    finally:
        Oddsbook.spin_wheel = HOST_SPIN


def limit_runner(helper):
    if helper is None:  # a Python-level loop, which sits above the bare calls
        def run(wheel, args, spins):
            collections.deque(itertools.starmap(wheel, itertools.repeat((), spins)), maxlen=0)
    else:
        def run(wheel, args, spins):
            helper.call_n(wheel, spins)
    return run


def model_runner(model):
    def run(wheel, args, spins):
        return model.percentage(*args, wheel)
    return run


def check_agreement(make_wheel, args):
    """Spins per estimate, after checking engine and model agree on it."""
    spin, engine_calls = sim_model.counting(make_wheel())
    engine = run_trekline(spin, args, None)
    spin, model_calls = sim_model.counting(make_wheel())
    model = sim_model.percentage(*args, spin)
    if (engine, engine_calls()) != (model, model_calls()):
        sys.exit(f"engine and model disagree: {engine} in {engine_calls()} spins, "
                 f"{model} in {model_calls()} spins")
    return engine_calls(), engine


def best_times(contenders, make_wheel, args, spins, repeat):
    best = {name: float("inf") for name in contenders}
    for _ in range(repeat):
        for name, run in contenders.items():  # interleaved, so drift hits all alike
            wheel = make_wheel()
            gc.collect()
            gc.disable()
            try:
                start = time.perf_counter()
                run(wheel, args, spins)
                elapsed = time.perf_counter() - start
            finally:
                gc.enable()
            best[name] = min(best[name], elapsed)
    return best


def run_exact(wheel, args, spins):
    return Trekline.Trekline_Exact_Percentage(*args)


def exact_table(repeat):
    """Rows of the exact figure against one estimate on the host-like wheel."""
    answers = {}

    def answering(name, run):
        def timed(wheel, args, spins):
            answers[name] = run(wheel, args, spins)
        return timed

    exact, estimate = answering("exact", run_exact), answering("estimate", run_trekline)
    print()
    print(f"Trekline_Exact_Percentage against Trekline_Percentage on the host-like wheel, "
          f"best of {repeat} (of 1 for the large chain's estimate)")
    header = (f"{'arguments':<10} {'states':>8} {'bytes/state':>11} {'exact s':>9} "
              f"{'estimate s':>10} | {'estimate/exact':>14} {'exact %':>9} {'estimate %':>10}")
    print(header)
    print("-" * len(header))
    misses = []
    for name, args in EXACT_ARGUMENTS.items():
        states, held = Trekline._exact_chain_size(*args)
        if name == "large":
            t = best_times({"exact": exact}, host_like_wheel, args, None, repeat)
            t.update(best_times({"estimate": estimate}, host_like_wheel, args, None, 1))
        else:
            t = best_times({"exact": exact, "estimate": estimate}, host_like_wheel, args, None, repeat)
        ratio = t["estimate"] / t["exact"]
        print(f"{name:<10} {states:>8} {held / states:>11.1f} {t['exact']:9.5f} {t['estimate']:10.3f} | "
              f"{ratio:13.0f}x {answers['exact']:9.4f} {answers['estimate']:10.2f}")
        if name in ARGUMENTS and ratio < EXACT_TARGET:
            misses.append(f"  {name}: missed estimate/exact {ratio:.0f}x < {EXACT_TARGET}x")
    print()
    print(f"target: estimate/exact >= {EXACT_TARGET}x for the benchmark's amounts")
    for miss in misses:
        print(miss)


SESSION_TARGET = 100  # times faster than 10,000 real sessions
SESSION_LIMITS = [1, 2, 3, 4, 1000, 1000]
SESSION_GRID = [(10, 50), (50, 250), (200, 500)]  # goal, loss; base unit 1, balance 1000
SESSION_OPTIONS = [(5, "Normal"), (5, "Agressive"), (10, "Normal"), (10, "Agressive")]
# Rows also answered by 10,000 real sessions, each timed once: the largest
# take some 30 s.
SESSION_AGAINST_PLAY = [((10, 50), (5, "Normal")), ((10, 50), (5, "Agressive")),
                        ((10, 50), (10, "Normal")), ((10, 50), (10, "Agressive")),
                        ((50, 250), (10, "Normal")), ((200, 500), (10, "Normal"))]


def session_args(amounts, option):
    goal, loss = amounts
    length, mode = option
    return (1, 1000, goal, loss, [length, "Follow the winning dozen", mode])


def session_odds_time(args, repeat):
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        Trekline.Trekline_Session_Odds(None, None, *args)
        best = min(best, time.perf_counter() - start)
    return best


def session_table(repeat):
    """The session odds over the grid, then against 10,000 real sessions."""
    saved = Rotamat.max_bets
    Rotamat.max_bets = lambda casino, table: list(SESSION_LIMITS)
    try:
        print()
        print(f"Trekline_Session_Odds, base unit 1, balance 1000, limits {SESSION_LIMITS[4:]}: "
              f"states and time (best of {repeat})")
        header = f"{'goal, loss':<11}" + "".join(f" | {f'{m}, {n}':>24}" for n, m in SESSION_OPTIONS)
        print(header)
        print("-" * len(header))
        for amounts in SESSION_GRID:
            cells = []
            for option in SESSION_OPTIONS:
                args = session_args(amounts, option)
                states, _ = Trekline._session_chain_size(None, None, *args)
                t = session_odds_time(args, repeat)
                cells.append(f"{states:>9,} states {t * 1000:7.1f} ms")
            print(f"{f'{amounts[0]}, {amounts[1]}':<11}" + "".join(f" | {c:>24}" for c in cells))
    finally:
        Rotamat.max_bets = saved

    print()
    print("Trekline_Session_Odds against 10,000 sessions of Trekline_Strategy on a fast scripted "
          "table (sessions timed once)")
    header = (f"{'goal, loss':<11} {'options':<14} {'states':>8} {'bytes/state':>11} {'odds s':>9} "
              f"{'sessions s':>10} | {'sessions/odds':>13} {'Won %':>8} {'played %':>8}")
    print(header)
    print("-" * len(header))
    misses = []
    for amounts, option in SESSION_AGAINST_PLAY:
        args = session_args(amounts, option)
        Rotamat.max_bets = lambda casino, table: list(SESSION_LIMITS)
        try:
            states, held = Trekline._session_chain_size(None, None, *args)
            t_odds = session_odds_time(args, repeat)
            won = Trekline.Trekline_Session_Odds(None, None, *args)["Won"]
        finally:
            Rotamat.max_bets = saved
        start = time.perf_counter()
        counts, _, _ = fast_table.play_sessions(SEED, 10_000, args, SESSION_LIMITS)
        t_play = time.perf_counter() - start
        ratio = t_play / t_odds
        name = f"{option[1]}, {option[0]}"
        print(f"{f'{amounts[0]}, {amounts[1]}':<11} {name:<14} {states:>8} {held / states:>11.1f} {t_odds:9.5f} "
              f"{t_play:10.2f} | {ratio:12.0f}x {won:8.3f} {counts.get('Won', 0) / 100:8.2f}")
        if ratio < SESSION_TARGET:
            misses.append(f"  {amounts}, {name}: missed sessions/odds {ratio:.0f}x < {SESSION_TARGET}x")
    print()
    print(f"target: sessions/odds >= {SESSION_TARGET}x")
    for miss in misses:
        print(miss)


DISTRIBUTION_TARGET = 5  # at most so many times the odds' time
# balance, goal, loss; base unit 1: the typical amounts.
DISTRIBUTION_GRID = [(100, 10, 50), (300, 50, 250), (1000, 100, 500)]


def distribution_table(repeat):
    """Trekline_Session_Distribution beside Trekline_Session_Odds, timed
    in turns, over typical amounts and the four option sets."""
    saved = Rotamat.max_bets
    Rotamat.max_bets = lambda casino, table: list(SESSION_LIMITS)
    misses = []
    try:
        print()
        print(f"Trekline_Session_Distribution against Trekline_Session_Odds, base unit 1, limits "
              f"{SESSION_LIMITS[4:]}: ms (best of {repeat}), spins of the lasting curve")
        header = (f"{'balance, goal, loss':<20}" +
                  "".join(f" | {f'{m}, {n}':>27}" for n, m in SESSION_OPTIONS))
        print(header)
        print("-" * len(header))
        for balance, goal, loss in DISTRIBUTION_GRID:
            cells = []
            for length, mode in SESSION_OPTIONS:
                args = (1, balance, goal, loss, [length, "Follow the winning dozen", mode])
                best = {"odds": float("inf"), "distribution": float("inf")}
                for _ in range(repeat):
                    for name, op in (("odds", Trekline.Trekline_Session_Odds),
                                     ("distribution", Trekline.Trekline_Session_Distribution)):
                        start = time.perf_counter()
                        result = op(None, None, *args)
                        best[name] = min(best[name], time.perf_counter() - start)
                        if name == "distribution":
                            spins = len(result["lasting"])
                ratio = best["distribution"] / best["odds"]
                cells.append(f"{best['distribution'] * 1000:6.1f} {best['odds'] * 1000:5.1f} "
                             f"{ratio:5.1f}x {spins:>5}")
                if ratio > DISTRIBUTION_TARGET:
                    misses.append(f"  {(balance, goal, loss)}, {mode}, {length}: "
                                  f"distribution/odds {ratio:.1f}x > {DISTRIBUTION_TARGET}x")
            print(f"{f'{balance}, {goal}, {loss}':<20}" + "".join(f" | {c:>27}" for c in cells))
    finally:
        Rotamat.max_bets = saved
    print()
    print("cells: distribution ms, odds ms, distribution/odds, items of 'lasting'")
    print(f"target: distribution/odds <= {DISTRIBUTION_TARGET}x")
    for miss in misses:
        print(miss)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=5, help="runs per contender (best counts)")
    parser.add_argument("--session-only", action="store_true",
                        help="only the session odds' tables")
    parser.add_argument("--distribution-only", action="store_true",
                        help="only the session distribution's table")
    options = parser.parse_args()
    if options.session_only:
        session_table(options.repeat)
        return
    if options.distribution_only:
        distribution_table(options.repeat)
        return

    with tempfile.TemporaryDirectory(prefix="trekline-bench-") as tmp:
        helper, helper_why = build_limit_helper(Path(tmp))
        contenders = {"limit": limit_runner(helper), "Trekline": run_trekline,
                      "Python": model_runner(sim_model)}
        cython_model, why = build_cython_model(Path(tmp))
        if cython_model is not None:
            contenders["Cython"] = model_runner(cython_model)

        print(f"Trekline_Percentage, 10,000 sessions per estimate, best of {options.repeat}; "
              f"Python {sys.version.split()[0]}")
        if helper is None:
            print(f"limit measured with a Python-level loop, the C helper failed: {helper_why}")
        if cython_model is None:
            print(f"Cython column skipped: {why}")
        header = (f"{'wheel':<10} {'arguments':<10} {'spins':>9} {'limit s':>8} {'Trekline s':>10} "
                  f"{'Python s':>9} {'Cython s':>9} | {'vs limit':>8} {'Python/T':>8} {'Cython/T':>8}"
                  f" {'ceiling':>8}")
        print(header)
        print("-" * len(header))
        rows = []
        for wheel_name, make_wheel in WHEELS.items():
            for args_name, args in ARGUMENTS.items():
                spins, estimate = check_agreement(make_wheel, args)
                t = best_times(contenders, make_wheel, args, spins, options.repeat)
                cy = t.get("Cython")
                # No engine can beat the bare calls: Python/limit caps Python/T.
                ceiling = t["Python"] / t["limit"]
                rows.append((f"{wheel_name}, {args_name}", wheel_name, t["Trekline"] / t["limit"],
                             t["Python"] / t["Trekline"], cy / t["Trekline"] if cy else None,
                             ceiling))
                cy_time = f"{cy:9.3f}" if cy else f"{'-':>9}"
                cy_ratio = f"{cy / t['Trekline']:7.2f}x" if cy else f"{'-':>8}"
                print(f"{wheel_name:<10} {args_name:<10} {spins:>9} {t['limit']:8.3f} "
                      f"{t['Trekline']:10.3f} {t['Python']:9.3f} {cy_time} | "
                      f"{t['Trekline'] / t['limit']:7.3f}x {t['Python'] / t['Trekline']:7.2f}x "
                      f"{cy_ratio} {ceiling:7.2f}x   ({estimate}%)")

    print()
    print("ceiling: Python/limit, the best Python/T any engine could reach with that wheel")
    print("targets: vs limit <= 1.05x (host-like); Python/T >= 2.5x (host-like), "
          ">= 15x (near-free); Cython/T > 1x everywhere")
    for row, wheel_name, vs_limit, vs_python, vs_cython, ceiling in rows:
        misses = []
        if wheel_name == "host-like" and vs_limit > 1.05:
            misses.append(f"vs limit {vs_limit:.3f}x")
        need = 2.5 if wheel_name == "host-like" else 15
        if vs_python < need:
            misses.append(f"Python/T {vs_python:.2f}x < {need}x (ceiling {ceiling:.2f}x)")
        if vs_cython is not None and vs_cython <= 1:
            misses.append(f"Cython/T {vs_cython:.2f}x")
        if misses:
            print(f"  {row}: missed {', '.join(misses)}")

    exact_table(options.repeat)
    session_table(options.repeat)
    distribution_table(options.repeat)


if __name__ == "__main__":
    main()
