#!/usr/bin/env bash
# The tool's file rules, one row each: an output holds its old content or
# the complete new one, never a part; devices, pipes and sockets are written
# straight through; no output lands on the input; stream input is bounded;
# temporary files are found through their directory; a directory that
# refuses is named. Rows that need what the machine may not allow (a private
# mount namespace, mknod, setpriv) are skipped with a message.
#   tests/tool_rules_test.sh PATH/TO/bmpline [SOURCE_DIR]
set -u

# shellcheck source=tests/tool_common.sh
source "$(dirname "$0")/tool_common.sh" "$@"
skip() { echo "$test_name: skipped: $*"; }

pal8=$samples/pal8.bmp
# 24-bit pictures: one large enough that writing it takes a while (72 MB,
# so that its temporary file is seen even on a busy machine, now that the
# library writes it in a few milliseconds), one for the signal trials
# (6 MB), and a small one (300 KB) for the full file system.
picture() {  # picture NAME WIDTH HEIGHT
  { printf 'P6\n%d %d\n255\n' "$2" "$3"; head -c $(($2 * $3 * 3)) /dev/urandom; } >"$1.ppm"
  "$tool" import "$1.ppm" "$1.bmp" >/dev/null 2>&1
  rm -f "$1.ppm"
}
picture big 6000 4000
picture kill 2000 1000
picture mid 400 250

# during.py ACTION DIR COMMAND...: runs the tool, stops it as soon as a
# temporary file shows in DIR, does ACTION, lets it go on and prints its
# exit status (negative: the signal that ended it).
cat >during.py <<'EOF'
import glob, os, signal, subprocess, sys, time
action, folder, cmd = sys.argv[1], sys.argv[2], sys.argv[3:]
p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=open("during.err", "w"))
seen = False
while p.poll() is None:
    temps = glob.glob(os.path.join(folder, "*.tmp"))
    if temps:
        os.kill(p.pid, signal.SIGSTOP)
        seen = True
        break
if not seen:
    print("never-seen")
    sys.exit(0)
if action == "mode":
    print("mode %o" % (os.stat(temps[0]).st_mode & 0o777))
elif action == "symlink":
    # The name of the output now leads to another file.
    os.rename(os.path.join(folder, "t.bmp"), os.path.join(folder, "moved.bmp"))
    os.symlink("../victim.txt", os.path.join(folder, "t.bmp"))
elif action == "swapdir":
    os.rename(folder, folder + ".old")
    os.makedirs(folder + ".elsewhere")
    os.symlink(os.path.basename(folder) + ".elsewhere", folder)
elif action == "swapdir-term":
    os.rename(folder, folder + ".old")
    os.makedirs(folder + ".elsewhere")
    os.symlink(os.path.basename(folder) + ".elsewhere", folder)
    os.kill(p.pid, signal.SIGTERM)
os.kill(p.pid, signal.SIGCONT)
print("status", p.wait())
EOF

# ---------------------------------------------------------------------------
# The rows: what | function. Each function answers 0 when the rule holds,
# else prints why.

# The file system fills while a file with two links is being rewritten:
# the temporary file fits, the new content in place does not.
full_file_system() {
  if ! unshare -m true 2>/dev/null; then
    skip "full file system: no private mount namespace here (unshare -m)"
    return 0
  fi
  mkdir -p full
  unshare -m bash -c '
    mount -t tmpfs -o size=2m tmpfs full || exit 77
    cp "$1" full/t1 && ln full/t1 full/t2
    dd if=/dev/zero of=full/fill bs=64k >/dev/null 2>&1
    # Room for the temporary file and half of the new content again.
    truncate -s -$(( $(stat -c %s "$2") * 3 / 2 )) full/fill
    "$3" convert "$2" full/t1 >full.err 2>&1
    echo "status $?" >full.out
    cmp -s full/t1 "$1" && cmp -s full/t2 "$1" && echo "old kept" >>full.out
    ls full | grep -c "\.tmp$" >>full.out
  ' _ "$pal8" mid.bmp "$tool"
  local rc=$?
  if ((rc == 77)); then
    skip "full file system: cannot mount a tmpfs here"
    return 0
  fi
  grep -q "status 1" full.out || { echo "not refused: $(cat full.out full.err)"; return 1; }
  grep -q "old kept" full.out || { echo "the links lost their content: $(cat full.err)"; return 1; }
  grep -q "^0$" full.out || { echo "a temporary file was left"; return 1; }
}

# Signals at random moments while a file with two links is rewritten: each
# run leaves the old content or the new one. SIGKILL cannot be waited for:
# its trials count how often it lands in the copy in place.
signals_on_hard_link() {
  python3 - "$tool" "$pal8" kill.bmp <<'EOF' >kills.out 2>&1
import filecmp, glob, os, random, signal, subprocess, sys, time
tool, old, new = sys.argv[1:]
old_bytes = open(old, "rb").read()
new_bytes = open(new, "rb").read()
os.makedirs("k", exist_ok=True)
def reset():
    with open("k/t1", "wb") as f:
        f.write(old_bytes)
    if not os.path.exists("k/t2"):
        os.link("k/t1", "k/t2")
def run(sig, delay):
    reset()
    p = subprocess.Popen([tool, "convert", new, "k/t1"],
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(delay)
    try:
        p.send_signal(sig)
    except ProcessLookupError:
        pass
    rc = p.wait()
    got = open("k/t1", "rb").read()
    whole = got == old_bytes or got == new_bytes
    same = os.stat("k/t1").st_ino == os.stat("k/t2").st_ino
    return rc, whole and same, not glob.glob("k/*.tmp")
spans = []
for i in range(3):
    start = time.time()
    run(signal.SIGCONT, 0)
    spans.append(time.time() - start)
span = sorted(spans)[1]
sigs = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGPIPE]
random.seed(21)
half = landed = 0
trials = 240
for i in range(trials):
    rc, whole, clean = run(sigs[i % 4], random.uniform(0, span))
    landed += rc < 0
    half += not (whole and clean)
print("catchable signals: %d trials, %d ended by the signal, %d left half "
      "a file or a temporary file" % (trials, landed, half))
kills = 40
mixed = 0
for i in range(kills):
    rc, whole, clean = run(signal.SIGKILL, random.uniform(0, span))
    mixed += not whole
    for t in glob.glob("k/*.tmp"):
        os.unlink(t)
print("SIGKILL: %d of %d trials landed in the copy in place" % (mixed, kills))
EOF
  cat kills.out
  grep -q " 0 left half" kills.out
}

# The output's name is replaced by a symbolic link during the run: the
# file the link leads to is not written.
symlink_swap() {
  rm -rf sw victim.txt && mkdir sw
  echo "victim" >victim.txt
  cp "$pal8" sw/t.bmp && ln sw/t.bmp sw/t2.bmp
  python3 during.py symlink sw "$tool" convert big.bmp sw/t.bmp >sw.out
  grep -q never-seen sw.out && { echo "the temporary file never showed"; return 1; }
  echo victim | cmp -s - victim.txt || { echo "victim.txt was written"; return 1; }
  grep -q "status 1" sw.out || { echo "not reported: $(cat sw.out during.err)"; return 1; }
  cmp -s sw/t2.bmp "$pal8" || { echo "the other link changed"; return 1; }
}

# A file of mode 600 with two links: its temporary file is 600 too.
hard_link_mode() {
  rm -rf hm && mkdir hm
  cp "$pal8" hm/t.bmp && chmod 600 hm/t.bmp && ln hm/t.bmp hm/t2.bmp
  python3 during.py mode hm "$tool" convert big.bmp hm/t.bmp >hm.out
  grep -q "mode 600" hm.out || { echo "temporary file: $(cat hm.out)"; return 1; }
  grep -q "status 0" hm.out || { echo "failed: $(cat during.err)"; return 1; }
  [[ $(stat -c %a hm/t.bmp) == 600 ]] || { echo "mode changed"; return 1; }
}

# A character device (1,3, the null device, made here) as output.
null_device() {
  rm -rf dev && mkdir dev
  if ! mknod dev/null c 1 3 2>/dev/null; then
    skip "character device: mknod is not allowed here"
    return 0
  fi
  local c
  for c in "convert $pal8 dev/null" "convert $pal8 dev/null --rle" \
    "export $pal8 dev/null --format ppm" "import pic.ppm dev/null"; do
    # shellcheck disable=SC2086
    "$tool" $c >dev.err 2>&1 || { echo "$c: $(cat dev.err)"; return 1; }
  done
  [[ -c dev/null ]] || { echo "the device was replaced"; return 1; }
  [[ -z $(ls dev | grep -v '^null$') ]] || { echo "files left: $(ls dev)"; return 1; }
}

# Names that resolve to a pipe or a socket: /dev/stdout, /dev/fd/N,
# /proc/self/fd/N.
pipe_names() {
  "$tool" convert "$pal8" ref.bmp
  local name
  for name in /dev/stdout /proc/self/fd/1; do
    "$tool" convert "$pal8" "$name" 2>pipe.err | cat >p.bmp
    cmp -s p.bmp ref.bmp || { echo "$name: $(cat pipe.err)"; return 1; }
  done
  "$tool" convert "$pal8" >(cat >fdn.bmp) 2>pipe.err || { echo "/dev/fd/N: $(cat pipe.err)"; return 1; }
  sleep 0.2
  cmp -s fdn.bmp ref.bmp || { echo "/dev/fd/N: not the same file"; return 1; }
  python3 - "$tool" "$pal8" <<'EOF' >sock.out 2>&1
import socket, subprocess, sys
a, b = socket.socketpair()
p = subprocess.Popen([sys.argv[1], "convert", sys.argv[2], "/dev/stdout"], stdout=a)
a.close()
got = b""
while True:
    chunk = b.recv(65536)
    if not chunk:
        break
    got += chunk
print("status", p.wait(), "bytes", len(got))
EOF
  grep -q "status 0 bytes $(stat -c %s ref.bmp)" sock.out || { echo "socket: $(cat sock.out)"; return 1; }
}

# Standard output that is the input file: refused, the input intact.
stdout_is_input() {
  cp "$pal8" c.bmp
  "$tool" convert c.bmp - --bits 24 1<>c.bmp 2>si.err
  (($? == 1)) || { echo "1<>: not refused"; return 1; }
  "$tool" convert c.bmp - >>c.bmp 2>si.err
  (($? == 1)) || { echo ">>: not refused"; return 1; }
  "$tool" convert c.bmp /dev/stdout 1<>c.bmp 2>si.err
  (($? == 1)) || { echo "/dev/stdout: not refused"; return 1; }
  cmp -s c.bmp "$pal8" || { echo "the input changed"; return 1; }
  grep -q "input" si.err || { echo "the message: $(cat si.err)"; return 1; }
}

# A stream is read up to --max-input; a temporary directory that fills up
# is reported with the system's reason.
bounded_input() {
  yes | head -c 3000000 | "$tool" info - --max-input 1M >mi.out 2>&1
  (($? == 1)) || { echo "not refused: $(cat mi.out)"; return 1; }
  grep -q "more than 1 MiB" mi.out || { echo "the message: $(cat mi.out)"; return 1; }
  "$tool" info - --max-input 1X </dev/null >mi.out 2>&1
  (($? == 2)) || { echo "bad size accepted"; return 1; }
  if ! unshare -m true 2>/dev/null; then
    skip "full temporary directory: no private mount namespace here (unshare -m)"
    return 0
  fi
  mkdir -p spill
  unshare -m bash -c '
    mount -t tmpfs -o size=8m tmpfs spill || exit 77
    head -c 70000000 /dev/zero | TMPDIR=$PWD/spill "$1" info - >spill.out 2>&1
    echo "status $?" >>spill.out
  ' _ "$tool"
  (($? == 77)) && { skip "full temporary directory: cannot mount a tmpfs"; return 0; }
  grep -q "status 1" spill.out || { echo "not refused: $(cat spill.out)"; return 1; }
  grep -q "No space left on device" spill.out || { echo "the reason: $(cat spill.out)"; return 1; }
}

# The output's directory is renamed and replaced by a link during the run:
# no temporary file is left, whether the run finishes or is stopped.
swapped_directory() {
  local how
  for how in swapdir swapdir-term; do
    rm -rf od od.old od.elsewhere && mkdir od
    python3 during.py "$how" od "$tool" convert big.bmp od/out.bmp >od.out
    grep -q never-seen od.out && { echo "the temporary file never showed"; return 1; }
    left=$(find od.old od.elsewhere -name '*.tmp')
    [[ -z $left ]] || { echo "$how: left $left ($(cat od.out))"; return 1; }
  done
}

# A writable file in a directory that takes no new file: the message names
# the directory. Root may write anywhere, so this runs as nobody.
read_only_directory() {
  # As root, through setpriv; any other user is refused by the mode itself.
  local as=()
  if (($(id -u) == 0)); then
    if ! command -v setpriv >/dev/null; then
      skip "read-only directory: setpriv not found (util-linux)"
      return 0
    fi
    as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  fi
  # The build tree may lie where that user cannot go (a clone in a private
  # temporary folder): a copy of the tool and its library here serves.
  local run=$tool
  if ((${#as[@]})); then
    chmod 755 . && rm -rf ro-bin && mkdir ro-bin && cp "$tool" ro-bin/ &&
      ldd "$tool" | awk '/libbmpline/ { print $3 }' | xargs -r cp -t ro-bin/ &&
      chmod -R a+rX ro-bin || return 1
    run=$PWD/ro-bin/$(basename "$tool")
    as=(env LD_LIBRARY_PATH="$PWD/ro-bin" "${as[@]}")
    if ! "${as[@]}" "$run" --version >/dev/null 2>&1; then
      skip "read-only directory: user 65534 cannot run the tool from $PWD"
      return 0
    fi
  fi
  rm -rf ro && mkdir ro
  cp "$pal8" ro/out.bmp && cp "$pal8" in.bmp
  chmod 666 ro/out.bmp && chmod 644 in.bmp && chmod 555 ro && chmod 755 .
  "${as[@]}" "$run" convert in.bmp ro/out.bmp --bits 24 >ro.err 2>&1
  local rc=$?
  chmod 755 ro
  ((rc == 1)) || { echo "status $rc: $(cat ro.err)"; return 1; }
  grep -q "^bmpline: ro: .*directory" ro.err || { echo "the message: $(cat ro.err)"; return 1; }
  cmp -s ro/out.bmp "$pal8" || { echo "the file changed"; return 1; }
  # A file with two links is written in place: its directory need not take
  # a new file.
  chmod 755 ro && ln ro/out.bmp ro/link.bmp && chmod 555 ro
  "${as[@]}" "$run" convert in.bmp ro/out.bmp --bits 24 >ro.err 2>&1
  rc=$?
  chmod 755 ro
  ((rc == 0)) || { echo "two links: status $rc: $(cat ro.err)"; return 1; }
  cmp -s ro/out.bmp ro/link.bmp && ! cmp -s ro/out.bmp "$pal8" ||
    { echo "two links: not written in place"; return 1; }
}

printf 'P6\n2 1\n255\n\xff\x00\x00\x00\xff\x00' >pic.ppm
rows=(
  "a full file system keeps both links' old content|full_file_system"
  "signals on the hard-link path leave no half file|signals_on_hard_link"
  "a symbolic link swapped in is not followed|symlink_swap"
  "the temporary file has the target's mode|hard_link_mode"
  "a character device is written straight through|null_device"
  "names of pipes and sockets are written straight through|pipe_names"
  "standard output that is the input is refused|stdout_is_input"
  "stream input is bounded, its spill errors named|bounded_input"
  "a swapped directory leaves no temporary file|swapped_directory"
  "a read-only directory is named as the directory|read_only_directory"
)
for row in "${rows[@]}"; do
  IFS='|' read -r what fn <<<"$row"
  # A row prints only why it failed, why it was skipped, or its figures.
  if said=$("$fn" 2>&1); then
    pass
    [[ -z $said ]] || echo "$said"
  else
    fail "$what: $said"
  fi
done
no_leftovers "file rules"

finish
