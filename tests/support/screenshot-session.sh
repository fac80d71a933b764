#!/usr/bin/env bash
# Runs one screenshot program of the tests under Xvfb (with a notification
# area where trayer is installed) against the demo site, in a home and a
# program folder of its own, for a person to look at what it saves.
#   tests/support/screenshot-session.sh <build dir> <program> <output folder> [more arguments]
# Variables already exported (WINEPREFIX, JXBOX_MSGBOX_*) reach the program.
set -euo pipefail
build="${1:?build dir}"; program="${2:?program}"; out="${3:?output folder}"; shift 3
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
xvfb-run -a -s "-screen 0 1280x900x24" bash -c '
  if command -v trayer >/dev/null 2>&1; then
    trayer --edge bottom --align right --widthtype pixel --width 120 --height 28 \
      --transparent false --tint 0x333333 >/dev/null 2>&1 &
    sleep 1
  fi
  program="$1"; shift
  "$program" "$@"' _ "$bin/$program" "$out" "$@"
echo "Screenshots in $out"
