#!/usr/bin/env bash
# Starts the demo site on loopback and the box against it (see run.sh).
#   JXBOX_DEMO_PORT     port of the demo site (default: a free one)
#   JXBOX_DEMO_SECONDS  without a display: how long the box runs before the
#                       screenshot (default 15)
#   JXBOX_DEMO_KEEP     without a display: keep the box running after it
# Arguments: --game PATH  use the player's own game folder instead of the
#                         sample one under build/demo-game
set -euo pipefail
cd "$(dirname "$0")/.."
bin="$PWD/build/bin"
log_dir="$PWD/build/demo-logs"
# The demo box lives in a home of its own: its cookies, its lock and the
# package-type registration stay in build/demo-home, away from the player's.
demo_home="$PWD/build/demo-home"
mkdir -p "$log_dir" "$demo_home"

if [ ! -x "$bin/demosite" ] || [ ! -x "$bin/JX_box" ]; then
  echo "The demo site or the box is not built yet." >&2
  exit 1
fi

"$bin/demosite" --port "${JXBOX_DEMO_PORT:-0}" > "$log_dir/demosite.log" 2>&1 &
site_pid=$!
trap 'kill $site_pid 2>/dev/null || true' EXIT
port=""
for _ in $(seq 100); do
  port="$(sed -n 's/.*listening on port \([0-9][0-9]*\).*/\1/p' "$log_dir/demosite.log" | head -1)"
  [ -n "$port" ] && break
  kill -0 $site_pid 2>/dev/null || break
  sleep 0.1
done
if [ -z "$port" ]; then
  echo "The demo site did not start; see $log_dir/demosite.log" >&2
  exit 1
fi
export JXBOX_SITE_BASE="http://127.0.0.1:$port"
echo "Demo site: $JXBOX_SITE_BASE"
# A game folder for the box: a sample one under build/demo-game, or the
# player's own with --game PATH (named in the settings, never written to).
version="$(curl -s "$JXBOX_SITE_BASE/wothome/xml/version.xml" | sed -n 's:.*<wotbbh>\(.*\)</wotbbh>.*:\1:p' | head -1)"
scripts/demo-game.sh "$bin/Config/config.ini" "${version:-1.24.0.0}" "$@"
export HOME="$demo_home"
unset XDG_DATA_HOME XDG_CONFIG_HOME

if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
export QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:---disable-gpu --disable-background-networking --disable-component-update}"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  "$bin/JX_box"
else
  shot="$PWD/build/run-screenshot.png"
  echo "No display: running the box under Xvfb; a screenshot goes to $shot"
  echo "The box's output goes to $log_dir/box.log"
  # A notification area (trayer) where one is installed, so the tray icon and
  # hiding to it work as on a desktop.
  xvfb-run -a -s "-screen 0 1280x900x24" bash -c '
    if command -v trayer >/dev/null 2>&1; then
      trayer --edge bottom --align right --widthtype pixel --width 120 --height 28 \
        --transparent false --tint 0x333333 >/dev/null 2>&1 &
      tray=$!
      sleep 1
    fi
    "$1" > "$3" 2>&1 & box=$!
    sleep "${JXBOX_DEMO_SECONDS:-15}"
    import -window root "$2" 2>/dev/null || xwd -root -silent | convert xwd:- "$2"
    echo "Screenshot saved: $2"
    if [ -n "${JXBOX_DEMO_KEEP:-}" ]; then wait $box; else kill $box; fi
    [ -n "${tray:-}" ] && kill $tray 2>/dev/null || true
  ' _ "$bin/JX_box" "$shot" "$log_dir/box.log"
fi
