#!/usr/bin/python3
"""Makes the run-length coded BMP files of tests/data/bmp-rle as ImageMagick,
GraphicsMagick and GIMP write them, at odd widths, each with the PNG of its
pixels as Pillow decodes them (run once; the files are kept in the
repository). Needs Debian's python3-pil, imagemagick and graphicsmagick
(scripts/install-bench-deps.sh installs them) and gimp (`apt-get install
--no-install-recommends gimp`); run it from this folder.

ImageMagick and GraphicsMagick code the padding bytes of every row as pixels
(a run that ends 3 pixels past a row of 97) and write RLE8 only; GIMP writes
RLE4 rows of an odd width with a last run of 2 that ends 1 pixel past the
row. Pillow 9.4 drops the last pixel of an RLE4 run written out with an odd
count (GIMP ends some rows with one), so every file's decoding by Pillow is
checked against GraphicsMagick's, and the pictures are drawn so that they
agree."""
import io, os, struct, subprocess, sys, tempfile
from PIL import Image, ImageDraw

SIZES = [(97, 61), (33, 7)]


def picture(w, h):
    """Bands of flat colour, a stripe of changing colours on the left (written
    out pixel by pixel), a disc, and a right edge from an even column on: a
    run of the colour that ImageMagick's table puts first (every third row),
    three colours after a run (the row after), or a run of another colour."""
    im = Image.new("RGB", (w, h), (255, 255, 255))
    d = ImageDraw.Draw(im)
    for i, y in enumerate(range(0, h, 5)):
        d.rectangle([0, y, w - 1, y + 4], fill=((i * 67) % 256, (i * 141 + 40) % 256, (i * 29 + 90) % 256))
    for y in range(h):
        for x in range(w // 4):
            im.putpixel((x, y), ((x * 40 + y * 8) % 256, (x * 16) % 256, (y * 24) % 256))
    d.ellipse([w // 3, h // 4, w - w // 6, h - 2], fill=(10, 200, 30))
    first = im.getpixel((0, 0))
    for y in range(h):
        d.line([w - 13, y, w - 1, y], fill=first if y % 3 == 0 else (230, 120, 0))
        if y % 3 == 1:
            for i, colour in enumerate([(255, 0, 0), (0, 0, 255), (250, 250, 0)]):
                im.putpixel((w - 3 + i, y), colour)
    return im


def run(*cmd):
    subprocess.run(cmd, check=True, capture_output=True)


def gimp_rle(source, target, colours):
    script = (
        '(let* ((image (car (gimp-file-load RUN-NONINTERACTIVE "{s}" "{s}"))))'
        " (gimp-image-convert-indexed image CONVERT-DITHER-NONE CONVERT-PALETTE-GENERATE {c} FALSE FALSE \"\")"
        ' (file-bmp-save2 RUN-NONINTERACTIVE image (car (gimp-image-get-active-drawable image)) "{t}" "{t}" 1 0 0)'
        " (gimp-image-delete image) (gimp-quit 0))"
    ).format(s=source, t=target, c=colours)
    with tempfile.TemporaryDirectory() as home:
        subprocess.run(["gimp-console", "-i", "-d", "-f", "-b", script], check=True, capture_output=True,
                       env=dict(os.environ, HOME=home), timeout=300)


def crossing_runs(path):
    """How many runs of the file's codes end past the end of their row."""
    d = open(path, "rb").read()
    offset = struct.unpack_from("<I", d, 10)[0]
    width = struct.unpack_from("<i", d, 18)[0]
    rle4 = struct.unpack_from("<I", d, 30)[0] == 2
    at, x, crossing = offset, 0, 0
    while at + 1 < len(d):
        count, code = d[at], d[at + 1]
        at += 2
        if count or code > 2:
            n = count or code
            crossing += x < width < x + n
            x += n
            if not count:
                written = (code + 1) // 2 if rle4 else code
                at += (written + 1) // 2 * 2
        elif code == 0:
            x = 0
        elif code == 1:
            break
        else:
            x += d[at]
            at += 2
    return crossing


def main():
    with tempfile.TemporaryDirectory() as tmp:
        made = []
        for w, h in SIZES:
            source = os.path.join(tmp, f"{w}x{h}.png")
            picture(w, h).save(source)
            size = f"{w}x{h}"
            run("/usr/bin/convert", source, "-compress", "RLE", "-type", "Palette", f"BMP3:imagemagick-rle8-{size}.bmp")
            run("/usr/bin/convert", source, "-compress", "RLE", "-type", "Palette", f"BMP:imagemagick-v5-rle8-{size}.bmp")
            run("gm", "convert", source, "-compress", "RLE", "-type", "Palette", f"BMP3:graphicsmagick-rle8-{size}.bmp")
            gimp_rle(source, f"gimp-rle8-{size}.bmp", 256)
            gimp_rle(source, f"gimp-rle4-{size}.bmp", 16)
            made += [f"{writer}-{size}.bmp" for writer in
                     ("imagemagick-rle8", "imagemagick-v5-rle8", "graphicsmagick-rle8", "gimp-rle8", "gimp-rle4")]
        for name in made:
            pillow = Image.open(name).convert("RGB")
            ppm = subprocess.run(["gm", "convert", name, "ppm:-"], check=True, capture_output=True).stdout
            if pillow.tobytes() != Image.open(io.BytesIO(ppm)).convert("RGB").tobytes():
                sys.exit(f"{name}: Pillow and GraphicsMagick decode it differently")
            pillow.save(name[:-4] + ".png")
            print(f"{name}: {os.path.getsize(name)} bytes, {crossing_runs(name)} runs cross the end of their row")


main()
