#!/usr/bin/env python3
"""Makes the whole-run balance basin (water_balance_basin.py: the example
basin with every model on, and its first hour alone) with its GLACIER_CELLS
highest cells under ice, for HOURS hours:

- method 1: static glaciers, "ice_firn" = 1 on those cells;
- method 11: dynamic glaciers, "GlacierizedCells" = 1 on the same cells
  and "GlacierCodes" the code of their subbasin (a glacier lies in one), the
  firn and glacier grids made by the model.

--share F glaciates F of those cells (0 < F <= 1) instead of all of them,
with F < 1 only cells outside the lake unless --lake-cells is given, which
takes the lake's cells too;
--evaluation-day moves the dynamic glaciers' evaluation to the end of the
run's first day, so that a run of more than a day crosses it, and writes
"first_day.ctl", the same run's first day alone (its storage state file
"first_day_storage.txt"), whose output splits the run's sums where the
glaciated shares change. The dynamic glaciers' shares of the cells
("GlacierizedCells") are written into the output directory at the end of
a run.

The dynamic glacier model refuses the surface routing and the silting-up
model: both are off, for the static glaciers too, so that the two runs
compare; --surface-routing keeps the surface routing of the static glaciers
on, which takes the glacier cells' runoff over the land.

--start-snow MM starts the runs with MM mm of snow on the glaciated cells
(liquid none), in both copies of the start snow (the basin's and the output
directory's) and in its total: above the most a partly glaciated cell keeps (1500 mm), the
evaluation moves snow onto the glaciers, which turns it into firn.

The glacier tables are written per subbasin, the glacier's budget beside
them in the output directory.

Usage: glacier_balance_basin.py MAKE_BASIN OUTPUT_DIR {1|11} [--hours N] [--surface-routing] [--share F]
                                [--evaluation-day] [--lake-cells] [--start-snow MM]
"""

import os
import re
import sys

import numpy as np

import water_balance_basin as wbb

GLACIER_CELLS = 80
HOURS = 48
OUT = "$basin//output/"
EVALUATION_DAY = "15 9"  # day and month, outside the runs


def ice_firn_section(method, evaluation_day=EVALUATION_DAY):
    """The "[ice_firn]" section of the method (1 or 11); EVALUATION_DAY the
    day and month of the dynamic glaciers' evaluation."""
    rows = ["%d   Glacier-Method" % method, "4.0   DDFice", "3.0   DDFfirn", "2.5   DDFsnow", "1.0   MF",
            "0.1   Aice_min", "0.3   Aice_max", "0.05   Asnow_min", "0.15   Asnow_max",
            "20   kice_els (h)", "40   kfirn_els (h)", "10   ksnow_els (h)",
            "0.01   initial Qice_els", "0.02   initial Qfirn_els", "0.005   initial Qsnow_els",
            OUT + "firnmelt.asc", "0", OUT + "glacier_firnmelt.sta %d" % wbb.TABLE_CODE,
            OUT + "icemelt.asc", "0", OUT + "glacier_icemelt.sta %d" % wbb.TABLE_CODE,
            OUT + "glacier_qglac.sta %d" % wbb.TABLE_CODE]
    if method > 10:
        rows += [OUT + "glacier_qsnow.sta %d" % wbb.TABLE_CODE, "0   readGlacierGrids", "3 400 0.5", evaluation_day,
                 "28.5 1.36 3 2", OUT + "firn.stk", "0", OUT + "glacier_firn.sta %d" % wbb.TABLE_CODE,
                 OUT + "gmb.asc", "0", OUT + "gmbold.asc", "0", OUT + "glacier_gmb1.sta %d" % wbb.TABLE_CODE,
                 OUT + "glacier_gmb2.sta %d" % wbb.TABLE_CODE, "1.0   debris scaling",
                 OUT + "glacier_snow.sta %d" % wbb.TABLE_CODE]
        # The glaciers' own snow cover at the ends and its evaporation summed
        # over the run (code 13), for the balance.
        for name, code in (("snow_solid_glacier", 3), ("snow_liquid_glacier", 3), ("totalg", 0), ("meltg", 0),
                           ("surftempg", 0), ("snowtempg", 0), ("evap_snow_glacier", 13)):
            rows += [OUT + name + ".asc", str(code)]
        rows.append("1500 0.3")
    return "\n[ice_firn]\n" + "".join(row + "\n" for row in rows)


def glaciate(out_dir, method, share, lake_cells=False, start_snow=None):
    """Writes the glacier grids of the highest cells, SHARE of each under ice
    (LAKE_CELLS: lake cells among them), and START_SNOW mm of snow on them
    where given; the standard grid lines."""
    lines = open(os.path.join(out_dir, "dem.asc")).read().splitlines()
    head = lines[:6]
    nodata = float(next(l.split()[1] for l in head if l.lower().startswith("nodata")))
    dem = np.array([[float(v) for v in l.split()] for l in lines[6:] if l.strip()])
    zones = np.array([[float(v) for v in l.split()] for l in
                      open(os.path.join(out_dir, "subbasins.asc")).read().splitlines()[6:] if l.strip()])
    inside = zones != nodata
    candidates = inside
    if share < 1.0 and not lake_cells:
        # A lake lies under a whole glacier or none.
        lakes = np.array([[float(v) for v in l.split()] for l in
                          open(os.path.join(out_dir, "lakes.asc")).read().splitlines()[6:] if l.strip()])
        candidates = inside & ~(lakes > 0.0)
    # Highest first, ties in row then column order.
    order = sorted(zip(*np.nonzero(candidates)), key=lambda rc: (-dem[rc], rc[0], rc[1]))
    ice = np.where(inside, 0.0, nodata)
    codes = np.full(ice.shape, nodata)
    for rc in order[:GLACIER_CELLS]:
        ice[rc] = share
        codes[rc] = zones[rc]
    if start_snow is not None:
        # The total too, which must not be below the solid snow.
        for grid in wbb.SNOW_GRIDS + ("snow_total.asc",):
            for path in (os.path.join(out_dir, grid), os.path.join(out_dir, wbb.OUTPUT, grid)):
                if not os.path.exists(path):
                    continue
                snow_lines = open(path).read().splitlines()
                values = np.array([[float(v) for v in l.split()] for l in snow_lines[6:] if l.strip()])
                for rc in order[:GLACIER_CELLS]:
                    values[rc] = 0.0 if grid == "snow_liquid.asc" else start_snow
                with open(path, "w", newline="\n") as out:
                    out.write("\n".join(snow_lines[:6]) + "\n")
                    out.writelines(" ".join("%g" % v for v in row) + "\n" for row in values)
    # Fill code 1 fills holes from the nearest cell, 0 leaves them: the
    # codes are nodata off the glaciers.
    grids = [("ice_firn.asc", "ice_firn", ice, 1)] if method < 10 else \
        [("glacierized.asc", "GlacierizedCells", ice, 1), ("glacier_codes.asc", "GlacierCodes", codes, 0)]
    standard = []
    for name, key, values, fill in grids:
        # The dynamic glaciers' shares at the end, for the balance; the
        # written grid must not take the place of the run's input.
        options = " writecode=3 outname=%s%s" % (OUT, name) if key == "GlacierizedCells" else ""
        with open(os.path.join(out_dir, name), "w", newline="\n") as grid:
            grid.write("\n".join(head) + "\n")
            grid.writelines(" ".join("%g" % v for v in row) + "\n" for row in values)
        standard.append("$basin//%s   %s   %d%s\n" % (name, key, fill, options))
    return standard


def take_number(args, option, default):
    """The number after OPTION, taken out of ARGS with it; DEFAULT without
    the option, -1 where no number follows it."""
    if option not in args:
        return default
    i = args.index(option)
    try:
        value = float(args[i + 1])
    except (IndexError, ValueError):
        value = -1.0
    del args[i:i + 2]
    return value


def main(argv):
    args = argv[1:]
    surface_routing = "--surface-routing" in args
    args = [a for a in args if a != "--surface-routing"]
    # The run starts on 1 June: its first day ends at 24:00 of it.
    evaluation_day = "1 6" if "--evaluation-day" in args else EVALUATION_DAY
    args = [a for a in args if a != "--evaluation-day"]
    lake_cells = "--lake-cells" in args
    args = [a for a in args if a != "--lake-cells"]
    start_snow = take_number(args, "--start-snow", None)
    share = take_number(args, "--share", 1.0)
    hours = HOURS
    if len(args) == 5 and args[3] == "--hours" and args[4].isdigit():
        hours = int(args[4])
        args = args[:3]
    if len(args) != 3 or args[2] not in ("1", "11") or (surface_routing and args[2] != "1") or \
            not 0.0 < share <= 1.0 or (start_snow is not None and start_snow < 0.0):
        sys.stderr.write("usage: glacier_balance_basin.py MAKE_BASIN OUTPUT_DIR {1|11} [--hours N]"
                         " [--surface-routing] [--share F] [--evaluation-day] [--lake-cells] [--start-snow MM]"
                         "   (the surface routing with method 1 only, 0 < F <= 1, MM >= 0)\n")
        return 2
    make_basin, out_dir, method = args[0], os.path.abspath(args[1]), int(args[2])
    status = wbb.main([argv[0], make_basin, out_dir, "--hours", str(hours)])
    if status != 0:
        return status
    standard = glaciate(out_dir, method, share, lake_cells, start_snow)
    control_file = wbb.load(make_basin).CONTROL_FILE
    for name in (control_file, "first_hour.ctl"):
        path = os.path.join(out_dir, name)
        text = open(path).read()
        start, end = wbb.section(text, "standard_grids")
        body = text[start:end].rstrip("\n") + "\n"
        count = re.search(r"\n(\d+)(   number of standard grids\n)", body)
        body = body[:count.start(1)] + str(int(count.group(1)) + len(standard)) + body[count.end(1):]
        text = text[:start] + body + "".join(standard) + "\n" + text[end:]
        for model in ("SiltingUpModel",) if surface_routing else ("SurfaceRoutingModel", "SiltingUpModel"):
            text = wbb.replace_in_section(text, model, "1   module switch: on", "0   module switch: off")
        with open(path, "w", newline="\n") as out:
            out.write(text + ice_firn_section(method, evaluation_day))
    if "--evaluation-day" in argv:
        text = open(os.path.join(out_dir, control_file)).read()
        start, end = wbb.section(text, "model_time")
        lines = text[start:end].split("\n")
        lines[5:9] = ["24     end hour", "1      end day", "6      end month", "2020   end year"]
        text = wbb.replace_in_section(text[:start] + "\n".join(lines) + text[end:], "unsatzon_model",
                                      "$basin//storage.txt", "$basin//first_day_storage.txt")
        with open(os.path.join(out_dir, "first_day.ctl"), "w", newline="\n") as out:
            out.write(text)
    return 0


if __name__ == "__main__":
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    sys.exit(main(sys.argv))
