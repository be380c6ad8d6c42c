"""Every stage of test.sh, as a table, run side by side in lanes.

    python3 tools/ci.py [pytest arguments]      (what `bash test.sh` runs)

A stage has a name, the stages it needs, a lane, a command and its
environment, and a switch that skips it. The stages of one lane run one
after another, the lanes side by side, each in a thread of its own; a stage
whose need did not pass is not run, and one that only comes after another
waits for it whatever its result. Each stage's output is kept in
build/logs/ (the front lane's also shown as it comes, the other lanes' once
the front is done), pytest writes JUnit XML to build/logs/junit/, and the
results go to build/logs/summary.json. The counts are read from the XML.
The last line printed is `summary: ...`, every shown stage with its result,
its detail and its seconds; the exit status is 1 when any failed (with
TREKLINE_STRICT set, also when any was skipped).
"""
import dataclasses
import json
import os
import shutil
import subprocess
import sys
import threading
import time
from pathlib import Path

from junit import counts_text, junit_counts, junit_failed
from layout import BUILD, CORES, DIST, LOGS, ROOT

JUNIT = LOGS / "junit"
VENV = Path(os.environ.get("VENV") or ROOT / ".venv")
STRICT = bool(os.environ.get("TREKLINE_STRICT"))
WORKERS = os.environ.get("TREKLINE_WORKERS") or str(CORES)
PYTEST_ARGS = sys.argv[1:]

# The tests' frozen chain solver (tests/reference/), never in the wheel: its
# own stage builds it beside the others, and a test that finds it missing or
# stale builds it itself (tests/support/chain_reference.py).
CHAIN_REFERENCE = os.environ.setdefault("TREKLINE_CHAIN_REFERENCE", str(BUILD / "chain-reference"))

# Development mode, the debug allocator and every warning an error, set
# through the environment so that the tests' child interpreters run so too.
DEV_ENV = {"PYTHONDEVMODE": "1", "PYTHONMALLOC": "debug", "PYTHONWARNINGS": "error"}


def env_sh(script):
    """A bash command with tools/env.sh's functions (and VENV, DIST, EXTRAS) defined."""
    return ["bash", "-c", "set -uo pipefail\nTREKLINE_ENV_DEFINE_ONLY=1 source tools/env.sh\n" + script]


def python(venv):
    return str(Path(venv) / "bin" / "python")


def version_of(venv):
    """The x.y of a virtual environment, from its pyvenv.cfg."""
    try:
        for line in (Path(venv) / "pyvenv.cfg").read_text().splitlines():
            key, _, value = line.partition("=")
            if key.strip() == "version":
                return ".".join(value.strip().split(".")[:2])
    except OSError:
        pass
    return None


def sanitizer_preload():
    libs = [subprocess.run(["g++", f"-print-file-name={lib}"], capture_output=True, text=True).stdout.strip()
            for lib in ("libasan.so", "libubsan.so")]
    return ":".join(libs)


# ---- the table ----

@dataclasses.dataclass
class Pytest:
    """One pytest run of a stage: over the workers, then the tests marked
    timing one at a time (a bound on how soon something answers measures the
    machine's load as well)."""
    label: str
    venv: Path
    args: list
    env: dict = dataclasses.field(default_factory=dict)
    needs: tuple = ()  # hidden stages this run alone needs
    prefix: list = dataclasses.field(default_factory=list)  # what the interpreter is started through
    wanted: object = None  # () -> whether the run is made here at all


@dataclasses.dataclass
class Stage:
    name: str
    lane: str
    needs: tuple = ()
    command: list = None  # or runs
    runs: list = None  # of Pytest
    env: dict = dataclasses.field(default_factory=dict)
    skip: str = ""  # the environment switch that skips it
    shown: bool = True  # in the summary line (else it only feeds others)
    detail: object = None  # (output, returncode) -> (status, detail)
    when: object = None  # () -> None, or the (status, detail) to record instead of running
    after: tuple = ()  # stages it waits for, whatever their result


def wheel_detail(out, rc):
    if rc == 3:
        return "FAILED", "no CPython 3.12"
    if rc:
        return "FAILED", ""
    wheel = native_wheel()
    return ("ok", wheel.name) if wheel else ("FAILED", "no wheel in dist/")


def native_wheel():
    found = [p for p in DIST.glob("trekline-*.whl") if not p.name.endswith("-win_amd64.whl")]
    return found[0] if found else None


def cross_build_detail(out, rc):
    if rc == 0:
        return "ok", ("mingw-w64, not run under Wine" if "not run under Wine" in out
                      else "mingw-w64, core tests under Wine")
    if rc == 2:
        return ("FAILED" if STRICT else "skipped"), "no mingw-w64: apt-get install mingw-w64"
    return "FAILED", ""


def last_line_detail(prefix):
    def detail(out, rc):
        lines = [line[len(prefix):] for line in out.splitlines() if line.startswith(prefix)]
        text = lines[-1] if lines else ""
        if rc == 0:
            return "ok", text
        if rc == 2:
            return ("FAILED" if STRICT else "skipped"), text
        return "FAILED", text
    return detail


def prep_detail(failure):
    def detail(out, rc):
        return ("ok", "") if rc == 0 else ("FAILED", failure)
    return detail


def sanitizer_missing():
    if sys.platform != "linux" or not shutil.which("g++"):
        return "skipped", "needs Linux and g++"
    return None


SANITIZER_BUILD = r'''
PYTHON_312="${PYTHON_312:-${PYTHON:-}}"
[ -n "$PYTHON_312" ] || PYTHON_312="$(python_for "$VENV" 3.12)" || exit 1
ASAN_VENV="$VENV-asan" stamp="$VENV-asan/.trekline-asan-built"
if [ -f "$stamp" ] && ! sources_newer_than "$stamp"; then exit 0; fi
echo "== building the sanitizer build into $ASAN_VENV"
rm -f "$stamp"
ensure_venv "$ASAN_VENV" "$PYTHON_312" &&
  SKBUILD_BUILD_DIR="${BUILD_ROOT:-build}/asan" SKBUILD_CMAKE_DEFINE="TREKLINE_SANITIZE=ON" \
    "$ASAN_VENV/bin/python" -m pip install -q ".[test]" && touch "$stamp"
'''

# Both variants from one configure each: the plain one builds the modules
# and the core tests, the sanitized one the core tests alone.
CORE_TESTS = r'''
[ -x "$VENV/bin/cmake" ] || { echo "no cmake in $VENV: the wheel build installs it"; exit 2; }
core() {
  local dir="${BUILD_ROOT:-build}/core-$1" target=()
  [ "$1" = sanitize ] && target=(--target core_tests_all)
  shift
  "$VENV/bin/cmake" -S . -B "$dir" -G Ninja -DCMAKE_MAKE_PROGRAM="$VENV/bin/ninja" \
      -DPython_EXECUTABLE="$VENV/bin/python" -DTREKLINE_CORE_TESTS=ON -DCMAKE_BUILD_TYPE=Debug "$@" >/dev/null &&
    "$VENV/bin/cmake" --build "$dir" "${target[@]}" >/dev/null &&
    "$VENV/bin/ctest" --test-dir "$dir" --output-on-failure -j "$WORKERS"
}
core plain >"$LOGS/core-plain.log" 2>&1 & plain=$!
core sanitize -DTREKLINE_SANITIZE=ON >"$LOGS/core-sanitize.log" 2>&1 & sanitize=$!
ok=0
wait $plain || ok=1
wait $sanitize || ok=1
cat "$LOGS/core-plain.log" "$LOGS/core-sanitize.log"
exit $ok
'''


def core_detail(out, rc):
    if rc == 2:
        return "not run", out.strip().splitlines()[-1]
    return ("ok", "plain and sanitized") if rc == 0 else ("FAILED", "")


def stages():
    asan_venv = Path(f"{VENV}-asan")
    venv_313 = Path(f"{VENV}-3.13")
    # A slow runner: every check several times slower (TREKLINE_TIME_SCALE).
    sanitizer_env = {"ASAN_OPTIONS": "detect_leaks=0", "UBSAN_OPTIONS": "print_stacktrace=1:halt_on_error=1",
                     "TREKLINE_TIME_SCALE": "4"}
    return [
        Stage("wheel build", "front", command=env_sh(r'''
            PYTHON_312="${PYTHON_312:-${PYTHON:-}}"
            if [ -z "$PYTHON_312" ] && ! PYTHON_312="$(python_for "$VENV" 3.12)"; then missing_python 3.12; exit 3; fi
            ensure_venv "$VENV" "$PYTHON_312" && build_wheel && install_wheel "$VENV" "$EXTRAS"'''),
              detail=wheel_detail),
        # What later stages need, in lanes of their own from the start.
        Stage("sanitizer build", "sanitizer build", command=env_sh(SANITIZER_BUILD), shown=False,
              skip="TREKLINE_SKIP_ASAN", when=sanitizer_missing, detail=prep_detail("the sanitizer build failed")),
        Stage("environment 3.13", "environment 3.13", needs=("wheel build",), shown=False, skip="TREKLINE_SKIP_313",
              command=env_sh(r'''
            WHEEL="$(native_wheel)" VENV_313="$VENV-3.13" PYTHON_313="${PYTHON_313:-}"
            if [ -z "$PYTHON_313" ] && ! PYTHON_313="$(python_for "$VENV_313" 3.13)"; then missing_python 3.13; exit 3; fi
            ensure_venv "$VENV_313" "$PYTHON_313" && install_wheel "$VENV_313" test'''),
              detail=lambda out, rc: ("ok", "") if rc == 0 else
              ("FAILED", "no CPython 3.13: pyenv install 3.13" if rc == 3 else "installing the wheel failed")),
        Stage("chain reference", "chain reference", needs=("wheel build",), shown=False,
              command=[python(VENV), "tests/support/chain_reference.py", CHAIN_REFERENCE],
              detail=prep_detail("building the tests' chain reference failed")),
        Stage("C++ core tests", "core", needs=("wheel build",), command=env_sh(CORE_TESTS),
              env={"LOGS": str(LOGS), "WORKERS": WORKERS}, detail=core_detail),
        Stage("wheel audit", "front", needs=("wheel build",), when=audit_tag,
              command=[str(VENV / "bin" / "abi3audit"), "--strict", "--verbose", "{wheel}"],
              detail=lambda out, rc: ("ok" if rc == 0 else "FAILED", "abi3audit --strict")),
        # The Windows interpreters and their packages need no Windows wheel:
        # made while the cross-build compiles, so that the runtime, the
        # longest stage, starts as soon as there is a wheel.
        Stage("windows interpreters", "windows interpreters", needs=("wheel build",), shown=False,
              skip="TREKLINE_SKIP_WINDOWS", command=[python(VENV), "tools/windows_runtime.py", "--prepare", python(VENV)],
              detail=last_line_detail("windows interpreters: ")),
        Stage("windows cross-build", "windows", needs=("wheel build",), command=env_sh(r'''
            include="$("$VENV/bin/python" -c 'import sysconfig; print(sysconfig.get_paths()["include"])')" &&
              PYTHON="$VENV/bin/python" DIST="$DIST" bash tools/windows_check.sh "$include"'''),
              detail=cross_build_detail),
        # Beside the front lane on any number of cores: on two, waiting for
        # it left the cores half idle while the front ran its tests one at a
        # time, and then the runtime ran alone. (A failed preparation is
        # made again, and reported, by the runtime itself.)
        Stage("windows runtime", "windows", needs=("windows cross-build",), after=("windows interpreters",),
              skip="TREKLINE_SKIP_WINDOWS", command=[python(VENV), "tools/windows_runtime.py", python(VENV)],
              env={"DIST": str(DIST), "TREKLINE_WORKERS": WORKERS}, detail=last_line_detail("windows runtime: ")),
        Stage(f"pytest {version_of(VENV) or '3.12'}", "front", needs=("wheel build",), runs=[
            Pytest("", VENV, PYTEST_ARGS),
            # CI runs as root, who may write a read-only file: the installer's
            # tests of such files also run without the rights that let root
            # past a file's permissions. (The user "nobody" cannot reach an
            # interpreter under /root, where pyenv keeps it.)
            Pytest("installer tests without root's file rights", VENV,
                   ["-q", "-p", "no:cacheprovider", "tests/installer"],
                   prefix=["setpriv", "--bounding-set=-dac_override,-dac_read_search,-fowner", "--inh-caps=-all"],
                   wanted=lambda: hasattr(os, "geteuid") and os.geteuid() == 0 and bool(shutil.which("setpriv")))]),
        Stage("dev-mode pytest", "front", needs=("wheel build",), skip="TREKLINE_SKIP_DEV", runs=[
            Pytest("", VENV, ["-q", "-p", "no:cacheprovider", "-m", "not browser"], DEV_ENV),
            # CPython 3.12's debug allocator aborts now and then under
            # concurrent interpreters with their own GIL
            # (tools/subinterpreters_debug_allocator.py shows it without
            # Trekline), so the subinterpreter tests also run so on 3.13.
            Pytest("subinterpreters on 3.13", venv_313,
                   ["-q", "-p", "no:cacheprovider", "tests/engine/test_subinterpreters.py"], DEV_ENV,
                   needs=("environment 3.13",))]),
        # The interpreter itself is not instrumented, so the runtime is
        # preloaded and leak checking (which would report the interpreter's
        # own) stays off. The memory-flatness tests stay out: the sanitizer's
        # quarantine grows on purpose.
        Stage("sanitizer pytest", "front", needs=("sanitizer build",), skip="TREKLINE_SKIP_ASAN",
              when=sanitizer_missing, runs=[
                  Pytest("", asan_venv, ["-q", "-p", "no:cacheprovider", "-m", "not browser and not slow",
                                         "--deselect", "tests/demo/test_demo.py",
                                         "--deselect", "tests/engine/test_leaks.py"],
                         {**sanitizer_env, "LD_PRELOAD": "{preload}"})]),
        Stage(f"pytest {version_of(venv_313) or '3.13'}", "front", needs=("environment 3.13",),
              skip="TREKLINE_SKIP_313", runs=[Pytest("", venv_313, PYTEST_ARGS)]),
    ]


def audit_tag():
    wheel = native_wheel()
    if wheel and not (wheel.name.startswith("trekline-") and "-cp312-abi3-" in wheel.name):
        return "FAILED", "not cp312-abi3"
    return None


# A need that did not pass: why the stage that needs it is not run.
NOT_RUN = {
    "wheel build": "no wheel",
    "windows cross-build": "no Windows wheel: the windows cross-build did not pass",
}


# ---- running it ----

@dataclasses.dataclass
class Result:
    name: str
    status: str  # ok, FAILED, skipped, not run
    detail: str = ""
    seconds: float = None
    log: str = ""
    counts: dict = dataclasses.field(default_factory=dict)
    extra: dict = dataclasses.field(default_factory=dict)

    def line(self):
        text = f"{self.name} {self.status}"
        if self.detail:
            text += f" ({self.detail})"
        if self.status != "not run":
            text += f" {round(self.seconds or 0)}s"
        return text


class Runner:
    def __init__(self, table):
        self.table = table
        self.results = {}
        self.done = {stage.name: threading.Event() for stage in table}
        self.lanes = list(dict.fromkeys(stage.lane for stage in table))
        self.lane_done = {lane: threading.Event() for lane in self.lanes}
        self.print_lock = threading.Lock()
        self.logs = {}  # lane -> log files of its stages, in order

    def say(self, text):
        with self.print_lock:
            print(text, flush=True)

    def run(self):
        threads = [threading.Thread(target=self.lane, args=(lane,), name=lane) for lane in self.lanes]
        for thread in threads:
            thread.start()
        self.lane_done["front"].wait()
        for lane, thread in zip(self.lanes, threads):
            thread.join()
            if lane != "front":
                for name, log in self.logs.get(lane, []):
                    self.say(f"== {name} (ran in the background)")
                    self.say(Path(log).read_text(errors="replace").rstrip("\n"))

    def lane(self, lane):
        try:
            for stage in self.table:
                if stage.lane == lane:
                    result = self.stage(stage)
                    self.results[stage.name] = result
                    self.done[stage.name].set()
                    if stage.shown or result.status != "ok":
                        self.say(f"-- {result.line()}")
        finally:
            self.lane_done[lane].set()

    def need(self, name):
        self.done[name].wait()
        return self.results[name]

    def stage(self, stage):
        start = time.monotonic()
        if stage.skip and os.environ.get(stage.skip):
            return Result(stage.name, "skipped", stage.skip, 0)
        if stage.when and (instead := stage.when()):
            return Result(stage.name, *instead, 0)
        for need in stage.needs:
            got = self.need(need)
            if got.status != "ok":
                hidden = not next(s for s in self.table if s.name == need).shown
                if hidden:
                    return Result(stage.name, "FAILED" if got.status == "FAILED" or STRICT else "skipped",
                                  got.detail or f"{need} {got.status}", 0)
                return Result(stage.name, "not run", NOT_RUN.get(need, f"{need} did not pass"))
        for name in stage.after:
            self.done[name].wait()
        start = time.monotonic()
        if stage.runs:
            return self.pytest_stage(stage, start)
        log = LOGS / f"{slug(stage.name)}.log"
        if stage.lane != "front":
            self.logs.setdefault(stage.lane, []).append((stage.name, log))
        else:
            self.say(f"== {stage.name}")
        extra = LOGS / f"{slug(stage.name)}.json"  # what a stage keeps as data of its own
        extra.unlink(missing_ok=True)
        rc, out = self.command(stage.command, stage.env, log, show=stage.lane == "front")
        status, detail = stage.detail(out, rc) if stage.detail else ("ok" if rc == 0 else "FAILED", "")
        result = Result(stage.name, status, detail, time.monotonic() - start, str(log))
        if extra.exists():
            result.extra = json.loads(extra.read_text())
        return result

    def command(self, command, env, log, show):
        wheel = native_wheel()
        command = [part.replace("{wheel}", str(wheel or "")) for part in command]
        with open(log, "w") as out:
            proc = subprocess.Popen(command, cwd=ROOT, env={**os.environ, **env}, stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, text=True,
                                    errors="replace", bufsize=1)
            kept = []
            for line in proc.stdout:
                out.write(line)
                kept.append(line)
                if show:
                    with self.print_lock:
                        sys.stdout.write(line)
                        sys.stdout.flush()
            return proc.wait(), "".join(kept)

    def pytest_stage(self, stage, start):
        self.say(f"== {stage.name}")
        status, details, counts = "ok", [], {}
        for run in stage.runs:
            if run.wanted and not run.wanted():
                continue
            missing = [n for n in run.needs if self.need(n).status != "ok"]
            if missing:
                why = self.results[missing[0]].detail or self.results[missing[0]].status
                details.append(f"{run.label} not run: {why}")
                if STRICT or self.results[missing[0]].status == "FAILED":
                    status = "FAILED"
                continue
            if run.label:
                self.say(f"== {stage.name}: {run.label}")
            ok, detail, run_counts = self.pytest(stage, run)
            counts[run.label or "main"] = run_counts
            details.append(f"{run.label}: {detail}" if run.label else detail)
            if not ok:
                status = "FAILED"
        return Result(stage.name, status, "; ".join(details), time.monotonic() - start,
                      str(LOGS / f"{slug(stage.name)}.log"), counts)

    def pytest(self, stage, run):
        tag = slug(stage.name + (f" {run.label}" if run.label else ""))
        env = {key: value.replace("{preload}", sanitizer_preload() if "{preload}" in value else "")
               for key, value in run.env.items()}
        py = python(run.venv)
        parts, failed = {}, []
        for part, workers in (("apart", WORKERS), ("only", "0")):
            xml = JUNIT / f"{tag}{'-timing' if part == 'only' else ''}.xml"
            xml.unlink(missing_ok=True)
            log = LOGS / f"{tag}{'-timing' if part == 'only' else ''}.log"
            command = [*run.prefix, py, "-m", "pytest", "-n", workers, *run.args, f"--junitxml={xml}"]
            rc, _ = self.command(command, {**env, "TREKLINE_TIMING_TESTS": part}, log, show=True)
            parts[part] = (rc, junit_counts(xml))
            failed.extend(junit_failed(xml))
        (rc, counts), (rc_timed, counts_timed) = parts["apart"], parts["only"]
        # None of the timing tests among those selected is no failure.
        if rc_timed == 5:
            rc_timed, counts_timed = 0, None
        if rc == 5 and not counts_timed:
            self.say("pytest collected no test: that is a failure here")
            return False, "no test collected", {}
        if rc == 5:
            rc = 0
        detail = counts_text(counts)
        if counts_timed:
            detail += f"; one at a time: {counts_text(counts_timed)}"
        both = {"parallel": counts, "one at a time": counts_timed, "failed": failed}
        if rc == 0 and rc_timed == 0:
            return True, detail, both
        return False, f"exit {rc}/{rc_timed}, {detail}", both


def slug(name):
    return name.replace("C++", "cpp").replace("'", "").replace(" ", "-")


def main():
    os.chdir(ROOT)
    LOGS.mkdir(parents=True, exist_ok=True)
    JUNIT.mkdir(parents=True, exist_ok=True)
    browser = next((b for b in ("chromium", "chromium-browser", "google-chrome", "chrome") if shutil.which(b)), None)
    if not browser or not shutil.which("chromedriver"):
        print("note: headless Chromium and chromedriver are missing, so the browser tests will",
              "fail." if STRICT else "skip.", file=sys.stderr)
        print("      Debian: apt-get install chromium chromium-driver (.ci/run installs them as root).",
              file=sys.stderr)
    table = stages()
    began = time.monotonic()
    runner = Runner(table)
    runner.run()
    results = [runner.results[s.name] for s in table if s.shown]
    failed = any(r.status not in ("ok", "skipped") or (r.status == "skipped" and STRICT) for r in results)
    (LOGS / "summary.json").write_text(json.dumps({
        "status": "FAILED" if failed else "ok",
        "seconds": round(time.monotonic() - began, 1),
        "cores": CORES, "workers": int(WORKERS), "strict": STRICT,
        "stages": [{**dataclasses.asdict(r), "seconds": None if r.seconds is None else round(r.seconds, 1),
                    "needs": list(s.needs), "lane": s.lane, "skip": s.skip}
                   for s in table for r in [runner.results[s.name]]],
    }, indent=2) + "\n")
    print()
    print("summary: " + " | ".join(r.line() for r in results), flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
