#!/usr/bin/env python3
"""Times rastertozav against CUPS's own label filter on the same raster job.

A 200-page label job (812 x 1218 dots, 4 x 6 in at 203 dpi, written by
zav_make_label_job with the CUPS raster library) goes through
  - rastertozav with samples/zav-zpl.ppd            (ZPL)
  - rastertozav with samples/zav-zolc.ppd, MORVO    (ZOLC, compressed graphics)
  - CUPS's rastertolabel with the ZPL PPD that CUPS's PPD compiler makes from its
    sample drivers (ppdc /usr/share/cups/drv/sample.drv)
in the same run. Each is run several times; the best wall time counts. It prints the
times, the ratios to rastertolabel and the peak resident memory, then the peak memory
of a 20-page job beside the 200-page one: memory must not grow with the page count.

Then the peak memory per page size, in every language, beside the label job:
  - the largest page the filter takes, 8 x 134217728 dots (128 MiB of bitmap, a 1.5 MB
    version 2 job): ZPL prints it; ZOLC (every Compression) and the card printer refuse
    it, because its numbers do not fit their fields, after reading it whole;
  - the largest graphic ZOLC prints, 9999 x 9999 dots at 600 dpi (12 MiB of bitmap,
    wider than MORVO allows, so its rows go out raw).
The aim for each: at most 1.6 x the page's bitmap + 16 MiB.

Usage (on an optimised build without sanitizers):
  cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DZAV_TESTS=OFF
  cmake --build build/bench -j
  python3 bench/filter/run_bench.py --build build/bench [--pages 200] [--repeat 3]
"""

import argparse
import glob
import os
import shutil
import subprocess
import sys
import tempfile

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))


def run(measure, command, env, stdout_path):
    """Runs a command through zav_measure; returns (seconds, peak resident KiB, exit status)."""
    result = stdout_path + ".measure"
    with open(stdout_path, "wb") as out:
        subprocess.run([measure, result] + command, env=env, stdout=out, stderr=subprocess.DEVNULL, check=True)
    with open(result) as numbers:
        seconds, peak, status = numbers.read().split()
    return float(seconds), int(peak), int(status)


def best_of(measure, repeat, command, env, stdout_path):
    results = [run(measure, command, env, stdout_path) for _ in range(repeat)]
    for _, _, status in results:
        if status != 0:
            sys.exit("%s failed with status %d" % (command[0], status))
    return min(r[0] for r in results), max(r[1] for r in results), os.path.getsize(stdout_path)


def cups_zpl_ppd(folder):
    """The ZPL label PPD compiled from CUPS's sample drivers."""
    if not shutil.which("ppdc"):
        sys.exit("ppdc (cups-ppdc) is needed to build the peer's PPD")
    subprocess.run(["ppdc", "-d", folder, "/usr/share/cups/drv/sample.drv"], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for path in sorted(glob.glob(os.path.join(folder, "*.ppd"))):
        with open(path, encoding="latin-1") as ppd:
            text = ppd.read()
        if "*ModelName:" in text and "ZPL" in text.split("*ModelName:")[1].splitlines()[0]:
            return path
    sys.exit("no ZPL PPD among the compiled sample drivers")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, help="build folder with rastertozav")
    parser.add_argument("--pages", type=int, default=200)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()

    build = os.path.abspath(args.build)
    filter_program = os.path.join(build, "rastertozav")
    generator = os.path.join(build, "bench", "filter", "zav_make_label_job")
    measure = os.path.join(build, "bench", "filter", "zav_measure")
    peer = "/usr/lib/cups/filter/rastertolabel"
    for path in (filter_program, generator, measure, peer):
        if not os.access(path, os.X_OK):
            sys.exit("missing program: " + path)

    with tempfile.TemporaryDirectory(prefix="zavbench.") as work:
        job = os.path.join(work, "job.ras")
        small_job = os.path.join(work, "small.ras")
        small_pages = max(1, args.pages // 10)
        subprocess.run([generator, "-n", str(args.pages), "-m", "compressed", job], check=True)
        subprocess.run([generator, "-n", str(small_pages), "-m", "compressed", small_job], check=True)
        peer_ppd = cups_zpl_ppd(os.path.join(work, "ppd"))
        out = os.path.join(work, "out")

        def command(program, raster, options=""):
            return [program, "1", "bench", "Benchmark", "1", options, raster]

        def env(ppd):
            e = dict(os.environ)
            e["PPD"] = ppd
            return e

        runs = [
            ("rastertozav ZPL", filter_program, env(os.path.join(SOURCE, "samples", "zav-zpl.ppd")), ""),
            ("rastertozav ZOLC (MORVO)", filter_program, env(os.path.join(SOURCE, "samples", "zav-zolc.ppd")),
             "Compression=MORVO"),
            ("rastertolabel ZPL (CUPS)", peer, env(peer_ppd), ""),
        ]
        results = {}
        for name, program, environment, options in runs:
            seconds, peak, size = best_of(measure, args.repeat, command(program, job, options), environment, out)
            _, small_peak, _ = best_of(measure, 1, command(program, small_job, options), environment, out)
            results[name] = (seconds, peak, size, small_peak)

        peer_seconds = results["rastertolabel ZPL (CUPS)"][0]
        print("%d pages of 812 x 1218 dots at 203 dpi, best of %d runs" % (args.pages, args.repeat))
        print("%-26s %9s %12s %14s %12s %12s" % ("filter", "seconds", "vs CUPS", "output bytes",
                                                 "peak KiB", "peak KiB"))
        print("%-26s %9s %12s %14s %12s %12s" % ("", "", "(time ratio)", "", "(%d pages)" % args.pages,
                                                 "(%d pages)" % small_pages))
        for name, (seconds, peak, size, small_peak) in results.items():
            print("%-26s %9.3f %12.2f %14d %12d %12d" % (name, seconds, seconds / peer_seconds, size, peak,
                                                         small_peak))
        slower = [n for n, r in results.items() if n.startswith("rastertozav") and r[0] > peer_seconds]
        growing = [n for n, r in results.items() if n.startswith("rastertozav") and r[1] > r[3] * 1.25 + 1024]
        print()
        print("rastertozav no slower than rastertolabel: %s" % ("yes" if not slower else "NO: " + ", ".join(slower)))
        print("rastertozav memory independent of the page count: %s"
              % ("yes" if not growing else "NO: " + ", ".join(growing)))

        print()
        page_memory(work, generator, measure, filter_program, command, env, job, out)


# (name, generator arguments, bitmap bytes of the page)
PAGE_JOBS = [
    ("label job, 812 x 1218 dots", None, 102 * 1218),
    ("128 MiB page, 8 x 134217728 dots", ["-w", "8", "-h", "134217728"], 134217728),
    ("ZOLC's largest graphic, 9999 x 9999", ["-w", "9999", "-h", "9999", "-r", "600"], 1250 * 9999),
]

# (name, sample PPD, options)
LANGUAGES = [
    ("ZOLC, Compression=None", "zav-zolc.ppd", "Compression=None"),
    ("ZOLC, Compression=Auto", "zav-zolc.ppd", "Compression=Auto"),
    ("ZOLC, Compression=MORVO", "zav-zolc.ppd", "Compression=MORVO"),
    ("ZPL", "zav-zpl.ppd", ""),
    ("RXHK9M card printer", "zav-rxhk9m.ppd", ""),
]


def page_memory(work, generator, measure, filter_program, command, env, label_job, out):
    """Peak resident memory of one run per page size and language, against the aim."""
    print("Peak memory per page (one run each; the aim: 1.6 x the page's bitmap + 16 MiB)")
    print("%-36s %-24s %7s %10s %10s %9s" % ("page", "language", "status", "peak KiB", "aim KiB", "peak/page"))
    over = []
    for page_name, arguments, bitmap_bytes in PAGE_JOBS:
        raster = label_job
        if arguments is not None:
            raster = os.path.join(work, "page.ras")
            subprocess.run([generator, "-n", "1", "-m", "compressed"] + arguments + [raster], check=True)
        aim = (bitmap_bytes * 1.6 + 16 * 1024 * 1024) / 1024
        for language, ppd, options in LANGUAGES:
            _, peak, status = run(measure, command(filter_program, raster, options),
                                  env(os.path.join(SOURCE, "samples", ppd)), out)
            print("%-36s %-24s %7s %10d %10d %9.2f" % (page_name, language, "printed" if status == 0 else
                                                       "refused" if status == 1 else status, peak, aim,
                                                       peak * 1024.0 / bitmap_bytes))
            if peak > aim:
                over.append("%s / %s" % (page_name, language))
    print()
    print("peak memory within the aim: %s" % ("yes" if not over else "NO: " + "; ".join(over)))


if __name__ == "__main__":
    main()
