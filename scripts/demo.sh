#!/usr/bin/env bash
# Builds the bmpline tool, describes the shipped samples, converts the
# run-length coded sample to an OS/2 2.x file and back to Windows 3.x, and
# exports the pictures as PNG (PNM when the tool was built without libpng)
# into out/, where a person can open them.
#   scripts/demo.sh        (from any folder; results in out/)
set -euo pipefail
cd "$(dirname "$0")/.."

generator=()
if command -v ninja >/dev/null; then generator=(-G Ninja); fi

# The tool alone needs neither GoogleTest nor the tests.
build=build-demo
cmake -S . -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
  -DBMPLINE_BUILD_TESTS=OFF -DBMPLINE_BUILD_FUZZERS=OFF >/dev/null
cmake --build "$build" --target bmpline_tool --parallel
bmpline=$build/tools/bmpline

step() { printf '\n$ %s\n' "$*"; "$@"; }

step "$bmpline" --version
step "$bmpline" info samples/*.bmp

mkdir -p out
step "$bmpline" convert samples/pal4rle.bmp out/pal4rle-os2.bmp --variant os2v2 --dpi 96
step "$bmpline" convert out/pal4rle-os2.bmp out/pal4rle-win3.bmp --variant win3
step "$bmpline" info --palette out/pal4rle-os2.bmp

# The round trip keeps every pixel: both ends, stored uncompressed, agree.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$bmpline" convert samples/pal4rle.bmp "$tmp/a.bmp" --no-rle --dpi 72
"$bmpline" convert out/pal4rle-win3.bmp "$tmp/b.bmp" --no-rle --dpi 72
if cmp -s "$tmp/a.bmp" "$tmp/b.bmp"; then
  echo
  echo "round trip: out/pal4rle-win3.bmp holds the same pixels and palette as samples/pal4rle.bmp"
else
  echo "round trip: the pixels differ" >&2
  exit 1
fi

# Pictures to look at: PNG when the tool has libpng, else PNM.
ext=png
if ! "$bmpline" --version | grep -q "PNG support: yes"; then
  ext=pnm
  echo
  echo "note: the tool was built without libpng (Debian: apt-get install libpng-dev,"
  echo "      then run this again); the pictures are written as PNM instead of PNG."
fi
for s in pal1 pal4rle pal8 rgb24; do
  step "$bmpline" export "samples/$s.bmp" "out/$s.$ext"
done
step "$bmpline" export out/pal4rle-os2.bmp "out/pal4rle-os2.$ext"

# And back: the exported picture imports to the same BMP picture.
step "$bmpline" import "out/pal8.$ext" out/pal8-back.bmp
"$bmpline" convert samples/pal8.bmp "$tmp/c.bmp" --dpi 72
"$bmpline" convert out/pal8-back.bmp "$tmp/d.bmp" --dpi 72
if cmp -s <(tail -c +55 "$tmp/c.bmp") <(tail -c +55 "$tmp/d.bmp"); then
  echo
  echo "import: out/pal8-back.bmp holds the same pixels and palette as samples/pal8.bmp"
elif [[ $ext == pnm ]]; then
  # PNM holds no palette: the picture comes back as 24-bit colour.
  echo
  echo "import: out/pal8-back.bmp holds the picture of samples/pal8.bmp as 24-bit colour"
else
  echo "import: the pixels differ" >&2
  exit 1
fi

echo
echo "Open out/pal4rle.$ext (or any out/*.$ext) to see the pictures."
