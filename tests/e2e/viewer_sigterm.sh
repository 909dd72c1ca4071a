#!/usr/bin/env bash
# A desktop session's logout: the viewer plays a recording of a fake card
# under X; SIGTERM ends it through its normal exit within 2 s (a sanitizer
# build, whose frees of the large play buffers are slow, gets the limit in
# $KE_EXIT_LIMIT_TENTHS) with status 0 and the settings file written; then
# the same for SIGINT. Screenshots of the playing window go to $KE_SHOTS.
set -u
VIEWER=$1
[ -n "${DISPLAY:-}" ] || { echo "no X display: skipped"; exit 0; }
command -v ffmpeg >/dev/null || { echo "no ffmpeg: skipped"; exit 0; }
work=$(mktemp -d)
pid=
trap 'kill -9 $pid 2>/dev/null; rm -rf "$work"' EXIT
export XDG_RUNTIME_DIR=$work/run XDG_CONFIG_HOME=$work/config XDG_STATE_HOME=$work/state
export KE_MOUNTS_FILE=$work/mounts KE_SYS_BLOCK=$work/sys KE_NO_MESSAGE_BOXES=1
export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
shots=${KE_SHOTS:-$work/shots}
mkdir -p "$shots"
fail() { echo "FAIL: $*"; [ -f "$work/log" ] && tail -n 30 "$work/log"; exit 1; }

card=$work/card
mkdir -p "$card/DCIM/100MEDIA" "$work/dev" "$work/sys/sdz/sdz1"
: >"$work/dev/sdz1"
echo 1 >"$work/sys/sdz/sdz1/partition"
echo 1 >"$work/sys/sdz/removable"
echo "$work/dev/sdz1 $card vfat rw 0 0" >"$work/mounts"
ffmpeg -loglevel error -f lavfi -i testsrc=size=640x360:rate=15 -f lavfi -i sine=f=440:r=8000 -t 20 \
  -c:v libx264 -bf 0 -g 15 -pix_fmt yuv420p -c:a pcm_s16le -ac 1 -f mov -y "$card/DCIM/100MEDIA/REC0001.MOV" ||
  fail "ffmpeg"

wait_window() {
  for _ in $(seq 150); do
    id=$(xdotool search --pid "$pid" --onlyvisible --name '^LXRViewer$' 2>/dev/null | head -n 1)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}
wait_log() {  # pattern [tenths]
  for _ in $(seq "${2:-100}"); do grep -q -- "$1" "$work/log" && return 0; sleep 0.1; done
  return 1
}
ini=$XDG_CONFIG_HOME/kestra/Default_Folder.ini

for sig in TERM INT; do
  rm -f "$ini"
  "$VIEWER" >"$work/log" 2>&1 &
  pid=$!
  w=$(wait_window) || fail "$sig: no LXRViewer window"
  wait_log "SetGridDate rows=1" || fail "$sig: the card's recording is not in the grid"
  sleep 0.5
  eval "$(xdotool getwindowgeometry --shell "$w")"
  xdotool mousemove $((X + 382)) $((Y + HEIGHT - 20)) click 1  # PLAY
  wait_log "ProcessBufferMode() Start" 100 || fail "$sig: playback did not start"
  sleep 1
  xdotool windowraise "$w" 2>/dev/null
  import -window root "$shots/sigterm_${sig}_playing.png"
  kill -s "$sig" "$pid"
  ended=
  for _ in $(seq "${KE_EXIT_LIMIT_TENTHS:-20}"); do kill -0 "$pid" 2>/dev/null || { ended=1; break; }; sleep 0.1; done
  [ -n "$ended" ] || fail "$sig: the viewer still runs $((${KE_EXIT_LIMIT_TENTHS:-20} / 10)) s after the signal"
  wait "$pid"
  rc=$?
  pid=
  [ "$rc" = 0 ] || fail "$sig: exit status $rc"
  grep -q "a termination signal" "$work/log" || fail "$sig: the exit did not come from the signal"
  [ -f "$ini" ] || fail "$sig: no settings file written"
done
echo "viewer ends on signals: ok"
exit 0
