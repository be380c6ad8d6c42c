#!/usr/bin/env bash
# Builds Trekline into its own virtual environment and runs every test:
# the plain C++ core tests (also under AddressSanitizer/UBSan) and pytest.
set -euo pipefail
cd "$(dirname "$0")"
source tools/env.sh

if [ "$(id -u)" = 0 ] && ! command -v chromium >/dev/null && command -v apt-get >/dev/null; then
  echo "== installing Chromium for the browser tests"
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq chromium chromium-driver >/dev/null
fi

echo "== C++ core tests"
for variant in plain sanitize; do
  flags=(-DTREKLINE_CORE_TESTS=ON -DCMAKE_BUILD_TYPE=Debug)
  [ "$variant" = sanitize ] && flags+=(-DTREKLINE_SANITIZE=ON)
  dir="${BUILD_ROOT:-build}/core-$variant"
  "$VENV/bin/cmake" -S . -B "$dir" -G Ninja -DCMAKE_MAKE_PROGRAM="$VENV/bin/ninja" "${flags[@]}" >/dev/null
  "$VENV/bin/cmake" --build "$dir" >/dev/null
  "$VENV/bin/ctest" --test-dir "$dir" --output-on-failure
done

run_pytest() {
  set +e
  "$@"
  local rc=$?
  set -e
  if [ "$rc" = 5 ]; then
    echo "pytest collected no test: that is a failure here" >&2
    exit 1
  fi
  [ "$rc" = 0 ] || exit "$rc"
}

echo "== pytest"
run_pytest "$VENV/bin/python" -m pytest "$@"

# The same modules built with AddressSanitizer and UBSan, on the fast tests.
# The interpreter itself is not instrumented, so the runtime is preloaded and
# leak checking (which would report the interpreter's own) stays off. The
# memory-flatness tests stay out: the sanitizer's quarantine grows on purpose.
if [ -z "${TREKLINE_SKIP_ASAN:-}" ] && [ "$(uname -s)" = Linux ] && command -v g++ >/dev/null; then
  echo "== pytest on an AddressSanitizer/UBSan build (fast tests)"
  ASAN_VENV="$VENV-asan"
  [ -x "$ASAN_VENV/bin/python" ] || "$PYTHON_312" -m venv "$ASAN_VENV"
  SKBUILD_BUILD_DIR="${BUILD_ROOT:-build}/asan" SKBUILD_CMAKE_DEFINE="TREKLINE_SANITIZE=ON" \
    "$ASAN_VENV/bin/python" -m pip install -q ".[test]"
  preload="$(g++ -print-file-name=libasan.so):$(g++ -print-file-name=libubsan.so)"
  run_pytest env LD_PRELOAD="$preload" ASAN_OPTIONS=detect_leaks=0 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$ASAN_VENV/bin/python" -m pytest -q -p no:cacheprovider -m "not browser and not slow" \
    --deselect tests/test_demo.py --deselect tests/test_leaks.py
fi
