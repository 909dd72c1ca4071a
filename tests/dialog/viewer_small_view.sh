#!/usr/bin/env bash
# The small view (button 1118 over the pane) in the real viewer under X:
# the "Sel All" box and the checked size above it lie below the file list,
# the box is seen (its white face on the screen), and the list's bottom rows
# carry no caption; then the same in the medium view. Screenshots go to
# $KE_SHOTS.
set -u
VIEWER=$1
. "$(dirname "$0")/viewer_common.sh"
viewer_needs ffmpeg import convert
viewer_env
export KE_NO_MESSAGE_BOXES=1
start_on_one_recording
wait_still || fail "the window is not drawn"
box_place() { sed -nE 's/^CKESTRADlg Sel All box at ([0-9]+),([0-9]+) ([0-9]+)x([0-9]+)$/\1 \2 \3 \4/p' "$work/log" | tail -n 1; }
check_view() {  # name button mode
  local n boxes lists
  n=$(grep -ac "OnViewSizeChange" "$work/log")
  boxes=$(grep -ac "Sel All box at" "$work/log") lists=$(grep -ac "control 1034 at" "$work/log")
  read -r vx vy vw vh < <(place "$2")
  click $((vx + vw / 2)) $((vy + vh / 2))
  wait_more "OnViewSizeChange" "$n" || fail "$1: the view did not change"
  # The new layout's places: the box's logged when it is painted there.
  wait_more "Sel All box at" "$boxes" || fail "$1: the box is not placed after the change"
  wait_more "control 1034 at" "$lists" || fail "$1: the list is not placed after the change"
  snap "small_$1"
  read -r lx ly lw lh < <(place 1034)
  read -r bx by bw bh < <(box_place)
  [ -n "$lx" ] && [ -n "$bx" ] || fail "$1: no places"
  echo "$1: list $lx,$ly ${lw}x$lh, box $bx,$by ${bw}x$bh"
  # The size caption (20 above the box) below the list's last pixel row.
  [ $((by - 20)) -ge $((ly + lh)) ] || fail "$1: the captions reach over the file list (box top $by, list bottom $((ly + lh)))"
  # The box is seen: most of it is its light face.
  shot_part "small_$1" "box_$1" "$bx" "$by" "$bw" "$bh"
  local lit; lit=$(bright "$work/box_$1.png")
  [ "$lit" -gt $((bw * bh / 2)) ] || fail "$1: the Sel All box is not seen ($lit light pixels)"
  # The list's bottom right corner, where the captions fell, holds no text:
  # the list's white background only (and its border).
  shot_part "small_$1" "corner_$1" $((bx - 70)) $((ly + lh - 30)) 80 26
  local dark; dark=$(convert "$work/corner_$1.png" -colorspace gray -threshold 50% -negate -format '%[fx:int(mean*w*h+0.5)]' info:)
  [ "$dark" -lt 20 ] || fail "$1: the list's corner holds $dark dark pixels"
}
check_view small 1118 2
check_view medium 1117 1
echo "the Sel All captions lie below the file list: ok"
quit
exit 0
