#!/usr/bin/env bash
# Screenshots of the catalogue page and of a download in the bottom strip, taken
# under Xvfb against the demo site, for a person to look at.
#   tests/web/screenshots.sh <build dir> [output folder]
set -euo pipefail
build="${1:?build dir}"
exec "$(dirname "$0")/../support/screenshot-session.sh" "$build" web_screenshots "${2:-$build/web-screenshots}"
