# Sourced by the scripts that drive the window: a virtual screen with openbox
# on it, ended with the program when the script ends.
# Set before sourcing: me (the script's name for messages) and screen (WxH).
# Sets work (a scratch folder, removed at the end) and DISPLAY; a script that
# starts the program stores its pid in app_pid.

work=$(mktemp -d)
cleanup() {
  for pid in ${app_pid:-} ${wm_pid:-} ${x_pid:-}; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

# Xvfb picks a display no other server holds and writes its number once it
# is ready: a number chosen here could be another session's, whose windows
# the script would then drive.
Xvfb -displayfd 3 -screen 0 "${screen}x24" -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
x_pid=$!
i=0
until [ -s "$work/display" ]; do
  i=$((i + 1)); [ $i -lt 100 ] && kill -0 $x_pid 2>/dev/null || { echo "$me: Xvfb did not start" >&2; exit 1; }
  sleep 0.1
done
export DISPLAY=:$(cat "$work/display")
HOME=$work openbox >/dev/null 2>&1 &
wm_pid=$!
# Ready once it names its check window on the root.
i=0
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
  i=$((i + 1)); [ $i -lt 100 ] && kill -0 $wm_pid 2>/dev/null || { echo "$me: openbox did not start" >&2; exit 1; }
  sleep 0.1
done

# The outer frame of window $1 as the window manager reports it: sets
# frame_x, frame_y, frame_w, frame_h and frame (the extents: left right top
# bottom).
window_frame() {
  info=$(xwininfo -id "$1")
  x=$(echo "$info" | sed -n 's/.*Absolute upper-left X: *//p')
  y=$(echo "$info" | sed -n 's/.*Absolute upper-left Y: *//p')
  w=$(echo "$info" | sed -n 's/.*Width: *//p')
  h=$(echo "$info" | sed -n 's/.*Height: *//p')
  set -- $(xprop -id "$1" _NET_FRAME_EXTENTS | sed 's/.*= *//; s/,//g') 0 0 0 0
  frame="$1 $2 $3 $4"
  frame_x=$((x - $1)) frame_y=$((y - $3)) frame_w=$((w + $1 + $2)) frame_h=$((h + $3 + $4))
}
