#!/usr/bin/env python3
"""Makes the basin of river_exchange_heat_on_basin.py with the soil's heat
transfer and layered snow off (one inner step per sub-step).

Usage: river_exchange_heat_off_basin.py MAKE_BASIN OUTPUT_DIR [HOURS]
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import river_exchange_heat_on_basin  # noqa: E402

if __name__ == "__main__":
    sys.exit(river_exchange_heat_on_basin.main(sys.argv + ["--heat-off"]))
