#!/usr/bin/env bash
# Builds Trekline's one wheel and runs every stage on it: the wheel build, the
# plain C++ core tests (also under AddressSanitizer/UBSan), the wheel's abi3
# audit, the Windows cross-build check (tools/windows_check.sh), the Windows
# runtime (tools/windows_runtime.sh: Windows CPython under Wine), pytest on
# CPython 3.12, the same in the interpreter's development mode with the debug
# allocator, pytest on a sanitizer build (fast tests), and pytest on CPython
# 3.13 with the same wheel. Every stage runs even when one before it failed
# (those that need what failed are shown as not run); the run ends with one
# summary line and fails when any stage did. docs/testing.md tells the stages.
#
#   bash test.sh [pytest arguments]   e.g. bash test.sh -q -k session
#
# The pytest stages run one after another, each spread over the machine's
# cores with pytest-xdist (TREKLINE_WORKERS sets how many workers; the cores
# this process may use otherwise), and then its tests marked timing one at a
# time. Beside them, in the background, run the stages that need no pytest
# (the C++ core tests, the Windows lane) and what later stages need (the
# sanitizer build, the 3.13 environment); their output is shown once they
# are done, and each stage's output is also kept in build/logs/.
#
# Arguments go to both plain pytest runs. TREKLINE_SKIP_DEV=1,
# TREKLINE_SKIP_ASAN=1, TREKLINE_SKIP_313=1 and TREKLINE_SKIP_WINDOWS=1 (the
# Windows runtime) skip those stages while
# iterating; with TREKLINE_STRICT=1 (what .ci/run sets) a skipped stage fails
# the run and the browser tests fail instead of skipping when Chromium is
# missing.
set -uo pipefail
cd "$(dirname "$0")"
TREKLINE_ENV_DEFINE_ONLY=1 source tools/env.sh
LOGS="${BUILD_ROOT:-build}/logs"
RECORDS="$LOGS/records"
rm -rf "$RECORDS"
mkdir -p "$LOGS" "$RECORDS"
CORES="$(nproc 2>/dev/null || getconf _NPROCESSORS_ONLN)"
WORKERS="${TREKLINE_WORKERS:-$CORES}"
# On a machine of fewer cores the Windows runtime waits for the pytest stages
# in front: Wine beside them slows both past their tests' time bounds (seen
# on two cores).
WINDOWS_WAITS=$([ "$CORES" -lt 4 ] && echo 1 || echo "")

# The summary's order; a stage not named here comes after them.
STAGES=("wheel build" "C++ core tests" "wheel audit" "windows cross-build" "windows runtime"
        "pytest 3.12" "dev-mode pytest" "sanitizer pytest" "pytest 3.13")

# record NAME STATUS START [DETAIL]: STATUS is ok, FAILED, skipped or "not run".
# Kept as a file, so that a stage in the background records as one in front.
record() {
  local line="$1 $2"
  [ -n "${4:-}" ] && line+=" ($4)"
  [ "$2" = "not run" ] || line+=" $((SECONDS - $3))s"
  printf '%s\n%s\n' "$2" "$line" >"$RECORDS/${1// /-}"
  echo "-- $line"
}

# ---- stages in the background ----
declare -A LANE_PID=()

# background NAME FUNCTION...: runs the functions in turn in a subshell, their
# output into $LOGS/NAME.out.
background() {
  local name=$1
  shift
  ( for stage in "$@"; do "$stage"; done ) >"$LOGS/$name.out" 2>&1 &
  LANE_PID[$name]=$!
}

# collect NAME: waits for the background stages NAME and shows their output.
collect() {
  [ -n "${LANE_PID[$1]:-}" ] || return 0
  wait "${LANE_PID[$1]}"
  unset "LANE_PID[$1]"
  echo "== $1 (ran in the background)"
  cat "$LOGS/$1.out"
}

# What a background step left for a stage in front: ok, or why not.
ready() {
  cat "$LOGS/$1.ready" 2>/dev/null || echo "it did not run"
}

# ---- pytest ----

# The closing counts of the pytest run whose output is in $1.
pytest_counts() {
  sed -nE 's/^=* *([0-9]+ [a-z]+.*|no tests ran.*) in [0-9.]+s.*$/\1/p' "$1" | tail -n 1
}

# run_pytest LOG PYTHON [ENV...] -- ARGS: pytest over $WORKERS workers, then
# the tests marked timing one at a time (a bound on how soon something
# answers measures the machine's load as well); the output shown and kept in
# $LOGS/LOG.log and LOG-timing.log. Sets PYTEST_STATUS (ok or FAILED; no
# test collected at all is a failure) and PYTEST_DETAIL.
run_pytest() {
  local log="$LOGS/$1.log" timed="$LOGS/$1-timing.log" python=$2 rc rc_timed counts counts_timed
  shift 2
  local envs=()
  while [ "$1" != -- ]; do envs+=("$1"); shift; done
  shift
  env "${envs[@]}" TREKLINE_TIMING_TESTS=apart "$python" -m pytest -n "$WORKERS" "$@" | tee "$log"
  rc=${PIPESTATUS[0]}
  env "${envs[@]}" TREKLINE_TIMING_TESTS=only "$python" -m pytest "$@" -n 0 | tee "$timed"
  rc_timed=${PIPESTATUS[0]}
  counts="$(pytest_counts "$log")"
  counts_timed="$(pytest_counts "$timed" | sed -E 's/, [0-9]+ deselected//')"
  # None of the timing tests among those selected is no failure.
  [ "$rc_timed" = 5 ] && rc_timed=0 counts_timed=""
  PYTEST_STATUS=FAILED
  if [ "$rc" = 5 ] && [ -z "$counts_timed" ]; then
    echo "pytest collected no test: that is a failure here" >&2
    PYTEST_DETAIL="no test collected"
    return
  fi
  [ "$rc" = 5 ] && rc=0
  PYTEST_DETAIL="$counts${counts_timed:+; one at a time: $counts_timed}"
  if [ "$rc" = 0 ] && [ "$rc_timed" = 0 ]; then
    PYTEST_STATUS=ok
  else
    PYTEST_DETAIL="exit $rc/$rc_timed, $PYTEST_DETAIL"
  fi
}

# pytest_stage NAME PYTHON [ENV...] -- ARGS: one run, recorded as stage NAME.
pytest_stage() {
  local name=$1
  echo "== $name"
  shift
  run_pytest "${name// /-}" "$@"
  record "$name" "$PYTEST_STATUS" "$start" "$PYTEST_DETAIL"
}

# ---- the wheel, and .venv (CPython 3.12) with it ----
start=$SECONDS
echo "== wheel build"
WHEEL=""
PYTHON_312="${PYTHON_312:-${PYTHON:-}}"
if [ -z "$PYTHON_312" ] && ! PYTHON_312="$(python_for "$VENV" 3.12)"; then
  missing_python 3.12
  record "wheel build" FAILED "$start" "no CPython 3.12"
elif ensure_venv "$VENV" "$PYTHON_312" && build_wheel && install_wheel "$VENV" "$EXTRAS"; then
  record "wheel build" ok "$start" "$(basename "$WHEEL")"
else
  WHEEL=""
  record "wheel build" FAILED "$start"
fi

# ---- C++ core tests, as built and under the sanitizers (background) ----
core_tests() {
  local start=$SECONDS
  echo "== C++ core tests"
  if [ ! -x "$VENV/bin/cmake" ]; then
    record "C++ core tests" "not run" "$start" "no cmake in $VENV: the wheel build installs it"
    return
  fi
  local variant pids=() core_ok=1
  for variant in plain sanitize; do
    (
      flags=(-DTREKLINE_CORE_TESTS=ON -DCMAKE_BUILD_TYPE=Debug)
      [ "$variant" = sanitize ] && flags+=(-DTREKLINE_SANITIZE=ON)
      dir="${BUILD_ROOT:-build}/core-$variant"
      "$VENV/bin/cmake" -S . -B "$dir" -G Ninja -DCMAKE_MAKE_PROGRAM="$VENV/bin/ninja" "${flags[@]}" >/dev/null &&
        "$VENV/bin/cmake" --build "$dir" >/dev/null &&
        "$VENV/bin/ctest" --test-dir "$dir" --output-on-failure -j "$WORKERS"
    ) >"$LOGS/core-$variant.log" 2>&1 &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || core_ok=0; done
  cat "$LOGS/core-plain.log" "$LOGS/core-sanitize.log"
  if [ "$core_ok" = 1 ]; then
    record "C++ core tests" ok "$start" "plain and sanitized"
  else
    record "C++ core tests" FAILED "$start"
  fi
}

# ---- the Windows cross-build (background, the Windows lane) ----
windows_cross_build() {
  local start=$SECONDS
  echo "== windows cross-build"
  if [ ! -x "$VENV/bin/python" ]; then
    record "windows cross-build" "not run" "$start" "no CPython 3.12 in $VENV"
    return
  fi
  local include
  include="$("$VENV/bin/python" -c 'import sysconfig; print(sysconfig.get_paths()["include"])')"
  PYTHON="$VENV/bin/python" DIST="$DIST" bash tools/windows_check.sh "$include" 2>&1 |
    tee "$LOGS/windows-cross-build.log"
  case ${PIPESTATUS[0]} in
    0) record "windows cross-build" ok "$start" \
         "$(grep -q 'not run under Wine' "$LOGS/windows-cross-build.log" && echo "mingw-w64, not run under Wine" ||
            echo "mingw-w64, core tests under Wine")" ;;
    2) record "windows cross-build" "$([ -n "${TREKLINE_STRICT:-}" ] && echo FAILED || echo skipped)" \
         "$start" "no mingw-w64: apt-get install mingw-w64" ;;
    *) record "windows cross-build" FAILED "$start" ;;
  esac
}

# ---- the Windows runtime (background, after the cross-build in its lane) ----
# The cross-built wheel in Windows CPython 3.12 and 3.13 under Wine: the
# figures check against this interpreter's, and the suite
# (tools/windows_runtime.sh, whose last line is the stage's detail).
windows_runtime() {
  local start=$SECONDS rc detail
  echo "== windows runtime"
  if [ -n "${TREKLINE_SKIP_WINDOWS:-}" ]; then
    record "windows runtime" skipped "$start" "TREKLINE_SKIP_WINDOWS"
    return
  fi
  if [ -z "$WHEEL" ] || ! grep -q "windows cross-build ok" "$LOGS/windows-cross-build.log" 2>/dev/null; then
    record "windows runtime" "not run" "$start" "no Windows wheel: the windows cross-build did not pass"
    return
  fi
  if [ -n "$WINDOWS_WAITS" ]; then
    echo "(waiting for the pytest stages in front: $CORES cores)"
    while [ ! -f "$LOGS/front.done" ]; do sleep 2; done
    start=$SECONDS
  fi
  DIST="$DIST" bash tools/windows_runtime.sh "$VENV/bin/python" 2>&1 | tee "$LOGS/windows-runtime.log"
  rc=${PIPESTATUS[0]}
  detail="$(sed -n 's/^windows runtime: //p' "$LOGS/windows-runtime.log" | tail -n 1)"
  case $rc in
    0) record "windows runtime" ok "$start" "$detail" ;;
    2) record "windows runtime" "$([ -n "${TREKLINE_STRICT:-}" ] && echo FAILED || echo skipped)" \
         "$start" "$detail" ;;
    *) record "windows runtime" FAILED "$start" "$detail" ;;
  esac
}
WINDOWS_LANE=(windows_cross_build windows_runtime)

# ---- the sanitizer build and the 3.13 environment (background) ----
# The modules built again with AddressSanitizer and UBSan, into their own
# environment; reinstalled only when a source changed.
ASAN_VENV="$VENV-asan"
sanitizer_build() {
  local stamp="$ASAN_VENV/.trekline-asan-built"
  if [ -n "${TREKLINE_SKIP_ASAN:-}" ] || [ "$(uname -s)" != Linux ] || ! command -v g++ >/dev/null ||
     [ -z "${PYTHON_312:-}" ]; then
    return
  fi
  if [ -f "$stamp" ] && ! sources_newer_than "$stamp"; then
    echo ok >"$LOGS/sanitizer-build.ready"
    return
  fi
  echo "== building the sanitizer build into $ASAN_VENV"
  rm -f "$stamp"
  if ensure_venv "$ASAN_VENV" "$PYTHON_312" &&
     SKBUILD_BUILD_DIR="${BUILD_ROOT:-build}/asan" SKBUILD_CMAKE_DEFINE="TREKLINE_SANITIZE=ON" \
       "$ASAN_VENV/bin/python" -m pip install -q ".[test]"; then
    touch "$stamp"
    echo ok >"$LOGS/sanitizer-build.ready"
  else
    echo "the sanitizer build failed" >"$LOGS/sanitizer-build.ready"
  fi
}

VENV_313="$VENV-3.13"
PYTHON_313="${PYTHON_313:-}"
environment_313() {
  if [ -n "${TREKLINE_SKIP_313:-}" ]; then
    echo "TREKLINE_SKIP_313" >"$LOGS/environment-3.13.ready"
  elif [ -z "$WHEEL" ]; then
    echo "no wheel" >"$LOGS/environment-3.13.ready"
  elif [ -z "$PYTHON_313" ] && ! PYTHON_313="$(python_for "$VENV_313" 3.13)"; then
    missing_python 3.13
    echo "no CPython 3.13: pyenv install 3.13" >"$LOGS/environment-3.13.ready"
  elif ensure_venv "$VENV_313" "$PYTHON_313" && install_wheel "$VENV_313" test; then
    echo ok >"$LOGS/environment-3.13.ready"
  else
    echo "installing the wheel failed" >"$LOGS/environment-3.13.ready"
  fi
}

# ---- the tests' reference chain solver (background) ----
# tests/reference/ as the module _chain_reference, for the pytest stages only
# (never in the wheel); tests/support/chain_reference.py builds it, and a
# pytest worker that asks first waits for this build.
CHAIN_REFERENCE_ROOT="${BUILD_ROOT:-build}"
[[ "$CHAIN_REFERENCE_ROOT" = /* ]] || CHAIN_REFERENCE_ROOT="$PWD/$CHAIN_REFERENCE_ROOT"
export TREKLINE_CHAIN_REFERENCE="${TREKLINE_CHAIN_REFERENCE:-$CHAIN_REFERENCE_ROOT/chain-reference}"
chain_reference_build() {
  [ -x "$VENV/bin/python" ] && "$VENV/bin/python" tests/support/chain_reference.py "$TREKLINE_CHAIN_REFERENCE"
}

rm -f "$LOGS"/*.ready "$LOGS/front.done"
background chain-reference chain_reference_build
background core core_tests
background windows "${WINDOWS_LANE[@]}"
background sanitizer-build sanitizer_build
background environment-3.13 environment_313

# ---- the wheel's abi3 audit ----
start=$SECONDS
echo "== wheel audit"
if [ -z "$WHEEL" ]; then
  record "wheel audit" "not run" "$start" "no wheel"
elif [[ "$(basename "$WHEEL")" != trekline-*-cp312-abi3-*.whl ]]; then
  echo "the wheel is not tagged cp312-abi3: $WHEEL" >&2
  record "wheel audit" FAILED "$start" "not cp312-abi3"
elif "$VENV/bin/abi3audit" --strict --verbose "$WHEEL"; then
  record "wheel audit" ok "$start" "abi3audit --strict"
else
  record "wheel audit" FAILED "$start" "abi3audit --strict"
fi

# ---- what the browser tests need ----
browser=""
for name in chromium chromium-browser google-chrome chrome; do
  command -v "$name" >/dev/null && browser=$name && break
done
if [ -z "$browser" ] || ! command -v chromedriver >/dev/null; then
  echo "note: headless Chromium and chromedriver are missing, so the browser tests will" \
       "$([ -n "${TREKLINE_STRICT:-}" ] && echo fail || echo skip)." >&2
  echo "      Debian: apt-get install chromium chromium-driver (.ci/run installs them as root)." >&2
fi

# ---- pytest on CPython 3.12 ----
start=$SECONDS
if [ -n "$WHEEL" ]; then
  pytest_stage "pytest $("$VENV/bin/python" -c 'import sys; print("%d.%d" % sys.version_info[:2])')" \
    "$VENV/bin/python" -- "$@"
else
  record "pytest 3.12" "not run" "$start" "no wheel"
fi

# ---- pytest in the interpreter's development mode ----
# The suite (browser tests aside) on .venv in development mode (-X dev), with
# the debug allocator and every warning an error (-W error), all set through
# the environment so that the tests' child interpreters run so too. CPython
# 3.12's debug allocator aborts now and then under concurrent interpreters
# with their own GIL (tools/subinterpreters_debug_allocator.py shows it
# without Trekline), so the subinterpreter tests also run so on 3.13.
DEV_ENV=(PYTHONDEVMODE=1 PYTHONMALLOC=debug PYTHONWARNINGS=error)
start=$SECONDS
if [ -n "${TREKLINE_SKIP_DEV:-}" ]; then
  record "dev-mode pytest" skipped "$start" "TREKLINE_SKIP_DEV"
elif [ -z "$WHEEL" ]; then
  record "dev-mode pytest" "not run" "$start" "no wheel"
else
  echo "== dev-mode pytest"
  run_pytest dev-mode-pytest "$VENV/bin/python" "${DEV_ENV[@]}" -- -q -p no:cacheprovider -m "not browser"
  status=$PYTEST_STATUS detail=$PYTEST_DETAIL
  collect environment-3.13
  if [ "$(ready environment-3.13)" = ok ]; then
    echo "== dev-mode pytest: the subinterpreter tests on 3.13"
    run_pytest dev-mode-pytest-3.13 "$VENV_313/bin/python" "${DEV_ENV[@]}" -- \
      -q -p no:cacheprovider tests/engine/test_subinterpreters.py
    [ "$PYTEST_STATUS" = ok ] || status=FAILED
    detail+="; subinterpreters on 3.13: $PYTEST_DETAIL"
  else
    [ -z "${TREKLINE_STRICT:-}" ] || status=FAILED
    detail+="; subinterpreters on 3.13 not run: $(ready environment-3.13)"
  fi
  record "dev-mode pytest" "$status" "$start" "$detail"
fi

# ---- pytest on a sanitizer build (fast tests) ----
# The same modules built with AddressSanitizer and UBSan, on the fast tests.
# The interpreter itself is not instrumented, so the runtime is preloaded and
# leak checking (which would report the interpreter's own) stays off. The
# memory-flatness tests stay out: the sanitizer's quarantine grows on purpose.
start=$SECONDS
if [ -n "${TREKLINE_SKIP_ASAN:-}" ]; then
  record "sanitizer pytest" skipped "$start" "TREKLINE_SKIP_ASAN"
elif [ "$(uname -s)" != Linux ] || ! command -v g++ >/dev/null; then
  record "sanitizer pytest" skipped "$start" "needs Linux and g++"
elif [ -z "${PYTHON_312:-}" ]; then
  record "sanitizer pytest" "not run" "$start" "no CPython 3.12"
else
  collect sanitizer-build
  if [ "$(ready sanitizer-build)" = ok ]; then
    preload="$(g++ -print-file-name=libasan.so):$(g++ -print-file-name=libubsan.so)"
    pytest_stage "sanitizer pytest" "$ASAN_VENV/bin/python" LD_PRELOAD="$preload" \
      ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 -- \
      -q -p no:cacheprovider -m "not browser and not slow" \
      --deselect tests/demo/test_demo.py --deselect tests/engine/test_leaks.py
  else
    record "sanitizer pytest" FAILED "$start" "$(ready sanitizer-build)"
  fi
fi

# ---- pytest on CPython 3.13, the same wheel ----
start=$SECONDS
if [ -n "${TREKLINE_SKIP_313:-}" ]; then
  record "pytest 3.13" skipped "$start" "TREKLINE_SKIP_313"
elif [ -z "$WHEEL" ]; then
  record "pytest 3.13" "not run" "$start" "no wheel"
else
  collect environment-3.13
  if [ "$(ready environment-3.13)" = ok ]; then
    pytest_stage "pytest $("$VENV_313/bin/python" -c 'import sys; print("%d.%d" % sys.version_info[:2])')" \
      "$VENV_313/bin/python" -- "$@"
  else
    record "pytest 3.13" FAILED "$start" "$(ready environment-3.13)"
  fi
fi

# ---- what ran in the background ----
touch "$LOGS/front.done"
for lane in core windows sanitizer-build environment-3.13 chain-reference; do collect "$lane"; done

summary="" FAILED=0
ordered=()
for name in "${STAGES[@]}"; do ordered+=("$RECORDS/${name// /-}"); done
for file in "$RECORDS"/*; do
  [[ " ${ordered[*]} " == *" $file "* ]] || ordered+=("$file")
done
for file in "${ordered[@]}"; do
  [ -f "$file" ] || continue
  { read -r status; read -r line; } <"$file"
  summary+="${summary:+ | }$line"
  case "$status" in
    ok) ;;
    skipped) [ -z "${TREKLINE_STRICT:-}" ] || FAILED=1 ;;
    *) FAILED=1 ;;
  esac
done
echo
echo "summary: $summary"
exit "$FAILED"
