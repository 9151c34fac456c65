#!/usr/bin/env python3
"""Makes the example basin with a repeated, sub-stepped run for the point
time series: SpinUp mode 1 with 4 runs (one step each without
meteorological input), 3 sub-steps per step, and a standard grid
"gw_baseflow" created at 2.5 everywhere; the point file gets a column of it.

Usage: substep_basin.py MAKE_BASIN OUTPUT_DIR
"""

import importlib
import os
import re
import sys

SPINUP_RUNS = 4
SUBSTEPS = 3
BASEFLOW = 2.5
BASEFLOW_ID = "gw_baseflow"  # holds "baseflow": summed over the sub-steps


def load(path):
    # The basin maker is imported from wherever the build found it.
    sys.path.insert(0, os.path.dirname(os.path.abspath(path)))
    return importlib.import_module(os.path.splitext(os.path.basename(path))[0])


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: substep_basin.py MAKE_BASIN OUTPUT_DIR\n")
        return 2
    mb = load(argv[1])
    standard_grids = mb.section_standard_grids
    special_output = mb.section_special_output

    def with_baseflow(basin, out_dir):
        text = standard_grids(basin, out_dir)
        header, count_line, rest = text.split("\n", 2)
        count = int(count_line.split()[0])
        return "%s\n%d   number of standard grids\n%s$basin//%s.asc   %s   1 readcode=0 defaultValue=%g\n" % (
            header, count + 1, rest, BASEFLOW_ID, BASEFLOW_ID, BASEFLOW)

    def spinup(basin, out_dir):
        # Mode 1 without the temperature pre-SpinUp; the response units are
        # the soil types.
        return "[SpinUp]\n1\n0\n%d\n1\nsoil_types 1 lin\n" % SPINUP_RUNS

    def substeps(basin, out_dir):
        return "[soil_surface_groundwater_substeps]\n%d   sub-steps per time step\n" % SUBSTEPS

    def special_with_baseflow(basin, out_dir):
        text = special_output(basin, out_dir)
        cells = mb.special_output_points(basin)
        # The block's closing brace is the last line.
        assert text.endswith("}\n")
        return text[:-2] + mb.special_output_entity(BASEFLOW_ID, "B", cells[:3]) + "}\n"

    replaced = {
        mb.section_standard_grids: with_baseflow,
        mb.section_spinup: spinup,
        mb.section_special_output: special_with_baseflow,
    }
    mb.CONTROL_SECTIONS = [replaced.get(s, s) for s in mb.CONTROL_SECTIONS] + [substeps]
    return mb.main([argv[0], "--without-meteo", argv[2]])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
