#!/usr/bin/env python3
"""Makes the example basin for HOURS hourly steps with a SpinUp of REPEATS
runs in response-unit form: the standard grid "HydrologicResponseUnits"
holds three codes that alternate along the diagonals, so that every unit has
cells in every strip of a divided run.

Usage: response_unit_basin.py MAKE_BASIN OUTPUT_DIR
"""

import importlib
import os
import sys

import numpy as np

HOURS = 6
REPEATS = 2
UNITS_FILE = "response_units.asc"


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: response_unit_basin.py MAKE_BASIN OUTPUT_DIR\n")
        return 2
    sys.path.insert(0, os.path.dirname(os.path.abspath(argv[1])))
    mb = importlib.import_module(os.path.splitext(os.path.basename(argv[1]))[0])
    standard_grids = mb.section_standard_grids

    def with_units(basin, out_dir):
        rows, columns = np.indices(basin.mask.shape)
        codes = np.where(basin.mask, (rows + columns) % 3 + 1, mb.NODATA)
        mb.write_ascii_grid(os.path.join(out_dir, UNITS_FILE), codes, 0)
        header, count_line, rest = standard_grids(basin, out_dir).split("\n", 2)
        count = int(count_line.split()[0])
        return "%s\n%d   number of standard grids\n%s$basin//%s   HydrologicResponseUnits   0\n" % (
            header, count + 1, rest, UNITS_FILE)

    def spinup(basin, out_dir):
        # SpinUp on, no temperature pre-SpinUp, REPEATS runs, the units from
        # the standard grid (no classification grids).
        return "[SpinUp]\n1\n0\n%d\n0\n" % REPEATS

    replaced = {mb.section_standard_grids: with_units, mb.section_spinup: spinup}
    mb.CONTROL_SECTIONS = [replaced.get(s, s) for s in mb.CONTROL_SECTIONS]
    return mb.main([argv[0], argv[2], "--hours", str(HOURS)])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
