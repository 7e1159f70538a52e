#!/usr/bin/env bash
# Cross-builds the library, the tool and the whole suite as Windows programs
# with mingw-w64 and runs the suite under Wine (each test binary as one Wine
# process), each architecture in a Wine prefix of its own.
#   scripts/test-windows.sh          32-bit (build-win32/) and 64-bit (build-win64/)
#   scripts/test-windows.sh 32       one of them
# Extra arguments after -- go to ctest.
# Needs: mingw-w64, wine, wine32:i386 (dpkg --add-architecture i386 first) and
# wine64; for bmpline.lib and its host also llvm, clang and lld.
set -euo pipefail
cd "$(dirname "$0")/.."

arches=()
while (($#)); do
  case $1 in
    32 | 64) arches+=("$1") ;;
    --win64) arches=(32 64) ;;  # the older spelling: both
    --) shift; break ;;
    *) echo "usage: scripts/test-windows.sh [32] [64] [-- CTEST-ARGS]" >&2; exit 2 ;;
  esac
  shift
done
((${#arches[@]})) || arches=(32 64)

# Without the cross compilers or Wine the Windows suite cannot run: skipped
# here, a failure under CI=true.
for tool in i686-w64-mingw32-g++-posix x86_64-w64-mingw32-g++-posix wine wineserver; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: the Windows suite needs $tool (Debian: mingw-w64, wine, wine32:i386, wine64)"
    [[ "${CI:-}" != true ]] || exit 1
    exit 0
  fi
done

generator=()
if command -v ninja >/dev/null; then generator=(-G Ninja); fi
jobs=$(nproc 2>/dev/null || echo 2)
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="   # no prompts for Mono or Gecko

for bits in "${arches[@]}"; do
  if [[ $bits == 32 ]]; then
    dir=build-win32 toolchain=cmake/toolchain-mingw-i686.cmake
    export WINEARCH=win32
  else
    dir=build-win64 toolchain=cmake/toolchain-mingw-x86_64.cmake
    export WINEARCH=win64
  fi
  echo "--- ${bits}-bit Windows: $dir"
  cmake -S . -B "$dir" "${generator[@]}" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DBMPLINE_BUILD_FUZZERS=OFF \
    ${CI:+-DBMPLINE_WERROR=ON} >/dev/null
  cmake --build "$dir" --parallel "$jobs"

  # One prefix per architecture: a 32-bit prefix cannot run 64-bit programs,
  # and neither build disturbs the other's.
  export WINEPREFIX="$PWD/$dir/wineprefix"
  wineboot --init >/dev/null 2>&1 || true
  wineserver -p >/dev/null 2>&1 || true   # one server for every test process
  status=0
  ctest --test-dir "$dir" --output-on-failure --parallel "$jobs" "$@" || status=$?
  wineserver -k >/dev/null 2>&1 || true
  ((status == 0)) || exit $status
done
