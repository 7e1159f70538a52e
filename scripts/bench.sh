#!/usr/bin/env bash
# Builds the library and its benchmark (Release) and runs every case once:
# the I/O floors, bmpline's reading, writing and seeking, and the peer codecs
# whose development packages are installed (stb_image, OpenCV, FreeImage).
# The figures go to the terminal and to BUILD_DIR/bench-results.txt; then
# scripts/bench_chart.sh BUILD_DIR/bench-results.txt draws docs/bench.png.
#
#   scripts/bench.sh [--install-peers] [BUILD_DIR] [-- BENCHMARK OPTIONS]
#
# BUILD_DIR defaults to build-bench. --install-peers first installs the
# peers and gnuplot with apt-get (as root). Benchmark options: --reps N
# (runs per case and round, default 5), --rounds R (rounds over all cases,
# default 3; each case keeps its best), --dir DIR (where the images go,
# default a new folder under $TMPDIR or /tmp), --keep, --small.
# The images take about 300 MB and one output file up to 144 MB more.
set -euo pipefail
cd "$(dirname "$0")/.."

install_peers=0
if [[ "${1:-}" == "--install-peers" ]]; then
  install_peers=1
  shift
fi
build=build-bench
if [[ $# -gt 0 && "$1" != "--" ]]; then
  build=$1
  shift
fi
if [[ "${1:-}" == "--" ]]; then shift; fi

if ((install_peers)); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends libstb-dev libopencv-dev \
    libfreeimage-dev gnuplot-nox >/dev/null
fi

tmp=${TMPDIR:-/tmp}
free_kb=$(df -Pk "$tmp" | awk 'NR == 2 {print $4}')
if [[ -n "$free_kb" && "$free_kb" -lt 1048576 ]]; then
  echo "bench: $tmp has less than 1 GiB free; set TMPDIR to a roomier place" >&2
  exit 1
fi

if [[ -f "$build/CMakeCache.txt" ]]; then
  # A build folder that exists keeps its settings; only the benchmark is
  # turned on. Figures are only meaningful from an optimised build.
  cmake -S . -B "$build" -DBMPLINE_BUILD_BENCH=ON >/dev/null
  type=$(awk -F= '/^CMAKE_BUILD_TYPE:/ {print $2}' "$build/CMakeCache.txt")
  if [[ "$type" != "Release" ]]; then
    echo "bench: $build is a '$type' build, not Release; its figures are not comparable" >&2
  fi
else
  generator=()
  if command -v ninja >/dev/null; then generator=(-G Ninja); fi
  cmake -S . -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DBMPLINE_BUILD_BENCH=ON -DBMPLINE_BUILD_TESTS=OFF -DBMPLINE_BUILD_TOOLS=OFF \
    -DBMPLINE_BUILD_FUZZERS=OFF >/dev/null
fi
cmake --build "$build" --target bmpline_bench

"$build/bench/bmpline_bench" "$@" | tee "$build/bench-results.txt"
echo "bench: figures in $build/bench-results.txt; chart: scripts/bench_chart.sh $build/bench-results.txt"
