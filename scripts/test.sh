#!/usr/bin/env bash
# Builds the library, the tool and every test, and runs the whole suite.
#   scripts/test.sh              normal build (build/)
#   scripts/test.sh --sanitize   AddressSanitizer + UndefinedBehaviorSanitizer (build-asan/)
#   scripts/test.sh --tsan       ThreadSanitizer, the library and its tests only
#                                (build-tsan/); runs the tests of handles on
#                                several threads unless ctest arguments follow
# Extra arguments after the options go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."

dir=build
# The install test covers the static library too.
cmake_args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DBMPLINE_INSTALL_STATIC=ON)
if [[ "${1:-}" == "--sanitize" ]]; then
  shift
  dir=build-asan
  cmake_args=(-DCMAKE_BUILD_TYPE=Debug -DBMPLINE_SANITIZE=ON -DBMPLINE_INSTALL_STATIC=ON)
  if command -v clang++ >/dev/null; then
    cmake_args+=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
  fi
fi
ctest_args=("$@")
if [[ "${1:-}" == "--tsan" ]]; then
  shift
  dir=build-tsan
  cmake_args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DBMPLINE_TSAN=ON
              -DBMPLINE_BUILD_TOOLS=OFF -DBMPLINE_BUILD_FUZZERS=OFF)
  if command -v clang++ >/dev/null; then
    cmake_args+=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
  fi
  ctest_args=("$@")
  if ((${#ctest_args[@]} == 0)); then ctest_args=(-R '^Threads\.'); fi
fi
if [[ "${CI:-}" == "true" ]]; then
  cmake_args+=(-DBMPLINE_WERROR=ON)
fi
generator=()
if command -v ninja >/dev/null; then generator=(-G Ninja); fi

# The configure output is kept quiet, except for what is left out of the
# suite (GoogleTest missing; under CI=true that stops the configure step).
configure_log=$(mktemp)
trap 'rm -f "$configure_log"' EXIT
cmake -S . -B "$dir" "${generator[@]}" "${cmake_args[@]}" >"$configure_log"
grep -h '^-- bmpline: GoogleTest' "$configure_log" >&2 || true
cmake --build "$dir" --parallel
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# The large-image tests (label "large") make whole passes over gigabytes in
# the optimised build only; the sanitizer builds take their seeks and bands.
large_full=0
if [[ "$dir" == build ]]; then large_full=1; fi
export BMPLINE_LARGE_FULL="${BMPLINE_LARGE_FULL:-$large_full}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"
ctest --test-dir "$dir" --output-on-failure --parallel "$(nproc 2>/dev/null || echo 2)" "${ctest_args[@]}"
