"""Shared helpers of the compression library's oracle scripts.

Each script runs the test driver (pressling_codec, its path the first argument) on data made
at run time and compares what it gives with an independent implementation: Python's zlib,
libtiff's tools or libjpeg-turbo's tools. A script prints one line per failed case and exits
with status 1 when any case failed.
"""
import os
import random
import struct
import subprocess
import sys
import tempfile


class Oracle:
    def __init__(self):
        if len(sys.argv) != 2:
            sys.exit("usage: %s path/to/pressling_codec" % sys.argv[0])
        self.driver = sys.argv[1]
        self.failures = 0
        self.cases = 0
        self.folder = tempfile.TemporaryDirectory(prefix="pressling_oracle_")
        # One driver process answers every case, one after the other.
        self.batch = subprocess.Popen([self.driver, "batch"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)

    def path(self, name):
        return os.path.join(self.folder.name, name)

    def codec(self, verb, data, *options):
        """Runs one driver verb; returns (status, output bytes, error text)."""
        line = " ".join([verb, *[str(o) for o in options]]).encode()
        self.batch.stdin.write(line + b"\n%d\n" % len(data) + data)
        self.batch.stdin.flush()
        header = self.batch.stdout.readline().split()
        if len(header) != 3:
            sys.exit("the driver stopped answering (status %s)" % self.batch.poll())
        status, out_size, err_size = (int(h) for h in header)
        out = self.batch.stdout.read(out_size)
        err = self.batch.stdout.read(err_size)
        return status, out, err.decode(errors="replace")

    def tool(self, *command):
        """Runs a tool of libtiff or libjpeg-turbo; returns (status, stdout bytes, stderr text)."""
        run = subprocess.run([str(c) for c in command], capture_output=True, timeout=120)
        return run.returncode, run.stdout, run.stderr.decode(errors="replace")

    def check(self, condition, what):
        self.cases += 1
        if not condition:
            self.failures += 1
            print("FAILED:", what)
        return condition

    def finish(self):
        self.batch.stdin.close()
        status = self.batch.wait(timeout=120)
        self.check(status == 0, "the driver ended with status %d" % status)
        print("%d cases, %d failed" % (self.cases, self.failures))
        self.folder.cleanup()
        sys.exit(1 if self.failures or not self.cases else 0)


# ---- data ------------------------------------------------------------------------------------

def text_bytes(size, rng):
    words = [b"label", b"printer", b"the", b"of", b"strip", b"raster", b"queue", b"gap", b"cut"]
    out = bytearray()
    while len(out) < size:
        out += rng.choice(words) + (b"\n" if rng.random() < 0.1 else b" ")
    return bytes(out[:size])


def image_bytes(width, height, samples, rng, noise=6):
    """Smooth gradients with a little noise and flat areas, as scanned or rendered images."""
    out = bytearray(width * height * samples)
    i = 0
    for y in range(height):
        for x in range(width):
            flat = (x // 37 + y // 23) % 4 == 0
            for s in range(samples):
                v = 255 if flat else (x * (s + 1) + y * 2 + (x * y) // 97) % 256
                out[i] = (v + (0 if flat else rng.randrange(noise))) % 256
                i += 1
    return bytes(out)


def mixed_bytes(size, seed):
    rng = random.Random(seed)
    out = bytearray()
    while len(out) < size:
        kind = rng.randrange(4)
        if kind == 0:
            out += text_bytes(rng.randrange(100, 5000), rng)
        elif kind == 1:
            out += bytes([rng.randrange(256)]) * rng.randrange(1, 1000)
        elif kind == 2:
            out += rng.randbytes(rng.randrange(10, 2000))
        else:
            start = max(0, len(out) - rng.randrange(1, 32768))
            out += out[start:start + rng.randrange(3, 300)]
    return bytes(out[:size])


# ---- PNM -------------------------------------------------------------------------------------

def write_pnm(path, width, height, samples, pixels):
    magic = b"P5" if samples == 1 else b"P6"
    with open(path, "wb") as f:
        f.write(magic + b"\n%d %d\n255\n" % (width, height) + pixels)


def read_pnm(data):
    """Returns (width, height, samples, pixels) of a binary P5/P6 file."""
    fields = []
    pos = 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            while data[pos:pos + 1] != b"\n":
                pos += 1
            continue
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    pos += 1
    samples = 1 if fields[0] == b"P5" else 3
    return int(fields[1]), int(fields[2]), samples, data[pos:]


# ---- TIFF ------------------------------------------------------------------------------------

TYPE_SIZES = {1: 1, 2: 1, 3: 2, 4: 4, 5: 8, 7: 1}


def read_tiff(path):
    """The first directory of a TIFF file: (tags as {tag: [values] or bytes}, strips as bytes)."""
    with open(path, "rb") as f:
        data = f.read()
    order = "<" if data[:2] == b"II" else ">"
    (offset,) = struct.unpack(order + "I", data[4:8])
    (count,) = struct.unpack(order + "H", data[offset:offset + 2])
    tags = {}
    for i in range(count):
        entry = data[offset + 2 + 12 * i: offset + 14 + 12 * i]
        tag, kind, n = struct.unpack(order + "HHI", entry[:8])
        size = TYPE_SIZES.get(kind, 1) * n
        raw = entry[8:12] if size <= 4 else data[struct.unpack(order + "I", entry[8:12])[0]:][:size]
        if kind == 3:
            tags[tag] = list(struct.unpack(order + "%dH" % n, raw[:2 * n]))
        elif kind == 4:
            tags[tag] = list(struct.unpack(order + "%dI" % n, raw[:4 * n]))
        else:
            tags[tag] = raw[:size]
    strips = [data[o:o + c] for o, c in zip(tags[273], tags[279])]
    return tags, strips


def write_tiff(path, width, height, samples, strip, compression=1, predictor=1):
    """A little-endian one-strip TIFF of 8-bit samples (grey, RGB, or with an alpha sample)."""
    photometric = 1 if samples <= 2 else 2
    entries = [(256, 4, [width]), (257, 4, [height]), (258, 3, [8] * samples), (259, 3, [compression]),
               (262, 3, [photometric]), (273, 4, [0]), (277, 3, [samples]), (278, 4, [height]),
               (279, 4, [len(strip)]), (284, 3, [1])]
    if predictor != 1:
        entries.append((317, 3, [predictor]))
    if samples in (2, 4):
        entries.append((338, 3, [2]))  # unassociated alpha
    entries.sort()
    ifd_offset = 8
    extra_offset = ifd_offset + 2 + 12 * len(entries) + 4
    extra = bytearray()
    strip_offset = extra_offset + 64
    body = bytearray()
    for tag, kind, values in entries:
        if tag == 273:
            values = [strip_offset]
        fmt = "H" if kind == 3 else "I"
        raw = struct.pack("<%d%s" % (len(values), fmt), *values)
        if len(raw) <= 4:
            body += struct.pack("<HHI", tag, kind, len(values)) + raw.ljust(4, b"\0")
        else:
            body += struct.pack("<HHII", tag, kind, len(values), extra_offset + len(extra))
            extra += raw
    assert len(extra) <= 64
    with open(path, "wb") as f:
        f.write(b"II*\0" + struct.pack("<I", ifd_offset) + struct.pack("<H", len(entries)) + body
                + b"\0\0\0\0" + bytes(extra).ljust(64, b"\0") + strip)
