#!/usr/bin/env bash
# Builds the installer and the updater as a release is built: Release, with
# the test hooks off (-DJX_TEST_HOOKS=OFF, so neither the demo site nor the
# tests nor the benchmarks), into build-release/ or the folder given. The
# test release_switches_test looks into these programs and runs them with
# the test variables exported. Objects come from the shared ccache
# where another tree has built them.
#   scripts/release-tree.sh [tree] [extra targets, e.g. JX_box]
set -euo pipefail
cd "$(dirname "$0")/.."
tree="${1:-$PWD/build-release}"
shift || true
mkdir -p "$(dirname "$tree")"
generator=()
if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
if [ ! -f "$tree/CMakeCache.txt" ]; then
  cmake -S . -B "$tree" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DJX_TEST_HOOKS=OFF \
        > "$tree.configure.log" 2>&1 || { cat "$tree.configure.log"; exit 1; }
else
  cmake -S . -B "$tree" -DJX_TEST_HOOKS=OFF > "$tree.configure.log" 2>&1 || { cat "$tree.configure.log"; exit 1; }
fi
cmake --build "$tree" --parallel 2 --target JXWInstaller Update "$@"
