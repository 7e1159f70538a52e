#!/usr/bin/env bash
# Instructions per pixel of every library read and write case on a small
# image (1000 x 750 pixels, 1-bit 2000 x 1500), counted by callgrind: a
# figure that stays the same on a busy or shared machine, so the effect of a
# change shows even where timings are noise. Only the operation itself is
# counted (opening, every line, closing), not the process or the setup.
#
#   scripts/bench_instructions.sh [--peers] [BUILD_DIR]
#
# BUILD_DIR defaults to build-bench (configured and built here, Release,
# when it has no benchmark yet). --peers counts the peer codecs too.
set -euo pipefail
cd "$(dirname "$0")/.."

peers=0
if [[ "${1:-}" == "--peers" ]]; then
  peers=1
  shift
fi
build=${1:-build-bench}
bench=$build/bench/bmpline_bench
if ! command -v valgrind >/dev/null; then
  echo "valgrind is needed (apt-get install valgrind)" >&2
  exit 1
fi
if [[ -f "$build/CMakeCache.txt" ]]; then
  cmake -S . -B "$build" -DBMPLINE_BUILD_BENCH=ON >/dev/null  # keeps its settings
else
  generator=()
  if command -v ninja >/dev/null; then generator=(-G Ninja); fi
  cmake -S . -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DBMPLINE_BUILD_BENCH=ON -DBMPLINE_BUILD_TESTS=OFF -DBMPLINE_BUILD_TOOLS=OFF \
    -DBMPLINE_BUILD_FUZZERS=OFF >/dev/null
fi
cmake --build "$build" --target bmpline_bench >/dev/null

dir=$(mktemp -d "${TMPDIR:-/tmp}/bmpline-instr-XXXXXX")
trap 'rm -rf "$dir"' EXIT
"$bench" --generate --small --dir "$dir"

pattern='^bmpline\.(read|write)\.'
if ((peers)); then pattern='^[a-z]+\.(read|write)\.'; fi

printf '%-28s %14s %10s %12s\n' case instructions pixels instr/pixel
for c in $("$bench" --list | grep -E "$pattern"); do
  out=$dir/callgrind.out
  rm -f "$out"
  if ! valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$out" \
      "$bench" --case "$c" --small --dir "$dir" --reps 1 >"$dir/stdout" 2>"$dir/stderr"; then
    if grep -q "^RESULT 0" "$dir/stdout"; then
      printf '%-28s %14s %10s %12s\n' "$c" - - "n/a"
      continue
    fi
    echo "callgrind failed on $c:" >&2
    cat "$dir/stderr" >&2
    exit 1
  fi
  ir=$(awk '/^totals:/ {print $2; exit}' "$out")
  px=$("$bench" --pixels "$c" --small)
  awk -v c="$c" -v ir="$ir" -v px="$px" \
    'BEGIN { printf "%-28s %14d %10d %12.2f\n", c, ir, px, ir / px }'
done
