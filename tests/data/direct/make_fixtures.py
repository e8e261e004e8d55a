#!/usr/bin/python3
"""Makes the small PNG and JPEG files of tests/data/direct (run once; the
files are kept in the repository). Needs Debian's python3-pil and vips."""
import io, os, struct, subprocess, zlib
from PIL import Image, ImageCms, PngImagePlugin

W, H = 23, 17  # odd sizes: partial JPEG blocks and MCUs


def picture(mode="RGB"):
    im = Image.new("RGB", (W, H))
    im.putdata([((x * 11 + y * 3) % 256, (y * 15) % 256, (x * y * 7) % 256) for y in range(H) for x in range(W)])
    if mode == "RGBA":
        im = im.convert("RGBA")
        im.putalpha(Image.frombytes("L", (W, H), bytes((x * 12) % 256 for y in range(H) for x in range(W))))
    elif mode != "RGB":
        im = im.convert(mode)
    return im


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def with_chunk(png, kind, data):
    at = 8 + 25  # after IHDR
    return png[:at] + chunk(kind, data) + png[at:]


def png_bytes(im, **kw):
    out = io.BytesIO()
    im.save(out, "PNG", **kw)
    return out.getvalue()


def jpeg_bytes(im, **kw):
    out = io.BytesIO()
    im.save(out, "JPEG", quality=90, **kw)
    return out.getvalue()


def put(name, data):
    with open(name, "wb") as f:
        f.write(data)


srgb = ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB")).tobytes()
rgb = picture()

put("rgb.png", png_bytes(rgb))
put("rgba.png", png_bytes(picture("RGBA")))
put("grey.png", png_bytes(picture("L")))
put("grey_alpha.png", png_bytes(picture("LA")))
put("palette.png", png_bytes(rgb.quantize(40)))
put("palette_transparent.png", png_bytes(rgb.quantize(40), transparency=3))
put("rgb_transparent_colour.png", png_bytes(rgb, transparency=(0, 0, 0)))
put("grey_transparent_colour.png", png_bytes(picture("L"), transparency=0))
put("rgb_profile.png", png_bytes(rgb, icc_profile=srgb))
put("rgba_profile.png", png_bytes(picture("RGBA"), icc_profile=srgb))
put("rgb_dpi.png", png_bytes(rgb, dpi=(300, 150)))
put("rgb_gamma.png", with_chunk(png_bytes(rgb), b"gAMA", struct.pack(">I", 45455)))
put("rgb_aspect.png", with_chunk(png_bytes(rgb), b"pHYs", struct.pack(">IIB", 2, 3, 0)))
put("grey_1bit.png", png_bytes(picture("1")))
put("rgb_exif.png", png_bytes(rgb, exif=b"Exif\0\0II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0\x06\0\0\0\0\0\0\0"))
info = PngImagePlugin.PngInfo()
info.add_itxt("XML:com.adobe.xmp", '<x:xmpmeta xmlns:x="adobe:ns:meta/"/>')
put("rgb_xmp.png", png_bytes(rgb, pnginfo=info))
subprocess.run(["vips", "pngsave", "rgb.png", "rgb_interlaced.png", "--interlace"], check=True)
subprocess.run(["vips", "pngsave", "rgb.png", "rgb_16bit.png", "--bitdepth", "16"], check=True)

put("rgb.jpg", jpeg_bytes(rgb))
put("rgb_444_progressive.jpg", jpeg_bytes(rgb, subsampling=0, progressive=True))
put("grey.jpg", jpeg_bytes(picture("L")))
put("rgb_profile.jpg", jpeg_bytes(rgb, icc_profile=srgb))
put("rgb_dpi.jpg", jpeg_bytes(rgb, dpi=(300, 150)))
put("rgb_cmyk.jpg", jpeg_bytes(picture("CMYK")))
put("rgb_exif.jpg", jpeg_bytes(rgb, exif=b"Exif\0\0II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0\x06\0\0\0\0\0\0\0"))
plain = bytearray(jpeg_bytes(rgb))
jfif = plain.find(b"JFIF\0")
cm = bytearray(plain)
cm[jfif + 7 : jfif + 12] = bytes([2]) + struct.pack(">HH", 40, 20)
put("rgb_dpcm.jpg", bytes(cm))
aspect = bytearray(plain)
aspect[jfif + 7 : jfif + 12] = bytes([0]) + struct.pack(">HH", 2, 3)
put("rgb_aspect.jpg", bytes(aspect))

# Damaged files.
good_png = png_bytes(rgb)
idat = good_png.find(b"IDAT")
put("damaged_cut_in_pixels.png", good_png[: idat + 40])
put("damaged_cut_before_end.png", good_png[: good_png.find(b"IEND") - 4])
bad_crc = bytearray(good_png)
bad_crc[idat + 10] ^= 0x55
put("damaged_checksum.png", bytes(bad_crc))
good_jpeg = jpeg_bytes(rgb)
put("damaged_cut.jpg", good_jpeg[: len(good_jpeg) * 2 // 3])
corrupt = bytearray(good_jpeg)
sos = corrupt.find(b"\xff\xda")
corrupt[sos + 30 : sos + 34] = b"\xff\xd0\x00\x00"
put("damaged_data.jpg", bytes(corrupt))
