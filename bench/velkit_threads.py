#!/usr/bin/env python3
"""How much velkit gains from its threads, whole process.

  velkit_threads.py VELKIT CORPUS_DIR [--runs N] [--best] [--fresh]

Packs every sample file of the corpus (named as in its folder, which the
run starts in) with `--jobs 1` and with the default
(one thread per core), N times each (default 9) in turns, so that drift of
a shared machine hits both alike, and prints the medians and their ratio.
The outputs go to a scratch directory and are replaced from the second run
on (`-f`), or with --fresh written into an emptied directory every time.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def sample_files(corpus):
    with open(os.path.join(corpus, "MANIFEST.tsv")) as f:
        names = [line.split("\t")[0] for line in f.read().splitlines()[1:]]
    return [n for n in names if os.path.isfile(os.path.join(corpus, n))]


def timed_pack(velkit, corpus, files, out_dir, one_thread, best, fresh):
    if fresh:
        shutil.rmtree(out_dir, ignore_errors=True)
        os.makedirs(out_dir)
    argv = [velkit, "pack", "-q", "-f", "--out-dir", out_dir]
    argv += ["--best"] if best else []
    argv += ["--jobs", "1"] if one_thread else []
    start = time.perf_counter()
    proc = subprocess.run(argv + files, capture_output=True, cwd=corpus)
    elapsed = time.perf_counter() - start
    if proc.returncode != 0:
        sys.exit("failed: %s\n%s" % (" ".join(argv), proc.stderr.decode(errors="replace")))
    return elapsed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("velkit")
    parser.add_argument("corpus")
    parser.add_argument("--runs", type=int, default=9)
    parser.add_argument("--best", action="store_true")
    parser.add_argument("--fresh", action="store_true")
    args = parser.parse_args()
    velkit = os.path.abspath(args.velkit)
    files = sample_files(args.corpus)
    if not files:
        sys.exit("no sample files in %s" % args.corpus)
    one, every = [], []
    with tempfile.TemporaryDirectory() as scratch:
        out_dir = os.path.join(scratch, "out")
        os.makedirs(out_dir)
        for _ in range(args.runs):
            one.append(timed_pack(velkit, args.corpus, files, out_dir, True, args.best, args.fresh))
            every.append(timed_pack(velkit, args.corpus, files, out_dir, False, args.best,
                                    args.fresh))
    a, b = statistics.median(one) * 1e3, statistics.median(every) * 1e3
    print("velkit pack%s, %d files: --jobs 1 %.1f ms, every core (%d) %.1f ms: %.2f times" % (
        " --best" if args.best else "", len(files), a, os.cpu_count() or 1, b, a / b))


if __name__ == "__main__":
    main()
