#!/usr/bin/env bash
# The Windows tool's PNG files (stb's reader and writer) under Wine: every
# sample goes to PNG and back with the same pixels, a peer (Pillow) reads
# the PNG files as the tool's PNM export shows them, and PNG files a peer
# writes come in, or are refused, as on Linux.
#   tool_png_wine.sh WINE BMPLINE.EXE SOURCE_DIR WORK_DIR
set -uo pipefail
wine=$1 tool=$(realpath "$2") src=$(realpath "$3") work=$4
rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1
passed=0 failed=0
ok() { passed=$((passed + 1)); echo "ok: $*"; }
bad() { failed=$((failed + 1)); echo "FAIL: $*" >&2; }
run() { "$wine" "$tool" "$@"; }

# --- Round trips: BMP -> PNG -> BMP shows the same pixels --------------------
# (the BMP in between may differ in kind: a 1-bit picture goes out as 8-bit
# grey, which comes back as 4-bit grey; a palette comes back in the order
# its colours first occur)
for s in pal1 pal4rle pal8 rgb24; do
  if run export "$src/samples/$s.bmp" "$s.png" &&
     run export "$src/samples/$s.bmp" "$s.pnm" &&
     run import "$s.png" "$s.back.bmp" &&
     run export "$src/samples/$s.bmp" "$s.ppm" &&
     run export "$s.back.bmp" "$s.back.ppm" &&
     cmp -s "$s.ppm" "$s.back.ppm"; then
    ok "$s.bmp to PNG and back: the same pixels"
  else
    bad "$s.bmp to PNG and back"
  fi
done

# --- Names in UTF-8, directories, palettes -----------------------------------
# The tool takes its arguments from the wide command line and opens files
# through the wide-character calls: names outside the console's code page
# work. A palette image goes to a palette PNG and comes back as one.
cp "$src/samples/pal8.bmp" 日本.bmp
if run export 日本.bmp 日本.png && run import 日本.png 日本-back.bmp &&
   run info 日本-back.bmp >日本.info && grep -q "type         palette" 日本.info &&
   run export 日本.bmp 日本.ppm && run export 日本-back.bmp 日本-back.ppm &&
   cmp -s 日本.ppm 日本-back.ppm; then
  ok "日本.bmp to PNG and back: a palette file with the same pixels"
else
  bad "日本.bmp to PNG and back"
fi
cp "$src/samples/pal4rle.bmp" café.bmp
if run convert café.bmp café-copy.bmp && [[ -s café-copy.bmp ]]; then
  ok "café.bmp: a Latin-1 name converted"
else
  bad "café.bmp: a Latin-1 name"
fi
mkdir -p adir
if ! run info adir 2>adir.err && grep -q "adir: is a directory" adir.err; then
  ok "a directory as input: is a directory"
else
  bad "a directory as input: $(cat adir.err)"
fi

# --- A peer reads the PNG files, and writes some -----------------------------
python=/usr/bin/python3
if ! "$python" -c 'import PIL' 2>/dev/null; then
  echo "skipped: the PNG checks against Pillow need python3-pil"
  [[ "${CI:-}" != true ]] || bad "Pillow missing under CI=true"
else
  # Palette images keep their palette in the PNG, as with libpng.
  if "$python" - pal4rle.png pal8.png <<'PY'; then
import sys
from PIL import Image
sys.exit(0 if all(Image.open(p).mode == "P" for p in sys.argv[1:]) else 1)
PY
    ok "palette images export as palette PNG files"
  else
    bad "palette images export as palette PNG files"
  fi
  for s in pal1 pal4rle pal8 rgb24; do
    if "$python" - "$s.png" "$s.pnm" <<'PY'; then
import sys
from PIL import Image
png, pnm = (Image.open(p).convert("RGB") for p in sys.argv[1:3])
sys.exit(0 if png.size == pnm.size and png.tobytes() == pnm.tobytes() else 1)
PY
      ok "Pillow reads $s.png as the tool's PNM export shows it"
    else
      bad "Pillow reads $s.png otherwise than the PNM export"
    fi
  done

  "$python" - <<'PY'
from PIL import Image
w, h = 37, 5
pal = Image.new("P", (w, h))
pal.putpalette([255, 0, 0, 0, 128, 0, 0, 0, 255, 250, 250, 250] + [0] * 756)
pal.putdata([(x + y) % 4 for y in range(h) for x in range(w)])
pal.save("peer-palette.png")
grey16 = Image.new("I;16", (w, h))
grey16.putdata([257 * ((x * 7) % 256) for y in range(h) for x in range(w)])
grey16.save("peer-grey16.png")
odd16 = Image.new("I;16", (w, h))
odd16.putdata([1000] * (w * h))
odd16.save("peer-grey16-odd.png")
rgba = Image.new("RGBA", (w, h), (10, 20, 30, 255))
rgba.save("peer-rgba-opaque.png")
rgba.putpixel((3, 2), (10, 20, 30, 0))
rgba.save("peer-rgba-transparent.png")
rgb = Image.new("RGB", (w, h))
rgb.putdata([(x * 6, y * 50, 255 - x) for y in range(h) for x in range(w)])
rgb.save("peer-rgb.png")
PY
  # file   accepted?   what the BMP is
  cases=(
    "peer-palette.png          yes  palette"
    "peer-grey16.png           yes  grey"
    "peer-rgba-opaque.png      yes  rgb"
    "peer-rgb.png              yes  rgb"
    "peer-grey16-odd.png       no   8 bits cannot hold"
    "peer-rgba-transparent.png yes  unclassified"
  )
  for c in "${cases[@]}"; do
    read -r file accepted what <<<"$c"
    out=${file%.png}.bmp
    if [[ $accepted == yes ]]; then
      if run import "$file" "$out" && run info --json "$out" >"$out.json" &&
         grep -q "\"type\": \"$what\"" "$out.json" &&
         "$python" - "$file" "$out" <<'PY'; then
import sys
from PIL import Image
def rgb(path):
    im = Image.open(path)
    if im.mode.startswith("I"):  # 16-bit grey: to 8 bits, as the BMP holds it
        return [(v // 257,) * 3 for v in im.getdata()]
    return list(im.convert("RGB").getdata())
sys.exit(0 if rgb(sys.argv[1]) == rgb(sys.argv[2]) else 1)
PY
        ok "import $file: a $what BMP with the same pixels"
      else
        bad "import $file"
      fi
    else
      if run import "$file" "$out" 2>"$out.err"; then
        bad "import $file should be refused"
      elif grep -q "$what" "$out.err" && [[ ! -e $out ]]; then
        ok "import $file refused: $what"
      else
        bad "import $file: refused without saying '$what', or left $out"
        cat "$out.err" >&2
      fi
    fi
  done

  # A bit-field BMP whose alpha mask is set keeps its alpha in the PNG.
  "$python" - <<'PY'
import struct
w, h = 3, 2
px = [(10, 20, 30, 255), (40, 50, 60, 128), (70, 80, 90, 0),
      (1, 2, 3, 4), (200, 100, 50, 25), (255, 255, 255, 255)]
data = b"".join(bytes(p) for p in px)  # red, green, blue, alpha bytes
info = struct.pack("<IiiHHIIiiII", 124, w, h, 1, 32, 3, len(data), 0, 0, 0, 0)
info += struct.pack("<IIII", 0xFF, 0xFF00, 0xFF0000, 0xFF000000)
info += bytes(124 - len(info))
head = struct.pack("<2sIHHI", b"BM", 14 + 124 + len(data), 0, 0, 14 + 124)
open("rgba-masks.bmp", "wb").write(head + info + data)
PY
  if run export rgba-masks.bmp rgba-masks.png &&
     "$python" - rgba-masks.png <<'PY'; then
import sys
from PIL import Image
im = Image.open(sys.argv[1])
# Stored bottom row first: the PNG's top row is the file's second line.
want = [(1, 2, 3, 4), (200, 100, 50, 25), (255, 255, 255, 255),
        (10, 20, 30, 255), (40, 50, 60, 128), (70, 80, 90, 0)]
sys.exit(0 if im.mode == "RGBA" and list(im.getdata()) == want else 1)
PY
    ok "export of a bit-field BMP with alpha: an RGBA PNG with its alpha"
  else
    bad "export of a bit-field BMP with alpha"
  fi
fi

echo "tool_png_wine: $passed passed, $failed failed"
((failed == 0))
