"""Builds the benchmark corpus reproducibly from a seed.

Photo-like pictures: a smooth colour backdrop (rotated linear and radial
gradients per channel), a few dozen shapes with hard and soft edges, a
mid-frequency texture and a fine film grain. Every random choice comes from
random.Random(seed), so the same seed gives the same files byte for byte with
the same Pillow version.

Usage: make_corpus.py FOLDER [--seed N] [--photos N] [--smalls N] [--big]
                        [--real N] [--mixed N] [--tiny N] [--smooth-big]
  FOLDER/photos/pNN.jpg    N photos of 2560 x 1664 (4.26 MP), JPEG quality 92
  FOLDER/smalls/sNNN.jpg|png  N images of 256 x 256, two in three JPEG, one PNG
  FOLDER/real/KIND-NAME.*  up to N real pictures from Debian packages, of four kinds:
                           camera photographs of 2560 x 1600 (plasma-workspace-wallpapers'
                           JPEGs as they are), digital art (wallpapers of plasma,
                           desktop-base and GNOME at 2560 x 1600, as PNG), screenshots and
                           diagrams (gimp-help-en, qtbase5-doc-html, as they are)
  FOLDER/heldout/KIND-NAME.*  every third picture of each kind, kept out of "real"
  FOLDER/mixed/mNNN.png|jpg|bmp  N crops of 256 x 256 from those photographs,
                           saved as PNG, JPEG (quality 90) and BMP in turn
  FOLDER/tiny/dNN/tNNNNN.png  N pictures of 32 x 32 (reduced crops of the
                           photographs) in 100 folders
  FOLDER/big/big.jpg       one JPEG of about 100 MP (with --big; needs the p00 photo
                           and libvips' command line)
  FOLDER/smoothbig/enlarged.jpg  the first photograph enlarged 4.7 times (about 90 MP,
                           smooth), JPEG quality 95 (with --smooth-big)
"""

import argparse
import math
import os
import random
import re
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


# The real pictures, from Debian packages (scripts/install-bench-deps.sh), by
# kind: PNG's compressors fare differently on a camera's noise, on smooth
# digital art, on screenshots and on diagrams, so that a strategy tuned on
# one kind cannot hide a loss on another.
WALLPAPERS = "/usr/share/wallpapers"
# plasma-workspace-wallpapers: these ship a 2560 x 1600 JPEG, as it is taken.
PHOTOGRAPHS = ("BytheWater", "ColdRipple", "ColorfulCups", "DarkestHour", "EveningGlow", "FallenLeaf",
               "Grey", "Kite", "OneStandsOut", "Path", "summer_1am")
# Digital paintings and renderings, from their largest file (or SVG) at 2560 x 1600:
# plasma-workspace-wallpapers, desktop-base (SVG) and gnome-backgrounds (WebP).
ART = ["%s/%s" % (WALLPAPERS, n) for n in (
    "Altai", "Autumn", "Canopee", "Cascade", "Cluster", "Elarun", "Flow", "FlyingKonqui", "Honeywave",
    "IceCold", "Kay", "Kokkini", "MilkyWay", "Opal", "PastelHills", "Patak", "SafeLanding", "Shell",
    "Volna", "homeworld", "emerald", "moonlight", "SoftWaves", "Joy", "FuturePrototype", "SpaceFun")] + \
    ["/usr/share/backgrounds/gnome/%s.webp" % n for n in (
        "adwaita-l", "wood-d", "pixels-l", "truchet-d", "symbolic-l", "licorice-d")]
ART_SIZE = (2560, 1600)
GIMP_HELP = "/usr/share/gimp/2.0/help/en/images"
QT_DOC = "/usr/share/qt5/doc"
# Documentation screenshots and diagrams (gimp-help-en, qtbase5-doc-html), as shipped.
SCREENSHOTS = [GIMP_HELP + "/using/" + n for n in ("single-window.png", "multi-window.png",
                                                   "image-window-single.png")] + \
    [QT_DOC + "/" + n for n in ("qtwidgets/images/imageviewer-example.png", "qtwidgets/images/mainwindow-demo.png",
                                "qtwidgets/images/regularexpression-example.png",
                                "qmake/images/qmake-precompile-ui.png", "qtwidgets/images/windows-style2.png",
                                "qtsql/images/masterdetail-example.png")]
DIAGRAMS = [GIMP_HELP + "/glossary/companding-curves-compared.png"] + \
    [QT_DOC + "/" + n for n in ("qtcore/images/statemachine-button-history.png",
                                "qtcore/images/statemachine-customevents2.png",
                                "qtcore/images/statemachine-finished.png", "qtcore/images/statemachine-parallel.png",
                                "qtwidgets/images/signals-n-slots-aw-nat.png", "qtwidgets/images/modelview-models.png",
                                "qtnetwork/images/roaming-states.png",
                                "qtwidgets/images/addressbook-tutorial-part2-signals-and-slots.png")]
# Every third picture of each kind (in the order above) is held out: the set
# "heldout" checks on pictures that no tuning looked at.
HELD_OUT_EVERY = 3
MIXED_SIZE = (256, 256)
TINY_SIZE = (32, 32)
TINY_FOLDERS = 100
# A photograph enlarged 4.7 times (about 90 MP): a large and smooth picture.
SMOOTH_BIG_SCALE = 4.7


def photograph_path(name):
    return os.path.join(WALLPAPERS, name, "contents", "images", "2560x1600.jpg")


def real_photographs():
    """The wallpaper package's photographs: [(name, path)]."""
    return [(n, photograph_path(n)) for n in PHOTOGRAPHS if os.path.isfile(photograph_path(n))]


def art_source(entry):
    """The largest picture of a wallpaper folder (its SVG where it has one),
    or the file itself."""
    if os.path.isfile(entry):
        return entry
    images = os.path.join(entry, "contents", "images")
    if not os.path.isdir(images):
        return None
    names = sorted(os.listdir(images))
    svg = [n for n in names if n.endswith(".svg")]
    if svg:
        return os.path.join(images, svg[0])
    size = lambda n: [int(v) for v in re.findall(r"\d+", n)[:2]] or [0, 0]
    best = max(names, key=lambda n: size(n)[0] * size(n)[1], default=None)
    return os.path.join(images, best) if best else None


def kind_name(entry):
    base = os.path.basename(entry)
    return os.path.splitext(base)[0] if os.path.isfile(entry) and "." in base else base


def real_pictures():
    """[(kind, name, path)] of every real picture present, in table order."""
    found = [("photo", n, p) for n, p in real_photographs()]
    for entry in ART:
        src = art_source(entry)
        if src:
            found.append(("art", kind_name(entry), src))
    for kind, paths in (("screen", SCREENSHOTS), ("diagram", DIAGRAMS)):
        found += [(kind, kind_name(p), p) for p in paths if os.path.isfile(p)]
    return found


def render_art(src, path):
    """`src` reduced (or an SVG rendered) to cover ART_SIZE, cropped at its
    centre, opaque RGB, as PNG."""
    tmp = path + ".part.v"
    subprocess.run(["vips", "thumbnail", src, tmp, str(ART_SIZE[0]), "--height", str(ART_SIZE[1]),
                    "--crop", "centre", "--size", "both"], check=True)
    bands = subprocess.run(["vipsheader", "-f", "bands", tmp], capture_output=True, text=True,
                           check=True).stdout.strip()
    if bands == "4":
        subprocess.run(["vips", "flatten", tmp, path + ".part.png"], check=True)
    else:
        subprocess.run(["vips", "copy", tmp, path + ".part.png"], check=True)
    os.remove(tmp)
    os.replace(path + ".part.png", path)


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
    ap.add_argument("--smooth-big", action="store_true")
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

    if a.real or a.mixed or a.tiny or a.smooth_big:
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
    if a.real:
        made = {"real": 0, "heldout": 0}
        seen = {}
        for kind, name, src in real_pictures():
            index = seen.get(kind, 0)
            seen[kind] = index + 1
            set_name = "heldout" if index % HELD_OUT_EVERY == HELD_OUT_EVERY - 1 else "real"
            if made[set_name] >= a.real:
                continue
            made[set_name] += 1
            folder = os.path.join(a.folder, set_name)
            os.makedirs(folder, exist_ok=True)
            ext = ".png" if kind == "art" else os.path.splitext(src)[1]
            path = os.path.join(folder, "%s-%s%s" % (kind, name, ext))
            if os.path.exists(path):
                continue
            if kind == "art":
                render_art(src, path)
            else:
                shutil.copyfile(src, path + ".part")
                os.replace(path + ".part", path)
            print("corpus: " + path, file=sys.stderr)

    if a.smooth_big:
        folder = os.path.join(a.folder, "smoothbig")
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "enlarged.jpg")
        if not os.path.exists(path):
            # The first photograph, enlarged by libvips (which streams it).
            subprocess.run(["vips", "resize", found[0][1], path + ".part.jpg[Q=95]", str(SMOOTH_BIG_SCALE)],
                           check=True)
            os.replace(path + ".part.jpg", path)
            print("corpus: " + path, file=sys.stderr)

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
