#!/usr/bin/env python3
"""Compares every file two runs of a basin wrote: the same bytes, or else
the same text with numbers that differ by at most a relative tolerance.
Prints each file that is not byte-identical with its largest relative and
absolute difference and how many numbers moved; exit status 1 when a file
is missing on one side, its text differs or a number moves by more than the
tolerance.

Usage: compare_outputs.py BASE_DIR WORK_DIR [TOLERANCE]   (default 1e-9)
Files whose names start with "Tarvel_Diag" or are "console.txt" (times,
dates of the run) are left out.
"""

import os
import re
import sys

NUMBER = re.compile(rb"[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?|[-+]?(?:nan|inf)", re.IGNORECASE)
SKIPPED = ("Tarvel_Diag", "console.txt", "time.txt")


def files(root):
    found = set()
    for directory, _, names in os.walk(root):
        for name in names:
            if not name.startswith(SKIPPED):
                found.add(os.path.relpath(os.path.join(directory, name), root))
    return found


def compare(a, b):
    """(same text, moved numbers, largest relative, largest absolute)."""
    text_a, text_b = NUMBER.split(a), NUMBER.split(b)
    numbers_a, numbers_b = NUMBER.findall(a), NUMBER.findall(b)
    if text_a != text_b or len(numbers_a) != len(numbers_b):
        return False, 0, float("inf"), float("inf")
    moved, relative, absolute = 0, 0.0, 0.0
    for x, y in zip(numbers_a, numbers_b):
        if x == y:
            continue
        u, v = float(x), float(y)
        if u == v:
            continue
        moved += 1
        difference = abs(u - v)
        scale = max(abs(u), abs(v))
        absolute = max(absolute, difference)
        relative = max(relative, difference / scale if scale > 0 else float("inf"))
    return True, moved, relative, absolute


def main(argv):
    if len(argv) not in (3, 4):
        sys.stderr.write(__doc__)
        return 2
    base, work = argv[1], argv[2]
    tolerance = float(argv[3]) if len(argv) == 4 else 1e-9
    names_base, names_work = files(base), files(work)
    bad = 0
    for name in sorted(names_base ^ names_work):
        print("only in %s: %s" % (base if name in names_base else work, name))
        bad += 1
    identical = 0
    for name in sorted(names_base & names_work):
        with open(os.path.join(base, name), "rb") as f:
            a = f.read()
        with open(os.path.join(work, name), "rb") as f:
            b = f.read()
        if a == b:
            identical += 1
            continue
        same_text, moved, relative, absolute = compare(a, b)
        if not same_text:
            print("%s: the text differs" % name)
            bad += 1
            continue
        over = relative > tolerance
        bad += over
        print("%s: %d numbers moved, largest relative %.3g, absolute %.3g%s" %
              (name, moved, relative, absolute, "  OVER" if over else ""))
    print("%d files byte-identical of %d; %d beyond %.0e relative" %
          (identical, len(names_base & names_work), bad, tolerance))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
