#!/usr/bin/env python3
"""Makes the example basin with the ArcVeg season from day 150 to day 155:
it starts at the first step (1 June 2020, day 153) and ends on 3 June, when
the three top layers of the loam (an ArcVeg soil) are compacted and the
elevation model is lowered; the season grids and stacks are written at the
end, the elevation model with "_out".

Usage: permafrost_basin.py MAKE_BASIN OUTPUT_DIR
"""

import importlib
import os
import re
import sys

SEASON = (150, 155, 0)  # start day, end day, waiting period
ARCVEG_OUTPUTS = ("excess_ice.stk", "av_gdd.asc", "av_inundation_max.asc", "av_inundation_week.stk",
                  "av_temperature.asc", "av_inundation.asc", "av_snow_free.asc")


def load(path):
    # The basin maker is imported from wherever the build found it.
    sys.path.insert(0, os.path.dirname(os.path.abspath(path)))
    return importlib.import_module(os.path.splitext(os.path.basename(path))[0])


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: permafrost_basin.py MAKE_BASIN OUTPUT_DIR\n")
        return 2
    mb = load(argv[1])
    standard_grids = mb.section_standard_grids
    soil_table = mb.section_soil_table
    unsatzon_model = mb.section_unsatzon_model

    def with_ice_wedges(basin, out_dir):
        # No wedges: both depths nodata.
        text = standard_grids(basin, out_dir)
        header, count_line, rest = text.split("\n", 2)
        count = int(count_line.split()[0])
        grids = "".join("$basin//%s.asc   %s   1 readcode=0 defaultValue=-9999\n" % (name, name)
                        for name in ("IceWedgeUpperDepth", "IceWedgeLowerDepth"))
        return "%s\n%d   number of standard grids\n%s%s" % (header, count + 2, rest, grids)

    def arcveg_loam(basin, out_dir):
        text, n = re.subn(r"^(\d+ loam method = MultipleHorizons \{\n)", r"\1  isArcVegType = 1;\n",
                          soil_table(basin, out_dir), count=1, flags=re.M)
        assert n == 1
        return text

    def with_arcveg(basin, out_dir):
        lines = ["[ArcVegIntegration]", "1   ArcVeg: on"] + ["%d" % value for value in SEASON]
        for name in ARCVEG_OUTPUTS:
            lines += ["$basin//%s/%s" % (mb.OUTPUT_SUBDIR, name), "3"]
        return unsatzon_model(basin, out_dir) + "\n" + "".join(line + "\n" for line in lines)

    replaced = {
        mb.section_standard_grids: with_ice_wedges,
        mb.section_soil_table: arcveg_loam,
        mb.section_unsatzon_model: with_arcveg,
    }
    mb.CONTROL_SECTIONS = [replaced.get(s, s) for s in mb.CONTROL_SECTIONS]
    return mb.main([argv[0], argv[2]])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
