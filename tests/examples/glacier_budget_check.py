#!/usr/bin/env python3
"""The glaciers' linear storages (glacier_budget.txt) hold what entered
them and did not leave, in every step and subbasin: melt - change of the
content - outflow = 0, also across a step in which the glaciers change
their area.

Usage: glacier_budget_check.py RUN_DIR
"""

import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import water_balance as wb  # noqa: E402

TOLERANCE = 1e-9  # mm over the subbasin


def main(argv):
    if len(argv) != 2:
        sys.stderr.write("usage: glacier_budget_check.py RUN_DIR\n")
        return 2
    columns = wb.read_glacier_budget(argv[1])
    if columns is None:
        print("FAIL: no glacier_budget.txt")
        return 1
    codes = [name.split("_")[0] for name in columns if name.endswith("_melt[mm]")]
    failed = False
    for code in codes:
        melt, storage, outflow = (columns["%s_%s[mm]" % (code, term)] for term in ("melt", "storage", "outflow"))
        gap = melt[1:] - np.diff(storage) - outflow[1:]
        worst = int(np.argmax(np.abs(gap)))
        print("subbasin %s: largest melt - change - outflow %.2e mm (step %d)" % (code, gap[worst], worst + 2))
        failed = failed or abs(gap[worst]) > TOLERANCE
    if failed:
        print("FAIL: the glaciers' storages make or lose water")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
