#!/usr/bin/env python3
"""Makes the example basin irrigated from its rivers and routed 1 -> 2 -> 3.
Subbasin 1 takes its water from its own runoff as it enters the channel to
2 (a tributary's withdrawal), subbasin 3 from the flow at its outlet;
subbasin 2 is not irrigated. Both ask 100 mm a day, more than the rivers
hold, so the limit, the water the river holds when the step begins, binds.
The groundwater table starts near the surface, so the irrigation water soon
comes back as runoff, which rises and falls. Both channels delay their
water by exactly one step at every discharge and hold none back (no
retention): a step's routed flow of subbasin 2 is what the soil gave 1 in
the step before less what subbasin 1 took, plus what it gave 2 in this
step; that of subbasin 3 is what 2 routed in the step before less what 3
took, plus 3's own runoff of this step. The soil writes its runoff to the
routing, the irrigation its two tables, every step.

With --pumping it makes instead the basin of the whole-run water balance
(tests/examples/water_balance_basin.py: every model on, the run and its
first hour alone) with subbasins 1 and 2 irrigated from their groundwater,
100 mm a day on the first two days, as much as the pumping room gives;
"without-groundwater" switches the groundwater model off, and the pumped
water then comes from the soil's groundwater layers that feed the base flow.

Usage: irrigated_basin.py MAKE_BASIN OUTPUT_DIR [--hours H]
       irrigated_basin.py MAKE_BASIN OUTPUT_DIR --pumping with-groundwater|without-groundwater [--hours H]
"""

import importlib
import os
import sys

import numpy as np

CODES_FILE = "irrigation_codes.asc"
CODE_BY_SUBBASIN = {1: 1.0, 2: 0.0, 3: 1.0}  # entry 1 of the irrigation table: the river
PUMPED_SUBBASINS = {1: 1.0, 2: 1.0, 3: 0.0}  # entry 1: the groundwater; 3 holds the lake
# Over the table's narrow discharge range the water travels 1.2 to 1.3 hours:
# a delay of two parts of the hourly step at every row of the table.
CHANNEL = "kh=0 kv=0 Bm=10 Bv=50 Tm=5 Mm=30 Mv=15 I=0.001 L=800 AE=1"


def load(path):
    sys.path.insert(0, os.path.dirname(os.path.abspath(path)))
    return importlib.import_module(os.path.splitext(os.path.basename(path))[0])


def irrigation_section(rule):
    return ("[irrigation]\n1   irrigation switch\n60  time step in minutes\n"
            "$basin//output/irrigation_gw.sta 2001\n$basin//output/irrigation_sw.sta 2001\n\n"
            "[irrigation_table]\n1\n%s\n" % rule)


def main(argv):
    hours = "48"
    pumping = None
    args = argv[3:]
    while len(args) >= 2 and args[0] in ("--hours", "--pumping"):
        if args[0] == "--hours":
            hours = args[1]
        else:
            pumping = args[1]
        args = args[2:]
    if len(argv) < 3 or args or pumping not in (None, "with-groundwater", "without-groundwater"):
        sys.stderr.write("usage: irrigated_basin.py MAKE_BASIN OUTPUT_DIR [--pumping with-groundwater|"
                         "without-groundwater] [--hours H]\n")
        return 2
    mb = load(argv[1])
    standard_grids = mb.section_standard_grids
    unsatzon_model = mb.section_unsatzon_model
    code_by_subbasin = PUMPED_SUBBASINS if pumping else CODE_BY_SUBBASIN

    def with_codes(basin, out_dir):
        codes = np.full(basin.zones.shape, mb.NODATA)
        for zone, code in code_by_subbasin.items():
            codes[basin.mask & (basin.zones == zone)] = code
        mb.write_ascii_grid(os.path.join(out_dir, CODES_FILE), codes, 0)
        text = standard_grids(basin, out_dir)
        header, count_line, rest = text.split("\n", 2)
        count = int(count_line.split()[0])
        return ("%s\n%d   number of standard grids\n%s" % (header, count + 1, rest)
                + "$basin//%s   irrigation_codes   0\n" % CODES_FILE)

    def with_soil_tables(basin, out_dir):
        text = unsatzon_model(basin, out_dir)
        # The table starts in layer floor(9 / 9) + 1 = 2 of 10.
        start = "0.5   initial groundwater level"
        assert start in text
        text = text.replace(start, "9   initial groundwater level")
        return text.replace("unsat_qg.sta 1001", "unsat_qg.sta 2001")

    def irrigation(basin, out_dir):
        return irrigation_section("1 river 1 2 0.01 0.001 2 6 1 100 6 2 100")

    if pumping:
        # The whole-run balance's basin, its standard grids and irrigation
        # replaced before it switches every model on.
        def pumped(basin, out_dir):
            return irrigation_section("1 pump 1 1 0.01 0.001 2 6 1 100 6 2 100")

        replaced = {mb.section_standard_grids: with_codes, mb.section_irrigation: pumped}
        mb.CONTROL_SECTIONS = [replaced.get(s, s) for s in mb.CONTROL_SECTIONS]
        mb.section_standard_grids = with_codes
        balance_basin = load(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples",
                                          "water_balance_basin.py"))
        variant = ["--without-groundwater"] if pumping == "without-groundwater" else []
        return balance_basin.main([argv[0], argv[1], argv[2], "--hours", hours] + variant)

    def routing(basin, out_dir):
        return ("[routing_model]\n1 module switch: routing without comparison\n60 time interval in minutes\n"
                "100.0 110.0 2 2 smallest and largest specific discharge, table rows, parts of a step\n"
                "$basin//output/qstat.txt 2001 routed discharge table and its write code\n"
                "observed_none.txt observed discharge (absent)\n0 column descriptors\n"
                "0 offset of the efficiency criteria\n"
                "TG 2 (AE=1, AT=1)\nOL 1 (%s)\nTG 3 (AE=1, AT=1)\nOL 2 (%s)\n"
                "END of the routing descriptions\n" % (CHANNEL, CHANNEL))

    replaced = {mb.section_standard_grids: with_codes, mb.section_unsatzon_model: with_soil_tables,
                mb.section_irrigation: irrigation, mb.section_routing: routing}
    mb.CONTROL_SECTIONS = [replaced.get(s, s) for s in mb.CONTROL_SECTIONS]
    return mb.main([argv[0], argv[2], "--hours", hours])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
