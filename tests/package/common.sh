# shellcheck shell=bash disable=SC2154
# Shared by check_linux.sh and check_deb.sh: counting checks, and using an
# unpacked tree. Needs work, src, cc, cmake and sample set by the caller
# (hence SC2154).
passed=0 failed=0
ok() { passed=$((passed + 1)); echo "ok: $*"; }
bad() { failed=$((failed + 1)); echo "FAIL: $*" >&2; }
check() {  # check WHAT CMD...
  local what=$1
  shift
  if "$@" >"$work/last.out" 2>&1; then ok "$what"; else bad "$what"; cat "$work/last.out" >&2; fi
}
missing() {
  echo "skipped: $*"
  [[ "${CI:-}" != true ]] || bad "$* (CI=true)"
}
holds() {  # holds LISTING WHAT PATH...: every path listed, and nothing of the tests
  local listing=$1 what=$2 p missing_paths=()
  shift 2
  for p in "$@"; do
    grep -qx "$p" "$listing" || missing_paths+=("$p")
  done
  if ((${#missing_paths[@]})); then
    bad "$what lacks ${missing_paths[*]}"
  else
    ok "$what holds the $# files it should"
  fi
  if grep -Eq '(^|/)(gtest|gmock|test_[a-z_]+|googletest)' "$listing"; then
    bad "$what holds test files: $(grep -E 'gtest|gmock|test_' "$listing" | head -3 | tr '\n' ' ')"
  else
    ok "$what holds nothing of the tests"
  fi
}
uses() {  # uses ROOT LIBDIR WHAT: the unpacked tree works where it lies
  local root=$1 libdir=$2 what=$3
  check "$what: the tool runs from the unpacked tree" "$root/bin/bmpline" info "$sample"
  check "$what: find_package finds the unpacked tree" \
    "$cmake" -S "$src/tests/consumer" -B "$work/$what-cmake" -DCMAKE_PREFIX_PATH="$root" \
    -DCMAKE_C_COMPILER="$cc"
  check "$what: consumer builds with find_package" "$cmake" --build "$work/$what-cmake"
  check "$what: consumer (find_package) copies pal8.bmp" \
    "$work/$what-cmake/consumer" "$sample" "$work/$what-cmake.bmp"
  if command -v pkg-config >/dev/null; then
    # shellcheck disable=SC2046
    check "$what: consumer builds with pkg-config" \
      "$cc" -std=c99 -o "$work/$what-pc" "$src/tests/consumer/consumer.c" \
      $(pkg-config --cflags --libs bmpline) -Wl,-rpath,"$libdir"
    check "$what: consumer (pkg-config) copies pal8.bmp" \
      "$work/$what-pc" "$sample" "$work/$what-pc.bmp"
  fi
}
