#!/usr/bin/env bash
# The viewer with a fake card: a folder mounted (in a fake mount table and
# block-device tree) as a removable drive, its DCIM sub-folders holding MOV
# recordings made by ffmpeg. The viewer starts, lists the folders and the
# first folder's recordings, loads another row on a click, opens a folder
# through OPEN, and keeps its settings across a restart.
set -u
VIEWER=$1
[ -n "${DISPLAY:-}" ] || { echo "no X display: skipped"; exit 0; }
command -v ffmpeg >/dev/null || { echo "no ffmpeg: skipped"; exit 0; }
# The clicks below use the layout of screens of at least 1025 x 769.
read -r sw sh < <(xdotool getdisplaygeometry)
if [ "$sw" -lt 1025 ] || [ "$sh" -lt 769 ]; then echo "screen ${sw}x${sh} too small: skipped"; exit 0; fi
. "$(dirname "$0")/../fixtures/fake_card.sh"
fake_card_env
export KE_NO_MESSAGE_BOXES=1
fail() { echo "FAIL: $*"; [ -f "$work/log" ] && tail -n 30 "$work/log"; exit 1; }

mkdir -p "$card/DCIM/100MEDIA" "$card/DCIM/101MEDIA" "$card/DCIM/EMPTY/SUB" "$card/MISC/EMPTY" "$work/other/200MEDIA"
mov() { ffmpeg -loglevel error -f lavfi -i testsrc=size=320x240:rate=30 -t 1 -c:v libx264 -pix_fmt yuv420p -y "$1" || fail "ffmpeg"; }
mov "$card/DCIM/100MEDIA/REC0001.MOV"
mov "$card/DCIM/100MEDIA/REC0002.MOV"
mov "$card/DCIM/100MEDIA/rec0003.mov"
mov "$card/DCIM/101MEDIA/REC0004.MOV"
mov "$work/other/200MEDIA/A.MOV"
mov "$work/other/200MEDIA/B.MOV"

wait_log() {  # pattern (generous: a loaded machine runs the sanitised build slowly)
  for _ in $(seq 300); do grep -q -- "$1" "$work/log" && return 0; sleep 0.1; done
  return 1
}
click() {  # window x y: a click at a point of the window's client area
  eval "$(xdotool getwindowgeometry --shell "$1")"
  xdotool mousemove $((X + $2)) $((Y + $3)) click 1
}

# Started in the folder that OPEN browses to: the folder dialog opens there,
# so only a short name is typed (a long typed path races the completer).
(cd "$work/other" && exec "$VIEWER") >"$work/log" 2>&1 &
pid=$!
w=$(wait_window) || fail "no LXRViewer window"
wait_log "folder row 1 101MEDIA" || fail "the card's folders are not listed"
grep -q "folder row 0 100MEDIA" "$work/log" || fail "first folder row missing"
wait_log "SetGridDate rows=3" || fail "the first folder's three recordings are not in the grid"
wait_still || fail "the window is not drawn"
import -window root "$shots/viewer_start.png"
[ -d "$card/DCIM" ] || fail "DCIM was removed"
[ -d "$card/DCIM/EMPTY" ] && fail "an empty folder below DCIM was kept"
[ -d "$card/MISC/EMPTY" ] || fail "a folder outside DCIM was touched"
eval "$(xdotool getwindowgeometry --shell "$w")" || fail "window gone"; WIDTH=${WIDTH:-0} HEIGHT=${HEIGHT:-0}
# The large view: the pane (38 + 480), the slider (11), the list (160) and
# 7; the G-sensor window (on by default), docked under the pane, takes its
# 54 pixels from the list.
[ "$WIDTH" = 1148 ] && [ "$HEIGHT" = 696 ] || fail "window is ${WIDTH}x${HEIGHT}, expected 1148x696 at 1280x1024"

# A click on the second folder row loads its one recording.
: >"$work/log.mark"
click "$w" 60 629
wait_log "SetGridDate rows=1" || fail "a click on the second row did not load it"
wait_still || fail "the second row's recording is not drawn"
import -window root "$shots/viewer_row2.png"

# OPEN with a folder: PATH's "..." in the source dialog, then the
# non-native folder dialog driven by keys, then Open.
click_control "$w" 32786
sd=$(wait_window '^Open$') || fail "OPEN shows no source dialog"
wait_still || fail "the source dialog is not drawn"
click "$sd" 351 90
fd=$(wait_window '^PATH$') || fail "PATH's browse shows no folder dialog"
take_keys "$fd" || fail "the folder dialog does not take the keys"
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 30 "200MEDIA"
import -window root "$shots/viewer_open_dialog.png"
xdotool key Return
wait_closed "$fd" || fail "the folder dialog does not close"
source_dialog_back "$sd" 90 || fail "the source dialog does not come back from its folder dialog"
click "$sd" 189 163
wait_log "folder row 0 200MEDIA" || fail "OPEN did not open the chosen folder"
wait_log "SetGridDate rows=2" || fail "the chosen folder's recordings are not in the grid"
wait_still || fail "the chosen folder is not drawn"
import -window root "$shots/viewer_opened.png"

# Close with Escape; the settings are written.
xdotool windowactivate "$w" 2>/dev/null; xdotool windowfocus --sync "$w" 2>/dev/null; xdotool key --window "$w" Escape
for _ in $(seq 600); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
kill -0 $pid 2>/dev/null && fail "Escape did not close the viewer"
ini=$XDG_CONFIG_HOME/kestra/Default_Folder.ini
[ -f "$ini" ] || fail "no Default_Folder.ini written"
get() { python3 -c 'import configparser,sys
c=configparser.ConfigParser(interpolation=None); c.read(sys.argv[1]); print(c.get(sys.argv[2],sys.argv[3],fallback="<missing>"))' "$ini" "$1" "$2"; }
[ "$(get GSensor Enable)" = 1 ] || fail "GSensor Enable not 1"
[ "$(get GoogleMap Enable)" = 0 ] || fail "GoogleMap Enable not 0"

# Values changed by hand survive a restart.
sed -i 's/^LanguageID=.*/LanguageID=1041/; s/^Enable=1/Enable=0/' "$ini"
"$VIEWER" >"$work/log" 2>&1 &
pid=$!
w=$(wait_window) || fail "no window at the second start"
wait_log "CKESTRADlg control 1118 at" || fail "no control places at the second start"
wait_still || fail "the window is not drawn at the second start"
import -window root "$shots/viewer_restart.png"
xdotool windowactivate "$w" 2>/dev/null; xdotool windowfocus --sync "$w" 2>/dev/null; xdotool key --window "$w" Escape
for _ in $(seq 600); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
[ "$(get System LanguageID)" = 1041 ] || fail "LanguageID did not survive: $(get System LanguageID)"
[ "$(get GSensor Enable)" = 0 ] || fail "GSensor Enable did not survive"
echo "viewer with a card: ok"
exit 0
