#!/usr/bin/env python3
"""Runs the surface routing basin (three soil sub-steps per hour, silting-up
model off) with tarvelvzo64 and checks the surface water balance over the
run from the written tables: the soil's direct runoff (unsat_qd) equals the
direct runoff the surface routing delivered (qdsr), plus the content of its
linear store at the end, plus the water left on the surface.

The linear store Q_n = (1 - q)·in_n + q·Q_(n-1), q = exp(-dt/k), holds
Q·q/(1 - q) of the summed input at the end. The storage table holds the
mean over the sub-steps of a step, so the last step's storage is known to
within its change from the step before. Every other difference must stay
within the rounding of the printed values.

Usage: surface_routing_balance_test.py MAKE_BASIN TARVELVZO64 METHOD
"""

import math
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import surface_routing_basin as basin  # noqa: E402

KELSQD_MINUTES = 120.0  # the example's "kelsqd (h)" of every subbasin
STEP_MINUTES = 60.0


def column(path):
    """The whole-basin column of a statistics table, as values and as the
    rounding of each printed value."""
    values, roundings = [], []
    with open(path) as table:
        for line in table.readlines()[3:]:
            text = line.split()[-1]
            decimals = len(text.split(".")[1]) if "." in text else 0
            values.append(float(text))
            roundings.append(0.5 * 10.0 ** -decimals)
    return values, roundings


def run_basin(program, out):
    """Runs PROGRAM on the basin in OUT on two threads; True when it ends with 0."""
    env = dict(os.environ, OMP_NUM_THREADS="2", TZ="UTC")
    with open(os.path.join(out, "console.txt"), "w") as console:
        status = subprocess.call([program, "basin.ctl"], cwd=out, env=env, stdout=console,
                                 stderr=subprocess.STDOUT, timeout=300)
    if status != 0:
        print("FAIL: status %d" % status)
    return status == 0


def main(argv):
    if len(argv) != 4:
        sys.stderr.write("usage: surface_routing_balance_test.py MAKE_BASIN TARVELVZO64 METHOD\n")
        return 2
    make_basin, program, method = argv[1], os.path.abspath(argv[2]), argv[3]
    if method == "6":
        basin.METHOD = "6   method: implicit surface water level"
        basin.NODATA_OFF_CHANNEL = True
    basin.SILTING_UP = False
    # Runoff held in the flow-time zones at the end is in no written table.
    basin.FLOW_TIMES = False
    with tempfile.TemporaryDirectory() as work:
        out = os.path.join(work, "basin")
        if basin.main([argv[0], make_basin, out]) != 0:
            print("FAIL: basin not made")
            return 1
        # Without snow layers on the soil: the snow runoff share of the
        # basin's late pack is then its direct runoff.
        control = os.path.join(out, "basin.ctl")
        with open(control) as text:
            lines = text.read()
        if "\n1   layered snow: on\n" not in lines:
            print("FAIL: no layered snow switch in the control file")
            return 1
        with open(control, "w") as text:
            text.write(lines.replace("\n1   layered snow: on\n", "\n0   layered snow: on\n"))
        with open(os.path.join(out, "MpiSpeedFactor.dat"), "w") as speed:
            speed.write("1.0\n")
        if not run_basin(program, out):
            return 1
        tables = os.path.join(out, "output")
        runoff, runoff_rounding = column(os.path.join(tables, "unsat_qd.sta"))
        delivered, delivered_rounding = column(os.path.join(tables, "qdsr.sta"))
        storage, storage_rounding = column(os.path.join(tables, "sr_storage.sta"))

    q = math.exp(-STEP_MINUTES / KELSQD_MINUTES)
    kept = q / (1.0 - q)
    water_in = sum(runoff)
    water_out = sum(delivered) + kept * delivered[-1] + storage[-1]
    last_step_change = abs(storage[-1] - storage[-2])
    tolerance = (sum(runoff_rounding) + sum(delivered_rounding) + kept * delivered_rounding[-1]
                 + storage_rounding[-1] + last_step_change)
    print("method %s: direct runoff %.6f mm, delivered %.6f + in store %.6f + on the surface %.6f mm; "
          "difference %.2e, allowed %.2e" % (method, water_in, sum(delivered), kept * delivered[-1], storage[-1],
                                             water_in - water_out, tolerance))
    # A balance of nothing proves nothing: the basin must produce runoff
    # and deliver some of it.
    if not (water_in > 1.0 and sum(delivered) > 0.1):
        print("FAIL: too little runoff to check the balance")
        return 1
    if abs(water_in - water_out) > tolerance:
        print("FAIL: the surface water balance does not close")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
