# Sourced by the desktop test scripts.
# wait_for LIMIT COMMAND...: runs COMMAND every 0.1 s until it succeeds (0) or
# LIMIT seconds have passed (1).
wait_for() {
  local limit=$1 deadline
  shift
  deadline=$((SECONDS + limit))
  until "$@" >/dev/null 2>&1; do
    ((SECONDS >= deadline)) && return 1
    sleep 0.1
  done
}

# main_windows: prints the id of every mapped window titled "パルロウェン"
# (the program's main window; it exists hidden from the start).
main_windows() {
  local id
  for id in $(xwininfo -root -tree | awk '/"パルロウェン"/ {print $1}'); do
    xwininfo -id "$id" | grep -q 'Map State: IsViewable' && echo "$id"
  done
}

# main_window: prints the first of them and succeeds, or fails when none is mapped.
main_window() {
  local ids
  ids=$(main_windows)
  [[ -n $ids ]] && echo "${ids%%$'\n'*}"
}
