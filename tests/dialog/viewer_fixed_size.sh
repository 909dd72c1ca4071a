#!/usr/bin/env bash
# The main window under a window manager (openbox), in the real viewer under
# X: it has no sizing frame. Its size hints give the layout's size as both
# its least and its greatest size; a resize asked of the window manager (as
# a drag of its border would) leaves it as it is. (The other view sizes:
# window_place_test.cpp.) A screenshot goes to $KE_SHOTS.
set -u
VIEWER=$1
. "$(dirname "$0")/viewer_common.sh"
viewer_needs openbox xprop import ffmpeg
viewer_env
export KE_NO_MESSAGE_BOXES=1
start_openbox
start_on_one_recording
# The window's size and its size hints: "min" and "max" as xprop prints them.
size_of() { eval "$(xdotool getwindowgeometry --shell "$w")"; echo "$WIDTH $HEIGHT"; }
hint() {  # minimum|maximum
  xprop -id "$w" WM_NORMAL_HINTS | sed -nE "s/.*program specified $1 size: ([0-9]+) by ([0-9]+).*/\1 \2/p"
}
check_fixed() {  # name
  local want min max
  want=$(size_of)
  min=$(hint minimum) max=$(hint maximum)
  echo "$1: window $want, least $min, greatest $max"
  [ "$min" = "$want" ] && [ "$max" = "$want" ] || fail "$1: the window may be sized ($want, least '$min', greatest '$max')"
  read -r ww wh <<<"$want"
  xdotool windowsize "$w" $((ww + 150)) $((wh + 100))
  # The window manager takes the request in its own time: the size is
  # looked at for 3 s, and never may it change.
  for _ in $(seq 30); do
    [ "$(size_of)" = "$want" ] || fail "$1: the window manager resized the window to $(size_of)"
    sleep 0.1
  done
}
check_fixed start
snap fixed_size
echo "the main window has the layout's size only: ok"
quit
exit 0
