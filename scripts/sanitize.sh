#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer into
# build-asan/ and runs every test suite that does not start the web engine
# (label "webengine": the engine does not run under AddressSanitizer), nor
# the release checks (label "release"), which build and run a Release tree.
# Extra arguments go to ctest (for example -R '^InstallRun').
set -euo pipefail
cd "$(dirname "$0")/.."
"$PWD/scripts/install-deps.sh"
tree="$PWD/build-asan"
generator=()
if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
if [ ! -f "$tree/CMakeCache.txt" ]; then
  cmake -S . -B "$tree" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DJX_SANITIZE=ON -DJX_TEST_HOOKS=ON -DJX_BENCH=OFF
elif ! grep -q '^JX_TEST_HOOKS:BOOL=ON$' "$tree/CMakeCache.txt"; then
  cmake -S . -B "$tree" -DJX_TEST_HOOKS=ON  # the suites need the test hooks
fi
cmake --build "$tree" --parallel "$(nproc)"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# Leaks inside system libraries the programs load but do not own (font
# configuration, the X and D-Bus client libraries) are not ours to fix.
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$PWD/scripts/lsan-system-libs.supp:print_suppressions=0}"
export QTWEBENGINE_DISABLE_SANDBOX=1
start=$(date +%s)
cd "$tree"
status=0
ctest --output-on-failure --parallel "$(nproc)" -LE 'webengine|release' "$@" || status=$?
echo "Sanitizer run: $(( $(date +%s) - start )) s of tests, status $status"
exit $status
