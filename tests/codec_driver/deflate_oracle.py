"""Raw Deflate against Python's zlib (wbits -15, no header, no checksum).

- Every stream zlib writes (levels 0 to 9, every strategy, small windows and memory levels,
  streams flushed in pieces) decodes to its data, leaving the bytes after it unread, whatever
  the size of the pieces in which the input arrives, to a stream and into a byte vector alike.
- zlib reads everything the encoder writes back unchanged.
- Where zlib accepts a damaged stream, the decoder gives the same bytes.
"""
import sys
sys.dont_write_bytecode = True  # keep the source folder clean
import random
import zlib

from codec_oracle import Oracle, mixed_bytes, text_bytes

oracle = Oracle()
rng = random.Random(1951)
TRAILER = b"TRAILER"

repeat = rng.randbytes(32768)
datasets = {
    "empty": b"",
    "one byte": b"x",
    "text": text_bytes(60000, rng),
    "random": rng.randbytes(40000),
    "zeros": bytes(100000),
    "mixed": mixed_bytes(400000, 3),
    "distance 32768": repeat + repeat + repeat[:1000],
}


def raw(data, level=6, strategy=zlib.Z_DEFAULT_STRATEGY, wbits=-15, memlevel=8, flushes=()):
    c = zlib.compressobj(level, zlib.DEFLATED, wbits, memlevel, strategy)
    out = bytearray()
    cut = 0
    for i, mode in enumerate(flushes):
        end = len(data) * (i + 1) // (len(flushes) + 1)
        out += c.compress(data[cut:end]) + c.flush(mode)
        cut = end
    return bytes(out + c.compress(data[cut:]) + c.flush(zlib.Z_FINISH))


def expect_inflate(name, data, stream, *options):
    for into in (0, 1):
        status, out, err = oracle.codec("inflate", stream + TRAILER, "--report-unread", "--into", into, *options)
        oracle.check(status == 0 and out == data and ("unread %d" % len(TRAILER)) in err,
                     "%s (into %d): status %d, %d of %d bytes, %s"
                     % (name, into, status, len(out), len(data), err.strip()))


strategies = {"default": zlib.Z_DEFAULT_STRATEGY, "filtered": zlib.Z_FILTERED,
              "huffman only": zlib.Z_HUFFMAN_ONLY, "rle": zlib.Z_RLE, "fixed": zlib.Z_FIXED}
for name, data in datasets.items():
    for level in (0, 1, 6, 9):
        expect_inflate("%s level %d" % (name, level), data, raw(data, level))
    for sname, strategy in strategies.items():
        expect_inflate("%s %s" % (name, sname), data, raw(data, 6, strategy))

data = datasets["mixed"]
expect_inflate("window 512", data, raw(data, 9, wbits=-9))
expect_inflate("memory level 1", data, raw(data, 9, memlevel=1))
expect_inflate("memory level 9", data, raw(data, 9, memlevel=9))
flushes = {"sync": zlib.Z_SYNC_FLUSH, "full": zlib.Z_FULL_FLUSH, "partial": zlib.Z_PARTIAL_FLUSH, "block": zlib.Z_BLOCK}
for fname, mode in flushes.items():
    expect_inflate("flushed %s" % fname, data, raw(data, 6, flushes=[mode] * 7))

# Input in pieces (0: a stream buffer without a get area at all).
stream = raw(datasets["text"], 9, flushes=[zlib.Z_SYNC_FLUSH] * 3)
for chunk in (0, 1, 7, 4096):
    expect_inflate("text in pieces of %d" % chunk, datasets["text"], stream, "--chunk", chunk)

# The encoder, read back by zlib.
for name, data in datasets.items():
    status, packed, err = oracle.codec("deflate", data)
    try:
        back = zlib.decompress(packed, -15)
    except zlib.error as e:
        back = str(e).encode()
    oracle.check(status == 0 and back == data, "zlib reading the encoder's %s: %s" % (name, err.strip()))

# Damaged streams: where zlib decodes the whole stream, so must we, to the same bytes.
agreed = 0
sources = [raw(datasets["text"][:4000], 6), raw(datasets["mixed"][:6000], 9, zlib.Z_FIXED),
           raw(datasets["mixed"][:3000], 1)]
for i in range(150):
    stream = bytearray(rng.choice(sources))
    for _ in range(rng.randrange(1, 4)):
        stream[rng.randrange(len(stream))] ^= 1 << rng.randrange(8)
    d = zlib.decompressobj(-15)
    try:
        expected = d.decompress(bytes(stream)) + d.flush()
    except zlib.error:
        continue
    if not d.eof:
        continue
    agreed += 1
    for into in (0, 1):
        status, out, err = oracle.codec("inflate", bytes(stream), "--report-unread", "--max-output", 1 << 20,
                                        "--into", into)
        oracle.check(status == 0 and out == expected and ("unread %d" % len(d.unused_data)) in err,
                     "damaged stream %d (into %d): status %d, %s" % (i, into, status, err.strip()))
print("%d damaged streams that zlib accepts" % agreed)

oracle.finish()
