#!/usr/bin/env bash
# Builds the packages into packages/, each from a Release build of its own
# without tests (build-package-*/), and lists what each holds:
#   bmpline-VERSION-Linux-ARCH.tar.gz   unpacked anywhere
#   bmpline_VERSION_ARCH.deb            installs under /usr (needs dpkg-deb)
#   bmpline-VERSION-win32.zip           32-bit Windows (needs mingw-w64)
#   bmpline-VERSION-win64.zip           64-bit Windows
#   scripts/package.sh                  all of them
#   scripts/package.sh linux win64      some of them
# The Linux packages hold the static library too (BMPLINE_INSTALL_STATIC).
# Each comes with its SHA-256 sum (.sha256). The suite checks the packages
# of its own builds (tests/package/).
set -euo pipefail
cd "$(dirname "$0")/.."

kinds=("$@")
((${#kinds[@]})) || kinds=(linux win32 win64)
generator=()
if command -v ninja >/dev/null; then generator=(-G Ninja); fi
jobs=$(nproc 2>/dev/null || echo 2)
out=$PWD/packages
rm -rf "$out"   # it holds what this run makes, and nothing older
mkdir -p "$out"
common=(-DCMAKE_BUILD_TYPE=Release -DBMPLINE_BUILD_TESTS=OFF -DBMPLINE_BUILD_FUZZERS=OFF
        ${CI:+-DBMPLINE_WERROR=ON})

missing() {
  echo "skipped: $*"
  [[ "${CI:-}" != true ]] || exit 1
}

for kind in "${kinds[@]}"; do
  dir=build-package-$kind
  case $kind in
    linux) args=(-DBMPLINE_INSTALL_STATIC=ON) compiler=c++ ;;
    win32) args=(-DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake)
           compiler=i686-w64-mingw32-g++-posix ;;
    win64) args=(-DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-x86_64.cmake)
           compiler=x86_64-w64-mingw32-g++-posix ;;
    *) echo "usage: scripts/package.sh [linux] [win32] [win64]" >&2; exit 2 ;;
  esac
  if ! command -v "$compiler" >/dev/null; then
    missing "the $kind package needs $compiler (Debian: mingw-w64)"
    continue
  fi
  echo "--- $kind: $dir"
  cmake -S . -B "$dir" "${generator[@]}" "${common[@]}" "${args[@]}" >/dev/null
  cmake --build "$dir" --parallel "$jobs"
  (cd "$dir" && cpack -B "$out" >/dev/null)
  rm -rf "$out/_CPack_Packages"
done

# What each holds.
for f in $(cd "$out" && ls | grep -v '\.sha256$'); do
  echo
  echo "=== packages/$f ($(du -h "$out/$f" | cut -f1))"
  case $f in
    *.tar.gz) tar tzvf "$out/$f" | awk '$1 !~ /^d/ {print "  " $6 ($7 ? " " $7 " " $8 : "")}' ;;
    *.deb) dpkg-deb -f "$out/$f" Package Version Architecture Depends | sed 's/^/  /'
           dpkg-deb -c "$out/$f" | awk '$1 !~ /^d/ {print "  " $6 ($7 ? " " $7 " " $8 : "")}' ;;
    *.zip) cmake -E tar tf "$out/$f" | grep -v '/$' | sed 's/^/  /' ;;
  esac
done
