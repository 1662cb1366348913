#!/usr/bin/env python3
"""Whole-process timing of veldo beside cat and, where installed, unix2dos,
nkf and iconv, on the same files.

For each file every tool runs in alternating rounds (cat, veldo, ..., cat,
veldo, ...), output to a file in the output folder (tmpfs by default);
the table gives each tool's median wall time, its ratio to cat's median,
and its peak resident memory.

  bench/compare.py [--veldo build/veldo] [--rounds 7] [--dir /dev/shm] FILE...
  bench/compare.py --startup [--runs 300] FILE     300 runs of each, whole
  bench/compare.py --scenarios [--size 256]        where users run it

--scenarios makes its own corpus in the output folder with
build/bench/veldo_corpus (SIZE MiB of CR LF and of LF text, half as much
of a dense table, 300 files of 1 KiB) and times veldo against cat doing
the same job, in alternating pairs: file to file, into and out of a pipe,
on one and on two cores, the dense table, many small files. It prints
each as the ratio of the medians, with the lowest and highest ratio of
one pair.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time


def tools(veldo, with_peers):
    found = [("cat", ["cat"]), ("veldo", [veldo])]
    if with_peers:
        if shutil.which("unix2dos"):
            found.append(("unix2dos", ["unix2dos", "-q", "-c", "ascii"]))  # reads stdin
        if shutil.which("nkf"):
            found.append(("nkf -s -Lw", ["nkf", "-s", "-Lw"]))
        if shutil.which("iconv"):
            found.append(("iconv", ["iconv", "-f", "CP932", "-t", "SHIFT_JIS", "-c"]))
    return found


def run_once(cmd, path, out_path):
    """Wall time of one run of cmd on path, output to out_path."""
    stdin = None
    argv = cmd + [path]
    if cmd[0] == "unix2dos":
        stdin = open(path, "rb")
        argv = cmd
    with open(out_path, "wb") as out:
        start = time.perf_counter()
        subprocess.run(argv, stdin=stdin, stdout=out, stderr=subprocess.DEVNULL)
        elapsed = time.perf_counter() - start
    if stdin:
        stdin.close()
    return elapsed


def peak_rss(cmd, path, out_path):
    """Peak resident memory in MiB, from GNU time: a child of this script
    would report the script's own memory, copied at the fork."""
    if not os.path.exists("/usr/bin/time"):
        return float("nan")
    argv = cmd + [path]
    stdin = None
    if cmd[0] == "unix2dos":
        stdin = open(path, "rb")
        argv = cmd
    report = out_path + ".rss"
    with open(out_path, "wb") as out:
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report] + argv,
                       stdin=stdin, stdout=out, stderr=subprocess.DEVNULL)
    if stdin:
        stdin.close()
    with open(report) as f:
        kib = int(f.read().split()[-1])
    os.unlink(report)
    return kib / 1024


def compare(args):
    print(f"machine: {os.uname().machine}, {os.cpu_count()} cores, "
          f"{cpu_model()}; output to {args.dir}")
    for path in args.files:
        size = os.path.getsize(path)
        found = tools(args.veldo, not args.no_peers)
        times = {name: [] for name, _ in found}
        rss = {name: 0 for name, _ in found}
        out_path = os.path.join(args.dir, "veldo-bench.out")
        for _ in range(args.rounds):
            for name, cmd in found:
                if name != "cat" and name != "veldo" and size > args.peer_limit:
                    continue
                times[name].append(run_once(cmd, path, out_path))
        for name, cmd in found:
            if times[name]:
                rss[name] = peak_rss(cmd, path, out_path)
        os.unlink(out_path)
        cat = statistics.median(times["cat"])
        print(f"\n{path} ({size / 2**20:.1f} MiB), median of {args.rounds}")
        print(f"| tool | median s | x cat | peak RSS MiB |")
        print(f"|---|---:|---:|---:|")
        for name, _ in found:
            if not times[name]:
                continue
            med = statistics.median(times[name])
            print(f"| {name} | {med:.3f} | {med / cat:.2f} | {rss[name]:.1f} |")


def startup(args):
    path = args.files[0]
    found = tools(args.veldo, False)
    totals = {name: [] for name, _ in found}
    for _ in range(args.rounds):
        for name, cmd in found:
            start = time.perf_counter()
            for _ in range(args.runs):
                subprocess.run(cmd + [path], stdout=subprocess.DEVNULL)
            totals[name].append(time.perf_counter() - start)
    cat = statistics.median(totals["cat"])
    print(f"start-up: {args.runs} runs on {path} ({os.path.getsize(path)} bytes), "
          f"median of {args.rounds} rounds")
    print("| tool | median s | x cat |")
    print("|---|---:|---:|")
    for name, _ in found:
        med = statistics.median(totals[name])
        print(f"| {name} | {med:.3f} | {med / cat:.2f} |")


def make_corpus(args):
    """The scenario files, made once in args.dir."""
    make = os.path.join(os.path.dirname(args.veldo), "bench", "veldo_corpus")
    files = {}
    for kind, size in (("crlf", args.size), ("lf", args.size),
                       ("dense", args.size // 2)):
        path = os.path.join(args.dir, f"veldo-{kind}-{size}M.txt")
        if not os.path.exists(path):
            with open(path, "wb") as out:
                subprocess.run([make, f"{size}M", kind], stdout=out, check=True)
        files[kind] = path
    small = os.path.join(args.dir, "veldo-small")
    if not os.path.isdir(small):
        os.mkdir(small)
        for i in range(300):
            with open(os.path.join(small, f"{i:03}.txt"), "wb") as out:
                subprocess.run([make, "1K", "crlf", str(i + 1)], stdout=out,
                               check=True)
    files["small"] = small
    return files


# Each scenario: a shell command in which {tool} stands for cat or veldo.
SCENARIOS = [
    ("file to file, CR LF", "{tool} {crlf} > {out}"),
    ("file to file, LF", "{tool} {lf} > {out}"),
    ("output into a pipe, LF", "{tool} {lf} | cat > /dev/null"),
    ("input from a pipe, CR LF", "cat {crlf} | {tool} /dev/stdin > {out}"),
    ("one core, LF", "taskset -c 0 {tool} {lf} > {out}"),
    ("one core, CR LF", "taskset -c 0 {tool} {crlf} > {out}"),
    ("two cores, LF", "taskset -c 0,1 {tool} {lf} > {out}"),
    ("vendor-dense table", "{tool} {dense} > {out}"),
    ("300 files of 1 KiB", "for f in {small}/*; do {tool} \"$f\" > /dev/null; done"),
]


def scenarios(args):
    files = make_corpus(args)
    out = os.path.join(args.dir, "veldo-bench.out")
    print(f"machine: {os.uname().machine}, {os.cpu_count()} cores, "
          f"{cpu_model()}; files in {args.dir}")
    print(f"veldo: {args.veldo}; {args.rounds} alternating pairs each\n")
    print("| where | cat s | veldo s | veldo / cat | spread |")
    print("|---|---:|---:|---:|---:|")
    for name, template in SCENARIOS:
        if args.only and not any(w in name for w in args.only):
            continue
        cmds = {tool: template.format(tool=path, out=out, **files)
                for tool, path in (("cat", "cat"), ("veldo", args.veldo))}
        times = {"cat": [], "veldo": []}
        for _ in range(args.rounds):
            for tool in ("cat", "veldo"):
                start = time.perf_counter()
                subprocess.run(["bash", "-c", cmds[tool]], check=True)
                times[tool].append(time.perf_counter() - start)
        ratios = [v / c for c, v in zip(times["cat"], times["veldo"])]
        cat = statistics.median(times["cat"])
        veldo = statistics.median(times["veldo"])
        print(f"| {name} | {cat:.3f} | {veldo:.3f} | {veldo / cat:.2f} | "
              f"{min(ratios):.2f}–{max(ratios):.2f} |", flush=True)
    if os.path.exists(out):
        os.unlink(out)


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown CPU"


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("files", nargs="*")
    p.add_argument("--veldo", default="build/veldo")
    p.add_argument("--rounds", type=int, default=7)
    p.add_argument("--dir", default="/dev/shm")
    p.add_argument("--no-peers", action="store_true")
    p.add_argument("--peer-limit", type=int, default=1 << 40,
                   help="skip the peers on files larger than this many bytes")
    p.add_argument("--startup", action="store_true")
    p.add_argument("--runs", type=int, default=300)
    p.add_argument("--scenarios", action="store_true")
    p.add_argument("--size", type=int, default=256,
                   help="MiB of CR LF and of LF text for --scenarios")
    p.add_argument("--only", nargs="*",
                   help="with --scenarios: those whose name has one of these")
    args = p.parse_args()
    if args.scenarios:
        scenarios(args)
    elif args.startup:
        startup(args)
    else:
        compare(args)


if __name__ == "__main__":
    sys.exit(main())
