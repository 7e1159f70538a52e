#!/usr/bin/env bash
# Checks of the bmpline command-line tool, on the shipped samples and on
# small files made here.
#   tests/tool_test.sh PATH/TO/bmpline [SOURCE_DIR]
set -u

tool=${1:?usage: tool_test.sh PATH/TO/bmpline [SOURCE_DIR]}
src=${2:-$(dirname "$0")/..}
# Both paths stay valid after the move into the work folder.
tool=$(cd "$(dirname "$tool")" && pwd)/$(basename "$tool")
src=$(cd "$src" && pwd)
samples=$src/samples
work=$(mktemp -d "${TMPDIR:-/tmp}/bmpline-tool-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

failures=0
checks=0
pass() { checks=$((checks + 1)); }
fail() {
  checks=$((checks + 1))
  failures=$((failures + 1))
  echo "FAIL: $*" >&2
}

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

no_leftovers() {  # no temporary files next to the outputs
  local left
  left=$(find . -name '*.tmp' | head -1)
  if [[ -z $left ]]; then pass; else fail "$1: leftover $left"; fi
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
expect_text bogus "unknown format 'bogus'" "--format bogus"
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
expect_text missing IFF_ERR_OPEN "info on a missing file"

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
expect_text two "2 of 2" "info two-image array"
expect_eq "$(grep -c '^  width' two.out)" 2 "info two-image array: two blocks"
expect_eq "$(sed -n 's/^  bits\/sample *//p' two.out | tr '\n' ' ')" "1 4 " "info two-image array: depths"
# A middle image stored with a compression that is refused: its error is
# reported and the images around it are still described.
cp a2.bmp a2bad.bmp
patch a2bad.bmp 44 3
make_array three.bmp a1.bmp a2bad.bmp a3.bmp
run three "$tool" info three.bmp
expect_rc 1 "info array with a bad middle image" three
expect_text three "image 2 of 3: IFF_ERR_UNSUPPORTED" "info array with a bad middle image"
expect_eq "$(sed -n 's/^  image  *//p' three.out | tr '\n' ' ')" "1 of 3 3 of 3 " \
  "info array with a bad middle image: blocks of images 1 and 3"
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
run r16 "$tool" convert rgb16.bmp out16.bmp
expect_rc 1 "convert 16-bit" r16
expect_text r16 "16-bit" "convert 16-bit"
expect_absent out16.bmp "convert 16-bit"
{ bmp_headers 2 1 32 0 0 8; printf '\x01\x02\x03\x00\x04\x05\x06\x00'; } >rgb32.bmp
run r32 "$tool" convert rgb32.bmp out32.bmp
expect_rc 1 "convert 32-bit" r32
expect_absent out32.bmp "convert 32-bit"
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
expect_text nodir IFF_ERR_OPEN "convert into a missing folder"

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

echo "tool_test: $checks checks, $failures failed"
((failures == 0))
