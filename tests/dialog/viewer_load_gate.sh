#!/usr/bin/env bash
# Commands while a folder row loads, in the real viewer under X driven with
# xdotool. The card has a folder of one recording (row 0, shown at start)
# and a large one (row 1, 500 recordings) whose listing is held on purpose
# (tests/fixtures/held_stat.c) for as long as the test needs. While row 1
# loads, its "please wait..." dialog shows and the window's commands are on:
#  - UNLOCK, BACKUP, DELETE and KML are each refused, the file list's
#    double-click and a click on the grid choose nothing, and nothing lists
#    a second time;
# then the listing goes on, the window shows row 1's 500 recordings, and a
# backup of the checked row 1 copies exactly row 1's recordings and nothing of row
# 0's. Screenshots go to $KE_SHOTS.
set -u
VIEWER=$1
. "$(dirname "$0")/viewer_common.sh"
viewer_needs ffmpeg import
viewer_env
export KE_NO_MESSAGE_BOXES=1
fail() { echo "FAIL: $*"; [ -f "$work/log" ] && { cp "$work/log" "$shots/load_gate_log.txt"; grep -av "grid row\|control \|list row" "$work/log" | tail -n 40; }; exit 1; }
count() { grep -ac -- "$1" "$work/log"; }
N=500

# The card: row 0 one recording, row 1 N recordings (hard links of one
# small movie, made here).
mkdir -p "$card/DCIM/100MEDIA" "$card/DCIM/101MEDIA" "$work/camera" "$work/backup"
ffmpeg -loglevel error -f lavfi -i testsrc=size=320x240:rate=30 -t 1 -c:v libx264 -pix_fmt yuv420p \
  -y "$card/DCIM/100MEDIA/REC0001.MOV" || fail "ffmpeg"
ffmpeg -loglevel error -f lavfi -i testsrc=size=64x48:rate=10 -t 0.3 -c:v libx264 -pix_fmt yuv420p \
  -y "$work/camera/small.MOV" || fail "ffmpeg"
perl -e 'for my $n (0 .. $ARGV[2] - 1) { link($ARGV[0], sprintf("%s/S%04d.MOV", $ARGV[1], $n)) or die "link: $!" }' \
  "$work/camera/small.MOV" "$card/DCIM/101MEDIA" "$N" || fail "links"
held_card "$card/DCIM/101MEDIA"

(cd "$work" && exec env "${held[@]}" "$VIEWER") >"$work/log" 2>&1 &
pid=$!
w=$(wait_window) || fail "no LXRViewer window"
wait_log "SetGridDate rows=1" 300 || fail "row 0's recording is not in the grid"
wait_log "CKESTRADlg list row 1 at" 100 || fail "no place of row 1 in the log"
wait_log "CKESTRADlg control 1124 at" 100 || fail "no control places in the log"
row_place() { sed -nE "s/^CKESTRADlg list row $1 at ([0-9]+),([0-9]+) ([0-9]+)x([0-9]+)$/\1 \2 \3 \4/p" "$work/log" | tail -n 1; }
read -r rx ry rw rh < <(row_place 1)
read -r gx gy gw gh < <(place 1033)
[ -n "$rx" ] && [ -n "$gx" ] || fail "row 1 or the grid is not placed"
loads=$(count "LoadFolderPlayList start")

# ---- row 1 loads, held ---------------------------------------------------------------
: >"$hold"
click $((rx + rw / 2)) $((ry + rh / 2))
wait_log "held_stat: holding $card/DCIM/101MEDIA/" 300 || fail "row 1's listing did not begin"
# The wait dialog (450 x 200) over the window.
wd=
for _ in $(seq 300); do
  for id in $(xdotool search --pid "$pid" --onlyvisible --name '' 2>/dev/null); do
    [ "$id" = "$w" ] && continue
    eval "$(xdotool getwindowgeometry --shell "$id")"
    [ "$WIDTH" = 450 ] && [ "$HEIGHT" = 200 ] && wd=$id
  done
  [ -n "$wd" ] && break
  sleep 0.1
done
[ -n "$wd" ] || fail "no wait dialog while row 1 loads"
[ "$(count "LoadFolderPlayList start")" = $((loads + 1)) ] || fail "row 1 did not start one listing"
loads=$((loads + 1))
# As it stands on the screen: the wait dialog over the window.
import -window root "$shots/load_gate_waiting.png"
for c in "1113 UNLOCK" "1003 BACKUP" "1112 DELETE" "1124 KML"; do
  read -r id name <<<"$c"
  read -r bx by bw bh < <(place "$id")
  [ -n "$bx" ] || fail "$name ($id) is not placed"
  click $((bx + bw / 2)) $((by + bh / 2))
  wait_log "$name refused while a source loads" 100 || fail "$name was not refused while row 1 loads"
done
# The list's double-click and a click on the grid: refused, or not taken by
# a widget the load disabled; either way nothing is chosen or played.
eval "$(xdotool getwindowgeometry --shell "$w")"
xdotool mousemove $((X + rx + rw / 2)) $((Y + ry + rh / 2)) click --repeat 2 --delay 80 1
xdotool mousemove $((X + gx + gw / 2)) $((Y + gy + gh / 4)) click 1
xdotool mousemove $((X + 1100)) $((Y + 300))
# The window handles its input in order: once UNLOCK, pressed after them,
# is refused a second time, the clicks before it have been handled.
read -r bx by bw bh < <(place 1113)
click $((bx + bw / 2)) $((by + bh / 2))
for _ in $(seq 100); do [ "$(count "UNLOCK refused while a source loads")" -ge 2 ] && break; sleep 0.1; done
[ "$(count "UNLOCK refused while a source loads")" -ge 2 ] || fail "the second UNLOCK was not refused"
grep -aq "LoadFolderPlayList loaded $N" "$work/log" && fail "the listing ended while the card was held"
snap load_gate_refused
[ "$(count "CKESTRADlg::OnListDoubleClick")" = "$(count "the list's double-click refused while a source loads")" ] ||
  fail "the list's double-click was taken while row 1 loads"
[ "$(count "CKESTRADlg::OnLButtonDownGrid")" = 0 ] || fail "a grid click was taken while row 1 loads"
for what in "StartBackupJob" "CKESTRADlg::OnJobDone" "Select the backup folder"; do
  [ "$(count "$what")" = 0 ] || fail "'$what' while row 1 loads"
done
xdotool search --onlyvisible --name '^Select the backup folder$' >/dev/null 2>&1 && fail "a folder dialog opened while row 1 loads"
rm -f "$hold"
wait_log "LoadFolderPlayList loaded $N" 900 || fail "row 1's $N recordings did not load"
wait_log "SetGridDate rows=$N" 300 || fail "row 1's recordings are not in the grid"
[ "$(count "LoadFolderPlayList start")" = "$loads" ] || fail "a command listed a second time"
[ "$(count "OnLButtonDownGrid")" = 0 ] || fail "a grid click was taken"
grep -a "grid row 1 \[" "$work/log" | tail -n 1 | grep -q "/101MEDIA/S0000.MOV" || fail "grid row 1 is not row 1's first recording"
snap load_gate_loaded

# ---- a backup of row 1 after the load: row 1's recordings only ---------------------------
# Row 1's box (its page is shown: the box only checks it, nothing is
# listed).
click $((rx + 10)) $((ry + rh / 2))
read -r bx by bw bh < <(place 1003)
click $((bx + bw / 2)) $((by + bh / 2))
fd=$(wait_window '^Select the backup folder$') || fail "BACKUP shows no folder dialog"
xdotool windowfocus --sync "$fd" 2>/dev/null
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 30 "backup"
xdotool key Return
pd=
for _ in $(seq 100); do
  pd=$(xdotool search --onlyvisible --name '^Password Setting$' 2>/dev/null | head -n 1)
  [ -n "$pd" ] && break
  # A folder dialog that took the name as a folder to enter: once more.
  xdotool search --onlyvisible --name '^Select the backup folder$' >/dev/null 2>&1 && xdotool key Return
  sleep 0.1
done
[ -n "$pd" ] || fail "no password dialog after the folder choice"
xdotool windowfocus --sync "$pd" 2>/dev/null
xdotool type --delay 40 "abc123xy"
xdotool key Tab
xdotool type --delay 40 "abc123xy"
xdotool key Return
wait_log "StartBackupJob items=1 files=$N" 600 || fail "the backup is not one item of row 1's $N files"
wait_log "CKESTRADlg::OnJobDone" 1800 || fail "the backup did not end"
copied=$(find "$work/backup" -type f -name '*.MOV' | wc -l)
[ "$copied" = "$N" ] || fail "the backup holds $copied recordings, not row 1's $N"
[ -z "$(find "$work/backup" -type f -name 'REC0001.MOV')" ] || fail "row 0's recording was backed up"
[ -z "$(find "$work/backup" -type f -name '*.MOV' ! -name 'S0*.MOV')" ] || fail "the backup holds a file not of row 1"
# The job's end loads the selected row again: once, row 1 still.
for _ in $(seq 900); do [ "$(count "LoadFolderPlayList loaded $N")" -ge 2 ] && break; sleep 0.1; done
[ "$(count "LoadFolderPlayList loaded $N")" = 2 ] || fail "the job's end did not load row 1 again once"
[ "$(count "LoadFolderPlayList start")" = $((loads + 1)) ] || fail "more than the job end's listing of the row"
wait_log "SetGridDate rows=$N" 300
snap load_gate_backup_done
close_viewer
echo "commands refused while a folder row loads; the backup after it takes that row's files: ok"
exit 0
