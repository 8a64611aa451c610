#!/usr/bin/env bash
# Builds velpack in Release and compares it, whole process, with gzip, xz,
# zstd and lz4 on the sample corpus; writes the tables to bench/results.md.
#   bench/compare.sh [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-5}
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build" -j "$(nproc)" --target velpack >/dev/null
python3 "$root/bench/compare.py" "$root/build/velpack" "$root/../shared/corpus" \
  --runs "$runs" --markdown "$root/bench/results.md"
