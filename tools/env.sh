# Sourced by test.sh, demo.sh and bench.sh: finds CPython 3.12 and builds the
# package into .venv (again whenever a source is newer than the last build).
# VENV and SKBUILD_BUILD_DIR may point elsewhere, e.g. for parallel checkouts.
PYTHON_312="${PYTHON:-}"
if [ -z "$PYTHON_312" ]; then
  for candidate in python3.12 python3 python; do
    if command -v "$candidate" >/dev/null 2>&1 &&
       "$candidate" -c 'import sys; sys.exit(sys.version_info[:2] < (3, 12))' 2>/dev/null; then
      PYTHON_312="$candidate"; break
    fi
  done
fi
if [ -z "$PYTHON_312" ]; then
  echo "error: CPython 3.12 or later is required (with its headers), and none was found." >&2
  echo "       With pyenv: 'pyenv install 3.12' (the repo's .python-version selects it)," >&2
  echo "       or point PYTHON at a 3.12 interpreter." >&2
  exit 1
fi

VENV="${VENV:-$PWD/.venv}"
if [ ! -x "$VENV/bin/python" ]; then
  echo "== creating $VENV with $("$PYTHON_312" -c 'import sys; print(sys.executable, sys.version.split()[0])')"
  "$PYTHON_312" -m venv "$VENV"
  "$VENV/bin/python" -m pip install -q --upgrade pip
fi
# EXTRAS: the optional dependencies to install with it (the demo: only "demo").
EXTRAS="${EXTRAS-test,bench}"
stamp="$VENV/.trekline-built-${EXTRAS:-plain}"
if [ ! -f "$stamp" ] || [ -n "$(find CMakeLists.txt pyproject.toml trekline installer common -newer "$stamp" -print -quit)" ]; then
  echo "== building and installing the package"
  "$VENV/bin/python" -m pip install -q ".${EXTRAS:+[$EXTRAS]}"
  touch "$stamp"
fi
