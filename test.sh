#!/usr/bin/env bash
# Sets up a fresh machine, builds everything and runs every test with CTest.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/build.sh
export QTWEBENGINE_DISABLE_SANDBOX=1   # tests may run as root; never for players
cd build
ctest --output-on-failure --parallel "$(nproc)" "$@"
