#!/usr/bin/env python3
"""Checks the point time series file of a finished run of the example basin
against its control file and against GDAL's gdallocationinfo on the input
grids.

Usage: check_points.py BASIN_DIR ROWS [ID=VALUE ...] [--owners N]
                       [--elevation-from ROW GRID]
  ROWS      data rows the file must hold (one per time step)
  ID=VALUE  every row holds VALUE at each point of entity ID (a sum over the
            sub-steps, worked out by the caller)
  --owners N  the run was on N processes: its division grid
            output/MPIRegions_0 must give points to each of them
  --elevation-from ROW GRID  the run changed its elevation model: from data
            row ROW on the points show the values of GRID (in BASIN_DIR)

Prints the failures, one a line, and ends with status 1 when there are any.
"""

import os
import re
import shutil
import subprocess
import sys

NODATA = -9999.0
# The land uses' albedo in the example's land-use table (make_basin.py); it
# is the same at every fix point, so any date gives it.
ALBEDO_BY_LANDUSE = {2: 0.15, 4: 0.2, 10: 0.12}


def special_output_section(control):
    """Header text, file name and entities (ID, Symbol, points) of the one
    file block of the control file's [special_output] section."""
    text = control.split("[special_output]", 1)[1].split("\n[", 1)[0]
    key = lambda block, name: re.search(r"\b%s\s*=\s*([^;]*);" % re.escape(name), block).group(1)
    entities = []
    for block in re.findall(r"entity\s*\{(.*?)\}", text, re.S):
        xs = [float(v) for v in key(block, "Xcoords").split()]
        ys = [float(v) for v in key(block, "Ycoords").split()]
        entities.append((key(block, "ID").split()[0], key(block, "Symbol").split()[0], list(zip(xs, ys))))
    return key(text, "header").split()[0], key(text, "filename").split()[0], entities


def gdal_report(grid, points):
    """(column, row) from 1 and the value of each point, as gdallocationinfo
    reads them (one call: the coordinates go to its standard input)."""
    coordinates = "".join("%r %r\n" % point for point in points)
    out = subprocess.run(["gdallocationinfo", "-geoloc", grid], input=coordinates, capture_output=True,
                         text=True, check=True).stdout
    cells = [(int(p) + 1, int(l) + 1) for p, l in re.findall(r"Location: \((\d+)P,(\d+)L\)", out)]
    values = [float(v) for v in re.findall(r"Value: (\S+)", out)]
    if len(cells) != len(points) or len(values) != len(points):
        raise RuntimeError("gdallocationinfo did not report every point of %s:\n%s" % (grid, out))
    return cells, values


def printed(value):
    """The value as the file prints it ("%g")."""
    return float("%g" % value)


def step_dates(control, count):
    """YY MM DD HH of each step: without meteorological input the steps have
    no date (-9999); with the example's hourly inputs they run hour by hour
    from the model's start (hour 24 ends a day; the run stays in one month)."""
    inputs = int(control.split("[meteo_data_count]", 1)[1].split()[0])
    if inputs == 0:
        return [["-9999"] * 4] * count
    hour, day, month, year = (int(v) for v in
                              re.findall(r"^\s*(-?\d+)", control.split("[model_time]", 1)[1], re.M)[:4])
    dates = []
    for n in range(count):
        total = hour + n
        dates.append([str(year), str(month), str(day + (total - 1) // 24), str((total - 1) % 24 + 1)])
    return dates


def snow_albedo_range(control):
    """ALBsnow_min and ALBsnow_max of a switched-on snow model, else None:
    under snow the albedo grid holds the snow's albedo."""
    if "[snow_model]" not in control:
        return None
    values = re.findall(r"^\s*(\S+)", control.split("[snow_model]", 1)[1].split("\n[", 1)[0], re.M)
    if len(values) < 16 or values[0] != "1":
        return None
    return float(values[14]), float(values[15])


def check(basin, rows, sums, processes, elevation_change=None):
    failures = []
    control = open(basin + "/basin.ctl").read()
    header_text, file_name, entities = special_output_section(control)
    lines = open(basin + "/output/" + file_name).read().split("\n")
    if lines[-1] != "":
        failures.append("the file does not end with a line break")
    lines = lines[:-1]

    points = [point for _, _, entity_points in entities for point in entity_points]
    cells, dem = gdal_report(basin + "/dem.asc", points)
    _, landuse = gdal_report(basin + "/landuse.asc", points)
    labels = [symbol for _, symbol, entity_points in entities for _ in entity_points]
    expected_header = [
        "YY\tMM\tDD\tHH" + "".join("\t%s/%d/%d" % (s, c, r) for s, (c, r) in zip(labels, cells)),
        header_text,
        "YY\tMM\tDD\tHH" + "".join("\t%s/%g/%g" % (s, x, y) for s, (x, y) in zip(labels, points)),
    ]
    for n, (got, want) in enumerate(zip(lines, expected_header)):
        if got != want:
            failures.append("header line %d is\n  %r\nnot\n  %r" % (n + 1, got, want))
    data = lines[3:]
    if len(lines) < 3 or len(data) != rows:
        failures.append("%d data rows, not %d" % (len(data), rows))

    # The value each column must show in every row (None: any value of a
    # basin cell).
    expected = []
    for pool_id, _, entity_points in entities:
        for _ in entity_points:
            k = len(expected)
            if pool_id == "[elevation_model]":
                expected.append(printed(dem[k]))
            elif pool_id == "albedo":
                expected.append(ALBEDO_BY_LANDUSE.get(int(landuse[k])))
            else:
                expected.append(sums.get(pool_id))
    # The rows from elevation_change's row on, after the elevation model changed.
    later = list(expected)
    if elevation_change is not None:
        _, changed_dem = gdal_report(basin + "/" + elevation_change[1], points)
        pool_ids = [pool_id for pool_id, _, entity_points in entities for _ in entity_points]
        for k, pool_id in enumerate(pool_ids):
            if pool_id == "[elevation_model]":
                later[k] = printed(changed_dem[k])
    dates = step_dates(control, len(data))
    snow = snow_albedo_range(control)
    albedo_symbol = next((symbol for pool_id, symbol, _ in entities if pool_id == "albedo"), None)
    for n, row in enumerate(data):
        fields = row.split("\t")
        if fields[:4] != dates[n]:
            failures.append("row %d: date %s, not %s" % (n + 1, fields[:4], dates[n]))
        values = [float(v) for v in fields[4:]]
        if len(values) != len(expected):
            failures.append("row %d: %d values, not %d" % (n + 1, len(values), len(expected)))
            continue
        wanted = later if elevation_change is not None and n + 1 >= elevation_change[0] else expected
        for k, (got, want) in enumerate(zip(values, wanted)):
            under_snow = snow is not None and labels[k] == albedo_symbol and snow[0] <= got <= snow[1]
            if got == NODATA or (want is not None and got != want and not under_snow):
                failures.append("row %d, column %s: %g, not %s" % (n + 1, labels[k], got, want))

    if processes:
        if not os.path.isfile(basin + "/output/MPIRegions_0"):
            return failures + ["no division grid output/MPIRegions_0"]
        _, owners = gdal_report(basin + "/output/MPIRegions_0", points)
        if sorted(set(int(o) for o in owners)) != list(range(processes)):
            failures.append("the points lie on the cells of processes %s, not of each of the %d" %
                            (sorted(set(owners)), processes))
    return failures


def main(argv):
    args = argv[1:]
    processes = 0
    if "--owners" in args:
        at = args.index("--owners")
        processes = int(args[at + 1])
        del args[at:at + 2]
    elevation_change = None
    if "--elevation-from" in args:
        at = args.index("--elevation-from")
        elevation_change = (int(args[at + 1]), args[at + 2])
        del args[at:at + 3]
    if len(args) < 2:
        sys.stderr.write(__doc__)
        return 2
    sums = {}
    for item in args[2:]:
        pool_id, value = item.split("=", 1)
        sums[pool_id] = float(value)
    if shutil.which("gdallocationinfo") is None:
        # Every expected cell and value comes from GDAL: where tools are
        # required (scripts/run-tests.sh) a failure, else a note.
        missing = "gdallocationinfo not installed (Debian package gdal-bin)"
        if os.environ.get("TARVEL_REQUIRE_TOOLS", "") not in ("", "0"):
            print("FAIL [points %s]: %s" % (args[0], missing))
            return 1
        print("NOTE: not checked: points of %s: %s" % (args[0], missing))
        return 0
    failures = check(args[0], int(args[1]), sums, processes, elevation_change)
    for failure in failures:
        print("FAIL [points %s]: %s" % (args[0], failure))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
