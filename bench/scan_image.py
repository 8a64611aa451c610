#!/usr/bin/env python3
"""A disc-like image for timing `velkit scan`: random bytes holding greedy
streams, each followed by 4 KiB of zeros, 64 KiB or more apart.

  scan_image.py MEGABYTES aligned|unaligned OUT STREAM...

'aligned' puts every stream on a 2048-byte sector boundary, 'unaligned' 1 to
2000 bytes past one. The streams (velkit pack's .cmp files of the sample
corpus, say) are used in turn; OUT.placed lists 'OFFSET SIZE' of each.
"""
import random
import sys


def main():
    size = int(sys.argv[1]) << 20
    aligned = sys.argv[2] == "aligned"
    out = sys.argv[3]
    streams = [open(name, "rb").read() for name in sorted(sys.argv[4:])]
    random.seed(12345)
    image = bytearray(random.randbytes(size))
    at, placed = 65536, []
    while True:
        stream = streams[len(placed) % len(streams)]
        pos = at if aligned else at + 1 + (len(placed) * 37) % 2000
        if pos + len(stream) + 4096 > size:
            break
        image[pos:pos + len(stream)] = stream
        image[pos + len(stream):pos + len(stream) + 4096] = bytes(4096)
        placed.append((pos, len(stream)))
        at = (pos + len(stream) + 4096 + 65536 + 2047) // 2048 * 2048
    with open(out, "wb") as f:
        f.write(image)
    with open(out + ".placed", "w") as f:
        f.writelines("%d %d\n" % p for p in placed)
    print(len(placed), "streams placed")


if __name__ == "__main__":
    main()
