#!/usr/bin/env python3
"""Whole-process comparison of velpack with the general compressors.

  compare.py VELPACK CORPUS_DIR [--runs N] [--markdown FILE]

For every sample file it times `velpack -e`/`-d` and gzip -9, xz -9, zstd -19,
lz4 -9 and their decoders, N runs each (default 5), all taken in turns within
one run so that drift of a shared machine hits every tool alike, and keeps
the medians. It also records compressed sizes and peak resident memory
(/usr/bin/time -v), checks that every tool gives the input back, prints one
table per data type and a total, and checks velpack's speed and memory
targets.
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

TOOLS = {
    # name: (encode argv, decode argv); {i} input, {o} output
    "velpack": (["{v}", "-e", "{i}", "{o}"], ["{v}", "-d", "{i}", "{o}"]),
    "gzip -9": (["gzip", "-9", "-c", "{i}"], ["gzip", "-d", "-c", "{i}"]),
    "xz -9": (["xz", "-9", "-T1", "-c", "{i}"], ["xz", "-d", "-T1", "-c", "{i}"]),
    "zstd -19": (["zstd", "-19", "-q", "-c", "{i}"], ["zstd", "-d", "-q", "-c", "{i}"]),
    "lz4 -9": (["lz4", "-9", "-q", "-c", "{i}"], ["lz4", "-d", "-q", "-c", "{i}"]),
}


def command(template, velpack, src, dst):
    argv = [a.format(v=velpack, i=src, o=dst) for a in template]
    writes_stdout = "{o}" not in template
    return argv, writes_stdout


def run(template, velpack, src, dst, measure_memory=False):
    argv, writes_stdout = command(template, velpack, src, dst)
    if measure_memory:
        argv = ["/usr/bin/time", "-v"] + argv
    # A tool that writes to standard output has its file opened (and an
    # old one cut to nothing) and closed inside the time, as velpack's own
    # create, write and rename are.
    start = time.perf_counter()
    out = open(dst, "wb") if writes_stdout else subprocess.DEVNULL
    proc = subprocess.run(argv, stdout=out, stderr=subprocess.PIPE)
    if writes_stdout:
        out.close()
    elapsed = time.perf_counter() - start
    if proc.returncode != 0:
        sys.exit("failed: %s\n%s" % (" ".join(argv), proc.stderr.decode(errors="replace")))
    rss = None
    if measure_memory:
        m = re.search(rb"Maximum resident set size \(kbytes\): (\d+)", proc.stderr)
        rss = int(m.group(1)) * 1024
    return elapsed, rss


def manifest(corpus):
    rows = []
    with open(os.path.join(corpus, "MANIFEST.tsv")) as f:
        header = f.readline().rstrip("\n").split("\t")
        for line in f:
            fields = dict(zip(header, line.rstrip("\n").split("\t")))
            path = os.path.join(corpus, fields["file"])
            if os.path.isfile(path):
                rows.append((fields["file"], fields["type"], path, os.path.getsize(path)))
    return rows


def measure(velpack, files, runs, work):
    results = {}  # (file, tool) -> dict
    for name, _, path, _ in files:
        for tool in TOOLS:
            results[(name, tool)] = {"enc": [], "dec": []}
    for _ in range(runs):
        for name, _, path, _ in files:
            for tool, (enc, dec) in TOOLS.items():
                packed = os.path.join(work, "packed")
                plain = os.path.join(work, "plain")
                r = results[(name, tool)]
                r["enc"].append(run(enc, velpack, path, packed)[0])
                r["size"] = os.path.getsize(packed)
                r["dec"].append(run(dec, velpack, packed, plain)[0])
                if not filecmp(path, plain):
                    sys.exit("%s did not give %s back" % (tool, name))
    for name, _, path, _ in files:
        for tool, (enc, dec) in TOOLS.items():
            packed = os.path.join(work, "packed")
            plain = os.path.join(work, "plain")
            r = results[(name, tool)]
            r["enc_rss"] = run(enc, velpack, path, packed, True)[1]
            r["dec_rss"] = run(dec, velpack, packed, plain, True)[1]
            r["enc"] = statistics.median(r["enc"])
            r["dec"] = statistics.median(r["dec"])
    return results


def filecmp(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        return fa.read() == fb.read()


def table(title, names, files, results):
    size = {n: s for n, _, _, s in files}
    original = sum(size[n] for n in names)
    base = {k: sum(results[(n, "velpack")][k] for n in names) for k in ("enc", "dec")}
    lines = ["### %s (%d file%s, %s bytes)" % (title, len(names), "" if len(names) == 1 else "s",
                                               format(original, ",")),
             "",
             "| tool | size % of input | encode time × velpack | decode time × velpack "
             "| encode ms | decode ms | encode MB/s | decode MB/s | peak RSS enc / dec MiB |",
             "|---|---:|---:|---:|---:|---:|---:|---:|---:|"]
    for tool in TOOLS:
        packed = sum(results[(n, tool)]["size"] for n in names)
        enc = sum(results[(n, tool)]["enc"] for n in names)
        dec = sum(results[(n, tool)]["dec"] for n in names)
        enc_rss = max(results[(n, tool)]["enc_rss"] for n in names) / 2**20
        dec_rss = max(results[(n, tool)]["dec_rss"] for n in names) / 2**20
        lines.append("| %s | %.1f | %.2f | %.2f | %.1f | %.1f | %.1f | %.1f | %.1f / %.1f |" % (
            tool, 100.0 * packed / original, enc / base["enc"], dec / base["dec"], enc * 1e3,
            dec * 1e3, original / enc / 1e6, original / dec / 1e6, enc_rss, dec_rss))
    return lines


def targets(files, results, velpack, work):
    lines = ["### Targets", ""]
    def ratio(name, tool, op):
        return results[(name, "velpack")][op] / results[(name, tool)][op]
    def over_lz4(op, tool):
        # Files over 64 KB where velpack's time is not below the peer's.
        slow = ["%s %.2f×" % (n, ratio(n, tool, op)) for n, _, _, size in files
                if size > 64 * 1000 and ratio(n, tool, op) >= 1]
        return "yes" if not slow else "no: " + ", ".join(slow)
    largest = sorted(files, key=lambda f: -f[3])[:3]
    lz4_dec = ["%s %.2f×" % (n, ratio(n, "lz4 -9", "dec")) for n, _, _, _ in largest]
    lz4_enc = statistics.median(ratio(n, "lz4 -9", "enc") for n, _, _, _ in files)
    lz4_dec_all = statistics.median(ratio(n, "lz4 -9", "dec") for n, _, _, _ in files)
    lines.append("- `-d` faster than `lz4 -d` on every file over 64 KB: " + over_lz4("dec", "lz4 -9"))
    lines.append("- `-d` time ÷ `lz4 -d` time on the three largest files (goal ≤ 0.67): " +
                 ", ".join(lz4_dec))
    lines.append("- `-e` faster than `lz4 -9` on every file over 64 KB: " + over_lz4("enc", "lz4 -9"))
    lines.append("- time ÷ lz4's, median over all files: `-e` %.2f×, `-d` %.2f×" % (lz4_enc, lz4_dec_all))
    # Memory: the largest files and an input at the size limit.
    big = os.path.join(work, "limit.bin")
    with open(big, "wb") as f:
        block = b"".join(open(p, "rb").read()[:1 << 20] for _, _, p, _ in largest)
        data = (block * (0xFFFFFF // len(block) + 1))[:0xFFFFFF]
        f.write(data)
    checks = [(n, p, s) for n, _, p, s in largest] + [("16,777,215-byte input", big, 0xFFFFFF)]
    for name, path, size in checks:
        packed = os.path.join(work, "m.cmp")
        plain = os.path.join(work, "m.out")
        _, enc_rss = run(TOOLS["velpack"][0], velpack, path, packed, True)
        _, dec_rss = run(TOOLS["velpack"][1], velpack, packed, plain, True)
        lines.append("- memory, %s: `-e` %.1f MiB (limit %.1f), `-d` %.1f MiB (limit %.1f)" % (
            name, enc_rss / 2**20, (3 * size + 64 * 2**20) / 2**20, dec_rss / 2**20,
            (size + 64 * 2**20) / 2**20))
    return lines


# Outputs on a memory file system take the disk's share out of the times.
MEMORY_FS = "/dev/shm"


def in_memory(velpack, files, runs, on_disk):
    work = tempfile.mkdtemp(prefix="velpack-compare-", dir=MEMORY_FS)
    try:
        results = measure(velpack, files, runs, work)
    finally:
        shutil.rmtree(work)
    names = [n for n, _, _, _ in files]
    lines = table("all files, outputs in %s" % MEMORY_FS, names, files, results)
    lines += ["", "velpack's time ÷ lz4 -9's per file, outputs on disk and in %s:" % MEMORY_FS, "",
              "| file | bytes | `-e` disk | `-e` memory | `-d` disk | `-d` memory |",
              "|---|---:|---:|---:|---:|---:|"]
    def ratio(r, name, op):
        return r[(name, "velpack")][op] / r[(name, "lz4 -9")][op]
    for name, _, _, size in files:
        lines.append("| %s | %s | %.2f | %.2f | %.2f | %.2f |" % (
            name, format(size, ","), ratio(on_disk, name, "enc"), ratio(results, name, "enc"),
            ratio(on_disk, name, "dec"), ratio(results, name, "dec")))
    return lines


def machine():
    model = "unknown CPU"
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    return "%d cores, %s" % (os.cpu_count(), model)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("velpack")
    ap.add_argument("corpus")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--markdown")
    args = ap.parse_args()
    for tool in ("gzip", "xz", "zstd", "lz4"):
        if shutil.which(tool) is None:
            sys.exit("%s is not installed" % tool)
    files = manifest(args.corpus)
    if not files:
        sys.exit("no sample files in %s" % args.corpus)
    work = tempfile.mkdtemp(prefix="velpack-compare-")
    try:
        results = measure(os.path.abspath(args.velpack), files, args.runs, work)
        out = ["Measured on %s; medians of %d runs; times are whole processes." % (
            machine(), args.runs), ""]
        types = []
        for _, t, _, _ in files:
            if t not in types:
                types.append(t)
        for t in types:
            out += table(t, [n for n, ft, _, _ in files if ft == t], files, results) + [""]
        out += table("all files", [n for n, _, _, _ in files], files, results) + [""]
        out += targets(files, results, os.path.abspath(args.velpack), work)
        if os.path.isdir(MEMORY_FS):
            out += [""] + in_memory(os.path.abspath(args.velpack), files, args.runs, results)
    finally:
        shutil.rmtree(work)
    text = "\n".join(out) + "\n"
    sys.stdout.write(text)
    if args.markdown:
        with open(args.markdown, "w") as f:
            f.write(text)


if __name__ == "__main__":
    main()
