#!/usr/bin/env bash
# scripts/fuzz in a copy of its tree, with apt, dpkg, cmake and a fuzz target
# played by stand-ins on PATH: when the tool chain's install would make apt
# remove installed packages, the script names them and stops before anything
# is installed or built; with --yes it installs, runs the target and prints
# its table, the seconds taken from the wall clock when libFuzzer printed no
# total time.
set -uo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d /tmp/parlowen-fuzz-script.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

tree=$work/tree bin=$work/bin calls=$work/calls
mkdir -p "$tree/scripts" "$tree/fuzz/corpus/demo" "$tree/build/fuzz/fuzz" "$bin"
cp "$repo/scripts/fuzz" "$repo/scripts/apt-install" "$tree/scripts/"
echo seed >"$tree/fuzz/corpus/demo/seed"

stand_in() { printf '#!/usr/bin/env bash\n%s\n' "$2" >"$1" && chmod +x "$1"; }
# Nothing of the tool chain is installed; apt would replace LLVM 14's C++ library.
stand_in "$bin/dpkg-query" 'echo "unknown ok not-installed"'
stand_in "$bin/sudo" 'exec "$@"'
stand_in "$bin/flock" 'shift; exec "$@"'
stand_in "$bin/apt-get" "echo \"apt-get \$*\" >>'$calls'
if [[ \" \$* \" == *' -s '* ]]; then
  echo 'Remv libc++1-14 [1:14.0.6-12]'
  echo 'Remv libunwind-14 [1:14.0.6-12]'
  echo 'Inst clang-16 (1:16.0.6-15~deb12u1 Debian:12 [amd64])'
fi"
stand_in "$bin/cmake" "echo \"cmake \$*\" >>'$calls'"
# A libFuzzer 16 run: executions and coverage, but no stat::total_time_s.
stand_in "$tree/build/fuzz/fuzz/fuzz_demo" 'for a in "$@"; do [[ $a == -merge=1 ]] && exit 0; done
echo "#4321 DONE   cov: 12 ft: 34 corp: 1/1b exec/s: 0 rss: 30Mb"
echo "stat::number_of_executed_units: 4321"'
export PATH=$bin:$PATH

# Without --yes: the removals are named, nothing is installed or built.
bash "$tree/scripts/fuzz" 1 1 demo >"$work/stopped.out" 2>&1
code=$?
[[ $code -eq 3 ]] || fail "exit $code without --yes: $(cat "$work/stopped.out")"
grep -q 'libc++1-14' "$work/stopped.out" && grep -q 'libunwind-14' "$work/stopped.out" ||
  fail "the packages apt would remove are not named: $(cat "$work/stopped.out")"
grep -q -- '--yes' "$work/stopped.out" || fail "no word on --yes: $(cat "$work/stopped.out")"
grep -v -- ' -s ' "$calls" | grep -q 'apt-get install' && fail "installed without --yes: $(cat "$calls")"
grep -q '^cmake' "$calls" && fail "built without --yes: $(cat "$calls")"

# With --yes: installed, built, run, and the table has the seconds.
: >"$calls"
bash "$tree/scripts/fuzz" --yes 1 1 demo >"$work/ran.out" 2>&1 || fail "the run with --yes failed: $(cat "$work/ran.out")"
grep -q 'apt-get install -y' "$calls" || fail "not installed with --yes: $(cat "$calls")"
row=$(grep '^demo ' "$work/ran.out") || fail "no row for the target: $(cat "$work/ran.out")"
read -r _ execs cov ft secs result <<<"$row"
[[ $execs == 4321 && $cov == 12 && $ft == 34 && $result == ok ]] || fail "row: $row"
[[ $secs =~ ^[0-9]+$ ]] || fail "seconds not known: $row"
echo "ok"
