#!/usr/bin/env python3
"""Every command the READMEs and the manual pages show is run: the ways of
using veldo and veldo-utf8 here, on the sample and on a text holding ①, a
backslash and a tilde, and those that decode once more on a text holding
codes that CP932 does not decode, which no way to readable text may lose
in silence; the ways of building, installing and packaging by .ci/run,
which must hold each of them as it stands. What the pages say of a Unix
terminal, of the messages and of veldo-utf8's report is tried too.

  docs_test.py SOURCE_DIR VELDO VELDO_UTF8
"""
import fcntl
import os
import re
import select
import shutil
import stat
import subprocess
import sys
import tempfile
import termios
import time
import unicodedata

SOURCE, VELDO, VELDO_UTF8 = sys.argv[1], os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3])
# veldo-rescue's commands, where it is built.
VELDO_RESCUE = os.path.abspath(sys.argv[4]) if len(sys.argv) > 4 else None
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAILED:", what)


# A line that sets the shell's options goes with the command after it.
SHELL_OPTIONS = "set -o pipefail"


def goes_on(commands):
    return bool(commands) and commands[-1].split("\n")[-1] == SHELL_OPTIONS


def readme_commands(path):
    """The commands of a Markdown page's indented code blocks, with the
    lines that go on a command joined to it."""
    commands = []
    text = open(path, encoding="utf-8").read().split("\n")
    for i, line in enumerate(text):
        if not line.startswith("    ") or (i > 0 and text[i - 1].strip()
                                           and not text[i - 1].startswith("    ")):
            continue
        if (line.startswith("      ") and commands
                and commands[-1].rstrip().endswith(("|", "&&"))) or goes_on(commands):
            commands[-1] += "\n" + line[4:]
        else:
            commands.append(line[4:])
    return commands


def man_commands(path):
    """The commands of a manual page's .EX blocks, unescaped."""
    commands, inside = [], False
    for line in open(path, encoding="utf-8"):
        line = line.rstrip("\n")
        if line == ".EX":
            inside = True
        elif line == ".EE":
            inside = False
        elif inside:
            line = (line.replace("\\-", "-").replace("\\(aq", "'")
                    .replace("\\e", "\\"))
            line = re.sub(r"\\\[u([0-9A-F]{4})\]", lambda m: chr(int(m.group(1), 16)), line)
            if (line.startswith("  ") and commands) or goes_on(commands):
                commands[-1] += "\n" + line
            else:
                commands.append(line)
    return commands


def ci_holds(command):
    """Whether .ci/run runs command as it stands (lines joined; a leading
    sudo dropped, since CI runs as root)."""
    run = open(os.path.join(SOURCE, ".ci/run")).read().replace("\\\n", " ")
    lines = [re.sub(r"\s+", " ", l.strip()) for l in run.split("\n")]
    want = re.sub(r"\s+", " ", command.replace("sudo ", "").strip())
    return any(want in l for l in lines)


# A file of every kind veldo meets: the sample's vendor table, a DOS path,
# a tilde, a circled digit of row 13 that stays as it is.
# The sample ends with a Ctrl-Z, as DOS files do: the extra line goes
# before it.
sample = open(os.path.join(SOURCE, "examples/sample.txt"), "rb").read()
sample_text = sample.rstrip(b"\x1a")
extra = "C:\\DOS\\BIN ~/old ①\r\n".encode("cp932")
text = sample_text + extra + b"\x1a"
# What veldo makes of the sample, as the suite's fixture holds it: the
# lines after it pass unchanged, then the closing Ctrl-Z.
sample_dos = open(os.path.join(SOURCE, "tests/fixtures/sample.expected"), "rb").read()
assert sample_dos.endswith(b"\x1a") and not sample_dos.endswith(b"\x1a\x1a")
sample_unix = sample_dos[:-1].decode("cp932").replace("\r\n", "\n")
expected_unix = sample_unix + "C:\\DOS\\BIN ~/old ①\n"
# The same with a line before the last that holds vendor codes veldo leaves
# as they are and CP932 does not decode: 85 40 of row 9, 86 40 of row 11.
# Each is one mark, reported with its first line and input byte offset.
marked_line = b"\x85\x40\x86\x40 rows 9 and 11\r\n"
marked = sample_text + marked_line + extra + b"\x1a"
expected_marked = sample_unix + "〓〓 rows 9 and 11\n" + "C:\\DOS\\BIN ~/old ①\n"
marked_at = (sample_unix.count("\n") + 1, len(sample_text))
usage = open(os.path.join(SOURCE, "tests/fixtures/usage.expected"), "rb").read()


def sandbox():
    d = tempfile.mkdtemp(prefix="veldo-docs-")
    bindir = os.path.join(d, "bin")
    os.mkdir(bindir)
    os.symlink(VELDO, os.path.join(bindir, "veldo"))
    os.symlink(VELDO_UTF8, os.path.join(bindir, "veldo-utf8"))
    env = dict(os.environ, PATH=bindir + os.pathsep + os.environ["PATH"])
    return d, env


def shell(command, cwd, env):
    """Runs command as a user's bash does: a pipeline's status is its last
    command's unless the command itself sets pipefail."""
    return subprocess.run(["bash", "-c", command], cwd=cwd, env=env, capture_output=True)


def reports(report, line, offset):
    """Whether veldo-utf8's report tells both marked codes of the marked
    line, once each, with the line and input byte offset of the first."""
    return all(re.search(rf"^ +{code} +1 個 .* {line} 行目.* {at}$", report, re.M)
               for code, at in (("85 40", offset), ("86 40", offset + 2)))


def fill(d, content):
    """The files the documented commands name, in sandbox d."""
    for name in ("FILE", "REPORT.DOC", "AA.DOC"):
        with open(os.path.join(d, name), "wb") as f:
            f.write(content)
    os.chmod(os.path.join(d, "AA.DOC"), 0o640)
    os.utime(os.path.join(d, "AA.DOC"), (OLD_TIME, OLD_TIME))
    subprocess.run(["bash", "-c", "gzip -c FILE > OLD.DOC.gz"], cwd=d, check=True)
    # A directory named like a document is no input; a lower-case name is.
    os.makedirs(os.path.join(d, "old/sub/DIR.DOC"))
    for name in TREE:
        with open(os.path.join(d, name), "wb") as f:
            f.write(content)


# The documents of the tree that the batch recipe converts, and the time
# that the in-place recipe keeps (1990-01-01).
TREE = ("old/A.DOC", "old/sub/B C.DOC", "old/sub/c.doc")
OLD_TIME = 631152000


def decodes(command):
    """Whether command takes a text on to UTF-8, veldo's usage screen apart."""
    return "veldo-utf8" in command or ("iconv" in command and not command.startswith("veldo |"))


def run_use(command, content=text, files=True):
    if command.startswith("od "):
        return
    """Runs one of the documented ways of using veldo, with its file names
    standing for files of the sandbox that hold content, and checks what it
    made. Without files, the input is missing."""
    d, env = sandbox()
    is_marked = content == marked
    what = f"{command!r}" + (" on a text with codes CP932 does not decode" if is_marked else "")
    try:
        if files:
            fill(d, content)
        r = shell(command, d, env)
        if not files:
            check(r.returncode != 0, f"{what} fails when the file is missing")
            left = [n for n in os.listdir(d) if n.startswith("AA.DOC")]
            check(not command.startswith("tmp=$(mktemp") or not left,
                  f"{what} leaves no temporary file ({left})")
            return
        converted = sample_dos[:-1] + (marked_line if is_marked else b"") + extra + b"\x1a"
        written = re.search(r"> (\w+\.txt)", command)
        written = (open(os.path.join(d, written.group(1)), encoding="utf-8").read()
                   if written else r.stdout.decode("utf-8"))
        if command.startswith("veldo |"):
            check(r.returncode == 0, f"{what} exits 0 ({r.stderr[:200]!r})")
            check(r.stdout.decode("utf-8") == usage.decode("cp932"),
                  f"{what} shows the usage screen")
        elif command.startswith("find old") and "veldo-utf8" in command:
            # Each file beside its original; every report in one file, named.
            status = 123 if is_marked else 0  # xargs: some command failed
            check(r.returncode == status, f"{what} exits {status}, not {r.returncode}")
            log = (open(os.path.join(d, "reports.txt"), encoding="utf-8").read()
                   if os.path.exists(os.path.join(d, "reports.txt")) else "")
            for name in ("old/A.DOC", "old/sub/B C.DOC"):
                got = open(os.path.join(d, name + ".txt"), encoding="utf-8").read()
                check(got == (expected_marked if is_marked else expected_unix),
                      f"{what} converts {name}")
                check((f"［{name}］" in log) == is_marked, f"{what}: {name}'s report ({log!r})")
        elif "veldo-utf8" in command:
            # The report goes to standard error, or where the command puts it.
            report = (open(os.path.join(d, "REPORT.marks"), encoding="utf-8").read()
                      if "2> REPORT.marks" in command else r.stderr.decode("utf-8"))
            check(written == (expected_marked if is_marked else expected_unix),
                  f"{what} gives Unix UTF-8 text, the marks in place ({written[-80:]!r})")
            if not is_marked:
                check(r.returncode == 0 and report == "",
                      f"{what} exits 0 with no report ({r.returncode}, {report!r})")
            else:
                check(reports(report, *marked_at), f"{what} reports the marks ({report!r})")
                # Status 3, but where a pipe's last command or a test of the
                # status has the last word.
                status = 0 if "|| [ $? -eq 3 ]" in command or "| less" in command else 3
                check(r.returncode == status, f"{what} exits {status}, not {r.returncode}")
        elif "iconv" in command:
            if not is_marked:
                check(r.returncode == 0, f"{what} exits 0 ({r.stderr[:200]!r})")
                check(written == expected_unix, f"{what} gives Unix UTF-8 text")
            else:
                check(r.returncode != 0, f"{what} fails, so that the stop is seen")
                check("C:\\DOS" not in written, f"{what}: iconv writes nothing after the stop")
        elif command.startswith("veldo FILE > OUT"):
            check(r.returncode == 0, f"{what} exits 0 ({r.stderr[:200]!r})")
            check(open(os.path.join(d, "OUT"), "rb").read() == converted,
                  f"{what} writes the converted text")
        elif command.startswith("find old"):
            check(r.returncode == 0, f"{what} exits 0 ({r.stderr[:200]!r})")
            for name in TREE:
                check(open(os.path.join(d, name + ".new"), "rb").read() == converted,
                      f"{what} converts {name}")
            check(not os.path.exists(os.path.join(d, "old/sub/DIR.DOC.new")),
                  f"{what} takes no directory for a document")
            # A file that cannot be opened by the time veldo comes to it:
            # its name on standard error, no .new file holding veldo's open
            # error, and a status that says so.
            r = shell("printf 'old/gone.DOC\\0' |" + command.split("|", 1)[1], d, env)
            check(r.returncode != 0 and b"old/gone.DOC" in r.stderr
                  and not os.path.exists(os.path.join(d, "old/gone.DOC.new")),
                  f"{what} tells a file it cannot convert and leaves no .new "
                  f"({r.returncode}, {r.stderr!r})")
        elif command.startswith("tmp=$(mktemp"):
            check(r.returncode == 0, f"{what} exits 0 ({r.stderr[:200]!r})")
            st = os.stat(os.path.join(d, "AA.DOC"))
            check(open(os.path.join(d, "AA.DOC"), "rb").read() == converted,
                  f"{what} converts in place")
            check(stat.S_IMODE(st.st_mode) == 0o640, f"{what} keeps the mode")
            check(st.st_mtime == OLD_TIME, f"{what} keeps the modification time")
            check(sorted(os.listdir(d)).count("AA.DOC") == 1
                  and not any(n.startswith("AA.DOC.") for n in os.listdir(d)),
                  f"{what} leaves no temporary file")
        elif command.startswith("sed 's/"):
            # Prices written with 0x5C, which CP932 reads as a backslash.
            with open(os.path.join(d, "REPORT.txt"), "w", encoding="utf-8") as f:
                f.write("\\1,980\n")
            r = shell(command, d, env)
            check(r.returncode == 0 and open(os.path.join(d, "REPORT.yen.txt"),
                                             encoding="utf-8").read() == "¥1,980\n",
                  f"{what} gives the yen sign back ({r.stderr!r})")
        elif command.startswith("od "):
            offset = int(re.search(r"-j (\d+)", command).group(1))
            shown = content[offset:offset + 2]
            check(r.returncode == 0 and r.stdout.decode().split()[:3]
                  == [f"{offset:07d}"] + [f"{b:02x}" for b in shown],
                  f"{what} shows the two bytes at offset {offset} ({r.stdout!r})")
        elif command.startswith("grep -o"):
            # One line with two marks: two marks, where grep -c counts one line.
            with open(os.path.join(d, "REPORT.txt"), "w", encoding="utf-8") as f:
                f.write(expected_marked)
            r = shell(command, d, env)
            lines = shell("grep -c 〓 REPORT.txt", d, env)
            check(r.stdout.strip() == b"2" and lines.stdout.strip() == b"1",
                  f"{what} counts the marks, grep -c the lines ({r.stdout!r}, {lines.stdout!r})")
        elif command.startswith("man -L ja "):
            # The Japanese page, whatever the locale, from where it is
            # installed.
            mandir = os.path.join(d, "man")
            for page in ("veldo", "veldo-utf8"):
                os.makedirs(os.path.join(mandir, "ja/man1"), exist_ok=True)
                shutil.copy(os.path.join(SOURCE, f"docs/ja/{page}.1"),
                            os.path.join(mandir, "ja/man1"))
            r = shell(command, d, dict(env, MANPATH=mandir, LC_ALL="C.UTF-8", LANG="C.UTF-8",
                                       MANPAGER="cat", PAGER="cat"))
            check(r.returncode == 0 and "名前" in r.stdout.decode("utf-8", errors="replace"),
                  f"{what} shows the Japanese page under C.UTF-8 ({r.stderr[:200]!r})")
        else:
            check(False, f"{what}: no check for this use")
    finally:
        shutil.rmtree(d)


USES = ("veldo ", "veldo-utf8 ", "zcat ", "find old", "tmp=$(mktemp", SHELL_OPTIONS,
        "sed 's/", "od ", "grep -o", "man -L ja ")

pages = {
    "README.md": readme_commands(os.path.join(SOURCE, "README.md")),
    "README.ja.md": readme_commands(os.path.join(SOURCE, "README.ja.md")),
    "docs/veldo.1": man_commands(os.path.join(SOURCE, "docs/veldo.1")),
    "docs/ja/veldo.1": man_commands(os.path.join(SOURCE, "docs/ja/veldo.1")),
    "docs/veldo-utf8.1": man_commands(os.path.join(SOURCE, "docs/veldo-utf8.1")),
    "docs/ja/veldo-utf8.1": man_commands(os.path.join(SOURCE, "docs/ja/veldo-utf8.1")),
}
ran = set()
for page, commands in pages.items():
    check(commands, f"{page} shows commands")
    for command in commands:
        if command in ran or "veldo-rescue" in command:
            continue  # veldo-rescue's own, below
        ran.add(command)
        if not command.startswith(USES):
            check(ci_holds(command), f"{page}: .ci/run runs {command!r}")
            continue
        run_use(command)
        if decodes(command):
            # No way to readable text loses text in silence.
            run_use(command, marked)
        if command.startswith("od "):
            continue  # check_position_lookup
        if command.startswith(SHELL_OPTIONS):
            # What pipefail is there for: without it the pipeline ends with
            # sed's status, 0, though iconv stopped.
            d, env = sandbox()
            fill(d, marked)
            r = shell(command.split("\n", 1)[1], d, env)
            check(r.returncode == 0, f"{command!r} without pipefail exits 0 ({r.returncode})")
            shutil.rmtree(d)
        if "|| [ $? -eq 3 ]" in command or command.startswith("tmp=$(mktemp"):
            run_use(command, files=False)


def check_terminal():
    """Typed at a Unix terminal: Ctrl-Z stops veldo and never reaches it, fg
    resumes it, Ctrl-D ends the input (twice in mid-line). A shell with job
    control runs veldo on a pseudo-terminal, as a user's shell would."""
    try:
        master, slave = os.openpty()
    except OSError as e:
        print("skipped the terminal: no pseudo-terminal here:", e)
        return
    d, env = sandbox()
    # The job is resumed by its number: where Ctrl-Z comes before bash has
    # entered the job in its table, bash enters it stopped but never makes
    # it the current job, and a bare fg finds no job.
    script = ("set -m\n"
              'veldo /dev/stdin > out\n'
              'echo "stopped: $?"\n'
              "fg %1 > /dev/null\n"
              'echo "finished: $?"\n')
    shell_proc = subprocess.Popen(
        ["bash", "--norc", "--noprofile", "-c", script], cwd=d, env=env,
        stdin=slave, stdout=slave, stderr=slave, start_new_session=True,
        preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
    os.close(slave)
    screen = b""

    def wait_for(done, what):
        nonlocal screen
        end = time.monotonic() + 10
        while not done():
            if time.monotonic() > end:
                raise TimeoutError(f"{what}; the terminal shows {screen!r}")
            if select.select([master], [], [], 0.05)[0]:
                try:
                    screen += os.read(master, 4096)
                except OSError:
                    pass

    def veldo_has_the_terminal():
        group = os.tcgetpgrp(master)
        return group > 0 and group != shell_proc.pid

    try:
        wait_for(veldo_has_the_terminal, "veldo never ran")
        os.write(master, b"\x1a")
        wait_for(lambda: b"stopped: 148" in screen, "Ctrl-Z did not stop veldo")
        wait_for(veldo_has_the_terminal, "fg did not resume veldo")
        os.write(master, b"abc\nde\x04\x04")
        wait_for(lambda: b"finished:" in screen, "Ctrl-D did not end the input")
        check(b"finished: 0" in screen, f"veldo on a terminal exits 0 ({screen!r})")
        check(open(os.path.join(d, "out"), "rb").read() == b"abc\r\nde\x1a",
              "Ctrl-Z stays out of the input; Ctrl-D twice ends it in mid-line")
    except TimeoutError as e:
        check(False, f"on a terminal: {e}")
    finally:
        shell_proc.kill()
        shell_proc.wait()
        os.close(master)
        shutil.rmtree(d)


def check_message_language():
    """The messages on standard error are Shift JIS from veldo and UTF-8 from
    veldo-utf8, with the system's reason in English whatever the locale."""
    for program, encoding in ((VELDO, "cp932"), (VELDO_UTF8, "utf-8")):
        with open("/dev/full", "wb") as full:
            r = subprocess.run([program, os.path.join(SOURCE, "examples/sample.txt")],
                               stdout=full, stderr=subprocess.PIPE,
                               env=dict(os.environ, LANG="ja_JP.UTF-8", LC_ALL="ja_JP.UTF-8"))
        name = os.path.basename(program)
        check(r.returncode == 2, f"{name}: a full disk ends with status 2, not {r.returncode}")
        check("標準出力に書き込めません（No space left on device）" in r.stderr.decode(encoding),
              f"{name}: the message is {encoding} with the reason in English ({r.stderr!r})")


def check_utf8_screens():
    """veldo-utf8's usage screen is UTF-8 Unix text: on standard output with
    status 0 for --help, on standard error with status 64 for a wrong
    command line; --version shows CMake's version. Its open error goes to
    standard error, in UTF-8 as Unix text, with no TAB after it, and the
    status is 9."""
    for args, status in (["--help"], 0), ([], 64), (["a", "b"], 64), (["-x"], 64):
        r = subprocess.run([VELDO_UTF8] + args, capture_output=True)
        shown, other = (r.stdout, r.stderr) if status == 0 else (r.stderr, r.stdout)
        screen = shown.decode("utf-8", errors="replace")
        check(r.returncode == status and other == b"" and "veldo-utf8" in screen
              and "\ufffd" not in screen and b"\r" not in shown,
              f"veldo-utf8 {' '.join(args)}: the usage screen in UTF-8, status {status} ({r!r})")
    r = subprocess.run([VELDO_UTF8, "--version"], capture_output=True)
    check(r.returncode == 0 and r.stdout == f"veldo-utf8 {cmake_version}\n".encode(),
          f"veldo-utf8 --version shows {cmake_version} ({r!r})")
    with tempfile.TemporaryDirectory() as d:
        missing = os.path.join(d, "missing.txt")
        r = subprocess.run([VELDO_UTF8, missing], capture_output=True)
    check(r.returncode == 9 and r.stdout == b"", f"a missing file: status 9, no output ({r!r})")
    check(r.stderr.decode("utf-8", errors="replace").endswith(f"［{missing}］が存在しません。\n")
          and b"\t" not in r.stderr and b"\r" not in r.stderr,
          f"a missing file: the message on standard error in UTF-8, no TAB ({r.stderr!r})")


def check_report_example():
    """The report that veldo-utf8's manual pages show is the one it writes
    for the file they describe: 86 9F on the first line, A0 and twelve times
    85 40 on the second."""
    with tempfile.TemporaryDirectory() as d:
        with open(os.path.join(d, "REPORT.DOC"), "wb") as f:
            f.write(b"\x86\x9f\r\n\xa0" + b"\x85\x40" * 12 + b"\r\n")
        r = subprocess.run([VELDO_UTF8, "REPORT.DOC"], capture_output=True, cwd=d)
    check(r.returncode == 3 and r.stdout == "〓\n〓〓〓〓〓〓〓〓〓〓〓〓〓\n".encode(),
          f"the report's file: status 3, one mark per code ({r!r})")
    for page in ("docs/veldo-utf8.1", "docs/ja/veldo-utf8.1"):
        source = open(os.path.join(SOURCE, page), encoding="utf-8").read()
        shown = re.search(r"^\.nf\n(.*?)^\.fi$", source, re.S | re.M)
        shown = shown and re.sub(r"\\\[u([0-9A-F]{4})\]", lambda m: chr(int(m.group(1), 16)),
                                 shown.group(1))
        check(r.stderr.decode("utf-8") == "\n" + (shown or ""),
              f"{page} shows the report as veldo-utf8 writes it ({r.stderr.decode()!r})")


def display_width(line):
    return sum(2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in line)


def check_rendering():
    """Each manual page, English and Japanese, renders as man shows it at 80
    columns with no warning and no line wider than 80 columns, a wide
    character counting two. The Japanese pages say their encoding, so that
    no locale has to."""
    if not shutil.which("man"):
        check(False, "man is missing (apt-get install man-db): the pages' rendering is untried")
        return
    for page in MANUALS:
        path = os.path.join(SOURCE, page)
        if page.startswith("docs/ja/"):
            check(open(path, encoding="utf-8").readline() == '.\\" -*- coding: UTF-8 -*-\n',
                  f"{page} starts with its coding line")
        r = subprocess.run(["man", "--warnings", "-l", path], capture_output=True,
                           env=dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="80",
                                    MANPAGER="cat", PAGER="cat"))
        check(r.returncode == 0 and r.stderr == b"",
              f"{page} renders with no warning ({r.stderr[:300]!r})")
        text = re.sub(".\b", "", r.stdout.decode("utf-8", errors="replace"))
        check(len(text.split("\n")) > 50, f"{page} renders ({text[:200]!r})")
        for n, line in enumerate(text.split("\n"), 1):
            check(display_width(line) <= 80,
                  f"{page}: rendered line {n} is {display_width(line)} columns wide: {line!r}")


MANUALS = ["docs/veldo.1", "docs/ja/veldo.1", "docs/veldo-utf8.1", "docs/ja/veldo-utf8.1"]
check_rendering()


cmake_version = re.search(r"project\(veldo VERSION ([0-9.]+)",
                          open(os.path.join(SOURCE, "CMakeLists.txt")).read()).group(1)
def check_position_lookup():
    """The manual pages' way to look up a reported position: od at the
    offset of the report's example shows the code's bytes."""
    for page in ("docs/veldo-utf8.1", "docs/ja/veldo-utf8.1"):
        lookups = [c for c in pages[page] if c.startswith("od ")]
        check(lookups, f"{page} shows how to look up a position")
        with tempfile.TemporaryDirectory() as d:
            with open(os.path.join(d, "REPORT.DOC"), "wb") as f:
                f.write(b"\x86\x9f\r\n\xa0" + b"\x85\x40" * 12 + b"\r\n")
            for command in lookups:
                r = shell(command, d, os.environ)
                check(r.returncode == 0 and r.stdout.split()[1:3] == [b"85", b"40"],
                      f"{page}: {command!r} shows 85 40 ({r.stdout!r})")


def check_refusals_against_uchardet():
    """What veldo-utf8 refuses, uchardet (a reference, where it is installed)
    names the same: a UTF-8, an EUC-JP and an ISO-2022-JP text, each named
    in the refusal as uchardet names it. On the Shift JIS side uchardet is
    no reference: it takes the sample's box tables for ISO-8859-1."""
    if not shutil.which("uchardet"):
        print("skipped uchardet: not installed")
        return
    text = "日本語のテキストです。これは変換済みのファイルなんです。\n"
    for encoding, name in (("utf-8", "UTF-8"), ("euc_jp", "EUC-JP"), ("iso2022_jp", "ISO-2022-JP")):
        data = text.encode(encoding)
        seen = subprocess.run(["uchardet"], input=data, capture_output=True).stdout.decode().strip()
        r = subprocess.run([VELDO_UTF8, "-"], input=data, capture_output=True)
        check(seen == name and r.returncode == 4 and r.stdout == b""
              and f"は {name} のテキストのようです" in r.stderr.decode("utf-8"),
              f"veldo-utf8 refuses {name} as uchardet names it ({seen}, {r!r})")


def check_detection_examples():
    """The texts the manual pages give where they tell what veldo-utf8
    refuses: each page names them by their bytes, and veldo-utf8 does with
    them what the pages say. The texts come from Python's codecs."""
    examples = (
        # 爐、 in Shift JIS is UTF-8 too, and refused as UTF-8.
        ("爐、".encode("shift_jis"), "UTF-8"),
        ("メモ".encode("euc_jp"), "EUC-JP"),
        # 升 and a lead: valid EUC-JP of one pair, converted.
        ("升".encode("shift_jis") + b"\xe0", None),
        # ｱｲ: EUC-JP's 渦 as well, too short to tell: converted.
        ("ｱｲ".encode("shift_jis"), None),
    )
    for page in ("docs/veldo-utf8.1", "docs/ja/veldo-utf8.1"):
        text = re.sub(r"\s+", " ", open(os.path.join(SOURCE, page), encoding="utf-8").read())
        for data, _ in examples:
            shown = " ".join(f"0x{b:02X}" for b in data)
            check(shown in text, f"{page} gives the bytes {shown}")
    for data, name in examples:
        # A file: a pipe's first read is no whole text, and a lead at its
        # end may have its trail in the next.
        with tempfile.TemporaryDirectory() as d:
            with open(os.path.join(d, "IN.TXT"), "wb") as f:
                f.write(data)
            r = subprocess.run([VELDO_UTF8, "IN.TXT"], capture_output=True, cwd=d)
        if name:
            check(r.returncode == 4 and r.stdout == b""
                  and f"は {name} のテキストのようです" in r.stderr.decode("utf-8"),
                  f"veldo-utf8 refuses {data!r} as {name} ({r!r})")
        else:
            check(r.returncode != 4 and r.stdout.startswith(data.decode("cp932", "ignore").encode()),
                  f"veldo-utf8 converts {data!r} ({r!r})")


check_terminal()
check_refusals_against_uchardet()
check_detection_examples()
check_position_lookup()
check_message_language()
check_utf8_screens()
check_report_example()

# The package file the README names is the one the changelog makes.
version = open(os.path.join(SOURCE, "debian/changelog")).readline().split("(")[1].split(")")[0]
for page, commands in pages.items():
    for command in commands:
        for deb in re.findall(r"veldo_[^ ]*\.deb", command):
            check(deb.startswith(f"veldo_{version}_"), f"{page} names {deb}, version {version}")

# One version: CMake's project() gives it; the changelog, the news, every
# manual page's title line and CI name the same.
check(version == cmake_version, f"debian/changelog's {version} is CMake's {cmake_version}")
check(f"## {cmake_version} " in open(os.path.join(SOURCE, "NEWS.md")).read(),
      f"NEWS.md has {cmake_version}")
for page in MANUALS:
    th = [l for l in open(os.path.join(SOURCE, page), encoding="utf-8") if l.startswith(".TH")]
    check(len(th) == 1 and f'"veldo {cmake_version}"' in th[0], f"{page}'s .TH names {cmake_version}")
for deb in re.findall(r"veldo(?:-dbgsym)?_([0-9.]+)_", open(os.path.join(SOURCE, ".ci/run")).read()):
    check(deb == cmake_version, f".ci/run names version {deb}")


def readme_statuses(page):
    return {int(m) for m in re.findall(r"^\| ([0-9]+) \|",
                                      open(os.path.join(SOURCE, page), encoding="utf-8").read(), re.M)}


def manual_statuses(page):
    text = open(os.path.join(SOURCE, page), encoding="utf-8").read()
    section = re.split(r"^\.SH ", text, flags=re.M)
    found = set()
    for part in section:
        if part.startswith(("EXIT STATUS", "終了ステータス")):
            found |= {int(m) for m in re.findall(r"^\.TP\n\.B ([0-9]+)$", part, re.M)}
    return found


# The exit statuses: each README's table lists those of both manual pages.
pages_statuses = manual_statuses("docs/veldo.1") | manual_statuses("docs/veldo-utf8.1")
check(pages_statuses == {0, 1, 2, 3, 4, 9, 64, 255},
      f"the manual pages' statuses {pages_statuses}")
check(manual_statuses("docs/ja/veldo.1") == manual_statuses("docs/veldo.1"),
      "the Japanese page of veldo lists its statuses")
check(manual_statuses("docs/ja/veldo-utf8.1") == manual_statuses("docs/veldo-utf8.1"),
      "the Japanese page of veldo-utf8 lists its statuses")
for page in ("README.md", "README.ja.md"):
    check(readme_statuses(page) == pages_statuses, f"{page}'s exit statuses {readme_statuses(page)}")

# The caveat's two examples, in every document that states the text
# rules, and as veldo writes them.
examples = [("86 A4 AF 86 A4", "84 A0 AF 86 A4"), ("AF 8D 87 90 94", "AF 8D 81 E0 94")]
for given, written in examples:
    out = subprocess.run([VELDO, "/dev/stdin"], input=bytes.fromhex(given),
                         capture_output=True).stdout
    check(out.startswith(bytes.fromhex(written)), f"veldo writes {given} as {written}")
for page in ("README.md", "README.ja.md", "docs/veldo.1", "docs/ja/veldo.1"):
    text = open(os.path.join(SOURCE, page), encoding="utf-8").read().replace("0x", "")
    for given, written in examples:
        check(given in text, f"{page} gives the caveat's example {given}")
    check(examples[1][1] in text, f"{page} gives what veldo makes of {examples[1][0]}")

# veldo-utf8 pairs the bytes as CP932 does, where veldo's output, decoded
# as CP932 (a mark for each code it refuses), reads otherwise: the two
# examples of the READMEs and of veldo-utf8's pages.
def cp932_codes(data):
    """data as CP932 reads it, each code it refuses as one 〓."""
    text, i = "", 0
    while i < len(data):
        n = 2 if (0x81 <= data[i] <= 0x9F or 0xE0 <= data[i] <= 0xFC) and i + 1 < len(data) else 1
        try:
            text += data[i:i + n].decode("cp932")
        except UnicodeDecodeError:
            text += "〓"
        i += n
    return text


utf8_examples = [("AF 8D 87 90 94", "AF 8D 87 90 94", "ｯ合数", "ｯ香熹"),
                 ("86 A4 B7 AC AF BC AD 86 A4 8D 87 95 B9 86 A4", "86 A4",
                  "│ｷｬｯｼｭ│合併│", "│ｷｬｯｼｭ〓香羯│")]
for given, _, written, veldos in utf8_examples:
    r = subprocess.run([VELDO_UTF8, "/dev/stdin"], input=bytes.fromhex(given),
                       capture_output=True)
    check(r.stdout.decode("utf-8") == written and r.returncode == 0 and r.stderr == b"",
          f"veldo-utf8 writes {given} as {written}, status 0")
    out = subprocess.run([VELDO, "/dev/stdin"], input=bytes.fromhex(given),
                         capture_output=True).stdout
    check(cp932_codes(out.split(b"\x1a")[0]) == veldos,
          f"veldo's output for {given}, decoded, reads {veldos}")
r = subprocess.run([VELDO_UTF8, "/dev/stdin"], input=bytes.fromhex("86 AE"), capture_output=True)
check(r.stdout.decode("utf-8") == "┌" and r.returncode == 0, "veldo-utf8 reads 86 AE as ┌")
# The 外字 line of the report, and its status.
gaiji_line = "   外字   2 個  最初は 1 行目、オフセット 3"
r = subprocess.run([VELDO_UTF8, "/dev/stdin"], input=b"abc\xf0\x40\xf9\xfc", capture_output=True)
check(r.stdout.decode("utf-8") == "abc\ue000\ue757" and r.returncode == 0
      and r.stderr.decode("utf-8") == "\n 注意 ファイル［/dev/stdin］に外字があります。\n"
      "   行は出力の行番号、オフセットはファイル先頭からのバイト数（0 から）です。\n"
      + gaiji_line + "\n   （外字：私用領域の文字として出力しました。）\n",
      f"veldo-utf8 writes 外字 as private-use characters, reports them, status 0 ({r.stderr!r})")
for page in ("README.md", "README.ja.md", "docs/veldo-utf8.1", "docs/ja/veldo-utf8.1"):
    text = open(os.path.join(SOURCE, page), encoding="utf-8").read().replace("0x", "")
    text = re.sub(r"\\\[u([0-9A-F]{4})\]", lambda m: chr(int(m.group(1), 16)), text)
    text = re.sub(r"\s+", " ", text)
    for given, shown, written, veldos in utf8_examples:
        check(shown in text and written in text and veldos in text,
              f"{page} gives the example {given}: {written}, where veldo's reads {veldos}")
    check(("86 AE" in text or "86AE" in text) and "┌" in text, f"{page} says 86 AE is ┌")
    if page.startswith("docs/"):
        check(re.sub(r"\s+", " ", gaiji_line) in text, f"{page} shows the 外字 line")

# Each kind of code the README and the manual pages say stops iconv, in
# veldo's output: iconv fails there, and nothing after it comes out.
for code in ("85 40", "86 40", "86 9E", "84 BF", "84 FC", "EB 40", "EC 9F", "EF FC",
             "88 0D 0A", "80", "A0", "FD", "FE", "FF"):
    r = subprocess.run(["bash", "-c", f'"{VELDO}" /dev/stdin | iconv -f CP932 -t UTF-8'],
                       input=b"ok " + bytes.fromhex(code) + b" after\r\n", capture_output=True)
    check(r.returncode != 0 and r.stdout.startswith(b"ok") and b"after" not in r.stdout,
          f"iconv stops at {code} in veldo's output ({r.returncode}, {r.stdout!r})")

# dos2unix refuses veldo's output as binary, for its Ctrl-Z (README).
if shutil.which("dos2unix"):
    r = subprocess.run(["dos2unix"], input=subprocess.run(
        [VELDO, os.path.join(SOURCE, "examples/sample.txt")], capture_output=True).stdout,
        capture_output=True)
    check(r.returncode != 0 and b"0x1A" in r.stderr and b"inary" in r.stderr,
          f"dos2unix refuses veldo's output as binary ({r.returncode}, {r.stderr[:120]!r})")
else:
    print("skipped dos2unix: not installed")

# nkf, which the manual pages name beside veldo-utf8, reads 85 40 as ① and
# 86 9F as ♤ and widens half-width katakana unless given -x.
if shutil.which("nkf"):
    for flags, wanted in (([], "① ♤ アイ"), (["-x"], "① ♤ ｱｲ")):
        r = subprocess.run(["nkf", "-Sw"] + flags, input=b"\x85\x40 \x86\x9f \xb1\xb2",
                           capture_output=True)
        check(r.stdout.decode("utf-8", errors="replace") == wanted,
              f"nkf -Sw {' '.join(flags)} gives {wanted} ({r.stdout!r})")
else:
    print("skipped nkf: not installed")

# The test command names every piece that is missing, with its package,
# and stops: here GoogleTest, python3 and less, on a PATH that lacks the
# two commands.
with tempfile.TemporaryDirectory() as build:
    bindir = os.path.join(build, "bin")
    os.mkdir(bindir)
    for directory in os.environ["PATH"].split(os.pathsep):
        if not os.path.isdir(directory):
            continue
        for name in os.listdir(directory):
            target = os.path.join(bindir, name)
            if name not in ("python3", "less") and not os.path.lexists(target):
                os.symlink(os.path.join(directory, name), target)
    r = subprocess.run(["bash", os.path.join(SOURCE, "scripts/test.sh")],
                       env=dict(os.environ, VELDO_BUILD_DIR=os.path.join(build, "b"),
                                PATH=bindir,
                                VELDO_CMAKE_FLAGS="-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON"),
                       capture_output=True)
    said = r.stderr.decode(errors="replace")
    check(r.returncode != 0 and all(f"{piece} is missing" in said
                                    for piece in ("GoogleTest", "python3", "less"))
          and re.search(r"apt-get install .*libgtest-dev.*python3", said)
          and not os.path.exists(os.path.join(build, "b/tests/veldo_tests")),
          f"scripts/test.sh names GoogleTest, python3 and less and stops ({said[-300:]!r})")


def rescue_sandbox(content):
    """A sandbox with veldo-rescue, and a folder old: a Shift JIS file at
    its top, a folder holding a name with a space, and one holding a name
    in Shift JIS bytes and a UTF-8 file."""
    d, env = sandbox()
    os.symlink(VELDO_RESCUE, os.path.join(d, "bin", "veldo-rescue"))
    old = os.path.join(d, "old")
    os.makedirs(os.path.join(old, "sub"))
    os.makedirs(os.path.join(old, "more"))
    for name in ("old/A.DOC", "old/sub/B C.DOC"):
        with open(os.path.join(d, name), "wb") as f:
            f.write(content)
    with open(os.path.join(old.encode(), b"more", "報告書.DOC".encode("cp932")), "wb") as f:
        f.write(content)
    with open(os.path.join(old, "more", "utf8.txt"), "wb") as f:
        f.write(("日本語\n" * 20).encode())
    return d, env


def check_rescue_commands():
    """veldo-rescue's commands, each in a sandbox of its own but for the
    join of the manifests, which takes what the command before it made.
    Each command is checked by what it makes."""
    content = sample_text + extra + b"\x1a"  # as the uses above have it
    for page in ("README.md", "README.ja.md", "docs/veldo-rescue.1", "docs/ja/veldo-rescue.1"):
        commands = (man_commands if page.endswith(".1") else readme_commands)(
            os.path.join(SOURCE, page))
        commands = [c for c in commands if "veldo-rescue" in c]
        check(commands, f"{page} shows veldo-rescue's commands")
        d = None
        try:
            for command in commands:
                if d is None or not command.startswith("awk"):
                    if d is not None:
                        shutil.rmtree(d)
                    d, env = rescue_sandbox(content)
                what = f"{page}: {command!r}"
                r = shell(command, d, env)
                if not command.startswith("veldo-rescue --check"):
                    check(r.returncode == 0, f"{what} exits 0 ({r.returncode}, {r.stderr[-300:]!r})")
                new = os.path.join(d, "new")
                if command.startswith("veldo-rescue old new"):
                    check(open(os.path.join(new, "A.DOC"), encoding="utf-8").read()
                          == expected_unix, f"{what} converts old/A.DOC")
                    check(os.path.exists(os.path.join(new, "veldo-rescue.csv")),
                          f"{what} writes the manifest")
                elif command.startswith("mkdir new"):
                    check(open(os.path.join(new, "sub", "B C.DOC"), encoding="utf-8").read()
                          == expected_unix, f"{what} converts old/sub/B C.DOC")
                    check(open(os.path.join(new, "more", "報告書.DOC"), encoding="utf-8").read()
                          == expected_unix, f"{what} decodes the Shift JIS name")
                    check(open(os.path.join(new, "more", "utf8.txt"), "rb").read()
                          == ("日本語\n" * 20).encode(), f"{what} copies the UTF-8 file")
                    for folder in ("sub", "more"):
                        check(os.path.exists(os.path.join(new, folder, "veldo-rescue.csv")),
                              f"{what} writes a manifest in new/{folder}")
                elif command.startswith("veldo-rescue --check new old"):
                    # On a mirror a run made, then with one output changed.
                    check(r.returncode != 0 and "new" in r.stderr.decode(errors="replace"),
                          f"{what} needs the mirror first ({r.returncode})")
                    made = shell("veldo-rescue old new", d, env)
                    r = shell(command, d, env)
                    check(made.returncode == 0 and r.returncode == 0 and r.stdout == b"",
                          f"{what} finds a fresh mirror whole ({r.returncode}, {r.stdout!r})")
                    with open(os.path.join(new, "A.DOC"), "ab") as f:
                        f.write(b"x")
                    r = shell(command, d, env)
                    check(r.returncode == 6 and r.stdout == b"changed\tA.DOC\n",
                          f"{what} names the output changed ({r.returncode}, {r.stdout!r})")
                elif command.startswith("awk"):
                    joined = open(os.path.join(d, "manifest.csv"), encoding="utf-8", newline="").read()
                    rows = joined.split("\r\n")
                    check(rows[0].startswith("path,") and joined.count("path,") == 1,
                          f"{what} keeps one header ({rows[:2]!r})")
                    for path in ("sub/B C.DOC", "more/報告書.DOC", "more/utf8.txt"):
                        check(any(r.startswith(path + ",") for r in rows),
                              f"{what} joins the row of {path} ({joined[:400]!r})")
                else:
                    check(False, f"{what}: no check for this use")
        finally:
            if d is not None:
                shutil.rmtree(d)
    # The exit statuses, alike in both pages.
    statuses = manual_statuses("docs/veldo-rescue.1")
    check(statuses == {0, 3, 4, 5, 6, 7, 64}, f"veldo-rescue's page gives statuses {statuses}")
    check(manual_statuses("docs/ja/veldo-rescue.1") == statuses,
          "the Japanese page of veldo-rescue lists its statuses")
    # --help is the usage screen, and gives the statuses as the pages do.
    r = subprocess.run([VELDO_RESCUE, "--help"], capture_output=True)
    check(r.returncode == 0 and all(f"{n} " in r.stdout.decode() for n in statuses),
          f"veldo-rescue --help gives the statuses ({r.stdout!r})")


if VELDO_RESCUE:
    check_rescue_commands()
else:
    print("skipped veldo-rescue: not built")

print(f"{len(ran)} commands, {len(failures)} failed")
sys.exit(1 if failures else 0)
