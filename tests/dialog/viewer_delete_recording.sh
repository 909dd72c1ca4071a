#!/usr/bin/env bash
# Delete of one recording while the thumbnail page shows, in the real viewer
# under X driven with xdotool, on a fake card of one folder with a red, a
# green and a blue recording:
#  - a click on the folder row shows the page: red, green, blue in the first
#    three cells;
#  - Delete with no row checked opens the recordings' Delete window; the
#    green one is checked there and deleted: the page is drawn again at
#    once with red and blue in the first two cells and nothing in the third
#    (the deleted recording's picture does not stay), and on the card only
#    the green file is gone, the others byte for byte as they were.
# Screenshots go to $KE_SHOTS.
set -u
VIEWER=$1
. "$(dirname "$0")/viewer_common.sh"
viewer_needs ffmpeg import convert md5sum
viewer_env
dir=$card/DCIM/100MEDIA
mkdir -p "$dir"
n=0
for c in red green blue; do
  n=$((n + 1))
  ffmpeg -loglevel error -f lavfi -i color=c=$c:size=320x180:rate=15 -f lavfi -i sine=f=440:r=8000 -t 1 \
    -c:v libx264 -bf 0 -g 15 -pix_fmt yuv420p -c:a pcm_s16le -ac 1 -f mov -y "$dir/REC000$n.MOV" || fail ffmpeg
  touch -d "2024-05-01 10:0$n:00" "$dir/REC000$n.MOV"
done
(cd "$dir" && md5sum REC0001.MOV REC0003.MOV) >"$work/kept.md5"

# The colour at the middle of cell k's picture in a shot: the page's cells
# are a quarter of the pane wide, the picture in a cell's upper half.
cell_colour() {  # shot k
  local x=$((px + $2 * pw / 4 + pw / 8)) y=$((py + pw / 8))
  convert "$shots/$1.png" -crop "1x1+$x+$y" +repage -format '%[fx:int(255*r)] %[fx:int(255*g)] %[fx:int(255*b)]' info:
}
is_colour() {  # "r g b" name
  read -r r g b <<<"$1"
  case $2 in
    red) [ "$r" -gt 200 ] && [ "$g" -lt 60 ] && [ "$b" -lt 60 ] ;;
    green) [ "$r" -lt 60 ] && [ "$g" -gt 100 ] && [ "$b" -lt 60 ] ;;
    blue) [ "$r" -lt 60 ] && [ "$g" -lt 60 ] && [ "$b" -gt 200 ] ;;
    black) [ "$r" -lt 30 ] && [ "$g" -lt 30 ] && [ "$b" -lt 30 ] ;;
  esac
}
expect_cells() {  # shot colour...
  local s=$1 k=0 got
  shift
  for want in "$@"; do
    got=$(cell_colour "$s" $k)
    is_colour "$got" "$want" || fail "$s: cell $k is $got, not $want"
    k=$((k + 1))
  done
}

"$VIEWER" >"$work/log" 2>&1 &
pid=$!
w=$(wait_window) || fail "no LXRViewer window"
wait_log "SetGridDate rows=3" 300 || fail "the folder's recordings are not in the grid"
wait_log "CKESTRADlg control 1112 at" 100 || fail "no control places in the log"
read -r dx dy dw dh < <(place 1112)
read -r lx ly lw lh < <(place 1034)

# ---- the page ------------------------------------------------------------------------
: >"$work/log"
click $((lx + 60)) $((ly + 32))
wait_log "cells 3 waiting 0" 300 || fail "no page of three pictures"
read -r px py pw ph < <(sed -nE 's/.*ShowThumbnailPage page 0 pane ([0-9]+),([0-9]+) ([0-9]+)x([0-9]+)$/\1 \2 \3 \4/p' "$work/log" | tail -n 1)
[ -n "$pw" ] || fail "no pane place in the log"
snap delrec_page
expect_cells delrec_page red green blue

# ---- the green recording deleted in the Delete window -------------------------------
: >"$work/log"
click $((dx + dw / 2)) $((dy + dh / 2))
wait_log "OnDeleteCommand nothing checked" 100 || fail "Delete did not open the recordings' window"
bw=
for _ in $(seq 100); do
  bw=$(xdotool search --all --pid "$pid" --onlyvisible --name '^Delete$' 2>/dev/null | head -n 1)
  [ -n "$bw" ] && break
  sleep 0.1
done
[ -n "$bw" ] || fail "no Delete window"
wait_still || fail "the Delete window is not drawn"
eval "$(xdotool getwindowgeometry --shell "$bw")"
import -window root "$shots/delrec_window.png"
# The second recording's box, then the window's Delete button.
xdotool mousemove $((X + 21)) $((Y + 72)) click 1
xdotool mousemove $((X + 149)) $((Y + 369)) click 1
wait_log "StartBackupJob items=1 files=1" 100 || { import -window root "$shots/delrec_window_stuck.png"; fail "the delete job did not start"; }
wait_log "cells 2 waiting 0" 300 || fail "the page was not drawn again with two pictures"
snap delrec_done
expect_cells delrec_done red blue black
[ -e "$dir/REC0002.MOV" ] && fail "the green recording is still on the card"
(cd "$dir" && md5sum -c --quiet "$work/kept.md5") || fail "the other recordings changed"
quit
echo "viewer delete recording: ok"
exit 0
