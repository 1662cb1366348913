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
  bench/compare.py --utf8 [--size 256]             veldo-utf8 and its peers

--utf8 times veldo-utf8 (beside --veldo) file to file on one core (the
first of --cores) against cat and the CP932 decoders that are installed:
iconv -f CP932 -t UTF-8, uconv -f windows-31j -t UTF-8 (icu-devtools),
Python's cp932 codec and nkf -S -w -x (-x keeps half-width katakana), all
in one alternating loop, on the corpus's cp932 text: its CR LF text with
the vendor codes as veldo converts them, which they all decode whole.
Each tool's ratio to cat is the median of the rounds' ratios, with their
lowest and highest.

--scenarios makes its own corpus in the output folder with
build/bench/veldo_corpus (SIZE MiB of CR LF and of LF text, half as much
of a dense table, 300 files of 1 KiB) and times veldo against a peer doing
the same job, in alternating pairs: file to file, into and out of a pipe,
on one and on two cores, the dense table, many small files. The peer is
cat, and on one core also dd with 128 KiB blocks, the floor of a program
that reads and writes every byte. One core is the first of --cores (0,1
unless told), two cores are both. Each scenario prints the median of the
pairs' ratios with the lowest and highest, the number of pairs, how many
of veldo's runs used no more than one processor's time, and the peak
resident memory of both (--ratios: every ratio, for telling a spread from
two modes).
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


# Python's cp932 codec, file to standard output.
PYTHON_CP932 = ("import sys; sys.stdout.buffer.write("
                "open(sys.argv[1], 'rb').read().decode('cp932').encode())")


def utf8_tools(veldo, core):
    found = [("cat", ["cat"]),
             ("veldo-utf8", [os.path.join(os.path.dirname(veldo), "veldo-utf8")])]
    if shutil.which("iconv"):
        found.append(("iconv -f CP932 -t UTF-8", ["iconv", "-f", "CP932", "-t", "UTF-8"]))
    if shutil.which("uconv"):
        found.append(("uconv -f windows-31j -t UTF-8",
                      ["uconv", "--callback", "stop", "-f", "windows-31j", "-t", "UTF-8"]))
    found.append(("Python's cp932 codec", [sys.executable, "-c", PYTHON_CP932]))
    if shutil.which("nkf"):
        found.append(("nkf -S -w -x", ["nkf", "-S", "-w", "-x"]))
    return [(name, ["taskset", "-c", core] + cmd) for name, cmd in found]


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


def compare(args, paths=None, found=None):
    print(f"machine: {os.uname().machine}, {os.cpu_count()} cores, "
          f"{cpu_model()}; output to {args.dir}; "
          f"{time.strftime('%Y-%m-%d %H:%M %Z')}")
    for path in paths or args.files:
        size = os.path.getsize(path)
        found = found or tools(args.veldo, not args.no_peers)
        times = {name: [] for name, _ in found}
        rss = {name: 0 for name, _ in found}
        out_path = os.path.join(args.dir, "veldo-bench.out")
        for _ in range(args.rounds):
            for name, cmd in found:
                if name != "cat" and not name.startswith("veldo") and size > args.peer_limit:
                    continue
                times[name].append(run_once(cmd, path, out_path))
        for name, cmd in found:
            if times[name]:
                rss[name] = peak_rss(cmd, path, out_path)
        os.unlink(out_path)
        cat = statistics.median(times["cat"])
        print(f"\n{path} ({size / 2**20:.1f} MiB), {args.rounds} alternating rounds")
        print(f"| tool | median s | x cat | min–max | peak RSS MiB |")
        print(f"|---|---:|---:|---:|---:|")
        for name, _ in found:
            if not times[name]:
                continue
            med = statistics.median(times[name])
            ratios = sorted(t / c for t, c in zip(times[name], times["cat"]))
            print(f"| {name} | {med:.3f} | {statistics.median(ratios):.2f} | "
                  f"{ratios[0]:.2f}–{ratios[-1]:.2f} | {rss[name]:.1f} |")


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
    if not os.path.exists(make):  # a veldo kept apart from its build
        make = os.path.join(os.path.dirname(__file__), "..", "build", "bench",
                            "veldo_corpus")
    files = {}
    for kind, size in (("crlf", args.size), ("lf", args.size),
                       ("dense", args.size // 2), ("cp932", args.size)):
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


# Each scenario: its name, the peer veldo is measured against, and a shell
# command in which {run[KIND]} stands for the tool reading the file of that
# kind (crlf, lf, dense, stdin, or "$f" in the loop over the small files).
# dd with 128 KiB blocks is the floor of a filter that sees every byte: a
# plain read and write of each block. cat copies a file to a file without
# touching its bytes (copy_file_range).
SCENARIOS = [
    ("file to file, CR LF", "cat", "{run[crlf]} > {out}"),
    ("file to file, LF", "cat", "{run[lf]} > {out}"),
    ("output into a pipe, LF", "cat", "{run[lf]} | cat > /dev/null"),
    ("input from a pipe, CR LF", "cat", "cat {crlf} | {run[stdin]} > {out}"),
    ("one core, LF", "cat", "taskset -c {one} {run[lf]} > {out}"),
    ("one core, CR LF", "cat", "taskset -c {one} {run[crlf]} > {out}"),
    ("one core, LF", "dd", "taskset -c {one} {run[lf]} > {out}"),
    ("one core, CR LF", "dd", "taskset -c {one} {run[crlf]} > {out}"),
    ("two cores, LF", "cat", "taskset -c {two} {run[lf]} > {out}"),
    ("two cores, CR LF", "cat", "taskset -c {two} {run[crlf]} > {out}"),
    ("vendor-dense table", "cat", "{run[dense]} > {out}"),
    ("two cores, vendor-dense table", "cat",
     "taskset -c {two} {run[dense]} > {out}"),
    ("300 files of 1 KiB", "cat",
     "for f in {small}/*; do {run[f]} > /dev/null; done"),
]

PEERS = {"cat": "cat {}", "dd": "dd if={} bs=128K status=none"}


def runs(tool, files, prefix=""):
    """The command of tool on each kind of input."""
    inputs = dict(files, stdin="/dev/stdin", f='"$f"')
    return {kind: prefix + tool.format(path) for kind, path in inputs.items()}


def timed(command):
    """Wall time and CPU time (user + system, the children's included) of
    one run of a shell command."""
    start = time.perf_counter()
    child = subprocess.Popen(["bash", "-c", command])
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        raise subprocess.CalledProcessError(child.returncode, command)
    return wall, usage.ru_utime + usage.ru_stime


def scenario_rss(template, tool, files, out, report, one, two):
    """Peak resident memory in MiB of the tool's largest run in one run of
    the scenario, from GNU time (appending, for the loop's many runs)."""
    if not os.path.exists("/usr/bin/time"):
        return float("nan")
    prefix = f"/usr/bin/time -a -o {report} -f %M "
    subprocess.run(["bash", "-c", template.format(
        run=runs(tool, files, prefix), out=out, one=one, two=two, **files)],
        check=True)
    with open(report) as f:
        kib = max(int(line) for line in f if line.strip().isdigit())
    os.unlink(report)
    return kib / 1024


def scenarios(args):
    files = make_corpus(args)
    out = os.path.join(args.dir, "veldo-bench.out")
    report = out + ".rss"
    veldo = os.path.abspath(args.veldo) + " {}"
    one = args.cores.split(",")[0]
    print(f"machine: {os.uname().machine}, {os.cpu_count()} cores, "
          f"{cpu_model()}; files in {args.dir}; "
          f"{time.strftime('%Y-%m-%d %H:%M %Z')}")
    print(f"veldo: {args.veldo}; {args.rounds} alternating pairs each; "
          "veldo / peer is the median of the pairs' ratios, beside their "
          "lowest and highest; ≤ 1 CPU counts veldo's runs whose CPU "
          "time was at most their wall time\n")
    print("| where | peer | pairs | peer s | veldo s | veldo / peer | "
          "min–max | ≤ 1 CPU | peak RSS MiB, veldo / peer |")
    print("|---|---|---:|---:|---:|---:|---:|---:|---:|")
    for name, peer, template in SCENARIOS:
        if args.only and not any(w in f"{name}, {peer}" for w in args.only):
            continue
        tools = {"peer": PEERS[peer], "veldo": veldo}
        cmds = {t: template.format(run=runs(cmd, files), out=out,
                                   one=one, two=args.cores, **files)
                for t, cmd in tools.items()}
        times = {"peer": [], "veldo": []}
        single = 0
        for _ in range(args.rounds):
            for t in ("peer", "veldo"):
                wall, cpu = timed(cmds[t])
                times[t].append(wall)
                if t == "veldo" and cpu <= wall:
                    single += 1
        ratios = sorted(v / c for c, v in zip(times["peer"], times["veldo"]))
        rss = {t: scenario_rss(template, cmd, files, out, report, one,
                               args.cores)
               for t, cmd in tools.items()}
        print(f"| {name} | {peer} | {args.rounds} | "
              f"{statistics.median(times['peer']):.3f} | "
              f"{statistics.median(times['veldo']):.3f} | "
              f"{statistics.median(ratios):.2f} | "
              f"{ratios[0]:.2f}–{ratios[-1]:.2f} | {single} | "
              f"{rss['veldo']:.1f} / {rss['peer']:.1f} |", flush=True)
        if args.ratios:
            print("  ratios: " + " ".join(f"{r:.2f}" for r in ratios),
                  flush=True)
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
    p.add_argument("--utf8", action="store_true")
    p.add_argument("--cores", default="0,1",
                   help="the processors of the two-core runs; the first is "
                   "the one-core runs' (--scenarios, --utf8)")
    p.add_argument("--size", type=int, default=256,
                   help="MiB of CR LF and of LF text for --scenarios")
    p.add_argument("--only", nargs="*",
                   help="with --scenarios: those whose name or peer has one "
                   "of these")
    p.add_argument("--ratios", action="store_true",
                   help="with --scenarios: every pair's ratio too, sorted")
    args = p.parse_args()
    os.makedirs(args.dir, exist_ok=True)
    if args.scenarios:
        scenarios(args)
    elif args.utf8:
        files = make_corpus(args)
        compare(args, [files["cp932"]],
                utf8_tools(args.veldo, args.cores.split(",")[0]))
    elif args.startup:
        startup(args)
    else:
        compare(args)


if __name__ == "__main__":
    sys.exit(main())
