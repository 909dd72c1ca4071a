#!/usr/bin/env bash
# Makes docs/main-window.png: the viewer on a fake card of two recordings
# (made by ffmpeg: a test picture with a tone), paused a few seconds into
# the first one, on an X server of its own.
#   bash docs/make_screenshot.sh <viewer> [out.png]
set -eu
VIEWER=$(realpath "$1")
OUT=$(realpath -m "${2:-$(dirname "$0")/main-window.png}")
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${DISPLAY:-}" ]; then
  exec bash "$here/../tests/fixtures/with_x.sh" "-screen 0 1280x1024x24" bash "$0" "$VIEWER" "$OUT"
fi
. "$here/../tests/fixtures/fake_card.sh"
fake_card_env
mkdir -p "$card/DCIM/100MEDIA"
for n in 1 2; do
  ffmpeg -loglevel error -f lavfi -i "testsrc2=size=1280x720:rate=30" -f lavfi -i "sine=f=440:r=8000" -t 6 \
    -c:v libx264 -bf 0 -g 30 -pix_fmt yuv420p -c:a pcm_s16le -ac 1 -f mov -y "$card/DCIM/100MEDIA/REC000$n.MOV"
  touch -d "2026-05-01 10:0$n:00" "$card/DCIM/100MEDIA/REC000$n.MOV"
done
"$VIEWER" >"$work/log" 2>&1 &
pid=$!
w=$(wait_window) || { echo "no viewer window"; tail -n 20 "$work/log"; exit 1; }
for _ in $(seq 300); do grep -aq "SetGridDate rows=2" "$work/log" && break; sleep 0.1; done
eval "$(xdotool getwindowgeometry --shell "$w")"
# PLAY, then PAUSE once the picture has moved on (the same button).
xdotool mousemove $((X + 382)) $((Y + HEIGHT - 20)) click 1
for _ in $(seq 300); do grep -aq "Audio start to play" "$work/log" && break; sleep 0.1; done
sleep 2.5
xdotool mousemove $((X + 382)) $((Y + HEIGHT - 20)) click 1
xdotool mousemove $((X + WIDTH + 50)) $((Y + 10))
sleep 1
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$OUT"
echo "wrote $OUT"
