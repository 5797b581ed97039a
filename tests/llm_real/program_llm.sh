#!/usr/bin/env bash
# The program itself with the language-model clean-up switched on and the
# model in place: it starts the real llama-server from the runtime that the
# install hook lays out, and no server outlives the program, whether the
# program is terminated or killed, and a terminated program leaves no socket
# folder behind. A server killed under the running program
# is started again, three times; the fourth exit gives the clean-up up.
# Usage: program_llm.sh PROGRAM SOURCE_DIR TINY_MODEL   (skips, exit 77, outside tests/desktop/session.sh)
set -uo pipefail

program=$1 source_dir=$2 tiny=$3
if [[ -z ${PARLOWEN_DESKTOP_SESSION:-} ]]; then
  echo "skipped: needs tests/desktop/session.sh"
  exit 77
fi

work=$(mktemp -d /tmp/parlowen-llm.XXXXXX)
pid=""
cleanup() {
  [[ -n $pid ]] && kill -KILL "$pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  echo "--- processes of this test:" >&2
  ps -eo pid,args | grep -F "$work" | grep -v grep >&2
  echo "--- the program's standard error:" >&2
  cat "$work/program.log" >&2
  exit 1
}

source "$(dirname "$0")/../desktop/wait_for.sh"

# Live llama-server processes started for this test's folder.
servers() {
  ps -eo pid=,stat=,args= | awk -v w="$work" '$2 !~ /^Z/ && index($0, "llama-server --model " w) {print $1}'
}
healthy() { curl -sf --unix-socket "$1" http://localhost/health | grep -q '"ok"'; }
one_server() { [[ $(servers | wc -l) -eq 1 ]]; }
no_server() { [[ -z $(servers) ]]; }
other_server() { one_server && [[ $(servers) != "$1" ]]; }
gone() { [[ ! -e $1 ]]; }
# The server's slot has finished a task: its warm-up is answered (the program
# may still be reading the answer). The per-start key is in the server's environment.
warmed_up() {
  local key slots
  key=$(tr '\0' '\n' <"/proc/$1/environ" | sed -n 's/^LLAMA_API_KEY=//p')
  slots=$(curl -sf -H "Authorization: Bearer $key" --unix-socket "$2" http://localhost/slots) &&
    grep -q '"id_task"' <<<"$slots" && grep -q '"is_processing":false' <<<"$slots"
}
# The server's Unix socket, from its command line.
socket_of() { ps -o args= -p "$1" | sed -n 's/.* --host \([^ ]*\.sock\) .*/\1/p'; }

# The install's runtime and configuration; the program finds its resource
# folder beside itself. The tiny model stands in for the configured one.
version=$work/version
bash "$source_dir/scripts/install.d/llm-runtime.sh" "$version" || fail "the install hook failed"
cp "$program" "$version/parlowen"
config=$version/resources/llm-model.config.json
size=$(stat -c %s "$tiny")
digest=$(sha256sum "$tiny" | cut -d' ' -f1)
sed -i -e "s/\"bytes\": [0-9]*/\"bytes\": $size/" -e "s/\"sha256\": \"6a1a2eb6[0-9a-f]*\"/\"sha256\": \"$digest\"/" "$config"
name=$(sed -n 's/.*"fileName": "\([^"]*\)".*/\1/p' "$config")

export XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config
# The server inherits this: its OpenMP threads wait asleep rather than spin.
export OMP_WAIT_POLICY=PASSIVE
data=$XDG_DATA_HOME/parlowen
mkdir -p "$data/llm"
cp "$tiny" "$data/llm/$name"
echo '{"llm_formatting_enabled": true, "llm_model_downloaded": true}' >"$data/settings.json"

for signal in TERM KILL; do
  "$version/parlowen" 2>"$work/program.log" &
  pid=$!
  wait_for 60 one_server || fail "no llama-server was started"
  server=$(servers)
  socket=$(socket_of "$server")
  [[ -n $socket ]] || fail "the server listens on no Unix socket: $(ps -o args= -p "$server")"
  wait_for 60 healthy "$socket" || fail "the server never answered its health check"
  kill -"$signal" "$pid"
  wait "$pid" 2>/dev/null
  pid=""
  wait_for 10 no_server || fail "llama-server $server outlived the program (SIG$signal)"
  # A terminated program has removed its server's folder before it ended; a
  # killed one cannot.
  if [[ $signal == TERM ]]; then
    gone "$(dirname "$socket")" || fail "the socket folder $(dirname "$socket") outlived the terminated program"
  else
    rm -rf "$(dirname "$socket")"
  fi
  if grep -q 'llama-server を起動できませんでした\|llama-server が終了しました' "$work/program.log"; then
    fail "the server failed while the program ran"
  fi
done

"$version/parlowen" 2>"$work/program.log" &
pid=$!
wait_for 60 one_server || fail "no llama-server was started"
for exit in 1 2 3 4; do
  server=$(servers)
  socket=$(socket_of "$server")
  wait_for 60 warmed_up "$server" "$socket" || fail "server $server never finished its warm-up"
  kill -KILL "$server"
  if ((exit < 4)); then
    wait_for 60 other_server "$server" || fail "no new server after kill $exit"
  fi
  # The supervisor removes a dead server's socket with its folder.
  wait_for 30 gone "$(dirname "$socket")" || fail "the socket folder of server $server stayed after it ended"
done
wait_for 30 grep -q 'llama-server の再起動が上限（3 回）を超えたので、LLM 整形を一時的に無効にします' "$work/program.log" ||
  fail "the program did not give up after the fourth exit"
no_server || fail "a server runs after the program gave up"
# A kill just as the warm-up's answer arrives fails that start instead: both count.
[[ $(grep -c '^llama-server が終了しました$\|^llama-server を起動できませんでした: ' "$work/program.log") -eq 4 ]] ||
  fail "not four exits or failed starts logged"
kill -TERM "$pid"
wait "$pid" 2>/dev/null
pid=""

echo "1 passed, 0 failed"
