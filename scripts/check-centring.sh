#!/bin/sh
# Usage: scripts/check-centring.sh EXE
# Runs the window under Xvfb with openbox and checks that the main window,
# Help, About and the program's message box are centred on the screen by
# their outer frames, as the window manager reports them, and that the
# frames of the main window, Help, About and the progress window (at the
# first fade) appear centred and are not moved after. Exit 77 when Xvfb,
# openbox, xdotool, xev or convert is missing (CTest shows the test as
# skipped).
set -eu
exe=$(realpath "$1")
for tool in Xvfb openbox xdotool xprop xwininfo xev convert; do
  command -v $tool >/dev/null || { echo "check-centring: $tool is missing" >&2; exit 77; }
done
me=check-centring screen=1024x768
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

# Each position a window's frame takes is read from the X events of the
# root's children, recorded while it shows.
watch() { xev -root -event substructure >"$work/events" 2>&1 & xev_pid=$!; sleep 0.3; }
unwatch() { kill "$xev_pid"; wait "$xev_pid" 2>/dev/null || true; }
# The frame of window $2 (its name $1) takes one place from its creation to
# its unmapping (or to now), and that place is centred.
appears_in_place() {
  name=$1 client=$(printf '0x%x' "$2")
  placements=$(awk -v client="$client," '
    # One event a block. The frame is what the client is reparented into;
    # its sized ConfigureNotify events are its placements.
    BEGIN { RS = "" }
    /^ReparentNotify/ && $0 ~ "window " client && !frame { frame = $0; sub(/.*parent /, "", frame); sub(/,.*/, "", frame) }
    frame && /^UnmapNotify/ && $0 ~ "window " frame "," { exit }
    frame && /^ConfigureNotify/ && $0 ~ "window " frame "," && !/width 1, height 1,/ {
      match($0, /\([0-9-]+,[0-9-]+\), width [0-9]+, height [0-9]+/); print substr($0, RSTART, RLENGTH)
    }' "$work/events" | uniq)
  if [ -z "$placements" ]; then
    echo "check-centring: no placement of the $name seen" >&2
    failed=1
  elif [ "$(echo "$placements" | wc -l)" -ne 1 ]; then
    echo "check-centring: $name moved after it appeared:" $placements >&2
    failed=1
  else
    set -- $(echo "$placements" | tr '(),' '   ')
    dx=$(($1 * 2 + $4 - 1024)) dy=$(($2 * 2 + $6 - 768))
    if [ ${dx#-} -le 2 ] && [ ${dy#-} -le 2 ]; then
      echo "check-centring: $name appeared centred, not moved after (frame at $placements)"
    else
      echo "check-centring: $name appeared off centre by $((dx / 2)),$((dy / 2)) px ($placements)" >&2
      failed=1
    fi
  fi
}

watch
(cd "$work" && HOME=$work QT_QPA_PLATFORM=xcb exec "$exe" >/dev/null 2>&1) &
app_pid=$!
main=$(window '^Tavirel$')
settle
unwatch
check "main window" "$main"
appears_in_place "main window" "$main"
xdotool windowactivate --sync "$main"
watch
xdotool key --clearmodifiers alt+g Return
help=$(window '^Használat$'); settle
check "Help" "$help"
xdotool key Escape; sleep 0.5
unwatch
appears_in_place "Help" "$help"
watch
xdotool key --clearmodifiers alt+g Down Return
about=$(window '^Névjegy$'); settle
check "About" "$about"
xdotool key Escape; sleep 0.5
unwatch
appears_in_place "About" "$about"
# A missing file typed in the open dialog gives the program's own message box.
xdotool key --clearmodifiers ctrl+o; sleep 1
xdotool type --delay 20 "nincs-ilyen.bmp"; xdotool key Return
settle
box=$(xdotool search --onlyvisible --name '^Tavirel$' | grep -v "^$main$" | head -n1 || true)
[ -n "$box" ] || { echo "check-centring: no message box" >&2; exit 1; }
check "message box" "$box"
xdotool key Escape; sleep 0.5

# The progress window shows only while the fade runs: its first showing.
convert -size 2000x1500 xc:'#3070a0' "$work/kep.bmp"
xdotool windowactivate --sync "$main"
xdotool key --clearmodifiers ctrl+o; sleep 1
xdotool type --delay 20 "kep.bmp"; xdotool key Return
window '^Tavirel - kep.bmp$' >/dev/null; settle
watch
# "Módosítás", at its place in the panel below the menu.
xdotool mousemove --window "$main" 43 317 click 1
sleep 2
unwatch
appears_in_place "progress window" "$(xdotool search --name '^Módosítás$' | head -n1)"
exit $failed
