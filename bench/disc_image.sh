#!/usr/bin/env bash
# A 700 MB disc made from generated files (300 MB of them streams, the
# sample corpus packed as velpack -e packs it, copied many times; the rest
# random bytes), as an .iso and wrapped into raw Mode 2 sectors, then
# velkit's disc commands timed on it: list, scan, check, extract of one file.
# Peak memory from /usr/bin/time. Needs genisoimage and the built examples.
#   bench/disc_image.sh [WORK_DIR] [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$root/build-bench/disc}
runs=${2:-3}
velkit=$root/build/velkit
iso_to_bin=${ISO_TO_BIN:-$root/build-example/iso_to_bin}
corpus=$root/../shared/corpus
mkdir -p "$work"
cd "$work"
if [ ! -f game.bin ]; then
  rm -rf files && mkdir -p files/STREAMS files/OTHER
  tail -n +2 "$corpus/MANIFEST.tsv" | cut -f1 | while read -r name; do
    "$velkit" pack -q -f -o "one.$name.cmp" "$corpus/$name"
  done
  # 300 MB of streams: the packed corpus, one file per copy and round.
  i=0
  while [ "$(du -sm files/STREAMS | cut -f1)" -lt 300 ]; do
    for f in one.*.cmp; do cp "$f" "files/STREAMS/S$i.$(echo "$f" | cut -c5-20 | tr a-z A-Z)"; i=$((i + 1)); done
  done
  python3 -c '
import random, sys
random.seed(11)
for k in range(40):
    with open(f"files/OTHER/R{k:03}.BIN", "wb") as f:
        f.write(random.randbytes(10 << 20))'
  genisoimage -quiet -V BENCH -o game.iso files
  "$iso_to_bin" game.iso game.bin >/dev/null
fi
ls -l game.iso game.bin | awk '{print $5, $9}'
measure() { # LABEL COMMAND...: the median of RUNS wall times, and the peak memory
  local label=$1; shift
  local times=() kb=0
  for _ in $(seq "$runs"); do
    /usr/bin/time -f '%e %M' -o time.txt "$@" >/dev/null 2>&1 || true
    read -r t m < time.txt
    times+=("$t"); kb=$m
  done
  median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (runs + 1) / 2 ))p")
  printf '%-36s %8s s  %7d MB peak\n' "$label" "$median" "$((kb / 1024))"
}
measure "disc list game.bin" "$velkit" disc list game.bin
measure "disc list game.iso" "$velkit" disc list game.iso
measure "disc check game.bin (all cores)" "$velkit" disc check game.bin
measure "disc check game.bin (-j 1)" "$velkit" disc check -j 1 game.bin
measure "disc scan game.bin (all cores)" "$velkit" disc scan game.bin
measure "disc scan --align 2048 game.bin" "$velkit" disc scan --align 2048 game.bin
measure "disc extract one 10 MB file" "$velkit" disc extract -f game.bin /OTHER/R000.BIN -o one.bin
