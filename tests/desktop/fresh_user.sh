# Sourced by the desktop tests that install the program: the helpers they share
# and a fresh user in $work (set by the caller): nothing installed, nothing
# configured. The sound server and the buses stay the session's; the lock file
# and socket of the program go to a folder of the user's own.

# Ends with the test's failure, showing the tail of every log in $work.
fail() {
  echo "FAIL: $*" >&2
  for log in "$work"/*.log; do [[ -s $log ]] && { echo "--- $log" >&2; tail -n 30 "$log" >&2; }; done
  exit 1
}

source "$(dirname "${BASH_SOURCE[0]}")/wait_for.sh"

# Ends the process $1 (when given), by its id.
stop_pid() {
  [[ -n ${1:-} ]] || return 0
  kill -TERM "$1" 2>/dev/null
  for _ in $(seq 60); do kill -0 "$1" 2>/dev/null || break; sleep 0.05; done
  kill -KILL "$1" 2>/dev/null
}

export HOME=$work/home
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME
export PULSE_SERVER=unix:$XDG_RUNTIME_DIR/pulse/native
export XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME" && mkdir -m 700 "$XDG_RUNTIME_DIR"
