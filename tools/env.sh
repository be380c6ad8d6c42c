# Sourced by test.sh, demo.sh and bench.sh: finds CPython 3.12, builds the
# package's one wheel (cp312-abi3) into dist/ whenever a source is newer than
# the last build, and installs that wheel into .venv.
# VENV, DIST and SKBUILD_BUILD_DIR may point elsewhere, e.g. for parallel
# checkouts. With TREKLINE_ENV_DEFINE_ONLY set only the functions below are
# defined (test.sh runs them as stages of its own).

# find_python 3.12: the first interpreter of that version that runs, or fail.
find_python() {
  local want=$1 candidate
  for candidate in "python$want" python3 python; do
    if command -v "$candidate" >/dev/null 2>&1 &&
       "$candidate" -c "import sys; sys.exit(sys.version_info[:2] != tuple(map(int, '$want'.split('.'))))" \
         >/dev/null 2>&1; then
      echo "$candidate"
      return 0
    fi
  done
  return 1
}

# venv_python DIR 3.12: the interpreter the virtual environment DIR was made
# with, when it is of that version and still there; read from its
# pyvenv.cfg, so no interpreter (nor a pyenv shim, some 140 ms) is started.
venv_python() {
  local cfg="$1/pyvenv.cfg" version executable
  [ -x "$1/bin/python" ] && [ -f "$cfg" ] || return 1
  version="$(sed -nE 's/^version *= *([0-9]+\.[0-9]+)(\..*)?$/\1/p' "$cfg")"
  executable="$(sed -nE 's/^executable *= *(.*)$/\1/p' "$cfg")"
  [ "$version" = "$2" ] && [ -x "$executable" ] || return 1
  echo "$executable"
}

# python_for DIR 3.12: the interpreter of that version, DIR's own when it
# has the right one, else the first that runs.
python_for() {
  venv_python "$1" "$2" || find_python "$2"
}

# How to get CPython $1 (stderr).
missing_python() {
  echo "error: CPython $1 (with its headers) was not found." >&2
  echo "       With pyenv: 'pyenv install $1' (the repo's .python-version selects it)," >&2
  echo "       or point PYTHON_${1/./} at a $1 interpreter." >&2
}

# Is any source of the package newer than the file $1?
sources_newer_than() {
  [ -n "$(find CMakeLists.txt pyproject.toml trekline installer common -newer "$1" -print -quit)" ]
}

# ensure_venv DIR PYTHON: a virtual environment made with PYTHON.
ensure_venv() {
  if [ ! -x "$1/bin/python" ]; then
    echo "== creating $1 with $("$2" -c 'import sys; print(sys.executable, sys.version.split()[0])')"
    "$2" -m venv "$1" && "$1/bin/python" -m pip install -q --upgrade pip
  fi
}

# build_wheel: the one wheel, built with .venv's interpreter; sets WHEEL.
# The Windows wheel that the cross-build leaves beside it is not this one.
build_wheel() {
  local stamp="$DIST/.trekline-wheel-built"
  if [ ! -f "$stamp" ] || sources_newer_than "$stamp" || [ -z "$(native_wheel)" ]; then
    echo "== building the wheel into $DIST"
    rm -f "$DIST"/trekline-*.whl "$stamp"
    "$VENV/bin/python" -m pip wheel -q --no-deps -w "$DIST" . || return 1
    touch "$stamp"
  fi
  WHEEL="$(native_wheel)"
}

native_wheel() {
  find "$DIST" -maxdepth 1 -name 'trekline-*.whl' ! -name '*-win_amd64.whl' 2>/dev/null | head -n 1
}

# install_wheel DIR EXTRAS: that same wheel into the environment DIR, with
# the dependencies of EXTRAS ("test,bench", or empty for the package alone).
install_wheel() {
  local stamp="$1/.trekline-installed-${2:-plain}"
  if [ ! -f "$stamp" ] || [ "$WHEEL" -nt "$stamp" ]; then
    echo "== installing $(basename "$WHEEL") into $1${2:+ with [$2]}"
    "$1/bin/python" -m pip install -q --force-reinstall --no-deps "$WHEEL" || return 1
    if [ -n "$2" ]; then "$1/bin/python" -m pip install -q "$WHEEL[$2]" || return 1; fi
    touch "$stamp"
  fi
}

VENV="${VENV:-$PWD/.venv}"
DIST="${DIST:-$PWD/dist}"
# EXTRAS: the optional dependencies to install with it (the demo: only "demo").
EXTRAS="${EXTRAS-test,bench,audit}"

if [ -z "${TREKLINE_ENV_DEFINE_ONLY:-}" ]; then
  PYTHON_312="${PYTHON_312:-${PYTHON:-}}"
  if [ -z "$PYTHON_312" ] && ! PYTHON_312="$(python_for "$VENV" 3.12)"; then
    missing_python 3.12
    exit 1
  fi
  ensure_venv "$VENV" "$PYTHON_312"
  build_wheel
  install_wheel "$VENV" "$EXTRAS"
fi
