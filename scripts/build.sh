#!/usr/bin/env bash
# Configures and builds everything into build/ (programs in build/bin/): a
# test build, with the test hooks (JX_TEST_HOOKS) that the suites steer the
# programs with. A release is configured with -DJX_TEST_HOOKS=OFF instead.
set -euo pipefail
cd "$(dirname "$0")/.."
"$PWD/scripts/install-deps.sh"
generator=()
if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
if [ ! -f build/CMakeCache.txt ]; then
  cmake -S . -B build "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DJX_TEST_HOOKS=ON
elif ! grep -q '^JX_TEST_HOOKS:BOOL=ON$' build/CMakeCache.txt; then
  cmake -S . -B build -DJX_TEST_HOOKS=ON
fi
cmake --build build --parallel "$(nproc)"
