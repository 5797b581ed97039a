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
