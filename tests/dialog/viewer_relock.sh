#!/usr/bin/env bash
# Escape ends the viewer as its close box and Exit do: the recordings
# unlocked for playing are locked again first. In the real viewer under X
# driven with xdotool, on a fake card: two recordings locked with a password
# by openssl from the lock's byte layout (tests/fixtures/movie_lock.sh) are
# opened for play with OPEN and the password typed; then a program other
# than the viewer writes the second one's plain header back onto the card
# (the movie left open on the medium). Escape: the viewer ends with status
# 0, it forgot the plain headers it held, and both files on the card are
# the locked files again, byte for byte, with a zero header whose trailer
# openssl deciphers to the plain movie's first 160 bytes.
# Screenshots go to $KE_SHOTS.
set -u
VIEWER=$1
[ -n "${DISPLAY:-}" ] || { echo "no X display: skipped"; exit 0; }
for t in ffmpeg xdotool import openssl xxd cmp; do command -v $t >/dev/null || { echo "no $t: skipped"; exit 0; }; done
. "$(dirname "$0")/viewer_common.sh"
. "$(dirname "$0")/../fixtures/movie_lock.sh"
viewer_env
export KE_NO_MESSAGE_BOXES=1
PW=esc2468

mkdir -p "$card/DCIM/100MEDIA"
for n in 1 2; do
  ffmpeg -loglevel error -f lavfi -i "testsrc=size=320x180:rate=15" -f lavfi -i sine=f=440:r=8000 -t 2 \
    -c:v libx264 -bf 0 -g 15 -pix_fmt yuv420p -c:a pcm_s16le -ac 1 -f mov -y "$work/plain$n.MOV" || fail ffmpeg
  lock_movie "$work/plain$n.MOV" "$work/locked$n.MOV" "$PW" || fail "locking the fixture"
  cp "$work/locked$n.MOV" "$card/DCIM/100MEDIA/REC000$n.MOV"
done
# The card's file is the locked one: its header zero, the rest the movie's,
# its trailer the header enciphered with the password (openssl's decipher).
locked_as_made() {  # card file n
  local f=$1 n=$2 size
  cmp -s "$f" "$work/locked$n.MOV" || { echo "differs from the locked file"; return 1; }
  [ "$(head -c 160 "$f" | tr -d '\0' | wc -c)" = 0 ] || { echo "its header is not zero"; return 1; }
  size=$(stat -c %s "$work/plain$n.MOV")
  tail -c +$((size + 8)) "$f" | openssl enc -d -aes-256-cbc -K "$(movie_lock_key "$PW")" -iv $MOVIE_LOCK_IV \
    >"$work/header$n.bin" 2>/dev/null || { echo "openssl does not decipher its trailer"; return 1; }
  head -c 160 "$work/plain$n.MOV" | cmp -s - "$work/header$n.bin" || { echo "its trailer is not the movie's header"; return 1; }
}

"$VIEWER" >"$work/log" 2>&1 &
pid=$!
w=$(wait_window) || fail "no LXRViewer window"
# Locked, the recordings do not list before their password is given.
wait_log "LoadFolderPlayList loaded" 300 || fail "the card's listing did not end"
wait_still || fail "the listed window is not drawn"
# OPEN, the card's drive with the password typed, Open.
click_control "$w" 32786
sd=
for _ in $(seq 100); do
  for id in $(xdotool search --onlyvisible --pid "$pid" --name '^Open$' 2>/dev/null); do
    [ "$id" != "$w" ] && [ "$(xdotool getwindowname "$id" 2>/dev/null)" = Open ] && { sd=$id; break; }
  done
  [ -n "$sd" ] && break
  sleep 0.1
done
[ -n "$sd" ] || fail "OPEN shows no source dialog"
wait_still || fail "the source dialog is not drawn"
eval "$(xdotool getwindowgeometry --shell "$sd")"
xdotool mousemove $((X + 324)) $((Y + 21)) click 1
xdotool type --delay 40 "$PW"
import -window root "$shots/relock_password.png"
xdotool mousemove $((X + 189)) $((Y + 163)) click 1
wait_log "CSourcegetDlg DRIVE unlock 0" 200 || fail "the password did not open the card's recordings"
wait_log "SetGridDate rows=2" 200 || fail "the two unlocked recordings are not in the grid"
wait_still || fail "the unlocked recordings are not drawn"
import -window root "$shots/relock_open.png"
for n in 1 2; do why=$(locked_as_made "$card/DCIM/100MEDIA/REC000$n.MOV" $n) || fail "REC000$n after OPEN: $why"; done
# Another program opens the second recording on the card.
dd if="$work/plain2.MOV" of="$card/DCIM/100MEDIA/REC0002.MOV" bs=160 count=1 conv=notrunc status=none
cmp -s "$card/DCIM/100MEDIA/REC0002.MOV" "$work/locked2.MOV" && fail "the fixture's header was not written back"

: >"$work/esc.log"
xdotool windowactivate "$w" 2>/dev/null; xdotool windowfocus --sync "$w" 2>/dev/null
xdotool key --window "$w" Escape
ended=
for _ in $(seq 600); do kill -0 "$pid" 2>/dev/null || { ended=1; break; }; sleep 0.1; done
[ -n "$ended" ] || fail "Escape did not end the viewer"
wait "$pid"
rc=$?
pid=
[ "$rc" = 0 ] || fail "exit status $rc"
grep -aq "CKESTRADlg::OnCancel" "$work/log" || fail "Escape did not come through the dialog's cancel"
done_line=$(grep -a "CKESTRADlg::RelockSource done" "$work/log" | tail -n 1)
cancel_at=$(grep -an "CKESTRADlg::OnCancel" "$work/log" | tail -n 1 | cut -d: -f1)
relock_at=$(grep -an "CKESTRADlg::RelockSource done" "$work/log" | tail -n 1 | cut -d: -f1)
[ -n "$relock_at" ] && [ "$relock_at" -gt "$cancel_at" ] || fail "no re-lock after Escape"
case $done_line in *", 2 headers forgotten"*) ;; *) fail "Escape's re-lock: $done_line" ;; esac
for n in 1 2; do why=$(locked_as_made "$card/DCIM/100MEDIA/REC000$n.MOV" $n) || fail "REC000$n after Escape: $why"; done
echo "Escape re-locks: ok"
exit 0
