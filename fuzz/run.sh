#!/usr/bin/env bash
# Builds the fuzz targets with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs each for SECONDS, all at once.
#   fuzz/run.sh SECONDS [WORKERS]
# WORKERS (default 1) fuzzing processes per target; FUZZ_TARGETS (a
# space-separated list) runs only those targets. Inputs that make a
# target fail land in build-fuzz/artifacts/TARGET/ and fail the run; copy
# them to fuzz/regressions/TARGET/ once fixed.
set -euo pipefail
seconds=${1:?usage: fuzz/run.sh SECONDS [WORKERS]}
workers=${2:-1}
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-fuzz
all_targets="decode roundtrip differential smallest large lists scan disc tim ppf bps vcdiff"
read -r -a targets <<<"${FUZZ_TARGETS:-$all_targets}"

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELPACK_FUZZ=ON -DVELPACK_SANITIZE=ON -DVELPACK_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null

seeds=$build/seeds
rm -rf "$seeds"
python3 "$root/fuzz/make_seeds.py" "$seeds" "$root/../shared/corpus"
mkdir -p "$seeds/disc" && "$build/fuzz/make_disc_seeds" "$seeds/disc"
for t in tim ppf bps vcdiff; do cp -r "$root/fuzz/seeds/$t" "$seeds/$t"; done

pids=()
for t in "${targets[@]}"; do
  mkdir -p "$build/corpus/$t" "$build/artifacts/$t"
  fork=()
  [ "$workers" -gt 1 ] && fork=(-fork="$workers")
  # fuzz_large reads a short description of an input of up to 16 MiB.
  max_len=65536 timeout=30
  [ "$t" = large ] && max_len=512 timeout=120
  # fuzz_scan holds the scan to a reference that costs the square of the image.
  [ "$t" = scan ] && max_len=8192
  # fuzz_disc reads an image of a few dozen sectors, a .cue sheet behind it.
  [ "$t" = disc ] && max_len=131072
  "$build/fuzz/fuzz_$t" "${fork[@]}" -max_total_time="$seconds" -max_len="$max_len" -timeout="$timeout" \
    -rss_limit_mb=4096 -artifact_prefix="$build/artifacts/$t/" -print_final_stats=1 \
    "$build/corpus/$t" "$seeds/$t" >"$build/fuzz_$t.log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!targets[@]}"; do
  if ! wait "${pids[$i]}"; then
    echo "fuzz_${targets[$i]}: FAILED (see $build/fuzz_${targets[$i]}.log)"
    status=1
  fi
done
for t in "${targets[@]}"; do
  # The last progress line carries the executions so far, in either mode.
  runs=$(grep -oE '^#[0-9]+' "$build/fuzz_$t.log" | tail -1 | tr -d '#' || true)
  # Slow inputs are reported beside the failing ones but are not failures.
  found=$(ls "$build/artifacts/$t" | grep -vc '^slow-unit-' || true)
  echo "fuzz_$t: ${runs:-0} executions; failing inputs: $found"
  [ "$found" -eq 0 ] || status=1
done
exit $status
