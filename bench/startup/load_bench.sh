#!/usr/bin/env bash
# Library loading, side by side: runs each given program in turn, RUNS times,
# with no X display, so that it loads and relocates its libraries, runs their
# static initialisers, enters main and ends where GTK finds no display. Prints
# the median time from fork to exit of each, and the dynamic loader's own
# figures for one run (LD_DEBUG=statistics: relocations, loader time).
#
# Usage: bench/startup/load_bench.sh RUNS PROGRAM...
# e.g.   bench/startup/load_bench.sh 21 /tmp/before/parlowen build/bench/parlowen
set -euo pipefail

runs=$1
shift
programs=("$@")
work=$(mktemp -d /tmp/parlowen-load-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

median() { sort -n | awk '{v[NR] = $1} END {if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

for ((run = 0; run < runs; run++)); do
  for i in "${!programs[@]}"; do
    start=$(date +%s%N)
    DISPLAY= WAYLAND_DISPLAY= "${programs[i]}" >/dev/null 2>&1 || true
    end=$(date +%s%N)
    echo $(((end - start) / 1000)) >>"$work/$i.txt"
  done
done

printf '%-48s %14s %14s %14s\n' program fork_to_exit_ms relocations loader_mcycles
for i in "${!programs[@]}"; do
  stats=$(DISPLAY= WAYLAND_DISPLAY= LD_DEBUG=statistics "${programs[i]}" 2>&1 >/dev/null | head -20 || true)
  relocations=$(sed -n 's/.*[^l] number of relocations: \([0-9]*\).*/\1/p' <<<"$stats" | sort -n | tail -1)
  cycles=$(sed -n 's/.*total startup time in dynamic loader: \([0-9]*\).*/\1/p' <<<"$stats" | sort -n | tail -1)
  printf '%-48s %14s %14s %14s\n' "${programs[i]}" "$(median <"$work/$i.txt" | awk '{printf "%.1f", $1 / 1000}')" \
    "$relocations" "$(awk -v c="${cycles:-0}" 'BEGIN {printf "%.1f", c / 1e6}')"
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
