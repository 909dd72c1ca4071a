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
. "$(dirname "$0")/viewer_common.sh"
window_script_env

mkdir -p "$card/DCIM/100MEDIA"
listed=$("$MAKE_FOLDER" "$card/DCIM/100MEDIA") || fail "cannot make the damaged recordings"
echo "$(ls "$card/DCIM/100MEDIA" | wc -l) files, $listed to list"
sums_before=$(cd "$card/DCIM/100MEDIA" && sha256sum -b -- *)

start_and_wait_listed "$listed"
wait_shown_and_shoot viewer_damaged_listed.png
sums_after=$(cd "$card/DCIM/100MEDIA" && sha256sum -b -- *)
[ "$sums_before" = "$sums_after" ] ||
  fail "listing changed files: $(diff <(echo "$sums_before") <(echo "$sums_after") | grep '^>' | head -n 5)"
end_viewer
echo "viewer lists the damaged card: ok"
exit 0
