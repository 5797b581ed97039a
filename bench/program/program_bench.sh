#!/usr/bin/env bash
# The benchmark of the real program: installs a release build for a fresh
# HOME with scripts/install, as a user gets it, gives the installation the
# stand-in speech models of a test build (they write "Kit" for any speech),
# and runs bench_program_probe on it: STARTS starts of the program with
# DICTATIONS dictations each into a GTK entry, speech through the virtual
# microphone. The program writes its own timeline (PARLOWEN_TRACE) for the
# probe; the probe prints one line per dictation, then each figure's median
# with min and max, the first dictation after a start apart, and the load.
# With IDLE seconds, the main window is closed into a stand-in tray and each
# start ends with AFTER_IDLE (default 1) dictations, each after IDLE seconds
# of rest with the pill hidden, reported apart.
#
# Usage (on a desktop session; the release build from `cmake --preset release`,
# the test build any preset with the tests, e.g. ci):
#   tests/desktop/session.sh bench/program/program_bench.sh build/release build/ci [STARTS [DICTATIONS [IDLE [AFTER_IDLE]]]]
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
usage="usage: program_bench.sh RELEASE_BUILD TEST_BUILD [STARTS [DICTATIONS [IDLE [AFTER_IDLE]]]]"
release=$(cd "${1:?$usage}" && pwd)
tests=$(cd "${2:?$usage}" && pwd)
starts=${3:-3} dictations=${4:-4} idle=${5:-0} after_idle=${6:-1}
probe=$tests/bench/program/bench_program_probe
[[ -x $probe ]] || { echo "program_bench: no $probe: build the target bench_program_probe" >&2; exit 1; }

work=$(mktemp -d /tmp/parlowen-program-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
source "$repo/bench/program/install_for_bench.sh"
install_for_bench
"$probe" "$installed/bin/parlowen" "$starts" "$dictations" "$idle" "$after_idle"
