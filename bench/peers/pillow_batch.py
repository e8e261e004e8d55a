"""A batch converter the way a Python script does it with Pillow: one file
after another, the same pixel rules and encoder parameters as velmora-convert.

Usage: pillow_batch.py FORMAT QUALITY OUTPUT_FOLDER FILE...
An argument @LIST stands for the paths in the file LIST, one a line.
"""

import os
import sys

from PIL import Image


def convert(src, fmt, quality, out_dir):
    with Image.open(src) as im:
        if im.mode in ("RGBA", "LA") and fmt == "JPEG":
            bg = Image.new("RGB", im.size, (255, 255, 255))
            if im.mode == "RGBA":
                bg.paste(im, mask=im.split()[3])
            else:
                bg.paste(im)
            im = bg
        elif im.mode not in ("RGB", "RGBA"):
            im = im.convert("RGB")

        params = {}
        if fmt == "JPEG":
            params = {"quality": quality, "optimize": True}
        elif fmt == "PNG":
            params = {"optimize": True}
        elif fmt == "WEBP":
            params = {"quality": quality, "lossless": False}

        name = os.path.splitext(os.path.basename(src))[0] + "." + fmt.lower()
        im.save(os.path.join(out_dir, name), format=fmt, **params)


def main():
    fmt, quality, out_dir = sys.argv[1].upper(), int(sys.argv[2]), sys.argv[3]
    sources = []
    for arg in sys.argv[4:]:
        if arg.startswith("@"):
            with open(arg[1:]) as f:
                sources += [line.rstrip("\n") for line in f if line.strip()]
        else:
            sources.append(arg)
    failed = 0
    for src in sources:
        try:
            convert(src, fmt, quality, out_dir)
        except Exception as e:  # one bad file does not stop the batch
            failed += 1
            print("Error: %s - %s" % (os.path.basename(src), e), file=sys.stderr)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
