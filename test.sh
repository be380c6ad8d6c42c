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

echo "== pytest"
set +e
"$VENV/bin/python" -m pytest "$@"
rc=$?
set -e
if [ "$rc" = 5 ]; then
  echo "pytest collected no test: that is a failure here" >&2
  exit 1
fi
exit "$rc"
