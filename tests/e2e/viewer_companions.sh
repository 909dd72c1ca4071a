#!/usr/bin/env bash
# The picture keeps moving while the companion windows are shown: the map
# (its web view over a tile server on 127.0.0.1) and the G-sensor graph, both, each alone and
# neither, in each view size and in full screen. Each recording's frames
# carry their index as eight grey stripes (bit 0 on the left, light = 1),
# which the test reads back from screenshots of the pane; during PLAY the
# index read must grow from take to take, never stay nor go back. The
# companions are always docked: the program docks each window as it makes
# it. Screenshots of each case go to $KE_SHOTS.
set -u
VIEWER=$1
[ -n "${DISPLAY:-}" ] || { echo "no X display: skipped"; exit 0; }
command -v ffmpeg >/dev/null || { echo "no ffmpeg: skipped"; exit 0; }
read -r sw sh < <(xdotool getdisplaygeometry)
if [ "$sw" -lt 1280 ] || [ "$sh" -lt 1000 ]; then echo "screen ${sw}x${sh} too small: skipped"; exit 0; fi
. "$(dirname "$0")/../fixtures/fake_card.sh"
fake_card_env
export KE_NO_MESSAGE_BOXES=1
fail() {
  echo "FAIL: $*"
  [ -f "$work/log" ] && tr -d '\000' <"$work/log" | grep -av "^\[" | tail -n 40
  [ -f "$work/log" ] && cp "$work/log" "$shots/companions_viewer.log"
  exit 1
}

# Two recordings of 8 s (240 frames at 30 a second), camera-like (x264
# veryfast, High, no B frames, GOP 30), made by ffmpeg.
mkdir -p "$card/DCIM/100MEDIA"
stripes="lum='if(mod(floor(N/pow(2\\,floor(X*8/W)))\\,2)\\,210\\,60)'"
mov() {
  ffmpeg -loglevel error -f lavfi -i "color=c=gray:size=640x360:rate=30,format=gray,geq=$stripes,format=yuv420p" \
    -f lavfi -i sine=f=440:r=8000 -t 8 -c:v libx264 -preset veryfast -profile:v high -bf 0 -g 30 -b:v 2M \
    -pix_fmt yuv420p -c:a pcm_s16le -ac 1 -f mov -y "$1" || fail "ffmpeg"
}
mov "$card/DCIM/100MEDIA/REC0001.MOV"
sleep 1.1  # the recordings are ordered by their times
mov "$card/DCIM/100MEDIA/REC0002.MOV"
# The reader checked against ffmpeg's own decode of a frame.
ffmpeg -loglevel error -i "$card/DCIM/100MEDIA/REC0001.MOV" -vf "select=eq(n\\,77)" -frames:v 1 -y "$work/f77.png" ||
  fail "ffmpeg decode"

wait_log() {  # pattern [tenths]
  for _ in $(seq "${2:-100}"); do grep -aq -- "$1" "$work/log" && return 0; sleep 0.1; done
  return 1
}
# The frame index a picture shows: its 16:9 box inside the pane (the bars
# around it are dark), averaged into eight columns. "none" when there is no
# whole 16:9 picture or a column is neither light nor dark.
frame_of() {  # png
  convert "$1" -bordercolor black -border 1 -fuzz 6% -trim +repage "$work/box.png" 2>/dev/null || { echo none; return; }
  local bw bh v n=0 bit=1
  read -r bw bh < <(identify -format '%w %h' "$work/box.png")
  awk -v w="$bw" -v h="$bh" 'BEGIN { r = w / h; exit !(r > 1.70 && r < 1.85 && w >= 64) }' || { echo none; return; }
  for v in $(convert "$work/box.png" -colorspace gray -scale '8x1!' -depth 8 txt:- | sed -nE 's/^[0-7],0: \(([0-9.]+).*/\1/p'); do
    v=${v%.*}
    if [ "$v" -gt 160 ]; then n=$((n + bit)); elif [ "$v" -gt 110 ]; then echo none; return; fi
    bit=$((bit * 2))
  done
  [ "$bit" = 256 ] && echo "$n" || echo none
}
[ "$(frame_of "$work/f77.png")" = 77 ] || fail "the stripe reader reads $(frame_of "$work/f77.png") from frame 77"

# The pane's client area in the window (the control's place, less its edge).
pane_place() {
  read -r PX PY PW PH < <(sed -nE 's/^CKESTRADlg control 1078 at ([0-9]+),([0-9]+) ([0-9]+)x([0-9]+)$/\1 \2 \3 \4/p' "$work/log" | tail -n 1)
  [ -n "${PX:-}" ] || return 1
  PX=$((PX + 2)) PY=$((PY + 2)) PW=$((PW - 4)) PH=$((PH - 4))
}
shot() {  # name: the whole screen and the pane's client area
  local X Y WIDTH HEIGHT SCREEN WINDOW
  if [ "$full" = 1 ]; then
    import -window root "$work/shot.png"
    convert "$work/shot.png" -crop "$((sw - 4))x$((sh - 4))+2+2" +repage "$work/pane.png"
  else
    xdotool windowraise "$w" 2>/dev/null
    import -window root "$work/shot.png"
    eval "$(xdotool getwindowgeometry --shell "$w")"
    convert "$work/shot.png" -crop "${PW}x${PH}+$((X + PX))+$((Y + PY))" +repage "$work/pane.png"
  fi
  cp "$work/shot.png" "$shots/$1.png"
}
# The pane as a window of its own that covers the screen, once there.
full_window() {
  local id X Y WIDTH HEIGHT SCREEN WINDOW
  for id in $(xdotool search --onlyvisible --pid "$pid" "" 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$id" 2>/dev/null)" || continue
    [ "${WIDTH:-0}" = "$sw" ] && [ "${HEIGHT:-0}" = "$sh" ] && { echo "$id"; return 0; }
  done
  return 1
}
double_click() {  # x y on the screen
  xdotool mousemove "$1" "$2" click --repeat 2 --delay 80 1
  xdotool mousemove $((sw - 10)) $((sh - 10))
}
# PLAY from the first frame (in full screen: the pane goes full screen by a
# double click once it plays, as the window's buttons are under it), then
# takes: each waits for the pane to show another index than the take
# before, which must be the greater.
check_moves() {  # case name, full (0/1)
  local name=$1 prev=-1 f t n tries seen="" X Y WIDTH HEIGHT SCREEN WINDOW fid=
  full=0
  # STOP: back to the recording's start (its first or second frame), shown
  # before PLAY.
  click_control "$w" 1001
  for tries in $(seq 60); do
    shot "companions_${name}_stopped"
    f=$(frame_of "$work/pane.png")
    [ "$f" != none ] && [ "$f" -le 1 ] && break
  done
  [ "$f" != none ] && [ "$f" -le 1 ] || fail "$name: STOP does not show the recording's start (frame $f)"
  # PLAY, once the player says so.
  n=$(grep -ac "Audio start to play" "$work/log")
  click_control "$w" 1002
  for tries in $(seq 150); do [ "$(grep -ac "Audio start to play" "$work/log")" -gt "$n" ] && break; sleep 0.1; done
  [ "$(grep -ac "Audio start to play" "$work/log")" -gt "$n" ] || fail "$name: PLAY did not start the sound"
  if [ "$2" = 1 ]; then
    eval "$(xdotool getwindowgeometry --shell "$w")"
    double_click $((X + PX + PW / 2)) $((Y + PY + PH / 2))
    for _ in $(seq 100); do fid=$(full_window) && break; sleep 0.1; done
    [ -n "$fid" ] || fail "$name: the pane did not go full screen"
    full=1
  fi
  for t in 1 2 3 4 5; do
    for tries in $(seq 60); do
      shot "companions_$name"
      f=$(frame_of "$work/pane.png")
      [ "$f" = none ] && continue
      [ "$f" = "$prev" ] && continue
      [ "$f" -lt "$prev" ] && fail "$name: the picture went back from frame $prev to $f (takes: $seen)"
      break
    done
    [ "$f" = none ] && fail "$name: take $t: no picture with a frame index in the pane (takes: $seen)"
    [ "$f" = "$prev" ] && fail "$name: take $t: the picture stays at frame $f (takes: $seen)"
    seen="$seen $f"
    prev=$f
  done
  if [ "$2" = 1 ]; then
    local left
    left=$(grep -ac "LeaveFullScreenWindow" "$work/log")
    double_click $((sw / 2)) $((sh / 2))
    for _ in $(seq 100); do [ "$(grep -ac "LeaveFullScreenWindow" "$work/log")" -gt "$left" ] && break; sleep 0.1; done
    [ "$(grep -ac "LeaveFullScreenWindow" "$work/log")" -gt "$left" ] || fail "$name: the pane did not leave full screen"
    full=0
  fi
  n=$(grep -ac "ProcessBufferMode STOP" "$work/log")
  click_control "$w" 1001
  for tries in $(seq 150); do [ "$(grep -ac "ProcessBufferMode STOP" "$work/log")" -gt "$n" ] && break; sleep 0.1; done
  [ "$(grep -ac "ProcessBufferMode STOP" "$work/log")" -gt "$n" ] || fail "$name: STOP did not stop the player"
  echo "$name: frames$seen"
}
view() {  # button of the view size
  local before
  [ "$1" = "${cur:-}" ] && { pane_place || fail "no place of the pane"; return; }
  cur=$1
  before=$(grep -ac "OnViewSizeChange" "$work/log")
  click_control "$w" "$1"
  for _ in $(seq 100); do [ "$(grep -ac "OnViewSizeChange" "$work/log")" -gt "$before" ] && break; sleep 0.1; done
  # The places are logged once the new layout is in.
  for _ in $(seq 100); do
    [ "$(sed -n '/OnViewSizeChange/,$p' "$work/log" | grep -ac 'CKESTRADlg control 1078 at')" -gt 0 ] && break
    sleep 0.1
  done
  pane_place || fail "no place of the pane after the view change"
}
ini=$XDG_CONFIG_HOME/kestra/Default_Folder.ini

# The map's tile server: one grey tile for every address, on a port of
# 127.0.0.1 that the system picks.
convert -size 256x256 xc:'#8a9a7a' "$work/tile.png"
python3 -u - "$work/tile.png" >"$work/tiles.port" 2>/dev/null <<'PY' &
import http.server, sys
tile = open(sys.argv[1], "rb").read()
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "image/png" if self.path.endswith(".png") else "text/html")
        self.send_header("Content-Length", str(len(tile)))
        self.end_headers()
        self.wfile.write(tile)
    do_HEAD = do_GET
    def log_message(self, *a):
        pass
s = http.server.ThreadingHTTPServer(("127.0.0.1", 0), H)
print(s.server_address[1])
s.serve_forever()
PY
tiles=$!
trap "kill \$tiles \$pid 2>/dev/null; rm -rf \"\$work\"" EXIT
for _ in $(seq 100); do [ -s "$work/tiles.port" ] && break; sleep 0.1; done
port=$(cat "$work/tiles.port")
[ -n "$port" ] || fail "the tile server did not start"

# map G-sensor: the companions shown.
for setting in "1 1" "1 0" "0 1" "0 0"; do
  read -r map gs <<<"$setting"
  tag=map${map}_graph${gs}
  mkdir -p "$(dirname "$ini")"
  cat >"$ini" <<EOF
[GoogleMap]
Enable=$map
HomeUrl=http://127.0.0.1:$port/
TileUrl=http://127.0.0.1:$port/{z}/{x}/{y}.png
TileUrl2=http://127.0.0.1:$port/{z}/{x}/{y}.png
[GSensor]
Enable=$gs
EOF
  full=0 cur=
  "$VIEWER" >"$work/log" 2>&1 &
  pid=$!
  w=$(wait_window) || fail "$tag: no LXRViewer window"
  wait_log "SetGridDate rows=2" 300 || fail "$tag: the card's two recordings are not in the grid"
  if [ "$map" = 1 ]; then wait_log "CGoogleMapDlg page ready" 600 || fail "$tag: the map page did not load"; fi
  # The web view gives the window a new X window.
  w=$(wait_window) || fail "$tag: no LXRViewer window"
  xdotool mousemove $((sw - 10)) $((sh - 10))
  # Each view size, and full screen from the small view and back.
  for v in "medium 1117 0" "small 1118 0" "full 1118 1" "large 1116 0" "medium_again 1117 0"; do
    read -r vname vid vfull <<<"$v"
    view "$vid"
    check_moves "${tag}_$vname" "$vfull"
  done
  # Ended by a signal, not by a key: a key sent on to a window that is
  # going away may reach the next case's viewer, which then closes.
  kill -TERM "$pid"
  for _ in $(seq 600); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
  kill -0 $pid 2>/dev/null && fail "$tag: the viewer did not end on SIGTERM"
  wait "$pid" 2>/dev/null
  pid=
done
echo "viewer with companions: ok"
exit 0
