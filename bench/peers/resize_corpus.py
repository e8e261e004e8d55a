"""The pictures bench/resize-peers reduces, built once into a folder.

Sets (each a folder of the corpus):
  tune    pictures the resizing path was tuned on: six camera photographs of
          2560 x 1600 (JPEG as Debian's plasma-workspace-wallpapers ships them),
          four pieces of smooth digital art of 3840 x 2160 and 5120 x 2880 and one
          drawn screenshot of 2560 x 1600
  unseen  pictures of the same kinds that no setting was tuned on: five further
          photographs, seven further pieces of art (3200 x 2000 to 5120 x 2880) and
          a screenshot of 2880 x 1800 drawn from another seed
  png     PNG sources: two pieces of art of 3840 x 2160 and 5120 x 2880 and the
          tune set's screenshot, as PNG
  big     one JPEG of 11000 x 8200 (90 MP): a photograph cut to 4:3 and enlarged
  photos1920  the eleven photographs of the first two sets reduced to 1920 x 1200
          (libvips' thumbnail, JPEG quality 92): the target-size search's pictures
Wallpapers that ship as PNG become JPEGs of quality 95 (libvips, no chroma
subsampling), so that every source of the first two sets is a JPEG, the common
case, and shrink-on-load counts. The screenshots are drawn with Pillow and the
DejaVu fonts: windows, title bars, lines of text and code, lists, buttons and a
photograph in a viewer, every choice taken from random.Random(seed).

Usage: resize_corpus.py FOLDER [--seed N]
"""

import argparse
import os
import random
import shutil
import subprocess
import sys

from PIL import Image, ImageDraw, ImageFont

WALLPAPERS = "/usr/share/wallpapers"
FONTS = "/usr/share/fonts/truetype/dejavu"

# (name in the corpus, wallpaper, its picture): JPEGs are copied as they
# are, PNGs become JPEGs of quality 95 (or stay PNG in the png set).
TUNE = [
    ("BytheWater", "BytheWater", "2560x1600.jpg"),
    ("ColdRipple", "ColdRipple", "2560x1600.jpg"),
    ("DarkestHour", "DarkestHour", "2560x1600.jpg"),
    ("EveningGlow", "EveningGlow", "2560x1600.jpg"),
    ("FallenLeaf", "FallenLeaf", "2560x1600.jpg"),
    ("Grey", "Grey", "2560x1600.jpg"),  # a grey JPEG
    ("Flow", "Flow", "5120x2880.jpg"),
    ("Honeywave", "Honeywave", "5120x2880.jpg"),
    ("Canopee", "Canopee", "3840x2160.png"),
    ("Kokkini", "Kokkini", "3840x2160.png"),
]
UNSEEN = [
    ("Kite", "Kite", "2560x1600.jpg"),  # carries a colour profile
    ("OneStandsOut", "OneStandsOut", "2560x1600.jpg"),
    ("Path", "Path", "2560x1600.jpg"),
    ("summer_1am", "summer_1am", "2560x1600.jpg"),
    ("ColorfulCups", "ColorfulCups", "2560x1600.jpg"),
    ("PastelHills", "PastelHills", "3200x2000.jpg"),
    ("Shell", "Shell", "5120x2880.jpg"),
    ("Volna", "Volna", "5120x2880.jpg"),
    ("SafeLanding", "SafeLanding", "5120x2880.jpg"),
    ("Cascade", "Cascade", "3840x2160.png"),
    ("Opal", "Opal", "3840x2160.png"),
    ("Altai", "Altai", "5120x2880.png"),
]
PNG = [
    ("Cluster", "Cluster", "3840x2160.png"),
    ("MilkyWay", "MilkyWay", "5120x2880.png"),
]
# (name, size, seed offset, set)
SCREENSHOTS = [
    ("screen-a", (2560, 1600), 1, "tune"),
    ("screen-b", (2880, 1800), 2, "unseen"),
]
BIG_SOURCE = ("Path", "2560x1600.jpg")
BIG_SIZE = (11000, 8200)


def wallpaper(name, picture):
    return os.path.join(WALLPAPERS, name, "contents", "images", picture)


def done(tmp, path):
    os.replace(tmp, path)
    print("corpus: " + path, file=sys.stderr)


def as_jpeg(src, path):
    """A JPEG at `path`: the source itself when it is one, else quality 95."""
    if src.endswith(".jpg"):
        shutil.copyfile(src, path + ".part")
        done(path + ".part", path)
    else:
        subprocess.run(["vips", "copy", src, path + ".part.jpg[Q=95]"], check=True)
        done(path + ".part.jpg", path)


# ---------------------------------------------------------------------------
# Screenshots

PROSE = """Permission is hereby granted, free of charge, to any person obtaining a copy
of this software and associated documentation files, to deal in the Software
without restriction, including without limitation the rights to use, copy,
modify, merge, publish, distribute, sublicense, and sell copies of the Software,
and to permit persons to whom the Software is furnished to do so, subject to the
following conditions: the above copyright notice and this permission notice shall
be included in all copies or substantial portions of the Software. The software
is provided as is, without warranty of any kind, express or implied, including
but not limited to the warranties of merchantability, fitness for a particular
purpose and noninfringement.""".split("\n")

CODE = [
    ("kw", "int "), ("id", "load_shrink"), ("op", "("), ("kw", "const "), ("id", "ImageSize& size"), ("op", ") {"),
    ("cm", "// Leave at least a factor of two to the reduction."),
    ("kw", "for "), ("op", "("), ("kw", "auto "), ("id", "entry : folder"), ("op", ") "), ("id", "names.push_back"),
    ("op", "("), ("st", "\"photo.jpg\""), ("op", ");"),
    ("kw", "return "), ("id", "factor >= "), ("nu", "16 "), ("op", "? "), ("nu", "8 "), ("op", ": "), ("nu", "1"),
    ("op", ";"), ("cm", "/* the decoder scales by 1/2, 1/4 or 1/8 */"),
    ("kw", "if "), ("op", "("), ("id", "quality < "), ("nu", "90"), ("op", ") "), ("id", "subsample = true"),
    ("op", ";"), ("kw", "static_assert"), ("op", "("), ("id", "sizeof(Row) == "), ("nu", "24"), ("op", ");"),
]
COLOURS = {"kw": (0, 92, 197), "id": (36, 41, 46), "op": (90, 90, 90), "cm": (106, 115, 125),
           "st": (3, 119, 59), "nu": (179, 98, 5)}


def font(name, size):
    return ImageFont.truetype(os.path.join(FONTS, name), size)


def shade(c, d):
    return tuple(max(0, min(255, v + d)) for v in c)


def window(draw, box, title, scale, accent, dark=False):
    """A window frame with a title bar, its shadow and its buttons; returns
    the box of its content."""
    x0, y0, x1, y1 = box
    for k in range(6, 0, -1):  # a soft shadow, one grey step a pixel
        draw.rectangle((x0 + k, y0 + k, x1 + k, y1 + k), fill=(60 + 10 * k,) * 3)
    body = (43, 45, 49) if dark else (250, 250, 250)
    draw.rectangle(box, fill=body, outline=(120, 120, 120))
    bar = int(34 * scale)
    draw.rectangle((x0, y0, x1, y0 + bar), fill=shade(accent, -20) if dark else (230, 231, 233))
    draw.text((x0 + 14 * scale, y0 + 8 * scale), title, font=font("DejaVuSans-Bold.ttf", int(15 * scale)),
              fill=(235, 235, 235) if dark else (40, 40, 40))
    for i, c in enumerate(((237, 106, 94), (245, 191, 79), (98, 197, 84))):
        cx = x1 - (20 + 26 * i) * scale
        cy = y0 + bar / 2
        r = 7 * scale
        draw.ellipse((cx - r, cy - r, cx + r, cy + r), fill=c)
    return (x0 + 1, y0 + bar + 1, x1 - 1, y1 - 1)


def editor(draw, box, rng, scale):
    x0, y0, x1, y1 = box
    mono = font("DejaVuSansMono.ttf", int(15 * scale))
    line = int(21 * scale)
    gutter = int(52 * scale)
    draw.rectangle((x0, y0, x0 + gutter, y1), fill=(240, 240, 240))
    y, n = y0 + 6 * scale, rng.randint(1, 300)
    while y + line < y1:
        draw.text((x0 + 6 * scale, y), "%4d" % n, font=mono, fill=(150, 150, 150))
        x = x0 + gutter + 10 * scale + rng.choice((0, 0, 1, 2)) * 4 * 9 * scale
        start = rng.randrange(len(CODE))
        for kind, text in CODE[start:start + rng.randint(2, 7)]:
            if x > x1 - 40 * scale:
                break
            draw.text((x, y), text, font=mono, fill=COLOURS[kind])
            x += mono.getlength(text)
        y += line
        n += 1


def file_list(draw, box, rng, scale):
    x0, y0, x1, y1 = box
    sans = font("DejaVuSans.ttf", int(14 * scale))
    row = int(26 * scale)
    words = " ".join(PROSE).replace(",", "").replace(".", "").split()
    draw.rectangle((x0, y0, x1, y0 + row), fill=(236, 236, 236))
    for label, at in (("Name", 0.08), ("Size", 0.62), ("Modified", 0.78)):
        draw.text((x0 + at * (x1 - x0), y0 + 5 * scale), label, font=sans, fill=(70, 70, 70))
    y, i = y0 + row, 0
    selected = rng.randint(2, 8)
    while y + row < y1:
        fill = (61, 133, 224) if i == selected else ((246, 246, 246) if i % 2 else (255, 255, 255))
        draw.rectangle((x0, y, x1, y + row - 1), fill=fill)
        ink = (255, 255, 255) if i == selected else (30, 30, 30)
        icon = rng.choice(((86, 156, 214), (230, 180, 60), (120, 190, 110), (200, 90, 90)))
        s = 16 * scale
        draw.rectangle((x0 + 10 * scale, y + 5 * scale, x0 + 10 * scale + s, y + 5 * scale + s), fill=icon)
        name = "_".join(rng.sample(words, 2)).lower() + rng.choice((".jpg", ".png", ".txt", ".pdf", ""))
        draw.text((x0 + 0.08 * (x1 - x0), y + 5 * scale), name, font=sans, fill=ink)
        draw.text((x0 + 0.62 * (x1 - x0), y + 5 * scale), "%.1f MB" % rng.uniform(0.1, 40), font=sans, fill=ink)
        draw.text((x0 + 0.78 * (x1 - x0), y + 5 * scale),
                  "2026-%02d-%02d %02d:%02d" % (rng.randint(1, 12), rng.randint(1, 28), rng.randint(0, 23),
                                                rng.randint(0, 59)), font=sans, fill=ink)
        y += row
        i += 1


def dialog(draw, box, rng, scale, accent):
    x0, y0, x1, y1 = box
    sans = font("DejaVuSans.ttf", int(15 * scale))
    y = y0 + 16 * scale
    for line in PROSE[:rng.randint(3, 6)]:
        draw.text((x0 + 18 * scale, y), line[:int((x1 - x0) / (8.5 * scale))], font=sans, fill=(30, 30, 30))
        y += 22 * scale
    for label in ("Keep the original's dates", "Remove location and camera data", "Do not enlarge"):
        y += 8 * scale
        s = 16 * scale
        draw.rectangle((x0 + 18 * scale, y, x0 + 18 * scale + s, y + s), outline=(100, 100, 100), width=2,
                       fill=accent if rng.random() < 0.5 else (255, 255, 255))
        draw.text((x0 + 44 * scale, y - 2 * scale), label, font=sans, fill=(30, 30, 30))
        y += 22 * scale
    y += 14 * scale
    bar = (x0 + 18 * scale, y, x1 - 18 * scale, y + 14 * scale)
    draw.rectangle(bar, fill=(220, 220, 220))
    draw.rectangle((bar[0], bar[1], bar[0] + rng.uniform(0.2, 0.9) * (bar[2] - bar[0]), bar[3]), fill=accent)
    for i, label in enumerate(("Cancel", "Convert")):
        bx1 = x1 - 18 * scale - i * 130 * scale
        b = (bx1 - 116 * scale, y1 - 52 * scale, bx1, y1 - 16 * scale)
        draw.rounded_rectangle(b, radius=6 * scale, fill=accent if i == 0 else (235, 235, 235),
                               outline=(150, 150, 150))
        draw.text((b[0] + 26 * scale, b[1] + 8 * scale), label, font=sans,
                  fill=(255, 255, 255) if i == 0 else (30, 30, 30))


def terminal(draw, box, rng, scale):
    x0, y0, x1, y1 = box
    mono = font("DejaVuSansMono.ttf", int(14 * scale))
    y = y0 + 8 * scale
    while y + 20 * scale < y1:
        if rng.random() < 0.2:
            draw.text((x0 + 10 * scale, y), "$ velmora-convert photos -o out -f webp -q 80", font=mono,
                      fill=(120, 220, 120))
        else:
            draw.text((x0 + 10 * scale, y), "-rw-r--r--  1 user user %9d  IMG_%04d.JPG" %
                      (rng.randint(100000, 9000000), rng.randint(1, 9999)), font=mono, fill=(220, 220, 220))
        y += 19 * scale


def screenshot(rng, size, photo):
    w, h = size
    scale = w / 1920
    top, bottom = rng.choice(((24, 60, 110), (70, 40, 90), (20, 90, 100))), (10, 12, 20)
    img = Image.new("RGB", size)
    draw = ImageDraw.Draw(img)
    for y in range(h):  # the desktop: a plain vertical gradient
        t = y / (h - 1)
        draw.line((0, y, w, y), fill=tuple(int(a + (b - a) * t) for a, b in zip(top, bottom)))
    accent = rng.choice(((61, 133, 224), (46, 160, 67), (214, 90, 49)))
    panel = int(30 * scale)
    draw.rectangle((0, 0, w, panel), fill=(30, 30, 34))
    small = font("DejaVuSans.ttf", int(13 * scale))
    for i, word in enumerate(("Activities", "Files", "Editor", "Terminal")):
        draw.text((16 * scale + i * 110 * scale, 7 * scale), word, font=small, fill=(230, 230, 230))
    draw.text((w - 120 * scale, 7 * scale), "%02d:%02d" % (rng.randint(0, 23), rng.randint(0, 59)), font=small,
              fill=(230, 230, 230))
    dock = (w / 2 - 300 * scale, h - 70 * scale, w / 2 + 300 * scale, h - 8 * scale)
    draw.rounded_rectangle(dock, radius=14 * scale, fill=(45, 45, 50))
    for i in range(9):
        cx = dock[0] + 40 * scale + i * 65 * scale
        draw.rounded_rectangle((cx - 22 * scale, dock[1] + 9 * scale, cx + 22 * scale, dock[3] - 9 * scale),
                               radius=8 * scale, fill=shade(accent, rng.randint(-60, 60)))

    def place(fw, fh):
        x = rng.uniform(0.02, 0.98 - fw) * w
        y = panel + rng.uniform(0.02, 0.9 - fh) * h
        return (int(x), int(y), int(x + fw * w), int(y + fh * h))

    viewer = window(draw, place(0.42, 0.5), "Image Viewer \u2014 photo.jpg", scale, accent, dark=True)
    vw, vh = viewer[2] - viewer[0], viewer[3] - viewer[1]
    shot = photo.resize((vw - int(40 * scale), vh - int(40 * scale)), Image.LANCZOS)
    img.paste(shot, (viewer[0] + int(20 * scale), viewer[1] + int(20 * scale)))
    terminal(draw, window(draw, place(0.36, 0.34), "Terminal", scale, (60, 60, 60), dark=True), rng, scale)
    file_list(draw, window(draw, place(0.4, 0.45), "Files \u2014 Pictures", scale, accent), rng, scale)
    editor(draw, window(draw, place(0.46, 0.58), "imaging.cpp \u2014 Editor", scale, accent), rng, scale)
    dialog(draw, window(draw, place(0.3, 0.36), "Convert Images", scale, accent), rng, scale, accent)
    return img


# ---------------------------------------------------------------------------


def build(folder, seed):
    missing = [src for _, name, pic in TUNE + UNSEEN + PNG for src in [wallpaper(name, pic)]
               if not os.path.isfile(src)]
    if missing:
        sys.exit("resize_corpus: %s is missing (install plasma-workspace-wallpapers)" % missing[0])
    for set_name, rows in (("tune", TUNE), ("unseen", UNSEEN)):
        os.makedirs(os.path.join(folder, set_name), exist_ok=True)
        for name, wall, pic in rows:
            path = os.path.join(folder, set_name, name + ".jpg")
            if not os.path.exists(path):
                as_jpeg(wallpaper(wall, pic), path)
    png = os.path.join(folder, "png")
    os.makedirs(png, exist_ok=True)
    for name, wall, pic in PNG:
        path = os.path.join(png, name + ".png")
        if not os.path.exists(path):
            shutil.copyfile(wallpaper(wall, pic), path + ".part")
            done(path + ".part", path)

    photo = None
    for name, size, offset, set_name in SCREENSHOTS:
        path = os.path.join(folder, set_name, name + ".jpg")
        png_path = os.path.join(png, name + ".png")
        if os.path.exists(path) and (set_name != "tune" or os.path.exists(png_path)):
            continue
        if photo is None:
            with Image.open(wallpaper("ColorfulCups", "2560x1600.jpg")) as im:
                photo = im.convert("RGB")
        img = screenshot(random.Random(seed * 1000 + offset), size, photo)
        img.save(path + ".part", format="JPEG", quality=95, subsampling=0)
        done(path + ".part", path)
        if set_name == "tune":
            img.save(png_path + ".part", format="PNG")
            done(png_path + ".part", png_path)

    small = os.path.join(folder, "photos1920")
    os.makedirs(small, exist_ok=True)
    for name, wall, pic in TUNE + UNSEEN:
        path = os.path.join(small, name + ".jpg")
        if pic == "2560x1600.jpg" and not os.path.exists(path):
            subprocess.run(["vips", "thumbnail", wallpaper(wall, pic), path + ".part.jpg[Q=92]", "1920"],
                           check=True)
            done(path + ".part.jpg", path)

    big_dir = os.path.join(folder, "big")
    os.makedirs(big_dir, exist_ok=True)
    path = os.path.join(big_dir, "big.jpg")
    if not os.path.exists(path):
        # The photograph's middle at 4:3, enlarged by libvips (which streams
        # it) to the size asked for.
        src = wallpaper(*BIG_SOURCE)
        with Image.open(src) as im:
            sw, sh = im.size
        cw = round(sh * BIG_SIZE[0] / BIG_SIZE[1])
        if cw > sw:
            sys.exit("resize_corpus: %s is too narrow for 4:3" % src)
        crop = os.path.join(big_dir, "crop.v")
        subprocess.run(["vips", "crop", src, crop, str((sw - cw) // 2), "0", str(cw), str(sh)], check=True)
        subprocess.run(["vips", "resize", crop, path + ".part.jpg[Q=90]", repr(BIG_SIZE[0] / cw), "--vscale",
                        repr(BIG_SIZE[1] / sh)], check=True)
        os.remove(crop)
        done(path + ".part.jpg", path)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("folder")
    ap.add_argument("--seed", type=int, default=20250115)
    a = ap.parse_args()
    build(a.folder, a.seed)


if __name__ == "__main__":
    main()
