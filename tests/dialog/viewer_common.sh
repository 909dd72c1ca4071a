# The window tests' shared steps, sourced by the scripts of this folder.
# They use $pid (the viewer), $w (its main window) and $work/log.

wait_window() {  # the viewer's main window id, once it shows
  for _ in $(seq 300); do
    id=$(xdotool search --pid "$pid" --onlyvisible --name '^LXRViewer$' 2>/dev/null | head -n 1)
    [ -n "$id" ] && { echo "$id"; return 0; }
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
wait_log() {  # pattern [tenths]
  for _ in $(seq "${2:-100}"); do grep -aq -- "$1" "$work/log" && return 0; sleep 0.1; done
  return 1
}
click() {  # x y in the window's client area
  eval "$(xdotool getwindowgeometry --shell "$w")"
  xdotool mousemove $((X + $1)) $((Y + $2)) click 1
  xdotool mousemove $((X + 1100)) $((Y + 300))
}
