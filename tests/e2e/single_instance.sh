#!/usr/bin/env bash
# A second start brings the first window to the front and ends; after the
# first has closed, a new start runs normally.
set -u
VIEWER=$1
[ -n "${DISPLAY:-}" ] || { echo "no X display: skipped"; exit 0; }
work=$(mktemp -d)
p1= p3= pc=
trap 'kill $p1 $p3 $pc 2>/dev/null; rm -rf "$work"' EXIT
export XDG_RUNTIME_DIR=$work/run XDG_CONFIG_HOME=$work/config XDG_STATE_HOME=$work/state
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
fail() { echo "FAIL: $*"; exit 1; }

wait_window() {  # prints the window id of the viewer once it is mapped (a loaded machine is slow)
  for _ in $(seq 1200); do
    id=$(xdotool search --onlyvisible --name '^LXRViewer$' 2>/dev/null | head -n 1)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}

"$VIEWER" >"$work/first.log" 2>&1 &
p1=$!
w1=$(wait_window) || fail "first instance shows no LXRViewer window"

# Cover the first window with another one, then start again.
convert -size 1400x1000 xc:'#804020' "$work/cover.png"
display -title KeCover -geometry +0+0 "$work/cover.png" &
pc=$!
for _ in $(seq 300); do xdotool search --onlyvisible --name '^KeCover$' >/dev/null 2>&1 && break; sleep 0.1; done
# xwininfo lists the root's children from the top of the stack down.
on_top() { xwininfo -root -children | grep -oE '"(LXRViewer|KeCover)"' | head -n 1 | tr -d '"'; }
[ "$(on_top)" = KeCover ] || fail "the cover window is not above the viewer"
timeout 60 "$VIEWER" >"$work/second.log" 2>&1
rc=$?
[ $rc -eq 0 ] || fail "second instance did not end by itself (rc $rc)"
count=$(xdotool search --onlyvisible --name '^LXRViewer$' | wc -l)
[ "$count" -eq 1 ] || fail "expected one LXRViewer window, found $count"
kill -0 $p1 2>/dev/null || fail "first instance ended"
for _ in $(seq 150); do [ "$(on_top)" = LXRViewer ] && break; sleep 0.1; done
[ "$(on_top)" = LXRViewer ] || fail "first window was not brought to the front"
if [ -n "${KE_SHOTS:-}" ]; then mkdir -p "$KE_SHOTS"; import -window root "$KE_SHOTS/single_instance.png" 2>/dev/null; fi

kill $pc 2>/dev/null

# Close the first; a new start then runs as the first instance.
xdotool windowactivate "$w1" 2>/dev/null; xdotool windowfocus --sync "$w1" 2>/dev/null; xdotool key --window "$w1" Escape; xdotool keyup Escape
for _ in $(seq 600); do kill -0 $p1 2>/dev/null || break; sleep 0.1; done
kill -0 $p1 2>/dev/null && { kill $p1; fail "the first instance did not close on Escape"; }
"$VIEWER" >"$work/third.log" 2>&1 &
p3=$!
if ! wait_window >/dev/null; then
  kill -0 $p3 2>/dev/null && echo "the third start still runs" || echo "the third start ended"
  tail -n 20 "$work/third.log"
  fail "a start after the first closed shows no window"
fi
echo "single instance: ok"
exit 0
