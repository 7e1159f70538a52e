#!/usr/bin/env bash
# Builds the fuzz targets with Clang in build-fuzz/ (libFuzzer with
# AddressSanitizer and UndefinedBehaviorSanitizer, and the MemorySanitizer
# replay drivers), replays the committed corpus and regression files, then
# fuzzes each target for a bounded time.
#
#   scripts/fuzz.sh [SECONDS] [-- extra libFuzzer options]
#
# SECONDS is the time per target (default 120). FUZZ_JOBS=N runs N workers
# per target (libFuzzer's fork mode) for longer local runs. Inputs found
# during the run go to build-fuzz/corpus-new/<target>, crashes and leaks to
# build-fuzz/findings/<target>; the committed corpus is not changed.
#
# Exits nonzero on any finding; prints the executions of each target.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=120
if [[ $# -gt 0 && "$1" != "--" ]]; then
  seconds="$1"
  shift
fi
[[ "${1:-}" == "--" ]] && shift
extra=("$@")
jobs="${FUZZ_JOBS:-1}"
targets=(read write)
declare -A max_len=([read]=65536 [write]=8192)

dir=build-fuzz
generator=()
if command -v ninja >/dev/null; then generator=(-G Ninja); fi
cmake -S . -B "$dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DBMPLINE_LIBFUZZER=ON -DBMPLINE_FUZZ_MSAN=ON \
  -DBMPLINE_BUILD_TESTS=OFF -DBMPLINE_BUILD_TOOLS=OFF >/dev/null
build_targets=()
for t in "${targets[@]}"; do build_targets+=("fuzz_$t" "fuzz_${t}_msan"); done
cmake --build "$dir" --parallel --target "${build_targets[@]}"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export MSAN_OPTIONS="${MSAN_OPTIONS:-abort_on_error=1}"

status=0
inputs() {  # the committed corpus and regression files of one target
  find "fuzz/corpus/$1" "fuzz/regressions/$1" -type f ! -name '.*' | sort
}

echo "=== replaying the corpus and the regression files"
for t in "${targets[@]}"; do
  mapfile -t files < <(inputs "$t")
  if ! "$dir/fuzz/fuzz_$t" -runs=1 "${files[@]}" >"$dir/replay-$t.log" 2>&1; then
    echo "fuzz_$t: replay FAILED (see $dir/replay-$t.log)"
    tail -n 30 "$dir/replay-$t.log"
    status=1
  else
    echo "fuzz_$t: ${#files[@]} inputs replayed under ASan + UBSan"
  fi
  if ! "$dir/fuzz/fuzz_${t}_msan" "fuzz/corpus/$t" "fuzz/regressions/$t" \
       >"$dir/replay-$t-msan.log" 2>&1; then
    echo "fuzz_${t}_msan: replay FAILED (see $dir/replay-$t-msan.log)"
    tail -n 30 "$dir/replay-$t-msan.log"
    status=1
  else
    echo "fuzz_${t}_msan: $(tail -n 1 "$dir/replay-$t-msan.log") under MSan"
  fi
done
[[ $status -eq 0 ]] || exit $status

echo "=== fuzzing each target for ${seconds} s (${jobs} worker(s) each)"
pids=()
for t in "${targets[@]}"; do
  work="$dir/corpus-new/$t"
  findings="$dir/findings/$t"
  rm -rf "$findings"
  mkdir -p "$work" "$findings"
  opts=(-max_total_time="$seconds" -max_len="${max_len[$t]}" -timeout=10
        -rss_limit_mb=4096 -dict=fuzz/bmp.dict -print_final_stats=1
        -artifact_prefix="$findings/")
  if [[ "$jobs" -gt 1 ]]; then opts+=(-fork="$jobs" -ignore_crashes=0); fi
  (cd . && "$dir/fuzz/fuzz_$t" "${opts[@]}" "${extra[@]}" \
      "$work" "fuzz/corpus/$t" "fuzz/regressions/$t" >"$dir/fuzz-$t.log" 2>&1) &
  pids+=($!)
done
for i in "${!targets[@]}"; do
  t="${targets[$i]}"
  if ! wait "${pids[$i]}"; then
    echo "fuzz_$t: the fuzzer stopped with a finding (see $dir/fuzz-$t.log)"
    grep -E "ERROR|check failed|SUMMARY|Test unit written" "$dir/fuzz-$t.log" | head -n 20 || true
    status=1
  fi
  if [[ -n "$(ls -A "$dir/findings/$t")" ]]; then
    echo "fuzz_$t: findings in $dir/findings/$t:"
    ls "$dir/findings/$t"
    status=1
  fi
done

echo "=== executions per target (${seconds} s, ${jobs} worker(s))"
total=0
for t in "${targets[@]}"; do
  log="$dir/fuzz-$t.log"
  runs=$( (grep -Eo 'stat::number_of_executed_units: [0-9]+' "$log" || true) |
          awk '{s += $2} END {print s + 0}')
  if [[ "$runs" -eq 0 ]]; then
    # Fork mode reports its progress lines only.
    runs=$( (grep -Eo '^#[0-9]+' "$log" || true) | tail -n 1 | tr -d '#')
    runs=${runs:-0}
  fi
  cov=$( (grep -Eo 'cov: [0-9]+' "$log" || true) | tail -n 1 | awk '{print $2}')
  printf 'fuzz_%-6s %12d executions  (%d/s), coverage %s edges\n' \
    "$t" "$runs" $((runs / (seconds > 0 ? seconds : 1))) "${cov:-?}"
  total=$((total + runs))
done
printf 'total        %12d executions\n' "$total"
exit $status
