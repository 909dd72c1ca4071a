#!/usr/bin/env bash
# OPEN and the thumbnail page as a user meets them, in the real viewer under
# X driven with xdotool, on a fake card (fake mount table and block devices):
#  - OPEN with DRIVE, FILE and PATH: the folder rows and the grid follow;
#  - a folder row's click shows its page: each cell's picture against
#    ffmpeg's own decode of that recording's first frame (PSNR at cell size),
#    the captions "Place ..." and "Page 1 / N";
#  - clicks off the cells turn the pages forward and back, wrapping;
#  - a cell's click shows its recording and PLAY plays it.
# Screenshots go to $KE_SHOTS.
set -u
VIEWER=$1
[ -n "${DISPLAY:-}" ] || { echo "no X display: skipped"; exit 0; }
for t in ffmpeg xdotool import convert compare; do command -v $t >/dev/null || { echo "no $t: skipped"; exit 0; }; done
read -r sw sh < <(xdotool getdisplaygeometry)
if [ "$sw" -lt 1280 ] || [ "$sh" -lt 1024 ]; then echo "screen ${sw}x${sh} too small: skipped"; exit 0; fi
. "$(dirname "$0")/../fixtures/fake_card.sh"
fake_card_env
export KE_NO_MESSAGE_BOXES=1 LANGUAGE=en LC_ALL=C.UTF-8
fail() { echo "FAIL: $*"; import -window root "$shots/source_fail.png" 2>/dev/null; [ -f "$work/log" ] && tail -n 40 "$work/log"; exit 1; }

mkdir -p "$card/DCIM/100MEDIA" "$card/DCIM/101MEDIA" "$work/other/200MEDIA"
mov() {  # file hue
  ffmpeg -loglevel error -f lavfi -i testsrc=size=480x270:rate=15 -t 1 -vf "hue=h=$2" \
    -c:v libx264 -bf 0 -g 15 -pix_fmt yuv420p -an -f mov -y "$1" || fail "ffmpeg"
}
for i in 0 1 2 3 4 5 6 7 8 9; do mov "$card/DCIM/100MEDIA/REC100$i.MOV" $((i * 36)); done
mov "$card/DCIM/101MEDIA/REC2000.MOV" 0
mov "$work/other/200MEDIA/P0.MOV" 90
mov "$work/other/200MEDIA/P1.MOV" 180

wait_log() {  # pattern [tenths]
  for _ in $(seq "${2:-300}"); do grep -aqF -- "$1" "$work/log" && return 0; sleep 0.1; done
  return 1
}
click() {  # window x y [button]
  eval "$(xdotool getwindowgeometry --shell "$1")"
  xdotool mousemove $((X + $2)) $((Y + $3)) click "${4:-1}"
}
park() { eval "$(xdotool getwindowgeometry --shell "$w")"; xdotool mousemove $((X + 1100)) $((Y + 300)); }
# The pane's client area on the screen, as the page was drawn, and its cells.
pane_geometry() {
  read -r PX PY CW CH < <(grep -aF "ShowThumbnailPage page" "$work/log" | tail -n 1 | sed -E 's/.* pane (-?[0-9]+),(-?[0-9]+) ([0-9]+)x([0-9]+).*/\1 \2 \3 \4/')
  [ -n "${CH:-}" ] || fail "no pane geometry in the log"
  C=$((CW / 4)) PH=$(((CW / 4) * 1000 / 1744))
}
shot() { import -window root "$shots/$1.png"; }
# Cell k's picture from a screenshot, without its last rows (under the caption).
cell_png() {  # shot k out
  local k=$2 x y
  x=$((C * (k % 4) + 4)); y=$((C * (k / 4) + (C - PH) / 2))
  convert "$shots/$1.png" -crop "$((C - 8))x$((PH - 8))+$((PX + x))+$((PY + y))" +repage "$3"
}
pclick() {  # x y [button]: a click at a point of the pane's client area
  xdotool mousemove $((PX + $1)) $((PY + $2)) click "${3:-1}"
}
ref_png() {  # recording out: ffmpeg's first frame at the cell's size
  ffmpeg -loglevel error -i "$1" -frames:v 1 -vf "scale=$((C - 8)):$PH:flags=area,crop=$((C - 8)):$((PH - 8)):0:0" -y "$2"
}
psnr() { compare -metric PSNR "$1" "$2" null: 2>&1 | sed -E 's/ .*//'; }
open_dialog() {
  : >"$work/log.before"
  click_control "$w" 32786
  sd=$(wait_window '^Open$') || fail "OPEN shows no source dialog"
  wait_still || fail "the source dialog is not drawn"
}
browse() {  # x y title typed
  click "$sd" "$1" "$2"
  fd=$(wait_window "^$3\$") || fail "no $3 dialog"
  take_keys "$fd" || fail "the $3 dialog does not take the keys"
  xdotool key --clearmodifiers ctrl+a
  xdotool type --delay 30 "$4"
  xdotool key Return
  wait_closed "$fd" || fail "the $3 dialog does not close"
  source_dialog_back "$sd" "$2" || fail "the source dialog does not come back from its $3 dialog"
}
opened() {  # folders paths
  wait_log "OpenSource kind L folders $1 paths $2" || fail "OPEN gave $(grep -aF OpenSource "$work/log" | tail -n 1)"
  wait_log "SetGridDate rows=$2" || fail "the grid does not hold $2 recordings"
}

(cd "$work/other" && exec "$VIEWER") >"$work/log" 2>&1 &
pid=$!
w=$(wait_window '^LXRViewer$') || fail "no LXRViewer window"
wait_log "SetGridDate rows=10" || fail "the card's first folder is not in the grid"
wait_log "CKESTRADlg control 1118 at" || fail "no control places in the log"
wait_still || fail "the window is not drawn"
# The controls' places, kept: the log is emptied later on.
places=$work/places
grep -a "^CKESTRADlg control " "$work/log" >"$places"

# ---- OPEN with DRIVE, FILE, PATH, DRIVE --------------------------------------
open_dialog
shot source_dialog
: >"$work/log"
click "$sd" 189 163
opened 2 10
grep -aq "folder row 1 101MEDIA" "$work/log" || fail "DRIVE: no row of 101MEDIA"
open_dialog
: >"$work/log"
browse 351 57 FILE "200MEDIA/P1.MOV"
click "$sd" 189 163
opened 1 1
grep -aq "folder row 0 200MEDIA" "$work/log" || fail "FILE: its folder is not the row"
wait_still || fail "FILE: the window is not drawn"
shot source_file
open_dialog
: >"$work/log"
browse 351 90 PATH "200MEDIA"
click "$sd" 189 163
opened 1 2
open_dialog
: >"$work/log"
click "$sd" 189 163
opened 2 10
wait_still || fail "DRIVE: the window is not drawn"

# ---- the folder row's page ---------------------------------------------------
: >"$work/log"
click_control "$w" 1034 60 30  # the first folder row, under the header
park
wait_log "CKESTRADlg page [Place $card/DCIM/100MEDIA] [Page 1 / 2] cells 8" || fail "no page after the row's click"
wait_log "cells 8 waiting 0" 300 || fail "the page's pictures were not all made"
wait_still || fail "the page is not drawn"
pane_geometry
shot source_page
for k in 0 1 2 3 4 5 6 7; do
  cell_png source_page $k "$work/cell$k.png"
  ref_png "$card/DCIM/100MEDIA/REC100$k.MOV" "$work/ref$k.png"
  p=$(psnr "$work/cell$k.png" "$work/ref$k.png")
  cp "$work/cell$k.png" "$work/ref$k.png" "$shots/"
  awk -v p="$p" 'BEGIN { exit !(p == "inf" || p > 35) }' || fail "cell $k: PSNR $p dB against ffmpeg's first frame"
  echo "cell $k: $p dB"
done

# ---- pages turn and wrap -----------------------------------------------------
turn() {  # button expected-page
  : >"$work/log"
  pclick 100 $((CH - 20)) "$1"
  park
  wait_log "[Page $2 / 2]" 100 || fail "button $1 did not turn to page $2"
}
turn 1 2
turn 1 1
turn 3 2
turn 3 1
# Two quick right clicks, which reach the window as a double click: each
# turns a page back.
: >"$work/log"
xdotool mousemove $((PX + 100)) $((PY + CH - 20)) click --repeat 2 --delay 80 3
park
wait_log "[Page 1 / 2]" 100 || fail "two quick right clicks did not turn back two pages"
grep -aqF "[Page 2 / 2]" "$work/log" || fail "the first of two quick right clicks did not turn the page"
shot source_page_back

# ---- a cell's click, then PLAY -------------------------------------------------
: >"$work/log"
pclick $((C * 2 + C / 2)) $((C / 2))
park
wait_log "SelectThumbnailCell 2 file 3" 50 || fail "the cell's click chose nothing"
wait_still || fail "the cell's recording is not drawn"
shot source_cell
convert "$shots/source_cell.png" -crop "${CW}x${CH}+$PX+$PY" +repage "$work/pane_cell.png"
# The pane shows recording 3 (hue 72): its frame against ffmpeg's at the pane's size.
ffmpeg -loglevel error -i "$card/DCIM/100MEDIA/REC1002.MOV" -frames:v 1 -vf "scale=$CW:$CH" -y "$work/ref_pane.png"
p=$(psnr "$work/pane_cell.png" "$work/ref_pane.png")
awk -v p="$p" 'BEGIN { exit !(p == "inf" || p > 20) }' || fail "the pane does not show the cell's recording (PSNR $p dB)"
click_control "$w" 1002
moved=
for _ in $(seq 30); do
  sleep 0.2
  shot source_playing
  convert "$shots/source_playing.png" -crop "${CW}x${CH}+$PX+$PY" +repage "$work/pane_play.png"
  [ "$(compare -metric AE "$work/pane_cell.png" "$work/pane_play.png" null: 2>&1 | sed -E 's/ .*//')" != 0 ] && { moved=1; break; }
done
[ -n "$moved" ] || fail "PLAY does not play the cell's recording"
click_control "$w" 1001
wait_still || fail "STOP: the window does not come to rest"

xdotool windowactivate "$w" 2>/dev/null; xdotool windowfocus --sync "$w" 2>/dev/null; xdotool key --window "$w" Escape
for _ in $(seq 600); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
echo "OPEN and the thumbnail page under X: ok"
exit 0
