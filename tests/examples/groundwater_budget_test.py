#!/usr/bin/env python3
"""Runs the example basin with every process model on (one aquifer layer,
line-implicit, three sub-steps per hour) and its two-layer variant with a
well in the lower layer (point relaxation) with tarvelvzo64 and checks the
groundwater budget that the runs write, "groundwater_budget.txt":

- every step, layer and subbasin (and the basin): the storage change dS is
  the sum of the other terms to rounding (the terms are summed exactly and
  printed with 12 digits);
- the basin column is the sum of the subbasins'; no water crosses the
  basin's edge; what leaves one subbasin laterally enters another;
- leakage leaves one layer for the other; no river term; nothing pumped
  (no irrigation); the pumping columns follow those of every layer;
- the fixed heads at the outlets exchange water (booked; with one layer
  the outlet's fixed head gives the soil water);
- the well's fixed flux is booked as q A dt every step;
- what the heads moved beyond these flows (solver) stays small: the
  line-implicit sweeps repeat until the heads agree with the flows, the
  point relaxation stops at its tolerance of 1 mm;
- "baseflow" is written once per step (no second file "_001").

Usage: groundwater_budget_test.py MAKE_BASIN TARVELVZO64 [HOURS]
"""

import glob
import os
import subprocess
import sys
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
TERMS = ["dS", "edge", "fixh", "fixq", "leak", "soil", "river", "solver", "pump"]
FIXED_FLUX = 1e-6  # m/s, two_layer_groundwater_basin.py
CELL_AREA = 100.0 * 100.0  # m2


def read_budget(path):
    """Column names, the area line and the rows of the budget table."""
    with open(path) as table:
        names = table.readline().rstrip("\n").split("\t")
        table.readline()
        areas = table.readline().rstrip("\n").split("\t")
    rows = np.loadtxt(path, skiprows=3, ndmin=2)
    return names, areas, rows


def groups(names):
    """{(layer, zone): {term: column}} from names L<l>_<zone>_<term>[m3]."""
    found = {}
    for k, name in enumerate(names):
        if not name.startswith("L"):
            continue
        layer, zone, term = name[1:].replace("[m3]", "").split("_", 2)
        found.setdefault((int(layer), zone), {})[term] = k
    return found


def check(label, work, hours, layers, solver_share):
    failures = 0
    names, areas, rows = read_budget(os.path.join(work, "output", "groundwater_budget.txt"))
    at = groups(names)
    if len(rows) != hours:
        print("FAIL %s: %d rows, expected %d" % (label, len(rows), hours))
        failures += 1
    if sorted({layer for layer, _ in at}) != list(range(1, layers + 1)):
        print("FAIL %s: layers %s" % (label, sorted({layer for layer, _ in at})))
        failures += 1
    # Scripts read the groups of terms where they stood before the pumping.
    pumping = [k for k, name in enumerate(names) if name.endswith("_pump[m3]")]
    if not pumping or min(pumping) != len(names) - len(pumping):
        print("FAIL %s: the pumping columns are not the last ones" % label)
        failures += 1
    worst = 0.0
    for (layer, zone), columns in sorted(at.items()):
        if sorted(columns) != sorted(TERMS):
            print("FAIL %s: L%d %s has the terms %s" % (label, layer, zone, sorted(columns)))
            failures += 1
            continue
        values = {term: rows[:, columns[term]] for term in TERMS}
        others = sum(values[term] for term in TERMS if term != "dS")
        gross = sum(np.abs(values[term]) for term in TERMS) + 1.0
        residual = np.abs(values["dS"] - others)
        worst = max(worst, (residual / gross).max())
        # Each printed term is rounded to 12 digits.
        if (residual > 1e-9 * gross + 1e-3).any():
            print("FAIL %s: L%d %s: dS - sum of terms up to %g m3" % (label, layer, zone, residual.max()))
            failures += 1
        for term in ("river", "pump"):
            if (values[term] != 0.0).any():
                print("FAIL %s: L%d %s: %s term" % (label, layer, zone, term))
                failures += 1
        if layer > 1 and (values["soil"] != 0.0).any():
            print("FAIL %s: L%d %s: soil term below layer 1" % (label, layer, zone))
            failures += 1
    print("%s: largest |dS - sum of terms| / gross = %.3g" % (label, worst))
    zones = sorted({zone for _, zone in at if zone != "basin"})
    for layer in range(1, layers + 1):
        basin = {term: rows[:, at[(layer, "basin")][term]] for term in TERMS}
        for term in TERMS:
            total = sum(rows[:, at[(layer, zone)][term]] for zone in zones)
            if (np.abs(total - basin[term]) > 1e-9 * np.abs(basin[term]) + 1e-6).any():
                print("FAIL %s: L%d basin %s is not the subbasins' sum" % (label, layer, term))
                failures += 1
        gross = sum(np.abs(basin[term]) for term in TERMS) + 1.0
        if (np.abs(basin["edge"]) > 1e-9 * gross + 1e-3).any():
            print("FAIL %s: L%d: %g m3 across the basin's edge" % (label, layer, np.abs(basin["edge"]).max()))
            failures += 1
        run = {term: basin[term].sum() for term in TERMS}
        print("%s: L%d run totals (m3): %s" % (label, layer, ", ".join("%s %.6g" % (t, run[t]) for t in TERMS)))
        share = np.abs(basin["solver"]).sum() / max(np.abs(basin["dS"] - basin["soil"]).sum(), 1e-9)
        print("%s: L%d sum |solver| / sum |storage change| = %.3g" % (label, layer, share))
        if share > solver_share:
            print("FAIL %s: L%d: the solver moved %.3g of the storage change" % (label, layer, share))
            failures += 1
        if run["fixh"] == 0.0 or (layers == 1 and run["fixh"] < 0.0):
            print("FAIL %s: L%d: the fixed heads exchanged %g m3" % (label, layer, run["fixh"]))
            failures += 1
    if layers > 1:
        leak = sum(rows[:, at[(layer, "basin")]["leak"]] for layer in range(1, layers + 1))
        if (np.abs(leak) > 1e-3).any() or not (rows[:, at[(2, "basin")]["leak"]] != 0.0).any():
            print("FAIL %s: leakage does not leave one layer for the other" % label)
            failures += 1
        fixq = rows[:, at[(2, "basin")]["fixq"]]
        expected = FIXED_FLUX * CELL_AREA * 3600.0
        if (np.abs(fixq - expected) > 1e-6 * expected).any():
            print("FAIL %s: the well's fixed flux is %s m3, not %g" % (label, fixq[:3], expected))
            failures += 1
    elif (rows[:, at[(1, "basin")]["fixq"]] != 0.0).any():
        print("FAIL %s: a fixed flux without a well" % label)
        failures += 1
    # The soil writes "baseflow"; nothing writes it a second time.
    twice = [path for path in glob.glob(os.path.join(work, "output", "*")) if "_001" in os.path.basename(path)]
    if twice:
        print("FAIL %s: written twice: %s" % (label, twice))
        failures += 1
    return failures


def run_basin(label, command, program, work):
    made = subprocess.run(command, stdout=subprocess.PIPE, universal_newlines=True)
    if made.returncode != 0:
        print("FAIL %s: basin not made" % label)
        return False
    run = subprocess.run([program, "basin.ctl"], cwd=work, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         universal_newlines=True)
    if run.returncode != 0:
        print(run.stdout[-2000:])
        print("FAIL %s: status %d" % (label, run.returncode))
        return False
    return True


def main(argv):
    if len(argv) not in (3, 4):
        sys.stderr.write("usage: groundwater_budget_test.py MAKE_BASIN TARVELVZO64 [HOURS]\n")
        return 2
    make_basin, program = argv[1], os.path.abspath(argv[2])
    hours = int(argv[3]) if len(argv) == 4 else 6
    failures = 0
    with tempfile.TemporaryDirectory() as work:
        one = os.path.join(work, "one_layer")
        if run_basin("one layer", [sys.executable, make_basin, "--all-models", one, "--hours", str(hours)],
                     program, one):
            failures += check("one layer", one, hours, 1, 1e-5)
        else:
            failures += 1
        two = os.path.join(work, "two_layers")
        if run_basin("two layers", [sys.executable, os.path.join(HERE, "two_layer_groundwater_basin.py"), make_basin,
                                    two, str(hours)], program, two):
            failures += check("two layers", two, hours, 2, 1e-1)
        else:
            failures += 1
    print("%d failure(s)" % failures)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
