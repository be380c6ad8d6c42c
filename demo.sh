#!/usr/bin/env bash
# Builds Trekline and plays one live session on the stand-in host's table.
# Options: see 'bash demo.sh --help'.
set -euo pipefail
cd "$(dirname "$0")"
EXTRAS="${EXTRAS-demo}"  # the package and what the stand-in host draws with
source tools/env.sh
exec "$VENV/bin/python" host/demo.py "$@"
