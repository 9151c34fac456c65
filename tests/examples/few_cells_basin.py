#!/usr/bin/env python3
"""Makes the example basin cut down to its first CELLS cells in row order
(all in its northernmost row when CELLS is at most 12): the zone grid, the
elevation model, the land-use and the soil grid hold nodata everywhere else,
and the point time series is taken at the kept cells. Divided into strips of
rows, such a basin would leave processes without cells.

Usage: few_cells_basin.py MAKE_BASIN OUTPUT_DIR CELLS
"""

import sys

from substep_basin import load


def main(argv):
    if len(argv) != 4:
        sys.stderr.write("usage: few_cells_basin.py MAKE_BASIN OUTPUT_DIR CELLS\n")
        return 2
    mb = load(argv[1])
    cells = int(argv[3])
    whole_basin = mb.Basin

    class FewCells(whole_basin):
        def __init__(self):
            super().__init__()
            rows, columns = mb.np.nonzero(self.mask)  # row order
            self.kept = list(zip(rows[:cells].tolist(), columns[:cells].tolist()))
            self.mask[:] = False
            for cell in self.kept:
                self.mask[cell] = True
            for grid in (self.dem, self.zones, self.landuse, self.soil):
                grid[~self.mask] = mb.NODATA

    def points(basin):
        # Five points, repeated when fewer cells are kept.
        return [basin.kept[i % len(basin.kept)] for i in range(5)]

    mb.Basin = FewCells
    mb.special_output_points = points
    # A few cells keep no outlet of the full basin, so its flow times leave
    # zone 1 empty.
    mb.FLOW_TIMES = False
    return mb.main([argv[0], argv[2]])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
