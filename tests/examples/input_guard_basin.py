#!/usr/bin/env python3
"""Makes the example basin with its output directory equal to the input
directory (every grid named absolutely), in one of two forms:

  units      SpinUp with the response units given as the standard grid
             "HydrologicResponseUnits" (a copy of the soil codes, 3 and 7),
             which the run renumbers
  overwrite  the land-use grid written at every step under its own input
             name (no "outname"): the run must refuse that write

Usage: input_guard_basin.py MAKE_BASIN OUTPUT_DIR units|overwrite
"""

import importlib
import os
import sys

UNITS_FILE = "units.asc"


def load(path):
    sys.path.insert(0, os.path.dirname(os.path.abspath(path)))
    return importlib.import_module(os.path.splitext(os.path.basename(path))[0])


def main(argv):
    if len(argv) != 4 or argv[3] not in ("units", "overwrite"):
        sys.stderr.write("usage: input_guard_basin.py MAKE_BASIN OUTPUT_DIR units|overwrite\n")
        return 2
    mb = load(argv[1])
    form = argv[3]
    output_interval = mb.section_output_interval
    standard_grids = mb.section_standard_grids

    def interval_in_input_directory(basin, out_dir):
        text = output_interval(basin, out_dir)
        return text.replace("$basin//%s/" % mb.OUTPUT_SUBDIR, "$basin//")

    def grids(basin, out_dir):
        text = standard_grids(basin, out_dir)
        header, count_line, rest = text.split("\n", 2)
        count = int(count_line.split()[0])
        if form == "units":
            mb.write_ascii_grid(os.path.join(out_dir, UNITS_FILE), basin.soil, 0)
            return "%s\n%d   number of standard grids\n%s$basin//%s   HydrologicResponseUnits   1\n" % (
                header, count + 1, rest, UNITS_FILE)
        lines = rest.split("\n")
        lines = [line + "   writecode=1" if " landuse " in line else line for line in lines]
        return "%s\n%s\n%s" % (header, count_line, "\n".join(lines))

    def spinup(basin, out_dir):
        # Mode 1, no temperature pre-SpinUp, one run, the units from the
        # standard grid (no classification grids).
        return "[SpinUp]\n1\n0\n1\n0\n"

    def soil_off(basin, out_dir):
        # The units of the standard grid may span processes, which the soil
        # model refuses; the guard of the inputs does not need it.
        return "[unsatzon_model]\n0   unsaturated zone off\n60  time step in minutes\n"

    replaced = {mb.section_output_interval: interval_in_input_directory, mb.section_standard_grids: grids}
    if form == "units":
        replaced[mb.section_spinup] = spinup
        replaced[mb.section_unsatzon_model] = soil_off
    mb.CONTROL_SECTIONS = [replaced.get(s, s) for s in mb.CONTROL_SECTIONS]
    return mb.main([argv[0], argv[2]])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
