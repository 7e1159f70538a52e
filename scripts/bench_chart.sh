#!/usr/bin/env bash
# Draws the benchmark's comparison of bmpline with the peer codecs and the
# read() / write() floor as a PNG bar chart (gnuplot, Debian's gnuplot-nox).
#
#   scripts/bench_chart.sh [RESULTS] [PNG]
#
# RESULTS is what scripts/bench.sh wrote (default build-bench/bench-results.txt);
# PNG defaults to docs/bench.png. Missing figures (a peer that cannot read or
# write a form) are left out.
set -euo pipefail
cd "$(dirname "$0")/.."

results=${1:-build-bench/bench-results.txt}
png=${2:-docs/bench.png}
if ! command -v gnuplot >/dev/null; then
  echo "gnuplot is needed (apt-get install gnuplot-nox)" >&2
  exit 1
fi
if ! grep -q '^# chart: ' "$results"; then
  echo "no chart table in $results" >&2
  exit 1
fi
mkdir -p "$(dirname "$png")"
data=$(mktemp)
trap 'rm -f "$data"' EXIT
# The header names the series; each "chart" line is one operation.
grep '^# chart: ' "$results" | sed 's/^# chart: //' >"$data"
grep '^chart ' "$results" | sed 's/^chart //' >>"$data"
series=$(head -1 "$data" | awk '{print NF}')
title=$(grep -m1 '^# bmpline benchmark' "$results" | sed 's/^# bmpline benchmark: //')
cpu=$(grep -m1 '^# cpu:' "$results" | sed 's/^# cpu: *//')

gnuplot <<GP
set terminal pngcairo size 1400,650 font "DejaVu Sans,10"
set output "$png"
set title "bmpline and peers: whole image read or written, MB/s of image pixels (one byte each, three at 24 bits)\n$title; $cpu"
set datafile missing "?"
set style data histogram
set style histogram cluster gap 1
set style fill solid 0.85 border -1
set boxwidth 0.9
set logscale y
set yrange [50:*]
set ylabel "MB/s (log scale)"
set grid ytics
set key top right
set xtics rotate by -30 nomirror
plot for [i=2:$series] "$data" using i:xtic(1) title columnheader(i)
GP
echo "chart: $png"
