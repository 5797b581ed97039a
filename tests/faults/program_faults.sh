#!/usr/bin/env bash
# The program itself meets a broken data folder at start-up: garbage in
# settings.json, a kill -9 of the previous run, another process holding the
# history's write lock, a read-only data folder and a full disk. Each time it
# must start, show its main window and stay up, and leave the user's files as
# they were (the garbage file too). The mounts are made in a private mount
# namespace (as root, or in a user namespace); without one the test runs the
# other cases, then reports a skip (exit 77).
# Usage: program_faults.sh PROGRAM   (skips, exit 77, outside tests/desktop/session.sh)
set -uo pipefail

program=$1
if [[ -z ${PARLOWEN_DESKTOP_SESSION:-} ]]; then
  echo "skipped: needs tests/desktop/session.sh"
  exit 77
fi
if [[ -z ${PARLOWEN_FAULTS_NAMESPACE:-} ]]; then
  export PARLOWEN_FAULTS_NAMESPACE=1
  for flags in "-m" "-rm"; do
    if unshare $flags --propagation private true 2>/dev/null; then
      exec unshare $flags --propagation private "$0" "$@"
    fi
  done
  PARLOWEN_FAULTS_NAMESPACE=none
fi

work=$(mktemp -d /tmp/parlowen-faults.XXXXXX)
running=""
holder=""
stop_program() {
  [[ -n $running ]] || return 0
  kill -TERM "$running" 2>/dev/null
  for _ in $(seq 100); do kill -0 "$running" 2>/dev/null || break; sleep 0.05; done
  kill -KILL "$running" 2>/dev/null
  wait "$running" 2>/dev/null
  running=""
}
cleanup() {
  stop_program
  [[ -n $holder ]] && kill -KILL "$holder" 2>/dev/null
  wait 2>/dev/null
  umount -l "$work/data/parlowen" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

export XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config
data=$XDG_DATA_HOME/parlowen
log=""

fail() {
  echo "FAIL: $*" >&2
  [[ -n $log ]] && { echo "--- the program's standard error:" >&2; cat "$log" >&2; }
  exit 1
}

source "$(dirname "$0")/../desktop/wait_for.sh"

# Starts the program for case $1 and checks that it comes up and stays up.
start_program() {
  log=$work/$1.log
  "$program" 2>"$log" &
  running=$!
  wait_for 30 main_window || fail "$1: the main window was not shown"
  sleep 2
  kill -0 "$running" 2>/dev/null || fail "$1: the program ended"
  if grep -q 'パルロウェンの起動に失敗しました' "$log"; then fail "$1: the start failed"; fi
}

digest() { sha256sum "$@" | awk '{print $1}'; }
settings_parse() { python3 -c 'import json,sys; json.load(open(sys.argv[1]))' "$data/settings.json"; }
history_whole() {
  [[ $(python3 -c 'import sqlite3,sys; print(sqlite3.connect(sys.argv[1]).execute("PRAGMA integrity_check").fetchone()[0])' \
       "$data/history.sqlite3") == ok ]]
}

# A first run makes the data folder.
start_program first
wait_for 20 test -s "$data/settings.json" || fail "first: no settings.json"
wait_for 20 test -s "$data/history.sqlite3" || fail "first: no history.sqlite3"
stop_program

# Garbage where settings.json was: defaults for this run, the file untouched.
printf '{"hotkey": "Ctrl+\xff\x00 \n garbage' >"$data/settings.json"
before=$(digest "$data/settings.json")
start_program garbage
grep -q '既定の設定で動かし、ファイルは書き換えません' "$log" || fail "garbage: the fallback was not logged"
stop_program
[[ $(digest "$data/settings.json") == "$before" ]] || fail "garbage: settings.json was rewritten"
rm "$data/settings.json"

# kill -9 of a running program, then a new start: the files are whole.
start_program killed
wait_for 20 test -s "$data/settings.json" || fail "killed: no settings.json"
kill -KILL "$running"
wait "$running" 2>/dev/null
running=""
start_program after-kill
settings_parse || fail "after-kill: settings.json is not whole"
history_whole || fail "after-kill: history.sqlite3 is not whole"
stop_program

# Another process holds the history's write lock through the whole start.
python3 - "$data/history.sqlite3" "$work/locked" <<'PY' &
import sqlite3, sys, time, pathlib
db = sqlite3.connect(sys.argv[1], isolation_level=None)
db.execute("BEGIN EXCLUSIVE")
pathlib.Path(sys.argv[2]).touch()
time.sleep(600)
PY
holder=$!
wait_for 20 test -e "$work/locked" || fail "locked: the lock holder did not start"
start_program locked
stop_program
kill -KILL "$holder"
wait "$holder" 2>/dev/null
holder=""
history_whole || fail "locked: history.sqlite3 is not whole"

# The cases above passed; without mounts the test as a whole reports a skip.
if [[ $PARLOWEN_FAULTS_NAMESPACE == none ]]; then
  echo "4 cases passed; skipped: read-only and full disk (cannot mount here)"
  exit 77
fi

# The data folder read-only: the program runs, nothing in it changes.
before=$(cd "$data" && sha256sum settings.json history.sqlite3)
mount --bind "$data" "$data" && mount -o remount,bind,ro "$data" || fail "read-only: cannot remount"
start_program read-only
stop_program
umount "$data"
[[ $(cd "$data" && sha256sum settings.json history.sqlite3) == "$before" ]] || fail "read-only: the files changed"

# A full disk under the data folder.
mkdir -p "$work/saved" && cp -a "$data/." "$work/saved/"
mount -t tmpfs -o size=1m tmpfs "$data" || fail "disk full: cannot mount"
cp -a "$work/saved/." "$data/"
head -c 2M /dev/zero >"$data/filler" 2>/dev/null
start_program disk-full
stop_program
settings_parse || fail "disk full: settings.json is not whole"
history_whole || fail "disk full: history.sqlite3 is not whole"
umount "$data"

echo "6 passed, 0 failed"
