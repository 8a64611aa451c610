#!/usr/bin/env bash
# A generated 700 MB image of random bytes and an edit of it (40 stretches of
# 64 KiB rewritten in place, a 2 MB file moved past the end and grown by
# 300 KB, its old place cleared), then velkit patch make and apply timed on
# the pair for each FORMAT (PPF on the edit without its growth, since PPF
# keeps the size). Time and peak memory from /usr/bin/time; each result
# compared with the edit.
#   bench/patch_image.sh [WORK_DIR] [FORMAT...]   (default formats: bps ppf)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$root/build-bench/patch}
shift || true
formats=("$@")
[ ${#formats[@]} -gt 0 ] || formats=(bps ppf)
velkit=$root/build/velkit
mkdir -p "$work"
cd "$work"
if [ ! -f edit.bin ]; then
  python3 - <<'PY'
import os, random
random.seed(5)
MB = 1 << 20
size = 700 * MB
with open("orig.bin", "wb") as f:
    for _ in range(size // MB):
        f.write(random.randbytes(MB))
with open("orig.bin", "rb") as src, open("edit.bin", "wb") as dst:
    while chunk := src.read(MB):
        dst.write(chunk)
with open("edit.bin", "r+b") as f:
    for _ in range(40):
        f.seek(random.randrange(0, size - 65536) & ~2047)
        f.write(random.randbytes(65536))
    f.seek(100 * MB)
    moved = f.read(2 * MB)
    f.seek(100 * MB)
    f.write(bytes(2 * MB))
    f.seek(size)
    f.write(moved + random.randbytes(300000))
PY
  head -c $((700 << 20)) edit.bin > edit_same.bin
fi
for format in "${formats[@]}"; do
  modified=edit.bin
  [ "$format" = ppf ] && modified=edit_same.bin
  make=$( { /usr/bin/time -f '%e s, %M KB' "$velkit" patch make -q -f orig.bin "$modified" -o "p.$format" >/dev/null; } 2>&1)
  rm -f out.bin # no -f: it would also skip the checks of the original
  apply=$( { /usr/bin/time -f '%e s, %M KB' "$velkit" patch apply -q "p.$format" orig.bin -o out.bin >/dev/null; } 2>&1)
  cmp -s out.bin "$modified" || { echo "$format: the result differs"; exit 1; }
  echo "$format: patch $(stat -c %s "p.$format") bytes; make $make; apply $apply"
done
