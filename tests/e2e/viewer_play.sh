#!/usr/bin/env bash
# Watching recordings in the real viewer under X, driven with xdotool: a fake
# card (fake mount table and block devices) with camera-like MOV recordings
# (H.264 without B frames, 8 kHz sound) made by ffmpeg. The first frame shows
# in the video pane and matches ffmpeg's own decode; PLAY moves the picture
# and the position slider; PAUSE holds them; a click on the slider seeks;
# STOP goes back to the first frame; FAST plays to the end of the list, where
# the player stops on the last recording's first frame. Screenshots of each
# step go to $KE_SHOTS.
set -u
VIEWER=$1
[ -n "${DISPLAY:-}" ] || { echo "no X display: skipped"; exit 0; }
command -v ffmpeg >/dev/null || { echo "no ffmpeg: skipped"; exit 0; }
read -r sw sh < <(xdotool getdisplaygeometry)
# The places below are those of the layout on screens of at least 1025 x 769.
if [ "$sw" -lt 1025 ] || [ "$sh" -lt 769 ]; then echo "screen ${sw}x${sh} too small: skipped"; exit 0; fi
. "$(dirname "$0")/../fixtures/fake_card.sh"
fake_card_env
export KE_NO_MESSAGE_BOXES=1
# The log without the NUL bytes that its truncation while the viewer writes
# leaves at its head (they would end the test's output).
fail() { echo "FAIL: $*"; [ -f "$work/log" ] && tr -d '\000' <"$work/log" | tail -n 30; exit 1; }

mkdir -p "$card/DCIM/100MEDIA"
mov() {
  ffmpeg -loglevel error -f lavfi -i testsrc=size=640x360:rate=15 -f lavfi -i sine=f=440:r=8000 -t 4 \
    -c:v libx264 -bf 0 -g 15 -pix_fmt yuv420p -c:a pcm_s16le -ac 1 -f mov -y "$1" || fail "ffmpeg"
}
mov "$card/DCIM/100MEDIA/REC0001.MOV"
next_second  # the recordings are ordered by their times
mov "$card/DCIM/100MEDIA/REC0002.MOV"
ref() {  # frame index -> reference picture of that frame
  ffmpeg -loglevel error -i "$card/DCIM/100MEDIA/REC0001.MOV" -vf "select=eq(n\\,$1)" -frames:v 1 -y "$work/ref$1.png" ||
    fail "ffmpeg decode"
}
ref 0

wait_log() {  # pattern [tenths]
  for _ in $(seq "${2:-100}"); do grep -aq -- "$1" "$work/log" && return 0; sleep 0.1; done
  return 1
}
click() {  # x y in the window's client area
  eval "$(xdotool getwindowgeometry --shell "$w")"
  xdotool mousemove $((X + $1)) $((Y + $2)) click 1
  xdotool mousemove $((X + 1100)) $((Y + 300))  # away, so no tooltip covers the pane
}
# Places in the window (1148 wide; the G-sensor strip docked
# under the pane makes it taller): the pane's client area, the transport
# buttons and the position slider, counted from the bottom.
PANE_X=10 PANE_Y=40 PANE_W=849 PANE_H=476
SLOW_X=292 STOP_X=337 PLAY_X=382 FAST_X=426
SLIDER_X0=20 SLIDER_X1=852
GRID_X=940 GRID_ROW1_Y=71  # the time grid's first recording row
shot() {  # name: the whole screen and the pane's client area
  # Other tests' windows may share the display: ours on top for the grab.
  xdotool windowraise "$w" 2>/dev/null
  import -window root "$shots/$1.png"
  eval "$(xdotool getwindowgeometry --shell "$w")"
  convert "$shots/$1.png" -crop "${PANE_W}x${PANE_H}+$((X + PANE_X))+$((Y + PANE_Y))" +repage "$work/$1_pane.png"
  convert "$shots/$1.png" -crop "840x12+$((X + 16))+$((Y + SLIDER_Y - 6))" +repage "$work/$1_slider.png"
}
# Mean absolute difference (0..1) of the picture in a pane crop against a
# reference frame scaled to the picture's box; the box must be 16:9.
picture_diff() {  # pane.png ref.png
  convert "$1" -bordercolor black -border 1 -fuzz 6% -trim +repage "$work/box.png"
  read -r bw bh < <(identify -format '%w %h' "$work/box.png")
  awk -v w="$bw" -v h="$bh" 'BEGIN { r = w / h; exit !(r > 1.70 && r < 1.85) }' ||
    { echo "box ${bw}x${bh}"; return 1; }
  convert "$2" -resize "${bw}x${bh}!" "$work/refs.png"
  compare -metric MAE "$work/box.png" "$work/refs.png" null: 2>&1 | sed -E 's/.*\(([0-9.e-]+)\).*/\1/'
}
expect_frame() {  # pane.png ref.png what
  d=$(picture_diff "$1" "$2") || fail "$3: the pane shows no whole 16:9 picture ($d)"
  awk -v d="$d" 'BEGIN { exit !(d < 0.05) }' || fail "$3: the pane differs from the decoded frame (MAE $d)"
}
same() { [ "$(compare -metric AE "$1" "$2" null: 2>&1 | sed -E 's/ .*//')" = 0 ]; }
# Shots until the pane shows one of the frames (MAE under 0.05) or 30 looks
# have passed: a loaded machine presents a seek or a stop late. The best
# difference of the last look in $best; $whole empty when it held no whole
# 16:9 picture.
look_for() {  # name frame...
  local name=$1 f d
  shift
  for _ in $(seq 30); do
    shot "$name"
    best=1 whole=1
    for f in "$@"; do
      d=$(picture_diff "$work/${name}_pane.png" "$work/ref$f.png") || { whole=; break; }
      best=$(awk -v a="$best" -v b="$d" 'BEGIN { print (b < a ? b : a) }')
    done
    [ -n "$whole" ] && awk -v d="$best" 'BEGIN { exit !(d < 0.05) }' && return 0
    sleep 0.2
  done
  return 1
}

"$VIEWER" >"$work/log" 2>&1 &
pid=$!
w=$(wait_window) || fail "no LXRViewer window"
wait_log "SetGridDate rows=2" || fail "the card's two recordings are not in the grid"
xdotool mousemove 1270 1010
wait_still || fail "the window is not drawn"
# The position slider (1088) where the viewer logs it: its height from the
# bottom follows the file list's.
read -r _ sy _ sh < <(sed -nE 's/.*CKESTRADlg control 1088 at ([0-9]+),([0-9]+) ([0-9]+)x([0-9]+)$/\1 \2 \3 \4/p' "$work/log" | tail -n 1)
[ -n "${sy:-}" ] || fail "no place of the position slider in the log"
SLIDER_Y=$((sy + sh / 2))
shot play_x_start
eval "$(xdotool getwindowgeometry --shell "$w")"
[ "$WIDTH" = 1148 ] || fail "window is ${WIDTH} wide, expected 1148"
BUTTON_Y=$((HEIGHT - 20))
expect_frame "$work/play_x_start_pane.png" "$work/ref0.png" "at start"

# PLAY: the picture and the slider move (sound is buffered first). PAUSE
# as soon as the sound plays, and every look after it: a look takes
# seconds on a loaded machine, and with one before PAUSE the click came as
# the first recording ended or later.
: >"$work/log"
click $PLAY_X $BUTTON_Y
wait_log "Audio start to play" 100 || fail "PLAY: the sound did not start"
# Until the picture and the slider have moved.
for _ in $(seq 30); do
  shot play_x_moving
  same "$work/play_x_start_pane.png" "$work/play_x_moving_pane.png" ||
    same "$work/play_x_start_slider.png" "$work/play_x_moving_slider.png" || break
done

# PAUSE: both hold, once the player has paused.
: >"$work/log"
click $PLAY_X $BUTTON_Y
wait_log "ProcessBufferMode PAUSE" 100 || fail "PAUSE: the player did not pause"
# Paused, the screen comes to rest and stays so.
wait_still || fail "PAUSE: the picture still moves"
shot play_x_paused1
wait_still || fail "PAUSE: the picture still moves"
shot play_x_paused2
# Moved while playing: paused elsewhere than at the start.
if same "$work/play_x_start_pane.png" "$work/play_x_paused1_pane.png" ||
   same "$work/play_x_start_slider.png" "$work/play_x_paused1_slider.png"; then
  fail "PLAY: the picture and the slider do not move"
fi
same "$work/play_x_paused1_pane.png" "$work/play_x_paused2_pane.png" || fail "PAUSE: the picture still moves"
same "$work/play_x_paused1_slider.png" "$work/play_x_paused2_slider.png" || fail "PAUSE: the slider still moves"

# A click on the slider's middle seeks there: the picture of a frame near
# the middle of the recording.
for f in 27 28 29 30 31 32 33; do ref $f; done
click $(((SLIDER_X0 + SLIDER_X1) / 2)) $SLIDER_Y
look_for play_x_seek 27 28 29 30 31 32 33
[ -n "$whole" ] || fail "seek: no whole picture"
awk -v d="$best" 'BEGIN { exit !(d < 0.05) }' || fail "seek: no frame near the middle is shown (best MAE $best)"
d0=$(picture_diff "$work/play_x_seek_pane.png" "$work/ref0.png")
awk -v d="$d0" -v b="$best" 'BEGIN { exit !(b < d) }' || fail "seek: the picture is still the first frame"

# STOP: back to the first frame.
click $STOP_X $BUTTON_Y
look_for play_x_stopped 0 || fail "after STOP: the pane does not show the first frame (MAE $best${whole:-, no whole 16:9 picture})"

# The first recording again, by its row in the time grid: on a loaded
# machine the first PLAY may have run into the second before PAUSE came.
: >"$work/log"
click $GRID_X $GRID_ROW1_Y
wait_log "CKESTRADlg grid file 1" 50 || fail "the time grid's first row did not choose the first recording"
look_for play_x_first 0 || fail "the time grid's first row: the pane does not show its first frame (MAE $best)"

# PLAY and FAST to the end of the list: stopped on the last recording's
# first frame (both recordings start with the same picture).
: >"$work/log"
click $PLAY_X $BUTTON_Y
click $FAST_X $BUTTON_Y
click $FAST_X $BUTTON_Y
wait_log "OnPlayNext" 100 || fail "FAST: the next recording did not start"
wait_log "PlayCtrl::ProcessBufferMode END" 150 || fail "FAST: the end of the list was not reached"
wait_still || fail "the end of the list: the picture still moves"
shot play_x_end
expect_frame "$work/play_x_end_pane.png" "$work/ref0.png" "at the end of the list"
wait_still || fail "the end of the list: the picture still moves"
shot play_x_end2
same "$work/play_x_end_pane.png" "$work/play_x_end2_pane.png" || fail "the end of the list: the picture still moves"

xdotool windowactivate "$w" 2>/dev/null; xdotool windowfocus --sync "$w" 2>/dev/null; xdotool key --window "$w" Escape
for _ in $(seq 600); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
kill -0 $pid 2>/dev/null && fail "Escape did not close the viewer"
echo "viewer playback: ok"
exit 0
