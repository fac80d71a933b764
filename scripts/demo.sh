#!/usr/bin/env bash
# Starts the demo site on loopback and the box against it (see run.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bin="$PWD/build/bin"
port="${JXBOX_DEMO_PORT:-18080}"
demo_home="$PWD/build/demo-home"
mkdir -p "$demo_home"

if [ ! -x "$bin/demosite" ] || [ ! -x "$bin/JX_box" ]; then
  echo "The demo site or the box is not built yet." >&2
  exit 1
fi

"$bin/demosite" --port "$port" &
site_pid=$!
trap 'kill $site_pid 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  curl -fs "http://127.0.0.1:$port/wothome/xml/version.xml" >/dev/null 2>&1 && break
  sleep 0.1
done
export JXBOX_SITE_BASE="http://127.0.0.1:$port"
echo "Demo site: $JXBOX_SITE_BASE"

if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
export QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:---disable-gpu --disable-background-networking --disable-component-update}"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  "$bin/JX_box"
else
  shot="$PWD/build/run-screenshot.png"
  echo "No display: running the box under Xvfb; a screenshot goes to $shot"
  xvfb-run -a -s "-screen 0 1280x900x24" bash -c '
    "$1" & box=$!
    sleep "${JXBOX_DEMO_SECONDS:-15}"
    import -window root "$2" 2>/dev/null || xwd -root -silent | convert xwd:- "$2"
    echo "Screenshot saved: $2"
    if [ -n "${JXBOX_DEMO_KEEP:-}" ]; then wait $box; else kill $box; fi
  ' _ "$bin/JX_box" "$shot"
fi
