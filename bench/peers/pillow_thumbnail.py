"""Reduces pictures the way a Python script does it with Pillow: one file after
another, Image.thumbnail (which lets libjpeg decode a JPEG smaller while at
least twice the size asked for remains) with the Lanczos filter, then a JPEG
at the quality given with optimised Huffman tables, as velmora-convert writes
them.

Usage: pillow_thumbnail.py EDGE QUALITY OUTPUT_FOLDER FILE...
"""

import os
import sys

from PIL import Image


def main():
    edge, quality, out_dir = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    failed = 0
    for src in sys.argv[4:]:
        try:
            with Image.open(src) as im:
                im.thumbnail((edge, edge), Image.LANCZOS)
                if im.mode not in ("RGB", "L"):
                    im = im.convert("RGB")
                name = os.path.splitext(os.path.basename(src))[0] + ".jpg"
                im.save(os.path.join(out_dir, name), format="JPEG", quality=quality, optimize=True)
        except Exception as e:  # one bad file does not stop the batch
            failed += 1
            print("Error: %s - %s" % (os.path.basename(src), e), file=sys.stderr)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
