#!/usr/bin/env python3
"""Reads the "[SurfaceRoutingModel]" section of a storage state file from its
written layout alone and prints the subbasin count n, the tracer count m and
each subbasin's number of flow-time zones; exits 1 on any line that does not
fit the layout. After the six-digit values the section holds them again at
full precision, and the cells with surface water or a flow velocity.

Usage: surface_storage_reader.py STORAGE_FILE
"""

import re
import sys

NUMBER = r"[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?|[-+]?(?:inf|nan)"


def main(argv):
    lines = open(argv[1]).read().split("\n")
    start = lines.index("[SurfaceRoutingModel]") + 1
    it = iter(lines[start:])

    def line(pattern):
        text = next(it)
        found = re.fullmatch(pattern, text)
        if not found:
            raise ValueError("%r does not match %r" % (text, pattern))
        return found.groups()

    n = int(line(r"(\d+) \(number of subasins\)")[0])
    m = int(line(r"(\d+) \(number of tracers\)")[0])
    zones = {}
    zone_line = r"(?:%s) (?:%s) (?:%s) (?:%s) (?:%s) \(zoneFZT_%s\.n/\.sx/\.zonenwert/\.rel/\.RelCellSum\)"
    for t in range(m + 1):
        assert int(line(r"(\d+) \(0=runoff, 1\.\.\.9 = tracers\)")[0]) == t
        for s in range(1, n + 1):
            number, count, again = map(int, line(r"(\d+) (\d+) \(zone (\d+) and maxzeit\)"))
            assert number == s == again, (number, s, again)
            assert zones.setdefault(s, count) == count, "zones differ between tracers"
            for _ in range(count):
                line(zone_line % ((NUMBER,) * 5 + ("QD",)))
                line(zone_line % ((NUMBER,) * 5 + ("QI",)))
            line(r"(?:%s) \(QDd\[%d\]\[%d\]\)" % (NUMBER, t, s))
            line(r"(?:%s) \(QIi\[%d\]\[%d\]\)" % (NUMBER, t, s))
    line(r"\(surface water at full precision\)")
    for t in range(m + 1):
        for s in range(1, n + 1):
            line(r"(?:%s) (?:%s) \(QDd, QIi\[%d\]\[%d\]\)" % (NUMBER, NUMBER, t, s))
            for _ in range(2 * zones[s]):
                line(" ".join(["(?:%s)" % NUMBER] * 5))
    cells = int(line(r"(\d+) \(cells: row column storage velocity 1-8\)")[0])
    for _ in range(cells):
        line(r"\d+ \d+" + r" (?:%s)" % NUMBER * 9)
    line(r"()")
    print("n %d\nm %d" % (n, m))
    for s in range(1, n + 1):
        print("subbasin %d maxzeit %d" % (s, zones[s]))
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except (ValueError, AssertionError, StopIteration) as error:
        sys.stderr.write("surface_storage_reader.py: %s\n" % error)
        sys.exit(1)
