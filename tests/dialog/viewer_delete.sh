#!/usr/bin/env bash
# Delete on checked folder rows, in the real viewer under X driven with
# xdotool, on a fake card (fake mount table and block devices):
#  - the "Sel All" box and its caption show under the file list, with the
#    checked rows' size beside it;
#  - a checked row's folder is deleted after the question is answered with
#    OK; the list and the grid follow (the row goes, the rest stay, the
#    folder is gone from the card and the others are untouched);
#  - Cancel deletes nothing.
# Screenshots go to $KE_SHOTS.
set -u
VIEWER=$1
. "$(dirname "$0")/viewer_common.sh"
viewer_needs ffmpeg
viewer_env
ffmpeg -loglevel error -f lavfi -i color=c=red:size=320x180:rate=15 -f lavfi -i sine=f=440:r=8000 -t 1 \
  -c:v libx264 -bf 0 -g 15 -pix_fmt yuv420p -c:a pcm_s16le -ac 1 -f mov -y "$work/one.MOV" || fail ffmpeg
# Three folders of 2, 3 and 1 recordings; the second one holds 6 MiB more
# in a file that is no recording (the checked size counts every file).
for spec in 100MEDIA:2 101MEDIA:3 102MEDIA:1; do
  f=${spec%%:*} n=${spec##*:}
  mkdir -p "$card/DCIM/$f"
  for i in $(seq "$n"); do cp "$work/one.MOV" "$card/DCIM/$f/REC000$i.MOV"; done
done
truncate -s 6M "$card/DCIM/101MEDIA/PAD.BIN"

shot() {  # name
  xdotool windowraise "$w" 2>/dev/null
  wait_still || fail "$1: the screen does not settle"
  import -window root "$shots/$1.png"
  xdotool getwindowgeometry "$w" >/dev/null 2>&1 || fail "$1: the viewer's window is gone"
}
crop() {  # name x y w h -> $work/name_crop.png (window coordinates)
  eval "$(xdotool getwindowgeometry --shell "$w")"
  convert "$shots/$1.png" -crop "$4x$5+$((X + $2))+$((Y + $3))" +repage "$work/$1_crop.png"
}
# The question the viewer shows now (its window id, caption "Warning"), or nothing.
message_box() {
  for id in $(xdotool search --pid "$pid" --onlyvisible --name '^Warning$' 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$id")"
    [ "$WIDTH" -lt 800 ] && { echo "$id"; return 0; }
  done
  return 1
}
answer() {  # ok|cancel: the question's default is Cancel
  mb=
  for _ in $(seq 100); do mb=$(message_box) && break; sleep 0.1; done
  [ -n "$mb" ] || fail "no question"
  import -window root "$shots/delete_question_$1.png"
  # The buttons sit at the box's lower right: Cancel last, OK before it.
  eval "$(xdotool getwindowgeometry --shell "$mb")"
  if [ "$1" = ok ]; then bx=$((X + WIDTH - 137)); else bx=$((X + WIDTH - 50)); fi
  xdotool mousemove "$bx" $((Y + HEIGHT - 23)) click 1
  for _ in $(seq 50); do xdotool getwindowgeometry "$mb" >/dev/null 2>&1 || return 0
    message_box >/dev/null || return 0; sleep 0.1; done
  import -window root "$shots/delete_question_stuck.png"; xdotool getwindowgeometry "$mb"
  fail "the question stayed open"
}

"$VIEWER" >"$work/log" 2>&1 &
pid=$!
w=$(wait_window) || fail "no LXRViewer window"
wait_log "SetGridDate rows=2" 300 || fail "the first folder's recordings are not in the grid"
wait_log "CKESTRADlg control 1112 at" 100 || fail "no control places in the log"
read -r dx dy dw dh < <(place 1112)
read -r lx ly lw lh < <(place 1034)
[ -n "$dx" ] && [ -n "$lx" ] || fail "the delete button or the list is not shown"
ROW_X=$((lx + 12)) ROW0_Y=$((ly + 32)) ROW_H=14
# The "Sel All" box as the log places it; the size caption lies 20 above it.
read -r sx sy _ _ < <(sed -nE 's/^CKESTRADlg Sel All box at ([0-9]+),([0-9]+) ([0-9]+)x([0-9]+)$/\1 \2 \3 \4/p' "$work/log" | tail -n 1)
[ -n "${sx:-}" ] || fail "no Sel All box in the log"

# ---- "Sel All" and the checked size -----------------------------------------
shot del_start
# The caption and the size lie left of the volume slider, right of the transport.
crop del_start $((sx - 15)) $((sy - 22)) 120 36
[ "$(bright "$work/del_start_crop.png")" -gt 40 ] || fail "no Sel All caption or size text"
# The second row checked: its 6 MiB stand beside the box.
click "$ROW_X" $((ROW0_Y + ROW_H))
wait_log "checked size walks .*101MEDIA" 100 || fail "checking the second row took no size"
shot del_checked
crop del_checked $((sx - 15)) $((sy - 22)) 120 36
same=$(compare -metric AE "$work/del_start_crop.png" "$work/del_checked_crop.png" null: 2>&1 | sed -E 's/ .*//')
[ "$same" != 0 ] || fail "checking a row did not change the size text"

# ---- Cancel deletes nothing ---------------------------------------------------------
: >"$work/log"
click $((dx + dw / 2)) $((dy + dh / 2))
answer cancel

# ---- OK deletes the checked row's folder; the lists follow --------------------------
screen_mark
click "$ROW_X" $((ROW0_Y + ROW_H))  # Cancel cleared the checks
wait_changed || fail "the second row's check is not drawn"
# Handled after Cancel: a deletion Cancel ran would have begun.
[ -d "$card/DCIM/101MEDIA" ] || fail "Cancel deleted the folder"
grep -q "OnFolderDeleteDone" "$work/log" && fail "Cancel ran the deletion"
: >"$work/log"
click $((dx + dw / 2)) $((dy + dh / 2))
answer ok
wait_log "OnFolderDeleteDone rows=2" 200 || fail "the deletion did not end with two rows"
shot del_done
[ -d "$card/DCIM/101MEDIA" ] && fail "the checked folder is still on the card"
[ "$(ls "$card/DCIM/100MEDIA" | wc -l)" = 2 ] || fail "100MEDIA changed"
[ "$(ls "$card/DCIM/102MEDIA" | wc -l)" = 1 ] || fail "102MEDIA changed"
# The grid shows a folder that is still there.
last=$(grep -a "SetGridDate rows=" "$work/log" | tail -n 1)
case $last in *rows=2|*rows=1) ;; *) fail "the grid after the deletion: $last" ;; esac
grep -a "grid row 1 " "$work/log" | tail -n 1 | grep -q "101MEDIA" && fail "the grid still shows the deleted folder"
# The list: two rows, the second selected (102MEDIA, the one after the
# deleted row), nothing on a third.
eval "$(xdotool getwindowgeometry --shell "$w")"
convert "$shots/del_done.png" -crop "200x8+$((X + lx + 20))+$((Y + ROW0_Y + 2 * ROW_H - 4))" +repage "$work/row3.png"
convert "$shots/del_done.png" -crop "200x8+$((X + lx + 20))+$((Y + ROW0_Y + ROW_H - 4))" +repage "$work/row2.png"
ink() { convert "$1" -colorspace gray -format '%[fx:standard_deviation]' info:; }
awk -v a="$(ink "$work/row3.png")" 'BEGIN { exit !(a < 0.02) }' || fail "a third row is left in the list"
awk -v a="$(ink "$work/row2.png")" 'BEGIN { exit !(a > 0.05) }' || fail "no second row in the list"
kill $pid 2>/dev/null
wait $pid 2>/dev/null
pid=
echo "viewer delete: ok"
exit 0
