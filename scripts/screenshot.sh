#!/bin/sh
# Usage: scripts/screenshot.sh EXE OUT
# Runs the window under Xvfb with openbox, opens a picture through the real
# open dialog with xdotool (the program reads no arguments) and saves the
# main window's area of the screen to OUT.
set -eu
exe=$(realpath "$1")
out=$2
for tool in Xvfb openbox xdotool xprop xwininfo import convert; do
  command -v $tool >/dev/null || { echo "screenshot: $tool is missing" >&2; exit 1; }
done

work=$(mktemp -d)
display=:$((90 + $$ % 100))
cleanup() {
  for pid in ${app_pid:-} ${wm_pid:-} ${x_pid:-}; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

# A picture of our own: a soft gradient with a few shapes.
picture=$work/tajkep.png
convert -size 400x250 gradient:'#f3d9a4-#3f6f9f' \
  -fill '#2f5130' -draw 'polygon 0,250 90,150 170,205 260,120 400,210 400,250' \
  -fill '#fff6d8' -draw 'circle 300,60 300,88' "$picture"

Xvfb $display -screen 0 1024x700x24 -nolisten tcp >/dev/null 2>&1 &
x_pid=$!
export DISPLAY=$display
i=0
until xdotool getmouselocation >/dev/null 2>&1; do
  i=$((i + 1)); [ $i -lt 50 ] || { echo "screenshot: Xvfb did not start" >&2; exit 1; }
  sleep 0.1
done
HOME=$work openbox >/dev/null 2>&1 &
wm_pid=$!
sleep 0.5

# The open dialog starts in the working folder, so only the name is typed.
(cd "$work" && HOME=$work QT_QPA_PLATFORM=xcb exec "$exe" >/dev/null 2>&1) &
app_pid=$!
win=$(xdotool search --sync --onlyvisible --name '^Tavirel$' | head -n1)
xdotool windowactivate --sync "$win"
sleep 0.5
xdotool key --window "$win" ctrl+o
i=0
until [ "$(xdotool getactivewindow 2>/dev/null)" != "$win" ]; do
  i=$((i + 1)); [ $i -lt 50 ] || { echo "screenshot: no open dialog" >&2; exit 1; }
  sleep 0.1
done
sleep 0.8
# The file name field has the focus in the dialog.
xdotool type --delay 30 "$(basename "$picture")"
xdotool key Return
i=0
until xdotool search --onlyvisible --name 'Tavirel - ' >/dev/null 2>&1; do
  i=$((i + 1)); [ $i -lt 50 ] || { echo "screenshot: the picture did not open" >&2; exit 1; }
  sleep 0.1
done
# Park the pointer away from the window so that no tooltip shows.
xdotool mousemove 1000 680
sleep 1.5

info=$(xwininfo -id "$win")
X=$(echo "$info" | sed -n 's/.*Absolute upper-left X: *//p')
Y=$(echo "$info" | sed -n 's/.*Absolute upper-left Y: *//p')
WIDTH=$(echo "$info" | sed -n 's/.*Width: *//p')
HEIGHT=$(echo "$info" | sed -n 's/.*Height: *//p')
# Include the window manager's frame: left, right, top, bottom.
extents=$(xprop -id "$win" _NET_FRAME_EXTENTS | sed 's/.*= *//; s/,//g')
set -- $extents 0 0 0 0
left=$1 right=$2 top=$3 bottom=$4
import -window root "$work/screen.png"
convert "$work/screen.png" \
  -crop "$((WIDTH + left + right))x$((HEIGHT + top + bottom))+$((X - left))+$((Y - top))" +repage "$out"
echo "screenshot: wrote $out"
