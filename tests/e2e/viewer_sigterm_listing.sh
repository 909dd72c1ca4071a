#!/usr/bin/env bash
# A desktop session's logout while the viewer lists a card of 3,000
# recordings at its start, at every point of that listing: SIGTERM sent
# 0 to 750 ms after the listing began (a sweep) and while the listing is
# held on purpose in its middle (tests/fixtures/held_stat.c). Each time the viewer ends with status 0, the settings file written
# and the signal's road in its log; a listing that was held ends first.
set -u
VIEWER=$1
[ -n "${DISPLAY:-}" ] || { echo "no X display: skipped"; exit 0; }
for t in ffmpeg xdotool; do command -v $t >/dev/null || { echo "no $t: skipped"; exit 0; }; done
. "$(dirname "$0")/../fixtures/fake_card.sh"
fake_card_env 9
export KE_NO_MESSAGE_BOXES=1
fail() { echo "FAIL: $*"; [ -f "$work/log" ] && grep -av "grid row\|control " "$work/log" | tail -n 30; exit 1; }

mkdir -p "$card/DCIM/100MEDIA"
ffmpeg -loglevel error -f lavfi -i testsrc=size=160x120:rate=15 -t 1 -c:v libx264 -pix_fmt yuv420p \
  -f mov -y "$work/one.MOV" || fail "ffmpeg"
for i in $(seq -w 1 3000); do cp "$work/one.MOV" "$card/DCIM/100MEDIA/R$i.MOV"; done
ini=$XDG_CONFIG_HOME/kestra/Default_Folder.ini
limit=${KE_EXIT_LIMIT_TENTHS:-20}

wait_log() {  # pattern [tenths]
  for _ in $(seq "${2:-100}"); do grep -aq -- "$1" "$work/log" && return 0; sleep 0.1; done
  return 1
}
# Ends once the viewer has, within the tenths given: its status in rc.
wait_end() {  # tenths
  for _ in $(seq "$1"); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && return 1
  wait "$pid"
  rc=$?
  pid=
  return 0
}

run_case() {  # name delay-after-the-start ("held": while the listing is held)
  local name=$1 at=$2
  rm -f "$ini" "$work/hold"
  local env=()
  if [ "$at" = held ]; then
    : >"$work/hold"
    env=(KE_HOLD_DIR="$card/DCIM/100MEDIA/" KE_HOLD_GATE="$work/hold" LD_PRELOAD="$KE_HELD_STAT"
         ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0")
  fi
  env "${env[@]}" "$VIEWER" >"$work/log" 2>&1 &
  pid=$!
  case "$at" in
    held) wait_log "held_stat: holding $card/DCIM/100MEDIA/" 600 || fail "$name: the listing was not held" ;;
    *)
      wait_log "LoadFolderPlayList start" 600 || fail "$name: the listing did not start"
      sleep "$at"
      ;;
  esac
  grep -aq "SetGridDate rows=3000" "$work/log" && echo "$name: the listing had ended already"
  kill -TERM "$pid"
  if [ "$at" = held ]; then
    wait_log "a termination signal" 100 || fail "$name: the signal was not taken while the listing was held"
    kill -0 "$pid" 2>/dev/null || fail "$name: the viewer ended inside its listing"
    rm -f "$work/hold"
  fi
  # The listing that runs goes to its end first.
  wait_end $((limit + 1200)) || fail "$name: the viewer still runs after the signal"
  [ "$rc" = 0 ] || fail "$name: exit status $rc"
  grep -aq "a termination signal" "$work/log" || fail "$name: the exit did not come from the signal"
  [ -f "$ini" ] || fail "$name: no settings file written"
  echo "$name: ended with 0"
}

# (After the listing: e2e_viewer_sigterm.)
for ms in 0 250 500 750; do run_case "at ${ms} ms" "0.$(printf %03d "$ms")"; done
run_case "while held" held
echo "SIGTERM at every point of the start-up listing: ok"
exit 0
