#!/usr/bin/env bash
# The viewer's jobs as a user runs them: two folders of a fake card checked,
# BACKUP into a folder with a password (the copies are locked, open with the
# password by openssl's recipe and not without it); then Unlock on a folder
# whose recording is write-protected (it is writable afterwards and the
# lists follow). Screenshots under $KE_SHOTS.
set -u
VIEWER=$1
[ -n "${DISPLAY:-}" ] || { echo "no X display: skipped"; exit 0; }
for t in ffmpeg ffprobe openssl xdotool import xxd; do command -v $t >/dev/null || { echo "no $t: skipped"; exit 0; }; done
read -r sw sh < <(xdotool getdisplaygeometry)
if [ "$sw" -lt 1025 ] || [ "$sh" -lt 769 ]; then echo "screen ${sw}x${sh} too small: skipped"; exit 0; fi
. "$(dirname "$0")/../fixtures/fake_card.sh"
fake_card_env
export KE_NO_MESSAGE_BOXES=1
shots=$shots/lock
mkdir -p "$shots"
fail() { echo "FAIL: $*"; import -window root "$shots/lock_fail.png" 2>/dev/null; [ -f "$work/log" ] && tail -n 30 "$work/log"; exit 1; }

mkdir -p "$card/DCIM/100MEDIA" "$card/DCIM/101MEDIA" "$work/backup"
mov() { ffmpeg -loglevel error -f lavfi -i testsrc=size=320x240:rate=30 -t 1 -c:v libx264 -pix_fmt yuv420p -y "$1" || fail "ffmpeg"; }
mov "$card/DCIM/100MEDIA/REC0001.MOV"
mov "$card/DCIM/100MEDIA/REC0002.MOV"
mov "$card/DCIM/101MEDIA/REC0003.MOV"
# The camera's protection of a recording: no write permission.
chmod 444 "$card/DCIM/101MEDIA/REC0003.MOV"
sums=$(cd "$card" && sha256sum DCIM/*/*.MOV)

wait_log() {  # pattern [count]
  for _ in $(seq 300); do [ "$(grep -c -- "$1" "$work/log")" -ge "${2:-1}" ] && return 0; sleep 0.1; done
  return 1
}
click() {  # window x y
  eval "$(xdotool getwindowgeometry --shell "$1")"
  xdotool mousemove $((X + $2)) $((Y + $3)) click 1
}
# The lock's key from the password, with openssl only.
. "$(dirname "$0")/../fixtures/movie_lock.sh"
check_locked_copy() {  # source copy password
  local src=$1 copy=$2 n
  [ -f "$copy" ] || fail "no copy $copy"
  n=$(stat -c %s "$src")
  [ "$(stat -c %s "$copy")" = $((n + 183)) ] || fail "$copy is not the source plus a trailer"
  [ "$(head -c 160 "$copy" | tr -d '\0' | wc -c)" = 0 ] || fail "$copy keeps its header in the clear"
  cmp -s <(tail -c +161 "$src") <(head -c "$n" "$copy" | tail -c +161) || fail "$copy body differs"
  [ "$(tail -c 183 "$copy" | head -c 7)" = ".CRYPTO" ] || fail "$copy has no marker"
  tail -c 176 "$copy" | openssl enc -d -aes-256-cbc -K "$(movie_lock_key "$3")" -iv $MOVIE_LOCK_IV | cmp -s - <(head -c 160 "$src") ||
    fail "$copy does not open with the password"
  tail -c 176 "$copy" | openssl enc -d -aes-256-cbc -K "$(movie_lock_key wrong)" -iv $MOVIE_LOCK_IV 2>/dev/null | cmp -s - <(head -c 160 "$src") &&
    fail "$copy opens with a wrong password"
  ffprobe -v error "$copy" >/dev/null 2>&1 && fail "ffprobe reads the locked copy $copy"
  return 0
}

(cd "$work" && exec "$VIEWER") >"$work/log" 2>&1 &
pid=$!
w=$(wait_window '^LXRViewer$') || fail "no LXRViewer window"
wait_log "folder row 1 101MEDIA" || fail "the card's folders are not listed"
wait_log "SetGridDate rows=2" || fail "the first folder's recordings are not in the grid"
wait_still || fail "the window is not drawn"
import -window root "$shots/lock_start.png"

# Both folder rows checked, then BACKUP.
click "$w" 19 615
click "$w" 19 630
wait_log "checked size walks .*101MEDIA" || fail "the second row's check took no size"
wait_still || fail "the checks are not drawn"
import -window root "$shots/lock_checked.png"
click_control "$w" 1003  # SAVE
fd=$(wait_window '^Select the backup folder$') || fail "BACKUP shows no folder dialog"
take_keys "$fd" || fail "the folder dialog does not take the keys"
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 30 "backup"
xdotool key Return
wait_closed "$fd" || fail "the folder dialog does not close"
pd=$(wait_window '^Password Setting$') || fail "no password dialog after the folder choice"
take_keys "$pd" || fail "the password dialog does not take the keys"
xdotool type --delay 40 "abc123xyz"   # the ninth character is refused
xdotool key Tab
xdotool type --delay 40 "abc123xy"
wait_still || fail "the password dialog is not drawn"
import -window root "$shots/lock_password.png"
xdotool key Return
wait_log "CKESTRADlg::OnJobDone" || fail "the backup job did not end"
grep -q "StartBackupJob items=1 files=3" "$work/log" || fail "the backup was not one item of three recordings"
for f in 100MEDIA/REC0001.MOV 100MEDIA/REC0002.MOV 101MEDIA/REC0003.MOV; do
  check_locked_copy "$card/DCIM/$f" "$work/backup/$f" abc123xy
done
ls -A "$work/backup/100MEDIA" | grep -q '^\.' && fail "a work file was left in the backup folder"
[ "$(cd "$card" && sha256sum DCIM/*/*.MOV)" = "$sums" ] || fail "the backup changed a recording on the card"
grep -q "abc123" "$work/log" && fail "the password reached the log"

# Unlock the second folder's protected recording (the rows were unchecked
# after the backup, and the selected folder loaded again).
reloaded() { awk '/OnJobDone/ { done = 1 } done && /LoadFolderPlayList loaded/ { found = 1 } END { exit !found }' "$work/log"; }
for _ in $(seq 300); do reloaded && break; sleep 0.1; done
reloaded || fail "the selected folder was not loaded again after the backup"
wait_still || fail "the window is not drawn after the backup"
import -window root "$shots/lock_backup_done.png"
screen_mark
click "$w" 19 630
wait_changed || fail "the second row's check is not drawn"
click_control "$w" 1113  # Unlock
wait_log "CKESTRADlg::OnUnlockCommand" || fail "Unlock did nothing"
# The question: a small window of the viewer's own.
q=
for _ in $(seq 300); do
  for id in $(xdotool search --all --onlyvisible --pid "$pid" --name '' 2>/dev/null); do
    [ "$id" = "$w" ] && continue
    eval "$(xdotool getwindowgeometry --shell "$id" 2>/dev/null)" || continue
    [ "${WIDTH:-0}" -gt 100 ] && [ "${WIDTH:-0}" -lt 600 ] && [ "${HEIGHT:-0}" -lt 250 ] && { q=$id; break; }
  done
  [ -n "$q" ] && break
  sleep 0.1
done
[ -n "$q" ] || fail "Unlock asks nothing"
take_keys "$q" || fail "the question does not take the keys"
import -window root "$shots/lock_unlock_question.png"
xdotool key Return
wait_log "CKESTRADlg::OnJobDone" 2 || fail "the unlock job did not end"
wait_still || fail "the window is not drawn after the unlock"
import -window root "$shots/lock_unlocked.png"
[ -w "$card/DCIM/101MEDIA/REC0003.MOV" ] && [ "$(stat -c %a "$card/DCIM/101MEDIA/REC0003.MOV")" != 444 ] ||
  fail "the recording is still protected"
[ "$(cd "$card" && sha256sum DCIM/*/*.MOV)" = "$sums" ] || fail "the unlock changed a recording's bytes"

xdotool windowactivate "$w" 2>/dev/null; xdotool windowfocus --sync "$w" 2>/dev/null; xdotool key --window "$w" Escape
for _ in $(seq 600); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
echo "backup and unlock from the window: ok"
exit 0
