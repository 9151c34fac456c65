#!/usr/bin/env python3
"""Makes the example basin with a regional superposition: one entity that
adds half the precipitation to the temperature in the basin's one region
(the region grid that start-up makes from the zone grid), written at every
step.

Usage: superposition_basin.py MAKE_BASIN OUTPUT_DIR
"""

import importlib
import os
import sys


def load(path):
    sys.path.insert(0, os.path.dirname(os.path.abspath(path)))
    return importlib.import_module(os.path.splitext(os.path.basename(path))[0])


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: superposition_basin.py MAKE_BASIN OUTPUT_DIR\n")
        return 2
    mb = load(argv[1])

    def section_regional_superposition(basin, out_dir):
        return (
            "[RegionalSuperposition]\n"
            "1    regional superposition: on\n"
            "60   time step in minutes\n"
            "NumberOfEntities = 1;\n"
            "mixed {\n"
            "  entityinputgrid = temperature; regions = 1; weights = 1.0;\n"
            "  entityinputgrid = precipitation; regions = 1; weights = 0.5;\n"
            "  outputgrid = $basin//%s/mixed.asc; writecode = 2;\n"
            "  outputtable = $basin//%s/mixed_stat.txt; statcode = 0;\n"
            "}\n" % (mb.OUTPUT_SUBDIR, mb.OUTPUT_SUBDIR))

    mb.CONTROL_SECTIONS = mb.CONTROL_SECTIONS + [section_regional_superposition]
    return mb.main([argv[0], argv[2]])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
