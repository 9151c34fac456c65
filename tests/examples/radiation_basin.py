#!/usr/bin/env python3
"""Makes the example basin with the radiation correction, the corrected
temperature and the terrain shadow written at every step (the shadow at
every sub-step).

Usage: radiation_basin.py MAKE_BASIN OUTPUT_DIR
"""

import importlib
import os
import sys

WRITE_CODE = "0    its write code: no grid output"
EVERY_STEP = "2    its write code: every step, dated"


def load(path):
    sys.path.insert(0, os.path.dirname(os.path.abspath(path)))
    return importlib.import_module(os.path.splitext(os.path.basename(path))[0])


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: radiation_basin.py MAKE_BASIN OUTPUT_DIR\n")
        return 2
    mb = load(argv[1])
    radiation = mb.section_radiation_correction

    def with_grid_outputs(basin, out_dir):
        section = radiation(basin, out_dir)
        if section.count(WRITE_CODE) != 3:
            raise ValueError("the radiation correction section has not its three write codes")
        return section.replace(WRITE_CODE, EVERY_STEP)

    mb.CONTROL_SECTIONS = [with_grid_outputs if s is radiation else s for s in mb.CONTROL_SECTIONS]
    return mb.main([argv[0], argv[2]])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
