#!/usr/bin/env bash
# Makes the Linux packages of a build with CPack (.tar.gz, .deb), checks
# what each holds, unpacks each into a scratch root and uses it there: the
# tool runs, and a C program builds against it with find_package and with
# pkg-config.
#   check_linux.sh BUILD_DIR SOURCE_DIR CC CMAKE CPACK
set -uo pipefail
build=$1 src=$2 cc=$3 cmake=$4 cpack=$5
sample=$src/samples/pal8.bmp
work=$(mktemp -d "${TMPDIR:-/tmp}/bmpline-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
passed=0 failed=0
ok() { passed=$((passed + 1)); echo "ok: $*"; }
bad() { failed=$((failed + 1)); echo "FAIL: $*" >&2; }
check() {  # check WHAT CMD...
  local what=$1
  shift
  if "$@" >"$work/last.out" 2>&1; then ok "$what"; else bad "$what"; cat "$work/last.out" >&2; fi
}
missing() {
  echo "skipped: $*"
  [[ "${CI:-}" != true ]] || bad "$* (CI=true)"
}

generators=TGZ
have_deb=0
if command -v dpkg-deb >/dev/null; then
  generators="TGZ;DEB"
  have_deb=1
fi
if ! "$cpack" --config "$build/CPackConfig.cmake" -B "$work/out" -G "$generators" \
  >"$work/cpack.out" 2>&1; then
  cat "$work/cpack.out" >&2
  bad "cpack -G $generators"
  echo "package_linux: $passed passed, $failed failed"
  exit 1
fi
ok "cpack -G $generators"

# What every package holds, below its prefix.
want=(bin/bmpline include/bmpline.h
      lib/libbmpline.so lib/libbmpline.so.0 lib/libbmpline.so.0.1.0
      lib/cmake/bmpline/bmplineConfig.cmake lib/cmake/bmpline/bmplineConfigVersion.cmake
      lib/cmake/bmpline/bmplineTargets.cmake lib/pkgconfig/bmpline.pc
      share/man/man1/bmpline.1 share/doc/bmpline/LICENSE share/doc/bmpline/README.md
      share/doc/bmpline/docs/windows.md)
if grep -q '^BMPLINE_INSTALL_STATIC:BOOL=ON' "$build/CMakeCache.txt"; then
  want+=(lib/libbmpline.a)
fi
holds() {  # holds LISTING WHAT: every wanted path, and nothing of the tests
  local listing=$1 what=$2 p missing_paths=()
  for p in "${want[@]}"; do
    grep -qx "$p" "$listing" || missing_paths+=("$p")
  done
  if ((${#missing_paths[@]})); then
    bad "$what lacks ${missing_paths[*]}"
  else
    ok "$what holds the library, header, CMake and pkg-config files, tool, manual page and documents"
  fi
  if grep -Eq '(^|/)(gtest|gmock|test_[a-z_]+|googletest)' "$listing"; then
    bad "$what holds test files: $(grep -E 'gtest|gmock|test_' "$listing" | head -3 | tr '\n' ' ')"
  else
    ok "$what holds nothing of the tests"
  fi
}
uses() {  # uses ROOT PREFIX WHAT: the unpacked tree works where it lies
  local root=$1 prefix=$2 what=$3
  check "$what: the tool runs from the unpacked tree" "$root/bin/bmpline" info "$sample"
  check "$what: find_package finds the unpacked tree" \
    "$cmake" -S "$src/tests/consumer" -B "$work/$what-cmake" -DCMAKE_PREFIX_PATH="$root" \
    -DCMAKE_C_COMPILER="$cc"
  check "$what: consumer builds with find_package" "$cmake" --build "$work/$what-cmake"
  check "$what: consumer (find_package) copies pal8.bmp" \
    "$work/$what-cmake/consumer" "$sample" "$work/$what-cmake.bmp"
  if command -v pkg-config >/dev/null; then
    # shellcheck disable=SC2046
    check "$what: consumer builds with pkg-config" \
      "$cc" -std=c99 -o "$work/$what-pc" "$src/tests/consumer/consumer.c" \
      $(pkg-config --cflags --libs bmpline) -Wl,-rpath,"$root/lib"
    check "$what: consumer (pkg-config) copies pal8.bmp" \
      "$work/$what-pc" "$sample" "$work/$what-pc.bmp"
  fi
}

# --- .tar.gz: unpacked anywhere ------------------------------------------
tgz=$(find "$work/out" -maxdepth 1 -name 'bmpline-*.tar.gz' | head -1)
if [[ -z $tgz ]]; then
  bad "no .tar.gz made"
else
  top=$(basename "$tgz" .tar.gz)
  tar tzf "$tgz" | sed -n "s|^$top/||p" | grep -v '/$' | sort >"$work/tgz.list"
  holds "$work/tgz.list" "$top.tar.gz"
  mkdir -p "$work/anywhere"
  tar xzf "$tgz" -C "$work/anywhere"
  root=$work/anywhere/$top
  check "tgz: the pkg-config file finds its prefix from its own place" \
    grep -qx 'prefix=${pcfiledir}/../..' "$root/lib/pkgconfig/bmpline.pc"
  PKG_CONFIG_PATH=$root/lib/pkgconfig uses "$root" "$root" tgz
fi

# --- .deb: unpacked into a scratch root with dpkg -x ---------------------
if ((have_deb == 0)); then
  missing "the .deb needs dpkg-deb (Debian: dpkg)"
else
  deb=$(find "$work/out" -maxdepth 1 -name 'bmpline_*.deb' | head -1)
  if [[ -z $deb ]]; then
    bad "no .deb made"
  else
    name=$(basename "$deb")
    dpkg-deb -c "$deb" | awk '{print $6}' | sed -n 's|^\./usr/||p' | grep -v '/$' | sort \
      >"$work/deb.list"
    holds "$work/deb.list" "$name"
    check "$name: package bmpline $(dpkg --print-architecture)" bash -c "
      [[ \$(dpkg-deb -f '$deb' Package) == bmpline &&
         \$(dpkg-deb -f '$deb' Architecture) == \$(dpkg --print-architecture) ]]"
    check "$name: version from the project" bash -c \
      "[[ \$(dpkg-deb -f '$deb' Version) == \$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' '$build/CMakeCache.txt') ]]"
    if command -v dpkg-shlibdeps >/dev/null; then
      check "$name: depends on the C and C++ runtimes it links" bash -c "
        dpkg-deb -f '$deb' Depends | grep -q 'libc6' &&
        dpkg-deb -f '$deb' Depends | grep -q 'libstdc++6'"
    else
      missing "the .deb's dependencies need dpkg-shlibdeps (Debian: dpkg-dev)"
    fi
    check "$name: registers the soname libbmpline.so.0" bash -c \
      "dpkg-deb --ctrl-tarfile '$deb' | tar xO ./shlibs | grep -qx 'libbmpline 0 bmpline.*'"
    scratch=$work/root
    mkdir -p "$scratch"
    check "$name: dpkg -x into a scratch root" dpkg-deb -x "$deb" "$scratch"
    check "$name: the pkg-config file names /usr" \
      grep -qx 'prefix=/usr' "$scratch/usr/lib/pkgconfig/bmpline.pc"
    PKG_CONFIG_SYSROOT_DIR=$scratch PKG_CONFIG_LIBDIR=$scratch/usr/lib/pkgconfig \
      uses "$scratch/usr" /usr deb
  fi
fi

echo "package_linux: $passed passed, $failed failed"
((failed == 0))
