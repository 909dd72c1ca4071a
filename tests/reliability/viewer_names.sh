#!/usr/bin/env bash
# The viewer started with a card whose recording folder holds a recording
# under a plain name, copies of it under a name that is no UTF-8 and under
# a 250-byte name, and a FIFO named like a recording; beside them, what a
# KML export killed before its rename left (its temporary, and the note of
# it in the state folder). At start it removes the leftover, lists the
# three recordings (the FIFO blocks nothing and is no recording) and still
# answers. A screenshot of the listed window goes to $KE_SHOTS.
set -u
VIEWER=$1
MAKE_FOLDER=$2
. "$(dirname "$0")/viewer_common.sh"
window_script_env

mkdir -p "$work/made" "$card/DCIM/100MEDIA"
"$MAKE_FOLDER" "$work/made" >/dev/null || fail "cannot make the recordings"
rec=$card/DCIM/100MEDIA
good=$(ls "$work/made" | head -n 1)
cp "$work/made/$good" "$rec/REC0001.MOV"
cp "$work/made/$good" "$rec/"$'REC0004\xff\xfe.MOV'
long=$(printf 'A%.0s' $(seq 246)).MOV
cp "$work/made/$good" "$rec/$long"
mkfifo "$rec/REC0009.MOV"
# A killed export's temporary and its note, as the writer leaves them; the
# process that wrote them is gone.
leftover=$card/DCIM/.trip.kml.kestra-Ab12Cd.part
: >"$leftover"
sh -c 'exit 0' &
dead=$!
wait "$dead"
mkdir -p "$XDG_STATE_HOME/kestra/temporaries"
# The note's fields, each as its length, a newline and its bytes: the
# folder's real path, its device and inode, the temporary's name.
folder=$(realpath "$card/DCIM")
devino=$(stat -c '%d:%i' "$folder")
name=${leftover##*/}
LC_ALL=C printf '%d\n%s%d\n%s%d\n%s' "${#folder}" "$folder" "${#devino}" "$devino" "${#name}" "$name" \
  >"$XDG_STATE_HOME/kestra/temporaries/kestra-$dead-0"

start_and_wait_listed 3
[ -e "$leftover" ] && fail "the killed export's temporary outlived the start"
[ -n "$(ls -A "$XDG_STATE_HOME/kestra/temporaries")" ] && fail "its note outlived the start"
[ -p "$rec/REC0009.MOV" ] || fail "the FIFO was touched"
wait_shown_and_shoot viewer_names_listed.png
end_viewer
echo "viewer lists the odd names and clears the killed export's leftover: ok"
exit 0
