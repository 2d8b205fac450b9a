"""The JPEG decoder against djpeg, both over the same installed libjpeg.

Streams from cjpeg (baseline, progressive, restart markers, greyscale, colour with and
without chroma subsampling, optimised Huffman tables, odd sizes) and the JPEG strips that
libtiff writes (ppm2tiff -c jpeg: its tables and strip joined into one stream) decode to
djpeg's pixels, through both the output stream and the row callback.
"""
import sys
sys.dont_write_bytecode = True  # keep the source folder clean
import random

from codec_oracle import Oracle, image_bytes, read_pnm, read_tiff, write_pnm

oracle = Oracle()
rng = random.Random(7)


def compare(name, jpeg):
    """Our lines against djpeg's pixels for one JPEG stream."""
    with open(oracle.path("cmp.jpg"), "wb") as f:
        f.write(jpeg)
    status, pnm, err = oracle.tool("djpeg", "-pnm", oracle.path("cmp.jpg"))
    if not oracle.check(status == 0, "djpeg %s: %s" % (name, err)):
        return
    width, height, samples, pixels = read_pnm(pnm)
    status, out, err = oracle.codec("jpeg-decode", jpeg)
    oracle.check(status == 0 and out == pixels,
                 "%s: status %d, %d of %d bytes, %s" % (name, status, len(out), len(pixels), err.strip()))
    status, rows, err = oracle.codec("jpeg-rows", jpeg)
    oracle.check(status == 0 and rows == pixels and ("rows %d" % height) in err, "%s by rows: %s" % (name, err.strip()))
    for chunk in ((0, 1, 4096) if name.startswith("progressive") else ()):
        status, out, err = oracle.codec("jpeg-decode", jpeg, "--chunk", chunk)
        oracle.check(status == 0 and out == pixels, "%s in pieces of %d: %s" % (name, chunk, err.strip()))


sources = [
    ("colour 120x80", 120, 80, 3, image_bytes(120, 80, 3, rng)),
    ("grey 64x48", 64, 48, 1, image_bytes(64, 48, 1, rng)),
    ("colour 17x9", 17, 9, 3, rng.randbytes(17 * 9 * 3)),
    ("colour 1x1", 1, 1, 3, b"\x10\x80\xf0"),
]
variants = [
    ("baseline", []),
    ("progressive", ["-progressive"]),
    ("restart every row", ["-restart", "1"]),
    ("restart every 5 blocks", ["-restart", "5B"]),
    ("optimised", ["-optimize"]),
    ("no subsampling", ["-sample", "1x1", "-quality", "95"]),
    ("2x2 subsampling", ["-sample", "2x2", "-quality", "40"]),
    ("greyscale", ["-grayscale"]),
]
for sname, width, height, samples, pixels in sources:
    write_pnm(oracle.path("in.pnm"), width, height, samples, pixels)
    for vname, options in variants:
        status, jpeg, err = oracle.tool("cjpeg", *options, oracle.path("in.pnm"))
        if oracle.check(status == 0, "cjpeg %s %s: %s" % (vname, sname, err)):
            compare("%s %s" % (vname, sname), jpeg)

# libtiff's JPEG strips: the strip holds the scan, the JPEGTables tag the tables.
for sname, width, height, samples, pixels in sources[:2]:
    write_pnm(oracle.path("in.pnm"), width, height, samples, pixels)
    for mode in ("jpeg", "jpeg:r"):
        status, _, err = oracle.tool("ppm2tiff", "-c", mode, "-r", height, oracle.path("in.pnm"), oracle.path("j.tif"))
        if not oracle.check(status == 0, "ppm2tiff -c %s %s: %s" % (mode, sname, err)):
            continue
        tags, strips = read_tiff(oracle.path("j.tif"))
        stream = strips[0]
        if 347 in tags:
            stream = tags[347][:-2] + stream[2:]  # tables without their EOI, scan without its SOI
        compare("libtiff %s strip %s" % (mode, sname), stream)

# Not JPEG, and cut short: the library's error.
for name, data in (("not JPEG", b"GIF89a" + bytes(100)), ("empty", b"")):
    status, out, err = oracle.codec("jpeg-decode", data)
    oracle.check(status == 1 and out == b"" and "DecompressionException: JPEG Library error" in err, "%s: %s" % (name, err))
status, jpeg, _ = oracle.tool("cjpeg", oracle.path("in.pnm"))
status, out, err = oracle.codec("jpeg-decode", jpeg[:len(jpeg) // 2])
oracle.check(status == 1 and "JPEG Library error" in err, "a JPEG cut short: %s" % err)

oracle.finish()
