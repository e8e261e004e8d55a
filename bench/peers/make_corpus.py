"""Builds the benchmark corpus reproducibly from a seed.

Photo-like pictures: a smooth colour backdrop (rotated linear and radial
gradients per channel), a few dozen shapes with hard and soft edges, a
mid-frequency texture and a fine film grain. Every random choice comes from
random.Random(seed), so the same seed gives the same files byte for byte with
the same Pillow version.

Usage: make_corpus.py FOLDER [--seed N] [--photos N] [--smalls N] [--big]
                        [--real N] [--mixed N] [--tiny N]
  FOLDER/photos/pNN.jpg    N photos of 2560 x 1664 (4.26 MP), JPEG quality 92
  FOLDER/smalls/sNNN.jpg|png  N images of 256 x 256, two in three JPEG, one PNG
  FOLDER/real/NAME.jpg     up to N camera photographs of 2560 x 1600 as Debian's
                           plasma-workspace-wallpapers ships them (copied as they are)
  FOLDER/mixed/mNNN.png|jpg|bmp  N crops of 256 x 256 from those photographs,
                           saved as PNG, JPEG (quality 90) and BMP in turn
  FOLDER/tiny/dNN/tNNNNN.png  N pictures of 32 x 32 (reduced crops of the
                           photographs) in 100 folders
  FOLDER/big/big.jpg       one JPEG of about 100 MP (with --big; needs the p00 photo
                           and libvips' command line)
"""

import argparse
import math
import os
import random
import shutil
import subprocess
import sys

from PIL import Image, ImageChops, ImageDraw, ImageFilter

PHOTO_SIZE = (2560, 1664)
SMALL_SIZE = (256, 256)
BIG_PIXELS = 100_000_000


def channel_gradient(rng, size):
    """One smooth 8-bit channel: a rotated linear or a radial gradient,
    stretched to a random range."""
    if rng.random() < 0.6:
        g = Image.linear_gradient("L").rotate(rng.uniform(0, 360), resample=Image.BILINEAR,
                                              expand=True)
        # Cut the middle out so the rotated corners do not show.
        w, h = g.size
        g = g.crop((w // 4, h // 4, w - w // 4, h - h // 4))
    else:
        g = Image.radial_gradient("L")
        cx, cy = rng.uniform(0.2, 0.8) * 256, rng.uniform(0.2, 0.8) * 256
        g = g.crop((int(cx) - 128, int(cy) - 128, int(cx) + 128, int(cy) + 128))
    g = g.resize(size, Image.BICUBIC)
    lo = rng.randint(0, 120)
    hi = rng.randint(136, 255)
    return g.point(lambda v: lo + (hi - lo) * v // 255)


def random_colour(rng):
    return (rng.randint(0, 255), rng.randint(0, 255), rng.randint(0, 255))


def photo(rng, size, shapes):
    w, h = size
    img = Image.merge("RGB", [channel_gradient(rng, size) for _ in range(3)])

    # Shapes: some hard-edged, some soft, each drawn and pasted within its
    # own box through its own mask.
    for _ in range(shapes):
        cx, cy = rng.uniform(0, w), rng.uniform(0, h)
        r = rng.uniform(0.03, 0.25) * min(w, h)
        opacity = rng.randint(120, 255)
        kind = rng.random()
        blur = rng.uniform(1.0, 6.0) * w / 2560 + 0.5 if rng.random() < 0.5 else 0
        if kind < 0.8:
            x0, y0, x1, y1 = cx - 1.3 * r, cy - 1.3 * r, cx + 1.3 * r, cy + 1.3 * r
        else:
            ax, ay, bx, by = (rng.uniform(0, w), rng.uniform(0, h), rng.uniform(0, w),
                              rng.uniform(0, h))
            x0, y0, x1, y1 = min(ax, bx) - r, min(ay, by) - r, max(ax, bx) + r, max(ay, by) + r
        pad = int(3 * blur) + 2
        bx0, by0 = max(0, int(x0) - pad), max(0, int(y0) - pad)
        bx1, by1 = min(w, int(x1) + pad), min(h, int(y1) + pad)
        if bx1 - bx0 < 2 or by1 - by0 < 2:
            continue
        box = (bx1 - bx0, by1 - by0)
        mask = Image.new("L", box, 0)
        d = ImageDraw.Draw(mask)
        if kind < 0.4:
            d.ellipse((cx - r - bx0, cy - r * rng.uniform(0.4, 1.0) - by0, cx + r - bx0,
                       cy + r - by0), fill=opacity)
        elif kind < 0.8:
            n = rng.randint(3, 7)
            pts = []
            for k in range(n):
                a = 2 * math.pi * k / n + rng.uniform(-0.3, 0.3)
                rr = r * rng.uniform(0.5, 1.2)
                pts.append((cx + rr * math.cos(a) - bx0, cy + rr * math.sin(a) - by0))
            d.polygon(pts, fill=opacity)
        else:
            d.line((ax - bx0, ay - by0, bx - bx0, by - by0), fill=opacity,
                   width=max(1, int(r / 10)))
        if blur:
            mask = mask.filter(ImageFilter.GaussianBlur(blur))
        # A shaded fill: the shape carries a gradient of its own.
        shade = channel_gradient(rng, box)
        fill = ImageChops.multiply(Image.new("RGB", box, random_colour(rng)),
                                   Image.merge("RGB", [shade, shade, shade]))
        fill = ImageChops.add(fill, Image.new("RGB", box, (60, 60, 60)))
        img.paste(fill, (bx0, by0), mask)

    # Lens softness, then a mid-frequency texture (like foliage or fabric).
    img = img.filter(ImageFilter.GaussianBlur(0.6))
    tw, th = max(2, w // 6), max(2, h // 6)
    texture = Image.frombytes("RGB", (tw, th), rng.randbytes(tw * th * 3)).resize(size, Image.BICUBIC)
    texture = texture.point(lambda v: 128 + (v - 128) * 12 // 128)
    img = ImageChops.add(img, texture, 1.0, -128)

    # Fine grain, as from a sensor.
    grain = Image.frombytes("RGB", size, rng.randbytes(w * h * 3))
    grain = grain.point(lambda v: 128 + (v - 128) * 7 // 128)
    return ImageChops.add(img, grain, 1.0, -128)


# Debian's plasma-workspace-wallpapers: its 2560 x 1600 JPEGs are camera
# photographs, all but Autumn (a painting).
WALLPAPERS = "/usr/share/wallpapers"
NOT_PHOTOGRAPHS = {"Autumn"}
MIXED_SIZE = (256, 256)
TINY_SIZE = (32, 32)
TINY_FOLDERS = 100


def real_photographs():
    """The wallpaper package's photographs, sorted by name: [(name, path)]."""
    found = []
    if os.path.isdir(WALLPAPERS):
        for name in sorted(os.listdir(WALLPAPERS)):
            path = os.path.join(WALLPAPERS, name, "contents", "images", "2560x1600.jpg")
            if name not in NOT_PHOTOGRAPHS and os.path.isfile(path):
                found.append((name, path))
    return found


def random_crop(rng, sources, size):
    """A crop of `size` at a random place of a random photograph (opened
    images, cached in `sources`)."""
    name, im = rng.choice(sources)
    x = rng.randrange(0, im.width - size[0] + 1)
    y = rng.randrange(0, im.height - size[1] + 1)
    return im.crop((x, y, x + size[0], y + size[1]))


def write_atomically(img, path, **params):
    tmp = path + ".part"
    img.save(tmp, **params)
    os.replace(tmp, path)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("folder")
    ap.add_argument("--seed", type=int, default=20250115)
    ap.add_argument("--photos", type=int, default=16)
    ap.add_argument("--smalls", type=int, default=500)
    ap.add_argument("--big", action="store_true")
    ap.add_argument("--real", type=int, default=0)
    ap.add_argument("--mixed", type=int, default=0)
    ap.add_argument("--tiny", type=int, default=0)
    a = ap.parse_args()

    photos = os.path.join(a.folder, "photos")
    smalls = os.path.join(a.folder, "smalls")
    os.makedirs(photos, exist_ok=True)
    os.makedirs(smalls, exist_ok=True)

    for i in range(a.photos):
        path = os.path.join(photos, "p%02d.jpg" % i)
        rng = random.Random(a.seed * 1000 + i)
        if not os.path.exists(path):
            write_atomically(photo(rng, PHOTO_SIZE, 40), path, format="JPEG", quality=92)
            print("corpus: " + path, file=sys.stderr)

    for i in range(a.smalls):
        ext = "png" if i % 3 == 2 else "jpg"
        path = os.path.join(smalls, "s%03d.%s" % (i, ext))
        rng = random.Random(a.seed * 1000 + 500000 + i)
        if not os.path.exists(path):
            img = photo(rng, SMALL_SIZE, 8)
            if ext == "png":
                write_atomically(img, path, format="PNG")
            else:
                write_atomically(img, path, format="JPEG", quality=90)

    if a.real or a.mixed or a.tiny:
        make_real_sets(a)

    if a.big:
        big_dir = os.path.join(a.folder, "big")
        os.makedirs(big_dir, exist_ok=True)
        path = os.path.join(big_dir, "big.jpg")
        if not os.path.exists(path):
            # About 100 MP: the first photo enlarged by libvips, which streams
            # it (Pillow would need the whole picture in memory several times).
            scale = math.sqrt(BIG_PIXELS / (PHOTO_SIZE[0] * PHOTO_SIZE[1])) * 1.001
            subprocess.run(["vips", "resize", os.path.join(photos, "p00.jpg"), path + ".part.jpg[Q=90]",
                            "%.6f" % scale], check=True)
            os.replace(path + ".part.jpg", path)
            print("corpus: " + path, file=sys.stderr)


def make_real_sets(a):
    found = real_photographs()
    if not found:
        sys.exit("make_corpus: no photographs in %s (install plasma-workspace-wallpapers)" % WALLPAPERS)
    real = os.path.join(a.folder, "real")
    os.makedirs(real, exist_ok=True)
    for name, src in found[:a.real]:
        path = os.path.join(real, name + ".jpg")
        if not os.path.exists(path):
            shutil.copyfile(src, path + ".part")
            os.replace(path + ".part", path)

    sources = None

    def opened():
        nonlocal sources
        if sources is None:
            sources = []
            for name, src in found:
                with Image.open(src) as im:
                    sources.append((name, im.convert("RGB")))
        return sources

    mixed = os.path.join(a.folder, "mixed")
    os.makedirs(mixed, exist_ok=True)
    kinds = (("png", {"format": "PNG"}), ("jpg", {"format": "JPEG", "quality": 90}),
             ("bmp", {"format": "BMP"}))
    for i in range(a.mixed):
        ext, params = kinds[i % 3]
        path = os.path.join(mixed, "m%03d.%s" % (i, ext))
        if not os.path.exists(path):
            rng = random.Random(a.seed * 1000 + 700000 + i)
            write_atomically(random_crop(rng, opened(), MIXED_SIZE), path, **params)

    tiny = os.path.join(a.folder, "tiny")
    for i in range(a.tiny):
        folder = os.path.join(tiny, "d%02d" % (i % TINY_FOLDERS))
        path = os.path.join(folder, "t%05d.png" % i)
        if not os.path.exists(path):
            os.makedirs(folder, exist_ok=True)
            rng = random.Random(a.seed * 1000 + 800000 + i)
            side = rng.choice((32, 64, 128, 256))
            crop = random_crop(rng, opened(), (side, side)).resize(TINY_SIZE, Image.BILINEAR)
            write_atomically(crop, path, format="PNG")


if __name__ == "__main__":
    main()
