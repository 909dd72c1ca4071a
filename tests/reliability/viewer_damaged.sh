#!/usr/bin/env bash
# The viewer started with a card whose recording folder holds a good
# recording, every damaged copy of the damaged-recording builder and a
# good one again: it lists the folder at start without dying, its grid
# holds the recordings a careful reader lists, and it still answers (its
# window stays) until it is ended. Listing reads: no file of the folder
# changes (the one that ends like a lock trailer among them). A screenshot
# of the listed window goes to $KE_SHOTS.
set -u
VIEWER=$1
MAKE_FOLDER=$2
[ -n "${DISPLAY:-}" ] || { echo "no X display: skipped"; exit 0; }
for t in ffmpeg xdotool import; do command -v $t >/dev/null || { echo "no $t: skipped"; exit 0; }; done
. "$(dirname "$0")/../fixtures/fake_card.sh"
fake_card_env
export KE_NO_MESSAGE_BOXES=1
fail() { echo "FAIL: $*"; [ -f "$work/log" ] && tail -n 40 "$work/log"; exit 1; }

mkdir -p "$card/DCIM/100MEDIA"
listed=$("$MAKE_FOLDER" "$card/DCIM/100MEDIA") || fail "cannot make the damaged recordings"
echo "$(ls "$card/DCIM/100MEDIA" | wc -l) files, $listed to list"
sums_before=$(cd "$card/DCIM/100MEDIA" && sha256sum -b -- *)

wait_log() {  # pattern (generous: a loaded machine runs the sanitised build slowly)
  for _ in $(seq 600); do
    grep -q -- "$1" "$work/log" && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

"$VIEWER" >"$work/log" 2>&1 &
pid=$!
w=$(wait_window) || fail "no LXRViewer window"
wait_log "LoadFolderPlayList loaded" || fail "the card's listing did not end (viewer $(kill -0 $pid 2>/dev/null && echo runs || echo died))"
grep -q "LoadFolderPlayList loaded $listed\$" "$work/log" ||
  fail "the listing holds $(grep -o 'LoadFolderPlayList loaded [0-9]*' "$work/log" | tail -n 1 | awk '{print $3}'), not $listed"
wait_log "SetGridDate rows=$listed" || fail "the grid does not hold the $listed recordings"
# The first recording is shown once listed (its first picture builds the
# pane's converter): the viewer is alive after it.
wait_log "Init_FFM_Buf" || fail "the first recording is not shown (viewer $(kill -0 $pid 2>/dev/null && echo runs || echo died))"
kill -0 "$pid" 2>/dev/null || fail "the viewer died after the listing"
sums_after=$(cd "$card/DCIM/100MEDIA" && sha256sum -b -- *)
[ "$sums_before" = "$sums_after" ] ||
  fail "listing changed files: $(diff <(echo "$sums_before") <(echo "$sums_after") | grep '^>' | head -n 5)"
xdotool getwindowgeometry "$w" >/dev/null 2>&1 || fail "the window is gone"
import -window root "$shots/viewer_damaged_listed.png"
kill -TERM "$pid"
for _ in $(seq 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "the viewer does not end"
wait "$pid"
rc=$?
pid=
[ "$rc" = 0 ] || fail "exit status $rc"
echo "viewer lists the damaged card: ok"
exit 0
