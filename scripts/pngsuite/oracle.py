# Reads every PNG file of a folder with pypng, a decoder that shares no code
# with libpng, and writes for each NAME.png either NAME.rgba64 (width and
# height as two 32-bit big-endian numbers, then every pixel as red, green,
# blue and alpha in 16 bits each, big-endian) or NAME.broken when pypng
# refuses it. Values of fewer than 16 bits are scaled as libpng does for
# 8 bits (value * 255 / max) and then by 257; gamma and significant bits
# are not applied, as Qt does not apply them.
import os
import struct
import sys

import png


def scale_to_8(value, depth):
    return value if depth == 8 else (value * 255 + (2**depth - 1) // 2) // (2**depth - 1)


def pixels(path):
    reader = png.Reader(filename=path)
    width, height, rows, info = reader.read()
    rows = [list(row) for row in rows]
    depth = info["bitdepth"]
    palette = info.get("palette")
    transparent = info.get("transparent")
    greyscale, alpha = info["greyscale"], info["alpha"]
    out = bytearray(struct.pack(">II", width, height))
    top = 2**depth - 1

    def wide(value):
        if depth == 16:
            return value
        return scale_to_8(value, depth) * 257

    for row in rows:
        if palette:
            for index in row:
                entry = palette[index]
                r, g, b = (c * 257 for c in entry[:3])
                a = entry[3] * 257 if len(entry) > 3 else 65535
                out += struct.pack(">HHHH", r, g, b, a)
            continue
        channels = (1 if greyscale else 3) + (1 if alpha else 0)
        for x in range(width):
            values = row[x * channels:(x + 1) * channels]
            colour = values[:1] * 3 if greyscale else values[:3]
            if alpha:
                a = wide(values[-1])
            elif transparent is not None:
                key = (transparent,) if greyscale else tuple(transparent)
                a = 0 if tuple(values) == tuple(key if not isinstance(key[0], tuple) else key[0]) else 65535
            else:
                a = 65535
            out += struct.pack(">HHHH", *(wide(c) for c in colour), a)
    return bytes(out)


def main(source, target):
    os.makedirs(target, exist_ok=True)
    for name in sorted(os.listdir(source)):
        if not name.endswith(".png"):
            continue
        base = os.path.join(target, name[:-4])
        try:
            data = pixels(os.path.join(source, name))
        except Exception:
            open(base + ".broken", "wb").close()
            continue
        with open(base + ".rgba64", "wb") as out:
            out.write(data)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
