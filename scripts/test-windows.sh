#!/usr/bin/env bash
# Cross-builds the library as a Windows DLL with mingw-w64 and runs the whole
# suite under Wine (each test binary as one Wine process).
#   scripts/test-windows.sh          32-bit DLL, tests under wine
#   scripts/test-windows.sh --win64  also build the 64-bit DLL and check its exports
# Needs: mingw-w64, wine and wine32 (dpkg --add-architecture i386 first).
set -euo pipefail
cd "$(dirname "$0")/.."

generator=()
if command -v ninja >/dev/null; then generator=(-G Ninja); fi
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S . -B build-win32 "${generator[@]}" \
  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake \
  -DCMAKE_BUILD_TYPE=Release -DBMPLINE_BUILD_FUZZERS=OFF \
  ${CI:+-DBMPLINE_WERROR=ON} >/dev/null
cmake --build build-win32 --parallel "$jobs"

export WINEDEBUG=-all
export WINEPREFIX="$PWD/build-win32/wineprefix"
export WINEDLLOVERRIDES="mscoree,mshtml="   # no prompts for Mono or Gecko
wineboot --init >/dev/null 2>&1 || true
ctest --test-dir build-win32 --output-on-failure --parallel "$jobs"
wineserver -k >/dev/null 2>&1 || true

if [[ "${1:-}" == "--win64" ]]; then
  cmake -S . -B build-win64 "${generator[@]}" \
    -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-x86_64.cmake \
    -DCMAKE_BUILD_TYPE=Release -DBMPLINE_BUILD_FUZZERS=OFF \
    -DBMPLINE_BUILD_TOOLS=OFF ${CI:+-DBMPLINE_WERROR=ON} >/dev/null
  cmake --build build-win64 --parallel "$jobs" --target bmpline dll_host
  ctest --test-dir build-win64 --output-on-failure -R dll_exports
fi
