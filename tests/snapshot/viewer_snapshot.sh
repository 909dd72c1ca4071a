#!/usr/bin/env bash
# SNAPSHOT and KML in the real viewer under X, driven with xdotool, in a
# comma-decimal locale (de_DE.UTF-8, made here when the system has none).
# A fake card holds two camera-like recordings with GPS records; the first
# has a fix in the southern and western hemispheres on every second.
#  - PLAY, PAUSE, SNAPSHOT, a typed name: the JPEG's EXIF (read by exiftool
#    and exiv2) carries the recording's position, speed, direction and time,
#    and its picture is the paused frame (PSNR against ffmpeg's decode).
#  - SNAPSHOT again with the same name asks "Sure to overwrite?".
#  - The folder row checked, KML, a typed folder: the file has the exact
#    bytes of the format, xmllint takes it, gpsbabel reads every fix back.
# Screenshots of each step go to $KE_SHOTS.
set -u
VIEWER=$1
MAKEREC=$2
[ -n "${DISPLAY:-}" ] || { echo "no X display: skipped"; exit 0; }
for t in ffmpeg exiftool exiv2 xmllint gpsbabel localedef import; do
  command -v $t >/dev/null || { echo "no $t: skipped"; exit 0; }
done
read -r sw sh < <(xdotool getdisplaygeometry)
if [ "$sw" -lt 1025 ] || [ "$sh" -lt 769 ]; then echo "screen ${sw}x${sh} too small: skipped"; exit 0; fi
. "$(dirname "$0")/../fixtures/fake_card.sh"
fake_card_env
export KE_NO_MESSAGE_BOXES=1 TZ=UTC
fail() { echo "FAIL: $*"; ls -l "$work"; [ -f "$work/log" ] && grep -v '^ ' "$work/log" | tail -n 40; exit 1; }

# The comma-decimal locale, compiled into a private folder (no network).
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  mkdir -p "$work/locale"
  localedef -i de_DE -f UTF-8 "$work/locale/de_DE.UTF-8" 2>/dev/null || { echo "cannot make de_DE.UTF-8: skipped"; exit 0; }
  export LOCPATH=$work/locale
fi
{ export LC_ALL=de_DE.UTF-8; } 2>/dev/null  # bash itself may not take it; its children do
[ "$(locale -k decimal_point 2>/dev/null)" = 'decimal_point=","' ] || fail "the de_DE.UTF-8 locale is not in effect"

mkdir -p "$card/DCIM/100MEDIA" "$work/kml"
"$MAKEREC" "$card/DCIM/100MEDIA" || fail "recordings"
rec1=$card/DCIM/100MEDIA/REC0001.MOV

wait_log() {  # pattern [tenths]
  for _ in $(seq "${2:-300}"); do grep -q -- "$1" "$work/log" && return 0; sleep 0.1; done
  return 1
}
other_window() {  # a visible window of the viewer other than the main one
  for id in $(xdotool search --onlyvisible --pid "$pid" --name '.' 2>/dev/null); do
    [ "$id" != "$w" ] && [ -n "$(xdotool getwindowname "$id" 2>/dev/null)" ] && { echo "$id"; return 0; }
  done
  return 1
}
wait_dialog() {  # (the titles are the UI language's: found as the other window)
  for _ in $(seq 100); do
    other_window && return 0
    sleep 0.1
  done
  return 1
}
click() {  # x y in the window's client area
  eval "$(xdotool getwindowgeometry --shell "$w")"
  xdotool mousemove $((X + $1)) $((Y + $2)) click 1
  xdotool mousemove $((X + 1100)) $((Y + 300))
}
shot() { import -window root "$shots/$1.png"; }
type_name() {  # dialog text: replaces the dialog's file name with text
  take_keys "$1" || fail "the dialog does not take the keys"
  xdotool key --clearmodifiers ctrl+a
  xdotool type --delay 30 "$2"
}

# Started in the folder the dialogs open in, so only short names are typed.
(cd "$work" && exec "$VIEWER") >"$work/log" 2>&1 &
pid=$!
w=$(wait_window) || fail "no LXRViewer window"
wait_log "SetGridDate rows=2" || fail "the card's two recordings are not in the grid"
wait_still || fail "the window is not drawn"
eval "$(xdotool getwindowgeometry --shell "$w")"
BUTTON_Y=$((HEIGHT - 20))
PLAY_X=382 SNAPSHOT_X=83 KML_X=1024 KML_Y=$((HEIGHT - 21))
pane() {  # out: the pane's middle as shown now
  eval "$(xdotool getwindowgeometry --shell "$w")"
  import -window root -crop "400x200+$((X + 230))+$((Y + 180))" +repage "$1" 2>/dev/null
}

# PLAY, then PAUSE on a frame of the first recording once the picture has
# moved on from its first.
pane "$work/pane0.png"
click $PLAY_X $BUTTON_Y
wait_log "ProcessBufferMode() Start" 100 || fail "PLAY: playback did not start"
wait_moved pane "$work/pane0.png"
click $PLAY_X $BUTTON_Y
wait_log "ProcessBufferMode PAUSE" 100 || fail "PAUSE: the player did not pause"
wait_still || fail "PAUSE: the picture still moves"
shot snap_paused

# SNAPSHOT: the save dialog proposes the frame's name; a name is typed.
: >"$work/log.before"
click $SNAPSHOT_X $BUTTON_Y
fd=$(wait_dialog) || { shot snap_no_dialog; fail "SNAPSHOT shows no save dialog"; }
wait_still || fail "the save dialog is not drawn"
shot snap_dialog
proposed=$(grep -o 'OnSnapshot snapshot-[0-9-]*[a-z]*\.jpg' "$work/log" | tail -n 1 | sed 's/OnSnapshot //')
[[ $proposed =~ ^snapshot-001-001-([0-9]{6})-\.jpg$ ]] || fail "proposed name '$proposed'"
frame=$((10#${BASH_REMATCH[1]}))
[ "$frame" -gt 0 ] && [ "$frame" -lt 60 ] || fail "paused on frame $frame, not inside the first recording"
type_name "$fd" "southwest"
xdotool key Return
wait_log "OnSnapshot EXIF written .*southwest.jpg" 100 || { shot snap_after; fail "no EXIF written to the snapshot"; }
jpg=$work/southwest.jpg
[ -f "$jpg" ] || fail "no $jpg"
wait_still || fail "the window is not drawn after the snapshot"
shot snap_taken

# The EXIF: the recording's fix (33 52.4' S, 70 40.2' W, 30 knots, 213
# degrees) and its start plus the paused frame's whole seconds (15 fps).
et() { LC_ALL=C exiftool -n -s3 "-$1" "$jpg"; }
[ "$(et GPS:GPSLatitudeRef)" = S ] || fail "GPSLatitudeRef $(et GPS:GPSLatitudeRef)"
[ "$(et GPS:GPSLongitudeRef)" = W ] || fail "GPSLongitudeRef $(et GPS:GPSLongitudeRef)"
near() { LC_ALL=C awk -v a="$1" -v b="$2" 'BEGIN { d = a - b; exit !(d < 1e-6 && d > -1e-6) }'; }
near "$(et GPS:GPSLatitude)" 33.8733333333 || fail "GPSLatitude $(et GPS:GPSLatitude)"
near "$(et GPS:GPSLongitude)" 70.67 || fail "GPSLongitude $(et GPS:GPSLongitude)"
[ "$(et GPS:GPSSpeedRef)" = K ] || fail "GPSSpeedRef $(et GPS:GPSSpeedRef)"
near "$(et GPS:GPSSpeed)" 55.5 || fail "GPSSpeed $(et GPS:GPSSpeed) (30 knots are 55.56 km/h)"
[ "$(et GPS:GPSImgDirection)" = 213 ] || fail "GPSImgDirection $(et GPS:GPSImgDirection)"
[ "$(et GPS:GPSAltitudeRef)" = 0 ] || fail "GPSAltitudeRef $(et GPS:GPSAltitudeRef)"
start=$(stat -c %W "$rec1")
[ "$start" -gt 0 ] 2>/dev/null || start=$(stat -c %Y "$rec1")
want=$(date -u -d "@$((start + frame / 15))" '+%Y:%m:%d %H:%M:%S')
[ "$(et ExifIFD:DateTimeOriginal)" = "$want" ] || fail "DateTimeOriginal $(et ExifIFD:DateTimeOriginal), want $want"
LC_ALL=C exiv2 -pa "$jpg" >"$work/exiv2.txt" 2>&1
grep -q "GPSLatitudeRef .*South" "$work/exiv2.txt" || fail "exiv2: $(cat "$work/exiv2.txt")"
grep -q "GPSLongitudeRef .*West" "$work/exiv2.txt" || fail "exiv2: no West"
grep -q "GPSLatitude .*33deg 52' 24\"" "$work/exiv2.txt" || fail "exiv2: latitude $(grep GPSLatitude "$work/exiv2.txt")"
grep -q "GPSLongitude .*70deg 40' 12\"" "$work/exiv2.txt" || fail "exiv2: longitude"
grep -q "GPSSpeed .* 555/10" "$work/exiv2.txt" || fail "exiv2: speed $(grep GPSSpeed "$work/exiv2.txt")"
grep -q "GPSImgDirection .* 213/1" "$work/exiv2.txt" || fail "exiv2: direction"
grep -q "DateTimeOriginal .*$want" "$work/exiv2.txt" || fail "exiv2: date"

# The picture is the paused frame: ffmpeg's decode of it. The window's
# position count may lag the picture by the frames presented while PAUSE
# took effect, so the frames from there on are compared and the best taken.
read -r jw jh < <(identify -format '%w %h' "$jpg")
[ "$jw" = 640 ] && [ "$jh" = 360 ] || fail "snapshot is ${jw}x${jh}, not the recording's 640x360"
best=0 bestf=-1
for f in $(seq "$frame" $((frame + 20))); do
  [ "$f" -lt 60 ] || break
  ffmpeg -loglevel error -i "$rec1" -vf "select=eq(n\\,$f)" -frames:v 1 -y "$work/ref.png" || fail "ffmpeg decode"
  p=$(LC_ALL=C ffmpeg -hide_banner -i "$jpg" -i "$work/ref.png" \
        -lavfi "[0:v]format=yuv420p[a];[1:v]format=yuv420p[b];[a][b]psnr" -f null - 2>&1 |
      sed -n 's/.*PSNR.* average:\([0-9.inf]*\).*/\1/p' | tail -n 1)
  [ "$p" = inf ] && p=99
  if LC_ALL=C awk -v p="$p" -v b="$best" 'BEGIN { exit !(p + 0 > b + 0) }'; then best=$p bestf=$f; fi
done
LC_ALL=C awk -v p="$best" 'BEGIN { exit !(p + 0 > 40) }' || fail "the snapshot is no frame near $frame (best PSNR $best dB)"
echo "snapshot: frame $bestf at PSNR $best dB (the window counted frame $frame)"

# The same name again: "Sure to overwrite?", and OK replaces the file.
stamp=$(stat -c %.9Y "$jpg")
click $SNAPSHOT_X $BUTTON_Y
fd=$(wait_dialog) || fail "second SNAPSHOT shows no save dialog"
type_name "$fd" "southwest"
xdotool key Return
# The question, a window other than the save dialog (which may still be up).
q=
for _ in $(seq 300); do
  for id in $(xdotool search --onlyvisible --pid "$pid" --name '.' 2>/dev/null); do
    [ "$id" != "$w" ] && [ "$id" != "$fd" ] && { q=$id; break; }
  done
  [ -n "$q" ] && break
  sleep 0.1
done
[ -n "$q" ] || fail "no question before the file is replaced"
take_keys "$q" || fail "the question does not take the keys"
shot snap_overwrite
xdotool key Return
for _ in $(seq 100); do [ "$(grep -c "EXIF written .*southwest.jpg" "$work/log")" = 2 ] && break; sleep 0.1; done
[ "$(grep -c "EXIF written .*southwest.jpg" "$work/log")" = 2 ] || fail "OK did not replace the snapshot"
[ "$(stat -c %.9Y "$jpg")" != "$stamp" ] || fail "the snapshot file was not written again"
[ "$(exiftool -n -s3 -GPS:GPSLatitudeRef "$jpg")" = S ] || fail "the replaced snapshot lost its EXIF"

# KML of the checked folder row, written to a chosen folder.
xdotool windowactivate "$w" 2>/dev/null
screen_mark
click 19 615  # the folder row's check box
wait_changed || fail "the folder row's check is not drawn"
shot kml_checked
click "$KML_X" "$KML_Y"
fd=$(wait_dialog) || { shot kml_no_dialog; fail "KML shows no folder dialog"; }
type_name "$fd" "kml"
xdotool key Return
wait_closed "$fd" || fail "the KML folder dialog does not close"
for _ in $(seq 300); do ls "$work"/kml/*.kml >/dev/null 2>&1 && grep -q "OnJobDone\|message" "$work/log" && break; sleep 0.1; done
wait_still || fail "the window is not drawn after the KML job"
shot kml_done
kml=$(ls "$work"/kml/*.kml 2>/dev/null | head -n 1)
[ -n "$kml" ] || fail "no KML file written"
name=$(date -u -d "@$start" '+%Y%m%d_%H%M%S').kml
[ "$(basename "$kml")" = "$name" ] || fail "KML named $(basename "$kml"), want $name"
cmp "$kml" "$card/DCIM/100MEDIA/expected.kml" || { od -c "$kml" | head -n 60; fail "KML bytes differ"; }
xmllint --noout "$kml" || fail "xmllint refuses the KML"
gpsbabel -t -i kml -f "$kml" -o unicsv -F "$work/back.csv" || fail "gpsbabel cannot read the KML"
LC_ALL=C awk -F, 'NR > 1 { printf "%.6f,%.6f\n", $3, $2 }' "$work/back.csv" >"$work/back.txt"
grep -o '^[-0-9.]*,[-0-9.]*' "$kml" | LC_ALL=C awk -F, '{ printf "%.6f,%.6f\n", $1, $2 }' >"$work/want.txt"
[ "$(wc -l <"$work/want.txt")" = 7 ] || fail "KML has $(wc -l <"$work/want.txt") fixes, want 7"
cmp "$work/want.txt" "$work/back.txt" || { cat "$work/back.csv"; fail "gpsbabel reads other fixes back"; }

xdotool windowactivate "$w" 2>/dev/null; xdotool windowfocus --sync "$w" 2>/dev/null; xdotool key --window "$w" Escape
for _ in $(seq 600); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
kill -0 $pid 2>/dev/null && fail "Escape did not close the viewer"
echo "snapshot and KML from the window: ok"
exit 0
