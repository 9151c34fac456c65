#!/usr/bin/env python3
"""Makes the example basin with every process model on (make_basin.py
--all-models) for a whole-run water balance, as two control files:

- "basin.ctl" runs HOURS hours from a fresh start;
- "first_hour.ctl" runs the same first hour alone and writes its storage
  state file as "first_hour_storage.txt_0": the water in transit in the
  flow-time zones and linear storages after the first step, which no table
  holds.

Both read the snow pack's grids (SNOW_GRIDS) from the output directory and
write them there at their end: copy them from OUTPUT_DIR into an emptied
output directory before a run.

Every statistics table is written per subbasin (code 2001), the ponding and
river exchange tables of the soil included.

With --fixed-head-depth D the groundwater's one fixed head, at the basin's
outlet (gw_fixed_head.asc), lies D metres below the surface instead of 0.5.

Usage: water_balance_basin.py MAKE_BASIN OUTPUT_DIR [--hours N] [--without-groundwater] [--fixed-head-depth D]
"""

import importlib
import os
import re
import shutil
import sys

import numpy as np

HOURS = 72
# Per subbasin and total, every step.
TABLE_CODE = 2001
# The soil's "SB_2_grid" (water of the column), "baseflow" (what the
# groundwater hands to the soil's next sub-step) and "ponding_storage"
# grids, written at the end of the run.
END_GRIDS = ("unsat_grid2.asc", "unsat_grid17.asc", "unsat_grid20.asc")


# Grids of the flux tables that the balance reads: their sums over the run
# (write code 13: the grid at the end and its run sum, ".sum") hold what the
# tables round per step.
SUM_GRIDS = ("snow_rain", "snow_snow", "snow_outflow", "evap_snow", "evap_real", "etr", "interception_evaporation",
             "throughfall")


# The snow model's storage grids, read at the start.
SNOW_GRIDS = ("snow_solid.asc", "snow_liquid.asc")
OUTPUT = "output"


def load(path):
    sys.path.insert(0, os.path.dirname(os.path.abspath(path)))
    return importlib.import_module(os.path.splitext(os.path.basename(path))[0])


def section(text, name):
    """Start and end offsets of the section "[name]" in text."""
    start = text.index("[%s]\n" % name)
    end = text.find("\n[", start + 1)
    return start, (len(text) if end < 0 else end + 1)


def replace_in_section(text, name, old, new):
    start, end = section(text, name)
    body = text[start:end]
    if old not in body:
        raise ValueError("%r not in [%s]" % (old, name))
    return text[:start] + body.replace(old, new, 1) + text[end:]


def one_hour(text):
    start, end = section(text, "model_time")
    lines = text[start:end].split("\n")
    # The first step ends at 01:00 on the start day.
    lines[5:9] = ["1      end hour", "1      end day", "6      end month", "2020   end year"]
    return text[:start] + "\n".join(lines) + text[end:]


def lower_fixed_heads(mb, out_dir, depth):
    """Every fixed head of gw_fixed_head.asc DEPTH metres below the surface."""
    path = os.path.join(out_dir, "gw_fixed_head.asc")
    heads = np.loadtxt(path, skiprows=6)
    dem = np.loadtxt(os.path.join(out_dir, "dem.asc"), skiprows=6)
    fixed = heads != mb.NODATA
    if not fixed.any():
        raise ValueError("no fixed head in %s" % path)
    heads[fixed] = np.round(dem[fixed] - depth, 2)
    mb.write_ascii_grid(path, heads, 2)


def main(argv):
    args = argv[1:]
    hours = HOURS
    without_groundwater = "--without-groundwater" in args
    args = [a for a in args if a != "--without-groundwater"]
    fixed_head_depth = None
    if "--fixed-head-depth" in args:
        i = args.index("--fixed-head-depth")
        fixed_head_depth = float(args[i + 1]) if i + 1 < len(args) else None
        del args[i:i + 2]
        if fixed_head_depth is None or fixed_head_depth <= 0.0:
            sys.stderr.write("--fixed-head-depth needs a depth in m above 0\n")
            return 2
    if len(args) == 4 and args[2] == "--hours" and args[3].isdigit() and int(args[3]) >= 2:
        hours = int(args[3])
        args = args[:2]
    if len(args) != 2:
        sys.stderr.write("usage: water_balance_basin.py MAKE_BASIN OUTPUT_DIR [--hours N] [--without-groundwater]"
                         " [--fixed-head-depth D]\n")
        return 2
    mb = load(args[0])
    out_dir = os.path.abspath(args[1])
    status = mb.main([args[0], "--all-models", out_dir, "--hours", str(hours)])
    if status != 0:
        return status
    if fixed_head_depth is not None:
        lower_fixed_heads(mb, out_dir, fixed_head_depth)
    control = os.path.join(out_dir, mb.CONTROL_FILE)
    with open(control) as source:
        text = source.read()
    # Every table per subbasin; the soil's tables all on.
    text = re.sub(r"(\.sta) (?:0|1001)\n", r"\1 %d\n" % TABLE_CODE, text)
    # Grids and stacks in double precision. The soil's storage tables hold
    # the mean over the sub-steps of a step; its water and ponds at the end
    # of the run (and of the first hour) are their grids.
    text = replace_in_section(text, "output_interval", "WriteAsciiGrids = 1\n",
                              "WriteAsciiGrids = 0\nWriteDoubleGrids = 1\n")
    for grid in SUM_GRIDS:
        text = re.sub(r"(\$basin//output/%s\.asc\n)3\n" % grid, r"\g<1>13\n", text)
    for grid in END_GRIDS:
        text = replace_in_section(text, "unsatzon_model", "$basin//output/%s\n0\n" % grid,
                                  "$basin//output/%s\n3\n" % grid)
    if without_groundwater:
        text = replace_in_section(text, "groundwater_flow", "1   module switch: on", "0   module switch: off")
    # Both runs start their snow pack from copies of its grids in the output
    # directory and write them there at their end: the pack after the first
    # step and at the end of the run, which the 3-decimal table rounds. The
    # copies are made here for the first run; a later run needs them again
    # in an emptied output directory.
    for grid in SNOW_GRIDS:
        text = replace_in_section(text, "snow_model", "\n%s\n0\n" % grid,
                                  "\n$basin//%s/%s\n3\n" % (OUTPUT, grid))
        shutil.copyfile(os.path.join(out_dir, grid), os.path.join(out_dir, OUTPUT, grid))
    first = replace_in_section(one_hour(text), "unsatzon_model", "$basin//storage.txt",
                               "$basin//first_hour_storage.txt")
    for name, variant in ((mb.CONTROL_FILE, text), ("first_hour.ctl", first)):
        with open(os.path.join(out_dir, name), "w", newline="\n") as out:
            out.write(variant)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except ValueError as error:
        sys.stderr.write("water_balance_basin.py: %s\n" % error)
        sys.exit(1)
