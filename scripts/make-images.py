#!/usr/bin/env python3
"""Draws the program's three 128 x 128 images (app/images/*.png) with the standard library
only, and puts the icons of packaging/icons (16 to 256 px) into the Windows icon
(app/images/app.ico).

Shapes are filled by 4 x 4 supersampling for smooth edges. Run it again after changing a shape.
"""
import math
import os
import struct
import zlib

SIZE = 128
SS = 4


def png(path, pixels):
    raw = b"".join(b"\0" + bytes(row) for row in pixels)
    def chunk(kind, data):
        c = kind + data
        return struct.pack(">I", len(data)) + c + struct.pack(">I", zlib.crc32(c) & 0xFFFFFFFF)
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(data)


def render(layers):
    """layers: list of (inside(x, y) -> bool, (r, g, b)) painted in order, on transparency."""
    rows = []
    for py in range(SIZE):
        row = []
        for px in range(SIZE):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SS):
                for sx in range(SS):
                    x = px + (sx + 0.5) / SS
                    y = py + (sy + 0.5) / SS
                    colour = None
                    for inside, rgb in layers:
                        if inside(x, y):
                            colour = rgb
                    if colour:
                        acc[0] += colour[0]; acc[1] += colour[1]; acc[2] += colour[2]; acc[3] += 1
            n = SS * SS
            a = acc[3] / n
            if acc[3]:
                row += [round(acc[0] / acc[3]), round(acc[1] / acc[3]), round(acc[2] / acc[3]), round(a * 255)]
            else:
                row += [0, 0, 0, 0]
        rows.append(row)
    return rows


def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def rect(x0, y0, x1, y1, radius=0):
    def inside(x, y):
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        if radius == 0:
            return True
        cx = min(max(x, x0 + radius), x1 - radius)
        cy = min(max(y, y0 + radius), y1 - radius)
        return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius
    return inside


def polygon(points):
    def inside(x, y):
        hit = False
        j = len(points) - 1
        for i, (xi, yi) in enumerate(points):
            xj, yj = points[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                hit = not hit
            j = i
        return hit
    return inside


def thick_line(x0, y0, x1, y1, width):
    length = math.hypot(x1 - x0, y1 - y0)
    nx, ny = -(y1 - y0) / length * width / 2, (x1 - x0) / length * width / 2
    return polygon([(x0 + nx, y0 + ny), (x1 + nx, y1 + ny), (x1 - nx, y1 - ny), (x0 - nx, y0 - ny)])


BLUE = (40, 110, 190)
DARK = (60, 60, 60)
GREEN = (40, 160, 0)
WHITE = (255, 255, 255)
GREY = (150, 150, 150)

upload = [
    (circle(64, 64, 60), BLUE),
    (polygon([(64, 22), (98, 60), (76, 60), (76, 92), (52, 92), (52, 60), (30, 60)]), WHITE),
    (rect(34, 98, 94, 108, 3), WHITE),
]

ethernet = [
    (rect(24, 14, 104, 92, 8), DARK),            # plug body
    (rect(34, 24, 94, 62, 3), (235, 235, 235)),  # contact window
] + [(rect(38 + i * 7, 26, 42 + i * 7, 44), (200, 160, 40)) for i in range(8)] + [
    (rect(50, 92, 78, 104), DARK),               # latch
    (rect(58, 104, 70, 124), GREY),              # cable
]

def usb_layers():
    shaft = rect(60, 26, 68, 112)
    head = polygon([(64, 6), (78, 28), (50, 28)])
    base = circle(64, 110, 10)
    left = thick_line(64, 86, 37.5, 66, 7)
    left_up = rect(34, 44, 41, 66)
    left_tip = circle(37.5, 44, 8)
    right = thick_line(64, 96, 89.5, 76, 7)
    right_up = rect(86, 56, 93, 78)
    right_tip = rect(82, 44, 98, 58, 2)
    return [(f, (30, 90, 160)) for f in (shaft, head, base, left, left_up, left_tip, right, right_up, right_tip)]

def ico(path, png_paths):
    """A Windows icon file with one PNG image per size (the PNG form of ICO), smallest first;
    Windows picks the size that the place it draws in needs."""
    images = []
    for png_path in png_paths:
        with open(png_path, "rb") as f:
            data = f.read()
        width, height = struct.unpack(">II", data[16:24])
        images.append((width, height, data))
    header = struct.pack("<HHH", 0, 1, len(images))
    entries, offset = b"", 6 + 16 * len(images)
    for width, height, data in images:
        # A size of 256 is written as 0.
        entries += struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(path, "wb") as f:
        f.write(header + entries + b"".join(data for _, _, data in images))


here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app", "images")
os.makedirs(here, exist_ok=True)
png(os.path.join(here, "upload.png"), render(upload))
png(os.path.join(here, "ethernet.png"), render(ethernet))
png(os.path.join(here, "usb.png"), render(usb_layers()))
icons = os.path.join(here, "..", "..", "packaging", "icons")
ico(os.path.join(here, "app.ico"),
    [os.path.join(icons, "%dx%d" % (n, n), "icon.png") for n in (16, 24, 32, 48, 64, 128, 256)])
