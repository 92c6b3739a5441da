#!/bin/sh
# Usage: scripts/check-centring.sh EXE
# Runs the window under Xvfb with openbox and checks, by the outer frames the
# window manager reports, that each window appears centred where it belongs
# and is not moved after: the main window, Help, About, the program's message
# box and error box and the progress window (at the first fade) on the
# screen; the colour dialog, the open and save dialogs (first and later
# showings) and the replace question over the main window. Exit 77 when Xvfb, openbox,
# xdotool, xev or convert is missing (CTest shows the test as skipped).
set -eu
exe=$(realpath "$1")
for tool in Xvfb openbox xdotool xprop xwininfo xev convert; do
  command -v $tool >/dev/null || { echo "check-centring: $tool is missing" >&2; exit 77; }
done
me=check-centring screen=1024x768
. "$(dirname "$0")/x-session.sh"

failed=0
fail() { echo "check-centring: $*" >&2; failed=1; }
# Every wait below is a poll with a bound: a loaded machine is slow, and a
# wait that gives up is reported, never taken for success.
# poll TRIES COMMAND...: runs the command every 0.1 s until it succeeds.
poll() {
  tries=$1; shift
  while ! "$@"; do
    tries=$((tries - 1))
    [ $tries -gt 0 ] || return 1
    sleep 0.1
  done
}

# Centres are doubled, so that a frame of odd size is placed exactly.
screen_centre="1024 768"
# The doubled centre of window $1's frame.
centre_of() { window_frame "$1"; echo $((frame_x * 2 + frame_w)) $((frame_y * 2 + frame_h)); }
# How far window $1's frame centre is from the doubled centre $2 $3.
offset() {
  window_frame "$1"
  dx=$((frame_x * 2 + frame_w - $2)) dy=$((frame_y * 2 + frame_h - $3))
}
# Window $2 (named $1) comes to be centred on the doubled centre $3 $4 (the
# screen's by default), within a pixel.
centred() {
  offset "$2" "$3" "$4"
  [ ${dx#-} -le 2 ] && [ ${dy#-} -le 2 ]
}
check() {
  name=$1 win=$2
  set -- ${3:-$screen_centre}
  if poll 40 centred "$name" "$win" "$1" "$2"; then
    echo "check-centring: $name centred (frame $frame)"
  else
    fail "$name off centre by $((dx / 2)),$((dy / 2)) px (frame $frame)"
  fi
}
# A visible window named $1 other than the main window, once there is one.
visible_named() { xdotool search --onlyvisible --name "$1" 2>/dev/null | grep -vx "${main:-none}" | head -n1 | grep .; }
window() {
  poll 100 visible_named "$1" >/dev/null || { echo "check-centring: no window \"$1\"" >&2; exit 1; }
  visible_named "$1"
}
# Keys go to the focused window: wait until window $1 holds the focus.
focused() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$1" ]; }
focus() { poll 100 focused "$1" || { echo "check-centring: window $1 did not take the focus" >&2; exit 1; }; }
# A window that moves after it appears does so once the manager's frame has
# arrived, just after it is mapped: the window stays this long before it is
# closed, so that a late move is seen. Waiting longer cannot fail a good build.
settle() { sleep 0.8; }

# Each position a window's frame takes is read from the X events of the
# root's children, recorded while it shows. A mark set on the root shows in
# the record once it is being taken.
mark() { xprop -root -f _CHECK_CENTRING_MARK 8s -set _CHECK_CENTRING_MARK x; grep -q _CHECK_CENTRING_MARK "$work/events"; }
watch() {
  xev -root -event substructure -event property >"$work/events" 2>&1 &
  xev_pid=$!
  poll 50 mark || { echo "check-centring: xev records nothing" >&2; exit 1; }
}
unwatch() { kill "$xev_pid"; wait "$xev_pid" 2>/dev/null || true; }
# The sized placements of the frame that window $1 is reparented into, one a
# line, from its creation to its unmapping, and "unmapped" once that is in
# the record.
placements() {
  awk -v client="$(printf '0x%x' "$1")," '
    # One event a block. The frame is what the client is reparented into;
    # its sized ConfigureNotify events are its placements.
    BEGIN { RS = "" }
    /^ReparentNotify/ && $0 ~ "window " client && !frame { frame = $0; sub(/.*parent /, "", frame); sub(/,.*/, "", frame) }
    frame && /^UnmapNotify/ && $0 ~ "window " frame "," { print "unmapped"; exit }
    frame && /^ConfigureNotify/ && $0 ~ "window " frame "," && !/width 1, height 1,/ {
      match($0, /\([0-9-]+,[0-9-]+\), width [0-9]+, height [0-9]+/); print substr($0, RSTART, RLENGTH)
    }' "$work/events" | uniq
}
unmapped() { placements "$1" | grep -q '^unmapped$'; }
# Closes window $1 (Escape, or the keys given) and waits until it is gone
# from the record, so that the record holds its whole showing.
close() {
  win=$1; shift
  xdotool key --clearmodifiers "${@:-Escape}"
  poll 100 unmapped "$win" || { echo "check-centring: window $win did not close" >&2; exit 1; }
}
# The frame of window $2 (named $1) takes one place from its creation to its
# unmapping (or to now), and that place is centred on the doubled centre $3
# $4 (the screen's by default).
appears_in_place() {
  name=$1 seen=$(placements "$2" | grep -v '^unmapped$' || true)
  set -- ${3:-$screen_centre}
  if [ -z "$seen" ]; then
    fail "no placement of the $name seen"
  elif [ "$(echo "$seen" | wc -l)" -ne 1 ]; then
    fail "$name moved after it appeared:" $seen
  else
    cx=$1 cy=$2
    set -- $(echo "$seen" | tr '(),' '   ')
    dx=$(($1 * 2 + $4 - cx)) dy=$(($2 * 2 + $6 - cy))
    if [ ${dx#-} -le 2 ] && [ ${dy#-} -le 2 ]; then
      echo "check-centring: $name appeared centred, not moved after (frame at $seen)"
    else
      fail "$name appeared off centre by $((dx / 2)),$((dy / 2)) px ($seen)"
    fi
  fi
}
# Opens the file dialog with key $2 (named $1 by its title $3), types the
# name $4 and confirms it; leaves its window in `dialog`.
run_file_dialog() {
  xdotool key --clearmodifiers "$2"
  dialog=$(window "$3")
  check "$1" "$dialog" "$main_centre"
  focus "$dialog"
  settle
  xdotool key --clearmodifiers ctrl+a
  xdotool type --delay 20 "$4"
  close "$dialog" Return
}
# The box that a name typed in the open dialog gives, shown and closed.
open_gives_box() {
  dialog_name=$1 box_name=$2 name=$3
  watch
  run_file_dialog "$dialog_name" ctrl+o '^Megnyitás$' "$name"
  box=$(window '^Tavirel$')
  check "$box_name" "$box"
  settle
  close "$box"
  unwatch
  appears_in_place "$dialog_name" "$dialog" "$main_centre"
  appears_in_place "$box_name" "$box"
}

# A file that cannot be read, one that can, and one that saving over "masik"
# (its name forced to .bmp) would replace.
printf 'BM not a bitmap' >"$work/rossz.bmp"
convert -size 2000x1500 xc:'#3070a0' "$work/kep.bmp"
cp "$work/kep.bmp" "$work/masik.bmp"

watch
(cd "$work" && HOME=$work QT_QPA_PLATFORM=xcb exec "$exe" >/dev/null 2>&1) &
app_pid=$!
main=$(window '^Tavirel$')
settle
unwatch
check "main window" "$main"
appears_in_place "main window" "$main"
main_centre=$(centre_of "$main")
xdotool windowactivate --sync "$main"
watch
xdotool key --clearmodifiers alt+g Return
help=$(window '^Használat$')
check "Help" "$help"
settle
close "$help"
unwatch
appears_in_place "Help" "$help"
watch
xdotool key --clearmodifiers alt+g Down Return
about=$(window '^Névjegy$')
check "About" "$about"
settle
close "$about"
unwatch
appears_in_place "About" "$about"

# The colour dialog, opened by a click on the swatch below the menu.
watch
xdotool mousemove --window "$main" 44 58 click 1
colours=$(window '^Szín kiválasztása$')
check "colour dialog" "$colours" "$main_centre"
settle
close "$colours"
unwatch
appears_in_place "colour dialog" "$colours" "$main_centre"

# A missing file typed in the open dialog gives the program's own message
# box, a broken one the error box; the dialog's first showing and a later one.
open_gives_box "open dialog" "message box" nincs-ilyen.bmp
open_gives_box "open dialog, again" "error box" rossz.bmp

# The progress window shows only while the fade runs: its first showing.
xdotool windowactivate --sync "$main"
watch
run_file_dialog "open dialog, a third time" ctrl+o '^Megnyitás$' kep.bmp
loaded() { [ "$(xdotool getwindowname "$main")" = "Tavirel - kep.bmp" ]; }
poll 100 loaded || { echo "check-centring: kep.bmp did not open" >&2; exit 1; }
unwatch
watch
# "Módosítás", at its place in the panel below the menu.
xdotool mousemove --window "$main" 43 317 click 1
progress_exists() { xdotool search --name '^Módosítás$' 2>/dev/null | head -n1 | grep .; }
poll 100 progress_exists >/dev/null || { echo "check-centring: no progress window" >&2; exit 1; }
progress=$(progress_exists)
poll 300 unmapped "$progress" || { echo "check-centring: the fade did not end" >&2; exit 1; }
unwatch
appears_in_place "progress window" "$progress"

# Saving over "masik" asks before replacing masik.bmp; Escape answers no.
xdotool windowactivate --sync "$main"
watch
run_file_dialog "save dialog" ctrl+s '^Mentés' masik
question=$(window '^Tavirel$')
check "replace question" "$question" "$main_centre"
settle
close "$question"
unwatch
appears_in_place "save dialog" "$dialog" "$main_centre"
appears_in_place "replace question" "$question" "$main_centre"
exit $failed
