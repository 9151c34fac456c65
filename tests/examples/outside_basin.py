#!/usr/bin/env python3
"""Makes the example basin with elevation, land-use and soil values in the
cells outside the zone grid, as clipped-out data often have them, and with
the land-use and soil grids written at every step into the output
directory.

The environment variable BASIN_GRID_FORMAT ("ascii", the default, "single",
"double" or "netcdf") chooses the format of every grid the run writes.

Usage: outside_basin.py MAKE_BASIN OUTPUT_DIR
"""

import importlib
import os
import sys

# [output_interval] lines of each format.
FORMATS = {
    "ascii": "WriteAsciiGrids = 1\n",
    "single": "",
    "double": "WriteDoubleGrids = 1\n",
    "netcdf": "WriteNetcdfGrids = 1\nWriteDoubleGrids = 1\n",
}
# Write code 1: at every step, under the output name.
LANDUSE_OUTPUT = "writecode=1 outname=$basin//output/landuse_out"
SOIL_OUTPUT = "writecode=1 outname=$basin//output/soil_out"


def load(path):
    sys.path.insert(0, os.path.dirname(os.path.abspath(path)))
    return importlib.import_module(os.path.splitext(os.path.basename(path))[0])


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: outside_basin.py MAKE_BASIN OUTPUT_DIR\n")
        return 2
    grid_format = os.environ.get("BASIN_GRID_FORMAT", "ascii")
    if grid_format not in FORMATS:
        sys.stderr.write("outside_basin.py: unknown BASIN_GRID_FORMAT %r\n" % grid_format)
        return 2
    mb = load(argv[1])
    np = mb.np
    basin_init = mb.Basin.__init__

    def with_outside_values(basin):
        basin_init(basin)
        outside = ~basin.mask
        rows, cols = mb.cell_centres()
        basin.dem[outside] = np.round(470.0 + 1.5 * cols + 0.75 * rows, 2)[outside]
        basin.landuse[outside] = mb.LANDUSE_FOREST
        basin.soil[outside] = mb.SOIL_LOAM

    output_interval = mb.section_output_interval
    standard_grids = mb.section_standard_grids

    def interval_in_format(basin, out_dir):
        text = output_interval(basin, out_dir)
        return text.replace("WriteAsciiGrids = 1\n", FORMATS[grid_format])

    def grids_with_outputs(basin, out_dir):
        text = standard_grids(basin, out_dir)
        lines = text.split("\n")
        for i, line in enumerate(lines):
            words = line.split()
            if len(words) >= 2 and words[1] == "landuse":
                lines[i] = "%s   %s" % (line, LANDUSE_OUTPUT)
            elif len(words) >= 2 and words[1] == "soil_types":
                lines[i] = "%s   %s" % (line, SOIL_OUTPUT)
        return "\n".join(lines)

    mb.Basin.__init__ = with_outside_values
    replaced = {
        mb.section_output_interval: interval_in_format,
        mb.section_standard_grids: grids_with_outputs,
    }
    mb.CONTROL_SECTIONS = [replaced.get(s, s) for s in mb.CONTROL_SECTIONS]
    return mb.main([argv[0], argv[2]])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
