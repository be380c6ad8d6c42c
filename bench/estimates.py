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
Trekline_Session_Odds. The last two time both chains' solvers in C++ beside the
floor of a solver of their shape (bench/solvers.cpp), and measure the
resident memory of a solve in a child process beside the bytes the call
counts. Then the session chain's engine beside the frozen hash-based solver
of tests/reference/ (bench/chains.cpp), with the targets as a column, and
the demo's comparison table. Prints tables; this is not a test.

Run it as `bash bench.sh [--repeat K]`; `bash bench.sh --markdown
docs/performance.md` writes the same tables as that page.
"""
from __future__ import annotations

import argparse
import collections
import contextlib
import gc
import io
import json
import os
import platform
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
sys.path[:0] = [str(ROOT / "host"), str(ROOT / "model")]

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


SOLVER_TARGETS = {"simulated rules": 450, "session": 600}  # ns a state at 10^6 states and above
SOLVER_FLOOR_NOTE = ("floor: per state, the cent roundings it needs (6 for a session state's two "
                     "passes, 21 for a simulated round's merged spins and ends), each on the last "
                     "one's result, and one insert into an open-addressing set of as many states. "
                     "The simulated rules' solver holds the set of one level only, far smaller, "
                     "and its rounds merge paths, so past some 10^5 states it runs below this floor")
SESSION_AT_A_MILLION = ["1, 1000, 1000, 2000, Normal, 5", "1, 1000, 1000, 2000, Agressive, 5",
                        "1, 1000, 1000, 2000, Normal, 10", "1, 1000, 1000, 2000, Agressive, 10"]


def build_solvers(workdir: Path):
    """bench/solvers.cpp built into workdir as the module is (no fast-math,
    no contraction), or None with a reason."""
    cxx = shlex.split(os.environ.get("CXX") or sysconfig.get_config_var("CXX") or "c++")
    exe = workdir / "solvers"
    why = run_steps([[*cxx, "-O2", "-DNDEBUG", "-std=c++20", "-ffp-contract=off", "-fno-fast-math",
                      "-I", str(ROOT / "trekline" / "core"), str(ROOT / "bench" / "solvers.cpp"),
                      "-o", str(exe)]])
    return (None, why) if why else (exe, None)


def solver_rows(repeat):
    with tempfile.TemporaryDirectory(prefix="trekline-solvers-") as tmp:
        exe, why = build_solvers(Path(tmp))
        if exe is None:
            return None, why
        done = subprocess.run([str(exe), str(repeat)], capture_output=True, text=True, check=True)
    return [json.loads(line) for line in done.stdout.splitlines()], None


# Run in a child, so that the high-water mark of its resident memory is the
# solve's own. VmHWM is Linux's; elsewhere ru_maxrss (KB on Linux and BSD).
MEMORY_CHILD = """
import json, resource, sys
sys.path[:0] = {paths!r}
import Rotamat, Trekline

def peak():
    try:
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024

Rotamat.max_bets = lambda casino, table: {limits!r}
chain, args = json.loads(sys.argv[1])
before = peak()
if chain == "session":
    states, counted = Trekline._session_chain_size(None, None, *args)
else:
    states, counted = Trekline._exact_chain_size(*args)
print(json.dumps([states, counted, peak() - before]))
"""


def resident(chain, args):
    child = MEMORY_CHILD.format(paths=sys.path[:3],
                                limits=SESSION_LIMITS)
    done = subprocess.run([sys.executable, "-c", child, json.dumps([chain, args])],
                          capture_output=True, text=True, check=True)
    return json.loads(done.stdout)


def session_case_args(name):
    unit, balance, goal, loss, mode, length = (part.strip() for part in name.split(","))
    return [int(unit), int(balance), int(goal), int(loss), [int(length), "Follow the winning dozen", mode]]


def exact_case_args(name):
    return [float(part) for part in name.split(",")]


def solver_tables(repeat, out):
    """The solvers against their floor, then the memory of a solve as
    resident in a child process beside what the call counts."""
    rows, why = solver_rows(repeat)
    if rows is None:
        out.note(f"solver tables skipped: {why}")
        return
    out.table(f"Both chains' solvers in C++ against their floor, best of {repeat}",
              ["chain", "case (amounts, options)", "states", "floor ns/state", "solver ns/state",
               "solver/floor"],
              [[r["chain"], r["case"], f"{r['states']:,}", f"{r['floor']:.0f}", f"{r['ns']:.0f}",
                f"{r['ns'] / r['floor']:.2f}x"] for r in rows])
    misses = []
    for r in rows:
        target = SOLVER_TARGETS[r["chain"]]
        applies = r["states"] >= 900_000 and (r["chain"] != "session" or r["case"] in SESSION_AT_A_MILLION)
        if applies and r["ns"] > target:
            misses.append(f"  {r['chain']}, {r['case']}: missed {r['ns']:.0f} ns > {target} ns a state")
    out.note(SOLVER_FLOOR_NOTE)
    out.note("targets at 10^6 states: simulated rules <= 450 ns a state; session <= 600 ns a state "
             "for base unit 1, balance 1000, goal 1000, loss 2000, both modes, rounds of 5 and 10")
    for miss in misses:
        out.note(miss)

    memory = []
    for r in rows:
        # A small chain's memory is below what the resident figure can tell.
        if r["states"] < 100_000 or (r["states"] < 900_000 and r["chain"] == "session"):
            continue
        args = session_case_args(r["case"]) if r["chain"] == "session" else exact_case_args(r["case"])
        states, counted, held = resident(r["chain"], args)
        memory.append([r["chain"], r["case"], states, counted, held])
    out.table("Memory of one solve at its peak: counted by the call, and resident in a child process",
              ["chain", "case (amounts, options)", "states", "counted B/state", "resident B/state",
               "resident/counted"],
              [[c, n, f"{s:,}", f"{b / s:.1f}", f"{h / s:.1f}", f"{h / b:.2f}"]
               for c, n, s, b, h in memory])
    out.note("targets: session <= 100 resident bytes a state at 10^6 states and above, simulated rules "
             "<= 20; resident within 20 % of counted (the simulated rules' few MB are near what the "
             "allocator itself keeps)")
    for c, n, s, b, h in memory:
        limit = 100 if c == "session" else 20
        if s >= 900_000 and h / s > limit:
            out.note(f"  {c}, {n}: missed {h / s:.0f} resident B/state > {limit}")
        if not 0.8 <= h / b <= 1.2:
            out.note(f"  {c}, {n}: missed resident/counted {h / b:.2f}")


# The session chain's targets, beside each row: the engine's figure must
# meet them; the frozen hash-based solver (tests/reference/) is timed in
# the same run for comparison.
CHAIN_TARGETS = {
    "odds 1e6": ("odds ns/state", 30), "odds 1e7": ("odds ns/state", 30),
    "long rounds": ("odds ns/state, long rounds", 50),
    "typical": ("distribution/odds", 3), "distribution 1e7": ("distribution/odds, 1e7", 10),
    "odds memory": ("odds resident B/state", 4), "distribution memory": ("distribution resident B/state", 24),
}
CHAIN_FLOOR_NOTE = ("floor: per state, its seven figures from its two successors' (14 multiply-adds), "
                    "their positions read from a template, the successors in a rolling window of one "
                    "level's width (in the caches): what any solver pays per state however it finds "
                    "its states")


def build_chains(workdir: Path):
    """bench/chains.cpp built into workdir as the module is, or None with a reason."""
    cxx = shlex.split(os.environ.get("CXX") or sysconfig.get_config_var("CXX") or "c++")
    exe = workdir / "chains"
    why = run_steps([[*cxx, "-O2", "-DNDEBUG", "-std=c++20", "-ffp-contract=off", "-fno-fast-math",
                      "-I", str(ROOT / "trekline" / "core"), str(ROOT / "bench" / "chains.cpp"),
                      "-o", str(exe)]])
    return (None, why) if why else (exe, None)


def chain_resident(exe, solver, op, case):
    done = subprocess.run([str(exe), "memory", solver, op, case], capture_output=True, text=True,
                          check=True)
    figures = json.loads(done.stdout)
    return figures["resident"] / max(figures["states"], 1)


def _met(value, target, at_most=True):
    return "yes" if (value <= target if at_most else value >= target) else "MISSED"


def chain_tables(repeat, out, large=False):
    """The session chain: the engine beside the frozen solver, with the
    targets as a column; then the resident memory of one solve of each."""
    with tempfile.TemporaryDirectory(prefix="trekline-chains-") as tmp:
        exe, why = build_chains(Path(tmp))
        if exe is None:
            out.note(f"session chain tables skipped: {why}")
            return
        done = subprocess.run([str(exe), "times", str(repeat), *(["large"] if large else [])],
                              capture_output=True, text=True, check=True)
        rows = [json.loads(line) for line in done.stdout.splitlines()]
        cases = [r for r in rows if r["row"] == "case"]
        floor = next(r for r in rows if r["row"] == "floor")
        table = []
        for r in cases:
            group, ref, eng, n = r["group"], r["reference"], r["engine"], r["states"]
            if r["states"] != r["engine_states"] or not r["solved"]:
                out.note(f"  {r['case']}: states {n:,} (reference), {r['engine_states']:,} (engine); "
                         f"solved by both: {r['solved']}")
            if group in ("odds 1e6", "odds 1e7", "long rounds"):
                name, target = CHAIN_TARGETS[group]
                a, b = ref["odds_s"] * 1e9 / n, eng["odds_s"] * 1e9 / r["engine_states"]
                table.append([name, r["case"], f"{n:,}", f"{a:.1f}", f"{b:.1f}", f"{a / b:.2f}x",
                              f"<= {target}", _met(b, target)])
        table.append(["floor ns/state", "(any chain)", f"{floor['states']:,}", "-", f"{floor['ns']:.1f}",
                      "-", "-", "-"])
        for r in sorted(cases, key=lambda r: r["group"] != "typical"):
            ref, eng = r["reference"], r["engine"]
            if r["group"] not in ("typical", "odds 1e7"):
                continue
            name, target = CHAIN_TARGETS["typical" if r["group"] == "typical" else "distribution 1e7"]
            if "distribution_s" not in eng:
                table.append([name, r["case"], f"{r['states']:,}", "-", "-", "-", f"<= {target}x",
                              "not run: --large"])
                continue
            a, b = ref["distribution_s"] / ref["odds_s"], eng["distribution_s"] / eng["odds_s"]
            table.append([name, r["case"], f"{r['states']:,}", f"{a:.1f}x", f"{b:.1f}x", f"{a / b:.2f}x",
                          f"<= {target}x", _met(b, target)])
        for r in cases:
            ref, eng = r["reference"], r["engine"]
            if "distribution_s" not in eng:
                continue
            # Both solvers pass until the same chance is left: the engine's count serves both.
            passes = max(eng.get("passes", eng["lasting"]), 1)
            a = ref["distribution_s"] * 1e9 / (r["states"] * passes)
            b = eng["distribution_s"] * 1e9 / (r["engine_states"] * passes)
            table.append(["distribution ns/(state x spin)", f"{r['case']} ({passes} spins)",
                          f"{r['states']:,}", f"{a:.2f}", f"{b:.2f}", f"{a / b:.2f}x", "-", "-"])
        out.table(f"The session chain: the frozen hash-based solver (reference) and the engine side by "
                  f"side in C++, best of {repeat} (of 2 at 10^7 states)",
                  ["row", "case (unit, balance, goal, loss, mode, rounds)", "states", "reference",
                   "engine", "reference/engine", "target", "met"], table)
        out.note(CHAIN_FLOOR_NOTE)
        out.note("distribution ns/(state x spin): the distribution's whole time over its states times "
                 "its passes (one a spin, over every state, until less than 1e-13 plays on; the "
                 "lasting curve needs them all); where the passes are the cost, as on the levels, "
                 "this is what a state and spin costs, and the distribution/odds rows are that cost "
                 "times the spins over the odds' cost a state")
        out.note("limits: dozen 1000, 'Table Limit' from count 6; the distribution at 10^7 states "
                 "runs with --large (minutes and some GB for the reference)")

        memory = []
        for op, group, members in (("odds", "odds memory", ("odds 1e6", "odds 1e7")),
                                   ("distribution", "distribution memory", ("odds 1e6",))):
            name, target = CHAIN_TARGETS[group]
            for r in cases:
                if r["group"] not in members:
                    continue
                a = chain_resident(exe, "reference", op, r["case"])
                b = chain_resident(exe, "engine", op, r["case"])
                memory.append([name, r["case"], f"{r['states']:,}", f"{a:.1f}", f"{b:.1f}",
                               f"{a / b:.1f}x" if b else "-", f"<= {target}", _met(b, target)])
    out.table("The session chain's memory: the rise of a child process's resident high-water mark "
              "over one solve, bytes a state",
              ["row", "case (unit, balance, goal, loss, mode, rounds)", "states", "reference", "engine",
               "reference/engine", "target", "met"], memory)


# The demo's --compare table: its amounts (balance, goal, loss limit).
COMPARE_CASES = [(100, 20, 60), (1000, 100, 500)]


def compare_table(repeat, out):
    """The demo's table of every option, solved on one thread and on all cores."""
    sys.path.insert(0, str(ROOT / "demo"))
    from trekdemo.command_line import CASINO, CURRENCY, TABLE, WIN
    from trekdemo.questions import compare_rows

    cores = os.cpu_count() or 1
    units = Rotamat.get_base_units(CASINO, TABLE, CURRENCY)
    rows = []
    for balance, goal, loss in COMPARE_CASES:
        times = {}
        for workers in (1, cores):
            best = float("inf")
            for _ in range(repeat):
                start = time.perf_counter()
                table = compare_rows(Trekline, units, balance, goal, loss, WIN, workers=workers)
                best = min(best, time.perf_counter() - start)
            times[workers] = best
        rows.append([f"{balance}, {goal}, {loss}", str(len(table)), f"{times[1]:.3f}",
                     f"{times[cores]:.3f}", f"{times[1] / times[cores]:.1f}x"])
    out.table(f"The demo's --compare table (every base unit, rounds, mode) on one thread and on "
              f"{cores} threads, best of {repeat}",
              ["balance, goal, loss", "rows", "1 thread s", f"{cores} threads s", "ratio"], rows)


class Text:
    """Tables printed as the benchmark always printed them."""

    def table(self, title, header, rows):
        widths = [max(len(str(x)) for x in column) for column in zip(header, *rows)]
        line = lambda cells: "  ".join(f"{str(c):>{w}}" if i else f"{str(c):<{w}}"  # noqa: E731
                                       for i, (c, w) in enumerate(zip(cells, widths)))
        print()
        print(title)
        print(line(header))
        print("-" * len(line(header)))
        for row in rows:
            print(line(row))

    def note(self, text):
        print(text)


class Markdown:
    """The same tables as a page: Markdown tables, and what the older parts
    print as blocks."""

    def __init__(self):
        self.parts = []

    def table(self, title, header, rows):
        self.parts += ["", f"**{title}**", "", "| " + " | ".join(header) + " |",
                       "|" + "|".join(["---"] + ["---:"] * (len(header) - 1)) + "|"]
        self.parts += ["| " + " | ".join(str(c) for c in row) + " |" for row in rows]
        self.parts.append("")

    def note(self, text):
        self.parts.append(text.strip() + "  ")

    def block(self, text):
        self.parts += ["", "```", text.strip("\n"), "```", ""]


PAGE_HEAD = """# Performance

Written by `{command}` on {machine}, Python {python}; every figure below
comes from that one run. Times are the best of {repeat} runs; the solvers'
rows are timed in C++ (`bench/solvers.cpp`, built with the module's
floating-point flags), the rest through the module.

The last two tables are those of the two exact solvers. The floor is what
any solver of their shape pays per state on this machine: the cent
roundings a state needs and one insert into a hash set of as many states,
in a tight C++ loop; solver/floor is the solver's own time over it, at the
same number of states. Counted bytes are the call's own count of what it
holds at its peak (`Trekline._exact_chain_size`,
`Trekline._session_chain_size`); resident bytes are the rise of a child
process's resident high-water mark over the call.

The session chain's two tables set the engine beside the frozen
hash-based solver it replaced (`tests/reference/`, the tests' reference),
both timed in C++ in the same run (`bench/chains.cpp`), with each target
as a column.

The cost of a state grows with the chain's size: past some 10^5 states the
chain's arrays and hash sets no longer fit in the caches, so each lookup of
a successor waits for memory; the floor's own row grows with it for the
same reason, which is why the solvers' ratio to it falls.
"""


def machine():
    model = platform.processor() or platform.machine()
    with contextlib.suppress(OSError):
        with open("/proc/cpuinfo") as info:
            for line in info:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    return f"{model} ({os.cpu_count()} logical cores, {platform.system()})"


def write_page(path, options, sections):
    page = Markdown()
    for section in sections:
        captured = io.StringIO()
        with contextlib.redirect_stdout(captured):
            section(page)
        if captured.getvalue().strip():
            page.block(captured.getvalue())
    command = "bash bench.sh --markdown " + str(path) + (f" --repeat {options.repeat}"
                                                         if options.repeat != 5 else "")
    head = PAGE_HEAD.format(command=command, machine=machine(), python=sys.version.split()[0],
                            repeat=options.repeat)
    Path(path).write_text(head + "\n".join(page.parts).rstrip() + "\n")
    print(f"wrote {path}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=5, help="runs per contender (best counts)")
    parser.add_argument("--estimates-only", action="store_true",
                        help="only the estimates' table (Trekline_Percentage per wheel)")
    parser.add_argument("--session-only", action="store_true",
                        help="only the session odds' tables")
    parser.add_argument("--distribution-only", action="store_true",
                        help="only the session distribution's table")
    parser.add_argument("--solvers-only", action="store_true",
                        help="only the solvers' tables: their floor, their memory")
    parser.add_argument("--chains-only", action="store_true",
                        help="only the session chain's tables: the engine beside the frozen solver")
    parser.add_argument("--large", action="store_true",
                        help="also the distribution at 10^7 states (minutes, some GB)")
    parser.add_argument("--compare-only", action="store_true",
                        help="only the demo's --compare table on one thread and on all cores")
    parser.add_argument("--markdown", metavar="PATH",
                        help="write every table as a Markdown page (docs/performance.md)")
    options = parser.parse_args()
    if options.estimates_only:
        estimates_tables(options)
        return
    if options.session_only:
        session_table(options.repeat)
        return
    if options.distribution_only:
        distribution_table(options.repeat)
        return
    if options.solvers_only:
        solver_tables(options.repeat, Text())
        return
    if options.chains_only:
        chain_tables(options.repeat, Text(), options.large)
        return
    if options.compare_only:
        compare_table(options.repeat, Text())
        return
    if options.markdown:
        write_page(options.markdown, options,
                   [lambda out: estimates_tables(options),
                    lambda out: exact_table(options.repeat),
                    lambda out: session_table(options.repeat),
                    lambda out: distribution_table(options.repeat),
                    lambda out: solver_tables(options.repeat, out),
                    lambda out: chain_tables(options.repeat, out, options.large),
                    lambda out: compare_table(options.repeat, out)])
        return
    estimates_tables(options)
    exact_table(options.repeat)
    session_table(options.repeat)
    distribution_table(options.repeat)
    solver_tables(options.repeat, Text())
    chain_tables(options.repeat, Text(), options.large)
    compare_table(options.repeat, Text())


def estimates_tables(options):
    """Trekline_Percentage against the bare calls, the Python model and Cython."""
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
                  f"{'Python s':>9} {'Cython s':>9} | {'ns/spin':>7} {'vs limit':>8} {'Python/T':>8} "
                  f"{'Cython/T':>8} {'ceiling':>8}")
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
                      f"{t['Trekline'] / spins * 1e9:7.2f} {t['Trekline'] / t['limit']:7.3f}x {t['Python'] / t['Trekline']:7.2f}x "
                      f"{cy_ratio} {ceiling:7.2f}x   ({estimate}%)")

    print()
    print("ns/spin: Trekline's time over its spins; on the near-free wheel it is almost all the "
          "engine's own loop")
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


if __name__ == "__main__":
    main()
