#!/usr/bin/env bash
# The main dialog's commands over checked folder rows, in the real viewer
# under X driven with xdotool, on a fake card (fake mount table and block
# devices) of three folder rows: 100MEDIA (fixes near Tokyo), 101MEDIA
# (fixes near Rio and a recording without frames: " -Repairable") and
# 102MEDIA (one recording and 20,000 small files below it).
#  - The checked size costs no folder walk per paint: eight grid clicks with
#    102MEDIA checked walk no folder, as eight clicks with nothing checked
#    walk none (the walks are counted in the log; the check itself walks
#    102MEDIA once).
#  - Unlock, then Cancel in its question: no row's box and not the "Sel All"
#    box stays checked (screenshots of the boxes against the start's).
#  - KML of a checked " -Repairable" row and a checked plain row: the file
#    holds the plain row's fixes and none of the repairable row's; after the
#    job no box is checked.
# Screenshots go to $KE_SHOTS.
set -u
VIEWER=$1
MAKEREC=$2
. "$(dirname "$0")/viewer_common.sh"
viewer_needs ffmpeg import compare
viewer_env
# The log goes beside the screenshots when the test fails.
fail() { echo "FAIL: $*"; [ -f "$work/log" ] && { cp "$work/log" "$shots/jobs_log.txt"; grep -av "grid row\|control " "$work/log" | tail -n 40; }; exit 1; }
"$MAKEREC" "$card" -many 20000 || fail "recordings"
mkdir -p "$work/kml"

shot() { snap "jobs_$1"; }
crop() { shot_part "jobs_$1" "${@:2}"; }  # shot out x y w h
same() { [ "$(compare -metric AE "$1" "$2" null: 2>&1 | sed -E 's/ .*//')" = 0 ]; }
count() { grep -ac -- "$1" "$work/log"; }
wait_count() {  # pattern count [tenths]
  for _ in $(seq "${3:-300}"); do [ "$(count "$1")" -ge "$2" ] && return 0; sleep 0.1; done
  return 1
}
other_window() {  # a visible window of the viewer other than the main one
  for id in $(xdotool search --onlyvisible --pid "$pid" --name '.' 2>/dev/null); do
    [ "$id" != "$w" ] && [ -n "$(xdotool getwindowname "$id" 2>/dev/null)" ] && { echo "$id"; return 0; }
  done
  for id in $(xdotool search --onlyvisible --pid "$pid" --class '.' 2>/dev/null); do
    [ "$id" = "$w" ] && continue
    eval "$(xdotool getwindowgeometry --shell "$id" 2>/dev/null)" || continue
    [ "${WIDTH:-0}" -gt 100 ] && [ "${WIDTH:-0}" -lt 900 ] && { echo "$id"; return 0; }
  done
  return 1
}

# The viewer's question box now shown (small, not the main window), or nothing.
question_box() {
  for id in $(xdotool search --all --onlyvisible --pid "$pid" --name '' 2>/dev/null); do
    [ "$id" = "$w" ] && continue
    eval "$(xdotool getwindowgeometry --shell "$id" 2>/dev/null)" || continue
    [ "${WIDTH:-0}" -gt 100 ] && [ "${WIDTH:-0}" -lt 600 ] && [ "${HEIGHT:-0}" -lt 200 ] && { echo "$id"; return 0; }
  done
  return 1
}

# Started in the folder the dialogs open in, so only a short name is typed.
(cd "$work" && exec "$VIEWER") >"$work/log" 2>&1 &
pid=$!
w=$(wait_window) || fail "no LXRViewer window"
wait_log "SetGridDate rows=1" 300 || fail "the first folder's recording is not in the grid"
wait_log "CKESTRADlg control 1113 at" 100 || fail "no control places in the log"
read -r lx ly lw lh < <(place 1034)
read -r gx gy gw gh < <(place 1033)
read -r bx by bw bh < <(sed -nE 's/^CKESTRADlg Sel All box at ([0-9]+),([0-9]+) ([0-9]+)x([0-9]+)$/\1 \2 \3 \4/p' "$work/log" | tail -n 1)
read -r ux uy uw uh < <(place 1113)
read -r kx ky kw kh < <(place 1124)
[ -n "$lx" ] && [ -n "$gx" ] && [ -n "$bx" ] && [ -n "$ux" ] && [ -n "$kx" ] || fail "a control is not placed"
ROW_X=$((lx + 12)) ROW0_Y=$((ly + 32)) ROW_H=14
GRID_X=$((gx + 100)) GRID_ROW1_Y=$((gy + 21 + 12))
# The boxes as a person sees them: the rows whose box shows its (dark red)
# check mark, and the "Sel All" box.
boxes() {  # shot name
  local r n
  : >"$work/$1_rows.txt"
  for r in 0 1 2; do
    crop "$1" "$1_row$r" $((lx + 3)) $((ROW0_Y + r * ROW_H - 6)) 16 13
    n=$(convert "$work/$1_row$r.png" -fx '(r > 0.4 && g < 0.25 && b < 0.25) ? 1 : 0' -format '%[fx:int(mean*w*h+0.5)]' info:)
    [ "$n" -gt 4 ] && echo "$r" >>"$work/$1_rows.txt"
  done
  crop "$1" "$1_selall" "$bx" "$by" "$bw" "$bh"
}
checked() { tr '\n' ' ' <"$work/$1_rows.txt"; }
# Shot and boxes until the rows checked are the ones given: the boxes are
# drawn once the window is back from a dialog, whose picture stays on the
# screen until then.
shot_until() {  # shot name, rows checked
  for _ in $(seq 30); do
    shot "$1"; boxes "$1"
    [ "$(checked "$1")" = "$2" ] && return 0
  done
  return 1
}
shot start
boxes start
[ -z "$(checked start)" ] || fail "rows $(checked start) checked at start"

# ---- grid clicks walk no folder, with or without a checked row -----------------
grid_clicks() {  # label
  local before; before=$(count "CKESTRADlg grid file")
  for i in $(seq 8); do
    sleep 0.6  # apart by more than a double-click's time
    click "$GRID_X" "$GRID_ROW1_Y"
    wait_count "CKESTRADlg grid file" $((before + i)) 100 || { shot "$1_click$i"; fail "$1: grid click $i was not handled"; }
  done
}
walks0=$(count "checked size walks")
grid_clicks unchecked
walks_unchecked=$(($(count "checked size walks") - walks0))
n2=$(count "folder row 2 text")
click "$ROW_X" $((ROW0_Y + 2 * ROW_H))  # 102MEDIA's box (the click loads the row): 20,000 files below it
wait_count "checked size walks .*102MEDIA" 1 100 || fail "checking 102MEDIA did not take its size"
wait_count "folder row 2 text" $((n2 + 1)) 300 || fail "102MEDIA did not load"
walks1=$(count "checked size walks")
grid_clicks checked
walks_checked=$(($(count "checked size walks") - walks1))
shot sized
boxes sized
[ "$(checked sized)" = "2 " ] || fail "rows $(checked sized) checked, not 102MEDIA alone"
echo "folder walks of 8 grid clicks: unchecked $walks_unchecked, with 20,000 checked files $walks_checked"
[ "$walks_unchecked" = 0 ] || fail "grid clicks without a checked row walked $walks_unchecked folders"
[ "$walks_checked" = "$walks_unchecked" ] || fail "grid clicks with a checked row walked $walks_checked folders"
[ "$(count "checked size walks .*102MEDIA")" = 1 ] || fail "102MEDIA was walked $(count "checked size walks .*102MEDIA") times"

# ---- Unlock, then Cancel: nothing stays checked ------------------------------------
click $((bx + bw / 2)) $((by + bh / 2))  # "Sel All": every row
shot_until all_checked "0 1 2 " || fail "Sel All checked rows $(checked all_checked)"
same "$work/start_selall.png" "$work/all_checked_selall.png" && fail "the Sel All box did not check"
asked=$(count "tool message 352")
click $((ux + uw / 2)) $((uy + uh / 2))
wait_count "tool message 352" $((asked + 1)) 100 || fail "Unlock asked nothing"
q=
for _ in $(seq 100); do q=$(question_box) && break; sleep 0.1; done
[ -n "$q" ] || fail "no question window"
import -window root "$shots/jobs_unlock_question.png"
# The question's Cancel, clicked (a key could reach the main window, which
# Escape ends): the last button at the box's lower right.
eval "$(xdotool getwindowgeometry --shell "$q")"
xdotool mousemove $((X + WIDTH - 50)) $((Y + HEIGHT - 23)) click 1
for _ in $(seq 50); do question_box >/dev/null || break; sleep 0.1; done
question_box >/dev/null && fail "the question stayed open"
shot_until unlock_cancelled "" || fail "Unlock and Cancel left rows $(checked unlock_cancelled) checked"
same "$work/start_selall.png" "$work/unlock_cancelled_selall.png" || fail "Unlock and Cancel left Sel All checked"
grep -aq "UnlockByGroup\|StartUnlockJob" "$work/log" && fail "Cancel started the unlock"

# ---- KML of checked rows leaves the repairable row out ---------------------------
# A click on a row (its box too) loads it: 101MEDIA shows what it holds.
click 200 $((ROW0_Y + ROW_H))
wait_log "folder row 1 text 101MEDIA -Repairable" 300 || fail "101MEDIA is not marked repairable"
n0=$(count "folder row 0 text") n1=$(count "folder row 1 text")
click "$ROW_X" "$ROW0_Y"
wait_count "folder row 0 text" $((n0 + 1)) 300 || fail "100MEDIA did not load"
click "$ROW_X" $((ROW0_Y + ROW_H))
wait_count "folder row 1 text" $((n1 + 1)) 300 || fail "101MEDIA did not load"
shot kml_checked
done0=$(count "CKESTRADlg::OnJobDone")
click $((kx + kw / 2)) $((ky + kh / 2))
fd=
for _ in $(seq 100); do fd=$(other_window) && break; sleep 0.1; done
[ -n "$fd" ] || { shot kml_no_dialog; fail "KML shows no folder dialog"; }
take_keys "$fd" || fail "the KML folder dialog does not take the keys"
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 30 "kml"
xdotool key Return
wait_closed "$fd" || fail "the KML folder dialog does not close"
wait_count "CKESTRADlg::OnJobDone" $((done0 + 1)) 300 || { shot kml_stuck; fail "the KML job did not end"; }
shot_until kml_done "" || fail "rows $(checked kml_done) are still checked after the KML job"
kml=$(ls "$work"/kml/*.kml 2>/dev/null | head -n 1)
[ -n "$kml" ] || fail "no KML file written"
[ "$(ls "$work"/kml/*.kml | wc -l)" = 1 ] || fail "more than one KML file"
grep -q '139\.41[0-9]*,35\.58[0-9]*' "$kml" || { cat "$kml"; fail "the plain row's fixes are not in the KML"; }
grep -q -- '-43\.17\|-22\.9' "$kml" && { cat "$kml"; fail "the repairable row's fixes are in the KML"; }
boxes kml_done
[ -z "$(checked kml_done)" ] || fail "rows $(checked kml_done) are still checked after the KML job"
same "$work/start_selall.png" "$work/kml_done_selall.png" || fail "Sel All is still checked after the KML job"

quit
echo "viewer jobs: ok"
exit 0
