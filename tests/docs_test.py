#!/usr/bin/env python3
"""Every command the README and the manual pages show is run: the ways of
using veldo here, on the sample and on a text holding ①, a backslash and a
tilde; the ways of building, installing and packaging by .ci/run, which
must hold each of them as it stands. What the pages say of a Unix terminal
and of the messages' language is tried too.

  docs_test.py SOURCE_DIR VELDO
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

SOURCE, VELDO = sys.argv[1], os.path.abspath(sys.argv[2])
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAILED:", what)


def readme_commands(path):
    """The commands of a Markdown page's indented code blocks, with the
    lines that go on a command joined to it."""
    commands = []
    text = open(path, encoding="utf-8").read().split("\n")
    for i, line in enumerate(text):
        if not line.startswith("    ") or (i > 0 and text[i - 1].strip()
                                           and not text[i - 1].startswith("    ")):
            continue
        if line.startswith("      ") and commands and commands[-1].rstrip().endswith(("|", "&&")):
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
            if line.startswith("  ") and commands:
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
extra = "C:\\DOS\\BIN ~/old ①\r\n".encode("cp932")
text = sample.rstrip(b"\x1a") + extra + b"\x1a"
expected_unix = (subprocess.run([VELDO, os.path.join(SOURCE, "examples/sample.txt")],
                                capture_output=True).stdout[:-1]
                 .decode("cp932").replace("\r\n", "\n")
                 + "C:\\DOS\\BIN ~/old ①\n")
usage = open(os.path.join(SOURCE, "tests/fixtures/usage.expected"), "rb").read()


def sandbox():
    d = tempfile.mkdtemp(prefix="veldo-docs-")
    bindir = os.path.join(d, "bin")
    os.mkdir(bindir)
    os.symlink(VELDO, os.path.join(bindir, "veldo"))
    env = dict(os.environ, PATH=bindir + os.pathsep + os.environ["PATH"])
    return d, env


def shell(command, cwd, env):
    return subprocess.run(["bash", "-o", "pipefail", "-c", command], cwd=cwd,
                          env=env, capture_output=True)


def run_use(command):
    """Runs one of the documented ways of using veldo, with its file names
    standing for files of the sandbox, and checks what it made."""
    d, env = sandbox()
    try:
        for name in ("FILE", "REPORT.DOC", "AA.DOC"):
            with open(os.path.join(d, name), "wb") as f:
                f.write(text)
        os.chmod(os.path.join(d, "AA.DOC"), 0o640)
        subprocess.run(["bash", "-c", "gzip -c FILE > OLD.DOC.gz"], cwd=d, check=True)
        os.makedirs(os.path.join(d, "old/sub"))
        for name in ("old/A.DOC", "old/sub/B C.DOC"):
            with open(os.path.join(d, name), "wb") as f:
                f.write(text)
        r = shell(command, d, env)
        check(r.returncode == 0, f"{command!r} exits 0 ({r.stderr[:200]!r})")
        converted = subprocess.run([VELDO, os.path.join(d, "FILE")],
                                   capture_output=True).stdout
        utf8 = converted.decode("cp932")
        if "OUT.txt" in command or "REPORT.txt" in command:
            out = os.path.join(d, "OUT.txt" if "OUT.txt" in command else "REPORT.txt")
            check(open(out, encoding="utf-8").read() == expected_unix,
                  f"{command!r} gives Unix UTF-8 text")
        elif command.startswith("veldo |"):
            check(r.stdout.decode("utf-8") == usage.decode("cp932"),
                  f"{command!r} shows the usage screen")
        elif command.startswith("veldo FILE > OUT"):
            check(open(os.path.join(d, "OUT"), "rb").read() == converted,
                  f"{command!r} writes the converted text")
        elif "iconv" in command:
            check(r.stdout.decode("utf-8") == utf8,
                  f"{command!r} shows the text, ① and \\ and ~ included")
        elif command.startswith("find old"):
            for name in ("old/A.DOC", "old/sub/B C.DOC"):
                check(open(os.path.join(d, name + ".new"), "rb").read() == converted,
                      f"{command!r} converts {name}")
        elif command.startswith("tmp=$(mktemp"):
            st = os.stat(os.path.join(d, "AA.DOC"))
            check(open(os.path.join(d, "AA.DOC"), "rb").read() == converted,
                  f"{command!r} converts in place")
            check(stat.S_IMODE(st.st_mode) == 0o640, f"{command!r} keeps the mode")
            check(sorted(os.listdir(d)).count("AA.DOC") == 1
                  and not any(n.startswith("AA.DOC.") for n in os.listdir(d)),
                  f"{command!r} leaves no temporary file")
        else:
            check(False, f"{command!r}: no check for this use")
    finally:
        shutil.rmtree(d)


USES = ("veldo ", "zcat ", "find old", "tmp=$(mktemp")

pages = {
    "README.md": readme_commands(os.path.join(SOURCE, "README.md")),
    "README.ja.md": readme_commands(os.path.join(SOURCE, "README.ja.md")),
    "docs/veldo.1": man_commands(os.path.join(SOURCE, "docs/veldo.1")),
    "docs/ja/veldo.1": man_commands(os.path.join(SOURCE, "docs/ja/veldo.1")),
}
ran = set()
for page, commands in pages.items():
    check(commands, f"{page} shows commands")
    for command in commands:
        if command in ran:
            continue
        ran.add(command)
        if command.startswith(USES):
            run_use(command)
        else:
            check(ci_holds(command), f"{page}: .ci/run runs {command!r}")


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
    script = ("set -m\n"
              'veldo /dev/stdin > out\n'
              'echo "stopped: $?"\n'
              "fg > /dev/null\n"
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
    """The messages on standard error are Shift JIS, with the system's reason
    in English whatever the locale."""
    with open("/dev/full", "wb") as full:
        r = subprocess.run([VELDO, os.path.join(SOURCE, "examples/sample.txt")], stdout=full,
                           stderr=subprocess.PIPE,
                           env=dict(os.environ, LANG="ja_JP.UTF-8", LC_ALL="ja_JP.UTF-8"))
    check(r.returncode == 2, f"a full disk ends with status 2, not {r.returncode}")
    check("標準出力に書き込めません（No space left on device）" in r.stderr.decode("cp932"),
          f"the message is Shift JIS with the reason in English ({r.stderr!r})")


check_terminal()
check_message_language()

# The package file the README names is the one the changelog makes.
version = open(os.path.join(SOURCE, "debian/changelog")).readline().split("(")[1].split(")")[0]
for page, commands in pages.items():
    for command in commands:
        for deb in re.findall(r"veldo_[^ ]*\.deb", command):
            check(deb.startswith(f"veldo_{version}_"), f"{page} names {deb}, version {version}")

# The test command says plainly when GoogleTest is missing.
with tempfile.TemporaryDirectory() as build:
    r = subprocess.run(["bash", os.path.join(SOURCE, "scripts/test.sh")],
                       env=dict(os.environ, VELDO_BUILD_DIR=build,
                                VELDO_CMAKE_FLAGS="-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON"),
                       capture_output=True)
    check(r.returncode != 0 and b"GoogleTest is missing" in r.stderr,
          "scripts/test.sh says that GoogleTest is missing")

print(f"{len(ran)} commands, {len(failures)} failed")
sys.exit(1 if failures else 0)
