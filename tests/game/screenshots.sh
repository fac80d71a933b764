#!/usr/bin/env bash
# Screenshots of the game area, taken under Xvfb against the demo site, for a
# person to look at.
#   tests/game/screenshots.sh <build dir> [output folder]
set -euo pipefail
build="${1:?build dir}"
out="${2:-$build/game-screenshots}"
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
export WINEPREFIX="$work/wineprefix"
# Message boxes are written to a log and answered No, so nothing waits.
export JXBOX_MSGBOX_LOG="$work/boxes.log" JXBOX_MSGBOX_ANSWERS="no,no,no,no,no"
touch "$work/program/JXWInstaller"
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
export QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu --disable-background-networking --disable-component-update"
unset QT_QPA_PLATFORM
xvfb-run -a -s "-screen 0 1280x900x24" "$bin/game_screenshots" "$out" "$work"
echo "Message boxes:"; cat "$work/boxes.log" 2>/dev/null || true
echo "Screenshots in $out"
