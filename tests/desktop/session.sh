#!/usr/bin/env bash
# Runs a command inside a desktop session brought up from nothing, for the
# tests labelled "desktop":
#   Xvfb with XTEST on a free display, a session bus (exported before anything
#   else starts), the accessibility bus, openbox, xcompmgr, and a PulseAudio
#   daemon with a virtual speaker (null sink "speaker") and a virtual
#   microphone ("virtmic", fed through the null sink "micfeed").
# Every process it starts is ended by its id when the command has finished,
# and the command's exit status is returned.
#
# Usage: tests/desktop/session.sh COMMAND [ARGS...]
#   e.g. tests/desktop/session.sh ctest --preset ci -L desktop
# Inside, PARLOWEN_DESKTOP_SESSION=1 tells the desktop tests they may drive
# this display; outside it they skip.
set -euo pipefail

if (($# == 0)); then
  echo "usage: $0 COMMAND [ARGS...]" >&2
  exit 2
fi

session=$(mktemp -d /tmp/parlowen-desktop.XXXXXX)
pids=()  # everything started here, in start order

# Pids of every descendant of $1, deepest first.
descendants() {
  local child
  for child in $(ps -o pid= --ppid "$1" 2>/dev/null); do
    descendants "$child"
    echo "$child"
  done
}

# A zombie counts as gone: the machine's init may reap orphans late.
alive() {
  local state
  state=$(sed -n 's/^State:[[:space:]]*\([A-Z]\).*/\1/p' "/proc/$1/status" 2>/dev/null) || return 1
  [[ -n $state && $state != Z && $state != X ]]
}

stop_pid() {
  local pid=$1 i
  alive "$pid" || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  for ((i = 0; i < 40; i++)); do
    alive "$pid" || return 0
    sleep 0.05
  done
  kill -KILL "$pid" 2>/dev/null || true
}

cleanup() {
  local status=$? i pid
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    pid=${pids[i]}
    for child in $(descendants "$pid"); do stop_pid "$child"; done
    stop_pid "$pid"
  done
  wait 2>/dev/null || true
  rm -rf "$session"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Waits up to $1 seconds for the command in the remaining arguments to succeed.
wait_for() {
  local limit=$1 what=$2 deadline
  shift 2
  deadline=$((SECONDS + limit))
  until "$@" >/dev/null 2>&1; do
    if ((SECONDS >= deadline)); then
      echo "session: $what did not come up within ${limit}s" >&2
      for log in "$session"/*.log; do [[ -s $log ]] && { echo "--- $log" >&2; tail -n 20 "$log" >&2; }; done
      return 1
    fi
    sleep 0.05
  done
}

export HOME=$session/home
export XDG_RUNTIME_DIR=$session/run
mkdir -p "$HOME" && mkdir -m 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS PULSE_SERVER

# X server: -displayfd picks a free display and writes its number once ready,
# so several sessions can run side by side on one machine.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp +extension XTEST \
  3>"$session/display" >"$session/xvfb.log" 2>&1 &
pids+=($!)
wait_for 10 "Xvfb" test -s "$session/display"
export DISPLAY=":$(head -n1 "$session/display")"
wait_for 5 "the X display" xdpyinfo

# Session bus, before any program that might look for one.
bus_pid=$(dbus-daemon --session --fork --nosyslog --print-pid=1 \
  --address="unix:path=$XDG_RUNTIME_DIR/bus")
pids+=("$bus_pid")
export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"

# Accessibility bus: ready once the launcher has published AT_SPI_BUS on the root.
/usr/libexec/at-spi-bus-launcher --launch-immediately >"$session/a11y.log" 2>&1 &
pids+=($!)
has_root_property() { xprop -root "$1" | grep -qv 'not found'; }
wait_for 10 "the accessibility bus" has_root_property AT_SPI_BUS

openbox --sm-disable >"$session/openbox.log" 2>&1 &
pids+=($!)
wait_for 10 "openbox" has_root_property _NET_SUPPORTING_WM_CHECK

xcompmgr >"$session/xcompmgr.log" 2>&1 &
pids+=($!)

# Sound: a virtual speaker and a microphone fed through a null sink.
cat >"$session/session.pa" <<'EOF'
load-module module-native-protocol-unix auth-anonymous=1
load-module module-null-sink sink_name=speaker sink_properties=device.description=Virtual_Speaker
load-module module-null-sink sink_name=micfeed sink_properties=device.description=Mic_Feed
load-module module-remap-source master=micfeed.monitor source_name=virtmic source_properties=device.description=Virtual_Microphone
set-default-sink speaker
set-default-source virtmic
EOF
env -u DISPLAY pulseaudio --daemonize=yes --exit-idle-time=-1 --disallow-exit=yes \
  --log-target="file:$session/pulse.log" -n -F "$session/session.pa"
wait_for 10 "PulseAudio" test -s "$XDG_RUNTIME_DIR/pulse/pid"
pids+=("$(cat "$XDG_RUNTIME_DIR/pulse/pid")")
wait_for 10 "PulseAudio" pactl info
# An idle null sink sleeps in blocks of up to 2 s, which delays a new stream's
# first audio by as much; a silent stream on each keeps them awake.
for sink in micfeed speaker; do
  pacat --playback -d "$sink" --latency-msec=20 --raw --format=s16le --rate=16000 --channels=1 /dev/zero &
  pids+=($!)
done
sleep 2.1

export PARLOWEN_DESKTOP_SESSION=1
set +e
"$@"
status=$?
set -e
exit "$status"
