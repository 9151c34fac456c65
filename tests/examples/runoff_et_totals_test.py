#!/usr/bin/env python3
"""Runs the example basin (no groundwater model, no interception model) for
a few hourly steps with tarvelvzo64 and checks from the written files:

- QB (unsat_qb.sta, mm per step) is the basin mean of the cells' base flow,
  the "baseflow" grid (m/s, written every step) times 3600 s and 1000, and
  is not 0: the example's QB-Red.Faktor gives about 0.5 mm per hour;
- Qg = QD + QI + QB in every row;
- the total real evapotranspiration (etr.sta) is the sum of its components'
  tables: the land-use layer's transpiration, the soil evaporation and the
  snow evaporation, in every row.

Each comparison allows the rounding of the printed values (tables of 5 or 6
decimals, grids of 6 significant digits).

Usage: runoff_et_totals_test.py MAKE_BASIN TARVELVZO64
"""

import importlib
import os
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from surface_routing_balance_test import column, run_basin  # noqa: E402

HOURS = 8
BASEFLOW_GRID = "unsat_grid17"  # "baseflow", the 17th grid of the soil's section
EVERY_STEP = "2"


def grid(path):
    with open(path) as text:
        lines = text.read().split("\n")
    nodata = float(lines[5].split()[1])
    values = np.array([[float(v) for v in line.split()] for line in lines[6:] if line.strip()])
    return values[values != nodata]


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: runoff_et_totals_test.py MAKE_BASIN TARVELVZO64\n")
        return 2
    sys.path.insert(0, os.path.dirname(os.path.abspath(argv[1])))
    mb = importlib.import_module(os.path.splitext(os.path.basename(argv[1]))[0])
    program = os.path.abspath(argv[2])
    failures = []
    with tempfile.TemporaryDirectory() as work:
        out = os.path.join(work, "basin")
        if mb.main([argv[0], out, "--hours", str(HOURS)]) != 0:
            print("FAIL: basin not made")
            return 1
        control = os.path.join(out, "basin.ctl")
        with open(control) as text:
            lines = text.read().split("\n")
        at = lines.index("$basin//output/%s.asc" % BASEFLOW_GRID)
        lines[at + 1] = EVERY_STEP
        with open(control, "w") as text:
            text.write("\n".join(lines))
        if not run_basin(program, out):
            return 1
        tables = os.path.join(out, "output")
        qd, qd_r = column(os.path.join(tables, "unsat_qd.sta"))
        qi, qi_r = column(os.path.join(tables, "unsat_qi.sta"))
        qb, qb_r = column(os.path.join(tables, "unsat_qb.sta"))
        qg, qg_r = column(os.path.join(tables, "unsat_qg.sta"))
        total, total_r = column(os.path.join(tables, "etr.sta"))
        layer, layer_r = column(os.path.join(tables, "etr_Layer_1.sta"))
        soil, soil_r = column(os.path.join(tables, "evap_real.sta"))
        snow, snow_r = column(os.path.join(tables, "evap_snow.sta"))
        cells = []
        for hour in range(HOURS):
            year, month, day, end = mb.step_end(hour)
            name = "%s_%04d%02d%02d.%02d00" % (BASEFLOW_GRID, year, month, day, end)
            cells.append(grid(os.path.join(tables, name)) * 3600.0 * 1000.0)

    if len(qb) != HOURS or len(total) != HOURS:
        failures.append("tables of %d and %d rows, not %d" % (len(qb), len(total), HOURS))
    for hour in range(min(HOURS, len(qb))):
        mean = cells[hour].mean()
        # 6 significant digits per cell value.
        allowed = qb_r[hour] + 5e-6 * np.abs(cells[hour]).max()
        print("hour %d: QB %.6f, cells' base flow %.6f mm; Qg %.6f = QD %.6f + QI %.6f + QB; "
              "ET %.5f = layer %.5f + soil %.5f + snow %.5f"
              % (hour + 1, qb[hour], mean, qg[hour], qd[hour], qi[hour], total[hour], layer[hour], soil[hour],
                 snow[hour]))
        if not (qb[hour] > 0.1):
            failures.append("hour %d: no base flow in QB" % (hour + 1))
        if abs(qb[hour] - mean) > allowed:
            failures.append("hour %d: QB is not the cells' base flow" % (hour + 1))
        if abs(qg[hour] - qd[hour] - qi[hour] - qb[hour]) > qg_r[hour] + qd_r[hour] + qi_r[hour] + qb_r[hour]:
            failures.append("hour %d: Qg is not QD + QI + QB" % (hour + 1))
        if abs(total[hour] - layer[hour] - soil[hour] - snow[hour]) > \
                total_r[hour] + layer_r[hour] + soil_r[hour] + snow_r[hour]:
            failures.append("hour %d: the total ET is not the sum of its components" % (hour + 1))
    # The check needs transpiration and soil evaporation to be there.
    if not (max(layer) > 0.0 and max(soil) > 0.0):
        failures.append("no transpiration or soil evaporation to check the total with")
    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
