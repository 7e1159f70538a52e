#!/usr/bin/env bash
# How the bmpline tool treats its files: outputs that appear only when
# complete and keep what the old file had, links, pipes, standard streams,
# signals, file size limits, truncated inputs, output kinds and the raw
# structures of info --verbose. Never touches device nodes: a pipe or a
# pseudo-terminal stands for "not a regular file".
#   tests/tool_files_test.sh PATH/TO/bmpline [SOURCE_DIR]
set -u

# shellcheck source=tests/tool_common.sh
source "$(dirname "$0")/tool_common.sh" "$@"
check() {  # check WHAT COMMAND...: passes when COMMAND succeeds
  local what=$1
  shift
  if "$@"; then pass; else fail "$what"; fi
}
# same_bmp A B: the same pixels and palette (through the canonical form).
same_bmp() {
  "$tool" convert "$1" ca.bmp --format win3 --no-rle >/dev/null 2>&1 &&
    "$tool" convert "$2" cb.bmp --format win3 --no-rle >/dev/null 2>&1 &&
    cmp -s <(tail -c +47 ca.bmp) <(tail -c +47 cb.bmp)
}

pal8=$samples/pal8.bmp

# ---------------------------------------------------------------------------
# Output files: one case per kind of target, for every command.
#   command | output name | what the case checks

commands=(
  "convert $pal8 OUT"
  "export $pal8 OUT --format pnm"
  "import pic.ppm OUT"
)
printf 'P6\n2 1\n255\n\xff\x00\x00\x00\xff\x00' >pic.ppm

for cmd in "${commands[@]}"; do
  name=${cmd%% *}
  # A new file, and an existing one with mode 600 that keeps its mode.
  rm -rf t && mkdir t
  # shellcheck disable=SC2086
  "$tool" ${cmd/OUT/t/new} >/dev/null 2>&1
  check "$name: new file" test -s t/new
  echo old >t/m600 && chmod 600 t/m600
  # shellcheck disable=SC2086
  "$tool" ${cmd/OUT/t/m600} >/dev/null 2>&1
  check "$name: mode 600 kept" test "$(stat -c %a t/m600)" = 600
  check "$name: mode 600 file rewritten" test "$(head -c 3 t/m600)" != old
  # Extended attributes go over where the file system keeps them.
  echo old >t/xattr
  if setfattr -n user.bmpline -v kept t/xattr 2>/dev/null; then
    # shellcheck disable=SC2086
    "$tool" ${cmd/OUT/t/xattr} >/dev/null 2>&1
    check "$name: extended attribute kept" \
      test "$(getfattr --only-values -n user.bmpline t/xattr 2>/dev/null)" = kept
  fi
  # Two hard links: both see the new content.
  echo old >t/link1 && ln t/link1 t/link2
  # shellcheck disable=SC2086
  "$tool" ${cmd/OUT/t/link1} >/dev/null 2>&1
  check "$name: hard link written in place" test t/link1 -ef t/link2
  check "$name: other hard link sees it" test "$(head -c 3 t/link2)" != old
  # A symbolic link: followed to its target; the link stays.
  echo old >t/target && ln -s target t/sym
  # shellcheck disable=SC2086
  "$tool" ${cmd/OUT/t/sym} >/dev/null 2>&1
  check "$name: link stays a link" test -L t/sym
  check "$name: link target written" test "$(head -c 3 t/target)" != old
  # A dangling link creates its target.
  ln -s made t/dangling
  # shellcheck disable=SC2086
  "$tool" ${cmd/OUT/t/dangling} >/dev/null 2>&1
  check "$name: dangling link creates its target" test -s t/made -a -L t/dangling
  # A pipe with a reader gets the whole file; no file replaces the pipe.
  mkfifo t/fifo
  cat t/fifo >t/from-fifo &
  reader=$!
  # shellcheck disable=SC2086
  "$tool" ${cmd/OUT/t/fifo} >/dev/null 2>&1
  wait $reader
  check "$name: pipe stays a pipe" test -p t/fifo
  check "$name: pipe reader got the file" cmp -s t/from-fifo t/new
  # Standard output.
  # shellcheck disable=SC2086
  "$tool" ${cmd/OUT/-} >t/stdout 2>/dev/null
  check "$name: - writes standard output" cmp -s t/stdout t/new
  check "$name: no file named -" test ! -e -
  # A directory is refused by name.
  mkdir t/dir
  # shellcheck disable=SC2086
  "$tool" ${cmd/OUT/t/dir} >err.out 2>&1
  check "$name: directory refused" grep -q "is a directory" err.out
  (cd t && no_leftovers "$name: output kinds")
done

# A pseudo-terminal as output: written straight through, not replaced.
if command -v python3 >/dev/null; then
  python3 - "$tool" "$pal8" <<'EOF' >pty.out 2>&1
import os, select, subprocess, sys
master, slave = os.openpty()
name = os.ttyname(slave)
p = subprocess.Popen([sys.argv[1], "export", sys.argv[2], name, "--format", "ppm"])
# The slave stays open here, so that the master never reads as closed
# before the tool has opened the terminal; the end is the tool's exit.
got = b""
while True:
    ready, _, _ = select.select([master], [], [], 0.05)
    if ready:
        got += os.read(master, 65536)
    elif p.poll() is not None:
        break
print("status", p.wait())
print("bytes", "some" if len(got) > 1000 else "none")
EOF
  check "pseudo-terminal: written straight through" grep -q "status 0" pty.out
  check "pseudo-terminal: the reader got the picture" grep -q "bytes some" pty.out
fi

# ---------------------------------------------------------------------------
# Standard input, both ways and for every command.

cat "$pal8" | "$tool" info - >stdin-info.out 2>&1
check "info -: describes standard input" grep -q "width        127" stdin-info.out
cat "$pal8" | "$tool" convert - stdin.bmp
check "convert - OUT" same_bmp "$pal8" stdin.bmp
cat "$pal8" | "$tool" convert - - | "$tool" convert - both.bmp
check "convert - - piped on" same_bmp "$pal8" both.bmp
cat "$pal8" | "$tool" export - - --format pnm >stdin.pnm
"$tool" export "$pal8" file.pnm
check "export - -" cmp -s stdin.pnm file.pnm
cat "$pal8" | "$tool" export - - >stdin-default.pnm
check "export - - without --format: PNM" cmp -s stdin-default.pnm file.pnm
"$tool" import - from-stdin.bmp <file.pnm
"$tool" import file.pnm from-file.bmp
check "import - OUT" cmp -s from-stdin.bmp from-file.bmp
: | "$tool" info - >empty.out 2>&1
check "info of empty standard input" grep -q "empty file" empty.out
# Beyond 64 MiB standard input goes to a temporary file: a 24-bit image of
# 5000 x 4500 pixels (67.5 MB).
{
  printf 'BM'; printf '\x36\x00\x03\x04'; printf '\x00\x00\x00\x00\x36\x00\x00\x00'
  printf '\x28\x00\x00\x00\x88\x13\x00\x00\x94\x11\x00\x00\x01\x00\x18\x00'
  printf '\x00\x00\x00\x00\x00\x00\x03\x04\x00\x00\x00\x00\x00\x00\x00\x00'
  printf '\x00\x00\x00\x00\x00\x00\x00\x00'
  head -c 67500000 /dev/zero
} | "$tool" info - >big.out 2>&1
check "info of 67.5 MB on standard input" grep -q "width        5000" big.out
check "info of 67.5 MB on standard input: complete" bash -c "! grep -q truncated big.out"

# ---------------------------------------------------------------------------
# Exporting run-length data reads it last line first through seeks, in
# blocks, as for uncompressed data: its peak memory is that of the
# uncompressed file's export, not that of a whole decoded image (12 MB here).

if [[ -x /usr/bin/time ]]; then
  { printf 'P5\n4000 3000\n255\n'; head -c 12000000 /dev/urandom; } >mem.pgm
  "$tool" import mem.pgm mem-rle.bmp --bits 8 --rle >/dev/null 2>&1
  "$tool" convert mem-rle.bmp mem-plain.bmp --no-rle >/dev/null 2>&1
  peak() { /usr/bin/time -f %M "$tool" export "$1" "$2" 2>&1 >/dev/null | tail -1; }
  rle_kb=$(peak mem-rle.bmp mem-rle.pgm)
  plain_kb=$(peak mem-plain.bmp mem-plain.pgm)
  check "export of RLE8: the same picture as uncompressed" cmp -s mem-rle.pgm mem-plain.pgm
  check "export of RLE8: peak memory ${rle_kb} KB within 3 MiB of ${plain_kb} KB" \
    test "$rle_kb" -le $((plain_kb + 3072))
  rm -f mem*
else
  echo "tool_files_test: /usr/bin/time not found; export memory check skipped"
fi

# ---------------------------------------------------------------------------
# Signals and file size limits leave nothing behind.

# A signal once the temporary file exists: the work is a large image (a PNG
# export when the tool has PNG, whose compression takes a while), and the
# signal goes as soon as the temporary file shows; a run that ends before it
# shows is tried again with a taller image.
mkdir sig
png=0
"$tool" --version | grep -q "PNG support: yes" && png=1
for signal in TERM INT HUP; do
  caught=0
  for height in 3000 6000 12000; do
    rm -f sig/*
    {
      printf 'BM\x36\x00\x00\x00\x00\x00\x00\x00\x36\x00\x00\x00'
      printf '\x28\x00\x00\x00\xe8\x03\x00\x00'
      printf "$(printf '\\x%02x\\x%02x' $((height & 255)) $((height >> 8)))\\x00\\x00"
      printf '\x01\x00\x18\x00\x00\x00\x00\x00\x00\x00\x00\x00'
      printf '\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00'
      head -c $((3000 * height)) /dev/urandom
    } >sig/in.bmp
    if ((png)); then out=sig/out.png; else out=sig/out.bmp; fi
    if ((png)); then
      "$tool" export sig/in.bmp "$out" >sig/err 2>&1 &
    else
      "$tool" convert sig/in.bmp "$out" >sig/err 2>&1 &
    fi
    pid=$!
    while kill -0 "$pid" 2>/dev/null; do
      if compgen -G 'sig/*.tmp' >/dev/null; then
        kill -"$signal" "$pid"
        caught=1
        break
      fi
    done
    wait "$pid" 2>/dev/null
    rc=$?
    ((caught)) && break
  done
  if ((caught)); then
    check "SIG$signal: the signal's exit status (got $rc)" test "$rc" -ge 128
    check "SIG$signal: no output" test ! -e "$out"
    (cd sig && no_leftovers "SIG$signal")
  else
    fail "SIG$signal: the temporary file never showed"
  fi
done
rm -f sig/in.bmp

# A file size limit: a reported write error, the older file kept.
echo "older contents" >limited.bmp
bash -c "ulimit -f 8; exec \"\$0\" convert \"\$1\" limited.bmp" "$tool" \
  "$samples/rgb24.bmp" >limit.out 2>&1
rc=$?
check "ulimit -f: failure status 1" test "$rc" -eq 1
check "ulimit -f: IFF_ERR_WRITE" grep -q IFF_ERR_WRITE limit.out
check "ulimit -f: the system's reason" grep -q "File too large" limit.out
check "ulimit -f: older file kept" test "$(cat limited.bmp)" = "older contents"
bash -c "ulimit -f 8; exec \"\$0\" export \"\$1\" limited.ppm" "$tool" \
  "$samples/rgb24.bmp" >limit2.out 2>&1
check "ulimit -f: export names the reason" grep -q "File too large" limit2.out
no_leftovers "file size limit"

# The input is never written, also when OUT names it through a link.
cp "$pal8" self.bmp && ln -s self.bmp self-link.bmp
"$tool" convert self.bmp self-link.bmp >self.out 2>&1
check "same file through a link refused" grep -q "same file" self.out
check "same file through a link: input intact" cmp -s self.bmp "$pal8"

# ---------------------------------------------------------------------------
# Inputs that are not images, and truncated ones.
#   case | input | command | status | text in the messages

mkdir adir
: >empty.bmp
head -c 3000 "$pal8" >short.bmp
cases=(
  "directory|adir|info|1|is a directory"
  "empty file|empty.bmp|info|1|empty file"
  "truncated info|short.bmp|info|0|warning: truncated: 15 of 64 lines"
  "truncated info --check|short.bmp|info --check|1|truncated: 15 of 64 lines"
  "truncated convert|short.bmp|convert IN t.bmp|1|truncated: 15 of 64 lines"
  "truncated export|short.bmp|export IN t.pnm|1|truncated: 15 of 64 lines"
  "truncated convert --partial|short.bmp|convert IN tp.bmp --partial|0|truncated: 15 of 64 lines"
  "truncated export --partial|short.bmp|export IN tp.pnm --partial|0|truncated: 15 of 64 lines"
)
for c in "${cases[@]}"; do
  IFS='|' read -r what input cmd want text <<<"$c"
  args=${cmd/IN/$input}
  [[ $args == "$cmd" ]] && args="$cmd $input"
  # shellcheck disable=SC2086
  "$tool" $args >case.out 2>&1
  rc=$?
  check "$what: status $want (got $rc)" test "$rc" -eq "$want"
  check "$what: '$text'" grep -qF -- "$text" case.out
done
check "truncated convert writes nothing" test ! -e t.bmp
check "truncated export writes nothing" test ! -e t.pnm
check "--partial keeps the lines there are" bash -c \
  "cmp -s <(tail -c +1063 '$pal8' | head -c \$((15 * 128))) <(tail -c +1079 tp.bmp | head -c \$((15 * 128)))"
no_leftovers "inputs"

# ---------------------------------------------------------------------------
# Output kinds: the extension (or --format) names the kind, or the image is
# refused with the reason.
#   input | output | status | first bytes of the output

grey=$work/grey.bmp
"$tool" import <(printf 'P5\n2 1\n255\n\x00\x80') "$grey" >/dev/null 2>&1
bw=$work/bw.bmp
"$tool" import <(printf 'P4\n8 1\n\xf0') "$bw" >/dev/null 2>&1
kinds=(
  "$pal8|k.pnm|0|P6"
  "$pal8|k.ppm|0|P6"
  "$pal8|k.pgm|1|"
  "$pal8|k.pbm|1|"
  "$pal8|k.pam|0|P7"
  "$grey|g.pgm|0|P5"
  "$grey|g.ppm|0|P6"
  "$grey|g.pbm|1|"
  "$grey|g.pam|0|P7"
  "$bw|b.pbm|0|P4"
  "$bw|b.pgm|0|P5"
  "$bw|b.pam|0|P7"
)
for k in "${kinds[@]}"; do
  IFS='|' read -r input out want magic <<<"$k"
  "$tool" export "$input" "$out" >kind.out 2>&1
  rc=$?
  check "export to $out: status $want (got $rc)" test "$rc" -eq "$want"
  if [[ -n $magic ]]; then
    check "export to $out: $magic" test "$(head -c 2 "$out")" = "$magic"
  else
    check "export to $out: nothing written" test ! -e "$out"
    check "export to $out: the reason" grep -q "holds only" kind.out
  fi
done
"$tool" export "$pal8" - --format pam | head -c 2 >fmt.out
check "export --format pam" test "$(cat fmt.out)" = P7
"$tool" export "$pal8" x.unknown >fmt2.out 2>&1
check "export to an unknown extension: usage error" test $? -eq 2
grep -q "TUPLTYPE GRAYSCALE" g.pam && pass || fail "PAM of a grey image: GRAYSCALE"

# import --round: 16-bit samples that 8 bits cannot hold are rounded, not
# refused. 0x0101 * 255 / 65535 = 1; 0x8000 rounds to 128.
printf 'P5\n2 1\n65535\n\x01\x01\x80\x00' >g16.pgm
"$tool" import g16.pgm g16.bmp >round.out 2>&1
check "import of 16-bit samples: refused without --round" test $? -eq 1
"$tool" import g16.pgm g16.bmp --round >round.out 2>&1
check "import --round: accepted" test $? -eq 0
"$tool" export g16.bmp g16-back.pgm >/dev/null 2>&1
check "import --round: nearest bytes" test "$(tail -c 2 g16-back.pgm | od -An -tx1 | tr -d ' ')" = 0180

# ---------------------------------------------------------------------------
# info --verbose: the raw structures.

"$tool" info --verbose "$pal8" >verbose.out 2>&1
for t in "at 0        file header: signature BM" "data offset 1062" \
  "40 bytes (Windows 3.x info header)" "compression 0 (none)" \
  "colours used 252" "important 0" "palette: 252 entries of 4 bytes"; do
  check "info --verbose: '$t'" grep -qF -- "$t" verbose.out
done
"$tool" convert "$pal8" arr.bmp --format array >/dev/null 2>&1
"$tool" info --verbose arr.bmp >verbose2.out 2>&1
check "info --verbose of an array: its header" grep -q "array header 0: signature BA" verbose2.out
check "info --verbose of an array: the image inside" grep -q "at 14 .*file header" verbose2.out

# ---------------------------------------------------------------------------
# Files of later writers: info, export and convert read them by default
# (version 4 and 5 headers, bit fields, short OS/2 2.x headers, bare OS/2
# icons); --strict keeps to the classic variants. ImageMagick writes the
# peer files.

# patch32 FILE OFFSET VALUE: a little-endian 32-bit number into FILE.
patch32() {
  printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($3 & 255)) $((($3 >> 8) & 255)) \
    $((($3 >> 16) & 255)) $((($3 >> 24) & 255)))" |
    dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}
# info_row FILE LABEL: one row of the text block.
info_row() { "$tool" info "$1" 2>/dev/null | sed -n "s|^  $2  *||p" | head -1; }
# same_top_bits A B "BITS...": A and B hold as many bytes, and in each the
# top BITS bits agree, channel by channel (BITS repeats). Peers widen narrow
# channels in their own ways; the bits the file stores must agree.
same_top_bits() {
  local -a a b bits
  read -r -a bits <<<"$3"
  read -r -a a <<<"$(od -An -tu1 -v "$1" | tr '\n' ' ')"
  read -r -a b <<<"$(od -An -tu1 -v "$2" | tr '\n' ' ')"
  ((${#a[@]} == ${#b[@]} && ${#a[@]} > 0)) || return 1
  local i s
  for ((i = 0; i < ${#a[@]}; i++)); do
    s=$((8 - bits[i % ${#bits[@]}]))
    ((a[i] >> s == b[i] >> s)) || return 1
  done
}
# near_bytes A B: as many bytes, each pair at most 1 apart (peers round
# compositing their own way).
near_bytes() {
  local -a a b
  read -r -a a <<<"$(od -An -tu1 -v "$1" | tr '\n' ' ')"
  read -r -a b <<<"$(od -An -tu1 -v "$2" | tr '\n' ' ')"
  ((${#a[@]} == ${#b[@]} && ${#a[@]} > 0)) || return 1
  local i
  for ((i = 0; i < ${#a[@]}; i++)); do
    ((a[i] - b[i] <= 1 && b[i] - a[i] <= 1)) || return 1
  done
}

# A bare OS/2 icon ("IC": one 1-bit bitmap of both masks, 8 x 4) and a
# 24-bit OS/2 2.x file with a 24-byte header, 2 x 2: blue, white over
# red, green.
printf 'IC\x30\0\0\0\0\0\0\0\x20\0\0\0\x0c\0\0\0\x08\0\x04\0\x01\0\x01\0\0\0\0\xff\xff\xff' >bare.ic
printf '\xf0\0\0\0\x0f\0\0\0\xff\0\0\0\0\0\0\0' >>bare.ic
{
  printf 'BM\x3a\0\0\0\0\0\0\0\x26\0\0\0\x18\0\0\0\x02\0\0\0\x02\0\0\0\x01\0\x18\0'
  printf '\0\0\0\0\0\0\0\0'
  printf '\x00\x00\xff\x00\xff\x00\0\0\xff\x00\x00\xff\xff\xff\0\0'
} >os2short.bmp
"$tool" convert "$pal8" classic-os2v1.bmp --format os2v1 >/dev/null 2>&1
"$tool" convert "$pal8" classic-os2v2.bmp --format os2v2 >/dev/null 2>&1
# file | header row
headers=(
  "$pal8|Windows 3.x, 40-byte header"
  "classic-os2v1.bmp|OS/2 1.x, 12-byte header"
  "classic-os2v2.bmp|OS/2 2.x, 64-byte header"
  "os2short.bmp|OS/2 2.x, 24-byte header"
  "bare.ic|OS/2 1.x, 12-byte header, a bare OS/2 icon or pointer"
)
for c in "${headers[@]}"; do
  IFS='|' read -r file want <<<"$c"
  check "info $(basename "$file"): header '$want'" test "$(info_row "$file" header)" = "$want"
done
"$tool" export os2short.bmp os2short.ppm >/dev/null 2>&1
check "export of a 24-byte OS/2 2.x header: pixels" test \
  "$(tail -c 12 os2short.ppm | od -An -tx1 | tr -d ' \n')" = 0000ffffffffff000000ff00
"$tool" export bare.ic bare.pbm >/dev/null 2>&1
check "export of a bare OS/2 icon" test "$(head -c 2 bare.pbm)" = P4
"$tool" info --strict bare.ic >strict-ic.out 2>&1
check "info --strict of a bare OS/2 icon: refused" test $? -eq 1
check "info --strict of a bare OS/2 icon: what it is" \
  grep -qF 'found signature IC (an OS/2 icon or pointer without an array)' strict-ic.out
echo "this file is plain text, not a bitmap" >text.bmp
"$tool" info text.bmp >text.out 2>&1
check "info of a text file: its signature named" \
  grep -qF 'found signature "th" (74 68): not a BMP signature' text.out

# A refused file: the tool's own look at the headers names the field and
# its value, with the limits of the mode it opened with.
python3 - <<'PY'
import struct
def bmp(name, w, h, bits=24, comp=0, size=40, masks=b"", tail=b"\0" * 64):
    ih = struct.pack("<IiiHHIIiiII", size, w, h, 1, bits, comp, 0, 0, 0, 0, 0)
    ih += b"\0" * (size - 40)
    body = ih + masks + tail
    off = 14 + size + len(masks)
    open(name, "wb").write(b"BM" + struct.pack("<IHHI", 14 + len(body), 0, 0, off) + body)
bmp("tall.bmp", 10, 104857700)
bmp("negw.bmp", -127, 10)
bmp("wide.bmp", 20000, 2)
bmp("overlap.bmp", 4, 4, 16, 3, masks=struct.pack("<III", 0xF800, 0x0FE0, 0x001F))
bmp("gap.bmp", 4, 4, 16, 3, masks=struct.pack("<III", 0xF801, 0x07E0, 0x001F))
bmp("rle8at4.bmp", 4, 4, 4, 1)
bmp("hsize.bmp", 4, 4, 24, 0, 100)
bmp("nopal.bmp", 4, 4, 8, 0, tail=b"\0" * 100)
open("six.bmp", "wb").write(b"hello\n")
PY
#   command | status | text
fields=(
  "info tall.bmp|0|height       104857700"
  "info --max-pixels 1000 tall.bmp|1|10 x 104857700 pixels, more than --max-pixels 1000"
  "convert --max-pixels=39999 wide.bmp w.bmp|1|20000 x 2 pixels, more than --max-pixels 39999"
  "info --max-pixels 0 tall.bmp|2|--max-pixels takes a number of pixels"
  "info wide.bmp|0|line size    60000"
  "info --strict tall.bmp|1|height 104857700 is above 65535"
  "info negw.bmp|1|width -127 is negative"
  "convert negw.bmp n.bmp|1|width -127 is negative"
  "info --strict wide.bmp|1|a line of 20000 pixels at 24 bits per pixel takes 60000 bytes, above 32767"
  "info overlap.bmp|1|bit-field masks red 0xF800 green 0x0FE0 overlap"
  "info gap.bmp|1|bit-field mask red 0xF801 is not one run of bits"
  "info --strict overlap.bmp|1|compression 3 (bit fields) is not read"
  "info rle8at4.bmp|1|compression 1 (RLE8) needs 8 bits per pixel, and the image has 4 bits per pixel"
  "info hsize.bmp|1|info header size 100 is not one the reader knows (12, 16 to 64, 108 or 124)"
  "info --strict hsize.bmp|1|info header size 100 is not one the reader knows (12, 40 or 64)"
  "info nopal.bmp|1|the file ends at byte 154, inside the palette of 256 entries (bytes 54 to 1077)"
  "info six.bmp|1|6 bytes: too short for a BMP header"
  "export six.bmp s.ppm|1|6 bytes: too short for a BMP header"
  "info --json --strict tall.bmp|1|\"detail\": \"height 104857700 is above 65535"
)
for c in "${fields[@]}"; do
  IFS='|' read -r cmd want text <<<"$c"
  # shellcheck disable=SC2086
  "$tool" $cmd >fields.out 2>&1
  rc=$?
  check "$cmd: status $want (got $rc)" test "$rc" -eq "$want"
  check "$cmd: '$text'" grep -qF -- "$text" fields.out
done

# info --json: the error object holds the library's code, name and text,
# what the tool found and the system's reason; an image whose data fails
# after its headers keeps its fields.
{
  printf 'BM\x46\x04\0\0\0\0\0\0\x36\x04\0\0\x28\0\0\0\x04\0\0\0\x04\0\0\0'
  printf '\x01\0\x08\0\x01\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0'
  head -c 1024 /dev/zero
  printf '\x00\x05\x00\x05\x00\x05\x00\x05\x00\x05\x00\x05\x00\x05\x00\x05'
} >badrle.bmp
mkdir -p adir2
"$tool" info --json six.bmp missing.bmp adir2 badrle.bmp >errs.json 2>/dev/null
check "info --json of failing files: status 1" test $? -eq 1
python3 - <<'PY' >errs.out 2>&1
import json
files = json.load(open("errs.json"))
keys = ["code", "name", "text", "detail", "system"]
for f in files[:3]:
    assert sorted(f["error"]) == sorted(keys), f
assert files[0]["error"]["detail"].startswith("6 bytes"), files[0]
assert files[0]["error"]["system"] is None, files[0]
assert files[1]["error"]["system"] == "No such file or directory", files[1]
assert files[2]["error"]["detail"] == "is a directory", files[2]
assert files[2]["error"]["system"] == "Is a directory", files[2]
image = files[3]["images"][0]
assert image["width"] == 4 and image["compression"] == "rle", image
assert image["error"]["name"] == "IFF_ERR_BADDATA", image
print("ok")
PY
check "info --json: the error objects ($(tail -1 errs.out))" grep -qx ok errs.out
"$tool" info badrle.bmp >badrle.out 2>&1
check "info of data that fails: the fields stay" grep -q "width        4" badrle.out
check "info of data that fails: the failure" grep -q "data         IFF_ERR_BADDATA" badrle.out

magick=0
if command -v convert >/dev/null && convert -version 2>/dev/null | grep -q ImageMagick; then
  magick=1
elif [[ ${CI:-} == true ]]; then
  fail "ImageMagick (convert) is missing"
else
  echo "tool_files_test: ImageMagick not found; peer-written files skipped"
fi
if ((magick)); then
  # 5 x 3 pixels of several colours; a half-transparent copy for alpha.
  convert -size 5x3 xc:'#ff0000' -fill '#00ff00' -draw 'point 1,0' \
    -fill '#0000ff' -draw 'point 2,1' -fill '#336699' -draw 'point 4,2' \
    -alpha off opaque.png
  convert -size 5x3 xc:'rgba(255,0,0,0.5)' -fill '#00ff00' -draw 'point 1,0' \
    -fill 'rgba(0,0,255,0.25)' -draw 'point 2,1' alpha.png
  # Without -type a picture of few colours is written with a palette.
  convert opaque.png -type TrueColor v5.bmp
  convert opaque.png -type TrueColor -define bmp:subtype=RGB565 r565.bmp
  convert opaque.png -type TrueColor -define bmp:subtype=RGB555 r555.bmp
  convert alpha.png -type TrueColorAlpha -define bmp:subtype=ARGB4444 a4444.bmp
  convert alpha.png -type TrueColorAlpha -define bmp:subtype=ARGB1555 a1555.bmp
  convert alpha.png -type TrueColorAlpha a32.bmp
  # Version 4: a version 5 file with its header size rewritten.
  cp v5.bmp v4.bmp && patch32 v4.bmp 14 108
  # A version 5 header with JPEG data: still refused, with what it holds.
  cp v5.bmp jpeg.bmp && patch32 jpeg.bmp 30 4

  #   file | header | masks | alpha | bits of the channels
  peers=(
    "v5.bmp|Windows V5, 124-byte header||no|8"
    "v4.bmp|Windows V4, 108-byte header||no|8"
    "r565.bmp|Windows V5, 124-byte header|red 0x0000f800, green 0x000007e0, blue 0x0000001f, alpha 0x00000000|no|5 6 5"
    "r555.bmp|Windows V5, 124-byte header|red 0x00007c00, green 0x000003e0, blue 0x0000001f, alpha 0x00000000|no|5"
    "a4444.bmp|Windows V5, 124-byte header|red 0x00000f00, green 0x000000f0, blue 0x0000000f, alpha 0x0000f000|yes|4"
    "a1555.bmp|Windows V5, 124-byte header|red 0x00007c00, green 0x000003e0, blue 0x0000001f, alpha 0x00008000|yes|5 5 5 1"
    "a32.bmp|Windows V5, 124-byte header|red 0x00ff0000, green 0x0000ff00, blue 0x000000ff, alpha 0xff000000|yes|8"
  )
  for c in "${peers[@]}"; do
    IFS='|' read -r file header masks alpha bits <<<"$c"
    check "info $file: header" test "$(info_row "$file" header)" = "$header"
    check "info $file: masks" test "$(info_row "$file" masks)" = "$masks"
    check "info $file: alpha $alpha" test "$(info_row "$file" alpha)" = "$alpha"
    # The pixels equal ImageMagick's reading of the same file; with alpha in
    # PNG and PAM when the file has an alpha mask.
    if [[ $alpha == yes ]]; then
      "$tool" export "$file" "$file.pam" >/dev/null 2>&1
      check "export $file to PAM: RGB_ALPHA" grep -qa 'TUPLTYPE RGB_ALPHA' "$file.pam"
      check "export $file to PAM: the peer's pixels" same_top_bits \
        <(convert "$file" -depth 8 rgba:-) <(tail -c $((5 * 3 * 4)) "$file.pam") "$bits"
      if "$tool" --version | grep -q "PNG support: yes"; then
        "$tool" export "$file" "$file.png" >/dev/null 2>&1
        check "export $file to PNG: the peer's pixels and alpha" same_top_bits \
          <(convert "$file" -depth 8 rgba:-) <(convert "$file.png" -depth 8 rgba:-) "$bits"
      fi
      "$tool" export "$file" "$file.ppm" >drop.out 2>&1
      check "export $file to PPM: alpha dropped with a warning" \
        grep -q "warning: the alpha channel is dropped" drop.out
    else
      "$tool" export "$file" "$file.ppm" >/dev/null 2>&1
      check "export $file: the peer's pixels" same_top_bits \
        <(convert "$file" -depth 8 rgb:-) <(tail -c $((5 * 3 * 3)) "$file.ppm") "$bits"
    fi
  done
  "$tool" info --json a4444.bmp >json.out 2>&1
  check "info --json: header kind" \
    grep -qF '"header": {"size": 124, "kind": "Windows V5, 124-byte header"}' json.out
  check "info --json: masks and alpha" grep -qF \
    '"masks": {"red": 3840, "green": 240, "blue": 15, "alpha": 61440}, "alpha": true' json.out

  # --strict opens only the classic variants, and the refusal says what the
  # file is and that bmpline reads it without the option.
  #   command | status | text
  strict=(
    "info --strict v5.bmp|1|found signature BM, Windows V5, 124-byte header, 24 bits per pixel"
    "info --strict v5.bmp|1|(bmpline reads it without --strict)"
    "export v5.bmp s.ppm --strict|1|IFF_ERR_NOTBMP"
    "convert v5.bmp s.bmp --strict|1|IFF_ERR_NOTBMP"
    "convert v5.bmp s.bmp|0|"
    "info jpeg.bmp|1|found signature BM, Windows V5, 124-byte header, 24 bits per pixel, compression 4 (JPEG)"
    "info --json jpeg.bmp|1|\"detail\": \"compression 4 (JPEG) is not read; found signature BM, Windows V5"
  )
  for c in "${strict[@]}"; do
    IFS='|' read -r cmd want text <<<"$c"
    # shellcheck disable=SC2086
    "$tool" $cmd >strict.out 2>&1
    rc=$?
    check "$cmd: status $want (got $rc)" test "$rc" -eq "$want"
    [[ -n $text ]] && check "$cmd: '$text'" grep -qF -- "$text" strict.out
  done
  check "--strict refusals write nothing" test ! -e s.ppm
  check "convert of a version 5 file: the same pixels" cmp -s \
    <(convert v5.bmp rgb:-) <(convert s.bmp rgb:-)
fi

# ---------------------------------------------------------------------------
# convert --bits: depths change only when the colours in use fit; 16- and
# 32-bit images stay so, with their masks and alpha, unless --bits says
# otherwise; at 24 bits alpha is dropped with a warning or composited over
# --background. The exported picture of OUT equals that of
# IN wherever the conversion goes through.

# same_view A B: both export to the same PPM.
same_view() {
  "$tool" export "$1" va.ppm >/dev/null 2>&1 && "$tool" export "$2" vb.ppm >/dev/null 2>&1 &&
    cmp -s va.ppm vb.ppm
}
# A 3-colour 24-bit image (4 x 2) and a 2-colour 8-bit one.
{
  printf 'BM\x46\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\x04\0\0\0\x02\0\0\0\x01\0\x18\0'
  printf '\0\0\0\0\x18\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0'
  printf '\x00\x00\xff\x00\xff\x00\x00\x00\xff\xff\x00\x00'
  printf '\xff\x00\x00\xff\x00\x00\x00\xff\x00\x00\x00\xff'
} >three24.bmp
"$tool" import <(printf 'P6\n2 1\n255\n\x10\x20\x30\x40\x50\x60') two24.bmp >/dev/null 2>&1
"$tool" convert two24.bmp two8.bmp --bits 8 >/dev/null 2>&1
# A 32-bit image whose alpha mask is set (a 40-byte header with alpha bit
# fields): half-transparent red, opaque green.
{
  printf 'BM\x4e\0\0\0\0\0\0\0\x46\0\0\0\x28\0\0\0\x02\0\0\0\x01\0\0\0\x01\0\x20\0'
  printf '\x06\0\0\0\x08\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0'
  printf '\0\0\xff\0\0\xff\0\0\xff\0\0\0\0\0\0\xff'
  printf '\x00\x00\xff\x80\x00\xff\x00\xff'
} >alpha32.bmp
pal4=$samples/pal4rle.bmp
rgb24=$samples/rgb24.bmp
#   what | input | arguments | status | text | bits of OUT | OUT compression
bits_cases=(
  "palette to fewer bits, colours fit|two8.bmp|--bits 1|0||1|0"
  "palette to fewer bits, too many colours|$pal8|--bits 4|1|holds 151 colours, and a 4-bit BMP holds at most 16||"
  "palette to more bits|$pal4|--bits 8|0||8|1"
  "palette to more bits, RLE8|$pal4|--bits 8 --rle|0||8|1"
  "palette to 24 bits|$pal8|--bits 24|0||24|0"
  "24 bits to a palette, colours fit|three24.bmp|--bits 4 --rle|0||4|2"
  "24 bits to a palette, too many colours|$rgb24|--bits 8|1|holds more than 256 colours||"
  "24 bits to 1 bit, too many colours|three24.bmp|--bits 1|1|holds 3 colours, and a 1-bit BMP holds at most 2||"
  "16 bits stay 16 bits|rgb16in.bmp||0||16|0"
  "16 bits to 24 bits|rgb16in.bmp|--bits 24|0||24|0"
  "16 bits to 32 bits|rgb16in.bmp|--bits 32|0||32|0"
  "32 bits with alpha stay 32, 124-byte header|alpha32.bmp||0||32|3"
  "32 bits with alpha to 5-6-5, alpha dropped|alpha32.bmp|--masks 565|0|warning: the alpha channel is dropped|16|3"
  "16 bits to a palette|rgb16in.bmp|--bits 1|0||1|0"
  "32 bits to 24 bits, alpha dropped|alpha32.bmp|--bits 24|0|warning: the alpha channel is dropped|24|0"
  "32 bits over a background|alpha32.bmp|--background white --bits 24|0||24|0"
  "32 bits over a background, 32 bits|alpha32.bmp|--background white|0||32|0"
  "RLE at 1 bit|$samples/pal1.bmp|--rle|1|run-length coding only at 4 and 8 bits||"
  "RLE at 24 bits|three24.bmp|--rle|1|run-length coding only at 4 and 8 bits||"
  "--bits 24 --rle|$pal8|--bits 24 --rle|2|no run-length coding at 24 bits||"
  "--bits 1 --rle|$pal8|--bits 1 --rle|2|no run-length coding at 1 bit per pixel||"
  "--bits 2|$pal8|--bits 2|2|--bits takes 1, 4, 8, 16, 24 or 32||"
  "--rle at 16 bits|rgb16in.bmp|--rle|1|run-length coding only at 4 and 8 bits||"
  "--background bad|alpha32.bmp|--background nosuch|2|--background needs||"
)
printf 'BM\x3e\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\x02\0\0\0\x01\0\0\0\x01\0\x10\0\0\0\0\0\x04\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x1f\x00\xe0\x03' >rgb16in.bmp
n=0
for c in "${bits_cases[@]}"; do
  IFS='|' read -r what input args want text bits comp <<<"$c"
  n=$((n + 1))
  rm -f "bits$n.bmp"
  # shellcheck disable=SC2086
  "$tool" convert "$input" "bits$n.bmp" $args >bits.out 2>&1
  rc=$?
  check "convert $what: status $want (got $rc)" test "$rc" -eq "$want"
  [[ -n $text ]] && check "convert $what: '$text'" grep -qF -- "$text" bits.out
  if [[ -n $bits ]]; then
    check "convert $what: $bits bits" test "$(od -An -tu2 -j 28 -N 2 "bits$n.bmp" | tr -d ' ')" = "$bits"
    check "convert $what: compression $comp" test "$(od -An -tu4 -j 30 -N 4 "bits$n.bmp" | tr -d ' ')" = "$comp"
    if [[ $input != alpha32.bmp ]]; then
      check "convert $what: the same picture" same_view "$input" "bits$n.bmp"
    fi
  else
    check "convert $what: nothing written" test ! -e "bits$n.bmp"
  fi
done
"$tool" convert alpha32.bmp over-white.bmp --background white --bits 24 >/dev/null 2>&1
# (255 * 128 + 255 * 127) / 255 = 255 and (0 * 128 + 255 * 127) / 255 = 127.
check "convert --background: composited pixels" \
  test "$(od -An -tx1 -j 54 -N 6 over-white.bmp | tr -d ' \n')" = 7f7fff00ff00
"$tool" convert alpha32.bmp dropped.bmp --bits 24 >/dev/null 2>&1
check "convert without --background: alpha dropped" \
  test "$(od -An -tx1 -j 54 -N 6 dropped.bmp | tr -d ' \n')" = 0000ff00ff00
no_leftovers "convert --bits"

# ---------------------------------------------------------------------------
# import: PAM input and output, --background, --format for the kind of IN.

pam() {  # pam TUPLTYPE DEPTH MAXVAL WIDTH HEIGHT: a PAM header
  printf 'P7\nWIDTH %s\nHEIGHT %s\nDEPTH %s\nMAXVAL %s\nTUPLTYPE %s\nENDHDR\n' "$4" "$5" "$2" "$3" "$1"
}
{ pam BLACKANDWHITE 1 1 4 1; printf '\0\1\0\1'; } >bw.pam
{ pam GRAYSCALE 1 255 2 1; printf '\x00\x80'; } >grey.pam
{ pam RGB 3 255 2 1; printf '\xff\x00\x00\x00\x00\xff'; } >rgb.pam
{ pam GRAYSCALE_ALPHA 2 255 2 1; printf '\x00\xff\xff\x00'; } >ga.pam
{ pam RGB_ALPHA 4 255 2 1; printf '\xff\x00\x00\x80\x00\x00\xff\xff'; } >rgba.pam
{ pam RGB_ALPHA 4 255 1 1; printf '\x10\x20\x30\xff'; } >opaque.pam
#   what | input | arguments | status | text | BMP bytes from 54 (palette, pixels)
import_cases=(
  "PAM black and white|bw.pam||0||00000000ffffff0050000000"
  "PAM grey|grey.pam||0||"
  "PAM colour|rgb.pam||0||0000ffff0000"
  "PAM with alpha, opaque|opaque.pam||0||302010"
  "PAM with alpha: 32 bits, masks in the 124-byte header|rgba.pam||0||0000ff0000ff0000ff000000000000ff"
  "PAM with alpha, --bits 24: alpha dropped|rgba.pam|--bits 24|0|the alpha channel is dropped|0000ffff0000"
  "PAM with alpha, --bits 8|rgba.pam|--bits 8|1|--background COLOUR composites them|"
  "PAM with alpha, os2v2|rgba.pam|--variant os2v2|1|needs the win3 variant (--background COLOUR composites it, --bits 24|"
  "PAM with alpha, --masks 565|rgba.pam|--masks 565|0|the alpha channel is dropped|00f80000e00700001f000000"
  "PAM colour, --bits 16|rgb.pam|--bits 16|0||"
  "--masks at 8 bits|rgb.pam|--bits 8 --masks 565|2|--masks goes with --bits 16 or 32|"
  "--rle at 32 bits|rgb.pam|--bits 32 --rle|2|only 4- and 8-bit images can be run-length coded|"
  "PAM with alpha over white|rgba.pam|--background white|0||7f7fffff0000"
  "PAM grey and alpha over red|ga.pam|--background red|0||0000000000ff"
  "PAM grey and alpha over black|ga.pam|--background black --bits 8|0||"
  "--format pam of a PAM|rgb.pam|--format pam|0||0000ffff0000"
  "--format png of a PAM|rgb.pam|--format png|1|is not a PNG file, which --format asks for|"
  "--format pgm of a PPM|pic.ppm|--format pgm|1|is not a PGM file|"
  "--format bogus|rgb.pam|--format bogus|2|unknown format 'bogus'|"
)
n=0
for c in "${import_cases[@]}"; do
  IFS='|' read -r what input args want text bytes <<<"$c"
  n=$((n + 1))
  rm -f "imp$n.bmp"
  # shellcheck disable=SC2086
  "$tool" import "$input" "imp$n.bmp" $args >imp.out 2>&1
  rc=$?
  check "import $what: status $want (got $rc)" test "$rc" -eq "$want"
  [[ -n $text ]] && check "import $what: '$text'" grep -qF -- "$text" imp.out
  if [[ -n $bytes ]]; then
    check "import $what: the stored bytes" \
      test "$(od -An -tx1 -j 54 -N $((${#bytes} / 2)) "imp$n.bmp" | tr -d ' \n')" = "$bytes"
  fi
  ((want != 0)) && check "import $what: nothing written" test ! -e "imp$n.bmp"
done
"$tool" info imp2.bmp >pamgrey.out 2>&1
check "import PAM grey: a grey image" grep -q "type         grey" pamgrey.out
"$tool" import - stdin-pam.bmp --format pam <rgb.pam >/dev/null 2>&1
check "import - --format pam" cmp -s stdin-pam.bmp imp3.bmp
# PAM output read back: the same picture.
"$tool" export "$rgb24" rgb24.pam >/dev/null 2>&1
"$tool" import rgb24.pam rgb24-back.bmp >/dev/null 2>&1
check "rgb24 -> PAM -> BMP: the same picture" same_view "$rgb24" rgb24-back.bmp
if "$tool" --version | grep -q "PNG support: yes" && ((magick)); then
  # A PNG with alpha becomes a 32-bit file with alpha, and exports back to
  # the same picture.
  "$tool" import alpha.png alpha-32.bmp --round >apng.out 2>&1
  check "import of a PNG with alpha: written" test $? -eq 0
  check "import of a PNG with alpha: 32 bits" \
    test "$(od -An -tu2 -j 28 -N 2 alpha-32.bmp | tr -d ' ')" = 32
  "$tool" export alpha-32.bmp alpha-back.png >/dev/null 2>&1
  # alpha.png holds 16-bit samples: equal within the rounding to 8 bits.
  check "PNG with alpha -> BMP -> PNG: equal" near_bytes \
    <(convert alpha.png -depth 8 rgba:-) <(convert alpha-back.png -depth 8 rgba:-)
  /usr/bin/python3 -c '
from PIL import Image
im = Image.new("RGBA", (3, 2))
for i, p in enumerate([(255, 0, 0, 255), (0, 255, 0, 128), (0, 0, 255, 0),
                       (10, 20, 30, 40), (200, 100, 50, 255), (1, 2, 3, 4)]):
    im.putpixel((i % 3, i // 3), p)
im.save("alpha8.png")' 2>/dev/null &&
    "$tool" import alpha8.png alpha8.bmp >/dev/null 2>&1 &&
    "$tool" export alpha8.bmp alpha8-back.png >/dev/null 2>&1
  check "8-bit PNG with alpha -> BMP -> PNG: equal" cmp -s \
    <(convert alpha8.png -depth 8 rgba:-) <(convert alpha8-back.png -depth 8 rgba:-)
  # --bits 16 --masks 565: what Pillow reads is the picture within the
  # rounding of 5 and 6 bits.
  "$tool" import opaque.png opaque-565.bmp --bits 16 --masks 565 >/dev/null 2>&1
  if /usr/bin/python3 -c 'import PIL' 2>/dev/null; then
    check "--bits 16 --masks 565: Pillow reads it within the rounding" \
      /usr/bin/python3 -c '
import sys
from PIL import Image
a = Image.open("opaque.png").convert("RGB").getdata()
b = Image.open("opaque-565.bmp").convert("RGB").getdata()
ok = len(a) == len(b) and all(
    abs(p[0] - q[0]) <= 8 and abs(p[1] - q[1]) <= 4 and abs(p[2] - q[2]) <= 8
    for p, q in zip(a, b))
sys.exit(0 if ok else 1)'
  fi
  "$tool" import alpha.png alpha-png.bmp --background '#fff' >/dev/null 2>&1
  check "import of a PNG with alpha over white: the peer's flattening" near_bytes \
    <(convert alpha.png -background white -flatten -depth 8 rgb:-) \
    <(convert alpha-png.bmp -depth 8 rgb:-)
fi
no_leftovers "import"

# ---------------------------------------------------------------------------
# Batch: --outdir DIR FILE... does every file on its own; -j N runs several
# at once and gives the same files.

mkdir -p batch && cp "$samples"/*.bmp batch/ && echo "not a bitmap" >batch/bad.bmp
good=(batch/pal1.bmp batch/pal4rle.bmp batch/pal8.bmp batch/rgb24.bmp)
# PNG, the default kind, where this build has it.
kind=pam
"$tool" --version | grep -q "PNG support: yes" && kind=png
for f in "${good[@]}"; do
  n=$(basename "$f" .bmp)
  "$tool" export "$f" "batch/$n.single.$kind" >/dev/null 2>&1
  "$tool" convert "$f" "batch/$n.single.bmp" --no-rle >/dev/null 2>&1
done
#   what | command | status | text in the messages
batches=(
  "export, one at a time|export --outdir bx1 --format $kind ${good[*]}|0|"
  "export, four at once|export --outdir bx4 -j 4 --format=$kind ${good[*]}|0|"
  "convert, two at once|convert --outdir bc2 -j 8 --no-rle ${good[*]}|0|"
  "a bad file among good ones|export --outdir bxbad --format ppm batch/bad.bmp ${good[*]}|1|batch/bad.bmp: IFF_ERR_READ"
  "two inputs of one name|export --outdir bxdup batch/pal8.bmp $pal8|1|would be written from both"
  "an output on an input|convert --outdir batch batch/pal8.bmp|1|is the input batch/pal8.bmp"
  "standard input|export --outdir bxin -|1|standard input cannot be one of several inputs"
  "-j without --outdir|convert $pal8 x.bmp -j 2|2|-j goes with --outdir"
  "--outdir without files|export --outdir bxnone|2|--outdir needs FILE..."
)
for c in "${batches[@]}"; do
  IFS='|' read -r what cmd want text <<<"$c"
  # shellcheck disable=SC2086
  "$tool" $cmd >batch.out 2>&1
  rc=$?
  check "batch, $what: status $want (got $rc)" test "$rc" -eq "$want"
  [[ -n $text ]] && check "batch, $what: '$text'" grep -qF -- "$text" batch.out
done
for f in "${good[@]}"; do
  n=$(basename "$f" .bmp)
  check "batch export of $n: as one export" cmp -s "bx1/$n.$kind" "batch/$n.single.$kind"
  check "batch export -j 4 of $n: as one export" cmp -s "bx4/$n.$kind" "batch/$n.single.$kind"
  check "batch convert -j 8 of $n: as one convert" cmp -s "bc2/$n.bmp" "batch/$n.single.bmp"
  check "a bad file among good ones: $n.ppm written" test -s "bxbad/$n.ppm"
done
check "two inputs of one name: nothing written" test ! -e bxdup
check "an output on an input: the input intact" cmp -s batch/pal8.bmp "$pal8"
# The shared corpus in one command: every file is written or named in a
# message.
corpus=$src/../shared/corpus
if [[ -f $corpus/MANIFEST.tsv ]]; then
  mapfile -t inputs < <(find "$corpus" -type f \( -iname '*.bmp' -o -iname '*.ico' -o -iname '*.ptr' \) | sort)
  "$tool" export --outdir corpus-pam --format pam -j 4 "${inputs[@]}" >corpus.out 2>&1
  missing=0
  for f in "${inputs[@]}"; do
    n=$(basename "$f")
    [[ -e corpus-pam/${n%.*}.pam || -e corpus-pam/${n%.*}-0.pam ]] && continue
    grep -qF "$f" corpus.out || missing=$((missing + 1))
  done
  check "batch export of the corpus (${#inputs[@]} files): each written or named ($missing not)" \
    test "$missing" -eq 0
  check "batch export of the corpus: most written" \
    test "$(find corpus-pam -name '*.pam' | wc -l)" -gt $((${#inputs[@]} / 2))
else
  echo "tool_files_test: the shared corpus is not there; its batch export skipped"
fi

finish
