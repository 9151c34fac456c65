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

--glacier-cell puts the cell in row 2, column 2 (subbasin 1) under a static
glacier ("ice_firn" 1, nodata elsewhere; the snow model's glacier method 1,
its budget in "glacier_budget.txt"); --lake-cell makes the cell in row 2,
column 3 (subbasin 2) the lake of a reservoir below the reach of the
catchment, whose table "lake_1.txt" the balance reads.

Usage: topmodel_balance_basin.py MAKE_BASIN OUTPUT_DIR [--hours N] [--start MONTH-DAY] [--method N]
                                 [--parameter K=V ...] [--loam "KEY = VALUE" ...]
                                 [--glacier-cell | --lake-cell]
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


# The cell (row, column from 0) of --glacier-cell and --lake-cell: the
# lake lies in the subbasin of the reservoir's reach.
SPECIAL_CELLS = {"glacier": (1, 1), "lake": (1, 2)}


def special_cell(tb, mb, out_dir, text, kind):
    """The control text with the cell of SPECIAL_CELLS[kind] a glacier or a lake."""
    def grid(name, value, other):
        rows = [[value if (r, c) == SPECIAL_CELLS[kind] else other for c in range(tb.NCOLS)] for r in range(tb.NROWS)]
        return tb.grid_file(mb, out_dir, name, rows, 1)

    nodata = mb.NODATA
    count = re.search(r"\n(\d+)(   number of standard grids\n)", text)
    if kind == "glacier":
        lines = ["%s   ice_firn   0\n" % grid("ice_firn.asc", 1.0, nodata)]
        sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples"))
        import glacier_balance_basin
        text += glacier_balance_basin.ice_firn_section(1).replace("2001", "1001")
    else:
        lines = ["%s   lake_codes   0\n" % grid("lakes.asc", 1.0, nodata),
                 "%s   max_ponding_storage   0\n" % grid("max_ponding.asc", 2.0, 0.0),
                 "$basin//pond_top.asc   ponding_storage_top   1 readcode=0 defaultValue=0\n",
                 # The routing's lakes hold their water here.
                 "$basin//pond.asc   ponding_storage   1 readcode=0 defaultValue=0\n"]
        # The table's name is relative (the output directory is put before
        # it): the routing finds its key words anywhere in the line, and a
        # temporary directory's random name may hold one ("SP", "OL", ...).
        text = replace_once(text, "END of the routing descriptions\n",
                            "SP 1 (file = lake_1.txt V0 = 0 C0 = 0)\nEND of the routing descriptions\n")
        text += ("\n[lake_model]\n1 flow control parameter\n1 initialization method\n3 b\n4 c\n"
                 "0 readgrids for lakes\n\n[abstraction_rule_reservoir_1]\n2\n0 0\n1e7 5\n")
    at = text.index(count.group(0)) + len(count.group(0))
    end = text.index("\n\n", at)
    text = text[:end + 1] + "".join(lines) + text[end + 1:]
    return text.replace(count.group(0), "\n%d%s" % (int(count.group(1)) + len(lines), count.group(2)), 1)


def main(argv):
    args = argv[1:]
    kind = None
    for option in ("--glacier-cell", "--lake-cell"):
        if option in args:
            kind = kind or option[2:-5]
            args = [a for a in args if a != option]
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
    if kind:
        text = special_cell(tb, mb, out_dir, text, kind)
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
