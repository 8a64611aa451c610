"""Reads a PNG with Pillow and prints what the picture tests compare, as
JSON: mode, size, palette (RGB triples), transparency, and the pixels
(indices, or RGB(A) tuples). Status 3 when Pillow is missing."""
import json
import sys

try:
    from PIL import Image
except ImportError:
    sys.exit(3)

image = Image.open(sys.argv[1])
image.load()
info = {"mode": image.mode, "size": list(image.size)}
if image.mode == "P":
    palette = image.getpalette() or []
    info["palette"] = [palette[i:i + 3] for i in range(0, len(palette), 3)]
    transparency = image.info.get("transparency")
    if isinstance(transparency, int):
        transparency = [255] * transparency + [0]
    info["transparency"] = list(transparency) if transparency is not None else []
info["pixels"] = [list(p) if isinstance(p, tuple) else p for p in image.getdata()]
json.dump(info, sys.stdout)
