#!/usr/bin/env python3
"""Draws Vistrel's About picture, logo and icon.

  about.bmp   237 x 214, 24-bit bottom-up bitmap, no colour table
  logo.jpg    100 x 100 baseline JPEG, 4:2:0 (encoded with cjpeg)
  vistrel.ico 32 x 32, 16 colours

Run from this folder: ./make_pictures.py  (needs cjpeg from libjpeg-turbo-progs)
"""
import math
import struct
import subprocess


def clamp(v):
    return max(0, min(255, int(round(v))))


def camera(w, h, bg_top, bg_bottom, body, lens_rings):
    """A webcam on a stand over a vertical gradient; returns rows of (r, g, b)."""
    cx, cy = w / 2, h * 0.44
    r_body = min(w, h) * 0.36
    rows = []
    for y in range(h):
        t = y / max(1, h - 1)
        bg = tuple(bg_top[i] * (1 - t) + bg_bottom[i] * t for i in range(3))
        row = []
        for x in range(w):
            px = bg
            dx, dy = x + 0.5 - cx, y + 0.5 - cy
            d = math.hypot(dx, dy)
            # stand: a trapezoid below the body
            if y > cy + r_body * 0.8 and y < h * 0.92:
                half = r_body * (0.15 + 0.5 * (y - cy - r_body * 0.8) / (h * 0.92 - cy - r_body * 0.8))
                if abs(dx) < half:
                    px = tuple(c * 0.7 for c in body)
            if d < r_body:
                shade = 0.75 + 0.25 * (-(dx + dy) / (r_body * 1.5))
                px = tuple(c * shade for c in body)
                for radius, colour in lens_rings:
                    if d < r_body * radius:
                        px = colour
                # highlight on the lens
                if math.hypot(dx + r_body * 0.18, dy + r_body * 0.18) < r_body * 0.09:
                    px = (235, 245, 255)
            row.append(tuple(clamp(c) for c in px))
        rows.append(row)
    return rows


def write_bmp24(path, rows):
    h, w = len(rows), len(rows[0])
    stride = (w * 3 + 3) & ~3
    data = bytearray()
    for row in reversed(rows):
        line = bytearray()
        for r, g, b in row:
            line += bytes((b, g, r))
        line += b"\0" * (stride - len(line))
        data += line
    header = struct.pack("<2sIHHI", b"BM", 54 + len(data), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(data), 3780, 3780, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + data)


def write_ppm(path, rows):
    h, w = len(rows), len(rows[0])
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (w, h))
        for row in rows:
            f.write(bytes(c for px in row for c in px))


# The 16-colour palette of the icon.
PALETTE = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128),
           (0, 128, 128), (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0),
           (255, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255)]


def nearest(c):
    return min(range(16), key=lambda i: sum((PALETTE[i][k] - c[k]) ** 2 for k in range(3)))


def write_ico16(path, rows, transparent):
    """A 32 x 32 4-bit icon: BITMAPINFOHEADER (height doubled), palette, XOR and AND masks."""
    h, w = len(rows), len(rows[0])
    xor = bytearray()
    for y in reversed(range(h)):
        for x in range(0, w, 2):
            xor.append(nearest(rows[y][x]) << 4 | nearest(rows[y][x + 1]))
    mask = bytearray()
    for y in reversed(range(h)):
        bits = 0
        for x in range(w):
            bits = bits << 1 | (1 if transparent[y][x] else 0)
        mask += bits.to_bytes(w // 8, "big")
    pal = b"".join(bytes((b, g, r, 0)) for r, g, b in PALETTE)
    info = struct.pack("<IiiHHIIiiII", 40, w, h * 2, 1, 4, 0, len(xor) + len(mask), 0, 0, 16, 0)
    image = info + pal + xor + mask
    header = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", w, h, 16, 0, 1, 4, len(image), 6 + 16)
    with open(path, "wb") as f:
        f.write(header + entry + image)


def main():
    about = camera(237, 214, (10, 40, 10), (0, 0, 0), (60, 200, 60),
                   [(0.62, (20, 20, 24)), (0.48, (40, 90, 160)), (0.30, (10, 20, 40))])
    write_bmp24("about.bmp", about)

    logo = camera(100, 100, (0, 255, 0), (0, 90, 0), (30, 30, 30),
                  [(0.60, (200, 200, 200)), (0.45, (0, 160, 0)), (0.25, (0, 40, 0))])
    write_ppm("logo.ppm", logo)
    subprocess.run(["cjpeg", "-quality", "90", "-baseline", "-sample", "2x2", "-outfile",
                    "logo.jpg", "logo.ppm"], check=True)
    import os
    os.remove("logo.ppm")

    icon = camera(32, 32, (0, 0, 0), (0, 0, 0), (0, 200, 0),
                  [(0.6, (255, 255, 255)), (0.4, (0, 0, 255)), (0.2, (0, 0, 0))])
    transparent = [[False] * 32 for _ in range(32)]
    for y in range(32):
        for x in range(32):
            dx, dy = x + 0.5 - 16, y + 0.5 - 32 * 0.44
            inside = math.hypot(dx, dy) < 32 * 0.36
            stand = y > 32 * 0.44 + 32 * 0.36 * 0.8 and y < 32 * 0.92 and abs(dx) < 6
            transparent[y][x] = not (inside or stand)
    write_ico16("vistrel.ico", icon, transparent)


if __name__ == "__main__":
    main()
