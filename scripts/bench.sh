#!/usr/bin/env bash
# Installs what is missing (Google Benchmark too), builds the benchmark
# program and runs it; arguments go to the program (Google Benchmark options).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh"
bash "$root/scripts/deps.sh" libbenchmark-dev
cmake -S "$root" -B "$root/build-bench" -DFERRULE_GUI=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build-bench" -j"$(nproc)" --target ferrule_bench
exec "$root/build-bench/bench/ferrule_bench" "$@"
