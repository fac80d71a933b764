#!/usr/bin/env bash
# Sets up a fresh machine, builds everything, starts the demo site and the box
# against it. Without a display the box runs under Xvfb and a screenshot of it
# is saved to build/run-screenshot.png.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/build.sh
exec ./scripts/demo.sh "$@"
