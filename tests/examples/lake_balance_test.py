#!/usr/bin/env python3
"""Runs the example basin with every process model on (its lake on the
soil's ponding storage, over an aquifer, under interception) with
tarvelvzo64 and checks the lake's own balance in every dated row of
lake_1.txt: the change of volume from the row before equals dV, and the
balance error Err stays at rounding level, |Err| <= 1e-9 V.

The early hours are the ones that show a lost path: the lake's water seeps
into the unsaturated soil under it until that is full.

Usage: lake_balance_test.py MAKE_BASIN TARVELVZO64 [HOURS]
"""

import os
import subprocess
import sys
import tempfile

import numpy as np


def main(argv):
    if len(argv) not in (3, 4):
        sys.stderr.write("usage: lake_balance_test.py MAKE_BASIN TARVELVZO64 [HOURS]\n")
        return 2
    make_basin, program = argv[1], os.path.abspath(argv[2])
    hours = argv[3] if len(argv) == 4 else "12"
    with tempfile.TemporaryDirectory() as work:
        made = subprocess.run([sys.executable, make_basin, "--all-models", work, "--hours", hours],
                              stdout=subprocess.PIPE, universal_newlines=True)
        if made.returncode != 0:
            print("FAIL: basin not made")
            return 1
        run = subprocess.run([program, "basin.ctl"], cwd=work, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             universal_newlines=True)
        if run.returncode != 0:
            print(run.stdout[-2000:])
            print("FAIL: status %d" % run.returncode)
            return 1
        path = os.path.join(work, "output", "lake_1.txt")
        with open(path) as table:
            names = table.readline().rstrip("\n").split("\t")
        rows = np.loadtxt(path, skiprows=3, ndmin=2)
    at = {name: i for i, name in enumerate(names)}
    dated = rows[rows[:, 0] > 0]
    failures = 0
    if len(dated) != int(hours):
        print("FAIL: %d dated rows, expected %s" % (len(dated), hours))
        failures += 1
    volume, err, dv = dated[:, at["V[m3]"]], dated[:, at["Err[m3]"]], dated[:, at["dV[m3]"]]
    ratio = np.abs(err) / volume
    print("max |Err|/V = %g over %d dated rows" % (ratio.max(), len(dated)))
    for k in np.nonzero(ratio > 1e-9)[0]:
        print("FAIL: %02.0f-%02.0f %02.0f h: Err %g m3 of V %g m3" % (
            dated[k, 1], dated[k, 2], dated[k, 3], err[k], volume[k]))
        failures += 1
    # The table's volumes carry six digits: their change agrees with dV to that.
    change = np.diff(volume)
    off = np.abs(change - dv[1:]) > 1e-5 * volume[1:] + 1e-9
    for k in np.nonzero(off)[0]:
        print("FAIL: row %d: V changes by %g m3, dV is %g m3" % (k + 1, change[k], dv[k + 1]))
        failures += 1
    # The lake lost water into the soil under it: the seepage is booked.
    if not (dated[:, at["QGW[m3]"]] < 0.0).any():
        print("FAIL: no seepage into the lake's bed booked")
        failures += 1
    print("%d failure(s)" % failures)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
