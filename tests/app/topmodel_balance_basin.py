#!/usr/bin/env python3
"""Makes the TOPMODEL catchment of topmodel_basin.py for a whole-run water
balance (topmodel_water_balance.py): HOURS hourly steps with the
evapotranspiration, the snow model and the interception on, as two control
files:

- "basin.ctl" runs the HOURS hours from a fresh start;
- "first_hour.ctl" runs the same first hour alone: its storage state file
  holds every store after the first step at full precision.

Both write the storage state file "output/state.txt"; move the first hour's
output directory aside before the run. The runoff tables (QD, QI, QB, QBB,
Qg) hold one line per run, the sum over all its steps (code 4000 + steps),
which they round once; the other tables are written per subbasin every step
(2001). The grids of the flux tables that the balance reads are written
with their run sums (write code 13, ".sum"), all grids in double precision.
Both runs start their snow pack from copies of its grids in the output
directory and write them there at their end: the copies are made here for
the first run; a later run needs them again in an emptied output directory.

--start MONTH-DAY starts the run on that day of 2020 instead of 1 June:
on 15 April and on 1 September the grassland's root depth changes from day
to day, and the soil rescales its root zone as each day closes. The other options lead the
water along the soil's other paths: --method 2 adds the delayed base-flow
store; --parameter K=V sets parameter row K (0 m, 1 Tkorr, ... 11 Pgrenz,
13 QDsnow) of both subbasins, e.g. 4=1 (SHmax: the interflow store
overflows into the direct runoff) or 11=0.5 (Pgrenz: macropores feed the
drainage store); --loam "KEY = VALUE" adds a key to the loam's soil entry,
e.g. "ksat_topmodel = 2e-7" (infiltration excess).

Usage: topmodel_balance_basin.py MAKE_BASIN OUTPUT_DIR [--hours N] [--start MONTH-DAY] [--method N]
                                 [--parameter K=V ...] [--loam "KEY = VALUE" ...]
"""

import datetime
import os
import re
import shutil
import sys

HOURS = 72
# Grids whose run sums the balance reads.
SUM_GRIDS = ("snow_rain", "snow_snow", "snow_outflow", "throughfall", "interception_evaporation", "etr",
             "evap_real", "evap_snow", "qd", "qi")
# Per subbasin, summed over the steps of the run in one line.
SUM_TABLES = ("qd", "qi", "qb", "qbb", "qges")
SNOW_GRIDS = ("snow_solid.asc", "snow_liquid.asc")
OUTPUT = "output"


def load(name):
    import importlib
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    return importlib.import_module(name)


def replace_once(text, old, new):
    if old not in text:
        raise ValueError("%r not in the control file" % old)
    return text.replace(old, new, 1)


def with_hours(text, hours):
    """The control text with the runoff tables summed over HOURS steps."""
    for table in SUM_TABLES:
        text = re.sub(r"(output/%s\.sta) \d+\n" % table, r"\1 %d\n" % (4000 + hours), text)
    return text


def soil_changes(text, method, parameters, loam):
    """The control text with the soil's method, parameter rows (K, V) and
    keys added to the loam's entry."""
    text = replace_once(text, "\n1   method\n", "\n%d   method\n" % method)
    at = text.index("\n1 2   codes\n") + len("\n1 2   codes\n")
    rows = text[at:].split("\n", 14)
    for k, value in parameters:
        rows[k] = "%s %s" % (value, value)
    text = text[:at] + "\n".join(rows)
    for key in loam:
        text = replace_once(text, "  MacroDepth = 0.8;\n", "  MacroDepth = 0.8;\n  %s;\n" % key)
    return text


def main(argv):
    args = argv[1:]
    values = {"--hours": str(HOURS), "--start": "6-1", "--method": "1"}
    parameters, loam, rest, usable = [], [], [], True
    i = 0
    while i < len(args):
        option, value = args[i], args[i + 1] if i + 1 < len(args) else None
        if value is None or option not in list(values) + ["--parameter", "--loam"]:
            rest.append(option)
            i += 1
            continue
        i += 2
        if option == "--loam":
            loam.append(value)
        elif option != "--parameter":
            values[option] = value
        elif re.fullmatch(r"(\d|1[0-3])=[-+\d.e]+", value):
            row, number = value.split("=")
            parameters.append((int(row), number))
        else:
            usable = False
    args = rest
    hours = int(values["--hours"]) if values["--hours"].isdigit() else 0
    start = re.fullmatch(r"(\d{1,2})-(\d{1,2})", values["--start"])
    if not usable or len(args) != 2 or not 2 <= hours <= 999 or not start or values["--method"] not in ("1", "2"):
        sys.stderr.write("usage: topmodel_balance_basin.py MAKE_BASIN OUTPUT_DIR [--hours N] [--start MONTH-DAY]"
                         " [--method N] [--parameter K=V ...] [--loam \"KEY = VALUE\" ...]\n")
        return 2
    tb = load("topmodel_basin")
    # The first step ends at 01:00 on the start day.
    tb.START = datetime.datetime(2020, int(start.group(1)), int(start.group(2)), 1)
    mb = tb.load(args[0])
    out_dir = os.path.abspath(args[1])
    os.makedirs(os.path.join(out_dir, OUTPUT), exist_ok=True)
    text = tb.control_text(mb, out_dir, meteo=True, hours=hours, evapotranspiration=True, snow=True)
    text = soil_changes(text, int(values["--method"]), parameters, loam)
    # The leaves' bucket of the example basin with every model on.
    interception = load("basin_models").interception_section(OUTPUT)
    text = replace_once(text, "[interception_model]\n0   off\n60\n", interception)
    text = replace_once(text, "WriteAsciiGrids = 1\n", "WriteAsciiGrids = 0\nWriteDoubleGrids = 1\n")
    text = re.sub(r"(output/\w+\.sta) 1001\n", r"\1 2001\n", text)
    for grid in SUM_GRIDS:
        text = re.sub(r"(\$basin//output/%s\.asc\n)[03]\n" % grid, r"\g<1>13\n", text)
    for grid in SNOW_GRIDS:
        text = replace_once(text, "\n%s\n0\n" % grid, "\n$basin//%s/%s\n3\n" % (OUTPUT, grid))
        shutil.copyfile(os.path.join(out_dir, grid), os.path.join(out_dir, OUTPUT, grid))
    start = "\n[model_time]\n%d\n%d\n%d\n%d\n" % tb.clock(tb.START)
    at = text.index(start) + len(start)
    end = text.index("\n\n", at)
    first = text[:at] + "%d\n%d\n%d\n%d" % tb.clock(tb.START) + text[end:]
    write_control(os.path.join(out_dir, "basin.ctl"), with_hours(text, hours))
    write_control(os.path.join(out_dir, "first_hour.ctl"), with_hours(first, 1))
    return 0


def write_control(path, text):
    with open(path, "w", newline="\n") as out:
        out.write(text)


if __name__ == "__main__":
    try:
        status = main(sys.argv)
    except ValueError as error:
        sys.stderr.write("%s: %s\n" % (os.path.basename(sys.argv[0]), error))
        status = 1
    sys.exit(status)
