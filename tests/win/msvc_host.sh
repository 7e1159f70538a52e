#!/usr/bin/env bash
# Builds tests/win/lib_host.c as a Visual C++ program would be built (clang
# for the MSVC target, lld-link) against a bmpline.lib alone, then runs it
# under Wine beside the matching bmpline.dll on each sample given.
#   msvc_host.sh i686|x86_64 INCLUDE_DIR LIB_DIR DLL_DIR WORK_DIR SAMPLE...
# Needs in the environment: CLANG, LLD_LINK, KERNEL32 (MinGW's libkernel32.a
# for the few system calls of the host), WINE.
set -euo pipefail
arch=$1 include=$2 libdir=$3 dlldir=$4 work=$5
shift 5
here=$(cd "$(dirname "$0")" && pwd)
case $arch in
  i686) machine=x86 extra=(/safeseh:no) ;;
  x86_64) machine=x64 extra=() ;;
  *) echo "msvc_host.sh: unknown architecture $arch" >&2; exit 2 ;;
esac

rm -rf "$work"
mkdir -p "$work"
"$CLANG" --target="$arch-pc-windows-msvc" -ffreestanding -fno-builtin -O1 \
  -Wall -Wextra -Werror -I"$include" -c "$here/lib_host.c" -o "$work/lib_host.obj"
# No default libraries: the six entry points can come from bmpline.lib only.
"$LLD_LINK" /nologo /subsystem:console /entry:mainCRTStartup /nodefaultlib \
  /machine:$machine "${extra[@]}" /out:"$work/lib_host.exe" \
  "$work/lib_host.obj" "$libdir/bmpline.lib" "$KERNEL32"
cp "$dlldir/bmpline.dll" "$work/"

status=0
for sample in "$@"; do
  name=$(basename "$sample" .bmp)
  if "$WINE" "$work/lib_host.exe" "$sample" "$work/$name.copy.bmp"; then
    echo "ok: $name.bmp copied by a host linked against bmpline.lib ($arch)"
  else
    echo "FAIL: $name.bmp ($arch)" >&2
    status=1
  fi
done
exit $status
