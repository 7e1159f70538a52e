#!/usr/bin/env bash
# Builds this source in the Debian layout (BMPLINE_DEB, in BUILD_DIR/deb,
# with the outer build's compilers and settings), makes its three .deb
# packages, checks their fields, control files and contents, runs lintian
# over them, then unpacks them together into a scratch root and uses it: the
# tool runs, and a C program builds against it with find_package and with
# pkg-config.
#   check_deb.sh BUILD_DIR SOURCE_DIR CC CXX CMAKE CPACK
set -uo pipefail
build=$1 src=$2 cc=$3 cxx=$4 cmake=$5 cpack=$6
sample=$src/samples/pal8.bmp
work=$(mktemp -d "${TMPDIR:-/tmp}/bmpline-deb.XXXXXX")
trap 'rm -rf "$work"' EXIT
# shellcheck source=tests/package/common.sh
source "$(dirname "$0")/common.sh"
done_() {
  echo "package_deb: $passed passed, $failed failed"
  ((failed == 0))
  exit
}

if ! command -v dpkg-deb >/dev/null; then
  missing "the .deb packages need dpkg-deb (Debian: dpkg)"
  done_
fi

# --- The Debian build ------------------------------------------------------
cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
deb_build=$build/deb
args=(-G "$(cache CMAKE_GENERATOR)" -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx"
      -DCMAKE_BUILD_TYPE="$(cache CMAKE_BUILD_TYPE)" -DBMPLINE_DEB=ON
      -DBMPLINE_INSTALL_STATIC="$(cache BMPLINE_INSTALL_STATIC)"
      -DBMPLINE_WERROR="$(cache BMPLINE_WERROR)"
      -DBMPLINE_BUILD_TESTS=OFF -DBMPLINE_BUILD_FUZZERS=OFF -DBMPLINE_BUILD_EXAMPLES=OFF)
if ! "$cmake" -S "$src" -B "$deb_build" "${args[@]}" >"$work/build.out" 2>&1 ||
  ! "$cmake" --build "$deb_build" --parallel >>"$work/build.out" 2>&1; then
  cat "$work/build.out" >&2
  bad "the Debian build in $deb_build"
  done_
fi
ok "the Debian build in $deb_build"
if ! "$cpack" --config "$deb_build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.out" 2>&1; then
  cat "$work/cpack.out" >&2
  bad "cpack -G DEB"
  done_
fi
ok "cpack -G DEB"

# --- Each package: name, fields, control files, contents -------------------
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || "$cc" -print-multiarch)
version=$(cache CMAKE_PROJECT_VERSION)
lib=usr/lib/$multiarch
want_library=("$lib/libbmpline.so.0" "$lib/libbmpline.so.$version"
              usr/share/doc/libbmpline0/copyright usr/share/doc/libbmpline0/changelog.gz)
want_dev=(usr/include/bmpline.h "$lib/libbmpline.so"
          "$lib/cmake/bmpline/bmplineConfig.cmake" "$lib/cmake/bmpline/bmplineConfigVersion.cmake"
          "$lib/cmake/bmpline/bmplineTargets.cmake" "$lib/pkgconfig/bmpline.pc"
          usr/share/doc/libbmpline-dev/copyright usr/share/doc/libbmpline-dev/changelog.gz
          usr/share/doc/libbmpline-dev/README.md usr/share/doc/libbmpline-dev/docs/windows.md)
if [[ $(cache BMPLINE_INSTALL_STATIC) == ON ]]; then
  want_dev+=("$lib/libbmpline.a")
fi
want_tool=(usr/bin/bmpline usr/share/man/man1/bmpline.1.gz
           usr/share/doc/bmpline/copyright usr/share/doc/bmpline/changelog.gz)
debs=()
for pkg in libbmpline0 libbmpline-dev bmpline; do
  deb=$work/out/${pkg}_${version}_$arch.deb
  if [[ ! -f $deb ]]; then
    bad "no ${deb##*/} made"
    continue
  fi
  debs+=("$deb")
  name=${deb##*/}
  dpkg-deb -c "$deb" | awk '{print $6}' | sed -n 's|^\./||p' | grep -v '/$' | sort >"$work/$pkg.list"
  case $pkg in
    libbmpline0) holds "$work/$pkg.list" "$name" "${want_library[@]}" ;;
    libbmpline-dev) holds "$work/$pkg.list" "$name" "${want_dev[@]}" ;;
    bmpline) holds "$work/$pkg.list" "$name" "${want_tool[@]}" ;;
  esac
  check "$name: version $version for $arch" bash -c "
    [[ \$(dpkg-deb -f '$deb' Version) == '$version' &&
       \$(dpkg-deb -f '$deb' Architecture) == '$arch' ]]"
  check "$name: a maintainer with an address" bash -c \
    "dpkg-deb -f '$deb' Maintainer | grep -Eq '^[^<>]+ <[^<>@ ]+@[^<>@ ]+>\$'"
  mkdir -p "$work/$pkg.control" "$work/$pkg"
  dpkg-deb -e "$deb" "$work/$pkg.control"
  scripts=$(cd "$work/$pkg.control" && ls preinst postinst prerm postrm 2>/dev/null | tr '\n' ' ')
  if [[ -n $scripts ]]; then
    bad "$name: maintainer scripts $scripts"
  else
    ok "$name: no maintainer scripts"
  fi
  dpkg-deb -x "$deb" "$work/$pkg"
  unstripped=()
  while IFS= read -r -d '' f; do
    if readelf -S "$f" 2>/dev/null | grep -Eq '\.(symtab|debug_info)( |$)'; then
      unstripped+=("${f#"$work/$pkg/"}")
    fi
  done < <(find "$work/$pkg" -type f \( -name '*.so.*' -o -path '*/bin/*' \) -print0)
  if ((${#unstripped[@]})); then
    bad "$name: not stripped: ${unstripped[*]}"
  else
    ok "$name: its programs and libraries are stripped"
  fi
done

ctl=$work/libbmpline0.control
check "libbmpline0: shlibs names the soname libbmpline.so.0" \
  grep -Eqx 'libbmpline 0 libbmpline0 \(>= [0-9.]+\)' "$ctl/shlibs"
check "libbmpline0: symbols lists the six entry points" bash -c \
  "[[ \$(grep -Ec '^ IFF(Open|Close|GetLine|PutLine|Seek|Control)@Base ' '$ctl/symbols') == 6 ]]"
check "libbmpline0: the loader's cache is renewed by a trigger" \
  grep -qx 'activate-noawait ldconfig' "$ctl/triggers"
check "libbmpline-dev depends on this libbmpline0" bash -c \
  "grep -q '^Depends: .*libbmpline0 (= $version)' '$work/libbmpline-dev.control/control'"
check "bmpline depends on libbmpline0 and the C and C++ runtimes" bash -c "
  deps=\$(grep '^Depends:' '$work/bmpline.control/control')
  grep -q 'libbmpline0 (>= ' <<<\"\$deps\" && grep -q libc6 <<<\"\$deps\" &&
  grep -q libstdc++6 <<<\"\$deps\""
check "the manual page is compressed and reads as a manual page" bash -c \
  "zcat '$work/bmpline/usr/share/man/man1/bmpline.1.gz' | grep -q '^\.TH BMPLINE 1'"
check "the changelog is this version's, in Debian's format" bash -c \
  "zcat '$work/bmpline/usr/share/doc/bmpline/changelog.gz' | head -1 |
   grep -qx 'bmpline ($version) unstable; urgency=medium'"
check "the copyright file is machine-readable and holds the licence" bash -c "
  f='$work/bmpline/usr/share/doc/bmpline/copyright'
  head -1 \"\$f\" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' &&
  grep -qx 'License: Expat' \"\$f\" && grep -q 'Permission is hereby granted' \"\$f\""

# --- lintian: no error and no warning --------------------------------------
if command -v lintian >/dev/null; then
  check "lintian: no errors or warnings in ${#debs[@]} packages" \
    lintian --fail-on error,warning "${debs[@]}"
else
  missing "lintian is not installed (Debian: lintian)"
fi

# --- The three unpacked together ------------------------------------------
# The system's loader knows nothing of the scratch root, so the tool is
# shown the library there.
scratch=$work/root
mkdir -p "$scratch"
for deb in "${debs[@]}"; do
  check "${deb##*/}: dpkg -x into a scratch root" dpkg-deb -x "$deb" "$scratch"
done
check "deb: the pkg-config file names /usr" grep -qx 'prefix=/usr' "$scratch/$lib/pkgconfig/bmpline.pc"
LD_LIBRARY_PATH=$scratch/$lib PKG_CONFIG_SYSROOT_DIR=$scratch PKG_CONFIG_LIBDIR=$scratch/$lib/pkgconfig \
  uses "$scratch/usr" "$scratch/$lib" deb
done_
