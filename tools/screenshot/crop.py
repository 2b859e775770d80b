#!/usr/bin/python3
"""Cuts a screenshot down to what is drawn on it and writes a small PNG.

  crop.py IN OUT [--keep-right W] [--margin M] [--gap G]

The background is the colour of the bottom-left corner pixel (nothing is
drawn there in the pictures this is used for); the box around everything
that differs from it is kept, plus a margin. --keep-right keeps only the right W pixels first (a panel that spans
the screen, with its menu at the right end). --gap shortens every empty
stretch of rows or columns inside the box to G pixels, so that things drawn
far apart (an icon's window and its menu) come close.
"""
import argparse

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

ap = argparse.ArgumentParser()
ap.add_argument("src")
ap.add_argument("dst")
ap.add_argument("--keep-right", type=int, default=0)
ap.add_argument("--margin", type=int, default=8)
ap.add_argument("--gap", type=int, default=0)
a = ap.parse_args()

pb = GdkPixbuf.Pixbuf.new_from_file(a.src)
if a.keep_right and a.keep_right < pb.get_width():
    pb = pb.new_subpixbuf(pb.get_width() - a.keep_right, 0, a.keep_right, pb.get_height())
w, h, n, stride = pb.get_width(), pb.get_height(), pb.get_n_channels(), pb.get_rowstride()
data = pb.get_pixels()
bg = data[(h - 1) * stride:(h - 1) * stride + 3]
used_rows, used_cols = [False] * h, [False] * w
for y in range(h):
    row = data[y * stride:y * stride + w * n]
    for x in range(w):
        if row[x * n:x * n + 3] != bg:
            used_rows[y] = used_cols[x] = True
if not any(used_rows):
    raise SystemExit(f"crop.py: {a.src} shows nothing")


def spans(used, margin, gap):
    """The (start, length) stretches to keep: the used ones with a margin
    around the whole, and empty stretches inside cut down to gap."""
    first = max(0, used.index(True) - margin)
    last = min(len(used), len(used) - used[::-1].index(True) + margin)
    keep, i = [], first
    while i < last:
        j = i
        while j < last and used[j] == used[i]:
            j += 1
        inner = not used[i] and i > first and j < last
        keep.append((i, min(j - i, gap) if inner and gap else j - i))
        i = j
    return keep


def cut(src, keep, horizontal):
    size = sum(length for _, length in keep)
    other = src.get_height() if horizontal else src.get_width()
    dst = GdkPixbuf.Pixbuf.new(GdkPixbuf.Colorspace.RGB, src.get_has_alpha(), 8,
                               size if horizontal else other, other if horizontal else size)
    at = 0
    for start, length in keep:
        if horizontal:
            src.copy_area(start, 0, length, other, dst, at, 0)
        else:
            src.copy_area(0, start, other, length, dst, 0, at)
        at += length
    return dst


pb = cut(cut(pb, spans(used_cols, a.margin, a.gap), True), spans(used_rows, a.margin, a.gap), False)
pb.savev(a.dst, "png", ["compression"], ["9"])
print(f"{a.dst}: {pb.get_width()}x{pb.get_height()}")
