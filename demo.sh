#!/usr/bin/env bash
# Builds Trekline and plays one live session on the stand-in host's table.
# Options: see 'bash demo.sh --help'.
set -euo pipefail
export TREKLINE_DEMO_CALLER="$PWD"  # a relative --out is taken from here
cd "$(dirname "$0")"
EXTRAS="${EXTRAS-demo}"  # the package, what the stand-in host draws with, its status lines
source tools/env.sh
export PYTHONPATH="$PWD/host${PYTHONPATH:+:$PYTHONPATH}"  # the stand-in host's modules
exec "$VENV/bin/python" demo/demo.py "$@"
