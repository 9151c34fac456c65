#!/usr/bin/env python3
"""Makes the example basin with the regional superposition of
superposition_basin.py, its one regression region given as a standard grid
(every basin cell), which process 0 ranks and weighs over the whole grid.

Usage: given_regions_basin.py MAKE_BASIN OUTPUT_DIR
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import superposition_basin  # noqa: E402


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: given_regions_basin.py MAKE_BASIN OUTPUT_DIR\n")
        return 2
    # The superposition script loads this same module and adds its section.
    mb = superposition_basin.load(argv[1])
    standard_grids = mb.section_standard_grids

    def with_regions(basin, out_dir):
        regions = mb.np.where(basin.zones != mb.NODATA, 1.0, mb.NODATA)
        mb.write_ascii_grid(os.path.join(out_dir, "regions.asc"), regions, 0)
        lines = standard_grids(basin, out_dir).split("\n")
        lines[1] = "%d   number of standard grids" % (int(lines[1].split()[0]) + 1)
        lines.insert(2, "$basin//regions.asc   regression_regions   0")
        return "\n".join(lines)

    mb.CONTROL_SECTIONS = [with_regions if s is standard_grids else s for s in mb.CONTROL_SECTIONS]
    return superposition_basin.main(argv)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
