#!/usr/bin/env bash
# The viewer started from a terminal (a pseudo-terminal made by script(1))
# with a fake card: its trace lines go to debug.txt in the state folder and
# not to the terminal; with KE_TRACE set the terminal gets them too.
set -u
VIEWER=$1
[ -n "${DISPLAY:-}" ] || { echo "no X display: skipped"; exit 0; }
for t in ffmpeg xdotool script; do command -v "$t" >/dev/null || { echo "no $t: skipped"; exit 0; }; done
. "$(dirname "$0")/../fixtures/fake_card.sh"
fake_card_env
export KE_NO_MESSAGE_BOXES=1 TZ=UTC
log=$XDG_STATE_HOME/kestra/debug.txt
fail() { echo "FAIL: $*"; for f in "$work"/tty*.out "$log"; do [ -f "$f" ] && { echo "--- $f"; tail -n 20 "$f"; }; done; exit 1; }
mkdir -p "$card/DCIM/100MEDIA"
ffmpeg -loglevel error -f lavfi -i testsrc=size=320x240:rate=30 -t 1 -c:v libx264 -pix_fmt yuv420p \
  -y "$card/DCIM/100MEDIA/REC0001.MOV" || fail "ffmpeg"

run() {  # name [env assignment...]: the viewer on a terminal until its card is listed, then Escape
  local out=$work/tty_$1.out
  shift
  rm -f "$log"
  local cmd
  cmd=$(printf '%q ' exec env "$@" "$VIEWER")
  script -q -e -f -c "$cmd" "$out" </dev/null >/dev/null 2>&1 &
  pid=$!
  for _ in $(seq 600); do [ -f "$log" ] && grep -aq "SetGridDate rows=1" "$log" && break; sleep 0.1; done
  grep -aq "SetGridDate rows=1" "$log" 2>/dev/null || fail "$out: the card was not listed (no line in $log)"
  w=$(wait_window) || fail "no LXRViewer window"
  xdotool windowactivate "$w" 2>/dev/null; xdotool windowfocus --sync "$w" 2>/dev/null; xdotool key --window "$w" Escape; xdotool keyup Escape
  for _ in $(seq 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && fail "Escape did not end the viewer"
  wait "$pid"
  pid=
}

run quiet
grep -aq "CKESTRADlg::SetGridDate rows=1" "$log" || fail "debug.txt lacks the window's trace"
grep -aq "Init_FFM_Buf\|CKESTRADlg\|KECtrl\|CVideoCtx" "$work/tty_quiet.out" &&
  fail "trace lines on the terminal: $(grep -a "Init_FFM_Buf\|CKESTRADlg\|KECtrl\|CVideoCtx" "$work/tty_quiet.out" | head -n 3)"
echo "a terminal start: the traces in debug.txt only"

run asked KE_TRACE=1
grep -aq "CKESTRADlg::SetGridDate rows=1" "$work/tty_asked.out" || fail "KE_TRACE set: the terminal did not get the traces"
grep -aq "CKESTRADlg::SetGridDate rows=1" "$log" || fail "KE_TRACE set: debug.txt lacks the traces"
echo "KE_TRACE set: the traces on the terminal and in debug.txt: ok"
exit 0
