#!/usr/bin/env python3
"""Makes the example basin with every process model on (make_basin.py
--all-models) whose rivers also give water to the soil: surface water
interaction 2, every channel cell linked to its subbasin's river. The soil's
heat transfer and layered snow stay on (two inner steps per sub-step), or
are switched off with --heat-off. The soil's river infiltration is written
as a table and a grid every step.

Usage: river_exchange_heat_on_basin.py MAKE_BASIN OUTPUT_DIR [HOURS] [--heat-off]
"""

import importlib
import os
import sys

import numpy as np

HOURS = 24
EVERY_STEP = 2  # grid write code: every step, dated
INFILTRATION_GRID_PAIR = 18  # "river_infiltration" among the soil's grid lines


def main(argv):
    args = argv[1:]
    heat = "--heat-off" not in args
    args = [a for a in args if a != "--heat-off"]
    if len(args) not in (2, 3) or (len(args) == 3 and not args[2].isdigit()):
        sys.stderr.write("usage: river_exchange_heat_on_basin.py MAKE_BASIN OUTPUT_DIR [HOURS] [--heat-off]\n")
        return 2
    hours = int(args[2]) if len(args) == 3 else HOURS
    sys.path.insert(0, os.path.dirname(os.path.abspath(args[0])))
    mb = importlib.import_module(os.path.splitext(os.path.basename(args[0]))[0])
    models = importlib.import_module("basin_models")
    channel_grids = models.river_grids
    unsatzon_model = mb.section_unsatzon_model

    def linked_grids(mb_, basin, out_dir, nodata_off_channel):
        names = channel_grids(mb_, basin, out_dir, nodata_off_channel)
        # The channel cells are linked to their subbasin's river.
        links = np.where(basin.mask, 0.0, mb_.NODATA)
        for cell, cells in models.upstream_cells(basin).items():
            if cells / (mb_.SCALE * mb_.SCALE) >= models.CHANNEL_AREA:
                links[cell] = basin.zones[cell]
        assert (links > 0).any()
        mb_.write_ascii_grid(os.path.join(out_dir, "river_links.asc"), links, 0)
        return names

    def unsatzon(basin, out_dir):
        text = unsatzon_model(basin, out_dir)
        grid = "$basin//%s/unsat_grid%d.asc\n0\n" % (mb.OUTPUT_SUBDIR, INFILTRATION_GRID_PAIR)
        table = "$basin//%s/unsat_gwin.sta 0\n" % mb.OUTPUT_SUBDIR
        replaced = [(grid, grid.replace("\n0\n", "\n%d\n" % EVERY_STEP)),
                    (table, table.replace(" 0\n", " %d\n" % models.TABLE_CODE))]
        if not heat:
            replaced += [("1   heat transfer: on", "0   heat transfer: off"),
                         ("1   layered snow: on", "0   layered snow: off")]
        for old, new in replaced:
            assert old in text, old
            text = text.replace(old, new)
        return text

    models.river_grids = linked_grids
    mb.section_unsatzon_model = unsatzon
    index = mb.CONTROL_SECTIONS.index(unsatzon_model)
    mb.CONTROL_SECTIONS[index] = unsatzon
    with_interaction = mb.main([argv[0], "--all-models", args[1], "--hours", str(hours)])
    if with_interaction != 0:
        return with_interaction
    # The all-models basin drains its rivers only (interaction 1).
    control = os.path.join(args[1], "basin.ctl")
    with open(control) as f:
        text = f.read()
    old = "1   surface water interaction: exfiltration"
    assert old in text
    with open(control, "w", newline="\n") as f:
        f.write(text.replace(old, "2   surface water interaction: river links"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
