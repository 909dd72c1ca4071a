#!/usr/bin/env bash
# A backup that runs while the user goes on, in the real viewer under X
# driven with xdotool: the card's folder row checked, BACKUP into a folder
# with a password; the copy of the recording (a few MiB) is held on purpose
# after its first block (tests/fixtures/held_stat.c), as a slow card holds it.
# While it is held:
#  - another folder dragged from a file manager's window and dropped on the
#    viewer is refused: nothing is loaded;
#  - Escape is handled at once (the window does not wait for the copy), and
#    the window stays until the job has ended.
# Then the copy goes on: it stops at its next block, leaves nothing in the
# backup folder, the job's end loads no source, and the viewer ends with
# status 0. Screenshots go to $KE_SHOTS.
set -u
VIEWER=$1
DRAG=$2
. "$(dirname "$0")/viewer_common.sh"
viewer_needs ffmpeg import
viewer_env
export KE_NO_MESSAGE_BOXES=1
fail() { echo "FAIL: $*"; [ -f "$work/log" ] && { cp "$work/log" "$shots/gate_log.txt"; grep -av "grid row\|control " "$work/log" | tail -n 40; }; [ -f "$work/drag.log" ] && cat "$work/drag.log"; exit 1; }
count() { grep -ac -- "$1" "$work/log"; }

mkdir -p "$card/DCIM/100MEDIA" "$work/backup" "$work/other/DROP"
# Lossless frames: a few MiB for four seconds.
ffmpeg -loglevel error -f lavfi -i testsrc2=size=1280x720:rate=30 -t 4 -c:v libx264 -preset ultrafast -qp 0 \
  -pix_fmt yuv420p -y "$card/DCIM/100MEDIA/REC0001.MOV" || fail "ffmpeg"
[ "$(stat -c %s "$card/DCIM/100MEDIA/REC0001.MOV")" -gt 3000000 ] || fail "the recording is under 3 MB"
ffmpeg -loglevel error -f lavfi -i testsrc=size=320x240:rate=30 -t 1 -c:v libx264 -pix_fmt yuv420p \
  -y "$work/other/DROP/REC0100.MOV" || fail "ffmpeg"

# The copy's blocks from the second on wait while $work/hold exists.
[ -n "${KE_HELD_STAT:-}" ] && [ -f "$KE_HELD_STAT" ] || fail "KE_HELD_STAT is not the held_stat module"
hold=$work/hold
export KE_HOLD_READ_DIR=$card/DCIM/100MEDIA/ KE_HOLD_GATE=$hold KE_HOLD_READ_FROM=1048576
held=(LD_PRELOAD="$KE_HELD_STAT" ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0")
(cd "$work" && exec env "${held[@]}" "$VIEWER") >"$work/log" 2>&1 &
pid=$!
w=$(wait_window) || fail "no LXRViewer window"
wait_log "SetGridDate rows=1" 300 || fail "the card's recording is not in the grid"
wait_log "CKESTRADlg control 1003 at" 100 || fail "no control places in the log"
wait_still || fail "the window is not drawn"
read -r lx ly lw lh < <(place 1034)
read -r bx by bw bh < <(place 1003)
[ -n "$lx" ] && [ -n "$bx" ] || fail "a control is not placed"

# Row 0's box, then BACKUP: the folder, then the password twice.
click $((lx + 12)) $((ly + 32))
wait_log "checked size walks .*100MEDIA" 100 || fail "row 0's box took no size"
wait_still || fail "row 0's check is not drawn"
: >"$hold"
click $((bx + bw / 2)) $((by + bh / 2))
fd=$(wait_window '^Select the backup folder$') || fail "BACKUP shows no folder dialog"
take_keys "$fd" || fail "the folder dialog does not take the keys"
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 30 "backup"
xdotool key Return
wait_closed "$fd" || fail "the folder dialog does not close"
pd=$(wait_window '^Password Setting$') || fail "no password dialog after the folder choice"
take_keys "$pd" || fail "the password dialog does not take the keys"
xdotool type --delay 40 "abc123xy"
xdotool key Tab
xdotool type --delay 40 "abc123xy"
xdotool key Return
wait_log "held_stat: holding $card/DCIM/100MEDIA/REC0001.MOV" 300 || fail "the copy was not held"
wait_log "StartBackupJob items=1 files=1" 100 || fail "the backup did not start"
loads=$(count "LoadFolderPlayList start")
snap gate_backup_held

# ---- a real drop while the copy is held ------------------------------------------
# An X client whatever platform the tests give Qt (offscreen for the others).
QT_QPA_PLATFORM=xcb "$DRAG" "$work/other/DROP" >"$work/drag.log" 2>&1 &
dragpid=$!
for _ in $(seq 300); do grep -q "drag_source: ready" "$work/drag.log" && break; sleep 0.1; done
grep -q "drag_source: ready" "$work/drag.log" || fail "the drag source did not show"
eval "$(xdotool getwindowgeometry --shell "$w")"
tx=$((X + lx + lw / 2)) ty=$((Y + ly + lh / 2))
ds=$(wait_window '^drag source$') || fail "the drag source's window is not on the screen"
# The press that starts the drag, again while a busy machine lost it.
for _ in 1 2 3 4 5; do
  xdotool windowraise "$ds" 2>/dev/null
  xdotool mousemove --window "$ds" 80 60
  # The pointer over the drag source before the press.
  for _ in $(seq 100); do
    unset WINDOW; eval "$(xdotool getmouselocation --shell 2>/dev/null)"
    [ "${WINDOW:-}" = "$ds" ] && break
    sleep 0.1
  done
  xdotool mousedown 1
  for _ in $(seq 30); do grep -q "drag_source: pressed" "$work/drag.log" && break; sleep 0.1; done
  grep -q "drag_source: pressed" "$work/drag.log" && break
  xdotool mouseup 1
done
grep -q "drag_source: pressed" "$work/drag.log" || { import -window root "$shots/gate_no_press.png"; fail "the drag source took no press"; }
# The drag starts once the pointer has moved a few pixels; then it crosses
# to the viewer's file list in steps, as a hand does.
for i in $(seq 1 20); do
  xdotool mousemove $((80 + (tx - 80) * i / 20)) $((60 + (ty - 60) * i / 20))
done
# Let go once the viewer has taken the drag over its list (the source hears
# the action it would get).
for _ in $(seq 300); do grep -q "drag_source: over" "$work/drag.log" && break; sleep 0.1; done
grep -q "drag_source: over" "$work/drag.log" || fail "the viewer did not take the drag over its list"
xdotool mouseup 1
wait_log "drop refused while a job runs" 100 || fail "the viewer did not refuse the drop"
kill "$dragpid" 2>/dev/null
wait "$dragpid" 2>/dev/null
grep -aq "DropFiles filepath" "$work/log" && fail "the dropped folder was taken"
snap gate_drop_refused

# ---- Escape while the copy is held ------------------------------------------------
xdotool windowactivate "$w" 2>/dev/null; xdotool windowfocus --sync "$w" 2>/dev/null
xdotool key --window "$w" Escape
wait_log "Escape waits for the running work" 100 || fail "Escape was not handled while the copy was held"
[ -f "$hold" ] || fail "the copy was let go before Escape was handled"
kill -0 "$pid" 2>/dev/null || fail "the viewer ended before its job"
xdotool getwindowgeometry "$w" >/dev/null 2>&1 || fail "the window went before its job ended"
snap gate_escape_waits
rm -f "$hold"
for _ in $(seq 600); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "the viewer still runs after its job"
wait "$pid"
rc=$?
pid=
[ "$rc" = 0 ] || fail "exit status $rc"
grep -aq "CopyMovieWithLock: stopped" "$work/log" || fail "the copy was not stopped at its next block"
left=$(find "$work/backup" -type f | wc -l)
[ "$left" = 0 ] || fail "the backup folder keeps $left files: $(find "$work/backup" -type f)"
[ "$(count "LoadFolderPlayList start")" = "$loads" ] || fail "a source was loaded during the job or after Escape"
grep -aq "CKESTRADlg: the window closes" "$work/log" || fail "the window did not close by its own road"
echo "drop and Escape during a held backup: ok"
exit 0
