#!/usr/bin/env python3
"""River water that the soil takes, read from both sides in the tables a
run writes, on the basin of river_exchange_heat_on_basin.py with the soil's
heat transfer and layered snow on (two inner steps per sub-step) and off,
run by tarvelvzo64 and by tarvelmpi64 on 1, 2 and 3 processes; once with
the basin's river beds and once with beds that let the rivers lose all the
soil may take and one soil sub-step per step: then the soil's take, limited
by the last step's flow, exceeds the flow of a step whose runoff fell (with
heat off, in hours 22 and 24), and what the flow lacks comes from the water
the channel holds. The losing beds run once more with channels that
declare 1 km2 for the 2.93 and 5.93 km2 that drain to them: the rivers
still lose what the soil gains, and the set-up warns of both channels
(declared_areas()).

The basin is routed 1 -> 2 -> 3 through channels that hold their water in
one linear storage without delay (K = 2 steps in the main channel and the
flood plain alike) and whose areas are those of the subbasins they drain;
the lake at the outlet and the surface routing are off, so the routing takes
the soil's runoff as it is. Such a channel holds g / (1 - g) times what it
let out in the step (g = exp(-1 / K)), none at the start. Then, every step:

- the river of subbasin 1 lost what the soil gave it ("unsat_qg.sta") less
  what the routed flow of subbasin 2 ("qstat.txt") holds of it and less
  what its channel gained;
- the river of subbasin 2 lost the routed flow of 2 less what the outlet's
  flow holds of it (the routed flow of 3 less the runoff of 3) and less
  what its channel gained;
- the soil gained its river infiltration table ("unsat_gwin.sta") of the
  subbasin, whose cells are linked to the subbasin's own river.

Loss and gain agree to 1e-9 relative in every step and subbasin; no routed
flow is negative; the outlet's river is not routed, holds no flow for the
soil and gives none. Every run of a basin writes the same files. A run of
the losing beds continued from its state equals the run in one piece
(restart()).

Usage: river_exchange_balance_test.py MAKE_BASIN TARVELVZO64 TARVELMPI64 MPIEXEC NUMPROC_FLAG [HOURS]
"""

import filecmp
import math
import os
import shutil
import subprocess
import sys
import tempfile

import restart_chain_test

HERE = os.path.dirname(os.path.abspath(__file__))
MAKER = os.path.join(HERE, "river_exchange_heat_on_basin.py")
RELATIVE = 1e-9
# A few units of the tables' last decimal (16), for steps without exchange.
ABSOLUTE = 5e-16
CHANNEL = "OL %d (kh=2 kv=5 Bm=10 Bv=50 Tm=5 Mm=30 Mv=15 I=0.001 L=2000 AE=%.4f)"
HOLDING_K = 2.0
HOLDING = "OL %d (kh=2 kv=2 Bm=10 Bv=50 Tm=5 Mm=30 Mv=15 I=0.001 L=1 AE=%.10g)"
# The basin's river beds, and beds that let a river lose all it carries.
BEDS = {"beds": None, "losing beds": 1.0}
KOLMATION = "kolmation   0 readcode=0 defaultValue=1e-06\n"
# One soil sub-step: the soil may take as much as the last step's flow.
SUBSTEPS = "3   sub-steps per time step\n"
# A run of hours 11 to 20 that reads the state the first ten left: the
# restart recipe's switches without its days.
CONTINUE = [("1      starting hour\n", "11     starting hour\n"), ("10     end hour\n", "20     end hour\n")]
CONTINUE += [pair for pair in restart_chain_test.SECOND if "day" not in pair[0]]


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


def make(basin, make_basin, hours, heat, kolmation, declared=None):
    """The basin; its channels declare the areas that drain to them, or
    the area declared."""
    args = [sys.executable, MAKER, make_basin, basin, str(hours)] + ([] if heat else ["--heat-off"])
    if subprocess.run(args, stdout=subprocess.DEVNULL).returncode != 0:
        return False
    cells, cellsize = read_zones(basin)
    km2 = cellsize * cellsize / 1e6
    drained = {1: cells[1] * km2, 2: (cells[1] + cells[2]) * km2}
    replaced = [(CHANNEL % (k, area), HOLDING % (k, declared if declared is not None else area))
                for k, area in drained.items()]
    replaced += [("SP 1 (file = lake_1.txt V0 = 20000 C0 = 0)\n", ""),
                 ("[SurfaceRoutingModel]\n1   module switch: on", "[SurfaceRoutingModel]\n0   module switch: off"),
                 ("/unsat_qg.sta 1001\n", "/unsat_qg.sta 2001\n"),
                 ("/unsat_gwin.sta 1001\n", "/unsat_gwin.sta 2001\n")]
    if kolmation is not None:
        replaced.append((KOLMATION, KOLMATION.replace("1e-06", "%g" % kolmation)))
        replaced.append((SUBSTEPS, SUBSTEPS.replace("3", "1", 1)))
    if not edit(basin, replaced):
        return False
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


def check(label, basin, hours, falls_short, short_dates=None):
    """Loss against gain for every step and subbasin; the failure count.
    The dates where the soil took more than the step's flow go to
    short_dates."""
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
    g = math.exp(-1.0 / HOLDING_K)
    held = g / (1.0 - g)
    failures, worst, total, short = 0, 0.0, [0.0, 0.0], 0
    before = [0.0, 0.0]  # what the channels held, mm over the basin
    for date in sorted(routed):
        q, r, gain = runoff[date], routed[date], gained[date]
        if min(r) < 0.0:
            print("FAIL %s: %s: negative routed flow %s" % (label, date, r))
            failures += 1
        # mm over the basin: what enters each channel and leaves it
        into = [a1 * q[0], (a1 + a2) * r[1]]
        out = [(a1 + a2) * r[1] - a2 * q[1], r[2] - a3 * q[2]]
        lost = [(into[k] - out[k] - (held * out[k] - before[k])) / area for k, area in enumerate((a1, a2))]
        before = [held * out[k] for k in range(2)]
        # the soil took more than the step's flow into the channel gave
        if any(gain[k] * area > into[k] for k, area in enumerate((a1, a2))):
            short += 1
            if short_dates is not None:
                short_dates.append(date)
        for k, loss in enumerate(lost):
            total[k] += gain[k]
            if gain[k] != 0.0:
                worst = max(worst, abs(loss - gain[k]) / abs(gain[k]))
            if abs(loss - gain[k]) > RELATIVE * abs(gain[k]) + ABSOLUTE:
                print("FAIL %s: %04d-%02d-%02d %02d h, subbasin %d: the river lost %.16f mm, the soil gained %.16f"
                      % ((label,) + date + (k + 1, loss, gain[k])))
                failures += 1
        if gain[2] != 0.0:
            print("FAIL %s: %s: the soil of subbasin 3 took %.16f mm from a river without flow" % (label, date, gain[2]))
            failures += 1
    print("%s: %d steps, %.6g and %.6g mm from the rivers of subbasins 1 and 2, largest |loss - gain| / gain %.3g, "
          "%d steps with more than the step's flow" % (label, len(routed), total[0], total[1], worst, short))
    if min(total) <= 0.0:
        print("FAIL %s: a river gave the soil no water" % label)
        failures += 1
    if falls_short and short == 0:
        print("FAIL %s: the soil never took more than the step's flow" % label)
        failures += 1
    return failures


def restart(make_basin, vzo, work):
    """The losing beds with heat off, hours 1 to 10 and then 11 to 20 from
    the state they left (restart_basin.py: rain in hours 3 to 7 and 12 to
    13), against 20 hours in one run: the water the soil may take comes from
    the routing's state, so every table row of hours 11 to 20, every other
    file the second part writes and the state it leaves are the same, byte
    for byte. The failure count."""
    basins = {}
    for name, last in (("whole", 20), ("first", 10)):
        basin = basins[name] = os.path.join(work, "restart-" + name)
        if not make(basin, make_basin, 20, False, BEDS["losing beds"]):
            print("FAIL restart: basin not made")
            return 1
        subprocess.run([sys.executable, os.path.join(HERE, "restart_basin.py"), basin, str(last)], check=True)
        if not edit(basin, [("output/unsat_grid20.asc\n0\n", "output/unsat_grid20.asc\n3\n")]):
            return 1
        if not run(basin, [vzo, "basin.ctl"]):
            return 1
    second = os.path.join(work, "restart-second")
    shutil.copytree(basins["first"], second)
    if not edit(second, [(basins["first"] + "/", second + "/")] + CONTINUE) or not run(second, [vzo, "basin.ctl"]):
        return 1
    short = []
    failures = check("restart, in one piece", basins["whole"], 20, True, short)
    if not any(date[3] >= 11 for date in short):
        print("FAIL restart: the soil never took more than the step's flow in hours 11 to 20")
        failures += 1
    names = sorted(os.listdir(os.path.join(second, "output")))
    for name in names:
        if not os.path.exists(os.path.join(basins["whole"], "output", name)):
            continue
        rows = second_part_rows(second, name)
        if rows:
            same = rows == second_part_rows(basins["whole"], name)
        else:
            same = filecmp.cmp(os.path.join(basins["whole"], "output", name), os.path.join(second, "output", name),
                               shallow=False)
        if not same:
            print("FAIL restart: %s differs from the run in one piece" % name)
            failures += 1
    if not filecmp.cmp(os.path.join(basins["whole"], "storage.txt_0"), os.path.join(second, "storage.txt_0"),
                       shallow=False):
        print("FAIL restart: the state the second part leaves differs from the run in one piece's")
        failures += 1
    print("restart: %d files of hours 11 to 20 compared" % len(names))
    return failures


def run_case(label, basin, make_basin, hours, heat, kolmation, command, falls_short, declared=None):
    """Makes the basin, runs it and checks loss against gain: the failure
    count and whether it ran."""
    if not make(basin, make_basin, hours, heat, kolmation, declared):
        print("FAIL %s: basin not made" % label)
        return 1, False
    if not run(basin, command):
        return 1, False
    return check(label, basin, hours, falls_short), True


def area_warnings(basin):
    """The console's WARNINGs of a channel whose declared area is not the
    area that drains to it."""
    with open(os.path.join(basin, "console.txt")) as f:
        return [line for line in f.read().splitlines() if "declared area AE =" in line]


def declared_areas(make_basin, runs, work, hours):
    """Channels that declare 1 km2 for the 2.93 and 5.93 km2 that drain to
    them: the rivers still lose what the soil gains, and the set-up warns of
    both channels, naming the element and the two areas; with the true areas
    it does not. The failure count."""
    failures = 0
    cells, cellsize = read_zones(os.path.join(work, "beds-on-vzo"))
    km2 = cellsize * cellsize / 1e6
    expected = ["TG 2, channel OL 1: declared area AE = 1 km2, but %g km2" % (cells[1] * km2),
                "TG 3, channel OL 2: declared area AE = 1 km2, but %g km2" % ((cells[1] + cells[2]) * km2)]
    if area_warnings(os.path.join(work, "beds-on-vzo")):
        print("FAIL true areas: the set-up warns of a channel area")
        failures += 1
    for heat in (True, False):
        for name, command in (runs[0], runs[-1]):
            label = "AE declared 1, losing beds, heat %s, %s" % ("on" if heat else "off", name)
            basin = os.path.join(work, "declared-%s-%s" % ("on" if heat else "off", name))
            failed, ran = run_case(label, basin, make_basin, hours, heat, BEDS["losing beds"], command, not heat, 1.0)
            failures += failed
            if not ran:
                continue
            warnings = area_warnings(basin)
            for text in expected:
                if sum(text in line for line in warnings) != 1:
                    print("FAIL %s: no single WARNING %r on the console, but %s" % (label, text, warnings))
                    failures += 1
    return failures


def edit(basin, pairs):
    control = os.path.join(basin, "basin.ctl")
    with open(control) as f:
        text = f.read()
    for old, new in pairs:
        if old not in text:
            print("FAIL: %r not in the basin's control file" % old)
            return False
        text = text.replace(old, new)
    with open(control, "w", newline="\n") as f:
        f.write(text)
    return True


def second_part_rows(basin, table):
    """The printed rows of hours 11 to 20; none for a file that is no table."""
    try:
        with open(os.path.join(basin, "output", table)) as f:
            lines = f.read().splitlines()
    except UnicodeDecodeError:
        return []
    return [line.split() for line in lines if line.startswith("2020") and int(line.split()[3]) >= 11]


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
        for beds, kolmation in BEDS.items():
            for heat in (True, False):
                first = None
                for name, command in runs:
                    label = "%s, heat %s, %s" % (beds, "on" if heat else "off", name)
                    basin = os.path.join(work, "%s-%s-%s" % (beds.replace(" ", "-"), "on" if heat else "off", name))
                    # With heat on the flow keeps rising over the run.
                    failed, ran = run_case(label, basin, make_basin, hours, heat, kolmation, command,
                                           kolmation is not None and not heat)
                    failures += failed
                    if not ran:
                        continue
                    if first is None:
                        first = (name, basin)
                        continue
                    for differing in differing_outputs(first[1], basin):
                        print("FAIL %s: %s differs from %s's" % (label, differing, first[0]))
                        failures += 1
        failures += declared_areas(make_basin, runs, work, hours)
        failures += restart(make_basin, vzo, work)
    print("%d failure(s)" % failures)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
