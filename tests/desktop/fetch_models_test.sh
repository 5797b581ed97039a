#!/usr/bin/env bash
# The model script against a loopback HTTPS server (with a certificate of the
# test's own, trusted through CURL_CA_BUNDLE) that serves stand-in model archives
# (the two archive names of the real download, made from the stand-in models the
# build generates): a plain-http address and a redirect to plain http are
# refused; a published digest that does not match installs nothing, nor does an
# archive whose member is a link or a folder, nor a run that finds a folder where
# a model file goes; a host that does not resolve gives one message of the
# script's own; the right archives are extracted into the installed resource
# folder with their digest table, the script names the start command (by its
# full path while ~/.local/bin is not on PATH), and the installed program then
# starts its speech engine. With no server the script fails with its message and
# the program starts without it, its home screen naming the script by its full
# path (~/.local/bin is not on this user's PATH).
# Usage: fetch_models_test.sh PROGRAM PAGE_HEADINGS STAND_IN_RESOURCES   (skips, exit 77, outside tests/desktop/session.sh)
set -uo pipefail

program=$(readlink -f "$1")
page_headings=$2
stand_ins=$3
repo=$(cd "$(dirname "$0")/../.." && pwd)
if [[ -z ${PARLOWEN_DESKTOP_SESSION:-} ]]; then
  echo "skipped: needs tests/desktop/session.sh"
  exit 77
fi

work=$(mktemp -d /tmp/parlowen-models.XXXXXX)
server="" plain="" running=""
source "$(dirname "$0")/fresh_user.sh"
cleanup() {
  stop_pid "$running"
  stop_pid "$server"
  stop_pid "$plain"
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
bash "$repo/scripts/install" "$(dirname "$program")" >"$work/install.log" 2>&1 || fail "scripts/install failed"
resources=$HOME/.local/lib/parlowen/current/resources
version_resources=$(readlink -f "$resources")  # as the script names it
fetch=$HOME/.local/bin/parlowen-fetch-models

# The archives as the real download lays them out: one top folder, the files the
# program uses among others it does not.
archives=$work/www
mkdir -p "$archives"
make_archive() {
  local name=$1 from=$2
  shift 2
  mkdir -p "$work/pack/$name/test_wavs"
  for f in "$@"; do cp "$stand_ins/$from/$f" "$work/pack/$name/"; done
  echo "unused" >"$work/pack/$name/test_wavs/README"
  tar -cjf "$archives/$name.tar.bz2" -C "$work/pack" "$name"
}
make_archive sherpa-onnx-sense-voice-zh-en-ja-ko-yue-2024-07-17 models/asr model.int8.onnx tokens.txt
make_archive sherpa-onnx-zipformer-ja-reazonspeech-2024-08-01 models/asr-reazonspeech \
  encoder-epoch-99-avg-1.int8.onnx decoder-epoch-99-avg-1.int8.onnx joiner-epoch-99-avg-1.int8.onnx tokens.txt

# The same archives over plain http, where a redirect would lead.
/usr/bin/python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$archives" >"$work/plain.log" 2>&1 &
plain=$!
wait_for 20 grep -q 'port [0-9]' "$work/plain.log" || fail "the plain-http server did not start"
plain_port=$(sed -n 's/.* port \([0-9]*\).*/\1/p' "$work/plain.log" | head -n1)
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=127.0.0.1 \
  -addext subjectAltName=IP:127.0.0.1 -keyout "$work/key.pem" -out "$work/cert.pem" >"$work/openssl.log" 2>&1 ||
  fail "cannot make the test's certificate"
/usr/bin/python3 -u "$(dirname "$0")/https_files.py" "$archives" "$work/cert.pem" "$work/key.pem" "$plain_port" \
  >"$work/server.log" 2>&1 &
server=$!
wait_for 20 grep -q 'port [0-9]' "$work/server.log" || fail "the loopback server did not start"
port=$(sed -n 's/^port \([0-9]*\)$/\1/p' "$work/server.log" | head -n1)
export CURL_CA_BUNDLE=$work/cert.pem

# The published digests of this test: the installed voice-activity model and one stand-in.
known=$work/known.sha256
(cd "$stand_ins" && sha256sum models/vad/silero_vad.onnx models/asr-reazonspeech/encoder-epoch-99-avg-1.int8.onnx) >"$known"

# Plain http is refused: as the address, and as a redirect from an https one.
refused() {
  PARLOWEN_MODELS_URL=$1 PARLOWEN_KNOWN_MODEL_DIGESTS=$known "$fetch" >"$work/$2.log" 2>&1 &&
    fail "the models came over plain http from $1"
  [[ ! -e $resources/models/asr/model.int8.onnx && ! -e $resources/models.sha256 ]] ||
    fail "plain http from $1 installed files"
}
refused "http://127.0.0.1:$plain_port" plain-address
grep -q 'https:// で始まらない取得先は使いません' "$work/plain-address.log" || fail "no message for a plain-http address"
refused "https://127.0.0.1:$port/to-http" plain-redirect
grep -q '/to-http/.* は https でない取得先へ転送されたので、取得をやめました' "$work/plain-redirect.log" ||
  fail "no message for the refused redirect"
grep -q 'GET /sherpa' "$work/plain.log" && fail "the script fetched from the plain-http server"
export PARLOWEN_MODELS_URL=https://127.0.0.1:$port

# A download that differs from a published digest installs nothing.
sed 's/^./x/' "$known" >"$work/wrong.sha256"
PARLOWEN_KNOWN_MODEL_DIGESTS=$work/wrong.sha256 "$fetch" >"$work/wrong.log" 2>&1 && fail "a wrong digest was accepted"
grep -q '公開されている .* と違います。何も入れませんでした' "$work/wrong.log" || fail "no message for the wrong digest"
[[ ! -e $resources/models/asr/model.int8.onnx && ! -e $resources/models.sha256 ]] || fail "a rejected download left files"

# Nothing of a refused run stays behind: no model file, no table, no work folder.
nothing_installed() {
  [[ ! -e $resources/models/asr/model.int8.onnx && ! -e $resources/models/asr/tokens.txt &&
    ! -e $resources/models.sha256 ]] && ! compgen -G "$resources/.fetch-models.*" >/dev/null
}

# An archive whose model file is not a file of its own installs nothing: a link to a file of
# the user's elsewhere (which stays as it was), a folder holding a file.
sense_voice=sherpa-onnx-sense-voice-zh-en-ja-ko-yue-2024-07-17
mkdir -p "$work/elsewhere"
echo "the user's own notes" >"$work/elsewhere/notes.txt"
chmod 600 "$work/elsewhere/notes.txt"
for odd in link folder; do
  mkdir -p "$archives/$odd" "$work/$odd/$sense_voice"
  cp "$stand_ins/models/asr/model.int8.onnx" "$work/$odd/$sense_voice/"
  case $odd in
    link) ln -s "$work/elsewhere/notes.txt" "$work/$odd/$sense_voice/tokens.txt" ;;
    folder) mkdir "$work/$odd/$sense_voice/tokens.txt" && cp "$stand_ins/models/asr/tokens.txt" "$work/$odd/$sense_voice/tokens.txt/inner" ;;
  esac
  tar -cjf "$archives/$odd/$sense_voice.tar.bz2" -C "$work/$odd" "$sense_voice"
  cp "$archives/sherpa-onnx-zipformer-ja-reazonspeech-2024-08-01.tar.bz2" "$archives/$odd/"
  PARLOWEN_MODELS_URL=$PARLOWEN_MODELS_URL/$odd PARLOWEN_KNOWN_MODEL_DIGESTS=$known "$fetch" >"$work/$odd.log" 2>&1 &&
    fail "an archive with a $odd was accepted"
  grep -q "$sense_voice/tokens.txt は普通のファイルではありません（リンクやフォルダーなど）。何も入れていません" "$work/$odd.log" ||
    fail "no message for the $odd in the archive"
  nothing_installed || fail "an archive with a $odd installed files"
done
[[ $(stat -c %a "$work/elsewhere/notes.txt") == 600 ]] || fail "the linked file's mode was changed"

# A folder where a model file goes (an earlier version of the script could leave one) is not
# the script's to remove: the run stops before the download and leaves it as it was.
mkdir -p "$resources/models/asr/tokens.txt"
echo "inner" >"$resources/models/asr/tokens.txt/inner"
PARLOWEN_KNOWN_MODEL_DIGESTS=$known "$fetch" >"$work/in-the-way.log" 2>&1 && fail "a folder in a model file's place was accepted"
grep -qx "parlowen-fetch-models: $version_resources/models/asr/tokens.txt はファイルの入る場所ですが、フォルダーがあります。中身を確かめて取り除いてから、もう一度実行してください。何も入れていません" \
  "$work/in-the-way.log" || fail "no message for the folder in a model file's place"
grep -q 'を取得しています' "$work/in-the-way.log" && fail "the download started with a folder in a model file's place"
[[ $(ls -A "$resources/models/asr/tokens.txt") == inner && ! -e $resources/models/asr/model.int8.onnx ]] ||
  fail "the run with a folder in a model file's place changed files"
rm -r "$resources/models/asr/tokens.txt"

# A failed download is one message of the script's own, naming the address; curl itself is
# silent (its English error would come once per attempt).
one_failure_message() {
  ! grep -v '^parlowen-fetch-models: ' "$1" | grep -q . &&
    [[ $(grep -c "$2/.* を取得できませんでした（$3、curl の終了コード $4）。ネットワークにつながっているか確かめて" "$1") == 1 ]]
}
PARLOWEN_MODELS_URL=https://parlowen-models.invalid "$fetch" >"$work/unresolved.log" 2>&1 &&
  fail "fetch-models succeeded from a host that does not resolve"
one_failure_message "$work/unresolved.log" https://parlowen-models.invalid '名前からサーバーが見つかりません' 6 &&
  nothing_installed || fail "not one message of the script's own for a host that does not resolve"

PARLOWEN_KNOWN_MODEL_DIGESTS=$known "$fetch" >"$work/fetch.log" 2>&1 || fail "fetch-models failed"
for f in models/asr/model.int8.onnx models/asr/tokens.txt models/asr-reazonspeech/joiner-epoch-99-avg-1.int8.onnx; do
  cmp -s "$stand_ins/$f" "$resources/$f" || fail "$f was not installed"
done
[[ ! -e $resources/models/asr/test_wavs ]] || fail "files the program does not use were extracted"
[[ $(grep -vc '^#' "$resources/models.sha256") == 7 ]] || fail "the digest table does not have seven rows"
(cd "$resources" && sha256sum --quiet -c models.sha256) || fail "the digest table does not match the files"
# The closing message, and that of --pin, name the command that starts Parlowen: by its full
# path while ~/.local/bin is not on PATH.
grep -qx "parlowen-fetch-models: 音声モデルを $version_resources/models に入れました。パルロウェンを起動し直すと使えます（起動するコマンド: $HOME/.local/bin/parlowen）" \
  "$work/fetch.log" || fail "the closing message does not name the start command by its full path"
for path_has_launcher in no yes; do
  command=$HOME/.local/bin/parlowen
  path=$PATH
  [[ $path_has_launcher == yes ]] && command=parlowen path=$HOME/.local/bin:$PATH
  PATH=$path "$fetch" --pin >"$work/pin.log" 2>&1 || fail "--pin failed"
  grep -qx "parlowen-fetch-models: モデルファイルの SHA-256 を $version_resources/models.sha256 に記録しました。パルロウェンを起動し直してください（起動するコマンド: $command）" \
    "$work/pin.log" || fail "--pin does not name the start command as $command"
done

# The installed program passes its model check and starts its engine: the home
# screen reports it preparing, then waiting for the hotkey.
"$HOME/.local/bin/parlowen" >"$work/engine.log" 2>&1 &
running=$!
engine_ready() { "$page_headings" parlowen --text | grep -qx '待機中'; }
wait_for 90 engine_ready || fail "the engine did not start ($("$page_headings" parlowen --text | head -c 300))"
grep -q '起動時のモデル検査に失敗しました' "$work/engine.log" && fail "the model check failed"
stop_pid "$running"
running=""

# No server: a clear message, and a fresh installation starts without the engine.
stop_pid "$server"
server=""
rm -rf "$resources/models/asr" "$resources/models/asr-reazonspeech" "$resources/models.sha256"
"$fetch" >"$work/offline.log" 2>&1 && fail "fetch-models succeeded without a server"
one_failure_message "$work/offline.log" "$PARLOWEN_MODELS_URL" 'サーバーにつながりません' 7 ||
  fail "not one clear message without a server"
"$HOME/.local/bin/parlowen" >"$work/noengine.log" 2>&1 &
running=$!
main_shown() { xwininfo -root -tree | grep -q '"パルロウェン"'; }
wait_for 60 grep -q '起動時のモデル検査に失敗しました: models.sha256 が見つかりません' "$work/noengine.log" ||
  fail "the program did not report the missing models"
wait_for 60 main_shown || fail "the program without models showed no window"
kill -0 "$running" || fail "the program without models ended"
case ":$PATH:" in *":$HOME/.local/bin:"*) fail "this test's user has ~/.local/bin on PATH" ;; esac
# One reading of the page holds both the heading and the command's full path.
says_how_to_add_models() {
  local text
  text=$("$page_headings" parlowen --text 2>/dev/null)
  grep -qx '音声モデルがまだ入っていません' <<<"$text" && grep -qF "$HOME/.local/bin/parlowen-fetch-models" <<<"$text"
}
wait_for 60 says_how_to_add_models ||
  fail "the home screen does not say the models are missing and name the command that adds them ($("$page_headings" parlowen --text | head -c 600))"

echo "1 passed, 0 failed"
