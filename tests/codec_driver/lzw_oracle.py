"""TIFF LZW against libtiff.

- libtiff's LZW strips (ppm2tiff -c lzw, one strip) decode byte for byte, also strips long
  enough for libtiff to clear its table several times, in any size of input pieces, to a
  stream and into a byte vector alike.
- The encoder's output in a one-strip TIFF (early change, the TIFF flavour) is read back by
  libtiff (tiffcp -c none) unchanged and without complaint.
"""
import sys
sys.dont_write_bytecode = True  # keep the source folder clean
import random

from codec_oracle import Oracle, image_bytes, read_tiff, write_pnm, write_tiff

oracle = Oracle()
rng = random.Random(5)

images = [
    ("grey 1x1", 1, 1, 1, image_bytes(1, 1, 1, rng)),
    ("grey 300x200", 300, 200, 1, image_bytes(300, 200, 1, rng)),
    ("rgb 257x130", 257, 130, 3, image_bytes(257, 130, 3, rng)),
    ("rgb noise 200x100", 200, 100, 3, rng.randbytes(200 * 100 * 3)),
    ("grey flat 512x512", 512, 512, 1, bytes(512 * 512)),
    ("grey almost flat 640x300", 640, 300, 1, image_bytes(640, 300, 1, rng, noise=1)),
]

for name, width, height, samples, pixels in images:
    # libtiff encodes, we decode.
    write_pnm(oracle.path("in.pnm"), width, height, samples, pixels)
    status, _, err = oracle.tool("ppm2tiff", "-c", "lzw", "-r", height, oracle.path("in.pnm"), oracle.path("lzw.tif"))
    if not oracle.check(status == 0, "ppm2tiff %s: %s" % (name, err)):
        continue
    tags, strips = read_tiff(oracle.path("lzw.tif"))
    oracle.check(tags[259] == [5] and len(strips) == 1, "%s: one LZW strip" % name)
    for chunk in ([None, 0, 1, 4096] if name == "grey 300x200" else [None]):
        for into in (0, 1):
            options = ("--into", into) + (() if chunk is None else ("--chunk", chunk))
            status, out, err = oracle.codec("lzw-decode", strips[0], *options)
            oracle.check(status == 0 and out == pixels,
                         "decoding libtiff's %s (chunk %s, into %d): status %d, %d of %d bytes, %s"
                         % (name, chunk, into, status, len(out), len(pixels), err.strip()))

    # We encode, libtiff decodes.
    status, packed, err = oracle.codec("lzw-encode", pixels)
    write_tiff(oracle.path("ours.tif"), width, height, samples, packed, compression=5)
    status, _, err = oracle.tool("tiffcp", "-c", "none", oracle.path("ours.tif"), oracle.path("plain.tif"))
    ok = oracle.check(status == 0 and err.strip() == "", "tiffcp reading our %s: %s" % (name, err.strip()))
    if ok:
        _, strips = read_tiff(oracle.path("plain.tif"))
        oracle.check(b"".join(strips) == pixels, "libtiff decoded our %s to other bytes" % name)

oracle.finish()
