#!/usr/bin/env bash
# What the main dialog shows besides the video, in the real viewer under X
# driven with xdotool, on a fake card:
#  - the logo at (6, 3): every pixel of the skin picture 271 that is not its
#    transparent red is on the screen as drawn, and no red is;
#  - view 1 with the map switched on (a map service on 127.0.0.1 that
#    answers): the map docks beside the pane and the G-sensor graph goes
#    under the map at the map's width (the places in the log, and the
#    graph's dark picture on the screen there, where the grid's white rows
#    were); switched off, the graph is back under the pane;
#  - the map on in the settings and a map service that takes the connection
#    but never answers: the window shows, and over it the wait dialog
#    (450 x 200) with "please wait..." while the service is asked; the map
#    stays off after the time-out.
# Screenshots go to $KE_SHOTS.
set -u
VIEWER=$1
SKIN=$2
. "$(dirname "$0")/viewer_common.sh"
viewer_needs ffmpeg import compare python3
viewer_env
export KE_NO_MESSAGE_BOXES=1
spids=
trap 'kill $pid $spids 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$card/DCIM/100MEDIA"
ffmpeg -loglevel error -f lavfi -i "color=c=gray:size=320x180:rate=15" -t 2 \
  -c:v libx264 -bf 0 -g 15 -pix_fmt yuv420p -f mov -y "$card/DCIM/100MEDIA/REC0001.MOV" || fail ffmpeg

# Two map services: one that answers (HEAD and GET, tiles missing), one that
# takes the connection and says nothing.
cat >"$work/serve.py" <<'PY'
import http.server, socket, sys, threading
kind, portfile = sys.argv[1], sys.argv[2]
if kind == "answers":
    class H(http.server.BaseHTTPRequestHandler):
        def do_HEAD(self):
            self.send_response(200); self.send_header("Content-Length", "0"); self.end_headers()
        def do_GET(self):
            self.send_response(404); self.send_header("Content-Length", "0"); self.end_headers()
        def log_message(self, *a): pass
    s = http.server.ThreadingHTTPServer(("127.0.0.1", 0), H)
    open(portfile, "w").write(str(s.server_address[1]))
    s.serve_forever()
else:
    s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", 0)); s.listen(64)
    open(portfile, "w").write(str(s.getsockname()[1]))
    held = []
    while True:
        c, _ = s.accept(); held.append(c)
PY
for kind in answers silent; do
  python3 "$work/serve.py" "$kind" "$work/$kind.port" >/dev/null 2>&1 &
  spids="$spids $!"
done
for _ in $(seq 50); do [ -s "$work/answers.port" ] && [ -s "$work/silent.port" ] && break; sleep 0.1; done
answers=$(cat "$work/answers.port" 2>/dev/null) silent=$(cat "$work/silent.port" 2>/dev/null)
[ -n "$answers" ] && [ -n "$silent" ] || fail "no map service"

shot() { snap "look_$1"; }
crop() { shot_part "look_$1" "${@:2}"; }  # shot out x y w h
mean() { convert "$1" -colorspace gray -format '%[fx:mean]' info:; }
window_place() {  # object name -> x y w h
  sed -nE "s/^CKESTRADlg window $1 at ([0-9]+),([0-9]+) ([0-9]+)x([0-9]+)$/\1 \2 \3 \4/p" "$work/log" | tail -n 1
}
companions() {  # -> map x y w h, G-sensor x y w h, of the last layout
  sed -nE 's/^CKESTRADlg companions: map ([0-9]+),([0-9]+) ([0-9]+)x([0-9]+), G-sensor ([0-9]+),([0-9]+) ([0-9]+)x([0-9]+)$/\1 \2 \3 \4 \5 \6 \7 \8/p' \
    "$work/log" | tail -n 1
}
start() {  # ini text
  mkdir -p "$XDG_CONFIG_HOME/kestra"
  printf '%b' "$1" >"$XDG_CONFIG_HOME/kestra/Default_Folder.ini"
  : >"$work/log"
  "$VIEWER" >"$work/log" 2>&1 &
  pid=$!
  w=$(wait_window) || fail "no LXRViewer window"
}

# ---- the logo and the graph under the docked map --------------------------------
start "[GoogleMap]\r\nEnable=0\r\nHomeUrl=http://127.0.0.1:$answers/\r\nTileUrl=http://127.0.0.1:$answers/{z}/{x}/{y}.png\r\n"
wait_log "SetGridDate rows=1" 300 || fail "the card's recording is not in the grid"
wait_log "CKESTRADlg window Logo at" 100 || fail "no logo shown"
shot start
read -r ox oy ow oh < <(window_place Logo)
read -r lw lh < <(identify -format '%w %h' "$SKIN/199.png")
[ "$ox,$oy ${ow}x$oh" = "6,3 ${lw}x$lh" ] || fail "the logo at $ox,$oy ${ow}x$oh, not at 6,3 in the size of bitmap 199 (${lw}x$lh)"
crop start logo 6 3 "$lw" "$lh"
convert "$SKIN/271.png" -transparent '#FF0000' "$work/logo_mask.png"
convert "$work/logo.png" "$work/logo_mask.png" -composite "$work/logo_expect.png"
drawn=$(convert "$SKIN/271.png" -fill black -opaque '#FF0000' -fill white +opaque black -format '%[fx:int(mean*w*h+0.5)]' info:)
off=$(compare -metric AE "$work/logo.png" "$work/logo_expect.png" null: 2>&1 | sed -E 's/ .*//')
red=$(convert "$work/logo.png" -fill white -opaque '#FF0000' -fill black +opaque white -format '%[fx:int(mean*w*h+0.5)]' info:)
echo "logo: $drawn pixels of the picture, $off differ on the screen, $red red"
[ "$drawn" -gt 500 ] || fail "the logo picture draws only $drawn pixels"
[ "$off" = 0 ] || fail "$off of the logo's pixels differ from the skin picture"
[ "$red" = 0 ] || fail "the logo's transparent red shows ($red pixels)"

read -r m0x m0y m0w m0h g0x g0y g0w g0h < <(companions)
read -r px py pw ph < <(place 1078)
[ -n "$g0x" ] && [ "$g0w" -gt 0 ] || fail "no G-sensor graph at start"
[ "$g0y" = $((py + ph)) ] && [ "$g0w" -gt 800 ] || fail "the graph is not under the pane at start ($g0x,$g0y ${g0w}x$g0h)"
read -r gx gy gw gh < <(place 1033)
read -r bx by bw bh < <(place 1115)
# Where the graph will go, the grid's white rows are now.
crop start below_map_before "$gx" $((py + ph)) 280 54
before=$(mean "$work/below_map_before.png")
: >"$work/log.map"
click $((bx + bw / 2)) $((by + bh / 2))  # Map ON
for _ in $(seq 200); do
  read -r mx my mw mh gsx gsy gsw gsh < <(companions)
  [ "${mw:-0}" -gt 0 ] && break
  sleep 0.1
done
[ "${mw:-0}" -gt 0 ] || { shot map_failed; fail "the map did not dock"; }
echo "map $mx,$my ${mw}x$mh; G-sensor $gsx,$gsy ${gsw}x$gsh"
[ "$mx" = $((px + pw)) ] && [ "$my" = "$py" ] || fail "the map is not docked beside the pane"
[ "$gsx" = "$mx" ] && [ "$gsy" = $((my + mh)) ] && [ "$gsw" = "$mw" ] || fail "the graph is not under the map at its width"
wait_log "CKESTRADlg window GSensor at $gsx,$gsy ${gsw}x$gsh" 100 || fail "the graph's window is not at its place: $(window_place GSensor)"
# The map's web view starts (and may make the window anew, another X
# window): the screen is looked at until the new layout is drawn.
after=1
for _ in $(seq 60); do
  sleep 0.5
  w=$(wait_window) || fail "the window is gone with the map"
  shot map_on
  crop map_on below_map_after "$gsx" "$gsy" "$gsw" "$gsh"
  after=$(mean "$work/below_map_after.png")
  awk -v a="$after" 'BEGIN { exit !(a < 0.25) }' && break
done
echo "under the map: mean $before before, $after with the map"
awk -v b="$before" -v a="$after" 'BEGIN { exit !(b > 0.5 && a < 0.25) }' || fail "the graph is not drawn under the map"
read -r sx sy sw2 sh2 < <(place 1088)
[ "$sy" = $((py + ph)) ] || fail "the slider is not right under the pane ($sy)"
read -r bx by bw bh < <(place 1115)
click $((bx + bw / 2)) $((by + bh / 2))  # Map OFF
for _ in $(seq 100); do
  read -r mx my mw mh gsx gsy gsw gsh < <(companions)
  [ "${mw:-1}" = 0 ] && break
  sleep 0.1
done
[ "$gsx,$gsy ${gsw}x$gsh" = "$g0x,$g0y ${g0w}x$g0h" ] || fail "map off: the graph is at $gsx,$gsy ${gsw}x$gsh, not under the pane"
shot map_off
quit

# ---- the map on at start, a service that never answers: the wait dialog ----------
rm -rf "$card/DCIM/100MEDIA"
start "[GoogleMap]\r\nEnable=1\r\nHomeUrl=http://127.0.0.1:$silent/\r\nTileUrl=http://127.0.0.1:$silent/{z}/{x}/{y}.png\r\n"
wd=
for _ in $(seq 100); do
  for id in $(xdotool search --pid "$pid" --onlyvisible --name '' 2>/dev/null); do
    [ "$id" = "$w" ] && continue
    eval "$(xdotool getwindowgeometry --shell "$id")"
    [ "$WIDTH" = 450 ] && [ "$HEIGHT" = 200 ] && { wd=$id; break; }
  done
  [ -n "$wd" ] && break
  grep -aq "the map service does not answer\|start-up map check answered" "$work/log" && break
  sleep 0.1
done
[ -n "$wd" ] || fail "no wait dialog while the silent service was asked"
import -window root "$shots/look_map_wait.png"
xdotool search --pid "$pid" --onlyvisible --name '^LXRViewer$' | grep -qx "$w" || fail "the window is not shown under the wait dialog"
grep -aq "CKESTRADlg: start-up map check" "$work/log" || fail "the wait dialog is not the map's check"
eval "$(xdotool getwindowgeometry --shell "$wd")"
convert "$shots/look_map_wait.png" -crop "450x200+$X+$Y" +repage "$work/wait.png"
convert "$work/wait.png" -crop 140x24+170+38 +repage "$work/wait_text.png"
[ "$(bright "$work/wait_text.png")" -gt 0 ] || [ "$(convert "$work/wait_text.png" -colorspace gray -format '%[fx:standard_deviation]' info:)" != 0 ] ||
  fail "the wait dialog shows no text"
# The main window is drawn around it, not left black.
eval "$(xdotool getwindowgeometry --shell "$w")"
convert "$shots/look_map_wait.png" -crop "${WIDTH}x40+$X+$((Y + HEIGHT - 40))" +repage "$work/bottom.png"
awk -v m="$(mean "$work/bottom.png")" 'BEGIN { exit !(m > 0.03) }' || fail "the window under the wait dialog is black"
wait_log "the map service does not answer" 150 || fail "the silent service was not given up"
for _ in $(seq 100); do xwininfo -id "$wd" 2>/dev/null | grep -q IsViewable || break; sleep 0.1; done
for id in $(xdotool search --pid "$pid" --onlyvisible --name '' 2>/dev/null); do
  [ "$id" = "$wd" ] && fail "the wait dialog stayed after the check"
done
read -r mx my mw mh gsx gsy gsw gsh < <(companions)
[ "${mw:-0}" = 0 ] || fail "the map is docked though its service never answered"
shot map_silent_done
quit
echo "viewer look: ok"
exit 0
