#!/usr/bin/env python3
"""With the surface routing on, the channel routing reads the surface
routing's runoff (qgsr.sta): in every step and subbasin it must hold the
glaciers' outflow (glacier_budget.txt) besides the surface routing's direct
runoff, interflow and base flow, to the tables' rounding.

Usage: glacier_river_check.py RUN_DIR
"""

import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import water_balance as wb  # noqa: E402


def main(argv):
    if len(argv) != 2:
        sys.stderr.write("usage: glacier_river_check.py RUN_DIR\n")
        return 2
    out = os.path.join(argv[1], wb.OUTPUT)
    tables = {name: wb.read_table(os.path.join(out, name + ".sta")) for name in ("qgsr", "qdsr", "qisr", "qbsr")}
    codes = tables["qgsr"][0]
    budget = wb.read_glacier_budget(argv[1])
    if budget is None:
        print("FAIL: no glacier_budget.txt")
        return 1
    glacier = np.array([budget["%d_outflow[mm]" % c] for c in codes]).T
    qg = tables["qgsr"][1][:, :len(codes)]
    parts = sum(tables[n][1][:, :len(codes)] for n in ("qdsr", "qisr", "qbsr"))
    # Four tables, each rounded to its last decimal.
    rounding = 2.0 * 10.0 ** -min(t[2] for t in tables.values())
    excess = qg - parts
    print("glacier outflow summed per subbasin:  " + " ".join("%12.6f" % v for v in glacier.sum(axis=0)))
    print("river inflow beyond the surface runoff:" + " ".join("%12.6f" % v for v in excess.sum(axis=0)))
    if qg.shape != glacier.shape:
        print("FAIL: qgsr.sta and glacier_budget.txt have other steps")
        return 1
    # An outflow that missed the river must stand out of the rounding in
    # some step. Not a floor on the run's sum: partial glaciers keep off the
    # lake, which leaves the lake's subbasin a few half-glaciated cells that
    # give less than 0.01 mm over the run, yet 40 times the rounding in
    # every step.
    if not np.all(glacier.max(axis=0) > 10.0 * rounding):
        print("FAIL: a subbasin's glaciers hand nothing on: the check shows nothing")
        return 1
    worst = np.max(np.abs(excess - glacier))
    print("largest difference in a step: %.2e mm (rounding %.0e)" % (worst, rounding))
    if worst > rounding:
        print("FAIL: the channel routing's inflow misses the glaciers' outflow")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
