#!/usr/bin/env bash
# Line and branch coverage of src/ reached by the unit tests and the replay
# of the fuzz corpus: a GCC build with --coverage in build-cov/, then gcovr.
#
#   scripts/coverage.sh            summary on the terminal
#   scripts/coverage.sh --html     also build-cov/coverage/index.html
#
# Installs gcovr with apt-get when it is missing (as root).
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v gcovr >/dev/null; then
  if [[ $(id -u) -eq 0 ]] && command -v apt-get >/dev/null; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends gcovr >/dev/null
  else
    echo "gcovr is needed (apt-get install gcovr)" >&2
    exit 1
  fi
fi

dir=build-cov
generator=()
if command -v ninja >/dev/null; then generator=(-G Ninja); fi
cmake -S . -B "$dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
  -DCMAKE_C_FLAGS="--coverage -O0" -DCMAKE_CXX_FLAGS="--coverage -O0" \
  -DCMAKE_EXE_LINKER_FLAGS=--coverage -DCMAKE_SHARED_LINKER_FLAGS=--coverage \
  -DBMPLINE_BUILD_FUZZERS=ON >/dev/null
cmake --build "$dir" --parallel
find "$dir" -name '*.gcda' -delete
ctest --test-dir "$dir" -L unit --output-on-failure --parallel "$(nproc 2>/dev/null || echo 2)" \
  >"$dir/ctest.log" 2>&1 || { tail -n 40 "$dir/ctest.log"; echo "tests failed" >&2; exit 1; }
tail -n 3 "$dir/ctest.log"

args=(--root . --filter 'src/' --object-directory "$dir" --exclude-unreachable-branches
      --exclude-throw-branches)
echo "=== coverage of src/ (unit tests + fuzz corpus replay)"
gcovr "${args[@]}" --branches >"$dir/coverage-branches.txt"
gcovr "${args[@]}" --print-summary >"$dir/coverage.txt"
echo "--- lines, per file"
sed -n '/^File/,$p' "$dir/coverage.txt"
echo "--- branches, per file"
sed -n '/^File/,$p' "$dir/coverage-branches.txt" | grep -v '^lines:\|^branches:'
if [[ "${1:-}" == "--html" ]]; then
  mkdir -p "$dir/coverage"
  gcovr "${args[@]}" --html-details "$dir/coverage/index.html"
  echo "report: $dir/coverage/index.html"
fi
