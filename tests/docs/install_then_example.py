#!/usr/bin/env python3
"""The install page's build, then the README's example: the page's build lines configure a
folder of their own, and scripts/example still configures what it builds when its folder was
configured before without the tests (as the page's lines do).

    install_then_example.py <source folder> <scratch folder>

Configures the page's build and then the example's in one scratch folder (configuring only:
the build is what the example itself runs), and checks that the example's target is there.
"""
import os
import re
import shlex
import shutil
import subprocess
import sys


def fail(message):
    print(message, file=sys.stderr)
    sys.exit(1)


def option_value(words, flag):
    for i, w in enumerate(words):
        if w == flag and i + 1 < len(words):
            return i + 1
    fail("no %s in %s" % (flag, " ".join(words)))


def main(source, scratch):
    page = open(os.path.join(source, "docs", "install.md"), encoding="utf-8").read()
    lines = [l.strip() for l in page.splitlines() if l.startswith("    cmake -S . -B ")]
    if not lines:
        fail("docs/install.md has no build line 'cmake -S . -B <folder> ...'")
    page_configure = shlex.split(lines[0])
    page_folder = page_configure[option_value(page_configure, "-B")]

    script = open(os.path.join(source, "scripts", "example"), encoding="utf-8").read()
    default = re.search(r"build=\$\{ZARN_BUILD_DIR:-([^}]+)\}", script)
    configure = re.search(r"^configure=\((.*)\)$", script, re.M)
    if not default or not configure:
        fail("scripts/example no longer says its build folder and configure line as this test reads them")
    if os.path.normpath(page_folder) == os.path.normpath(default.group(1)):
        fail("docs/install.md builds in %s, the folder scripts/example builds in" % page_folder)

    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    page_configure[option_value(page_configure, "-B")] = scratch
    # shlex takes the quotes off "$build".
    example_configure = [scratch if w == "$build" else w for w in shlex.split(configure.group(1))]
    for words in (page_configure, example_configure):
        run = subprocess.run(words, cwd=source, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             text=True)
        if run.returncode != 0:
            fail("%s failed:\n%s" % (" ".join(words), run.stdout))
    targets = subprocess.run(["cmake", "--build", scratch, "--target", "help"],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True).stdout
    shutil.rmtree(scratch, ignore_errors=True)
    if "zarn_test_daemon_repo" not in targets:
        fail("after the page's build lines, scripts/example's configure step gives no "
             "zarn_test_daemon_repo target")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        fail(__doc__)
    main(sys.argv[1], sys.argv[2])
