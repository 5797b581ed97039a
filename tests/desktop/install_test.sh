#!/usr/bin/env bash
# The installed program from a fresh HOME, used as a desktop user would:
# scripts/install puts every file in place and says what to do while its
# launcher's folder is not on PATH; `xdg-open parlowen://settings`
# starts the program on its settings view (cold) and switches a running
# program to it (warm), with and without a session bus; the start-at-login
# entry names the stable `current` path and still starts the new version
# after `current` moved; the icons are real images.
# Usage: install_test.sh PROGRAM PAGE_HEADINGS   (skips, exit 77, outside tests/desktop/session.sh)
set -uo pipefail

program=$(readlink -f "$1")
page_headings=$2
repo=$(cd "$(dirname "$0")/../.." && pwd)
if [[ -z ${PARLOWEN_DESKTOP_SESSION:-} ]]; then
  echo "skipped: needs tests/desktop/session.sh"
  exit 77
fi

work=$(mktemp -d /tmp/parlowen-install.XXXXXX)
running=""  # the program started last, by its process id
source "$(dirname "$0")/fresh_user.sh"
stop_running() {
  stop_pid "$running"
  running=""
}
cleanup() {
  stop_running
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

root=$HOME/.local/lib/parlowen
version=$(sed -n 's/^[[:space:]]*"version":[[:space:]]*"\([^"]*\)".*/\1/p' "$repo/package.json" | head -n1)

# --- the install ---------------------------------------------------------------
bash "$repo/scripts/install" "$(dirname "$program")" >"$work/install.log" 2>&1 || fail "scripts/install failed"
# It speaks Japanese, like the program: where it put the program, that the models are
# still missing and that the launcher's folder is not on PATH.
grep -qx "install: パルロウェン $version を $root/$version に入れました" "$work/install.log" &&
  grep -q '^install: 音声モデルはまだ入っていません。parlowen-fetch-models' "$work/install.log" &&
  grep -qx "install: $HOME/.local/bin が PATH に入っていません" "$work/install.log" ||
  fail "the install did not say in Japanese what it did"
# What to do about PATH: this user has no ~/.profile to put the folder on PATH at login, then
# Debian's; meanwhile the launcher's full path. Nothing when the folder is on PATH.
start_meanwhile="install: それまでは $HOME/.local/bin/parlowen で起動できます"
for profile in none debian on-path; do
  if [[ $profile != none ]]; then
    printf '%s\n' 'if [ -d "$HOME/.local/bin" ] ; then' '    PATH="$HOME/.local/bin:$PATH"' 'fi' >"$HOME/.profile"
    path=$PATH
    [[ $profile == on-path ]] && path=$HOME/.local/bin:$PATH
    PATH=$path bash "$repo/scripts/install" "$(dirname "$program")" >"$work/install.log" 2>&1 ||
      fail "scripts/install failed ($profile)"
  fi
  advice=$(sed -n '/が PATH に入っていません$/,$p' "$work/install.log")
  case $profile in
    none) expected=$(printf '%s\n' "install: $HOME/.local/bin が PATH に入っていません" \
      'install: ~/.profile に次の行を足すと、次のログインから PATH に入ります: export PATH="$HOME/.local/bin:$PATH"' \
      "$start_meanwhile") ;;
    debian) expected=$(printf '%s\n' "install: $HOME/.local/bin が PATH に入っていません" \
      'install: 次のログインから ~/.profile がこのフォルダーを PATH に入れます' "$start_meanwhile") ;;
    on-path) expected="" ;;
  esac
  [[ $advice == "$expected" ]] || fail "the advice on PATH ($profile) was: $advice"
done
for f in "$root/$version/bin/parlowen" "$root/$version/bin/parlowen-fetch-models" \
  "$root/$version/lib/libsherpa-onnx-c-api.so" "$root/$version/lib/libonnxruntime.so" \
  "$root/$version/resources/models/vad/silero_vad.onnx" "$HOME/.local/share/applications/parlowen.desktop"; do
  [[ -f $f ]] || fail "not installed: $f"
done
[[ $(readlink "$root/current") == "$version" ]] || fail "current is not the relative link to $version"
[[ $(readlink -f "$HOME/.local/bin/parlowen") == "$root/$version/bin/parlowen" ]] || fail "the launcher does not lead to the program"
grep -q 'GNU Lesser General Public License' "$root/current/resources/licenses/THIRD_PARTY_NOTICES.txt" &&
  grep -q '^libgtk-3-0 (Debian package)' "$root/current/resources/licenses/THIRD_PARTY_NOTICES.txt" &&
  grep -q '^sherpa-onnx' "$root/current/resources/licenses/THIRD_PARTY_NOTICES.txt" &&
  grep -q '^llama-server (resources/llama-server/)' "$root/current/resources/licenses/THIRD_PARTY_NOTICES.txt" ||
  fail "the notices lack the licences of what the program links and ships"
entry=$HOME/.local/share/applications/parlowen.desktop
grep -qx 'MimeType=x-scheme-handler/parlowen;' "$entry" || fail "the desktop entry claims no parlowen: links"
grep -qx "Exec=$root/current/bin/parlowen %u" "$entry" || fail "the desktop entry does not start the current program"
# The menu names the program as its window and tray do.
grep -qxF 'Name[ja]=パルロウェン' "$entry" && grep -qxF 'Comment[ja]=オフラインの音声入力' "$entry" ||
  fail "the desktop entry has no Japanese name and comment"
[[ $(xdg-mime query default x-scheme-handler/parlowen) == parlowen.desktop ]] || fail "not the default handler of parlowen:"

# A PNG of the given size: the signature, then the IHDR width and height.
png_of_size() {
  local head
  head=$(od -An -tx1 -N24 "$1" | tr -d ' \n')
  [[ ${head:0:16} == 89504e470d0a1a0a ]] && ((16#${head:32:8} == $2 && 16#${head:40:8} == $2))
}
for size in 16 22 32 48 256; do
  icon=$HOME/.local/share/icons/hicolor/${size}x$size/apps/parlowen.png
  # The tray host asks the icon theme for "parlowen"; the windows take the resource folder's.
  png_of_size "$icon" "$size" || fail "$icon is not a $size px PNG"
  png_of_size "$root/current/resources/icons/hicolor/${size}x$size/apps/parlowen.png" "$size" ||
    fail "the window's icon of $size px is not a PNG"
done
grep -q '<svg' "$HOME/.local/share/icons/hicolor/scalable/apps/parlowen.svg" || fail "no scalable icon"

# --- starts through the desktop --------------------------------------------------
# Waits for the main window and records the program behind it.
await_program() {
  wait_for 40 main_window || fail "$1: the main window was not shown"
  running=$(xprop -id "$(main_window)" _NET_WM_PID | awk '{print $3}')
  [[ $running =~ ^[0-9]+$ ]] || fail "$1: no process behind the main window"
}
shows_settings() { "$page_headings" parlowen | grep -qx 'ホットキー'; }
shows_home() {
  local headings
  headings=$("$page_headings" parlowen) && [[ -n $headings ]] && ! grep -qx 'ホットキー' <<<"$headings"
}

# Without a session bus the hand-over goes through the socket beside the lock
# file. Such a program cannot ask the session bus for the accessibility bus
# either: it is given the address, so its view is read in both modes.
a11y=$(dbus-send --session --print-reply=literal --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress |
  tr -d '[:space:]')
[[ -n $a11y ]] || fail "no accessibility bus"
for mode in bus nobus; do
  run=(env)
  [[ $mode == nobus ]] && run=(env -u DBUS_SESSION_BUS_ADDRESS "AT_SPI_BUS_ADDRESS=$a11y")
  # Warm: the running program switches to the settings view.
  "${run[@]}" "$HOME/.local/bin/parlowen" >"$work/$mode-warm.log" 2>&1 &
  await_program "$mode, plain start"
  wait_for 40 shows_home || fail "$mode: the first view is not the home view ($("$page_headings" parlowen | tr '\n' ' '))"
  first=$running
  timeout 60 "${run[@]}" xdg-open 'parlowen://settings' >"$work/$mode-link.log" 2>&1 ||
    fail "$mode, warm: the second start did not hand over"
  wait_for 40 shows_settings || fail "$mode, warm: the settings view was not shown"
  [[ $(main_windows | wc -l) == 1 ]] && kill -0 "$first" || fail "$mode, warm: not one program"
  grep -q 'パルロウェンの起動に失敗しました' "$work/$mode-warm.log" && fail "$mode: a start failed"
  stop_running
  wait_for 10 test ! -e "/proc/$first" || true

  # Cold: the link starts the program on the settings view.
  # Without a desktop environment xdg-open runs the handler itself and waits for it.
  "${run[@]}" xdg-open 'parlowen://settings' >"$work/$mode-cold.log" 2>&1 &
  await_program "$mode, cold link"
  wait_for 40 shows_settings || fail "$mode, cold: the settings view was not shown"
  stop_running
done
unset run

# A link with white space around it; the window's icon is the program's picture.
"$HOME/.local/bin/parlowen" $' parlowen://settings\t' >"$work/icon.log" 2>&1 &
await_program "link with white space"
wait_for 40 shows_settings || fail "a link with white space around it was not followed"
# xprop draws the icons it finds, each headed "Icon (W x H):".
icons=$(xprop -id "$(main_window)" _NET_WM_ICON | grep -o 'Icon ([0-9]* x [0-9]*)' | tr '\n' ' ')
[[ $icons == *"Icon (16 x 16)"*"Icon (128 x 128)"* ]] || fail "the main window's icons are not the program's: $icons"

# --- start at login ----------------------------------------------------------------
autostart=$HOME/.config/autostart/parlowen.desktop
grep -qx "Exec=\"$root/current/bin/parlowen\" --autostart" "$autostart" ||
  fail "the start-at-login entry does not name the stable path: $(grep Exec "$autostart")"
names() { grep -E '^(Name|Comment)(\[ja\])?=' "$1"; }
[[ $(names "$autostart") == "$(names "$entry")" ]] ||
  fail "the start-at-login entry is named otherwise than the menu's: $(names "$autostart")"
stop_running
# A newer version arrives: `current` moves, and the entry starts that one.
cp -a "$root/$version" "$root/9.9.9"
ln -sfn 9.9.9 "$root/current.new" && mv -T "$root/current.new" "$root/current"
exec_line=$(sed -n 's/^Exec="\(.*\)" --autostart$/\1/p' "$autostart")
"$exec_line" --autostart >"$work/login.log" 2>&1 &
await_program "start at login"  # without speech models the window shows
[[ $(readlink "/proc/$running/exe") == "$root/9.9.9/bin/parlowen" ]] ||
  fail "the start at login ran $(readlink "/proc/$running/exe"), not the new version"
stop_running

echo "1 passed, 0 failed"
