# The window tests' shared steps, sourced by the scripts of this folder.
# They use $pid (the viewer), $w (its main window) and $work/log.

# The run's own folders and settings, and an empty fake card drive
# (mount table and block device): sets work, shots, card and the exit trap.
viewer_env() {
  work=$(mktemp -d)
  pid=
  trap 'kill $pid 2>/dev/null; rm -rf "$work"' EXIT
  export TZ=UTC
  export XDG_RUNTIME_DIR=$work/run XDG_STATE_HOME=$work/state XDG_CONFIG_HOME=$work/config
  export KE_MOUNTS_FILE=$work/mounts KE_SYS_BLOCK=$work/sys
  export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy} QTWEBENGINE_DISABLE_SANDBOX=1
  export LANGUAGE=en LC_ALL=C.UTF-8
  mkdir -m 700 -p "$XDG_RUNTIME_DIR"
  shots=${KE_SHOTS:-$work/shots}
  mkdir -p "$shots"
  card=$work/card
  mkdir -p "$card/DCIM" "$work/dev" "$work/sys/sdz/sdz1"
  : >"$work/dev/sdz1"
  echo 1 >"$work/sys/sdz/sdz1/partition"
  echo 1 >"$work/sys/sdz/removable"
  echo "$work/dev/sdz1 $card vfat rw 0 0" >"$work/mounts"
}
fail() { echo "FAIL: $*"; [ -f "$work/log" ] && tail -n 40 "$work/log"; exit 1; }
bright() {  # png: pixels brighter than 80 % in every channel
  convert "$1" -colorspace gray -threshold 80% -format '%[fx:int(mean*w*h+0.5)]' info:
}

wait_window() {  # the viewer's main window id, once it shows
  for _ in $(seq 300); do
    id=$(xdotool search --pid "$pid" --onlyvisible --name '^LXRViewer$' 2>/dev/null | head -n 1)
    [ -n "$id" ] && { echo "$id"; return 0; }
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
wait_log() {  # pattern [tenths]
  for _ in $(seq "${2:-100}"); do grep -aq -- "$1" "$work/log" && return 0; sleep 0.1; done
  return 1
}
click() {  # x y in the window's client area
  eval "$(xdotool getwindowgeometry --shell "$w")"
  xdotool mousemove $((X + $1)) $((Y + $2)) click 1
  xdotool mousemove $((X + 1100)) $((Y + 300))
}

# The wait dialog (450 x 200) of the viewer $pid over its window $w, looked
# for every 0.1 s until the listing ends or the tenths run out: wd.
find_wait_dialog() {  # tenths
  wd=
  for _ in $(seq "$1"); do
    for id in $(xdotool search --pid "$pid" --onlyvisible --name '' 2>/dev/null); do
      [ "$id" = "$w" ] && continue
      eval "$(xdotool getwindowgeometry --shell "$id")"
      [ "$WIDTH" = 450 ] && [ "$HEIGHT" = 200 ] && { wd=$id; return 0; }
    done
    grep -aq "LoadFolderPlayList loaded" "$work/log" && return 1
    sleep 0.1
  done
  return 1
}
