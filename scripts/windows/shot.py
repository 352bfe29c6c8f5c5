#!/usr/bin/env python3
"""Screenshots of the smoke test, without image libraries.

  shot.py <in.xwd> <out.png>                         an `xwd -root` dump as PNG
  shot.py --stats <image> [x y w h]                  the commonest colours and their shares
  shot.py --share <image> <hex colour> <tol> [x y w h]   share (0..1) of pixels within tol
  shot.py --find <image> <hex colour> <tol> [x y w h]    "x y" in the largest blob of that colour

<image> is an XWD dump or a PNG (8-bit RGB or RGBA). tol is the largest difference allowed
in any channel.
"""
import struct
import sys
import zlib
from collections import Counter


class Image:
    def __init__(self, width, height, rgb):
        self.width, self.height, self.rgb = width, height, bytes(rgb)


def read_xwd(data):
    # The header is 25 CARD32s; xwd writes them big-endian, but accept either.
    order = ">" if struct.unpack_from(">I", data, 4)[0] == 7 else "<"
    h = struct.unpack_from(order + "25I", data, 0)
    header_size, version, pixmap_format, depth, width, height = h[0:6]
    byte_order, bits_per_pixel, bytes_per_line = h[7], h[11], h[12]
    masks, ncolors = h[14:17], h[19]
    if version != 7 or pixmap_format != 2 or bits_per_pixel not in (24, 32):
        raise ValueError(f"unsupported XWD: version {version}, format {pixmap_format}, {bits_per_pixel} bpp")
    offset = header_size + 12 * ncolors
    step = bits_per_pixel // 8
    pixels = data[offset:offset + bytes_per_line * height]
    if len(pixels) < bytes_per_line * height:
        raise ValueError("XWD image data is cut short")
    shifts = [(m & -m).bit_length() - 1 for m in masks]
    rgb = bytearray(width * height * 3)
    if all(m >> s == 0xFF and s % 8 == 0 for m, s in zip(masks, shifts)):
        # Each channel is one whole byte of the pixel: copy it across by slicing.
        rows = b"".join(pixels[y * bytes_per_line:y * bytes_per_line + width * step] for y in range(height))
        for channel, shift in enumerate(shifts):
            index = shift // 8 if byte_order == 0 else step - 1 - shift // 8
            rgb[channel::3] = rows[index::step]
    else:
        fmt = ("<" if byte_order == 0 else ">") + ("I" if step == 4 else "")
        for y in range(height):
            for x in range(width):
                at = y * bytes_per_line + x * step
                p = struct.unpack_from(fmt, pixels, at)[0] if step == 4 else int.from_bytes(
                    pixels[at:at + 3], "little" if byte_order == 0 else "big")
                for c in range(3):
                    value = (p & masks[c]) >> shifts[c]
                    top = masks[c] >> shifts[c]
                    rgb[(y * width + x) * 3 + c] = value * 255 // top if top else 0
    return Image(width, height, rgb)


def read_png(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    at, chunks, header = 8, [], None
    while at < len(data):
        length, kind = struct.unpack_from(">I4s", data, at)
        body = data[at + 8:at + 8 + length]
        at += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            chunks.append(body)
        elif kind == b"IEND":
            break
    width, height, bit_depth, colour_type, _, _, interlace = header
    if bit_depth != 8 or colour_type not in (2, 6) or interlace:
        raise ValueError("only 8-bit RGB or RGBA PNGs without interlacing are read")
    bpp = 3 if colour_type == 2 else 4
    raw = zlib.decompress(b"".join(chunks))
    stride = width * bpp
    out, previous = bytearray(), bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        row = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = row[i - bpp] if i >= bpp else 0
            b = previous[i]
            c = previous[i - bpp] if i >= bpp else 0
            if kind == 1:
                row[i] = (row[i] + a) & 0xFF
            elif kind == 2:
                row[i] = (row[i] + b) & 0xFF
            elif kind == 3:
                row[i] = (row[i] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                row[i] = (row[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        out += row
        previous = row
    if bpp == 4:
        del out[3::4]
    return Image(width, height, out)


def read_image(path):
    with open(path, "rb") as f:
        data = f.read()
    return read_png(data) if data[:4] == b"\x89PNG" else read_xwd(data)


def write_png(image, path):
    stride = image.width * 3
    raw = b"".join(b"\x00" + image.rgb[y * stride:(y + 1) * stride] for y in range(image.height))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", image.width, image.height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 6)))
        f.write(chunk(b"IEND", b""))


def region(image, args):
    x, y, w, h = (int(v) for v in args) if args else (0, 0, image.width, image.height)
    x0, y0 = max(0, x), max(0, y)
    x1, y1 = min(image.width, x + w), min(image.height, y + h)
    if x1 <= x0 or y1 <= y0:
        raise ValueError("the region lies outside the image")
    return x0, y0, x1 - x0, y1 - y0


def crop(image, box):
    x, y, w, h = box
    stride = image.width * 3
    return b"".join(image.rgb[(y + r) * stride + x * 3:(y + r) * stride + (x + w) * 3] for r in range(h))


def colour(text):
    value = text.lstrip("#")
    if len(value) != 6:
        raise ValueError(f"not a colour: {text}")
    return bytes.fromhex(value)


def mask(pixels, wanted, tolerance):
    """One byte per pixel: 1 where every channel is within tolerance of wanted."""
    result = None
    for c in range(3):
        table = bytes(1 if abs(v - wanted[c]) <= tolerance else 0 for v in range(256))
        bits = int.from_bytes(pixels[c::3].translate(table), "big")
        result = bits if result is None else result & bits
    return result.to_bytes(len(pixels) // 3, "big")


def largest_blob(hits, w, h):
    """The pixels of the largest 4-connected group of hits."""
    seen = bytearray(hits)
    best = []
    for start in range(len(hits)):
        if seen[start] != 1:
            continue
        seen[start] = 2
        blob, stack = [], [start]
        while stack:
            i = stack.pop()
            blob.append(i)
            x = i % w
            for j in (i - 1 if x else -1, i + 1 if x + 1 < w else -1, i - w, i + w):
                if 0 <= j < len(seen) and seen[j] == 1:
                    seen[j] = 2
                    stack.append(j)
        if len(blob) > len(best):
            best = blob
    return best


def main(argv):
    if len(argv) == 3 and not argv[1].startswith("--"):
        write_png(read_image(argv[1]), argv[2])
        return 0
    if len(argv) >= 3 and argv[1] == "--stats":
        image = read_image(argv[2])
        box = region(image, argv[3:7])
        pixels = crop(image, box)
        counts = Counter(pixels[i:i + 3] for i in range(0, len(pixels), 3))
        total = len(pixels) // 3
        print(f"region {box[0]} {box[1]} {box[2]} {box[3]}: {total} pixels, {len(counts)} colours")
        for rgb, n in counts.most_common(8):
            print(f"#{rgb.hex().upper()} {n / total:.4f}")
        return 0
    if len(argv) >= 5 and argv[1] in ("--share", "--find"):
        image = read_image(argv[2])
        box = region(image, argv[5:9])
        hits = mask(crop(image, box), colour(argv[3]), int(argv[4]))
        if argv[1] == "--share":
            print(f"{hits.count(1) / len(hits):.4f}")
            return 0
        blob = largest_blob(hits, box[2], box[3])
        if not blob:
            return 1
        # The blob's centre of mass, or its pixel nearest to it when the blob is hollow there.
        cx = sum(i % box[2] for i in blob) / len(blob)
        cy = sum(i // box[2] for i in blob) / len(blob)
        inside = set(blob)
        centre = round(cy) * box[2] + round(cx)
        if centre not in inside:
            centre = min(blob, key=lambda i: (i % box[2] - cx) ** 2 + (i // box[2] - cy) ** 2)
        print(box[0] + centre % box[2], box[1] + centre // box[2])
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except (OSError, ValueError, struct.error) as e:
        print(f"shot.py: {e}", file=sys.stderr)
        sys.exit(1)
