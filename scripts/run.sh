#!/usr/bin/env bash
# Installs what is missing, builds Ferrule and starts it, optionally on an image.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
start=$(pwd)
bash "$root/scripts/deps.sh"
cmake -S "$root" -B "$root/build" -DFERRULE_TESTS=OFF >/dev/null
cmake --build "$root/build" -j"$(nproc)" --target ferrule
cd "$start"
exec "$root/build/ferrule" "$@"
