#!/usr/bin/env python3
"""veldo-rescue beside its peers, in alternating pairs of whole runs.

  rescue_compare.py --tree  VELDO_RESCUE VELDO_CORPUS DIR [--files N] [--pairs P]
      N files of about 4 KiB of the corpus in 100 folders, mirrored by
      veldo-rescue and copied by `cp -a`: the median of the pairs' ratios
      (lowest-highest) and both medians in seconds.
  rescue_compare.py --big   VELDO_RESCUE VELDO_UTF8 VELDO_CORPUS DIR [--size M] [--pairs P]
      one file of M MiB of the corpus: veldo-rescue against veldo-utf8 and
      then sha256sum on the same file, one after the other; with --alone,
      against veldo-utf8 alone.

  --tree ... --against OTHER_RESCUE: the peer is another veldo-rescue
      (another build) instead of `cp -a`.
  --tree ... --rerun: each pair is a run into an empty DST and then a
      rerun into the DST it finished; the ratio is the rerun's to the
      first run's.

Run it under taskset to choose the processors. Every output is removed
before the next run, so each run writes a new tree.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import time


def timed(command):
    start = time.perf_counter()
    subprocess.run(command, shell=True, check=False, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def pairs(first, second, count, before=lambda: None):
    """Alternating runs of first and second; their times."""
    a, b = [], []
    for i in range(count):
        for command, times in ((first, a), (second, b)) if i % 2 == 0 else ((second, b), (first, a)):
            before()
            times.append(timed(command))
    return a, b


def report(name, a, b, peer):
    ratios = sorted(x / y for x, y in zip(a, b))
    print(f"{name}: {statistics.median(ratios):.2f} ({ratios[0]:.2f}-{ratios[-1]:.2f}) "
          f"x {peer}, {len(ratios)} pairs; medians {statistics.median(a):.3f} s "
          f"and {statistics.median(b):.3f} s")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--tree", action="store_true")
    p.add_argument("--big", action="store_true")
    p.add_argument("programs", nargs="+")
    p.add_argument("--files", type=int, default=20000)
    p.add_argument("--size", type=int, default=256)
    p.add_argument("--pairs", type=int, default=5)
    p.add_argument("--alone", action="store_true")
    p.add_argument("--against")
    p.add_argument("--rerun", action="store_true")
    args = p.parse_args()
    *programs, work = args.programs
    os.makedirs(work, exist_ok=True)
    out = os.path.join(work, "out")

    def clean():
        shutil.rmtree(out, ignore_errors=True)

    if args.tree:
        rescue, corpus = programs
        src = os.path.join(work, "src")
        if not os.path.isdir(src):
            text = os.path.join(work, "corpus.txt")
            subprocess.run(f"{corpus} {args.files * 4}K crlf > {text}", shell=True, check=True)
            data = open(text, "rb").read()
            at = 0
            for i in range(args.files):
                folder = os.path.join(src, f"d{i % 100:02d}")
                os.makedirs(folder, exist_ok=True)
                end = data.find(b"\r\n", at + 4000)
                end = len(data) if end < 0 else end + 2
                with open(os.path.join(folder, f"f{i:05d}.txt"), "wb") as f:
                    f.write(data[at:end])
                at = end if end < len(data) else 0
        if args.rerun:
            first, again = [], []
            for i in range(args.pairs):
                clean()
                first.append(timed(f"{rescue} {src} {out}"))
                again.append(timed(f"{rescue} {src} {out}"))
            report(f"{args.files} files, rerun", again, first, "the first run")
        elif args.against:
            a, b = pairs(f"{rescue} {src} {out}", f"{args.against} {src} {out}",
                         args.pairs, clean)
            report(f"{args.files} files", a, b, args.against)
        else:
            a, b = pairs(f"{rescue} {src} {out}", f"cp -a {src} {out}", args.pairs, clean)
            report(f"{args.files} files", a, b, "cp -a")
    if args.big:
        rescue, utf8, corpus = programs
        src = os.path.join(work, "big")
        name = os.path.join(src, "big.txt")
        if not os.path.exists(name):
            os.makedirs(src, exist_ok=True)
            subprocess.run(f"{corpus} {args.size}M crlf > {name}", shell=True, check=True)
        if args.alone:
            a, b = pairs(f"{rescue} {src} {out}", f"{utf8} {name} > {work}/big.utf8",
                         args.pairs, clean)
            report(f"one {args.size} MiB file", a, b, "veldo-utf8")
        else:
            a, b = pairs(f"{rescue} {src} {out}",
                         f"{utf8} {name} > {work}/big.utf8; sha256sum {name} > /dev/null",
                         args.pairs, clean)
            report(f"one {args.size} MiB file", a, b, "veldo-utf8; sha256sum")
    clean()


if __name__ == "__main__":
    main()
