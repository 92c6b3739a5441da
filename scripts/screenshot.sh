#!/bin/sh
# Usage: scripts/screenshot.sh EXE OUT
# Runs the window under Xvfb with openbox, opens a picture through the real
# open dialog with xdotool, as a user would, and saves the main window with
# its frame to OUT.
set -eu
exe=$(realpath "$1")
out=$2
for tool in Xvfb openbox xdotool xprop xwininfo import convert; do
  command -v $tool >/dev/null || { echo "screenshot: $tool is missing" >&2; exit 1; }
done

me=screenshot screen=1024x700
. "$(dirname "$0")/x-session.sh"

# A picture of our own: a soft gradient with a few shapes.
picture=$work/tajkep.png
convert -size 400x250 gradient:'#f3d9a4-#3f6f9f' \
  -fill '#2f5130' -draw 'polygon 0,250 90,150 170,205 260,120 400,210 400,250' \
  -fill '#fff6d8' -draw 'circle 300,60 300,88' "$picture"

# The open dialog starts in the working folder, so only the name is typed.
(cd "$work" && HOME=$work QT_QPA_PLATFORM=xcb exec "$exe" >/dev/null 2>&1) &
app_pid=$!
win=$(xdotool search --sync --onlyvisible --name '^Tavirel$' | head -n1)
xdotool windowactivate --sync "$win"
sleep 0.5
# Typed to the focused window, not with --window: that checks the focus for
# each key event, so the release lands by XSendEvent on the main window once
# the dialog holds the focus, the server keeps the key down and repeats it
# into the file name field.
xdotool key ctrl+o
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

window_frame "$win"
import -window root "$work/screen.png"
convert "$work/screen.png" \
  -crop "${frame_w}x${frame_h}+${frame_x}+${frame_y}" +repage "$out"
echo "screenshot: wrote $out"
