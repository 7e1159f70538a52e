#!/usr/bin/env bash
# Checks of the bmpline command-line tool, on the shipped samples and on
# small files made here.
#   tests/tool_test.sh PATH/TO/bmpline [SOURCE_DIR]
set -u

# shellcheck source=tests/tool_common.sh
source "$(dirname "$0")/tool_common.sh" "$@"

# run NAME CMD...: runs CMD, keeps its output in NAME.out and status in $rc.
run() {
  local name=$1
  shift
  "$@" >"$name.out" 2>&1
  rc=$?
}

expect_rc() {  # expect_rc WANT WHAT NAME (NAME.out is shown on failure)
  if [[ $rc -eq $1 ]]; then pass; else fail "$2: exit status $rc, expected $1"; cat "$3.out" >&2; fi
}

expect_text() {  # expect_text NAME TEXT WHAT
  if grep -qF -- "$2" "$1.out"; then pass; else fail "$3: no '$2' in output"; cat "$1.out" >&2; fi
}

expect_absent() {  # expect_absent FILE WHAT
  if [[ ! -e $1 ]]; then pass; else fail "$2: $1 exists"; fi
}

expect_eq() {  # expect_eq ACTUAL WANT WHAT
  if [[ $1 == "$2" ]]; then pass; else fail "$3: '$1', expected '$2'"; fi
}

# field NAME LABEL: the value of one row of an info block ("line size" etc.).
field() {
  sed -n "s|^  $2  *||p" "$1.out" | head -1
}

# Little-endian numbers as printf escapes.
le16() { printf '\\x%02x\\x%02x' $(($1 & 255)) $((($1 >> 8) & 255)); }
le32() {
  local v=$(($1 & 0xFFFFFFFF))
  printf '\\x%02x\\x%02x\\x%02x\\x%02x' $((v & 255)) $(((v >> 8) & 255)) \
    $(((v >> 16) & 255)) $(((v >> 24) & 255))
}

# bmp_headers WIDTH HEIGHT BITS COMPRESSION COLOURS DATA_SIZE: the 14-byte
# file header and 40-byte info header of a Windows 3.x file whose palette of
# COLOURS 4-byte entries follows directly.
bmp_headers() {
  local w=$1 h=$2 bits=$3 comp=$4 colours=$5 size=$6
  local offset=$((54 + 4 * colours))
  printf "BM$(le32 $((offset + size)))$(le32 0)$(le32 $offset)"
  printf "$(le32 40)$(le32 "$w")$(le32 "$h")$(le16 1)$(le16 "$bits")"
  printf "$(le32 "$comp")$(le32 "$size")$(le32 2835)$(le32 2835)"
  printf "$(le32 "$colours")$(le32 0)"
}

# u32_at FILE OFFSET: a 32-bit number of FILE (the host is little-endian).
u32_at() { od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '; }

# Bytes COUNT from OFFSET of FILE, as hex.
hex_at() { od -An -tx1 -v -j "$2" -N "$3" "$1" | tr -d ' \n'; }

# same_picture A B WHAT: A and B hold the same pixels and palette. Both go
# through an uncompressed Windows 3.x conversion; the results must agree in
# every byte but the resolution fields.
canon_count=0
same_picture() {
  local a=$1 b=$2 what=$3
  canon_count=$((canon_count + 1))
  local ca=canon-$canon_count-a.bmp cb=canon-$canon_count-b.bmp
  if ! "$tool" convert "$a" "$ca" --format win3 --no-rle >/dev/null 2>&1 ||
    ! "$tool" convert "$b" "$cb" --format win3 --no-rle >/dev/null 2>&1; then
    fail "$what: canonical conversion failed"
    return
  fi
  if cmp -s <(head -c 38 "$ca") <(head -c 38 "$cb") &&
    cmp -s <(tail -c +47 "$ca") <(tail -c +47 "$cb"); then
    pass
  else
    fail "$what: pixels or palette differ ($a, $b)"
  fi
}

# ---------------------------------------------------------------------------
# Usage

run usage "$tool"
expect_rc 2 "no arguments" usage
expect_text usage "usage: bmpline" "no arguments"
run help "$tool" --help
expect_rc 0 "--help" help
expect_text help "bmpline convert IN OUT" "--help"
run chelp "$tool" convert --help
expect_rc 0 "convert --help" chelp
run badcmd "$tool" frobnicate
expect_rc 2 "unknown command" badcmd
run badopt "$tool" info --frob "$samples/pal8.bmp"
expect_rc 2 "unknown info option" badopt
expect_text badopt "unknown option '--frob'" "unknown info option"
run bogus "$tool" convert "$samples/pal8.bmp" bogus.bmp --format bogus
expect_rc 2 "--format bogus" bogus
expect_text bogus "unknown variant 'bogus'" "--format bogus"
expect_absent bogus.bmp "--format bogus"
run badconv "$tool" convert "$samples/pal8.bmp" x.bmp --sharpen
expect_rc 2 "unknown convert option" badconv
run bothrle "$tool" convert "$samples/pal8.bmp" x.bmp --rle --no-rle
expect_rc 2 "--rle with --no-rle" bothrle
run badimage "$tool" convert "$samples/pal8.bmp" x.bmp --image -1
expect_rc 2 "--image -1" badimage
run onefile "$tool" convert "$samples/pal8.bmp"
expect_rc 2 "convert without OUT" onefile
expect_absent x.bmp "bad arguments"

# ---------------------------------------------------------------------------
# info

run info8 "$tool" info "$samples/pal8.bmp"
expect_rc 0 "info pal8" info8
expect_eq "$(field info8 width)" 127 "info pal8: width"
expect_eq "$(field info8 height)" 64 "info pal8: height"
expect_eq "$(field info8 variant)" win3 "info pal8: variant"
expect_eq "$(field info8 bits/sample)" 8 "info pal8: bits"
expect_eq "$(field info8 compression)" none "info pal8: compression"
expect_eq "$(field info8 'line size')" 127 "info pal8: line size"
expect_eq "$(field info8 resolution)" "72 x 72 dpi" "info pal8: resolution"
expect_eq "$(field info8 orientation)" bottom-up "info pal8: orientation"
expect_eq "$(field info8 images)" 1 "info pal8: images"

run info4 "$tool" info "$samples/pal4rle.bmp"
expect_eq "$(field info4 compression)" rle "info pal4rle: compression"
expect_eq "$(field info4 palette)" "16 entries, colour" "info pal4rle: palette"
run info24 "$tool" info "$samples/rgb24.bmp"
expect_eq "$(field info24 type)" rgb "info rgb24: type"
expect_eq "$(field info24 'line size')" 381 "info rgb24: line size"
expect_eq "$(field info24 palette)" none "info rgb24: palette"

run infoall "$tool" info "$samples"/*.bmp
expect_rc 0 "info on every sample" infoall
expect_eq "$(grep -c '^  width' infoall.out)" 4 "info on every sample: four blocks"

echo "this file is plain text, not a bitmap" >notbmp.txt
run notbmp "$tool" info notbmp.txt
expect_rc 1 "info on a text file" notbmp
expect_text notbmp IFF_ERR_NOTBMP "info on a text file"
run mixed "$tool" info notbmp.txt "$samples/pal8.bmp"
expect_rc 1 "info on a text file and a sample" mixed
expect_eq "$(field mixed width)" 127 "info goes on after a failed file"
run missing "$tool" info does-not-exist.bmp
expect_rc 1 "info on a missing file" missing
expect_text missing "No such file or directory" "info on a missing file"

# ---------------------------------------------------------------------------
# convert: round trips keep pixels and palette

run c1 "$tool" convert "$samples/pal8.bmp" pal8-os2v1.bmp --format os2v1
expect_rc 0 "pal8 to os2v1" c1
run c1i "$tool" info pal8-os2v1.bmp
expect_eq "$(field c1i variant)" os2v1 "pal8 to os2v1: variant"
expect_eq "$(field c1i resolution)" none "pal8 to os2v1: resolution"
run c2 "$tool" convert pal8-os2v1.bmp pal8-win3.bmp --format win3
expect_rc 0 "os2v1 to win3" c2
same_picture "$samples/pal8.bmp" pal8-win3.bmp "pal8 -> os2v1 -> win3"

# The canonical form of a sample holds exactly its pixel bytes and colours.
"$tool" convert "$samples/pal8.bmp" pal8-plain.bmp --no-rle >/dev/null 2>&1
offset=$(u32_at "$samples/pal8.bmp" 10)
if cmp -s <(tail -c +$((offset + 1)) "$samples/pal8.bmp") <(tail -c +1079 pal8-plain.bmp) &&
  cmp -s <(head -c "$offset" "$samples/pal8.bmp" | tail -c +55) \
    <(head -c "$offset" pal8-plain.bmp | tail -c +55); then
  pass
else
  fail "pal8 to win3: pixel bytes or palette differ from the sample"
fi
"$tool" convert "$samples/rgb24.bmp" rgb24-plain.bmp >/dev/null 2>&1
if cmp -s <(tail -c +55 "$samples/rgb24.bmp") <(tail -c +55 rgb24-plain.bmp); then
  pass
else
  fail "rgb24 to win3: pixel bytes differ from the sample"
fi

run c3 "$tool" convert "$samples/pal4rle.bmp" pal4-array.bmp --format array --rle
expect_rc 0 "pal4rle to array --rle" c3
run c3i "$tool" info pal4-array.bmp
expect_eq "$(field c3i variant)" array "pal4rle to array: variant"
expect_eq "$(field c3i compression)" rle "pal4rle to array: compression"
run c4 "$tool" convert pal4-array.bmp pal4-win3.bmp --format win3
expect_rc 0 "array to win3" c4
run c4i "$tool" info pal4-win3.bmp
expect_eq "$(field c4i compression)" rle "array to win3 keeps rle"
same_picture "$samples/pal4rle.bmp" pal4-win3.bmp "pal4rle -> array -> win3"

run c5 "$tool" convert "$samples/rgb24.bmp" rgb24-os2v2.bmp --format os2v2
expect_rc 0 "rgb24 to os2v2" c5
run c5i "$tool" info rgb24-os2v2.bmp
expect_eq "$(field c5i variant)" os2v2 "rgb24 to os2v2: variant"
expect_eq "$(field c5i resolution)" "72 x 72 dpi" "rgb24 to os2v2: resolution kept"
same_picture "$samples/rgb24.bmp" rgb24-os2v2.bmp "rgb24 -> os2v2"

run c6 "$tool" convert "$samples/pal1.bmp" pal1-os2v1.bmp --format os2v1
expect_rc 0 "pal1 to os2v1" c6
same_picture "$samples/pal1.bmp" pal1-os2v1.bmp "pal1 -> os2v1"
run c7 "$tool" convert "$samples/pal8.bmp" pal8-rle.bmp --rle
expect_rc 0 "pal8 to rle" c7
run c7i "$tool" info pal8-rle.bmp
expect_eq "$(field c7i compression)" rle "pal8 --rle: compression"
same_picture "$samples/pal8.bmp" pal8-rle.bmp "pal8 -> rle8"
run c8 "$tool" convert "$samples/pal4rle.bmp" pal4-os2v1.bmp --format os2v1
expect_rc 0 "pal4rle to os2v1 (uncompressed by default)" c8
run c8i "$tool" info pal4-os2v1.bmp
expect_eq "$(field c8i compression)" none "pal4rle to os2v1: compression"
no_leftovers "round trips"

# ---------------------------------------------------------------------------
# convert: top-down images come out bottom-up

# 8 bits, 4 x 3, four colours, stored top row first: rows 1, 2, 3.
{
  bmp_headers 4 -3 8 0 4 12
  printf '\x00\x00\x00\x00\xff\x00\x00\x00\x00\xff\x00\x00\x00\x00\xff\x00'
  printf '\x01\x01\x01\x01\x02\x02\x02\x02\x03\x03\x03\x03'
} >td8.bmp
run td8i "$tool" info td8.bmp
expect_rc 0 "info top-down" td8i
expect_eq "$(field td8i orientation)" top-down "info top-down: orientation"
expect_eq "$(field td8i height)" 3 "info top-down: height"
run td8c "$tool" convert td8.bmp td8-out.bmp
expect_rc 0 "convert top-down" td8c
expect_eq "$(hex_at td8-out.bmp 1078 12)" 030303030202020201010101 "convert top-down: lines"
expect_eq "$(hex_at td8-out.bmp 54 16)" 00000000ff00000000ff00000000ff00 "convert top-down: palette"
expect_eq "$(u32_at td8-out.bmp 22)" 3 "convert top-down: stored height"
run td8o "$tool" info td8-out.bmp
expect_eq "$(field td8o orientation)" bottom-up "convert top-down: orientation"

# The same picture run-length coded (RLE8), with a delta that leaves pixels
# to colour 0: rows 1 1 1 1 / 0 0 2 2 / 3 3 3 3.
{
  bmp_headers 4 -3 8 1 4 16
  printf '\x00\x00\x00\x00\xff\x00\x00\x00\x00\xff\x00\x00\x00\x00\xff\x00'
  printf '\x04\x01\x00\x00\x00\x02\x02\x00\x02\x02\x00\x00\x04\x03\x00\x01'
} >td8rle.bmp
run tdr "$tool" convert td8rle.bmp td8rle-out.bmp
expect_rc 0 "convert top-down rle" tdr
run tdri "$tool" info td8rle-out.bmp
expect_eq "$(field tdri compression)" rle "convert top-down rle: compression kept"
"$tool" convert td8rle-out.bmp td8rle-plain.bmp --no-rle >/dev/null 2>&1
expect_eq "$(hex_at td8rle-plain.bmp 1078 12)" 030303030000020201010101 \
  "convert top-down rle: lines"

# A large top-down 24-bit image, read back in several blocks: the result
# equals the bottom-up original.
w=1000 h=1500 stride=3000
head -c $((stride * h)) /dev/urandom >rows.raw
{ bmp_headers $w $h 24 0 0 $((stride * h)); cat rows.raw; } >big-up.bmp
mkdir rows && (cd rows && split -b $stride -a 4 -d ../rows.raw r)
{
  bmp_headers $w $((-h)) 24 0 0 $((stride * h))
  printf '%s\n' rows/r* | sort -r | xargs cat
} >big-down.bmp
run big "$tool" convert big-down.bmp big-out.bmp
expect_rc 0 "convert large top-down" big
if cmp -s big-up.bmp big-out.bmp; then pass; else fail "convert large top-down: differs from the original"; fi
rm -rf rows rows.raw big-*.bmp

# ---------------------------------------------------------------------------
# convert: bitmap arrays

# patch FILE OFFSET VALUE: writes a 32-bit number into FILE.
patch() {
  printf "$(le32 "$3")" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}

# make_array OUT ELEMENT...: chains one-image arrays into one file: each
# element's next-offset points at the one after it and its data offset moves
# by where it now starts.
make_array() {
  local out=$1 pos=0 prev=-1 f
  shift
  : >"$out"
  for f in "$@"; do
    ((prev >= 0)) && patch "$out" $((prev + 6)) $pos
    cat "$f" >>"$out"
    patch "$out" $((pos + 24)) $(($(u32_at "$f" 24) + pos))
    prev=$pos
    pos=$((pos + $(wc -c <"$f")))
  done
}

"$tool" convert "$samples/pal1.bmp" a1.bmp --format array >/dev/null 2>&1
"$tool" convert "$samples/pal4rle.bmp" a2.bmp --format array >/dev/null 2>&1
"$tool" convert "$samples/pal8.bmp" a3.bmp --format array >/dev/null 2>&1
make_array two.bmp a1.bmp a2.bmp
run two "$tool" info two.bmp
expect_rc 0 "info two-image array" two
expect_eq "$(sed -n 's/^  image  *//p' two.out | tr '\n' ' ')" "0 1 " "info two-image array: numbered from 0"
expect_eq "$(grep -c '^  width' two.out)" 2 "info two-image array: two blocks"
expect_eq "$(sed -n 's/^  bits\/sample *//p' two.out | tr '\n' ' ')" "1 4 " "info two-image array: depths"
# A middle image stored with a compression that is refused: its error is
# reported and the images around it are still described.
cp a2.bmp a2bad.bmp
patch a2bad.bmp 44 3
make_array three.bmp a1.bmp a2bad.bmp a3.bmp
run three "$tool" info three.bmp
expect_rc 1 "info array with a bad middle image" three
expect_text three "image 1: IFF_ERR_UNSUPPORTED" "info array with a bad middle image"
expect_eq "$(sed -n 's/^  image  *//p' three.out | tr '\n' ' ')" "0 2 " \
  "info array with a bad middle image: blocks of images 0 and 2"
run threec "$tool" convert three.bmp bad-out.bmp --image 1
expect_rc 1 "convert a bad middle image" threec
expect_absent bad-out.bmp "convert a bad middle image"
run three3 "$tool" convert three.bmp third-out.bmp --image 2
expect_rc 0 "convert the image after a bad one" three3
same_picture "$samples/pal8.bmp" third-out.bmp "convert the image after a bad one"
run img1 "$tool" convert two.bmp second.bmp --image 1 --format win3
expect_rc 0 "convert --image 1" img1
same_picture "$samples/pal4rle.bmp" second.bmp "convert --image 1"
run img0 "$tool" convert two.bmp first.bmp
expect_rc 0 "convert image 0 of an array" img0
same_picture "$samples/pal1.bmp" first.bmp "convert image 0 of an array"
run img2 "$tool" convert two.bmp third.bmp --image 2
expect_rc 1 "convert --image 2 of two" img2
expect_absent third.bmp "convert --image 2 of two"

# ---------------------------------------------------------------------------
# convert: what is refused

{ bmp_headers 2 1 16 0 0 4; printf '\x1f\x00\xe0\x03'; } >rgb16.bmp
run i16 "$tool" info rgb16.bmp
expect_rc 0 "info 16-bit" i16
expect_eq "$(field i16 bits/sample)" 16 "info 16-bit: bits"
expect_eq "$(field i16 palette)" none "info 16-bit: palette"
# 16- and 32-bit images stay 16- and 32-bit; --bits 24 makes them 24-bit
# ones (5 bits widen by repeating their top bits; the fourth byte of 32
# bits is dropped).
run r16 "$tool" convert rgb16.bmp out16.bmp
expect_rc 0 "convert 16-bit keeps 16 bits" r16
cmp -s rgb16.bmp out16.bmp && pass || fail "convert 16-bit: the same file"
run r16b "$tool" convert rgb16.bmp out16.bmp --bits 24
expect_rc 0 "convert 16-bit to 24-bit" r16b
expect_eq "$(u32_at out16.bmp 28)" 24 "convert 16-bit: 24 bits per pixel"
expect_eq "$(hex_at out16.bmp 54 6)" ff000000ff00 "convert 16-bit: pixels"
{ bmp_headers 2 1 32 0 0 8; printf '\x01\x02\x03\x00\x04\x05\x06\x00'; } >rgb32.bmp
run r32 "$tool" convert rgb32.bmp out32.bmp --bits 24
expect_rc 0 "convert 32-bit to 24-bit" r32
expect_eq "$(hex_at out32.bmp 54 6)" 010203040506 "convert 32-bit: pixels"
run r32k "$tool" convert rgb32.bmp out32k.bmp
expect_rc 0 "convert 32-bit keeps 32 bits" r32k
cmp -s rgb32.bmp out32k.bmp && pass || fail "convert 32-bit: the same file"
# --masks: 5-6-5 takes the 40-byte header and three masks; the pixels are
# each channel's top bits. 8888 takes the 124-byte sRGB header.
run r565 "$tool" convert rgb32.bmp out565.bmp --masks 565
expect_rc 0 "convert --masks 565" r565
expect_eq "$(u32_at out565.bmp 10)" 66 "convert --masks 565: data offset"
expect_eq "$(u32_at out565.bmp 30)" 3 "convert --masks 565: BI_BITFIELDS"
expect_eq "$(hex_at out565.bmp 54 12)" 00f80000e00700001f000000 "convert --masks 565: masks"
expect_eq "$(hex_at out565.bmp 66 4)" 00002000 "convert --masks 565: pixels"
run r8888 "$tool" convert out565.bmp out8888.bmp --masks 8888
expect_rc 0 "convert --masks 8888" r8888
expect_eq "$(u32_at out8888.bmp 14)" 124 "convert --masks 8888: 124-byte header"
expect_eq "$(u32_at out8888.bmp 70)" 1934772034 "convert --masks 8888: sRGB"
run rmask "$tool" convert rgb32.bmp bad.bmp --bits 32 --masks 565
expect_rc 1 "convert --bits 32 --masks 565" rmask
expect_text rmask "16-bit layout" "convert --bits 32 --masks 565"
run rmask2 "$tool" convert rgb32.bmp bad.bmp --masks F800,0FE0,1F,0
expect_rc 1 "convert overlapping masks" rmask2
expect_text rmask2 "overlap" "convert overlapping masks"
expect_absent bad.bmp "convert with refused masks"
run rmask3 "$tool" convert rgb32.bmp bad.bmp --masks 666
expect_rc 2 "convert --masks 666" rmask3
run r16v "$tool" convert rgb16.bmp bad.bmp --variant os2v2
expect_rc 1 "convert 16-bit --variant os2v2" r16v
expect_text r16v "win3 variant" "convert 16-bit --variant os2v2"
# OUT named like another kind of picture: refused unless --to bmp.
run rpng "$tool" convert rgb16.bmp out.png
expect_rc 2 "convert to a .png name" rpng
expect_text rpng "bmpline export" "convert to a .png name"
expect_absent out.png "convert to a .png name"
run rpng2 "$tool" convert rgb16.bmp out.PPM --to bmp
expect_rc 0 "convert --to bmp" rpng2
cmp -s rgb16.bmp out.PPM && pass || fail "convert --to bmp: BMP data"
{ bmp_headers 4 1 2 0 4 4; printf '\0\0\0\0\x55\x55\x55\0\xaa\xaa\xaa\0\xff\xff\xff\0\x1b\0\0\0'; } >grey2.bmp
run r2 "$tool" convert grey2.bmp out2.bmp
expect_rc 1 "convert 2-bit" r2
expect_absent out2.bmp "convert 2-bit"

run rle24 "$tool" convert "$samples/rgb24.bmp" rle24.bmp --rle
expect_rc 1 "--rle on 24 bits" rle24
expect_absent rle24.bmp "--rle on 24 bits"
run rleos2 "$tool" convert "$samples/pal8.bmp" rleos2.bmp --rle --format os2v1
expect_rc 1 "--rle with os2v1" rleos2
expect_absent rleos2.bmp "--rle with os2v1"

cp "$samples/pal8.bmp" self.bmp
chmod u+w self.bmp
run self "$tool" convert self.bmp self.bmp
expect_rc 1 "convert onto itself" self
if cmp -s self.bmp "$samples/pal8.bmp"; then pass; else fail "convert onto itself: input damaged"; fi

run nodir "$tool" convert "$samples/pal8.bmp" no/such/dir/out.bmp
expect_rc 1 "convert into a missing folder" nodir
expect_text nodir "No such file or directory" "convert into a missing folder"

run notin "$tool" convert notbmp.txt out-notbmp.bmp
expect_rc 1 "convert a text file" notin
expect_text notin IFF_ERR_NOTBMP "convert a text file"
expect_absent out-notbmp.bmp "convert a text file"

# A write that fails (file size limit) leaves no output and keeps an older
# file of the same name as it was.
echo "older contents" >limited.bmp
run limit bash -c "trap '' XFSZ; ulimit -f 8; exec \"\$0\" convert \"\$1\" limited.bmp" \
  "$tool" "$samples/rgb24.bmp"
expect_rc 1 "convert with a failing write" limit
expect_text limit IFF_ERR_WRITE "convert with a failing write"
expect_eq "$(cat limited.bmp)" "older contents" "failing write: older file kept"
no_leftovers "failing write"

# ---------------------------------------------------------------------------
# Help and arguments of the newer commands and options

run help2 "$tool" --help
for c in "bmpline export IN" "bmpline import IN" "--json" "--dpi"; do
  expect_text help2 "$c" "--help mentions $c"
done
for c in info convert export import; do
  run "h$c" "$tool" "$c" --help
  expect_rc 0 "$c --help" "h$c"
  expect_text "h$c" "usage: bmpline $c" "$c --help"
  run "hh$c" "$tool" help "$c"
  expect_rc 0 "help $c" "hh$c"
done
run version "$tool" --version
expect_rc 0 "--version" version
expect_text version "bmpline 0.1.0" "--version"
have_png=0
grep -q "PNG support: yes" version.out && have_png=1

run e1 "$tool" export "$samples/pal8.bmp"
expect_rc 2 "export without OUT" e1
run e2 "$tool" export "$samples/pal8.bmp" out.jpg
expect_rc 2 "export to .jpg" e2
expect_text e2 "name it .png or .pnm" "export to .jpg"
run e3 "$tool" export "$samples/pal8.bmp" out.pnm --image 0 --all
expect_rc 2 "export --image with --all" e3
run e4 "$tool" export "$samples/pal8.bmp" out.pnm --image x
expect_rc 2 "export --image x" e4
run e5 "$tool" export "$samples/pal8.bmp" out.pnm --rle
expect_rc 2 "export --rle" e5
run i1 "$tool" import in.pnm
expect_rc 2 "import without OUT" i1
run i2 "$tool" import in.pnm out.bmp --bits 3
expect_rc 2 "import --bits 3" i2
expect_text i2 "--bits takes 1, 4, 8, 16, 24 or 32" "import --bits 3"
run i3 "$tool" import in.pnm out.bmp --rle --bits 24
expect_rc 2 "import --rle --bits 24" i3
run i4 "$tool" import in.pnm out.bmp --rle --variant os2v1
expect_rc 2 "import --rle --variant os2v1" i4
run i5 "$tool" import in.pnm out.bmp --format bmp
expect_rc 2 "import --format bmp" i5
run i6 "$tool" import in.pnm out.bmp --format os2v1
expect_rc 2 "import --format os2v1" i6
expect_text i6 "the variant of OUT is --variant os2v1" "import --format os2v1: the hint"
run d1 "$tool" convert "$samples/pal8.bmp" x.bmp --dpi 70000
expect_rc 2 "convert --dpi 70000" d1
run d2 "$tool" convert "$samples/pal8.bmp" x.bmp --dpi 300,
expect_rc 2 "convert --dpi 300," d2
run d3 "$tool" convert "$samples/pal8.bmp" x.bmp --dpi 300 --format os2v1
expect_rc 2 "convert --dpi with os2v1" d3
expect_absent x.bmp "bad arguments of the newer commands"
expect_absent out.pnm "bad arguments of the newer commands"

# ---------------------------------------------------------------------------
# info --json and --palette

run j1 "$tool" info --json "$samples/pal4rle.bmp" notbmp.txt "$samples/rgb24.bmp"
expect_rc 1 "info --json with a text file" j1
expect_text j1 '"file": ' "info --json"
expect_text j1 '"name": "IFF_ERR_NOTBMP"' "info --json: error by name"
expect_text j1 '"compression": "rle"' "info --json: compression"
expect_text j1 '"palette": {"entries": 16, "kind": "colour"}' "info --json: palette"
expect_text j1 '"palette": null' "info --json: no palette for rgb24"
expect_text j1 '"resolution": {"x": 72, "y": 72}' "info --json: resolution"
if command -v python3 >/dev/null && python3 -c 'import json' 2>/dev/null; then
  "$tool" info --json "$samples"/*.bmp notbmp.txt two.bmp three.bmp 2>/dev/null >all.json
  if python3 - all.json <<'PY'; then pass; else fail "info --json: not valid JSON or wrong shape"; fi
import json, sys
files = json.load(open(sys.argv[1]))
assert len(files) == 7, len(files)
assert files[0]["images"][0]["width"] == 127
assert files[4]["error"]["code"] == 7
assert [i.get("bitsPerSample") for i in files[5]["images"]] == [1, 4]
assert "error" in files[6]["images"][1] and files[6]["images"][2]["index"] == 2
PY
fi
run p1 "$tool" info --palette "$samples/pal4rle.bmp"
expect_eq "$(grep -o '#[0-9a-f]\{6\}' p1.out | wc -l | tr -d ' ')" 16 "info --palette: 16 entries"
expect_text p1 "  0 #000000" "info --palette: entry 0"
run p2 "$tool" info --json --palette "$samples/pal1.bmp"
expect_text p2 '"colours": ["#000000", "#ffffff"]' "info --json --palette"

# ---------------------------------------------------------------------------
# convert --dpi

run dp1 "$tool" convert "$samples/pal8.bmp" dpi1.bmp --dpi 300
expect_rc 0 "convert --dpi 300" dp1
run dp1i "$tool" info dpi1.bmp
expect_eq "$(field dp1i resolution)" "300 x 300 dpi" "convert --dpi 300"
expect_eq "$(u32_at dpi1.bmp 38)" 11811 "convert --dpi 300: pixels per metre"
run dp2 "$tool" convert "$samples/rgb24.bmp" dpi2.bmp --dpi=300,150 --format os2v2
expect_rc 0 "convert --dpi 300,150" dp2
run dp2i "$tool" info dpi2.bmp
expect_eq "$(field dp2i resolution)" "300 x 150 dpi" "convert --dpi 300,150"
same_picture "$samples/rgb24.bmp" dpi2.bmp "convert --dpi keeps the pixels"
run dp3 "$tool" convert pal8-os2v1.bmp dpi3.bmp --dpi 96
expect_rc 1 "convert --dpi from os2v1 to os2v1" dp3
expect_absent dpi3.bmp "convert --dpi to os2v1"
run dp4 "$tool" convert pal8-os2v1.bmp dpi4.bmp --dpi 96 --format win3
expect_rc 0 "convert --dpi from os2v1 to win3" dp4
run dp4i "$tool" info dpi4.bmp
expect_eq "$(field dp4i resolution)" "96 x 96 dpi" "convert --dpi from os2v1 to win3"

# ---------------------------------------------------------------------------
# export: pixels, top row first

# pnm_data FILE: the pixel bytes of a binary PNM file (after its header).
pnm_data() {
  local header
  if [[ $(head -c 2 "$1") == P4 ]]; then
    header=$(head -n 2 "$1" | wc -c)
  else
    header=$(head -n 3 "$1" | wc -c)
  fi
  od -An -tx1 -v -j "$header" "$1" | tr -d ' \n'
}
pnm_head() {
  local lines=3
  [[ $(head -c 2 "$1") == P4 ]] && lines=2
  head -n $lines "$1" | tr '\n' ' '
}

# export_case NAME BMP WANT_HEADER WANT_PIXELS
export_case() {
  run "$1" "$tool" export "$2" "$1.pnm"
  expect_rc 0 "export $1" "$1"
  expect_eq "$(cat "$1.out")" "" "export $1: nothing on the terminal"
  expect_eq "$(pnm_head "$1.pnm")" "$3" "export $1: header"
  expect_eq "$(pnm_data "$1.pnm")" "$4" "export $1: pixels"
}

blue=0000ff green=00ff00 red=ff0000
# td8.bmp is stored top-down with rows of colours 1 (blue), 2 (green), 3
# (red); the same lines stored bottom-up put red at the top.
export_case td8 td8.bmp "P6 4 3 255 " "$blue$blue$blue$blue$green$green$green$green$red$red$red$red"
{
  bmp_headers 4 3 8 0 4 12
  printf '\x00\x00\x00\x00\xff\x00\x00\x00\x00\xff\x00\x00\x00\x00\xff\x00'
  printf '\x01\x01\x01\x01\x02\x02\x02\x02\x03\x03\x03\x03'
} >bu8.bmp
export_case bu8 bu8.bmp "P6 4 3 255 " "$red$red$red$red$green$green$green$green$blue$blue$blue$blue"
# Run-length coded, with a delta: untouched pixels are colour 0 (black).
export_case td8rle td8rle.bmp "P6 4 3 255 " "$blue$blue$blue$blue""000000000000$green$green$red$red$red$red"
{
  bmp_headers 4 3 8 1 4 16
  printf '\x00\x00\x00\x00\xff\x00\x00\x00\x00\xff\x00\x00\x00\x00\xff\x00'
  printf '\x04\x01\x00\x00\x00\x02\x02\x00\x02\x02\x00\x00\x04\x03\x00\x01'
} >bu8rle.bmp
export_case bu8rle bu8rle.bmp "P6 4 3 255 " "$red$red$red$red""000000000000$green$green$blue$blue$blue$blue"
# A grey ramp palette gives grey levels; 1-bit black and white gives PBM.
{
  bmp_headers 4 2 4 0 16 8
  for i in $(seq 0 15); do v=$(printf '\\x%02x' $((i * 17))); printf "$v$v$v\\x00"; done
  printf '\x01\x23\x00\x00\xfe\xdc\x00\x00'
} >grey4.bmp
export_case grey4 grey4.bmp "P5 4 2 255 " "ffeeddcc00112233"
run pbm "$tool" export "$samples/pal1.bmp" pal1.pnm
expect_eq "$(pnm_head pal1.pnm)" "P4 127 64 " "export pal1: PBM"
# Depths without a palette: 2 and 6 bits as grey, 12 bits as 16-bit grey,
# 16 bits as 5-5-5, 32 bits with the fourth byte dropped.
export_case grey2 grey2.bmp "P5 4 1 255 " "0055aaff"
{ bmp_headers 5 1 6 0 0 4; printf '\xfc\x1a\x95\xfc'; } >grey6.bmp
export_case grey6 grey6.bmp "P5 5 1 255 " "ff04aa55ff"
{ bmp_headers 2 1 12 0 0 4; printf '\xab\xcd\xef\x00'; } >grey12.bmp
export_case grey12 grey12.bmp "P5 2 1 65535 " "abcadefd"
export_case rgb16 rgb16.bmp "P6 2 1 255 " "0000ff00ff00"
export_case rgb32 rgb32.bmp "P6 2 1 255 " "030201060504"
# A 32-bit image without an alpha mask: the fourth byte is unused, and a
# warning counts the pixels where it is set; --alpha fourth-byte takes it.
{ bmp_headers 2 1 32 0 0 8; printf '\x01\x02\x03\x80\x04\x05\x06\x00'; } >fourth32.bmp
run f4 "$tool" export fourth32.bmp fourth.pam
expect_rc 0 "export a set fourth byte" f4
expect_text f4 "the fourth byte is not 0 in 1 pixels" "export a set fourth byte"
expect_eq "$(tail -c 6 fourth.pam | od -An -tx1 | tr -d ' \n')" 030201060504 \
  "export a set fourth byte: dropped"
run f4a "$tool" export fourth32.bmp fourth-a.pam --alpha fourth-byte
expect_rc 0 "export --alpha fourth-byte" f4a
expect_eq "$(tail -c 8 fourth-a.pam | od -An -tx1 | tr -d ' \n')" 0302018006050400 \
  "export --alpha fourth-byte: alpha"
run f4q "$tool" export rgb32.bmp quiet.ppm
expect_eq "$(grep -c 'fourth byte' f4q.out)" 0 "export fourth bytes all 0: no warning"
run f4i "$tool" info fourth32.bmp
expect_eq "$(field f4i 'fourth byte')" "not 0 in 1 pixels (unused without an alpha mask)" \
  "info counts a set fourth byte"
run f4b "$tool" export fourth32.bmp bad.pam --alpha yes
expect_rc 2 "export --alpha yes" f4b
{ bmp_headers 8 1 3 0 0 4; printf '\x00\x00\x00\x00'; } >bits3.bmp
run b3 "$tool" export bits3.bmp bits3.pnm
expect_rc 1 "export a 3-bit image" b3
expect_text b3 "cannot export a 3-bit image" "export a 3-bit image"
expect_absent bits3.pnm "export a 3-bit image"

# The shipped samples in both formats; rgb24 pixels match the file's.
for s in pal1 pal4rle pal8 rgb24; do
  run "x$s" "$tool" export "$samples/$s.bmp" "x$s.pnm"
  expect_rc 0 "export $s to PNM" "x$s"
done
expect_eq "$(pnm_head xrgb24.pnm)" "P6 127 64 255 " "export rgb24: header"
# Bottom row of the picture = first stored line, blue-green-red -> RGB.
want=$(od -An -tx1 -v -j 54 -N 381 "$samples/rgb24.bmp" | tr -d ' \n' |
  sed 's/\(..\)\(..\)\(..\)/\3\2\1/g')
got=$(pnm_data xrgb24.pnm | tail -c $((127 * 6)))
expect_eq "$got" "$want" "export rgb24: bottom row"
run xi "$tool" import xrgb24.pnm xrgb24.bmp
expect_rc 0 "import exported rgb24" xi
same_picture "$samples/rgb24.bmp" xrgb24.bmp "rgb24 -> PNM -> BMP"
run x1i "$tool" import xpal1.pnm xpal1.bmp
same_picture "$samples/pal1.bmp" xpal1.bmp "pal1 -> PBM -> BMP"

# png_field FILE OFFSET COUNT: IHDR bytes as hex (width 16, height 20, bit
# depth 24, colour type 25).
if ((have_png)); then
  for s in pal1:0000007f:01:00 pal4rle:0000007f:04:03 pal8:0000007f:08:03 rgb24:0000007f:08:02; do
    IFS=: read -r name w depth ctype <<<"$s"
    run "png$name" "$tool" export "$samples/$name.bmp" "$name.png"
    expect_rc 0 "export $name to PNG" "png$name"
    expect_eq "$(hex_at "$name.png" 0 8)" 89504e470d0a1a0a "export $name: PNG signature"
    expect_eq "$(hex_at "$name.png" 16 4)" "$w" "export $name: PNG width"
    expect_eq "$(hex_at "$name.png" 24 1)$(hex_at "$name.png" 25 1)" "$depth$ctype" \
      "export $name: PNG depth and colour type"
    run "pngi$name" "$tool" import "$name.png" "$name-back.bmp"
    expect_rc 0 "import $name.png" "pngi$name"
    same_picture "$samples/$name.bmp" "$name-back.bmp" "$name -> PNG -> BMP"
  done
  run pngr "$tool" info rgb24-back.bmp
  expect_eq "$(field pngr resolution)" "72 x 72 dpi" "PNG keeps the resolution"
  run pngt "$tool" export td8.bmp td8.png
  expect_rc 0 "export top-down to PNG" pngt
else
  run nopng "$tool" export "$samples/pal8.bmp" pal8.png
  expect_rc 1 "export to PNG without libpng" nopng
  expect_text nopng "without PNG support" "export to PNG without libpng"
  expect_absent pal8.png "export to PNG without libpng"
fi

# Arrays: --image N, --all with one file per image.
run ea1 "$tool" export two.bmp two-img1.pnm --image 1
expect_rc 0 "export --image 1" ea1
run ea2 "$tool" export two.bmp two.pnm --all
expect_rc 0 "export --all" ea2
expect_eq "$(pnm_head two-0.pnm)" "P4 127 64 " "export --all: image 0"
if cmp -s two-1.pnm two-img1.pnm; then pass; else fail "export --all: image 1"; fi
expect_absent two.pnm "export --all writes numbered files only"
run ea3 "$tool" export three.bmp three.pnm --all
expect_rc 1 "export --all with a bad middle image" ea3
expect_text ea3 "image 1: IFF_ERR_UNSUPPORTED" "export --all with a bad middle image"
[[ -e three-0.pnm && -e three-2.pnm ]] && pass || fail "export --all: images around the bad one"
expect_absent three-1.pnm "export --all: no file for the bad image"
run ea4 "$tool" export two.bmp two-img2.pnm --image 2
expect_rc 1 "export --image 2 of two" ea4
expect_absent two-img2.pnm "export --image 2 of two"
run ea5 "$tool" export notbmp.txt notbmp.pnm
expect_rc 1 "export a text file" ea5
expect_text ea5 IFF_ERR_NOTBMP "export a text file"
expect_absent notbmp.pnm "export a text file"
no_leftovers "export"

# ---------------------------------------------------------------------------
# import

# PBM: 1 is black. Top row: 4 black, 4 white; bottom row: the reverse. The
# BMP stores the bottom row first, black as index 0.
printf 'P4\n# a comment\n8 2\n\xf0\x0f' >bw.pbm
run im1 "$tool" import bw.pbm bw.bmp
expect_rc 0 "import PBM" im1
run im1i "$tool" info bw.bmp
expect_eq "$(field im1i type)" bilevel "import PBM: type"
expect_eq "$(hex_at bw.bmp 54 8)" 00000000ffffff00 "import PBM: palette"
expect_eq "$(hex_at bw.bmp 62 8)" f00000000f000000 "import PBM: lines bottom row first"
printf 'P1\n8 2\n1111 0000\n0 0 0 0 1 1 1 1\n' >bw-plain.pbm
run im1p "$tool" import bw-plain.pbm bw-plain.bmp
expect_rc 0 "import plain PBM" im1p
if cmp -s bw.bmp bw-plain.bmp; then pass; else fail "import plain PBM: differs from P4"; fi

# Grey: levels of the 16-step ramp give 4 bits, others 8 bits.
printf 'P5\n4 1\n255\n\x00\x11\x22\xff' >ramp.pgm
run im2 "$tool" import ramp.pgm ramp.bmp
run im2i "$tool" info ramp.bmp
expect_eq "$(field im2i type)" grey "import ramp PGM: type"
expect_eq "$(field im2i bits/sample)" 4 "import ramp PGM: 4 bits"
expect_eq "$(hex_at ramp.bmp 118 4)" 012f0000 "import ramp PGM: line"
printf 'P2\n4 1\n15\n0 1 2 15\n' >ramp15.pgm
run im2p "$tool" import ramp15.pgm ramp15.bmp
expect_rc 0 "import plain PGM maxval 15" im2p
if cmp -s ramp.bmp ramp15.bmp; then pass; else fail "import PGM maxval 15: differs"; fi
printf 'P5\n4 1\n255\n\x00\x01\x80\xff' >grey8.pgm
run im3 "$tool" import grey8.pgm grey8.bmp
run im3i "$tool" info grey8.bmp
expect_eq "$(field im3i bits/sample)" 8 "import PGM: 8 bits"
expect_eq "$(field im3i type)" grey "import PGM: type"
run im3b "$tool" import grey8.pgm grey8-4.bmp --bits 4
expect_rc 0 "import 4 grey levels with --bits 4" im3b
run im3bi "$tool" info grey8-4.bmp
expect_eq "$(field im3bi type)" palette "import 4 grey levels with --bits 4: a palette"
run im3c "$tool" import grey8.pgm grey8-1.bmp --bits 1
expect_rc 1 "import 4 grey levels with --bits 1" im3c
expect_text im3c "does not reduce colours" "import 4 grey levels with --bits 1"
expect_absent grey8-1.bmp "import 4 grey levels with --bits 1"
# 16-bit samples are taken when 8 bits hold them exactly.
printf 'P5\n2 1\n65535\n\x00\x00\xff\xff' >g16.pgm
run im4 "$tool" import g16.pgm g16.bmp
expect_rc 0 "import 16-bit PGM of byte values" im4
printf 'P5\n2 1\n65535\n\x00\x01\xff\xff' >g16x.pgm
run im4x "$tool" import g16x.pgm g16x.bmp
expect_rc 1 "import 16-bit PGM beyond 8 bits" im4x
expect_text im4x "8 bits cannot hold exactly" "import 16-bit PGM beyond 8 bits"
expect_absent g16x.bmp "import 16-bit PGM beyond 8 bits"

# Colour: 24 bits unless --bits asks for fewer and the colours fit.
printf 'P6\n3 1\n255\n\xff\x00\x00\x00\xff\x00\xff\x00\x00' >rgb.ppm
run im5 "$tool" import rgb.ppm rgb.bmp
run im5i "$tool" info rgb.bmp
expect_eq "$(field im5i type)" rgb "import PPM: 24 bits"
expect_eq "$(hex_at rgb.bmp 54 12)" 0000ff00ff000000ff000000 "import PPM: line"
run im6 "$tool" import rgb.ppm rgb1.bmp --bits 1 --variant os2v1
expect_rc 0 "import two colours with --bits 1" im6
run im6i "$tool" info rgb1.bmp
expect_eq "$(field im6i variant)" os2v1 "import --variant os2v1"
expect_eq "$(field im6i bits/sample)" 1 "import two colours with --bits 1"
run im6e "$tool" export rgb1.bmp rgb1.pnm
expect_eq "$(pnm_data rgb1.pnm)" ff000000ff00ff0000 "import --bits 1: colours kept"
run im7 "$tool" import rgb.ppm rgb8.bmp --bits 8 --rle --dpi 200
expect_rc 0 "import --bits 8 --rle --dpi" im7
run im7i "$tool" info rgb8.bmp
expect_eq "$(field im7i compression)" rle "import --rle"
expect_eq "$(field im7i resolution)" "200 x 200 dpi" "import --dpi"
{
  printf 'P6\n300 1\n255\n'
  for i in $(seq 0 299); do printf "$(printf '\\x%02x\\x%02x\\x00' $((i & 255)) $((i >> 8)))"; done
} >many.ppm
run im8 "$tool" import many.ppm many.bmp --bits 8
expect_rc 1 "import 300 colours with --bits 8" im8
expect_text im8 "more than 256 colours" "import 300 colours with --bits 8"
expect_absent many.bmp "import 300 colours with --bits 8"
run im8b "$tool" import many.ppm many.bmp
expect_rc 0 "import 300 colours as 24 bits" im8b
run im9 "$tool" import bw.pbm bw-rle.bmp --rle
expect_rc 1 "import --rle of a 1-bit picture" im9
expect_absent bw-rle.bmp "import --rle of a 1-bit picture"

# What is refused.
printf 'P6\n4 4\n255\n\x00\x00' >short.ppm
run ir1 "$tool" import short.ppm short.bmp
expect_rc 1 "import a truncated PPM" ir1
expect_text ir1 "ends early" "import a truncated PPM"
expect_absent short.bmp "import a truncated PPM"
printf 'P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\n\x00' >x.pam
run ir2 "$tool" import x.pam pam.bmp
expect_rc 1 "import PAM of an unknown tuple type" ir2
expect_text ir2 "tuple type 'CMYK'" "import PAM of an unknown tuple type"
run ir3 "$tool" import "$samples/pal8.bmp" bmp.bmp
expect_rc 1 "import a BMP" ir3
expect_text ir3 "bmpline convert" "import a BMP"
run ir4 "$tool" import notbmp.txt txt.bmp
expect_rc 1 "import a text file" ir4
run ir5 "$tool" import missing.pnm missing.bmp
expect_rc 1 "import a missing file" ir5
printf 'P6\n3000000000 1\n255\n' >wide.ppm
run ir6 "$tool" import wide.ppm wide.bmp
expect_rc 1 "import a picture wider than 2^31 - 1" ir6
expect_text ir6 "2147483647" "import a picture wider than 2^31 - 1"
# Lines past the classic 32767 bytes and widths past 65535 are written in
# the library's extended mode.
{ printf 'P5\n20000 1\n255\n'; head -c 20000 /dev/zero | tr '\0' '\001'; } >w20k.pgm
run ir7 "$tool" import w20k.pgm w20k.bmp --bits 24
expect_rc 0 "import a 24-bit line of 60000 bytes" ir7
run ir7i "$tool" info w20k.bmp
expect_text ir7i "line size    60000" "the 24-bit line of 60000 bytes"
run ir7b "$tool" import w20k.pgm w20k.bmp
expect_rc 0 "the same picture as grey" ir7b
{ printf 'P5\n70000 2\n255\n'; head -c 140000 /dev/zero | tr '\0' '\007'; } >w70k.pgm
run ir7c "$tool" import w70k.pgm w70k.bmp
expect_rc 0 "import a picture 70000 wide" ir7c
run ir7e "$tool" import --max-pixels 100000 w70k.pgm w70kx.bmp
expect_rc 1 "import above --max-pixels" ir7e
expect_text ir7e "70000 x 2 pixels, more than --max-pixels 100000" "import above --max-pixels"
expect_absent w70kx.bmp "a picture above --max-pixels leaves nothing"
run ir7d "$tool" export w70k.bmp w70k.pgm
expect_rc 0 "export it back" ir7d
expect_eq "$(tail -c 140000 w70k.pgm | tr -d '\007' | wc -c)" 0 "the picture 70000 wide comes back"
for f in short pam bmp txt missing wide; do expect_absent "$f.bmp" "refused imports leave nothing"; done
no_leftovers "import"

# ---------------------------------------------------------------------------
# The commands on every corpus file that opens: each one succeeds, or fails
# with a message and leaves no file behind; none crashes.

corpus=${BMPLINE_CORPUS_DIR:-$src/../shared/corpus}
if [[ -d $corpus ]]; then
  crashes=0
  opened=0
  while IFS= read -r -d '' f; do
    "$tool" info "$f" >/dev/null 2>&1
    rc=$?
    ((rc >= 128)) && { fail "info crashed on $f"; crashes=$((crashes + 1)); }
    ((rc == 0)) || continue
    opened=$((opened + 1))
    "$tool" info --json --palette "$f" >/dev/null 2>&1 || fail "info --json on $f"
    for cmd in "convert $f corpus-out.bmp" "convert $f corpus-out.bmp --format os2v2 --rle" \
      "export $f corpus-out.pnm --all" "export $f corpus-out.png"; do
      # shellcheck disable=SC2086
      "$tool" $cmd >cmd.out 2>&1
      rc=$?
      if ((rc >= 128)); then
        fail "bmpline $cmd: crashed ($rc)"
      elif ((rc != 0)) && ! grep -q "^bmpline: " cmd.out; then
        fail "bmpline $cmd: failed without a message"
      else
        pass
      fi
    done
    if [[ -e corpus-out.pnm ]]; then fail "export --all wrote an unnumbered file"; fi
    "$tool" import corpus-out-0.pnm corpus-back.bmp >/dev/null 2>&1
    ((($? >= 128))) && fail "import crashed on the export of $f"
    rm -f corpus-out* corpus-back.bmp
  done < <(find -L "$corpus" -type f ! -name '*.tsv' ! -name '*.md' -print0)
  ((opened > 20)) && pass || fail "corpus: only $opened files opened"
  no_leftovers "corpus"
else
  echo "tool_test: shared corpus not found; corpus checks skipped"
fi

finish
