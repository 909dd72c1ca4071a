# Shared by the reliability window scripts (sourced): their start on a fake
# card, waiting for the viewer's log and ending it as the desktop does.
. "$(dirname "${BASH_SOURCE[0]}")/../fixtures/fake_card.sh"

# Skipped (exit 0) without an X display or a tool; the fake card's folders
# and settings; no message boxes.
window_script_env() {
  [ -n "${DISPLAY:-}" ] || { echo "no X display: skipped"; exit 0; }
  for t in ffmpeg xdotool import; do command -v $t >/dev/null || { echo "no $t: skipped"; exit 0; }; done
  fake_card_env
  export KE_NO_MESSAGE_BOXES=1
}

fail() { echo "FAIL: $*"; [ -f "$work/log" ] && tail -n 40 "$work/log"; exit 1; }

wait_log() {  # pattern (generous: a loaded machine runs the sanitised build slowly)
  for _ in $(seq 600); do
    grep -q -- "$1" "$work/log" && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# Starts the viewer ($VIEWER, its log in $work/log; $pid and $w set) and
# waits until its play list and grid hold the given number of recordings.
start_and_wait_listed() {  # count
  "$VIEWER" >"$work/log" 2>&1 &
  pid=$!
  w=$(wait_window) || fail "no LXRViewer window"
  wait_log "LoadFolderPlayList loaded" ||
    fail "the card's listing did not end (viewer $(kill -0 $pid 2>/dev/null && echo runs || echo died))"
  grep -q "LoadFolderPlayList loaded $1\$" "$work/log" ||
    fail "the listing holds $(grep -o 'LoadFolderPlayList loaded [0-9]*' "$work/log" | tail -n 1 | awk '{print $3}'), not $1"
  wait_log "SetGridDate rows=$1" || fail "the grid does not hold the $1 recordings"
}

# The first recording shown once listed (its first picture builds the
# pane's converter), the viewer alive after it with its window, and a
# screenshot of the whole screen in $shots.
wait_shown_and_shoot() {  # file name
  wait_log "Init_FFM_Buf" || fail "the first recording is not shown (viewer $(kill -0 $pid 2>/dev/null && echo runs || echo died))"
  kill -0 "$pid" 2>/dev/null || fail "the viewer died after the listing"
  xdotool getwindowgeometry "$w" >/dev/null 2>&1 || fail "the window is gone"
  import -window root "$shots/$1"
}

# Ends the viewer $pid with a termination signal; fails unless it ends, and
# with status 0.
end_viewer() {
  kill -TERM "$pid"
  for _ in $(seq 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && fail "the viewer does not end"
  wait "$pid"
  rc=$?
  pid=
  [ "$rc" = 0 ] || fail "exit status $rc"
}
