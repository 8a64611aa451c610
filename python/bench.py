"""Throughput of the velpack module beside the C++ API's, on the same file.

    python3 python/bench.py [--cpp PATH] [FILE]

FILE defaults to a 1 MiB mix of the sample corpus (64 KiB from the start of
each file in turn). --cpp names bench/api_throughput, built with
``cmake -S . -B build-bench -DVELPACK_BENCH=ON -DVELPACK_TESTS=OFF``;
without it only the module is timed. Both sides time calls the same way:
the median of 7 runs, each as many calls as fill a tenth of a second. The
rounds alternate between the two, and each figure is the median of the
rounds. Figures are megabytes (10^6) of plain data per second. Last, the
encoder on 1 and on 4 threads at once, which the released GIL allows.
"""

import argparse
import statistics
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

# The installed package, not its sources beside this script.
sys.path[:] = [p for p in sys.path if Path(p or ".").resolve() != Path(__file__).resolve().parent]
import velpack  # noqa: E402

CORPUS = Path(__file__).resolve().parents[1].parent / "shared" / "corpus"
MIB = 1 << 20


def corpus_mix():
    names = [line.split("\t")[0] for line in
             (CORPUS / "MANIFEST.tsv").read_text().splitlines()[1:] if line]
    files = [(CORPUS / name).read_bytes() for name in names]
    mix, offset = bytearray(), 0
    while len(mix) < MIB:
        for data in files:
            mix += data[offset:offset + (64 << 10)]
        offset += 64 << 10
    return bytes(mix[:MIB])


def seconds_per_call(call):
    runs = []
    for _ in range(7):
        calls, start = 0, time.perf_counter()
        while True:
            call()
            calls += 1
            elapsed = time.perf_counter() - start
            if elapsed >= 0.1:
                break
        runs.append(elapsed / calls)
    return statistics.median(runs)


def python_round(plain, stream):
    return {"decode": seconds_per_call(lambda: velpack.decode(stream)),
            "encode": seconds_per_call(lambda: velpack.encode(plain))}


def cpp_round(exe, path):
    out = subprocess.run([exe, str(path)], capture_output=True, text=True, check=True).stdout
    return {name: float(value) for name, value in (line.split() for line in out.splitlines())}


def threads_throughput(plain, threads, calls_each=4):
    with ThreadPoolExecutor(threads) as pool:
        start = time.perf_counter()
        list(pool.map(lambda _: velpack.encode(plain), range(threads * calls_each)))
        return threads * calls_each * len(plain) / (time.perf_counter() - start) / 1e6


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("file", nargs="?", type=Path)
    parser.add_argument("--cpp", help="path of bench/api_throughput")
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as tmp:
        if args.file:
            path, label = args.file, str(args.file)
        elif (CORPUS / "MANIFEST.tsv").is_file():
            path, label = Path(tmp, "mix.bin"), "1 MiB mix of the sample corpus"
            path.write_bytes(corpus_mix())
        else:
            sys.exit(f"no sample corpus at {CORPUS}: name a FILE")
        plain = path.read_bytes()
        stream = velpack.encode(plain)
        print(f"{label}: {len(plain):,} bytes, stream {len(stream):,} bytes; "
              f"velpack {velpack.__version__}, Python {sys.version.split()[0]}")

        rounds = {"python": [], "c++": []}
        for _ in range(args.rounds):
            if args.cpp:
                rounds["c++"].append(cpp_round(args.cpp, path))
            rounds["python"].append(python_round(plain, stream))

    print(f"{'':8}{'C++ MB/s':>10}{'Python MB/s':>13}{'overhead':>10}")
    for op in ("decode", "encode"):
        py = statistics.median(r[op] for r in rounds["python"])
        line = f"{op:8}"
        if args.cpp:
            cpp = statistics.median(r[op] for r in rounds["c++"])
            line += f"{len(plain) / cpp / 1e6:10.1f}{len(plain) / py / 1e6:13.1f}{py / cpp - 1:+10.1%}"
        else:
            line += f"{'-':>10}{len(plain) / py / 1e6:13.1f}"
        print(line)
    one, four = threads_throughput(plain, 1), threads_throughput(plain, 4)
    print(f"encode on 1 thread {one:.1f} MB/s, on 4 threads {four:.1f} MB/s ({four / one:.1f}x)")


if __name__ == "__main__":
    main()
