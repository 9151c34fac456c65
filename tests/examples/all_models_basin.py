#!/usr/bin/env python3
"""Makes the example basin with every process model on (make_basin.py
--all-models) for HOURS hourly steps.

Usage: all_models_basin.py MAKE_BASIN OUTPUT_DIR
"""

import importlib
import os
import sys

HOURS = 96


def make(argv, options):
    """Runs MAKE_BASIN --all-models OUTPUT_DIR with OPTIONS (argv as main's)."""
    if len(argv) != 3:
        sys.stderr.write("usage: %s MAKE_BASIN OUTPUT_DIR\n" % os.path.basename(argv[0]))
        return 2
    sys.path.insert(0, os.path.dirname(os.path.abspath(argv[1])))
    mb = importlib.import_module(os.path.splitext(os.path.basename(argv[1]))[0])
    return mb.main([argv[0], "--all-models", argv[2]] + options)


def main(argv):
    return make(argv, ["--hours", str(HOURS)])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
