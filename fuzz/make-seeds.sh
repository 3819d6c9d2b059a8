#!/usr/bin/env bash
# Makes the seed corpora of the fuzz targets from the first blocks of each
# real image in a folder: make-seeds.sh IMAGES_DIR OUT_DIR. Each seed is the
# image's first blocks followed by the control bytes of its target (see the
# targets' sources): every change for fuzz_detected, every handler type for
# fuzz_handler, plain and long ".bin" extraction for fuzz_extract.
set -euo pipefail
images=$1
out=$2
blocks=48

# Appends bytes given as decimal numbers to a file.
bytes() {
  local file=$1; shift
  local b
  for b in "$@"; do printf "\\$(printf '%03o' "$b")"; done >>"$file"
}

mkdir -p "$out/fuzz_detected" "$out/fuzz_handler" "$out/fuzz_extract"
shopt -s nullglob
for image in "$images"/*; do
  [ -f "$image" ] || continue
  case "$image" in *.md) continue ;; esac
  base=$(basename "$image")
  head=$(mktemp)
  head -c $((blocks * 512)) "$image" >"$head"
  # change: kind, where, name, length (low, high), fill; a 1500-byte file.
  for change in 0 1 2 3 4 5; do
    seed="$out/fuzz_detected/$base-$change"
    cp "$head" "$seed"
    bytes "$seed" "$change" $((change * 16)) "$change" 220 5 "$change"
  done
  # handler: type, flags (block count from the file), block count; then a change.
  for type in $(seq 0 12); do
    seed="$out/fuzz_handler/$base-$type"
    cp "$head" "$seed"
    bytes "$seed" "$type" 0 0 0 $((type % 6)) 0 0 220 5 "$type"
  done
  for options in 0 7; do
    seed="$out/fuzz_extract/$base-$options"
    cp "$head" "$seed"
    bytes "$seed" "$options" 0
  done
  rm -f "$head"
done
