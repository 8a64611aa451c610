#!/usr/bin/env bash
# Runs two builds of the tools over the sample corpus and compares every
# output byte, message and status: for a change that must not change what
# users get (a reshaping, a speed-up).
#   tests/same_outputs.sh OLD_BUILD_DIR NEW_BUILD_DIR [CORPUS_DIR]
set -euo pipefail
old=$(cd "$1" && pwd) new=$(cd "$2" && pwd)
corpus=$(cd "${3:-$(dirname "$0")/../../shared/corpus}" && pwd)
work=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT

run_all() { # BUILD OUT
    local bin=$1 out=$2 name
    mkdir -p "$out"
    cd "$out"
    # A disc-like image: the corpus's streams at sector boundaries in random bytes.
    python3 -c 'import random, sys; random.seed(5); sys.stdout.buffer.write(random.randbytes(6 << 20))' > image.bin
    local sector=16
    mkdir plain
    tail -n +2 "$corpus/MANIFEST.tsv" | cut -f1 | while read -r name; do
        f=$corpus/$name
        cp "$f" "$name"
        cp "$f" plain/
        { "$bin/velpack" -e "$name" "$name.cmp"; echo "status $?"; } > "$name.e.log" 2>&1 || true
        { "$bin/velpack" -d "$name.cmp" "$name.back"; echo "status $?"; } > "$name.d.log" 2>&1 || true
        { "$bin/velkit" pack -q --best -o "$name.best" "$name"; echo "status $?"; } > "$name.best.log" 2>&1 || true
        dd if="$name.cmp" of=image.bin bs=2048 seek=$sector conv=notrunc status=none
        sector=$((sector + $(stat -c %s "$name.cmp") / 2048 + 3))
        rm "$name"
    done
    { "$bin/velkit" pack --json --out-dir packed plain/*; echo "status $?"; } > pack.log 2>&1 || true
    { "$bin/velkit" unpack --out-dir unpacked packed/plain/*.cmp; echo "status $?"; } > unpack.log 2>&1 || true
    { "$bin/velkit" list packed/plain/*.cmp; echo "status $?"; } > list.log 2>&1 || true
    { "$bin/velkit" check --json packed/plain/*.cmp; echo "status $?"; } > check.log 2>&1 || true
    { "$bin/velkit" scan --align 2048 image.bin; echo "status $?"; } > scan-aligned.log 2>&1 || true
    { "$bin/velkit" scan --json image.bin > scan.json; echo "status $?"; } > scan.log 2>&1 || true
    { "$bin/velkit" unpack --from-scan scan.json --out-dir from-scan; echo "status $?"; } > from-scan.log 2>&1 || true
    cd - >/dev/null
}

run_all "$old" "$work/old"
run_all "$new" "$work/new"
# Paths inside messages name each run's own folder: compare them as names.
find "$work/old" "$work/new" -name '*.log' -o -name '*.json' | xargs sed -i "s#$work/old#WORK#g; s#$work/new#WORK#g"
if diff -r "$work/old" "$work/new"; then
    [ -z "${KEEP:-}" ] || echo "kept in $work"
    echo "same outputs: $(find "$work/new" -type f | wc -l) files, byte for byte"
else
    echo "the outputs differ"
    exit 1
fi
