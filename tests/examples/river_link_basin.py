#!/usr/bin/env python3
"""Makes the example basin with the soil's river links: the valley floor of
every row (its lowest basin cell) is a river cell, linked per subbasin, and
the soil's surface water interaction is 2. Divided into strips from north to
south, the links of the long subbasins cross the strip boundaries, so their
cells are computed by one process for cells of several, the soil's control
point among them.

Usage: river_link_basin.py MAKE_BASIN OUTPUT_DIR
"""

import importlib
import os
import sys

import numpy as np

LINKS_FILE = "river_links.asc"


def load(path):
    # The basin maker is imported from wherever the build found it.
    sys.path.insert(0, os.path.dirname(os.path.abspath(path)))
    return importlib.import_module(os.path.splitext(os.path.basename(path))[0])


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: river_link_basin.py MAKE_BASIN OUTPUT_DIR\n")
        return 2
    mb = load(argv[1])
    standard_grids = mb.section_standard_grids
    unsatzon_model = mb.section_unsatzon_model

    def with_river_grids(basin, out_dir):
        links = np.where(basin.mask, 0.0, mb.NODATA)
        for row in range(links.shape[0]):
            columns = np.nonzero(basin.mask[row])[0]
            if columns.size == 0:
                continue
            lowest = columns[np.argmin(basin.dem[row, columns])]
            links[row, lowest] = basin.zones[row, lowest]
        # The soil's control point (the basin cell nearest the middle) is a
        # river cell, computed by the holder of its link.
        rows, columns = np.nonzero(basin.mask)
        nearest = int(np.argmin((rows - mb.NROWS // 2) ** 2 + (columns - mb.NCOLS // 2) ** 2))
        assert links[rows[nearest], columns[nearest]] > 0
        mb.write_ascii_grid(os.path.join(out_dir, LINKS_FILE), links, 0)
        text = standard_grids(basin, out_dir)
        header, count_line, rest = text.split("\n", 2)
        count = int(count_line.split()[0])
        return ("%s\n%d   number of standard grids\n%s" % (header, count + 4, rest)
                + "$basin//%s   river_links   1\n" % LINKS_FILE
                + "$basin//river_depth.asc   river_depth   1 readcode=0 defaultValue=0.5\n"
                + "$basin//river_width.asc   river_width   1 readcode=0 defaultValue=5\n"
                + "$basin//kolmation.asc   kolmation   1 readcode=0 defaultValue=1e-6\n")

    def with_river_links(basin, out_dir):
        text = unsatzon_model(basin, out_dir)
        off = "0   surface water interaction: none"
        assert off in text
        return text.replace(off, "2   surface water interaction: river links")

    replaced = {mb.section_standard_grids: with_river_grids, mb.section_unsatzon_model: with_river_links}
    mb.CONTROL_SECTIONS = [replaced.get(s, s) for s in mb.CONTROL_SECTIONS]
    return mb.main(argv[:1] + argv[2:])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
