#!/usr/bin/env bash
# Start-up and idle memory of the real program, side by side: starts each
# given program in turn, RUNS times (after one start each that is not
# counted), and prints the median of each figure of the probe:
# fork to visible main window, fork to painted page, and the PSS and the
# private dirty memory of the program's whole process tree after IDLE
# seconds. PSS shares each library page among every process on the machine
# that maps it, so it moves with what else runs (other WebKit programs
# especially); the pages the tree wrote itself do not. Each program keeps
# its own data folder across its runs, as a user's does across starts.
#
# Usage (on a desktop session):
#   tests/desktop/session.sh bench/startup/start_bench.sh PROBE RUNS IDLE PROGRAM...
# where PROBE is parlowen_start_probe of a test build (tests/desktop/start_probe.cpp)
# e.g. ... build/bench/tests/desktop/parlowen_start_probe 7 5 /tmp/before/parlowen build/bench/parlowen
# START_BENCH_VERBOSE=1 also prints each process's PSS after every start.
set -euo pipefail

probe=$1 runs=$2 idle=$3
shift 3
programs=("$@")
work=$(mktemp -d /tmp/parlowen-start-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

median() { sort -n | awk '{v[NR] = $1} END {if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

for ((run = 0; run <= runs; run++)); do
  for i in "${!programs[@]}"; do
    line=$(XDG_DATA_HOME=$work/$i/data XDG_CONFIG_HOME=$work/$i/config "$probe" "${programs[i]}" "$idle" \
      2>"$work/probe.err")
    [[ -n ${START_BENCH_VERBOSE:-} ]] && grep '^  ' "$work/probe.err" >&2
    ((run == 0)) && continue  # the warm-up start
    echo "$line" >>"$work/$i.txt"
    echo "run $run ${programs[i]}: $line" >&2
  done
done

printf '%-48s %12s %12s %14s %12s %12s %10s\n' program mapped_ms painted_ms painted_range pss_mib dirty_mib first_page
for i in "${!programs[@]}"; do
  values() { sed -n "s/.*$1=\([-0-9.]*\).*/\1/p" "$work/$i.txt"; }
  figure() { values "$1" | median; }
  range=$(values painted_ms | sort -n | sed -n '1p;$p' | paste -sd- -)
  # Starts whose window showed the page the first time it was seen visible.
  pages="$(grep -c 'first_frame=page' "$work/$i.txt" || true)/$(wc -l <"$work/$i.txt")"
  printf '%-48s %12s %12s %14s %12s %12s %10s\n' "${programs[i]}" "$(figure mapped_ms)" "$(figure painted_ms)" \
    "$range" "$(figure pss_mib)" "$(figure dirty_mib)" "$pages"
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
