#!/usr/bin/env bash
# Builds the packages into packages/, each kind from a Release build of its
# own without tests (build-package-*/), and lists what each holds:
#   bmpline-VERSION-Linux-ARCH.tar.gz   linux: unpacked anywhere
#   libbmpline0_VERSION_ARCH.deb        linux: Debian's packages, under /usr
#   libbmpline-dev_VERSION_ARCH.deb     (need dpkg-deb; lintian checks them,
#   bmpline_VERSION_ARCH.deb            with no error and no warning)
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

# The Debian packages are a build of their own (BMPLINE_DEB), made with the
# Linux ones.
builds=()
for kind in "${kinds[@]}"; do
  builds+=("$kind")
  if [[ $kind == linux ]]; then
    if command -v dpkg-deb >/dev/null; then
      builds+=(deb)
    else
      missing "the .deb packages need dpkg-deb (Debian: dpkg)"
    fi
  fi
done

for kind in "${builds[@]}"; do
  dir=build-package-$kind
  case $kind in
    linux) args=(-DBMPLINE_INSTALL_STATIC=ON) compiler=c++ ;;
    deb) args=(-DBMPLINE_INSTALL_STATIC=ON -DBMPLINE_DEB=ON) compiler=c++ ;;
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

# Debian's own checks over the .deb packages: no error and no warning.
debs=("$out"/*.deb)
if [[ -e ${debs[0]} ]]; then
  if command -v lintian >/dev/null; then
    echo "--- lintian: ${debs[*]##*/}"
    lintian --fail-on error,warning "${debs[@]}"
  else
    missing "lintian is not installed (Debian: lintian): the .deb packages are not checked"
  fi
fi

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
