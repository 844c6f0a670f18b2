#!/usr/bin/env python3
"""Writes movietool's manual page from its own help texts, so that the two never disagree.

usage: movietool_manpage.py MOVIETOOL OUT VERSION
"""
import subprocess
import sys


def roff(text):
    """Text as roff shows it literally: backslashes doubled, no line taken for a request."""
    lines = []
    for line in text.replace("\\", "\\e").splitlines():
        if line.startswith((".", "'")):
            line = "\\&" + line
        lines.append(line)
    return "\n".join(lines)


def help_of(tool, *words):
    run = subprocess.run([tool, *words], capture_output=True, text=True, check=True)
    return run.stdout


def main():
    tool, out, version = sys.argv[1:4]
    overview = help_of(tool, "--help")
    commands = []
    in_list = False
    for line in overview.splitlines():
        if line.startswith("Commands:"):
            in_list = True
            continue
        if in_list and line.startswith("  ") and line.strip():
            commands.append(line.split()[0])
        elif in_list and not line.strip() and commands:
            in_list = False
    page = [
        '.TH MOVIETOOL 1 "" "movietool %s" "User Commands"' % version,
        ".SH NAME",
        "movietool \\- edit QuickTime and MP4 movies from the command line",
        ".SH SYNOPSIS",
        ".B movietool",
        "\\fICOMMAND\\fR [\\fIOPTIONS\\fR] [\\fIOPERANDS\\fR]",
        ".SH DESCRIPTION",
        ".nf",
        roff(overview),
        ".fi",
        ".SH COMMANDS",
    ]
    for command in commands:
        page += [".SS %s" % command, ".nf", roff(help_of(tool, command, "--help")), ".fi"]
    page += [".SH EXIT STATUS", "0 done, 1 failed, 2 usage error."]
    with open(out, "w", encoding="utf-8") as f:
        f.write("\n".join(page) + "\n")


if __name__ == "__main__":
    main()
