#!/usr/bin/env bash
# Screenshots of the main window on each page and of the about window, taken
# under Xvfb against the demo site, for a person to look at.
#   tests/shell/screenshots.sh <build dir> [output folder]
set -euo pipefail
build="${1:?build dir}"
exec "$(dirname "$0")/../support/screenshot-session.sh" "$build" shell_screenshots "${2:-$build/shell-screenshots}"
