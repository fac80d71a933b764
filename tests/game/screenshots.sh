#!/usr/bin/env bash
# Screenshots of the game area, taken under Xvfb against the demo site, for a
# person to look at.
#   tests/game/screenshots.sh <build dir> [output folder]
set -euo pipefail
build="${1:?build dir}"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
export WINEPREFIX="$scratch/wineprefix"
# Message boxes are written to a log and answered No, so nothing waits.
export JXBOX_MSGBOX_LOG="$scratch/boxes.log" JXBOX_MSGBOX_ANSWERS="no,no,no,no,no"
"$(dirname "$0")/../support/screenshot-session.sh" "$build" game_screenshots "${2:-$build/game-screenshots}" "$scratch"
echo "Message boxes:"; cat "$scratch/boxes.log" 2>/dev/null || true
