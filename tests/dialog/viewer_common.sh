# The window tests' shared steps, sourced by the scripts of this folder.
# They use $pid (the viewer), $w (its main window) and $work/log.

. "$(dirname "${BASH_SOURCE[0]}")/../fixtures/fake_card.sh"

# The fake card and the run's settings: sets work, shots, card and the exit
# trap.
viewer_env() {
  fake_card_env
  export TZ=UTC QTWEBENGINE_DISABLE_SANDBOX=1 LANGUAGE=en LC_ALL=C.UTF-8
}
# Ends the script as skipped (status 0) without an X display of at least
# 1280 x 1024 or without one of the tools named.
viewer_needs() {  # tool...
  [ -n "${DISPLAY:-}" ] || { echo "no X display: skipped"; exit 0; }
  for t in "$@"; do command -v "$t" >/dev/null || { echo "no $t: skipped"; exit 0; }; done
  read -r sw sh < <(xdotool getdisplaygeometry)
  if [ "$sw" -lt 1280 ] || [ "$sh" -lt 1024 ]; then echo "screen ${sw}x${sh} too small: skipped"; exit 0; fi
}
# The card's one recording, a second of test picture: $card/DCIM/100MEDIA/REC0001.MOV.
one_recording_card() {
  mkdir -p "$card/DCIM/100MEDIA"
  ffmpeg -loglevel error -f lavfi -i testsrc=size=320x240:rate=30 -t 1 -c:v libx264 -pix_fmt yuv420p \
    -y "$card/DCIM/100MEDIA/REC0001.MOV" || fail "ffmpeg"
}
# The viewer $VIEWER on a card of that one recording, once its window shows,
# the card is listed and its controls' places are in the log: pid and w.
start_on_one_recording() {
  one_recording_card
  "$VIEWER" >"$work/log" 2>&1 &
  pid=$!
  w=$(wait_window) || fail "no LXRViewer window"
  wait_log "SetGridDate rows=1" 300 || fail "the card's recording is not in the grid"
  wait_log "CKESTRADlg control 1118 at" 100 || fail "no control places in the log"
}
fail() { echo "FAIL: $*"; [ -f "$work/log" ] && tail -n 40 "$work/log"; exit 1; }
bright() {  # png: pixels brighter than 80 % in every channel
  convert "$1" -colorspace gray -threshold 80% -format '%[fx:int(mean*w*h+0.5)]' info:
}

# The viewer with a card that answers slowly on purpose: while the file
# $work/hold exists, its workers' look at each recording under the folder
# given wait (tests/fixtures/held_stat.c), so that a listing lasts until the
# test removes the file, however fast the build is. Sets hold, and held:
# the environment to start the viewer with (env "${held[@]}" viewer).
held_card() {  # folder
  [ -n "${KE_HELD_STAT:-}" ] && [ -f "$KE_HELD_STAT" ] || fail "KE_HELD_STAT is not the held_stat module"
  hold=$work/hold
  export KE_HOLD_DIR=$1/ KE_HOLD_GATE=$hold
  # Preloaded ahead of the sanitiser's run-time in a sanitised build.
  held=(LD_PRELOAD="$KE_HELD_STAT" ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0")
}

wait_log() {  # pattern [tenths]
  for _ in $(seq "${2:-100}"); do grep -aq -- "$1" "$work/log" && return 0; sleep 0.1; done
  return 1
}
# More lines of the pattern in the log than the count given.
wait_more() {  # pattern count [tenths]
  for _ in $(seq "${3:-100}"); do [ "$(grep -ac -- "$1" "$work/log")" -gt "$2" ] && return 0; sleep 0.1; done
  return 1
}
# Escape on the main window $w: the viewer $pid ends.
close_viewer() {
  xdotool windowactivate "$w" 2>/dev/null; xdotool windowfocus --sync "$w" 2>/dev/null; xdotool key --window "$w" Escape
  for _ in $(seq 600); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && fail "Escape did not close the viewer"
  pid=
}
click() {  # x y in the window's client area
  eval "$(xdotool getwindowgeometry --shell "$w")"
  xdotool mousemove $((X + $1)) $((Y + $2)) click 1
  xdotool mousemove $((X + 1100)) $((Y + 300))
}

# The wait dialog (450 x 200) of the viewer $pid over its window $w, looked
# for every 0.1 s until the listing ends or the tenths run out: wd.
find_wait_dialog() {  # tenths
  wd=
  for _ in $(seq "$1"); do
    for id in $(xdotool search --pid "$pid" --onlyvisible --name '' 2>/dev/null); do
      [ "$id" = "$w" ] && continue
      eval "$(xdotool getwindowgeometry --shell "$id")"
      [ "$WIDTH" = 450 ] && [ "$HEIGHT" = 200 ] && { wd=$id; return 0; }
    done
    grep -aq "LoadFolderPlayList loaded" "$work/log" && return 1
    sleep 0.1
  done
  return 1
}

# A control's place from the viewer's log: x y w h.
place() {  # control id
  sed -nE "s/^CKESTRADlg control $1 at ([0-9]+),([0-9]+) ([0-9]+)x([0-9]+)$/\1 \2 \3 \4/p" "$work/log" | tail -n 1
}
# The screen as shot $shots/<name>.png, the viewer's window raised.
snap() {  # name
  xdotool windowraise "$w" 2>/dev/null
  wait_still || fail "$1: the screen does not settle"
  import -window root "$shots/$1.png"
  xdotool getwindowgeometry "$w" >/dev/null 2>&1 || fail "$1: the viewer's window is gone"
}
# A part of a shot, in the window's coordinates, as $work/<out>.png.
shot_part() {  # shot out x y w h
  eval "$(xdotool getwindowgeometry --shell "$w")"
  convert "$shots/$1.png" -crop "$5x$6+$((X + $3))+$((Y + $4))" +repage "$work/$2.png"
}
# Escape on the main window ends the viewer.
quit() {
  xdotool windowactivate "$w" 2>/dev/null; xdotool windowfocus --sync "$w" 2>/dev/null; xdotool key --window "$w" Escape
  for _ in $(seq 600); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
  kill -0 $pid 2>/dev/null && fail "Escape did not close the viewer"
  pid=
}

# A window manager of this display (openbox), ours alone, its settings in
# the run folder: wm, ended by the exit trap set here.
start_openbox() {
  wm=
  trap 'kill $pid $wm 2>/dev/null; rm -rf "$work"' EXIT
  HOME=$work openbox --sm-disable >"$work/wm.log" 2>&1 &
  wm=$!
  for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break; sleep 0.1; done
  xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id" || fail "openbox did not start: $(cat "$work/wm.log")"
}
