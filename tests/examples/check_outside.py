#!/usr/bin/env python3
"""Checks that the grids a run of the example basin wrote hold nodata in
every cell where the zone grid has nodata.

Usage: check_outside.py BASIN_DIR FILE...
  FILE  written files, relative to BASIN_DIR. ASCII grids, binary grids
        (twelve header values, then the cells, in single or double precision)
        and netCDF grids (every record, read with ncdump) of the domain's size
        are checked; other files are passed over.

Prints the failures, one a line, and ends with status 1 when there are any
or when no file was a grid.
"""

import os
import re
import shutil
import struct
import subprocess
import sys

NODATA = -9999.0
ZONE_FILE = "subbasins.asc"  # make_basin.ZONE_FILE
HEADER_VALUES = 12


def read_ascii(path):
    with open(path) as grid:
        words = grid.read().split()
    header = {words[2 * k].lower(): float(words[2 * k + 1]) for k in range(6)}
    ncols, nrows = int(header["ncols"]), int(header["nrows"])
    values = [float(v) for v in words[12:]]
    return ncols, nrows, header["nodata_value"], values


class ToolMissing(Exception):
    """The outside tool that reads the file is not installed."""


def read_netcdf(path, ncols, nrows):
    """The records of the variable over (t, x, y), each row by row from the
    north, as one list; the file holds each record column by column."""
    if shutil.which("ncdump") is None:
        raise ToolMissing("ncdump not installed (Debian package netcdf-bin)")
    header = subprocess.run(["ncdump", "-h", path], capture_output=True, text=True, check=True).stdout
    dims = dict((name, int(size)) for name, size in re.findall(r"\b(x|y) = (\d+) ;", header))
    variable = re.search(r"\b(?:double|float) (\w+)\(t, x, y\)", header)
    if variable is None or dims != {"x": ncols, "y": nrows}:
        return None
    name = variable.group(1)
    nodata = float(re.search(r"%s:missing_value = ([-\d.eE+]+)" % name, header).group(1).rstrip("."))
    dump = subprocess.run(["ncdump", "-v", name, path], capture_output=True, text=True, check=True).stdout
    text = dump.split("data:", 1)[1].split("%s =" % name, 1)[1].split(";", 1)[0]
    flat = [nodata if v.strip() == "_" else float(v) for v in text.split(",")]
    cells = ncols * nrows
    values = []
    for start in range(0, len(flat), cells):
        record = flat[start:start + cells]
        values.extend(record[c * nrows + r] for r in range(nrows) for c in range(ncols))
    return values, nodata


def read_grid(path, ncols, nrows):
    """Cell values row by row from the north (record after record), with the
    file's nodata value; None for a file that is no grid of the domain."""
    with open(path, "rb") as grid:
        data = grid.read()
    if data[:3] == b"CDF" or data[1:4] == b"HDF":
        return read_netcdf(path, ncols, nrows)
    if data[:4].lower() == b"ncol":
        columns, rows, nodata, values = read_ascii(path)
        return (values, nodata) if (columns, rows, len(values)) == (ncols, nrows, ncols * nrows) else None
    cells = ncols * nrows
    for size, code in ((4, "f"), (8, "d")):
        if len(data) == (HEADER_VALUES + cells) * size:
            values = struct.unpack("<%d%s" % (HEADER_VALUES + cells, code), data)
            if values[:2] == (ncols, nrows):
                return list(values[HEADER_VALUES:]), values[5]
    return None


def main(argv):
    if len(argv) < 2:
        sys.stderr.write("usage: check_outside.py BASIN_DIR FILE...\n")
        return 2
    basin = argv[1]
    ncols, nrows, zone_nodata, zones = read_ascii(os.path.join(basin, ZONE_FILE))
    outside = [i for i, z in enumerate(zones) if z == zone_nodata]
    failures, grids, unread = [], 0, {}
    for name in argv[2:]:
        try:
            grid = read_grid(os.path.join(basin, name), ncols, nrows)
        except ToolMissing as missing:
            unread.setdefault(str(missing), []).append(name)
            continue
        if grid is None:
            continue
        grids += 1
        values, nodata = grid
        cells = ncols * nrows
        wrong = [k + i for k in range(0, len(values), cells) for i in outside if values[k + i] != nodata]
        if wrong:
            r, c = divmod(wrong[0] % cells, ncols)
            failures.append("%s: %d cells outside the zone grid hold values, the first in row %d, column %d: %g"
                            % (name, len(wrong), r + 1, c + 1, values[wrong[0]]))
    # Where tools are required (scripts/run-tests.sh) a missing one fails,
    # else the files it reads are noted as not checked.
    required = os.environ.get("TARVEL_REQUIRE_TOOLS", "") not in ("", "0")
    for missing, names in unread.items():
        if required:
            failures.append("%s: %d files not read: %s" % (basin, len(names), missing))
        else:
            print("NOTE: not checked: %d files of %s: %s" % (len(names), basin, missing))
    if grids == 0 and not unread:
        failures.append("%s: no written grid to check" % basin)
    for failure in failures:
        print("FAIL [outside the basin] %s" % failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
