#!/usr/bin/env python3
"""Makes the example basin with every process model on (make_basin.py
--all-models) and a groundwater of two aquifer layers under the soil, solved
by point relaxation, for HOURS hourly steps. The rivers drain the upper
layer through the soil's river exchange; the lower one leaks into it and is
held at the outlet's head like the upper one. A well of the lower layer,
in the basin cell nearest the grid's centre, takes in FIXED_FLUX.

Usage: two_layer_groundwater_basin.py MAKE_BASIN OUTPUT_DIR [HOURS]
"""

import importlib
import os
import sys

import numpy as np

HOURS = 24
LOWER_LAYER = [("aquifer_thickness_2", 20), ("gw_k_x_2", 3e-5), ("gw_k_y_2", 1e-5), ("gw_storage_coeff_2", 0.05)]
FIXED_FLUX = 1e-6  # m/s into the lower layer
FIXED_FLUX_FILE = "gw_fixed_flux_2.asc"


def well_cell(mb, basin):
    """The basin cell nearest the grid's centre (row, column from 0)."""
    rows, columns = np.nonzero(basin.mask)
    nearest = int(np.argmin((rows - mb.NROWS // 2) ** 2 + (columns - mb.NCOLS // 2) ** 2))
    return rows[nearest], columns[nearest]


def main(argv):
    if len(argv) not in (3, 4):
        sys.stderr.write("usage: two_layer_groundwater_basin.py MAKE_BASIN OUTPUT_DIR [HOURS]\n")
        return 2
    hours = int(argv[3]) if len(argv) == 4 else HOURS
    examples = os.path.dirname(os.path.abspath(argv[1]))
    sys.path.insert(0, examples)
    mb = importlib.import_module(os.path.splitext(os.path.basename(argv[1]))[0])
    models = importlib.import_module("basin_models")
    one_layer_grids = models.groundwater_grids
    one_layer_section = models.groundwater_section

    def grids(mb_, basin, out_dir):
        lines = one_layer_grids(mb_, basin, out_dir)
        lines.append("$basin//%s   gw_boundary_fix_h_2   0\n" % models.GW_FIXED_HEAD_FILE)
        lines += ["$basin//%s.asc   %s   0 readcode=0 defaultValue=%g\n" % (name, name, value)
                  for name, value in LOWER_LAYER]
        flux = np.full(basin.mask.shape, mb_.NODATA)
        flux[well_cell(mb_, basin)] = FIXED_FLUX
        mb_.write_ascii_grid(os.path.join(out_dir, FIXED_FLUX_FILE), flux, 8)
        lines.append("$basin//%s   gw_boundary_fix_q_2   0\n" % FIXED_FLUX_FILE)
        return lines

    def section(mb_, basin, out_dir):
        text = one_layer_section(mb_, basin, out_dir)
        for old, new in (("2   method: line-implicit", "1   method: point relaxation"),
                         ("1   number of layers", "2   number of layers")):
            assert old in text
            text = text.replace(old, new)
        for name in ("heads", "flow_x", "flow_y", "balance"):
            text += "$basin//%s/gw_%s2.asc\n%d\n" % (mb_.OUTPUT_SUBDIR, name, models.AT_THE_END)
        return text

    models.groundwater_grids = grids
    models.groundwater_section = section
    return mb.main([argv[0], "--all-models", argv[2], "--hours", str(hours)])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
