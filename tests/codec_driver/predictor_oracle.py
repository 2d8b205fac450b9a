"""The horizontal predictor against libtiff's differencing, 1 to 4 eight-bit samples.

- libtiff's predictor-2 LZW strips (tiffcp -c lzw:2) decode, through our LZW decoder and our
  predictor, to the image; and our differences equal libtiff's byte for byte.
- Our differences, LZW-encoded in a TIFF with predictor 2, are read back by libtiff unchanged.
"""
import sys
sys.dont_write_bytecode = True  # keep the source folder clean
import random

from codec_oracle import Oracle, image_bytes, read_tiff, write_tiff

oracle = Oracle()
rng = random.Random(2)

for samples in (1, 2, 3, 4):
    for width, height in ((1, 3), (97, 41), (300, 20)):
        name = "%d samples %dx%d" % (samples, width, height)
        pixels = image_bytes(width, height, samples, rng)
        geometry = ("--colors", samples, "--columns", width)

        # libtiff differences and encodes.
        write_tiff(oracle.path("plain.tif"), width, height, samples, pixels)
        status, _, err = oracle.tool("tiffcp", "-c", "lzw:2", "-r", height, oracle.path("plain.tif"), oracle.path("pred.tif"))
        if not oracle.check(status == 0, "tiffcp -c lzw:2 %s: %s" % (name, err)):
            continue
        tags, strips = read_tiff(oracle.path("pred.tif"))
        oracle.check(tags.get(317) == [2] and len(strips) == 1, "%s: one predictor-2 strip" % name)
        status, differences, err = oracle.codec("lzw-decode", strips[0])
        status2, decoded, err2 = oracle.codec("predict-decode", differences, *geometry)
        oracle.check(status == 0 and status2 == 0 and decoded == pixels,
                     "undoing libtiff's prediction of %s: %s %s" % (name, err.strip(), err2.strip()))
        status, ours, err = oracle.codec("predict-encode", pixels, *geometry)
        oracle.check(status == 0 and ours == differences, "differencing %s differs from libtiff's" % name)

        # We difference and encode, libtiff decodes.
        status, packed, err = oracle.codec("lzw-encode", ours)
        write_tiff(oracle.path("ours.tif"), width, height, samples, packed, compression=5, predictor=2)
        status, _, err = oracle.tool("tiffcp", "-c", "none", oracle.path("ours.tif"), oracle.path("back.tif"))
        if oracle.check(status == 0 and err.strip() == "", "tiffcp reading our %s: %s" % (name, err.strip())):
            _, strips = read_tiff(oracle.path("back.tif"))
            oracle.check(b"".join(strips) == pixels, "libtiff undid our prediction of %s to other bytes" % name)

oracle.finish()
