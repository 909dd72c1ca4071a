#!/usr/bin/env bash
# The main window under a window manager (openbox), in the real viewer under
# X: the manager draws no frame of its own around it (no title bar, no
# border: _NET_FRAME_EXTENTS absent or 0, 0, 0, 0), the skin's own caption
# still moves the window when dragged, and the skin's close button ends the
# viewer. Screenshots go to $KE_SHOTS.
set -u
VIEWER=$1
. "$(dirname "$0")/viewer_common.sh"
viewer_needs openbox xprop import ffmpeg
viewer_env
export KE_NO_MESSAGE_BOXES=1
start_openbox
start_on_one_recording
# The manager has taken the window once it has given it a state.
for _ in $(seq 100); do xprop -id "$w" WM_STATE 2>/dev/null | grep -q "Normal" && break; sleep 0.1; done
xprop -id "$w" WM_STATE | grep -q "Normal" || fail "openbox never managed the window"
# The frame the manager drew: xprop says "not found" when it drew none.
extents=$(xprop -id "$w" _NET_FRAME_EXTENTS)
echo "frame: $extents"
case "$extents" in
  *"not found"*) ;;
  *"= 0, 0, 0, 0") ;;
  *) fail "the window manager framed the window: $extents" ;;
esac
# The window's own top edge is its skin: the window's top left pixel on the
# screen lies where the window says it lies (no title bar above it).
snap frameless_start
eval "$(xdotool getwindowgeometry --shell "$w")"
[ "$Y" -ge 0 ] && [ "$X" -ge 0 ] || fail "the window lies off the screen at $X,$Y"
x0=$X y0=$Y

# ---- the skin's caption moves the window --------------------------------------
# A press in the caption strip away from every control, then a drag.
read -r cx cy cw ch < <(place 1011)
[ -n "$cx" ] || fail "the close button is not placed"
gx=$((X + WIDTH / 2)) gy=$((Y + cy + ch / 2))
xdotool mousemove "$gx" "$gy"
xdotool mousedown 1
for i in $(seq 1 10); do xdotool mousemove $((gx + 8 * i)) $((gy + 5 * i)); sleep 0.05; done
xdotool mouseup 1
moved=
for _ in $(seq 100); do
  eval "$(xdotool getwindowgeometry --shell "$w")"
  [ "$X" != "$x0" ] || [ "$Y" != "$y0" ] && { moved=1; break; }
  sleep 0.1
done
[ -n "$moved" ] || fail "a drag on the skin's caption did not move the window"
echo "dragged from $x0,$y0 to $X,$Y"
snap frameless_moved
extents=$(xprop -id "$w" _NET_FRAME_EXTENTS)
case "$extents" in
  *"not found"*|*"= 0, 0, 0, 0") ;;
  *) fail "after the move the window is framed: $extents" ;;
esac

# ---- the skin's close button ends the viewer ---------------------------------------
eval "$(xdotool getwindowgeometry --shell "$w")"
xdotool mousemove $((X + cx + cw / 2)) $((Y + cy + ch / 2)) click 1
for _ in $(seq 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "the skin's close button did not end the viewer"
wait "$pid"
rc=$?
pid=
[ "$rc" = 0 ] || fail "the viewer ended with status $rc"
echo "no frame of the window manager; the skin moves and closes the window: ok"
exit 0
