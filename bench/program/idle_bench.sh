#!/usr/bin/env bash
# The idle benchmark of the real program: installs a release build for a
# fresh HOME as program_bench.sh does and runs bench_idle_probe on it: the
# program starts, its main window is closed into the tray, and after SETTLE
# seconds the wakes of its whole process tree are counted over SECONDS.
#
# Usage (on a desktop session; the release build from `cmake --preset release`,
# the test build any preset with the tests, e.g. ci):
#   tests/desktop/session.sh bench/program/idle_bench.sh build/release build/ci [SECONDS [SETTLE]]
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
release=$(cd "${1:?usage: idle_bench.sh RELEASE_BUILD TEST_BUILD [SECONDS [SETTLE]]}" && pwd)
tests=$(cd "${2:?usage: idle_bench.sh RELEASE_BUILD TEST_BUILD [SECONDS [SETTLE]]}" && pwd)
seconds=${3:-60} settle=${4:-60}
probe=$tests/bench/program/bench_idle_probe
[[ -x $probe ]] || { echo "idle_bench: no $probe: build the target bench_idle_probe" >&2; exit 1; }

work=$(mktemp -d /tmp/parlowen-idle-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
source "$repo/bench/program/install_for_bench.sh"
install_for_bench
"$probe" "$installed/bin/parlowen" "$seconds" "$settle"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
