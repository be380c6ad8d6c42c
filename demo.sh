#!/usr/bin/env bash
# Builds Trekline and plays one live session on the stand-in host's table.
# Options: see 'bash demo.sh --help'.
set -euo pipefail
cd "$(dirname "$0")"
EXTRAS="${EXTRAS-}"  # the demo needs the package alone
source tools/env.sh
exec "$VENV/bin/python" host/demo.py "$@"
