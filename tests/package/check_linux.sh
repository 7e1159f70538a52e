#!/usr/bin/env bash
# Makes the Linux package of a build with CPack (.tar.gz), checks what it
# holds, unpacks it and uses it there: the tool runs, and a C program builds
# against it with find_package and with pkg-config. (The .deb packages come
# from a build of their own: check_deb.sh.)
#   check_linux.sh BUILD_DIR SOURCE_DIR CC CMAKE CPACK
set -uo pipefail
build=$1 src=$2 cc=$3 cmake=$4 cpack=$5
sample=$src/samples/pal8.bmp
work=$(mktemp -d "${TMPDIR:-/tmp}/bmpline-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
# shellcheck source=tests/package/common.sh
source "$(dirname "$0")/common.sh"

if ! "$cpack" --config "$build/CPackConfig.cmake" -B "$work/out" -G TGZ \
  >"$work/cpack.out" 2>&1; then
  cat "$work/cpack.out" >&2
  bad "cpack -G TGZ"
  echo "package_linux: $passed passed, $failed failed"
  exit 1
fi
ok "cpack -G TGZ"

# What the package holds, below its top folder.
want=(bin/bmpline include/bmpline.h
      lib/libbmpline.so lib/libbmpline.so.0 lib/libbmpline.so.0.1.0
      lib/cmake/bmpline/bmplineConfig.cmake lib/cmake/bmpline/bmplineConfigVersion.cmake
      lib/cmake/bmpline/bmplineTargets.cmake lib/pkgconfig/bmpline.pc
      share/man/man1/bmpline.1 share/doc/bmpline/LICENSE share/doc/bmpline/README.md
      share/doc/bmpline/docs/windows.md)
if grep -q '^BMPLINE_INSTALL_STATIC:BOOL=ON' "$build/CMakeCache.txt"; then
  want+=(lib/libbmpline.a)
fi

# --- .tar.gz: unpacked anywhere ------------------------------------------
tgz=$(find "$work/out" -maxdepth 1 -name 'bmpline-*.tar.gz' | head -1)
if [[ -z $tgz ]]; then
  bad "no .tar.gz made"
else
  top=$(basename "$tgz" .tar.gz)
  tar tzf "$tgz" | sed -n "s|^$top/||p" | grep -v '/$' | sort >"$work/tgz.list"
  holds "$work/tgz.list" "$top.tar.gz" "${want[@]}"
  mkdir -p "$work/anywhere"
  tar xzf "$tgz" -C "$work/anywhere"
  root=$work/anywhere/$top
  check "tgz: the pkg-config file finds its prefix from its own place" \
    grep -qx 'prefix=${pcfiledir}/../..' "$root/lib/pkgconfig/bmpline.pc"
  PKG_CONFIG_PATH=$root/lib/pkgconfig uses "$root" "$root/lib" tgz
fi

echo "package_linux: $passed passed, $failed failed"
((failed == 0))
