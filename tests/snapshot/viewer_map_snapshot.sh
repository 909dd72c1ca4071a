#!/usr/bin/env bash
# SNAPSHOT of the map window shown in the pane's place, in the real viewer
# under X driven with xdotool: the map's tiles come from a server on
# 127.0.0.1 that the settings name. The one-pane view, the map button,
# PLAY and PAUSE on a fix, SNAPSHOT and a typed name: the JPEG has the map
# window's size, shows the map (its tiles' grey, not a black or empty
# picture) and carries the fix in its EXIF (exiftool).
# Screenshots go to $KE_SHOTS.
set -u
VIEWER=$1
MAKEREC=$2
[ -n "${DISPLAY:-}" ] || { echo "no X display: skipped"; exit 0; }
for t in exiftool python3 identify; do command -v $t >/dev/null || { echo "no $t: skipped"; exit 0; }; done
read -r sw sh < <(xdotool getdisplaygeometry)
if [ "$sw" -lt 1280 ] || [ "$sh" -lt 1024 ]; then echo "screen ${sw}x${sh} too small: skipped"; exit 0; fi
work=$(mktemp -d)
pid= spid=
trap 'kill $pid $spid 2>/dev/null; rm -rf "$work"' EXIT
export TZ=UTC
export XDG_RUNTIME_DIR=$work/run XDG_STATE_HOME=$work/state XDG_CONFIG_HOME=$work/config
export KE_MOUNTS_FILE=$work/mounts KE_SYS_BLOCK=$work/sys KE_NO_MESSAGE_BOXES=1
export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy} QTWEBENGINE_DISABLE_SANDBOX=1
export LANGUAGE=en LC_ALL=C.UTF-8
# The web engine's own code trips this one check of a sanitizer build.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}:new_delete_type_mismatch=0
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
shots=${KE_SHOTS:-$work/shots}
mkdir -p "$shots"
fail() { echo "FAIL: $*"; cp "$work/log" "$shots/map_snapshot.log" 2>/dev/null; [ -f "$work/log" ] && grep -av '^ ' "$work/log" | tail -n 40; exit 1; }

# The tile server: one grey tile for every address, HEAD answered too.
python3 "$(dirname "$0")/../fixtures/tile_server.py" "$work/port" &
spid=$!
# Until the server says its port, or has ended.
while [ ! -s "$work/port" ] && kill -0 $spid 2>/dev/null; do sleep 0.1; done
port=$(cat "$work/port" 2>/dev/null) || fail "no tile server"
mkdir -p "$work/config/kestra"
printf '[GoogleMap]\r\nEnable=0\r\nTileUrl=http://127.0.0.1:%s/{z}/{x}/{y}.png\r\nHomeUrl=http://127.0.0.1:%s/\r\n' \
  "$port" "$port" >"$work/config/kestra/Default_Folder.ini"

card=$work/card
mkdir -p "$card/DCIM/100MEDIA" "$work/sys/sdz/sdz1"
: >"$work/sdz1"
echo 1 >"$work/sys/sdz/sdz1/partition"
echo 1 >"$work/sys/sdz/removable"
echo "$work/sdz1 $card vfat rw 0 0" >"$work/mounts"
"$MAKEREC" "$card/DCIM/100MEDIA" || fail "recordings"

# wait_window, wait_log
. "$(dirname "$0")/../dialog/viewer_common.sh"
place() {  # control id: x y w h in the window
  sed -nE "s/^CKESTRADlg control $1 at ([0-9]+),([0-9]+) ([0-9]+)x([0-9]+)$/\1 \2 \3 \4/p" "$work/log" | tail -n 1
}
press() {  # control id: a click in its middle
  read -r px py pw ph < <(place "$1")
  [ -n "$px" ] || fail "control $1 is not shown"
  eval "$(xdotool getwindowgeometry --shell "$w")"
  xdotool mousemove $((X + px + pw / 2)) $((Y + py + ph / 2)) click 1
  xdotool mousemove $((X + 1100)) $((Y + 300))
}
shown_windows() { xdotool search --onlyvisible --pid "$pid" --name '.' 2>/dev/null | sort; }
# The save dialog: a window of the viewer not in the list $1, by its title
# (a tooltip or another small window may show at the same time).
save_dialog() {
  for id in $(shown_windows | comm -13 "$1" -); do
    [ "$(xdotool getwindowname "$id" 2>/dev/null)" = Snapshot ] && { echo "$id"; return 0; }
  done
  return 1
}
viewable() { xwininfo -id "$1" 2>/dev/null | grep -q IsViewable; }
# pattern: a log line that came after line $from of the log.
wait_log_after() {
  for _ in $(seq "${2:-100}"); do tail -n +"$((from + 1))" "$work/log" | grep -aq -- "$1" && return 0; sleep 0.1; done
  return 1
}
shot() { import -window root "$shots/$1.png"; }
# The share of the screen in the tiles' grey.
grey_share() {
  import -window root -depth 8 png:- 2>/dev/null |
    convert - -fuzz 6% -fill white -opaque 'rgb(156,156,156)' -fill black +opaque white -format '%[fx:mean]' info:
}
# The position slider (1088) as shown now.
slider() {  # out
  local sx sy sw2 sh2 X Y WIDTH HEIGHT SCREEN WINDOW
  read -r sx sy sw2 sh2 < <(place 1088)
  [ -n "${sx:-}" ] || return 1
  eval "$(xdotool getwindowgeometry --shell "$w" 2>/dev/null)" || return 1
  import -window root -crop "${sw2}x${sh2}+$((X + sx))+$((Y + sy))" +repage "$1" 2>/dev/null
}

(cd "$work" && exec "$VIEWER") >"$work/log" 2>&1 &
pid=$!
w=$(wait_window) || fail "no LXRViewer window"
wait_log "SetGridDate rows=2" 300 || fail "the card's two recordings are not in the grid"
wait_log "CKESTRADlg control 1116 at" 100 || fail "no control places in the log (or no one-pane view button)"
wait_still || fail "the window is not drawn"
# The one-pane view, then the map in the pane's place (its button where
# the one-pane layout put it).
from=$(wc -l <"$work/log")
press 1116
wait_log_after "OnViewSizeChange" 300 || fail "the one-pane view button did nothing"
wait_log_after "CKESTRADlg control 1115 at" 300 || fail "no map button in the one-pane view"
wait_still || fail "the one-pane view is not drawn"
press 1115
wait_log "CGoogleMapDlg page ready" 600 || fail "the map page did not load"
# The web view may make the window anew (another X window).
w=$(wait_window) || fail "the window is gone with the map"
# The page's tiles on the screen.
for _ in $(seq 100); do
  awk -v g="$(grey_share)" 'BEGIN { exit !(g > 0.1) }' && break
  sleep 0.2
done
wait_still || fail "the map is not drawn"
w=$(wait_window) || fail "the window is gone with the map"
shot map_pane
# PLAY, then PAUSE on a fix of the first recording (4 s, a fix each
# second) once the position slider has moved.
slider "$work/slider0.png"
from=$(wc -l <"$work/log")
press 1002
wait_log_after "Audio start to play" 300 || fail "PLAY did not start the recordings"
wait_moved slider "$work/slider0.png"
press 1002
wait_log_after "ProcessBufferMode PAUSE" 300 || fail "PAUSE did not pause"
wait_still || fail "PAUSE: the window does not come to rest"
shot map_paused
from=$(wc -l <"$work/log")
shown_windows >"$work/before"
press 1004
fd=
for _ in $(seq 300); do fd=$(save_dialog "$work/before") && break; sleep 0.1; done
[ -n "$fd" ] || fail "SNAPSHOT shows no save dialog"
wait_log_after "CKESTRADlg::OnSnapshot " 300 || fail "no name proposed"
# The name typed over the proposed one; again should the keys have gone
# elsewhere while the dialog was still taking focus.
for _ in 1 2 3; do
  take_keys "$fd" || fail "the save dialog does not take the keys"
  xdotool key --clearmodifiers ctrl+a
  xdotool type --delay 30 "mapshot"
  xdotool key Return
  for _ in $(seq 50); do viewable "$fd" || break; sleep 0.1; done
  viewable "$fd" || break
done
viewable "$fd" && { shot map_after; fail "the save dialog took no name"; }
wait_log_after "OnSnapshotTimer" 300 || { shot map_after; fail "the map window was not captured"; }
jpg=$work/mapshot.jpg
for _ in $(seq 50); do [ -s "$jpg" ] && break; sleep 0.1; done
[ -s "$jpg" ] || fail "no $jpg"
cp "$jpg" "$shots/mapshot.jpg"
read -r iw ih < <(grep -ao 'OnSnapshotTimer [0-9]*x[0-9]* window [0-9]*x[0-9]*' "$work/log" | tail -n 1 |
  sed -E 's/.*window ([0-9]+)x([0-9]+)/\1 \2/')
[ "$(identify -format '%m %wx%h' "$jpg")" = "JPEG ${iw}x${ih}" ] ||
  fail "the snapshot is $(identify -format '%m %wx%h' "$jpg"), the map window ${iw}x${ih}"
[ "$iw" -gt 200 ] && [ "$ih" -gt 150 ] || fail "the map window is ${iw}x${ih}"
# Its picture is the map: mostly the tiles' grey.
grey=$(convert "$jpg" -fuzz 6% -fill white -opaque 'rgb(156,156,156)' -fill black +opaque white \
  -format '%[fx:mean]' info:)
awk -v g="$grey" 'BEGIN { exit !(g > 0.3) }' || fail "the snapshot shows little of the map (grey share $grey)"
# The fix of the paused frame in its EXIF (33 52.4' S, 70 40.2' W).
[ "$(LC_ALL=C exiftool -n -s3 -GPS:GPSLatitudeRef "$jpg")" = S ] || fail "no GPS latitude in the snapshot's EXIF"
[ "$(LC_ALL=C exiftool -n -s3 -GPS:GPSLongitudeRef "$jpg")" = W ] || fail "no GPS longitude in the snapshot's EXIF"
kill $pid 2>/dev/null
wait $pid 2>/dev/null
pid=
echo "viewer map snapshot: ok"
exit 0
