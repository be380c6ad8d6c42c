#!/usr/bin/env bash
# Builds Trekline's one wheel and runs every stage on it: the wheel build, the
# plain C++ core tests (also under AddressSanitizer/UBSan), the wheel's abi3
# audit, the Windows cross-build check (tools/windows_check.sh), the Windows
# runtime (tools/windows_runtime.py: Windows CPython 3.12 and 3.13 under
# Wine), pytest on CPython 3.12, the same in the interpreter's development
# mode with the debug allocator, pytest on a sanitizer build (fast tests),
# and pytest on CPython 3.13 with the same wheel. The stages, what each
# needs and how they run side by side are a table in tools/ci.py, which this
# runs; docs/testing.md tells them. The run ends with one summary line and
# fails when any stage did; build/logs/ keeps each stage's output, pytest's
# JUnit XML and summary.json.
#
#   bash test.sh [pytest arguments]   e.g. bash test.sh -q -k session
#
# Arguments go to both plain pytest runs. TREKLINE_WORKERS sets pytest-xdist's
# workers (default: the cores this process may use). TREKLINE_SKIP_DEV=1,
# TREKLINE_SKIP_ASAN=1, TREKLINE_SKIP_313=1 and TREKLINE_SKIP_WINDOWS=1 (the
# Windows runtime) skip those stages while iterating; with TREKLINE_STRICT=1
# (what .ci/run sets) a skipped stage fails the run and the browser tests
# fail instead of skipping when Chromium is missing.
set -uo pipefail
cd "$(dirname "$0")"
TREKLINE_ENV_DEFINE_ONLY=1 source tools/env.sh
# Any CPython 3 runs the table; 3.12 when there is one.
runner="$(venv_python "$VENV" 3.12 || find_python 3.12 || command -v python3)" ||
  { missing_python 3.12; exit 1; }
exec "$runner" tools/ci.py "$@"
