#!/usr/bin/env python3
"""Makes the example basin with every process model on (make_basin.py
--all-models) and a groundwater of two aquifer layers under the soil, solved
by point relaxation, for HOURS hourly steps. The rivers drain the upper
layer through the soil's river exchange; the lower one leaks into it and is
held at the outlet's head like the upper one.

Usage: two_layer_groundwater_basin.py MAKE_BASIN OUTPUT_DIR
"""

import importlib
import os
import sys

HOURS = 24
LOWER_LAYER = [("aquifer_thickness_2", 20), ("gw_k_x_2", 3e-5), ("gw_k_y_2", 1e-5), ("gw_storage_coeff_2", 0.05)]


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: two_layer_groundwater_basin.py MAKE_BASIN OUTPUT_DIR\n")
        return 2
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
                  for name, value in LOWER_LAYER + [("gw_boundary_fix_q_2", mb_.NODATA)]]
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
    return mb.main([argv[0], "--all-models", argv[2], "--hours", str(HOURS)])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
