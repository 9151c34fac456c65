#!/usr/bin/env python3
"""River water that the soil takes, read from both sides in the tables a
run writes, on the basin of river_exchange_heat_on_basin.py with the soil's
heat transfer and layered snow on (two inner steps per sub-step) and off,
run by tarvelvzo64 and by tarvelmpi64 on 1, 2 and 3 processes.

The basin is routed 1 -> 2 -> 3 through channels that pass their water on
within the step (no delay, no retention) and whose areas are those of the
subbasins they drain; the lake at the outlet and the surface routing are
off, so the routing takes the soil's runoff as it is. Then, every step:

- the river of subbasin 1 lost what the soil gave it ("unsat_qg.sta") less
  what the routed flow of subbasin 2 ("qstat.txt") holds of it;
- the river of subbasin 2 lost the routed flow of 2 and the runoff of 3
  less the routed flow of 3;
- the soil gained its river infiltration table ("unsat_gwin.sta") of the
  subbasin, whose cells are linked to the subbasin's own river.

Loss and gain agree to 1e-9 relative in every step and subbasin; the
outlet's river is not routed, holds no flow for the soil and gives none.
Every run writes the same files.

Usage: river_exchange_balance_test.py MAKE_BASIN TARVELVZO64 TARVELMPI64 MPIEXEC NUMPROC_FLAG [HOURS]
"""

import filecmp
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
MAKER = os.path.join(HERE, "river_exchange_heat_on_basin.py")
RELATIVE = 1e-9
# A few units of the tables' last decimal (16), for steps without exchange.
ABSOLUTE = 5e-16
CHANNEL = "OL %d (kh=2 kv=5 Bm=10 Bv=50 Tm=5 Mm=30 Mv=15 I=0.001 L=2000 AE=1)"
THROUGH = "OL %d (kh=0 kv=0 Bm=10 Bv=50 Tm=5 Mm=30 Mv=15 I=0.001 L=1 AE=%.10g)"


def read_zones(basin):
    with open(os.path.join(basin, "subbasins.asc")) as f:
        lines = f.read().splitlines()
    cellsize = float(next(l.split()[1] for l in lines[:6] if l.lower().startswith("cellsize")))
    cells = {}
    for line in lines[6:]:
        for v in line.split():
            if float(v) != -9999:
                cells[int(float(v))] = cells.get(int(float(v)), 0) + 1
    return cells, cellsize


def make(basin, make_basin, hours, heat):
    args = [sys.executable, MAKER, make_basin, basin, str(hours)] + ([] if heat else ["--heat-off"])
    if subprocess.run(args, stdout=subprocess.DEVNULL).returncode != 0:
        return False
    cells, cellsize = read_zones(basin)
    km2 = cellsize * cellsize / 1e6
    control = os.path.join(basin, "basin.ctl")
    with open(control) as f:
        text = f.read()
    replaced = [(CHANNEL % 1, THROUGH % (1, cells[1] * km2)),
                (CHANNEL % 2, THROUGH % (2, (cells[1] + cells[2]) * km2)),
                ("SP 1 (file = lake_1.txt V0 = 20000 C0 = 0)\n", ""),
                ("[SurfaceRoutingModel]\n1   module switch: on", "[SurfaceRoutingModel]\n0   module switch: off"),
                ("/unsat_qg.sta 1001\n", "/unsat_qg.sta 2001\n"),
                ("/unsat_gwin.sta 1001\n", "/unsat_gwin.sta 2001\n")]
    for old, new in replaced:
        if old not in text:
            print("FAIL: %r not in the basin's control file" % old)
            return False
        text = text.replace(old, new)
    with open(control, "w", newline="\n") as f:
        f.write(text)
    with open(os.path.join(basin, "MpiSpeedFactor.dat"), "w") as f:
        f.write("1.0\n")
    return True


def read_table(path):
    """{date: [value of subbasin 1, 2, 3]} of a per-subbasin table."""
    with open(path) as f:
        lines = f.read().splitlines()
    codes = [h.strip('"') for h in lines[0].split("\t")[4:7]]
    if codes != ["1", "2", "3"]:
        raise ValueError("%s: columns %s, expected subbasins 1, 2, 3" % (path, codes))
    return {tuple(int(v) for v in line.split("\t")[:4]): [float(v) for v in line.split("\t")[4:7]]
            for line in lines[3:] if line.strip()}


def run(basin, command):
    env = dict(os.environ, OMP_NUM_THREADS="1")
    done = subprocess.run(command, cwd=basin, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env,
                          universal_newlines=True, timeout=600)
    with open(os.path.join(basin, "console.txt"), "w") as f:
        f.write(done.stdout)
    if done.returncode != 0 or "FATAL" in done.stdout:
        print(done.stdout[-2000:])
        print("FAIL: %s: status %d" % (" ".join(command), done.returncode))
        return False
    return True


def check(label, basin, hours):
    """Loss against gain for every step and subbasin; the failure count."""
    cells, _ = read_zones(basin)
    share = {code: n / float(sum(cells.values())) for code, n in cells.items()}
    output = os.path.join(basin, "output")
    try:
        runoff = read_table(os.path.join(output, "unsat_qg.sta"))
        routed = read_table(os.path.join(output, "qstat.txt"))
        gained = read_table(os.path.join(output, "unsat_gwin.sta"))
    except (OSError, ValueError) as error:
        print("FAIL %s: %s" % (label, error))
        return 1
    if not (len(runoff) == len(routed) == len(gained) == hours):
        print("FAIL %s: %d, %d and %d rows, expected %d" % (label, len(runoff), len(routed), len(gained), hours))
        return 1
    a1, a2, a3 = share[1], share[2], share[3]
    failures, worst, total = 0, 0.0, [0.0, 0.0]
    for date in sorted(routed):
        q, r, g = runoff[date], routed[date], gained[date]
        # mm over the subbasin whose river lost it
        lost = [q[0] - ((a1 + a2) * r[1] - a2 * q[1]) / a1,
                ((a1 + a2) * r[1] + a3 * q[2] - r[2]) / a2]
        for k, (loss, gain) in enumerate(zip(lost, g[:2])):
            total[k] += gain
            if gain != 0.0:
                worst = max(worst, abs(loss - gain) / abs(gain))
            if abs(loss - gain) > RELATIVE * abs(gain) + ABSOLUTE:
                print("FAIL %s: %04d-%02d-%02d %02d h, subbasin %d: the river lost %.16f mm, the soil gained %.16f"
                      % ((label,) + date + (k + 1, loss, gain)))
                failures += 1
        if g[2] != 0.0:
            print("FAIL %s: %s: the soil of subbasin 3 took %.16f mm from a river without flow" % (label, date, g[2]))
            failures += 1
    print("%s: %d steps, %.6g and %.6g mm from the rivers of subbasins 1 and 2, largest |loss - gain| / gain %.3g"
          % (label, len(routed), total[0], total[1], worst))
    if min(total) <= 0.0:
        print("FAIL %s: a river gave the soil no water" % label)
        failures += 1
    return failures


def differing_outputs(reference, other):
    """Names of the output files that differ between two runs; the division
    grid and the soil's lower-boundary temperatures are numbered per
    process."""
    def names(basin):
        return sorted(n for n in os.listdir(os.path.join(basin, "output"))
                      if not n.startswith(("MPIRegions", "T_Lower_Boundary_Condition")))
    if names(reference) != names(other):
        return ["the list of files"]
    return [n for n in names(reference) if not filecmp.cmp(os.path.join(reference, "output", n),
                                                           os.path.join(other, "output", n), shallow=False)]


def main(argv):
    if len(argv) not in (6, 7):
        sys.stderr.write("usage: river_exchange_balance_test.py MAKE_BASIN TARVELVZO64 TARVELMPI64 MPIEXEC "
                         "NUMPROC_FLAG [HOURS]\n")
        return 2
    make_basin, vzo, mpi, mpiexec, npflag = argv[1], os.path.abspath(argv[2]), os.path.abspath(argv[3]), argv[4], argv[5]
    hours = int(argv[6]) if len(argv) == 7 else 24
    runs = [("vzo", [vzo, "basin.ctl"])]
    runs += [("mpi-%d" % n, [mpiexec, npflag, str(n), mpi, "basin.ctl"]) for n in (1, 2, 3)]
    failures = 0
    with tempfile.TemporaryDirectory(prefix="tarvel-river-exchange.") as work:
        for heat in (True, False):
            first = None
            for name, command in runs:
                label = "heat %s, %s" % ("on" if heat else "off", name)
                basin = os.path.join(work, "%s-%s" % ("on" if heat else "off", name))
                if not make(basin, make_basin, hours, heat):
                    print("FAIL %s: basin not made" % label)
                    failures += 1
                    continue
                if not run(basin, command):
                    failures += 1
                    continue
                failures += check(label, basin, hours)
                if first is None:
                    first = (name, basin)
                    continue
                for differing in differing_outputs(first[1], basin):
                    print("FAIL %s: %s differs from %s's" % (label, differing, first[0]))
                    failures += 1
    print("%d failure(s)" % failures)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
