#!/usr/bin/env bash
# The Windows build check: both modules and the C++ core tests compiled for
# 64-bit Windows with mingw-w64 (warnings as errors), against the
# interpreter's headers and the minimal Windows configuration in
# tools/windows/pyconfig.h. The modules are linked into Trekline.pyd and
# Add_strategy_Trekline.pyd against python3.dll, through an import library
# of exactly the stable-ABI names they use, with the C++ runtime linked in;
# their imports and exports are checked with objdump, and packed into the
# cp312-abi3-win_amd64 wheel in dist/. The core tests run under Wine when
# Wine works here.
#
#   bash tools/windows_check.sh PYTHON_INCLUDE_DIR
#
# Exit status 0 when it passed, 1 when it failed, 2 when no cross compiler
# is installed (apt-get install mingw-w64).
set -uo pipefail
cd "$(dirname "$0")/.."

PY_INCLUDE="${1:?the include directory of the 3.12 interpreter}"
OUT="${BUILD_ROOT:-build}/windows"
TARGET=x86_64-w64-mingw32

# The POSIX thread model: std::thread needs it with GCC before 13.
CXX=""
for candidate in "$TARGET-g++-posix" "$TARGET-g++"; do
  command -v "$candidate" >/dev/null && CXX=$candidate && break
done
if [ -z "$CXX" ] || ! command -v "$TARGET-dlltool" >/dev/null; then
  echo "no mingw-w64 cross compiler ($TARGET-g++, $TARGET-dlltool): apt-get install mingw-w64" >&2
  exit 2
fi

fail() {
  echo "windows check: $*" >&2
  exit 1
}

rm -rf "$OUT" && mkdir -p "$OUT/include" "$OUT/obj" || fail "cannot make $OUT"
# The interpreter's own headers, with the Windows configuration in place of
# this platform's (Python.h includes pyconfig.h from its own folder first).
cp -R "$PY_INCLUDE/." "$OUT/include/" && rm -f "$OUT/include/pyconfig.h" &&
  cp tools/windows/pyconfig.h "$OUT/include/" || fail "cannot copy the headers from $PY_INCLUDE"

FLAGS=(-std=c++20 -O2 -Wall -Wextra -Werror -ffp-contract=off -fno-fast-math)
# What the C++ runtime needs, linked in: the host's interpreter brings none.
STATIC=(-static -static-libgcc -static-libstdc++)

compile_module() {  # NAME INCLUDE_DIR SOURCES...
  local name=$1 include=$2 source objects=()
  shift 2
  for source in "$@"; do
    local object="$OUT/obj/$name-$(basename "$source" .cpp).o"
    "$CXX" "${FLAGS[@]}" -isystem "$OUT/include" -I "$include" -I common -c "$source" -o "$object" ||
      fail "compiling $source for Windows failed"
    objects+=("$object")
  done
  echo "${objects[@]}"
}

echo "== compiling for x86_64 Windows with $CXX"
TREKLINE_OBJECTS=$(compile_module Trekline trekline trekline/*.cpp) || exit 1
INSTALLER_OBJECTS=$(compile_module Add_strategy_Trekline installer installer/Add_strategy_Trekline.cpp) ||
  exit 1

# The import library: every interpreter name the objects leave undefined,
# as python3.dll exports it.
{
  echo "LIBRARY python3.dll"
  echo "EXPORTS"
  # shellcheck disable=SC2086
  "$TARGET-nm" -u $TREKLINE_OBJECTS $INSTALLER_OBJECTS |
    sed -nE 's/^ *U (__imp_)?(_?Py[A-Za-z0-9_]*)$/\2/p' | sort -u
} >"$OUT/python3.def"
# Its scratch files in $OUT, not in the project folder, whose listing a
# test beside this stage holds to what it was.
"$TARGET-dlltool" -d "$OUT/python3.def" -l "$OUT/libpython3.a" -D python3.dll \
  --temp-prefix "$OUT/libpython3_tmp" ||
  fail "dlltool could not make the import library"
echo "   $(($(wc -l <"$OUT/python3.def") - 2)) names imported from python3.dll"

link_module() {  # NAME OBJECTS
  # shellcheck disable=SC2086
  "$CXX" -shared -o "$OUT/$1.pyd" $2 -L "$OUT" -lpython3 "${STATIC[@]}" -Wl,--no-undefined ||
    fail "linking $1.pyd failed"
  local dump imports unexpected exports
  dump="$("$TARGET-objdump" -p "$OUT/$1.pyd")" || fail "objdump -p $1.pyd failed"
  imports="$(sed -nE 's/^[[:space:]]*DLL Name: (.*)$/\1/p' <<<"$dump" | sort -u)"
  # python3.dll and the system's own DLLs, nothing else.
  unexpected="$(grep -viE '^(python3\.dll|kernel32\.dll|msvcrt\.dll|ucrtbase\.dll|api-ms-win-[a-z0-9-]+\.dll)$' \
    <<<"$imports")"
  [ -z "$unexpected" ] || fail "$1.pyd imports from $(tr '\n' ' ' <<<"$unexpected")"
  grep -qx python3.dll <<<"$imports" || fail "$1.pyd imports nothing from python3.dll"
  exports="$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" |
    sed -nE 's/^[[:space:]]*\[ *[0-9]+\] (.*)$/\1/p')"
  [ "$exports" = "PyInit_$1" ] || fail "$1.pyd exports '$(tr '\n' ' ' <<<"$exports")', not PyInit_$1 alone"
  echo "   $1.pyd: imports from $(tr '\n' ' ' <<<"$imports")| exports PyInit_$1"
}
link_module Trekline "$TREKLINE_OBJECTS"
link_module Add_strategy_Trekline "$INSTALLER_OBJECTS"

# The package's Windows wheel beside the Linux one, for the "windows runtime"
# stage to install into the Windows interpreter.
WHEEL_DIR="${DIST:-dist}"
"${PYTHON:-python3}" tools/windows/make_wheel.py "$OUT" "$WHEEL_DIR" >/dev/null ||
  fail "packing the Windows wheel failed"
echo "   $WHEEL_DIR/$(cd "$WHEEL_DIR" && ls trekline-*-win_amd64.whl)"

echo "== the C++ core tests for Windows"
TESTS=(core_tests simulator_tests exact_tests session_chain_tests session_distribution_tests chain_reference_tests
       chain_memory_tests
       bankroll_tests installer_tests)
for test in "${TESTS[@]}"; do
  "$CXX" "${FLAGS[@]}" -I trekline/core -I installer/core "tests/cpp/$test.cpp" \
    -o "$OUT/$test.exe" "${STATIC[@]}" || fail "compiling tests/cpp/$test.cpp for Windows failed"
done

WINE=""
for candidate in wine64 wine; do
  command -v "$candidate" >/dev/null && WINE=$candidate && break
done
export WINEPREFIX="$PWD/$OUT/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ -z "$WINE" ]; then
  echo "   not run under Wine: Wine is not installed (apt-get install wine)"
elif ! printf 'int main() { return 0; }\n' >"$OUT/probe.cpp" ||
     ! "$CXX" "$OUT/probe.cpp" -o "$OUT/probe.exe" "${STATIC[@]}" ||
     ! "$WINE" "$OUT/probe.exe" >/dev/null 2>&1; then
  echo "   not run under Wine: Wine does not run a Windows program here"
else
  for test in "${TESTS[@]}"; do
    "$WINE" "$OUT/$test.exe" || fail "$test.exe failed under Wine"
  done
  echo "   all core tests passed under $WINE"
fi
echo "windows cross-build ok"
