#!/usr/bin/env bash
# VCDIFF side by side with xdelta3 on a generated 700 MB image: slices of
# the sample corpus, each under its own XOR key (compressible, but no two
# alike), some random stretches, 2048-byte aligned like files on a disc.
# Two modified images: a few MB edited where they lie, and the same with
# one 3 MB file grown and moved to the end. For each: patch sizes, make
# and apply times (medians of RUNS), peak memory from /usr/bin/time, and
# each patch applied by the other tool.
#   bench/patch_vcdiff.sh [WORK_DIR] [RUNS]
# Needs a build with -DVELPACK_BENCH=ON in build-bench/ and xdelta3.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$root/build-bench/vcdiff}
runs=${2:-3}
tool=${VCDIFF_FILES:-$root/build-bench/bench/vcdiff_files}
corpus=$root/../shared/corpus
mkdir -p "$work"
cd "$work"
if [ ! -f original ]; then
  python3 - "$corpus" <<'PY'
import os, random, sys
corpus = sys.argv[1]
names = sorted(n for n in os.listdir(corpus) if n.endswith(('.bin', '.wav', '.wad', '.tim')))
files = [open(os.path.join(corpus, n), 'rb').read() for n in names]
rng = random.Random(5)
size = 700 << 20
def slot():
    if rng.random() < 0.1:
        return rng.randbytes(rng.randrange(20000, 400000))
    f = rng.choice(files)
    start = rng.randrange(len(f) // 2)
    piece = f[start:start + rng.randrange(20000, 600000)]
    key = rng.randrange(1, 256)
    return bytes(b ^ key for b in piece)
def pad(n):
    return b'\0' * (-n % 2048)
with open('original', 'wb') as out:
    offsets, written = [], 0
    while written < size:
        s = slot()
        out.write(s + pad(len(s)))
        offsets.append((written, len(s)))
        written += len(s) + len(pad(len(s)))
data = bytearray(open('original', 'rb').read())
# 40 edits of 100 KB where they lie: about 4 MB.
for k in range(40):
    at = rng.randrange(len(data) - 100000) & ~2047
    data[at:at + 100000] = slot()[:100000].ljust(100000, b'\0')
open('edited', 'wb').write(data)
# One 3 MB file grown to 3.5 MB, moved past the end; its old place zeroed.
at = (300 << 20) & ~2047
grown = bytes(data[at:at + (3 << 20)]) + slot()[:512 << 10]
data[at:at + (3 << 20)] = bytes(3 << 20)
data += grown
open('moved', 'wb').write(data)
PY
fi
ls -l original edited moved | awk '{print $5, $9}'

# measure LABEL OUTPUT COMMAND...: the median wall time of RUNS and the
# user time and the peak memory. OUTPUT is removed before each run: replacing a file by
# renaming over it (vcdiff_files' safe save) makes ext4 write the new one
# out at once, which truncating it in place (xdelta3 -f) does not, and that
# is the file system's cost, not the patch's.
measure() {
  local label=$1 output=$2; shift 2
  local times=() users=() kb=0
  for _ in $(seq "$runs"); do
    rm -f "$output"
    sync # no write-back of the last run's output during this one
    /usr/bin/time -f '%e %U %M' -o time.txt "$@" >/dev/null
    read -r t u m <time.txt
    times+=("$t")
    users+=("$u")
    [ "$m" -gt "$kb" ] && kb=$m
  done
  mid=$(( (runs + 1) / 2 ))
  median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n "${mid}p")
  user=$(printf '%s\n' "${users[@]}" | sort -n | sed -n "${mid}p")
  printf '%-22s %6s s wall %6s s user %5d MB peak\n' "$label" "$median" "$user" $((kb / 1024))
}

for case in edited moved; do
  echo "== $case"
  measure "ours make" ours.vcdiff "$tool" make original "$case" ours.vcdiff
  measure "xdelta3 -e" theirs.vcdiff xdelta3 -f -e -s original "$case" theirs.vcdiff
  measure "ours apply (ours)" out.ours "$tool" apply ours.vcdiff original out.ours
  measure "xdelta3 -d (theirs)" out.theirs xdelta3 -f -d -s original theirs.vcdiff out.theirs
  cmp "$case" out.ours
  cmp "$case" out.theirs
  # Each tool reads the other's patch.
  "$tool" apply theirs.vcdiff original out.cross && cmp "$case" out.cross
  xdelta3 -f -d -s original ours.vcdiff out.cross && cmp "$case" out.cross
  measure "ours apply (theirs)" out.cross "$tool" apply theirs.vcdiff original out.cross
  measure "xdelta3 -d (ours)" out.cross xdelta3 -f -d -s original ours.vcdiff out.cross
  ours=$(stat -c %s ours.vcdiff) theirs=$(stat -c %s theirs.vcdiff)
  echo "patch sizes: ours $ours, xdelta3 $theirs ($(python3 -c "print(f'{$ours / $theirs * 100:.1f}')")% of it)"
  rm -f out.ours out.theirs out.cross
done
