#!/usr/bin/env bash
# Screenshots of the catalogue page and of a download in the bottom strip, taken
# under Xvfb against the demo site, for a person to look at.
#   tests/web/screenshots.sh <build dir> [output folder]
set -euo pipefail
build="${1:?build dir}"
out="${2:-$build/web-screenshots}"
bin="$build/bin"
work="$(mktemp -d)"
trap 'kill "${site_pid:-}" 2>/dev/null || true; rm -rf "$work"' EXIT

"$bin/demosite" --port 0 > "$work/site.log" 2>&1 &
site_pid=$!
for _ in $(seq 100); do grep -q 'listening on port' "$work/site.log" && break; sleep 0.1; done
port="$(sed -n 's/.*listening on port \([0-9]*\).*/\1/p' "$work/site.log" | head -1)"
[ -n "$port" ] || { echo "demo site did not start" >&2; exit 1; }

mkdir -p "$work/home" "$work/program"
export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_RUNTIME_DIR="$work"
export JXBOX_PROGRAM_FOLDER="$work/program" JXBOX_SITE_BASE="http://127.0.0.1:$port"
touch "$work/program/JXWInstaller"
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
export QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu --disable-background-networking --disable-component-update"
unset QT_QPA_PLATFORM
xvfb-run -a -s "-screen 0 1280x900x24" "$bin/web_screenshots" "$out"
echo "Screenshots in $out"
