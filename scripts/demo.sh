#!/usr/bin/env bash
# Builds the bmpline tool, describes the shipped samples, and converts the
# run-length coded sample to an OS/2 2.x file and back to Windows 3.x.
#   scripts/demo.sh        (from any folder; results in out/)
set -euo pipefail
cd "$(dirname "$0")/.."

generator=()
if command -v ninja >/dev/null; then generator=(-G Ninja); fi

# The tool alone needs neither GoogleTest nor the tests.
build=build-demo
cmake -S . -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
  -DBMPLINE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target bmpline_tool --parallel
bmpline=$build/tools/bmpline

step() { printf '\n$ %s\n' "$*"; "$@"; }

step "$bmpline" info samples/*.bmp

mkdir -p out
step "$bmpline" convert samples/pal4rle.bmp out/pal4rle-os2.bmp --format os2v2
step "$bmpline" convert out/pal4rle-os2.bmp out/pal4rle-win3.bmp --format win3
step "$bmpline" info out/pal4rle-os2.bmp out/pal4rle-win3.bmp

# The round trip keeps every pixel: both ends, stored uncompressed, agree.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$bmpline" convert samples/pal4rle.bmp "$tmp/a.bmp" --no-rle
"$bmpline" convert out/pal4rle-win3.bmp "$tmp/b.bmp" --no-rle
if cmp -s "$tmp/a.bmp" "$tmp/b.bmp"; then
  echo
  echo "round trip: out/pal4rle-win3.bmp holds the same pixels and palette as samples/pal4rle.bmp"
else
  echo "round trip: the pixels differ" >&2
  exit 1
fi
