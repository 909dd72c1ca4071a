#!/usr/bin/env bash
# The main dialog as a new user meets it, in the real viewer under X driven
# with xdotool, on a fake card (fake mount table and block devices):
#  - recordings copied to the card one by one, seconds apart, newest first,
#    keeping their times (cp -p), list and play in the order they were
#    recorded, with their recording times in the grid;
#  - a double-click on a grid row plays it, and a click on another row then
#    shows that row's recording;
#  - a click on a folder row shows that folder's first recording, and PLAY
#    plays it;
#  - a click on another row while a folder of 2,000 recordings loads is
#    refused: one load, never a second one beside it (the card answers
#    slowly on purpose: the load lasts until the test lets it end);
#  - the wait dialog shows while the load runs, with its text;
#  - with the map on in the settings, the read-out shows at start;
#  - in Japanese the labels are drawn with glyphs, not boxes (each header
#    label's width and parts against ImageMagick's drawing of the same words
#    in the CJK face).
# Screenshots go to $KE_SHOTS.
set -u
VIEWER=$1
. "$(dirname "$0")/viewer_common.sh"
viewer_needs ffmpeg
viewer_env
export KE_NO_MESSAGE_BOXES=1
# The CJK face's file, for ImageMagick's reference drawings.
cjk_font=$(fc-match -f '%{file}' 'WenQuanYi Micro Hei:lang=ja')
mkdir -p "$work/camera"
mov() {  # file source seconds
  ffmpeg -loglevel error -f lavfi -i "$2" -f lavfi -i sine=f=440:r=8000 -t "$3" \
    -c:v libx264 -bf 0 -g 15 -pix_fmt yuv420p -c:a pcm_s16le -ac 1 -f mov -y "$1" || fail "ffmpeg"
}
# The camera's three recordings of 2 s, a minute apart from 10:00:00 UTC; each
# file last written when its recording ended.
T0=$(date -u -d '2024-05-01 10:00:00' +%s)
i=0
for c in red lime blue; do
  f=$work/camera/REC000$i.MOV
  mov "$f" "color=c=$c:size=640x360:rate=15" 2
  touch -m -d "@$((T0 + 60 * i + 2))" "$f"
  i=$((i + 1))
done
# Copied newest first, in seconds of their own, keeping the camera's times: on this
# disk each copy's birth time is the copy's.
mkdir -p "$card/DCIM/100MEDIA" "$card/DCIM/101MEDIA" "$card/DCIM/102MEDIA"
for n in 2 1 0; do
  cp -p "$work/camera/REC000$n.MOV" "$card/DCIM/100MEDIA/" || fail "cp"
  next_second
done
mov "$card/DCIM/101MEDIA/MOV0001.MOV" testsrc=size=640x360:rate=15 4
# 2,000 recordings (links of one), on a card that answers slowly while
# $hold exists.
mov "$work/camera/slow.MOV" "color=c=gray:size=640x360:rate=15" 1
perl -e 'for my $n (0 .. 1999) { link($ARGV[0], sprintf("%s/S%04d.MOV", $ARGV[1], $n)) or die "link: $!" }' \
  "$work/camera/slow.MOV" "$card/DCIM/102MEDIA" || fail "links"
held_card "$card/DCIM/102MEDIA"

PANE_X=10 PANE_Y=40 PANE_W=849 PANE_H=476
STOP_X=337 PLAY_X=382
# The file list's rows (first column) and its header.
ROW_X=60 ROW0_Y=0 ROW_H=0
shot() {  # name
  xdotool windowraise "$w" 2>/dev/null
  import -window root "$shots/$1.png"
  geo=$(xdotool getwindowgeometry --shell "$w" 2>/dev/null) || fail "$1: the viewer's window is gone"
  eval "$geo"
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
start() {  # config folder
  export XDG_CONFIG_HOME=$1
  : >"$work/log"
  env "${held[@]}" "$VIEWER" >"$work/log" 2>&1 &
  pid=$!
  w=$(wait_window) || fail "no LXRViewer window"
}

# The file list's rows, counted from the window's top left corner.
ROW_X=60 ROW0_Y=615 ROW_H=14

# ---- recording order and times ------------------------------------------------
start "$work/config1"
wait_log "SetGridDate rows=3" 300 || fail "the first folder's three recordings are not in the grid"
wait_still || fail "the window is not drawn"
shot dlg_start
eval "$(xdotool getwindowgeometry --shell "$w")"
BUTTON_Y=$((HEIGHT - 20))
# The grid: the camera's times, in recording order (the copies' birth times
# run the other way).
for r in 1 2 3; do
  grep -q "grid row $r \[        10:0$((r - 1)):00 \] .*/REC000$((r - 1)).MOV" "$work/log" ||
    fail "grid row $r: $(grep "grid row $r " "$work/log" | tail -n 1)"
done
c=$(pane_colour "$work/dlg_start_pane.png")
[ "$c" = red ] || fail "at start the pane shows $c, not the first recording (red)"
# PLAY: the recordings follow in recording order. ffmpeg grabs the pane's
# middle from the screen ten times a second meanwhile: a screenshot per look
# takes longer than a recording of 2 s on a loaded machine.
eval "$(xdotool getwindowgeometry --shell "$w")"
ffmpeg -loglevel error -f x11grab -draw_mouse 0 -framerate 10 -video_size 1x1 \
  -i "$DISPLAY+$((X + PANE_X + PANE_W / 2)),$((Y + PANE_Y + PANE_H / 2))" -t 30 \
  -flush_packets 1 -f rawvideo -pix_fmt rgb24 -y "$work/middle.rgb" 2>"$work/grab.log" &
grab=$!
for _ in $(seq 100); do [ -s "$work/middle.rgb" ] && break; sleep 0.1; done
click $PLAY_X $BUTTON_Y
seen=
for _ in $(seq 200); do
  sleep 0.1
  seen=$(od -An -v -tu1 -w3 "$work/middle.rgb" 2>/dev/null | awk '
    NF == 3 { r = $1; g = $2; b = $3; c = ""
              if (r > 180 && g < 80 && b < 80) c = "red"; else if (g > 180 && r < 80 && b < 80) c = "lime"
              else if (b > 180 && r < 80 && g < 80) c = "blue"
              if (c != "" && c != last) { out = out (out == "" ? "" : " ") c; last = c } }
    END { print out }')
  [ "${seen##* }" = blue ] && break
  kill -0 $grab 2>/dev/null || break
done
kill $grab 2>/dev/null; wait $grab 2>/dev/null
shot dlg_playing
[ "$seen" = "red lime blue" ] || fail "played in the order: $seen ($(cat "$work/grab.log"))"
click $STOP_X $BUTTON_Y
wait_still || fail "STOP: the window does not come to rest"

# ---- a double-click on a grid row plays it; a click on another row then
# opens that one (the grid beside the pane: 24-pixel rows under its header)
GRID_X=1000 GRID_ROW1_Y=75 GRID_ROW_H=24
: >"$work/log"
eval "$(xdotool getwindowgeometry --shell "$w")"
xdotool mousemove $((X + GRID_X)) $((Y + GRID_ROW1_Y)) click --repeat 2 --delay 80 1
wait_log "OnLDButtonDownGrid" 50 || fail "the grid's double-click did not arrive"
click $GRID_X $((GRID_ROW1_Y + 2 * GRID_ROW_H))
wait_log "grid file 3" 50 || fail "a click on the third row after a double-click: $(grep -a 'grid file' "$work/log" | tail -n 1)"
# Looked at until the pane shows it (it may play on).
for _ in $(seq 30); do
  shot dlg_grid_after_double
  c=$(pane_colour "$work/dlg_grid_after_double_pane.png")
  [ "$c" = blue ] && break
done
[ "$c" = blue ] || fail "after a double-click and a click on the third row the pane shows $c, not that recording (blue)"

# ---- a folder row's click, then PLAY ---------------------------------------------
: >"$work/log"
click $ROW_X $((ROW0_Y + ROW_H))
wait_log "SetGridDate rows=1" 200 || fail "the second folder did not load"
# The page is drawn at once and its picture when the worker has made it.
wait_log "cells 1 waiting 0" 300 || fail "after the folder-row click the page's picture was not made"
wait_still || fail "the page is not drawn"
shot dlg_row2
# The row's thumbnail page: its one recording's picture in the first cell.
lit=$(convert "$work/dlg_row2_pane.png" -crop 25%x35%+0+0 +repage -colorspace gray -format '%[fx:mean]' info:)
awk -v m="$lit" 'BEGIN { exit !(m > 0.1) }' || fail "after the folder-row click the first cell is black (mean $lit)"
click $PLAY_X $BUTTON_Y
moved=
for _ in $(seq 40); do
  sleep 0.2
  shot dlg_row2_playing
  same "$work/dlg_row2_pane.png" "$work/dlg_row2_playing_pane.png" || { moved=1; break; }
done
[ -n "$moved" ] || fail "after the folder-row click PLAY does not play"
click $STOP_X $BUTTON_Y
wait_still || fail "STOP: the window does not come to rest"

# ---- a click during a slow load ---------------------------------------------------
: >"$work/log"
: >"$hold"
click $ROW_X $((ROW0_Y + 2 * ROW_H))
wait_log "held_stat: holding $card/DCIM/102MEDIA/" 300 || fail "the load of 2,000 recordings did not begin"
# Held: the wait dialog shows after its delay, whatever the build's speed.
find_wait_dialog 300 || true
[ -n "$wd" ] || fail "no wait dialog during the load of 2,000 recordings"
import -window root "$shots/dlg_wait.png"
eval "$(xdotool getwindowgeometry --shell "$wd")"
convert "$shots/dlg_wait.png" -crop "450x200+$X+$Y" +repage "$work/wait.png"
convert "$work/wait.png" -crop 140x24+170+38 +repage "$work/wait_text.png"
ink=$(convert "$work/wait_text.png" -colorspace gray -negate -threshold 50% -format '%[fx:int(mean*w*h+0.5)]' info:)
[ "$ink" -gt 40 ] || fail "the wait dialog shows no text ($ink dark pixels)"
# Another row while it loads: refused.
click $ROW_X $ROW0_Y
wait_log "folder row refused while a source loads" 100 || fail "the click during the load was not refused"
grep -aq "LoadFolderPlayList loaded" "$work/log" && fail "the load ended while the card was held"
rm -f "$hold"
wait_log "LoadFolderPlayList loaded 2000" 600 || fail "the 2,000 recordings did not load"
wait_log "SetGridDate rows=2000" 100 || fail "the 2,000 recordings are not in the grid"
wait_still || fail "the 2,000 recordings are not drawn"
n=$(grep -c "LoadFolderPlayList start" "$work/log")
[ "$n" = 1 ] || fail "$n loads ran for one folder-row click"
grep -q "SetGridDate rows=3" "$work/log" && fail "the refused row was loaded after all"
shot dlg_after_slow
quit

# ---- the map on at start: the read-out shows ----------------------------------
mkdir -p "$work/config2/kestra"
printf '[GoogleMap]\r\nEnable=1\r\nSelect=0\r\nHomeUrl=http://127.0.0.1:9/\r\n' >"$work/config2/kestra/Default_Folder.ini"
start "$work/config2"
wait_log "SetGridDate rows=3" 300 || fail "map run: no recordings in the grid"
eval "$(xdotool getwindowgeometry --shell "$w")"
# The read-out's strip, right of the logo, looked at until it shows.
convert "$shots/dlg_start.png" -crop "520x24+$((X + 180))+$((Y + 14))" +repage "$work/strip_off.png"
for _ in $(seq 60); do
  shot dlg_map_start
  eval "$(xdotool getwindowgeometry --shell "$w")"
  convert "$shots/dlg_map_start.png" -crop "520x24+$((X + 180))+$((Y + 14))" +repage "$work/strip_on.png"
  off=$(bright "$work/strip_off.png") on=$(bright "$work/strip_on.png")
  [ "$on" -gt 30 ] && break
  sleep 0.2
done
[ "$off" -lt 5 ] || fail "map off: the read-out strip is not empty ($off)"
[ "$on" -gt 30 ] || fail "map on at start: no read-out ($on bright pixels)"
quit

# ---- Japanese labels ----------------------------------------------------------
export LANGUAGE=ja
start "$work/config3"
wait_log "SetGridDate rows=3" 300 || fail "Japanese run: no recordings in the grid"
wait_still || fail "Japanese run: the window is not drawn"
shot dlg_ja
# Each label's bright parts against the same words drawn by ImageMagick with
# the CJK face at the label's height: about as wide, about as many parts,
# and not the hollow boxes of missing glyphs (one part with one hole per
# character).
parts() {  # png: white components, holes (black components off the border)
  convert "$1" -define connected-components:verbose=true -connected-components 8 null: |
    awk -v W="$(identify -format %w "$1")" -v H="$(identify -format %h "$1")" '
      NR > 1 { split($2, g, /[x+]/); edge = g[3] == 0 || g[4] == 0 || g[3] + g[1] == W || g[4] + g[2] == H
               if ($NF == "gray(255)") w++; else if (!edge) h++ }
      END { print w + 0, h + 0 }'
}
glyph_check() {  # what x y w h text
  eval "$(xdotool getwindowgeometry --shell "$w")"
  convert "$shots/dlg_ja.png" -crop "$4x$5+$((X + $2))+$((Y + $3))" +repage -colorspace gray -threshold 75% \
    -bordercolor black -border 2 "$work/label_$1.png"
  th=$(convert "$work/label_$1.png" -trim -format %h info:)
  [ "$th" -ge 6 ] || fail "$1: no label drawn"
  best=
  for ps in $(seq 8 20); do
    convert -background black -fill white -font "$cjk_font" -pointsize "$ps" label:"$6" \
      -threshold 75% -bordercolor black -border 2 "$work/ref_$1.png"
    rh=$(convert "$work/ref_$1.png" -trim -format %h info:)
    [ "$rh" -ge "$th" ] && { best=$ps; break; }
  done
  [ -n "$best" ] || fail "$1: no reference size"
  lw=$(convert "$work/label_$1.png" -trim -format %w info:)
  rw=$(convert "$work/ref_$1.png" -trim -format %w info:)
  echo "$1: ${lw}x$th drawn, ${rw} wide at size $best in the reference"
  awk -v a="$lw" -v b="$rw" 'BEGIN { exit !(a >= 0.75 * b && a <= 1.33 * b) }' ||
    fail "$1: the label is $lw pixels wide where the words take $rw"
  read -r sp sh < <(parts "$work/label_$1.png")
  read -r rp rh < <(parts "$work/ref_$1.png")
  chars=$(printf '%s' "$6" | wc -m)
  echo "$1: $sp parts, $sh holes; reference $rp parts, $rh holes; $chars characters"
  awk -v a="$sp" -v b="$rp" 'BEGIN { d = a - b; if (d < 0) d = -d; exit !(d <= 3 || d <= 0.35 * b) }' ||
    fail "$1: $sp parts where the reference has $rp"
  # A box per character: one part and one hole each.
  if [ "$sp" -le $((chars + 1)) ] && [ "$sh" -ge "$chars" ]; then fail "$1: boxes instead of glyphs"; fi
}
glyph_check folder 12 589 190 16 "フォルダー名"
glyph_check size 636 589 160 16 "推定サイズ"
glyph_check grid_start 862 41 76 16 "開始時刻"
quit
echo "viewer dialog: ok"
exit 0
