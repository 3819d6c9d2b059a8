#!/usr/bin/env bash
# Installs what is missing for the fuzz build (clang and its runtime
# libraries), builds the libFuzzer targets of fuzz/ and runs each for the
# given number of seconds (default 60), all at once. Fails when any target
# crashes, leaks, trips a sanitizer, runs out of memory or times out; the
# input that did it is left in build-fuzz/artifacts/.
#
# Each target starts from the regression inputs kept in fuzz/corpus/<target>/,
# the seeds made from the first blocks of the real images (../shared/images,
# when that folder is there) and the corpus it grew in earlier runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
targets=(fuzz_detected fuzz_handler fuzz_extract)
build="$root/build-fuzz"
images="$root/../shared/images"

bash "$root/scripts/deps.sh" clang libclang-rt-dev cmake make
cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++ \
  -DFERRULE_FUZZ=ON -DFERRULE_GUI=OFF -DFERRULE_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"

rm -rf "$build/seeds" "$build/artifacts" "$build/logs"
mkdir -p "$build/seeds" "$build/artifacts" "$build/logs"
if [ -d "$images" ]; then
  bash "$root/fuzz/make-seeds.sh" "$images" "$build/seeds"
else
  echo "No real images at $images: the targets start without seeds."
fi

pids=()
for t in "${targets[@]}"; do
  dirs=("$build/corpus/$t")
  mkdir -p "${dirs[0]}"
  for extra in "$build/seeds/$t" "$root/fuzz/corpus/$t"; do
    [ -d "$extra" ] && dirs+=("$extra")
  done
  "$build/fuzz/$t" "${dirs[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=65536 -print_final_stats=1 -artifact_prefix="$build/artifacts/$t-" \
    >"$build/logs/$t.log" 2>&1 </dev/null &
  pids+=($!)
done

failed=0
passed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  log="$build/logs/$t.log"
  if wait "${pids[$i]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "$t: passed, ${runs:-?} executions in ${seconds} s"
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "$t: FAILED (log: $log)"
    grep -E "ERROR|SUMMARY|Test unit written|added file|catalog unreadable" "$log" | head -20 || true
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
