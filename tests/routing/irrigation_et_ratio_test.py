#!/usr/bin/env python3
"""Irrigation by the ratio of real to potential evapotranspiration
(method 4) on the irrigated basin (irrigated_basin.py) with its rule
replaced by one that pumps from the groundwater of subbasins 1 and 3 when
the ratio falls below 0.99, and the land uses' dry limit of transpiration
at 0.2 m instead of 3.45 m, so that the root zone, wet above the high
groundwater, falls below SBHIGH in places. The evapotranspiration writes the ratio of
every cell at the end of a step and the irrigation of the next step reads
it; the point time series samples the ratio, the amounts, the root-zone
moisture SB_1 and the upper threshold SBHIGH at the basin's five points.

The ratio falls below 0.99 (down to about 0.78) in daylight and is 1 in the
dark. At every point and step from the second on, with the values the step
before left: where the ratio is below 0.99 and the root zone below SBHIGH,
the cell irrigates; where the ratio is below 0.99 and the root zone at or
above SBHIGH, it does not, and no amount is ever below 0 (the deficit to
SBHIGH would take water out of the rain); where the ratio is not below and
nothing was irrigated in the step before, it does not. The points of
subbasin 2 (no irrigation code) never irrigate; some steps irrigate. SB_1
is the root zone's mean water content, on the scale of the thresholds.
tarvelmpi64 on 3 processes writes the same files.

The same basin with a method-3 rule instead: a cell irrigates in the step
after its root zone was below SBLOW and does not start after one at or
above it.

Usage: irrigation_et_ratio_test.py MAKE_BASIN TARVELVZO64 TARVELMPI64 MPIEXEC NUMPROC_FLAG
"""

import filecmp
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
THRESHOLD = 0.99
RULE = "1 etratio 4 1 %g" % THRESHOLD
USUAL_DRY_LIMIT = "HReduDry = 3.45;"
# m: transpiration falls below potential from this suction on, and SBHIGH is
# layer 2's content at it, within the root zone's range.
DRY_LIMIT = 0.2
# Method 3 with SBLOW at a suction of 0.1 m and SBHIGH at 0.01 m.
MOISTURE_RULE = "1 moisture 3 1 0.1 0.01"
DATED_RULE = "1 river 1 2 0.01 0.001 2 6 1 100 6 2 100"
# The points file prints six digits: a ratio this near the threshold is not
# told apart from it.
PRINTED = 1e-5
HOURS = 48


def make(make_basin, basin, rule=RULE):
    subprocess.run([sys.executable, os.path.join(HERE, "irrigated_basin.py"), make_basin, basin, "--hours",
                    str(HOURS)], check=True, stdout=subprocess.DEVNULL)
    path = os.path.join(basin, "basin.ctl")
    text = open(path).read()
    assert DATED_RULE in text
    text = text.replace(DATED_RULE, rule)
    if rule == RULE:
        # At the usual dry limit of 3.45 m SBHIGH lies far below the wet root
        # zone of this basin, whose ratio falls only by the wet reduction.
        assert text.count(USUAL_DRY_LIMIT) == 3
        text = text.replace(USUAL_DRY_LIMIT, "HReduDry = %g;" % DRY_LIMIT)
    # The ratio and the amounts at the points of the elevation entity.
    head, rest = text.split("entity {\n  ID = [elevation_model];\n", 1)
    coordinates = rest.split("}\n", 1)[0].split("\n", 1)[1]
    entities = "".join("entity {\n  ID = %s;\n  Symbol = %s;\n%s}\n" % (name, symbol, coordinates)
                       for name, symbol in (("ETR2ETP", "E"), ("irrigation_amounts", "I"), ("SB_1_grid", "S"),
                                            ("SBHIGH_grid", "H"), ("SBLOW_grid", "L")))
    text = head + entities + "entity {\n  ID = [elevation_model];\n" + rest
    open(path, "w").write(text)
    with open(os.path.join(basin, "MpiSpeedFactor.dat"), "w") as f:
        f.write("1.0\n")


def run(basin, command):
    done = subprocess.run(command, cwd=basin, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          env=dict(os.environ, OMP_NUM_THREADS="1"), universal_newlines=True, timeout=600)
    if done.returncode != 0 or "FATAL" in done.stdout:
        print(done.stdout[-2000:])
        return "%s: status %d" % (" ".join(command), done.returncode)
    return None


def read_points(basin):
    """Per point (column name suffix) the series of E and I, and the codes."""
    lines = open(os.path.join(basin, "output", "points.txt")).read().splitlines()
    names = lines[0].split("\t")
    rows = [[float(v) for v in line.split("\t")] for line in lines[3:] if line.strip()]
    series = {}
    for k, name in enumerate(names[4:], start=4):
        symbol, point = name.split("/", 1)
        if symbol in ("E", "I", "S", "H", "L"):
            series.setdefault(point, {})[symbol] = [row[k] for row in rows]
    return series


def irrigation_codes(basin):
    """Codes at the points, by the points file's coordinate header."""
    grid = open(os.path.join(basin, "irrigation_codes.asc")).read().splitlines()
    header = {line.split()[0].lower(): float(line.split()[1]) for line in grid[:6]}
    values = [[float(v) for v in line.split()] for line in grid[6:]]
    lines = open(os.path.join(basin, "output", "points.txt")).read().splitlines()
    rowcol = [n.split("/", 1)[1] for n in lines[0].split("\t")[4:] if n.startswith("E/")]
    xy = [n.split("/", 1)[1] for n in lines[2].split("\t")[4:] if n.startswith("E/")]
    codes = {}
    for point, where in zip(rowcol, xy):
        x, y = (float(v) for v in where.split("/"))
        c = int((x - header["xllcorner"]) / header["cellsize"])
        r = int(header["nrows"]) - 1 - int((y - header["yllcorner"]) / header["cellsize"])
        codes[point] = values[r][c]
    return codes


def check(basin):
    failures = []
    series = read_points(basin)
    codes = irrigation_codes(basin)
    counts = {"irrigated": 0, "wet enough": 0, "quiet": 0, "dark": 0}
    for point, s in sorted(series.items()):
        ratio, amount, sb1, high = s["E"], s["I"], s["S"], s["H"]
        counts["dark"] += sum(r == 1.0 for r in ratio)
        if any(a < 0.0 for a in amount):
            failures.append("point %s: an amount below 0: %g" % (point, min(amount)))
        if codes[point] != 1.0:
            if any(a != 0.0 for a in amount):
                failures.append("point %s without an irrigation code irrigates" % point)
            continue
        for n in range(1, len(amount)):
            if abs(ratio[n - 1] - THRESHOLD) < PRINTED or abs(sb1[n - 1] - high[n - 1]) < PRINTED:
                continue
            where = "point %s, hour %d: ETR/ETP %.6f, SB_1 %.6f, SBHIGH %.6f before" % (
                point, n + 1, ratio[n - 1], sb1[n - 1], high[n - 1])
            if ratio[n - 1] < THRESHOLD and amount[n - 1] == 0.0:
                if sb1[n - 1] < high[n - 1]:
                    counts["irrigated"] += 1
                    if not amount[n] > 0.0:
                        failures.append(where + ": no irrigation")
                else:
                    counts["wet enough"] += 1
                    if amount[n] != 0.0:
                        failures.append(where + ": irrigation %g" % amount[n])
            elif ratio[n - 1] >= THRESHOLD and amount[n - 1] == 0.0:
                counts["quiet"] += 1
                if amount[n] != 0.0:
                    failures.append(where + ": irrigation %g started" % amount[n])
    lowest = min(min(s["E"]) for s in series.values())
    print("lowest ETR/ETP at the points %.6f; point-steps after a ratio below %g: %d with the root zone below "
          "SBHIGH, %d at or above it; %d after a ratio not below it; %d dark (ratio 1)"
          % (lowest, THRESHOLD, counts["irrigated"], counts["wet enough"], counts["quiet"], counts["dark"]))
    if not lowest < THRESHOLD or counts["dark"] == 0 or counts["quiet"] == 0:
        failures.append("the ratio does not fall below %g in daylight and stay 1 in the dark" % THRESHOLD)
    if counts["irrigated"] == 0:
        failures.append("no cell irrigated after a ratio below %g" % THRESHOLD)
    return failures


def check_moisture(basin):
    """Method 3: a cell irrigates (starts or goes on) in the step after its
    root zone was below SBLOW, and does not start after one at or above it."""
    failures = []
    series = read_points(basin)
    codes = irrigation_codes(basin)
    counts = {"dry": 0, "moist": 0}
    for point, s in sorted(series.items()):
        amount, sb1, low = s["I"], s["S"], s["L"]
        if codes[point] != 1.0:
            continue
        for n in range(1, len(amount)):
            if abs(sb1[n - 1] - low[n - 1]) < PRINTED:
                continue
            where = "point %s, hour %d: SB_1 %.6f, SBLOW %.6f before" % (point, n + 1, sb1[n - 1], low[n - 1])
            if sb1[n - 1] < low[n - 1]:
                counts["dry"] += 1
                if not amount[n] > 0.0:
                    failures.append(where + ": no irrigation")
            elif amount[n - 1] == 0.0:
                counts["moist"] += 1
                if amount[n] != 0.0:
                    failures.append(where + ": irrigation %g" % amount[n])
    print("method 3: point-steps after the root zone below SBLOW: %d, at or above it: %d"
          % (counts["dry"], counts["moist"]))
    if counts["dry"] == 0 or counts["moist"] == 0:
        failures.append("the root zone was not both below and above SBLOW")
    return failures


def main(argv):
    if len(argv) != 6:
        sys.stderr.write(__doc__.splitlines()[-1] + "\n")
        return 2
    make_basin, vzo, mpi, mpiexec, npflag = argv[1:]
    failures = []
    with tempfile.TemporaryDirectory(prefix="tarvel-et-ratio.") as work:
        basins = []
        for name, command in (("vzo", [os.path.abspath(vzo), "basin.ctl"]),
                              ("mpi-3", [mpiexec, npflag, "3", os.path.abspath(mpi), "basin.ctl"])):
            basin = os.path.join(work, name)
            make(make_basin, basin)
            failure = run(basin, command)
            if failure:
                failures.append(failure)
                continue
            basins.append(basin)
        if basins:
            failures += check(basins[0])
        basin = os.path.join(work, "moisture")
        make(make_basin, basin, MOISTURE_RULE)
        failure = run(basin, [os.path.abspath(vzo), "basin.ctl"])
        failures += [failure] if failure else check_moisture(basin)
        if len(basins) == 2:
            for name in ("points.txt", "irrigation_gw.sta", "irrigation_sw.sta", "qstat.txt"):
                if not filecmp.cmp(os.path.join(basins[0], "output", name), os.path.join(basins[1], "output", name),
                                   shallow=False):
                    failures.append("%s of tarvelmpi64 on 3 processes differs from tarvelvzo64's" % name)
    for failure in failures:
        print("FAIL: " + failure)
    print("%d failure(s)" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
