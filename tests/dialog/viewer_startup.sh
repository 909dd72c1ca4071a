#!/usr/bin/env bash
# The viewer's start on a full card, in the real viewer under X: the window
# is on the screen before the first folder's 2,000 recordings are listed and
# while they are (the listing used to run before the window showed), with the
# folder rows in the list, the wait dialog over the window, and the grid
# filled once the listing ends. Screenshots go to $KE_SHOTS.
set -u
VIEWER=$1
[ -n "${DISPLAY:-}" ] || { echo "no X display: skipped"; exit 0; }
command -v ffmpeg >/dev/null || { echo "no ffmpeg: skipped"; exit 0; }
. "$(dirname "$0")/viewer_common.sh"
viewer_env
export KE_NO_MESSAGE_BOXES=1
mkdir -p "$card/DCIM/100MEDIA" "$card/DCIM/101MEDIA"
ffmpeg -loglevel error -f lavfi -i "color=c=gray:size=320x180:rate=15" -t 1 \
  -c:v libx264 -bf 0 -g 15 -pix_fmt yuv420p -f mov -y "$work/one.MOV" || fail "ffmpeg"
# The first folder: 2,000 recordings (links of one); the second: one.
perl -e 'for my $n (0 .. 1999) { link($ARGV[0], sprintf("%s/S%04d.MOV", $ARGV[1], $n)) or die "link: $!" }' \
  "$work/one.MOV" "$card/DCIM/100MEDIA" || fail "links"
cp "$work/one.MOV" "$card/DCIM/101MEDIA/A0001.MOV"
# The card answers slowly on purpose: the first folder's listing lasts until
# $hold is removed, however fast the build is.
held_card "$card/DCIM/100MEDIA"
: >"$hold"

env "${held[@]}" "$VIEWER" >"$work/log" 2>&1 &
pid=$!
w=$(wait_window) || fail "no LXRViewer window"
listed_at_map=$(grep -ac "LoadFolderPlayList loaded" "$work/log")
import -window root "$shots/startup_mapped.png"
echo "window mapped; listings done by then: $listed_at_map"
[ "$listed_at_map" = 0 ] || fail "the window showed only after the listing had ended"
# Once it has painted, and while the listing still runs, the window shows
# its skin, not a black hole.
wait_log "start-up open queued, the window is on the screen" 300 || fail "the window never painted"
wait_log "held_stat: holding $card/DCIM/100MEDIA/" 300 || fail "the listing did not begin"
import -window root "$shots/startup_painted.png"
eval "$(xdotool getwindowgeometry --shell "$w")"
convert "$shots/startup_painted.png" -crop "${WIDTH}x${HEIGHT}+$X+$Y" +repage "$work/painted.png"
lit=$(convert "$work/painted.png" -colorspace gray -format '%[fx:mean]' info:)
echo "mean brightness of the window while listing: $lit"
awk -v m="$lit" 'BEGIN { exit !(m > 0.05) }' || fail "the window is black while the listing runs (mean $lit)"
# The wait dialog (450 x 200) stands over the mapped window while it lists.
find_wait_dialog 300 || true
[ -n "$wd" ] || fail "no wait dialog over the window while the listing runs"
import -window root "$shots/startup_wait.png"
xdotool search --pid "$pid" --onlyvisible --name '^LXRViewer$' | grep -qx "$w" || fail "the window went away while the wait dialog shows"
echo "wait dialog over the window while listing"
grep -aq "LoadFolderPlayList loaded" "$work/log" && fail "the listing ended while the card was held"
rm -f "$hold"
wait_log "LoadFolderPlayList loaded 2000" 900 || fail "the 2,000 recordings did not load"
wait_log "SetGridDate rows=2000" 200 || fail "the 2,000 recordings are not in the grid"
# The viewer's own order of events: the window painted on the screen, then
# the card's listing begun.
shown_line=$(grep -an "start-up open queued, the window is on the screen" "$work/log" | head -n 1 | cut -d: -f1)
start_line=$(grep -an "LoadFolderPlayList start" "$work/log" | head -n 1 | cut -d: -f1)
[ -n "$shown_line" ] || fail "the window never painted before the start-up open"
[ -n "$start_line" ] && [ "$shown_line" -lt "$start_line" ] || fail "the listing began before the window was on the screen"
# The folder rows were in the list before the listing ended.
rows_line=$(grep -an "folder row 1 101MEDIA" "$work/log" | head -n 1 | cut -d: -f1)
loaded_line=$(grep -an "LoadFolderPlayList loaded 2000" "$work/log" | head -n 1 | cut -d: -f1)
[ -n "$rows_line" ] && [ "$rows_line" -lt "$loaded_line" ] || fail "the folder rows came after the listing"
wait_still || fail "the listed window is not drawn"
import -window root "$shots/startup_listed.png"
close_viewer
echo "viewer startup: ok"
exit 0
