#!/usr/bin/env python3
"""Makes the example basin with every process model on laid in 2 x 2 copies
(make_basin.py --all-models --tiles 2) for HOURS hourly steps: each lake,
subbasin and fixed head in four pieces, which lie on different processes.

Usage: tiled_all_models_basin.py MAKE_BASIN OUTPUT_DIR
"""

import sys

import all_models_basin

HOURS = 6

if __name__ == "__main__":
    sys.exit(all_models_basin.make(sys.argv, ["--tiles", "2", "--hours", str(HOURS)]))
