#!/usr/bin/env bash
# The window's class as an X11 desktop sees it: starts tvane-config on a private Xvfb display and
# compares the WM_CLASS of its window with the desktop entry's StartupWMClass, so that the
# desktop groups the window with its launcher. Skipped (77) without Xvfb or the X utilities.
#   xvfb_wmclass.sh TVANE-CONFIG DESKTOP-ENTRY
set -euo pipefail
exe=$1
entry=$2
for tool in Xvfb xwininfo xprop; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: $tool is not installed (apt-get install xvfb x11-utils)"
    exit 77
  fi
done

dir=$(mktemp -d)
xvfb=""
app=""
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null && wait "$app" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT

# A display number no other server uses: Xvfb picks it and writes it to the pipe.
mkfifo "$dir/displayfd"
Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$dir/displayfd" >"$dir/xvfb.log" 2>&1 &
xvfb=$!
read -r -t 30 number <"$dir/displayfd" || { echo "Xvfb did not start:"; cat "$dir/xvfb.log"; exit 1; }
export DISPLAY=":$number"

# A settings store of its own: no port of another program is looked at.
YDSTACK_SETTINGS="$dir/settings.ini" XDG_CACHE_HOME="$dir/cache" QT_QPA_PLATFORM=xcb \
  "$exe" >"$dir/app.log" 2>&1 &
app=$!
window=""
for _ in $(seq 300); do
  window=$(xwininfo -root -tree | sed -n 's/^ *\(0x[0-9a-f]*\) "T-VaneConfig .*/\1/p' | head -1)
  [ -n "$window" ] && break
  kill -0 "$app" 2>/dev/null || { echo "tvane-config ended:"; cat "$dir/app.log"; exit 1; }
  sleep 0.1
done
[ -n "$window" ] || { echo "no tvane-config window within 30 s"; exit 1; }

wmclass=$(xprop -id "$window" WM_CLASS)
echo "$wmclass"
class=$(sed -n 's/^WM_CLASS(STRING) = "[^"]*", "\([^"]*\)"$/\1/p' <<<"$wmclass")
startup=$(sed -n 's/^StartupWMClass=//p' "$entry")
if [ -z "$class" ] || [ "$class" != "$startup" ]; then
  echo "the window's class \"$class\" is not the desktop entry's StartupWMClass \"$startup\""
  exit 1
fi
echo "WM_CLASS class \"$class\" = StartupWMClass of $(basename "$entry")"
