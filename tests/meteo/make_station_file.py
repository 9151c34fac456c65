#!/usr/bin/env python3
"""Writes a station data file of N stations and R hourly records from
1 June 2020 01:00 on, value of record k at station s = ((k * 7 + s * 3) % 1000) / 10.

Usage: make_station_file.py FILE N R
Written independently of the reader: the test compares every value.
"""
import sys


def main(path, n, records):
    with open(path, "w", newline="\n") as out:
        out.write("generated station data\n")
        for row in ("altitude", "x", "y"):
            values = {"altitude": lambda s: 400 + s, "x": lambda s: 3500000 + 10 * s, "y": lambda s: 5200000 + s}[row]
            out.write("YY\tMM\tDD\tHH\t" + "\t".join("%d" % values(s) for s in range(1, n + 1)) + "\n")
        out.write("values\n")
        for k in range(records):
            day, hour = 1 + k // 24, k % 24 + 1
            values = ("%.1f" % (((k * 7 + s * 3) % 1000) / 10.0) for s in range(1, n + 1))
            out.write("2020\t6\t%d\t%d\t%s\n" % (day, hour, "\t".join(values)))


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]))
