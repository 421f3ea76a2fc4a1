#!/usr/bin/env python3
"""Converts every real page of a corpus to a script and builds it again with the options that
keep a page as it was (--line-ends of its own kind, --no-closing-line): each must come back byte
for byte. The corpus: the HTML manuals under /usr/share/doc (written by no one here) and the
link scanner's fixtures. A page is taken when its lines all end one way (all LF, or all CR LF)
and it holds no zero byte and no 0x1A, which the script reader takes as the end of the data.
Exits 77 (skipped) when no such page is found.
Usage: round_trip.py BINARY WORK_DIR [FOLDER...]"""
import os
import shutil
import subprocess
import sys


def kind_of(data):
    if b"\0" in data or b"\x1a" in data:
        return None
    crlf = data.count(b"\r\n")
    if b"\r" not in data:
        return "lf"
    if data.count(b"\r") == crlf and data.count(b"\n") == crlf:
        return "crlf"
    return None


def main():
    binary = os.path.abspath(sys.argv[1])
    work = sys.argv[2]
    folders = sys.argv[3:] or ["/usr/share/doc"]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    env = dict(os.environ, NO_COLOR="1")
    tried = {"lf": 0, "crlf": 0}
    unended = 0  # pages whose last line has no line end
    failures = []
    for folder in folders:
        for root, _, files in os.walk(folder):
            for name in sorted(files):
                if not name.lower().endswith((".htm", ".html")):
                    continue
                path = os.path.join(root, name)
                try:
                    with open(path, "rb") as f:
                        data = f.read()
                except OSError:
                    continue
                kind = kind_of(data)
                if kind is None or not data:
                    continue
                tried[kind] += 1
                unended += 0 if data.endswith(b"\n") else 1
                page = os.path.join(work, "p.htm")
                with open(page, "wb") as f:
                    f.write(data)
                ends = "--line-ends=" + kind
                convert = subprocess.run([binary, "--quiet", ends, "p.htm", "/c"], cwd=work,
                                         env=env, capture_output=True)
                build = subprocess.run([binary, "--quiet", ends, "--no-closing-line", "p.txt"],
                                       cwd=work, env=env, capture_output=True)
                with open(page, "rb") as f:
                    again = f.read()
                if convert.returncode != 0 or build.returncode != 0 or again != data:
                    failures.append("%s (%s): convert %d, build %d, %s" % (
                        path, kind, convert.returncode, build.returncode,
                        "same bytes" if again == data else "the page differs"))
    total = tried["lf"] + tried["crlf"]
    print("%d pages (%d LF, %d CR LF, %d with no line end at the last line), %d failed" % (
        total, tried["lf"], tried["crlf"], unended, len(failures)))
    for failure in failures[:20]:
        print("  " + failure)
    if total == 0:
        return 77
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
