#!/usr/bin/env python3
"""Runs the layering check on a fixture tree and checks its verdict.

usage: run_fixture.py CHECK_SCRIPT FIXTURE_DIR [EXPECTED]
With EXPECTED, the check must fail, print only file:line: lines naming files of the fixture,
and print one line ending with EXPECTED's text somewhere in it; without, it must pass."""

import os
import re
import subprocess
import sys


def main(argv):
    if len(argv) not in (3, 4):
        print(__doc__, file=sys.stderr)
        return 2
    script, fixture = argv[1], argv[2]
    expected = argv[3] if len(argv) == 4 else None
    run = subprocess.run([sys.executable, script, fixture], capture_output=True, text=True)
    print(run.stdout, end="")
    print(run.stderr, end="", file=sys.stderr)
    if expected is None:
        if run.returncode != 0:
            print("FAIL: the clean tree was refused", file=sys.stderr)
            return 1
        return 0
    if run.returncode != 1:
        print("FAIL: exit status %d where 1 was expected" % run.returncode, file=sys.stderr)
        return 1
    lines = run.stdout.splitlines()
    for line in lines:
        found = re.match(r"^([^:]+):(\d+): .+", line)
        if not found or not os.path.isfile(os.path.join(fixture, found.group(1))):
            print("FAIL: not a file:line: line naming a file of the tree: " + line, file=sys.stderr)
            return 1
    if not any(expected in line for line in lines):
        print("FAIL: no line says: " + expected, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
