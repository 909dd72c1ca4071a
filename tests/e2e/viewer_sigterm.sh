#!/usr/bin/env bash
# A desktop session's logout: the viewer plays a recording of a fake card
# under X; SIGTERM ends it through its normal exit within 2 s (a sanitizer
# build, whose frees of the large play buffers are slow, gets the limit in
# $KE_EXIT_LIMIT_TENTHS) with status 0 and the settings file written; then
# the same for SIGINT; then SIGTERM while a password-locked recording plays,
# opened with its password typed into OPEN's dialog: the file on the card
# is byte for byte the locked one afterwards (its plain header lived in
# memory only). Screenshots of the playing window go to $KE_SHOTS.
set -u
VIEWER=$1
[ -n "${DISPLAY:-}" ] || { echo "no X display: skipped"; exit 0; }
for t in ffmpeg xdotool import openssl xxd sha256sum; do command -v $t >/dev/null || { echo "no $t: skipped"; exit 0; }; done
. "$(dirname "$0")/../fixtures/movie_lock.sh"
. "$(dirname "$0")/../fixtures/fake_card.sh"
fake_card_env 9
export KE_NO_MESSAGE_BOXES=1
fail() { echo "FAIL: $*"; [ -f "$work/log" ] && tail -n 30 "$work/log"; exit 1; }

mkdir -p "$card/DCIM/100MEDIA"
ffmpeg -loglevel error -f lavfi -i testsrc=size=640x360:rate=15 -f lavfi -i sine=f=440:r=8000 -t 20 \
  -c:v libx264 -bf 0 -g 15 -pix_fmt yuv420p -c:a pcm_s16le -ac 1 -f mov -y "$work/plain.MOV" ||
  fail "ffmpeg"
cp "$work/plain.MOV" "$card/DCIM/100MEDIA/REC0001.MOV"
lock_movie "$work/plain.MOV" "$work/locked.MOV" pw2468 || fail "locking the fixture"

wait_log() {  # pattern [tenths]
  for _ in $(seq "${2:-100}"); do grep -q -- "$1" "$work/log" && return 0; sleep 0.1; done
  return 1
}
wait_count() {  # pattern count
  for _ in $(seq 100); do [ "$(grep -ac -- "$1" "$work/log")" -ge "$2" ] && return 0; sleep 0.1; done
  return 1
}
ini=$XDG_CONFIG_HOME/kestra/Default_Folder.ini

click() {  # window x y
  eval "$(xdotool getwindowgeometry --shell "$1")"
  xdotool mousemove $((X + $2)) $((Y + $3)) click 1
}

run_case() {  # signal locked(0/1)
  local sig=$1 locked=$2 name=$1
  [ "$locked" = 1 ] && name=${sig}_locked
  rm -f "$ini"
  "$VIEWER" >"$work/log" 2>&1 &
  pid=$!
  w=$(wait_window) || fail "$name: no LXRViewer window"
  # A locked recording does not list before its password is given.
  local rows=1
  [ "$locked" = 1 ] && rows=0
  # The grid is drawn empty before the listing too: wait for its end.
  wait_log "LoadFolderPlayList loaded" 300 || fail "$name: the card's listing did not end"
  wait_log "SetGridDate rows=$rows" || fail "$name: the card's grid is not $rows rows"
  wait_still || fail "$name: the window is not drawn"
  if [ "$locked" = 1 ]; then
    # OPEN, the card's drive with the password typed, Open.
    click_control "$w" 32786
    sd=
    for _ in $(seq 100); do sd=$(xdotool search --onlyvisible --name '^Open$' 2>/dev/null | head -n 1); [ -n "$sd" ] && break; sleep 0.1; done
    [ -n "$sd" ] || fail "$name: OPEN shows no source dialog"
    wait_still || fail "$name: the source dialog is not drawn"
    click "$sd" 324 21
    xdotool type --delay 40 pw2468
    import -window root "$shots/sigterm_${name}_password.png"
    local seen; seen=$(grep -ac "SetGridDate rows=1" "$work/log")
    click "$sd" 189 163
    wait_log "CSourcegetDlg DRIVE unlock 0" || fail "$name: the password did not open the card's recording"
    wait_count "SetGridDate rows=1" $((seen + 1)) || fail "$name: the unlocked recording is not in the grid"
    wait_still || fail "$name: the unlocked recording is not drawn"
    cmp -s "$work/locked.MOV" "$card/DCIM/100MEDIA/REC0001.MOV" || fail "$name: opening for play wrote the file"
  fi
  eval "$(xdotool getwindowgeometry --shell "$w")"
  xdotool mousemove $((X + 382)) $((Y + HEIGHT - 20)) click 1  # PLAY
  wait_log "ProcessBufferMode() Start" 100 || fail "$name: playback did not start"
  import -window root "$shots/sigterm_${name}_playing.png"
  kill -s "$sig" "$pid"
  ended=
  for _ in $(seq "${KE_EXIT_LIMIT_TENTHS:-20}"); do kill -0 "$pid" 2>/dev/null || { ended=1; break; }; sleep 0.1; done
  [ -n "$ended" ] || fail "$name: the viewer still runs $((${KE_EXIT_LIMIT_TENTHS:-20} / 10)) s after the signal"
  wait "$pid"
  rc=$?
  pid=
  [ "$rc" = 0 ] || fail "$name: exit status $rc"
  grep -q "a termination signal" "$work/log" || fail "$name: the exit did not come from the signal"
  [ -f "$ini" ] || fail "$name: no settings file written"
}

for sig in TERM INT; do run_case $sig 0; done
# A recording unlocked for play is locked again: the card holds the locked
# bytes, unchanged, after the signal.
cp "$work/locked.MOV" "$card/DCIM/100MEDIA/REC0001.MOV"
run_case TERM 1
[ "$(sha256sum <"$card/DCIM/100MEDIA/REC0001.MOV")" = "$(sha256sum <"$work/locked.MOV")" ] ||
  fail "TERM_locked: the recording is not the locked file it was"
echo "viewer ends on signals: ok"
exit 0
