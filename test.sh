#!/usr/bin/env bash
# Builds Trekline's one wheel and runs every stage on it: the wheel build, the
# plain C++ core tests (also under AddressSanitizer/UBSan), the wheel's abi3
# audit, the Windows cross-build check (tools/windows_check.sh), the Windows
# runtime (tools/windows_runtime.sh: Windows CPython under Wine), pytest on
# CPython 3.12, the same in the interpreter's development mode with the debug
# allocator, pytest on a sanitizer build (fast tests), and
# pytest on CPython 3.13 with the same wheel. Every stage runs even when one
# before it failed (those that need what failed are shown as not run); the run
# ends with one summary line and fails when any stage did.
#
#   bash test.sh [pytest arguments]   e.g. bash test.sh -q -k session
#
# Arguments go to both plain pytest runs and the Windows runtime's.
# TREKLINE_SKIP_DEV=1, TREKLINE_SKIP_ASAN=1, TREKLINE_SKIP_313=1 and
# TREKLINE_SKIP_WINDOWS=1 (the Windows runtime) skip those stages while
# iterating; with TREKLINE_STRICT=1 (what .ci/run sets) a skipped stage fails
# the run and the browser tests fail instead of skipping when Chromium is
# missing.
set -uo pipefail
cd "$(dirname "$0")"
TREKLINE_ENV_DEFINE_ONLY=1 source tools/env.sh
LOGS="${BUILD_ROOT:-build}/logs"
mkdir -p "$LOGS"

SUMMARY=()
FAILED=0

# record NAME STATUS START [DETAIL]: STATUS is ok, FAILED, skipped or "not run".
record() {
  local line="$1 $2"
  [ -n "${4:-}" ] && line+=" ($4)"
  [ "$2" = "not run" ] || line+=" $((SECONDS - $3))s"
  SUMMARY+=("$line")
  case "$2" in
    ok) ;;
    skipped) [ -z "${TREKLINE_STRICT:-}" ] || FAILED=1 ;;
    *) FAILED=1 ;;
  esac
  echo "-- $line"
}

# The closing counts of the pytest run whose output is in $1.
pytest_counts() {
  sed -nE 's/^=* *([0-9]+ [a-z]+.*|no tests ran.*) in [0-9.]+s.*$/\1/p' "$1" | tail -n 1
}

# run_pytest NAME PYTHON [ENV...] -- ARGS: pytest, with no test collected a
# failure; the stage's time counts from $start.
run_pytest() {
  local name=$1 python=$2 log="$LOGS/${1// /-}.log" rc
  shift 2
  local envs=()
  while [ "$1" != -- ]; do envs+=("$1"); shift; done
  shift
  echo "== $name"
  env "${envs[@]}" "$python" -m pytest "$@" | tee "$log"
  rc=${PIPESTATUS[0]}
  local counts
  counts="$(pytest_counts "$log")"
  if [ "$rc" = 5 ]; then
    echo "pytest collected no test: that is a failure here" >&2
    record "$name" FAILED "$start" "no test collected"
  elif [ "$rc" = 0 ]; then
    record "$name" ok "$start" "$counts"
  else
    record "$name" FAILED "$start" "exit $rc${counts:+, $counts}"
  fi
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

# ---- C++ core tests, as built and under the sanitizers ----
start=$SECONDS
echo "== C++ core tests"
if [ ! -x "$VENV/bin/cmake" ]; then
  record "C++ core tests" "not run" "$start" "no cmake in $VENV: the wheel build installs it"
else
  core_ok=1
  for variant in plain sanitize; do
    flags=(-DTREKLINE_CORE_TESTS=ON -DCMAKE_BUILD_TYPE=Debug)
    [ "$variant" = sanitize ] && flags+=(-DTREKLINE_SANITIZE=ON)
    dir="${BUILD_ROOT:-build}/core-$variant"
    "$VENV/bin/cmake" -S . -B "$dir" -G Ninja -DCMAKE_MAKE_PROGRAM="$VENV/bin/ninja" "${flags[@]}" >/dev/null &&
      "$VENV/bin/cmake" --build "$dir" >/dev/null &&
      "$VENV/bin/ctest" --test-dir "$dir" --output-on-failure || core_ok=0
  done
  if [ "$core_ok" = 1 ]; then
    record "C++ core tests" ok "$start" "plain and sanitized"
  else
    record "C++ core tests" FAILED "$start"
  fi
fi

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

# ---- the Windows cross-build ----
start=$SECONDS
echo "== windows cross-build"
if [ ! -x "$VENV/bin/python" ]; then
  record "windows cross-build" "not run" "$start" "no CPython 3.12 in $VENV"
else
  include="$("$VENV/bin/python" -c 'import sysconfig; print(sysconfig.get_paths()["include"])')"
  PYTHON="$VENV/bin/python" DIST="$DIST" bash tools/windows_check.sh "$include" 2>&1 | tee "$LOGS/windows-cross-build.log"
  case ${PIPESTATUS[0]} in
    0) record "windows cross-build" ok "$start" \
         "$(grep -q 'not run under Wine' "$LOGS/windows-cross-build.log" && echo "mingw-w64, not run under Wine" ||
            echo "mingw-w64, core tests under Wine")" ;;
    2) record "windows cross-build" "$([ -n "${TREKLINE_STRICT:-}" ] && echo FAILED || echo skipped)" \
         "$start" "no mingw-w64: apt-get install mingw-w64" ;;
    *) record "windows cross-build" FAILED "$start" ;;
  esac
fi

# ---- the Windows runtime: the Windows wheel in Windows CPython 3.12 and 3.13 ----
# tools/windows_runtime.sh: the interpreters under Wine, the figures check
# against this interpreter's, the suite; its last line is the stage's detail.
start=$SECONDS
echo "== windows runtime"
if [ -n "${TREKLINE_SKIP_WINDOWS:-}" ]; then
  record "windows runtime" skipped "$start" "TREKLINE_SKIP_WINDOWS"
elif [ -z "$WHEEL" ] || [ ! -f "$LOGS/windows-cross-build.log" ] ||
   ! grep -q "windows cross-build ok" "$LOGS/windows-cross-build.log"; then
  record "windows runtime" "not run" "$start" "no Windows wheel: the windows cross-build did not pass"
else
  DIST="$DIST" bash tools/windows_runtime.sh "$VENV/bin/python" "$@" 2>&1 | tee "$LOGS/windows-runtime.log"
  rc=${PIPESTATUS[0]}
  detail="$(sed -n 's/^windows runtime: //p' "$LOGS/windows-runtime.log" | tail -n 1)"
  case $rc in
    0) record "windows runtime" ok "$start" "$detail" ;;
    2) record "windows runtime" "$([ -n "${TREKLINE_STRICT:-}" ] && echo FAILED || echo skipped)" \
         "$start" "$detail" ;;
    *) record "windows runtime" FAILED "$start" "$detail" ;;
  esac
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
  run_pytest "pytest $("$VENV/bin/python" -c 'import sys; print("%d.%d" % sys.version_info[:2])')" \
    "$VENV/bin/python" -- "$@"
else
  record "pytest 3.12" "not run" "$start" "no wheel"
fi

# ---- pytest in the interpreter's development mode ----
# The suite (browser tests aside) on .venv in development mode (-X dev), with
# the debug allocator and every warning an error (-W error), all set through
# the environment so that the tests' child interpreters run so too.
start=$SECONDS
if [ -n "${TREKLINE_SKIP_DEV:-}" ]; then
  record "dev-mode pytest" skipped "$start" "TREKLINE_SKIP_DEV"
elif [ -z "$WHEEL" ]; then
  record "dev-mode pytest" "not run" "$start" "no wheel"
else
  run_pytest "dev-mode pytest" "$VENV/bin/python" PYTHONDEVMODE=1 PYTHONMALLOC=debug \
    PYTHONWARNINGS=error -- -q -p no:cacheprovider -m "not browser"
fi

# ---- pytest on a sanitizer build (fast tests) ----
# The same modules built with AddressSanitizer and UBSan, on the fast tests.
# The interpreter itself is not instrumented, so the runtime is preloaded and
# leak checking (which would report the interpreter's own) stays off. The
# memory-flatness tests stay out: the sanitizer's quarantine grows on purpose.
# The build is reinstalled only when a source changed.
start=$SECONDS
ASAN_VENV="$VENV-asan"
if [ -n "${TREKLINE_SKIP_ASAN:-}" ]; then
  record "sanitizer pytest" skipped "$start" "TREKLINE_SKIP_ASAN"
elif [ "$(uname -s)" != Linux ] || ! command -v g++ >/dev/null; then
  record "sanitizer pytest" skipped "$start" "needs Linux and g++"
elif [ -z "${PYTHON_312:-}" ]; then
  record "sanitizer pytest" "not run" "$start" "no CPython 3.12"
else
  stamp="$ASAN_VENV/.trekline-asan-built"
  installed=1
  if [ ! -f "$stamp" ] || sources_newer_than "$stamp"; then
    echo "== building the sanitizer build into $ASAN_VENV"
    rm -f "$stamp"
    { ensure_venv "$ASAN_VENV" "$PYTHON_312" &&
      SKBUILD_BUILD_DIR="${BUILD_ROOT:-build}/asan" SKBUILD_CMAKE_DEFINE="TREKLINE_SANITIZE=ON" \
        "$ASAN_VENV/bin/python" -m pip install -q ".[test]" &&
      touch "$stamp"; } || installed=0
  fi
  if [ "$installed" = 1 ]; then
    preload="$(g++ -print-file-name=libasan.so):$(g++ -print-file-name=libubsan.so)"
    run_pytest "sanitizer pytest" "$ASAN_VENV/bin/python" LD_PRELOAD="$preload" \
      ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 -- \
      -q -p no:cacheprovider -m "not browser and not slow" \
      --deselect tests/demo/test_demo.py --deselect tests/engine/test_leaks.py
  else
    record "sanitizer pytest" FAILED "$start" "the sanitizer build failed"
  fi
fi

# ---- pytest on CPython 3.13, the same wheel ----
start=$SECONDS
VENV_313="$VENV-3.13"
PYTHON_313="${PYTHON_313:-}"
if [ -n "${TREKLINE_SKIP_313:-}" ]; then
  record "pytest 3.13" skipped "$start" "TREKLINE_SKIP_313"
elif [ -z "$PYTHON_313" ] && ! PYTHON_313="$(python_for "$VENV_313" 3.13)"; then
  missing_python 3.13
  record "pytest 3.13" FAILED "$start" "no CPython 3.13: pyenv install 3.13"
elif [ -z "$WHEEL" ]; then
  record "pytest 3.13" "not run" "$start" "no wheel"
elif ensure_venv "$VENV_313" "$PYTHON_313" && install_wheel "$VENV_313" test; then
  run_pytest "pytest $("$VENV_313/bin/python" -c 'import sys; print("%d.%d" % sys.version_info[:2])')" \
    "$VENV_313/bin/python" -- "$@"
else
  record "pytest 3.13" FAILED "$start" "installing the wheel failed"
fi

summary=""
for line in "${SUMMARY[@]}"; do summary+="${summary:+ | }$line"; done
echo
echo "summary: $summary"
exit "$FAILED"
