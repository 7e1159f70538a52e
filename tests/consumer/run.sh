#!/usr/bin/env bash
# Installs a bmpline build into a temporary prefix and builds a small C
# consumer against the installed tree, with find_package and with
# pkg-config; both copies of the consumer run on a shipped sample, and the
# first also on a top-down file and on a depth the writer does not store.
#   tests/consumer/run.sh BUILD_DIR SOURCE_DIR [CC [CFLAGS [LDFLAGS [CMAKE]]]]
set -euo pipefail

build=$(cd "${1:?usage: run.sh BUILD_DIR SOURCE_DIR [CC [CFLAGS [LDFLAGS [CMAKE]]]]}" && pwd)
src=$(cd "${2:?}" && pwd)
cc=${3:-cc}
cflags=${4:-}
ldflags=${5:-}
cmake=${6:-cmake}
sample=$src/samples/pal8.bmp

work=$(mktemp -d "${TMPDIR:-/tmp}/bmpline-consumer.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
# The counting checks (ok, bad, check) are those of the package tests.
# shellcheck source=../package/common.sh
source "$src/tests/package/common.sh"

# --- The installed tree ---------------------------------------------------
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.out"
libdir=$(dirname "$(find "$prefix" -name 'libbmpline.so.0' | head -1)")
check "header installed" test -f "$prefix/include/bmpline.h"
check "library installed with its soname links" \
  test -f "$libdir/libbmpline.so.0.1.0" -a -L "$libdir/libbmpline.so.0" -a -L "$libdir/libbmpline.so"
if command -v readelf >/dev/null; then
  check "soname libbmpline.so.0" \
    bash -c "readelf -d '$libdir/libbmpline.so.0.1.0' | grep -q 'SONAME.*\[libbmpline.so.0\]'"
fi
check "CMake package installed" \
  test -f "$libdir/cmake/bmpline/bmplineConfig.cmake" -a -f "$libdir/cmake/bmpline/bmplineConfigVersion.cmake"
check "pkg-config file installed" test -f "$libdir/pkgconfig/bmpline.pc"
check "pkg-config file names the install prefix" grep -qx "prefix=$prefix" "$libdir/pkgconfig/bmpline.pc"
check "manual page installed" test -f "$prefix/share/man/man1/bmpline.1"
check "licence and documents installed" \
  test -f "$prefix/share/doc/bmpline/LICENSE" -a -f "$prefix/share/doc/bmpline/README.md" \
       -a -f "$prefix/share/doc/bmpline/docs/windows.md"
if [[ -x $prefix/bin/bmpline ]]; then
  check "installed tool runs" "$prefix/bin/bmpline" info "$sample"
else
  echo "note: no tool in the build; not checked"
fi

# --- find_package ----------------------------------------------------------
cmake_args=(-DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc"
            -DCMAKE_C_FLAGS="$cflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags")
check "find_package(bmpline 0.1) configures" \
  "$cmake" -S "$src/tests/consumer" -B "$work/with-cmake" "${cmake_args[@]}"
check "consumer builds with find_package" "$cmake" --build "$work/with-cmake"
check "consumer (find_package) copies pal8.bmp" \
  "$work/with-cmake/consumer" "$sample" "$work/copy-cmake.bmp"
# data/pal8-topdown.bmp is samples/pal8.bmp stored top row first (negative
# height, lines in reverse order): its copy must be the same file.
check "consumer turns a top-down file the right way up" \
  "$work/with-cmake/consumer" "$src/tests/consumer/data/pal8-topdown.bmp" "$work/copy-topdown.bmp"
check "the top-down copy is the bottom-up copy" cmp "$work/copy-cmake.bmp" "$work/copy-topdown.bmp"
# data/rgb16.bmp: 4 x 2 pixels at 16 bits, which the writer does not store.
if "$work/with-cmake/consumer" "$src/tests/consumer/data/rgb16.bmp" "$work/copy-16.bmp" \
  >"$work/last.out" 2>&1; then
  bad "consumer should refuse a 16-bit image"
elif grep -q "16-bit pixels" "$work/last.out" && [[ ! -e $work/copy-16.bmp ]]; then
  ok "consumer refuses a 16-bit image and creates nothing"
else
  bad "consumer refuses a 16-bit image with its reason and creates nothing"
  cat "$work/last.out" >&2
fi
# A file that is no BMP: the consumer names the code and its meaning, as
# IFFErrorName and IFFErrorText give them.
if "$work/with-cmake/consumer" "$src/LICENSE" "$work/copy-licence.bmp" >"$work/last.out" 2>&1; then
  bad "consumer should refuse a file that is no BMP"
elif grep -qx "consumer: $src/LICENSE: IFF_ERR_NOTBMP: not a BMP file .*" "$work/last.out"; then
  ok "consumer names the error of a file that is no BMP, with its text"
else
  bad "consumer names the error of a file that is no BMP, with its text"
  cat "$work/last.out" >&2
fi
if "$cmake" -S "$src/tests/consumer" -B "$work/wrong-version" "${cmake_args[@]}" \
  -DBMPLINE_WANT_VERSION=1.0 >/dev/null 2>&1; then
  bad "find_package(bmpline 1.0) should find no compatible version"
else
  ok "find_package(bmpline 1.0) refuses version 0.1.0"
fi

# --- pkg-config ------------------------------------------------------------
if command -v pkg-config >/dev/null; then
  export PKG_CONFIG_PATH=$libdir/pkgconfig
  check "pkg-config knows bmpline 0.1.0" \
    bash -c '[[ $(pkg-config --modversion bmpline) == 0.1.0 ]]'
  # shellcheck disable=SC2046,SC2086
  check "consumer builds with pkg-config" \
    "$cc" $cflags -std=c99 -Wall -Wextra -Werror -o "$work/consumer-pc" \
    "$src/tests/consumer/consumer.c" $(pkg-config --cflags bmpline) \
    $(pkg-config --libs bmpline) -Wl,-rpath,"$(pkg-config --variable=libdir bmpline)" \
    $ldflags
  check "consumer (pkg-config) copies pal8.bmp" \
    "$work/consumer-pc" "$sample" "$work/copy-pc.bmp"
  check "both consumers write the same file" cmp "$work/copy-cmake.bmp" "$work/copy-pc.bmp"
else
  echo "note: pkg-config is not installed; the pkg-config build is skipped"
fi

# --- The static library (BMPLINE_INSTALL_STATIC) ----------------------------
# A C program links it with what its users are told to add: the CMake
# target's interface, or `pkg-config --static`; either way the program then
# needs no libbmpline.so.
needs_shared() { readelf -d "$1" | grep -q 'NEEDED.*libbmpline'; }
if [[ -f $libdir/libbmpline.a ]]; then
  check "find_package gives bmpline::bmpline_static" \
    "$cmake" -S "$src/tests/consumer" -B "$work/with-cmake-static" "${cmake_args[@]}" \
    -DBMPLINE_TARGET=bmpline::bmpline_static
  check "consumer builds with bmpline::bmpline_static" "$cmake" --build "$work/with-cmake-static"
  check "consumer (static, find_package) copies pal8.bmp" \
    "$work/with-cmake-static/consumer" "$sample" "$work/copy-cmake-static.bmp"
  if needs_shared "$work/with-cmake-static/consumer"; then
    bad "consumer (static, find_package) still needs libbmpline.so"
  else
    ok "consumer (static, find_package) needs no libbmpline.so"
  fi
  if command -v pkg-config >/dev/null; then
    static_libs=$(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --static --libs bmpline)
    check "pkg-config --static lists the C++ runtime and the thread library" \
      bash -c "grep -qw -- -lstdc++ <<<'$static_libs' && grep -qw -- -lpthread <<<'$static_libs'"
    # The archive in place of -lbmpline, which would pick the shared library.
    # shellcheck disable=SC2046,SC2086
    check "consumer builds with pkg-config --static" \
      "$cc" $cflags -std=c99 -Wall -Wextra -Werror -o "$work/consumer-pc-static" \
      "$src/tests/consumer/consumer.c" $(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --cflags bmpline) \
      ${static_libs/-lbmpline/-l:libbmpline.a} $ldflags
    check "consumer (static, pkg-config) copies pal8.bmp" \
      "$work/consumer-pc-static" "$sample" "$work/copy-pc-static.bmp"
    if needs_shared "$work/consumer-pc-static"; then
      bad "consumer (static, pkg-config) still needs libbmpline.so"
    else
      ok "consumer (static, pkg-config) needs no libbmpline.so"
    fi
  fi
else
  echo "note: the static library is not installed (BMPLINE_INSTALL_STATIC=OFF); not checked"
fi

# --- A staged install (DESTDIR) keeps the final prefix in its files --------
DESTDIR=$work/stage "$cmake" --install "$build" --prefix /opt/bmpline >/dev/null
check "DESTDIR install lands under DESTDIR" test -f "$work/stage/opt/bmpline/include/bmpline.h"
check "DESTDIR install names the final prefix" \
  bash -c "grep -qx 'prefix=/opt/bmpline' \$(find '$work/stage' -name bmpline.pc)"

echo "install_consumer: $passed passed, $failed failed"
((failed == 0))
