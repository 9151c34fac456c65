#!/usr/bin/env python3
"""River irrigation where the limit binds (irrigated_basin.py): subbasin
1 takes from its runoff as it enters the channel, subbasin 3 from the flow
at its outlet, each asking for more than the river holds whenever the flow
falls. With channels that pass their water on within the step, every step
and subbasin: no routed flow below 0, and each withdrawal takes what was
asked or, where the river held less, all it held and no more.

Usage: river_irrigation_test.py MAKE_BASIN TARVELVZO64
"""

import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
# Half a unit of the last digit of the routed table (3 decimals) and of the
# irrigation table (4 decimals), the soil's table (6) besides.
TOLERANCE = 0.0005 + 0.00005 + 0.0000005


def read_table(path):
    """The zone areas of the table's third line and the rows of values."""
    with open(path) as table:
        lines = table.read().splitlines()
    areas = [float(v) for v in lines[2].split("\t")[4:7]]
    rows = [[float(v) for v in line.split("\t")[4:7]] for line in lines[3:] if line.strip()]
    return areas, rows


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: river_irrigation_test.py MAKE_BASIN TARVELVZO64\n")
        return 2
    make_basin, program = os.path.abspath(argv[1]), os.path.abspath(argv[2])
    failures = []
    with tempfile.TemporaryDirectory(prefix="tarvel-river-irrigation.") as work:
        basin = os.path.join(work, "basin")
        subprocess.run([sys.executable, os.path.join(HERE, "irrigated_basin.py"), make_basin, basin, "--hours", "48"],
                       check=True, stdout=subprocess.DEVNULL)
        run = subprocess.run([program, "basin.ctl"], cwd=basin, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             env=dict(os.environ, OMP_NUM_THREADS="1"), timeout=300)
        if run.returncode != 0:
            sys.stdout.write(run.stdout.decode(errors="replace")[-2000:])
            print("FAIL: status %d, expected 0" % run.returncode)
            return 1
        output = os.path.join(basin, "output")
        areas, runoff = read_table(os.path.join(output, "unsat_qg.sta"))
        _, applied = read_table(os.path.join(output, "irrigation_sw.sta"))
        _, routed = read_table(os.path.join(output, "qstat.txt"))
        if not (len(runoff) == len(applied) == len(routed) == 48):
            print("FAIL: expected 48 rows in each table, got %d, %d and %d" % (len(runoff), len(applied), len(routed)))
            return 1
        a1, a2, a3 = areas
        upper = a1 + a2  # the area the routed flow of subbasin 2 refers to
        dry_tributary = dry_outlet = 0
        for step, (q, w, r) in enumerate(zip(runoff, applied, routed), 1):
            if min(r) < 0.0:
                failures.append("step %d: routed flow below 0: %s" % (step, r))
            # Subbasin 1's withdrawal, mm over subbasin 1, then the flow of 2.
            taken = min(w[0], q[0])
            dry_tributary += w[0] > q[0] + TOLERANCE
            expected = (a1 * (q[0] - taken) + a2 * q[1]) / upper
            if abs(r[1] - expected) > TOLERANCE:
                failures.append("step %d: subbasin 1 asked %.4f mm of %.6f, subbasin 2 routes %.3f, expected %.6f"
                                % (step, w[0], q[0], r[1], expected))
            # Subbasin 3's withdrawal at its outlet, mm over the basin.
            held = upper * r[1] + a3 * q[2]
            asked = a3 * w[2]
            dry_outlet += asked > held + TOLERANCE
            expected = held - min(asked, held)
            if abs(r[2] - expected) > TOLERANCE + 0.0005 * upper:
                failures.append("step %d: subbasin 3 asked %.6f mm of %.6f, routes %.3f, expected %.6f"
                                % (step, asked, held, r[2], expected))
        # The run shows the case at both places.
        if dry_tributary < 1 or dry_outlet < 1:
            failures.append("the river held less than asked in %d steps of subbasin 1 and %d of subbasin 3"
                            % (dry_tributary, dry_outlet))
    for failure in failures:
        print("FAIL: " + failure)
    print("%d failure(s)" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
