#!/usr/bin/env bash
# velkit disc replace on a 700 MB raw image (581 MiB of generated files): a
# 1 MB file replaced --in-place (its sectors, its directory's, and the undo
# journal) and through the safe save (one copy of the image), each timed
# (median of RUNS) and the bytes it wrote counted from strace's pwrite64 and
# write calls to files (standard output and error left out). Needs
# genisoimage, strace and the built examples (iso_to_bin).
#   bench/disc_replace.sh [WORK_DIR] [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$root/build-bench/replace}
runs=${2:-5}
velkit=$root/build/velkit
iso_to_bin=${ISO_TO_BIN:-$root/build-example/iso_to_bin}
mkdir -p "$work"
cd "$work"
if [ ! -f game.bin ]; then
  rm -rf files && mkdir -p files/DATA files/OTHER
  for k in $(seq -w 0 57); do head -c 10M /dev/urandom > "files/OTHER/R$k.BIN"; done
  head -c 1M /dev/urandom > files/DATA/ONE.BIN
  genisoimage -quiet -V BENCH -o game.iso files
  "$iso_to_bin" game.iso game.bin >/dev/null
  rm -rf files game.iso
fi
head -c 1M /dev/urandom > a.bin
head -c 1M /dev/urandom > b.bin
ls -l game.bin | awk '{print $5, $9}'
written() { # COMMAND...: the bytes its write calls put in files
  strace -f -qq -e trace=pwrite64,write -e signal=none -o trace.txt "$@" >/dev/null 2>&1
  awk '/^[0-9]+ +(pwrite64|write)\((3|[4-9]|[1-9][0-9]+),/ { n += $NF } END { print n + 0 }' trace.txt
}
measure() { # LABEL COMMAND...: each run replaces with a.bin and b.bin in turn
  local label=$1; shift
  local times=()
  for i in $(seq "$runs"); do
    local new=a.bin; [ $((i % 2)) -eq 0 ] && new=b.bin
    /usr/bin/time -f '%e' -o time.txt "$@" /DATA/ONE.BIN "$new" >/dev/null 2>&1
    times+=("$(cat time.txt)")
  done
  median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (runs + 1) / 2 ))p")
  bytes=$(written "$@" /DATA/ONE.BIN a.bin)
  [ "$bytes" -eq 0 ] && bytes=$(written "$@" /DATA/ONE.BIN b.bin)
  printf '%-34s %7s s  %12s bytes written\n' "$label" "$median" "$bytes"
}
measure "disc replace --in-place (1 MB)" "$velkit" disc replace -q game.bin --in-place
measure "disc replace, safe save (1 MB)" "$velkit" disc replace -q game.bin
