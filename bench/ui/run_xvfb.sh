#!/usr/bin/env bash
# Runs the window benchmark on a real X server (a virtual one, Xvfb) as well as offscreen.
#   bench/ui/run_xvfb.sh [build-dir] [seconds]
set -euo pipefail
BUILD=${1:-build}
SECONDS_EACH=${2:-10}
BIN="$BUILD/bin/bench_ui"
[ -x "$BIN" ] || { echo "run_xvfb: $BIN not built" >&2; exit 1; }
if ! command -v xvfb-run >/dev/null; then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get install -y xvfb
fi
echo "== offscreen =="
QT_QPA_PLATFORM=offscreen "$BIN" --seconds "$SECONDS_EACH" 2>/dev/null
echo "== X11 (Xvfb) =="
env -u QT_QPA_PLATFORM xvfb-run -a -s "-screen 0 1280x1024x24" \
  env QT_QPA_PLATFORM=xcb "$BIN" --seconds "$SECONDS_EACH" 2>/dev/null
