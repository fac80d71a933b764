#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) into build-fuzz/, apart from the normal build,
# and runs them.
#   scripts/fuzz.sh                 every target, 60 seconds each
#   scripts/fuzz.sh TARGET [SECS]   one target (fuzz_zip, fuzz_registry, ...)
#   scripts/fuzz.sh all SECS        every target, SECS each
# Seeds come from fuzz/seeds/<name>/ and, for the zip reader, packages zipped
# from the demo site's fixtures. The growing corpus stays in
# build-fuzz/corpus/<target>; a crash, leak or hang is written to
# build-fuzz/findings/<target>/ and ends the run with a non-zero status. Keep
# each finding, once fixed, in fuzz/regressions/<name>/: the normal tests run
# every file there through its target.
set -euo pipefail
cd "$(dirname "$0")/.."
"$PWD/scripts/install-deps.sh"
which="${1:-all}"
secs="${2:-60}"
tree="$PWD/build-fuzz"
generator=()
if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
if [ ! -f "$tree/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$tree" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DJX_FUZZ=ON
else
  cmake "$tree" > /dev/null  # picks up targets added since
fi
cmake --build "$tree" --parallel "$(nproc)" --target fuzzers

targets=()
for f in "$tree"/bin/fuzz_*; do
  [ -x "$f" ] || continue
  name="$(basename "$f")"
  if [ "$which" = all ] || [ "$which" = "$name" ]; then targets+=("$name"); fi
done
if [ ${#targets[@]} -eq 0 ]; then echo "No fuzz target named $which" >&2; exit 2; fi

# Zip seeds: the demo plug-ins' file trees, zipped.
zip_seeds="$tree/seeds-zip"
if [ ! -d "$zip_seeds" ]; then
  mkdir -p "$zip_seeds"
  for d in demosite/fixtures/plugins/*/Files; do
    (cd "$d" && zip -qr "$zip_seeds/$(basename "$(dirname "$d")").zip" .)
  done
fi

status=0
summary=()
for t in "${targets[@]}"; do
  short="${t#fuzz_}"
  corpus="$tree/corpus/$t"
  findings="$tree/findings/$t"
  mkdir -p "$corpus" "$findings"
  seeds=()
  [ -d "fuzz/seeds/$short" ] && seeds+=("fuzz/seeds/$short")
  [ -d "fuzz/regressions/$short" ] && seeds+=("fuzz/regressions/$short")
  [ "$short" = zip ] && seeds+=("$zip_seeds")
  echo "== $t: $secs s"
  log="$tree/$t.log"
  if ! "$tree/bin/$t" "$corpus" "${seeds[@]}" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 \
       -artifact_prefix="$findings/" -print_final_stats=1 > "$log" 2>&1; then
    status=1
    echo "   FINDING: see $log and $findings/"
  fi
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
  rate="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)"
  files="$(find "$corpus" -type f | wc -l)"
  summary+=("$(printf '%-22s runs %-10s exec/s %-8s corpus %s files' "$t" "${runs:-?}" "${rate:-?}" "$files")")
done
printf '%s\n' "${summary[@]}"
exit $status
