#!/usr/bin/env python3
"""Turns an example basin of 20 hourly steps into a run of hours 1 to LAST
whose state is continued by a second run: the snow and silting-up models
off (their state is not under test), heavy rain in hours 3 to 7 and a
shower in hours 12 and 13 at every station (so that runoff is on its way
at hour 10), and the soil column's state grids and stacks written at the
end, grids in binary doubles. With --flow-times the basin also gets a
"flow_times" grid of 1 to 3 hours (in seconds) after "river_links".
With --with-snow the snow model stays on and writes its storage grids at
the end to the files it reads them from at the start, and the
evapotranspiration is Hamon's.

Usage: restart_basin.py BASIN_DIR LAST [--flow-times | --with-snow]
"""

import sys


def main(argv):
    d, last = argv[1], argv[2]
    path = d + "/basin.ctl"
    text = open(path).read()

    def swap(old, new):
        nonlocal text
        assert old in text, old
        text = text.replace(old, new)

    swap("WriteAsciiGrids = 1\n", "WriteAsciiGrids = 0\nWriteDoubleGrids = 1\n")
    with_snow = argv[3:] == ["--with-snow"]
    if not with_snow:
        swap("[snow_model]\n1     module switch: on\n", "[snow_model]\n0     module switch: off\n")
    swap("[SiltingUpModel]\n1   module switch: on\n", "[SiltingUpModel]\n0   module switch: off\n")
    swap("20     end hour\n", "%-6s end hour\n" % last)
    rain = {3: 30, 4: 45, 5: 20, 6: 8, 7: 3, 12: 12, 13: 6}
    rows = []
    for row in open(d + "/precipitation.txt"):
        f = row.split()
        if len(f) == 8 and f[:3] == ["2020", "6", "1"]:
            row = "\t".join(f[:4] + ["%g" % rain.get(int(f[3]), 0)] * 4) + "\n"
        rows.append(row)
    open(d + "/precipitation.txt", "w").write("".join(rows))
    # theta, hydraulic and geodetic heads, groundwater distance, content
    # above the table, groundwater level, base flow: at the end of the run.
    for pair in (4, 5, 6, 8, 9, 11, 17):
        line = "$basin//output/unsat_grid%d.asc\n" % pair
        start = text.index(line) + len(line)
        end = text.index("\n", start)
        text = text[:start] + "3" + text[end:]
    if with_snow:
        # Penman-Monteith's snow evaporation starts anew with each run, which
        # the storage files do not carry; Hamon's has no such state.
        swap("1   method: Penman-Monteith\n", "2   method: Hamon\n")
        # The grids read at the start (readgrid 1): solid and liquid storage,
        # their total, the days with snow and the snow's age.
        for name in ("solid", "liquid", "total", "days", "age"):
            swap("\nsnow_%s.asc\n0\n" % name, "\n$basin//snow_%s.asc\n3\n" % name)
    if argv[3:] == ["--flow-times"]:
        links = "$basin//river_links.asc   river_links   0\n"
        swap(links, links + "$basin//flow_times.asc   flow_times   0\n")
        start = text.index("   number of standard grids\n")
        first = text.rindex("\n", 0, start) + 1
        text = text[:first] + str(int(text[first:start]) + 1) + text[start:]
        lines = open(d + "/river_links.asc").read().splitlines()
        header, cells = lines[:6], [row.split() for row in lines[6:]]
        nodata = float(header[5].split()[1])
        times = [" ".join(v if float(v) == nodata else str(3600 * (1 + (r + c) % 3)) for c, v in enumerate(row))
                 for r, row in enumerate(cells)]
        open(d + "/flow_times.asc", "w").write("\n".join(header + times) + "\n")
    open(path, "w").write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
