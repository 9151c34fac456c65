#!/usr/bin/env python3
"""Makes the surface routing basin of surface_routing_basin.py with the
surface water level solved implicitly (method 6). The river grids are
nodata away from the channels: the head is solved on those cells, while
the channel cells keep their level. The points also sum the flux grid over
the sub-steps: one process lets sub-steps leave the stacks to the step's
last unless they are sampled, several processes write them at every one.

Usage: surface_routing_head_basin.py MAKE_BASIN OUTPUT_DIR
"""

import importlib
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
basin = importlib.import_module("surface_routing_basin")

if __name__ == "__main__":
    basin.METHOD = "6   method: implicit surface water level"
    basin.NODATA_OFF_CHANNEL = True
    basin.SAMPLED_FLUXES = True
    sys.exit(basin.main(sys.argv))
