#!/usr/bin/env bash
# Builds Trekline into its virtual environment (see tools/env.sh) and prints
# the estimates benchmark: bash bench.sh [--repeat K]
set -euo pipefail
cd "$(dirname "$0")"
source tools/env.sh
exec "$VENV/bin/python" bench/estimates.py "$@"
