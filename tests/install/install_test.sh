#!/usr/bin/env bash
# The build installed into a temporary prefix, as `cmake --install <build>
# --prefix P` does for a user:
#  - the desktop entry passes desktop-file-validate and names the installed
#    program, the theme's icon and the categories, and no file types (the
#    viewer takes no file on its command line);
#  - the icon is in the hicolor theme at 16 to 256 px, each file a PNG of
#    its size (ImageMagick identify), none of them empty;
#  - the installed viewer, started under X on a fake card with the map on,
#    paints its window (not a blank one), loads the map module from the
#    installed tree (not the build folder's), and its window carries the
#    installed icon, pixel for pixel.
# Screenshots go to $KE_SHOTS.
set -u
CMAKE=$1
BUILD=$2
. "$(dirname "$0")/../dialog/viewer_common.sh"
viewer_env
[ -n "${DISPLAY:-}" ] || fail "no X display"
for t in desktop-file-validate identify convert import xdotool xprop ffmpeg python3; do
  command -v $t >/dev/null || fail "$t is missing (scripts/setup installs it)"
done
export KE_NO_MESSAGE_BOXES=1
# The web engine's own code trips this one check of a sanitizer build.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}:new_delete_type_mismatch=0

prefix=$work/prefix
"$CMAKE" --install "$BUILD" --prefix "$prefix" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "cmake --install failed"; }
echo "installed:"; (cd "$prefix" && find . -type f | sort)

# ---- the desktop entry ------------------------------------------------------------
entry=$prefix/share/applications/kestra.desktop
[ -f "$entry" ] || fail "no share/applications/kestra.desktop"
report=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate refuses the entry: $report"
[ -z "$report" ] || fail "desktop-file-validate: $report"
key() { sed -n "s/^$1=//p" "$entry"; }
[ "$(key Type)" = Application ] || fail "Type=$(key Type)"
[ -n "$(key Name)" ] && [ -n "$(key Comment)" ] || fail "the entry has no Name or no Comment"
[ "$(key Icon)" = kestra ] || fail "Icon=$(key Icon), not the theme's kestra"
[ "$(key Categories)" = "AudioVideo;Video;Player;" ] || fail "Categories=$(key Categories)"
grep -q '^MimeType=' "$entry" && fail "the entry offers file types"
exe=$(key Exec)
[ "$exe" = "$prefix/bin/kestra" ] || fail "Exec=$exe, not the installed viewer"
[ -x "$exe" ] || fail "$exe is not an installed program"

# ---- the icon in the theme ----------------------------------------------------------
for s in 16 22 24 32 48 64 128 256; do
  f=$prefix/share/icons/hicolor/${s}x${s}/apps/kestra.png
  [ -f "$f" ] || fail "no icon of ${s}x${s}"
  got=$(identify -format '%m %wx%h' "$f")
  [ "$got" = "PNG ${s}x${s}" ] || fail "the ${s}x${s} icon is $got"
  opaque=$(convert "$f" -alpha extract -format '%[fx:mean]' info:)
  awk -v m="$opaque" 'BEGIN { exit !(m > 0.5) }' || fail "the ${s}x${s} icon is mostly transparent ($opaque)"
done

# ---- the installed viewer -----------------------------------------------------------
# The map service: a server on 127.0.0.1 that answers every address with a
# grey tile.
python3 "$(dirname "$0")/../fixtures/tile_server.py" "$work/port" &
spid=$!
trap "kill \$pid $spid 2>/dev/null; rm -rf \"$work\"" EXIT
# Until the server says its port, or has ended.
while [ ! -s "$work/port" ] && kill -0 $spid 2>/dev/null; do sleep 0.1; done
port=$(cat "$work/port" 2>/dev/null) || fail "no tile server"
mkdir -p "$XDG_CONFIG_HOME/kestra"
printf '[GoogleMap]\r\nEnable=1\r\nTileUrl=http://127.0.0.1:%s/{z}/{x}/{y}.png\r\nHomeUrl=http://127.0.0.1:%s/\r\n' \
  "$port" "$port" >"$XDG_CONFIG_HOME/kestra/Default_Folder.ini"
mkdir -p "$card/DCIM/100MEDIA"
ffmpeg -loglevel error -f lavfi -i "testsrc=size=640x360:rate=15" -t 2 \
  -c:v libx264 -bf 0 -g 15 -pix_fmt yuv420p -f mov -y "$card/DCIM/100MEDIA/REC0001.MOV" || fail "ffmpeg"

(cd "$work" && exec "$exe") >"$work/log" 2>&1 &
pid=$!
w=$(wait_window) || fail "the installed viewer shows no LXRViewer window"
wait_log "start-up open queued, the window is on the screen" 300 || fail "the installed viewer never painted"
wait_log "SetGridDate rows=1" 300 || fail "the installed viewer did not list the card's recording"

# The map module: the installed one.
wait_log "map view module .* loaded" 300 || fail "the installed viewer loaded no map module"
loaded=$(grep -ao "map view module .* loaded" "$work/log" | head -n 1 | sed -E 's/^map view module (.*) loaded$/\1/')
echo "map module loaded: $loaded"
case "$loaded" in
  "$prefix"/*) [ -f "$loaded" ] || fail "the loaded module $loaded is not a file" ;;
  *) fail "the installed viewer took the map module $loaded from outside its tree" ;;
esac
# The web view in the window makes X give the window a new id: found again
# once the map's page is in.
wait_log "CGoogleMapDlg page ready" 300 || fail "the installed viewer's map page did not load"
w=$(wait_window) || fail "the installed viewer's window went away with the map"
import -window root "$shots/installed_viewer.png"
eval "$(xdotool getwindowgeometry --shell "$w")"
convert "$shots/installed_viewer.png" -crop "${WIDTH}x${HEIGHT}+$X+$Y" +repage "$work/window.png"
lit=$(convert "$work/window.png" -colorspace gray -format '%[fx:mean]' info:)
colours=$(convert "$work/window.png" -format '%k' info:)
echo "the installed viewer's window: ${WIDTH}x${HEIGHT}, mean brightness $lit, $colours colours"
awk -v m="$lit" -v k="$colours" 'BEGIN { exit !(m > 0.05 && k > 50) }' ||
  fail "the installed viewer's window is blank (mean $lit, $colours colours)"

# The window's icon: every theme size, the 32 px one the installed file's
# pixels (X takes each as non-premultiplied ARGB in one number).
tr -d ',' < <(xprop -notype -id "$w" 32c _NET_WM_ICON) | tr ' ' '\n' | sed '1,/=/d' | awk 'NF { print $1 }' \
  >"$work/wm_icon.txt"
awk '{ v[i++] = $1 } END { p = 0; while (p + 1 < i) { w = v[p]; h = v[p + 1]; print w "x" h; p += 2 + w * h } }' \
  "$work/wm_icon.txt" >"$work/wm_sizes.txt"
echo "window icons: $(tr '\n' ' ' <"$work/wm_sizes.txt")"
for s in 16 22 24 32 48 64 128 256; do
  grep -qx "${s}x$s" "$work/wm_sizes.txt" || fail "the window's icon has no ${s}x${s} picture"
done
awk '{ v[i++] = $1 } END { p = 0; while (p + 1 < i) { w = v[p]; h = v[p + 1]
       if (w == 32 && h == 32) { for (k = 0; k < w * h; k++) print v[p + 2 + k]; exit } p += 2 + w * h } }' \
  "$work/wm_icon.txt" >"$work/wm_32.txt"
convert "$prefix/share/icons/hicolor/32x32/apps/kestra.png" -depth 8 rgba:- | od -An -v -tu1 -w4 |
  awk '{ print $4, $1, $2, $3 }' >"$work/file_32.txt"
[ "$(wc -l <"$work/wm_32.txt")" = 1024 ] || fail "no 32x32 picture in the window's icon"
# Alpha within rounding; the colour of opaque pixels within rounding.
paste -d ' ' "$work/wm_32.txt" "$work/file_32.txt" | awk '
  function ch(v, s) { return int(v / 2 ^ s) % 256 }
  function off(a, b) { return a - b > 2 || b - a > 2 }
  { if (off(ch($1, 24), $2)) bad++
    else if ($2 == 255 && (off(ch($1, 16), $3) || off(ch($1, 8), $4) || off(ch($1, 0), $5))) bad++ }
  END { if (bad) { print bad " pixels differ"; exit 1 } }' ||
  fail "the window's icon is not the installed one"

close_viewer
echo "install: ok"
exit 0
