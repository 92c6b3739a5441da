#!/bin/sh
# Usage: scripts/check-centring.sh EXE
# Runs the window under Xvfb with openbox and checks that the main window,
# Help, About and the program's message box are centred on the screen by
# their outer frames, as the window manager reports them. Exit 77 when Xvfb,
# openbox or xdotool is missing (CTest shows the test as skipped).
set -eu
exe=$(realpath "$1")
for tool in Xvfb openbox xdotool xprop xwininfo; do
  command -v $tool >/dev/null || { echo "check-centring: $tool is missing" >&2; exit 77; }
done
me=check-centring screen=1024x768 display_base=190
. "$(dirname "$0")/x-session.sh"

failed=0
# How far the frame's centre is from the screen's (1024 x 768), doubled.
offset() {
  window_frame "$1"
  dx=$((frame_x * 2 + frame_w - 1024)) dy=$((frame_y * 2 + frame_h - 768))
}
# Within a pixel, once the window has settled (a loaded machine is slow to
# hand the frame over).
check() {
  name=$1 win=$2
  tries=0
  while :; do
    offset "$win"
    if [ ${dx#-} -le 2 ] && [ ${dy#-} -le 2 ]; then
      echo "check-centring: $name centred (frame $frame)"
      return
    fi
    tries=$((tries + 1))
    [ $tries -lt 20 ] || break
    sleep 0.2
  done
  echo "check-centring: $name off centre by $((dx / 2)),$((dy / 2)) px (frame $frame)" >&2
  failed=1
}
window() { timeout 10 xdotool search --sync --onlyvisible --name "$1" | head -n1; }
settle() { sleep 0.8; }

(cd "$work" && HOME=$work QT_QPA_PLATFORM=xcb exec "$exe" >/dev/null 2>&1) &
app_pid=$!
main=$(window '^Tavirel$')
settle
check "main window" "$main"
xdotool windowactivate --sync "$main"
xdotool key --clearmodifiers alt+g Return
help=$(window '^Használat$'); settle
check "Help" "$help"
xdotool key Escape; sleep 0.5
xdotool key --clearmodifiers alt+g Down Return
about=$(window '^Névjegy$'); settle
check "About" "$about"
xdotool key Escape; sleep 0.5
# A missing file typed in the open dialog gives the program's own message box.
xdotool key --clearmodifiers ctrl+o; sleep 1
xdotool type --delay 20 "nincs-ilyen.bmp"; xdotool key Return
settle
box=$(xdotool search --onlyvisible --name '^Tavirel$' | grep -v "^$main$" | head -n1 || true)
[ -n "$box" ] || { echo "check-centring: no message box" >&2; exit 1; }
check "message box" "$box"
exit $failed
