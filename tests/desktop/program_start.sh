#!/usr/bin/env bash
# The program itself in a desktop session, without speech models: the first
# start creates its settings and database in a fresh data folder, logs the
# failed model check and the start outside the install layout, and shows its
# main window; a second start hands over to the running program and ends,
# leaving one program running.
# Usage: program_start.sh PROGRAM   (skips, exit 77, outside tests/desktop/session.sh)
set -uo pipefail

program=$1
if [[ -z ${PARLOWEN_DESKTOP_SESSION:-} ]]; then
  echo "skipped: needs tests/desktop/session.sh"
  exit 77
fi

work=$(mktemp -d /tmp/parlowen-start.XXXXXX)
first=""
cleanup() {
  if [[ -n $first ]] && kill -0 "$first" 2>/dev/null; then
    kill -TERM "$first" 2>/dev/null
    for _ in $(seq 40); do kill -0 "$first" 2>/dev/null || break; sleep 0.05; done
    kill -KILL "$first" 2>/dev/null
  fi
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  echo "--- first start's standard error:" >&2
  cat "$work/first.log" >&2
  exit 1
}

source "$(dirname "$0")/wait_for.sh"

export XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config
data=$XDG_DATA_HOME/parlowen

"$program" 2>"$work/first.log" &
first=$!

wait_for 20 test -s "$data/settings.json" || fail "no settings.json in $data"
wait_for 20 test -s "$data/history.sqlite3" || fail "no history.sqlite3 in $data"
wait_for 20 main_window || fail "the main window was not shown"
kill -0 "$first" 2>/dev/null || fail "the program ended after its start"
grep -q '起動時のモデル検査に失敗しました' "$work/first.log" || fail "the failed model check was not logged"
grep -q 'インストール先から動いていないので' "$work/first.log" || fail "a start outside the install layout was not logged"

# The second start hands its arguments over and ends with 0.
timeout 20 "$program" >"$work/second.log" 2>&1
status=$?
((status == 0)) || { cat "$work/second.log" >&2; fail "the second start ended with $status"; }
kill -0 "$first" 2>/dev/null || fail "the first program ended after the second start"
if grep -q 'パルロウェンの起動に失敗しました' "$work/first.log" "$work/second.log"; then
  fail "a start failed"
fi

[[ -n ${PARLOWEN_SHOW_LOG:-} ]] && cat "$work/first.log" >&2
echo "1 passed, 0 failed"
