#!/usr/bin/env bash
# The main dialog as a new user meets it, in the real viewer under X driven
# with xdotool, on a fake card (fake mount table and block devices):
#  - recordings copied to the card one by one, seconds apart, newest first,
#    keeping their times (cp -p), list and play in the order they were
#    recorded, with their recording times in the grid;
#  - a click on a folder row shows that folder's first recording, and PLAY
#    plays it;
#  - a click on another row while a folder of 2,000 recordings loads is
#    refused: one load, never a second one beside it;
#  - the wait dialog shows its text;
#  - with the map on in the settings, the read-out shows at start;
#  - in Japanese the labels are drawn with glyphs, not boxes (the parts of the
#    header text counted against a rendering of the same words).
# Screenshots go to $KE_SHOTS.
set -u
VIEWER=$1
[ -n "${DISPLAY:-}" ] || { echo "no X display: skipped"; exit 0; }
command -v ffmpeg >/dev/null || { echo "no ffmpeg: skipped"; exit 0; }
read -r sw sh < <(xdotool getdisplaygeometry)
if [ "$sw" -lt 1280 ] || [ "$sh" -lt 1024 ]; then echo "screen ${sw}x${sh} too small: skipped"; exit 0; fi
work=$(mktemp -d)
pid=
trap 'kill $pid 2>/dev/null; rm -rf "$work"' EXIT
export TZ=UTC
export XDG_RUNTIME_DIR=$work/run XDG_STATE_HOME=$work/state
export KE_MOUNTS_FILE=$work/mounts KE_SYS_BLOCK=$work/sys KE_NO_MESSAGE_BOXES=1
export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy} QTWEBENGINE_DISABLE_SANDBOX=1
export LANGUAGE=en LC_ALL=C.UTF-8
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
shots=${KE_SHOTS:-$work/shots}
mkdir -p "$shots"
fail() { echo "FAIL: $*"; [ -f "$work/log" ] && tail -n 40 "$work/log"; exit 1; }

card=$work/card
mkdir -p "$card/DCIM" "$work/dev" "$work/sys/sdz/sdz1" "$work/camera"
: >"$work/dev/sdz1"
echo 1 >"$work/sys/sdz/sdz1/partition"
echo 1 >"$work/sys/sdz/removable"
echo "$work/dev/sdz1 $card vfat rw 0 0" >"$work/mounts"
mov() {  # file source seconds
  ffmpeg -loglevel error -f lavfi -i "$2:size=640x360:rate=15" -f lavfi -i sine=f=440:r=8000 -t "$3" \
    -c:v libx264 -bf 0 -g 15 -pix_fmt yuv420p -c:a pcm_s16le -ac 1 -f mov -y "$1" || fail "ffmpeg"
}
# The camera's three recordings of 2 s, a minute apart from 10:00:00 UTC; each
# file last written when its recording ended.
T0=$(date -u -d '2024-05-01 10:00:00' +%s)
i=0
for c in red lime blue; do
  f=$work/camera/REC000$i.MOV
  mov "$f" "color=c=$c" 2
  touch -m -d "@$((T0 + 60 * i + 2))" "$f"
  i=$((i + 1))
done
# Copied newest first, a second apart, keeping the camera's times: on this
# disk each copy's birth time is the copy's.
mkdir -p "$card/DCIM/100MEDIA" "$card/DCIM/101MEDIA" "$card/DCIM/102MEDIA"
for n in 2 1 0; do
  cp -p "$work/camera/REC000$n.MOV" "$card/DCIM/100MEDIA/" || fail "cp"
  sleep 1.1
done
mov "$card/DCIM/101MEDIA/MOV0001.MOV" testsrc 4
# 2,000 recordings (links of one) make a slow load.
mov "$work/camera/slow.MOV" "color=c=gray" 1
for n in $(seq -w 0 1999); do ln "$work/camera/slow.MOV" "$card/DCIM/102MEDIA/S$n.MOV"; done

wait_window() {
  for _ in $(seq 300); do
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
click() {  # x y in the window's client area
  eval "$(xdotool getwindowgeometry --shell "$w")"
  xdotool mousemove $((X + $1)) $((Y + $2)) click 1
  xdotool mousemove $((X + 1100)) $((Y + 300))
}
PANE_X=10 PANE_Y=40 PANE_W=849 PANE_H=476
STOP_X=337 PLAY_X=382
# The file list's rows (first column) and its header.
ROW_X=60 ROW0_Y=0 ROW_H=0
shot() {  # name
  xdotool windowraise "$w" 2>/dev/null
  sleep 0.05
  import -window root "$shots/$1.png"
  eval "$(xdotool getwindowgeometry --shell "$w")"
  convert "$shots/$1.png" -crop "${PANE_W}x${PANE_H}+$((X + PANE_X))+$((Y + PANE_Y))" +repage "$work/$1_pane.png"
}
# The colour in the middle of the pane: red, lime, blue, gray or other.
pane_colour() {  # pane.png
  read -r r g b < <(convert "$1" -crop 1x1+$((PANE_W / 2))+$((PANE_H / 2)) -depth 8 -format '%[fx:int(255*r)] %[fx:int(255*g)] %[fx:int(255*b)]' info:)
  if [ "$r" -gt 180 ] && [ "$g" -lt 80 ] && [ "$b" -lt 80 ]; then echo red
  elif [ "$g" -gt 180 ] && [ "$r" -lt 80 ] && [ "$b" -lt 80 ]; then echo lime
  elif [ "$b" -gt 180 ] && [ "$r" -lt 80 ] && [ "$g" -lt 80 ]; then echo blue
  elif [ "$r" -gt 100 ] && [ "$r" -lt 160 ] && [ "$g" -gt 100 ] && [ "$g" -lt 160 ]; then echo gray
  else echo "other($r,$g,$b)"; fi
}
same() { [ "$(compare -metric AE "$1" "$2" null: 2>&1 | sed -E 's/ .*//')" = 0 ]; }
quit() {
  xdotool windowactivate "$w" 2>/dev/null; xdotool windowfocus --sync "$w" 2>/dev/null; xdotool key --window "$w" Escape
  for _ in $(seq 100); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
  kill -0 $pid 2>/dev/null && fail "Escape did not close the viewer"
  pid=
}
start() {  # config folder
  export XDG_CONFIG_HOME=$1
  : >"$work/log"
  "$VIEWER" >"$work/log" 2>&1 &
  pid=$!
  w=$(wait_window) || fail "no LXRViewer window"
}

# ---- recording order and times ------------------------------------------------
start "$work/config1"
wait_log "SetGridDate rows=3" 300 || fail "the first folder's three recordings are not in the grid"
sleep 1
shot dlg_start
echo "pane at start: $(pane_colour "$work/dlg_start_pane.png")"
