#!/usr/bin/env bash
# Installs what is missing, builds Ferrule with its tests and runs every test:
# once in the normal build and once under the address and undefined-behaviour sanitizers.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh"
export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)
for variant in normal sanitize; do
  dir="$root/build-test-$variant"
  opt=OFF; [ "$variant" = sanitize ] && opt=ON
  echo "== $variant build"
  cmake -S "$root" -B "$dir" -DFERRULE_SANITIZE=$opt >/dev/null
  cmake --build "$dir" -j"$jobs"
  ctest --test-dir "$dir" --output-on-failure -j"$jobs" </dev/null
done
