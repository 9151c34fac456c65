#!/usr/bin/env python3
"""Makes the example basin with the groundwater model on and no other model
added: one aquifer layer under the soil column, held at a fixed head at the
outlets, its heads, flows and balance written at the end (the aquifer of
the all-models basin, basin_models.py).

Usage: groundwater_basin.py MAKE_BASIN OUTPUT_DIR [--hours H]
"""

import importlib
import os
import sys


def load(path):
    sys.path.insert(0, os.path.dirname(os.path.abspath(path)))
    return importlib.import_module(os.path.splitext(os.path.basename(path))[0])


def main(argv):
    if len(argv) not in (3, 5):
        sys.stderr.write("usage: groundwater_basin.py MAKE_BASIN OUTPUT_DIR [--hours H]\n")
        return 2
    mb = load(argv[1])
    import basin_models as models
    standard_grids = mb.section_standard_grids

    def with_aquifer(basin, out_dir):
        return models.with_standard_grids(standard_grids(basin, out_dir), models.groundwater_grids(mb, basin, out_dir))

    def groundwater(basin, out_dir):
        return models.groundwater_section(mb, basin, out_dir)

    mb.CONTROL_SECTIONS = [with_aquifer if s is standard_grids else s for s in mb.CONTROL_SECTIONS] + [groundwater]
    return mb.main([argv[0]] + argv[2:])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
