#!/usr/bin/env python3
"""Makes the example basin with the surface routing on: three soil sub-steps
per hour, the soil's direct runoff routed over the slopes (method 2) into
channel cells along the streams (every cell that drains 15 cells or more),
with the silting-up model of the example in front of the soil, and a flow
time grid that delays each cell's runoff by its way to the subbasin's
outlet. The four
runoff tables and the surface storage table are written at every step, the
velocity and flux stacks at the end. A sibling script sets METHOD and
NODATA_OFF_CHANNEL to run another flow-path method on the same basin, or
SILTING_UP to run it without the silting-up model.

Usage: surface_routing_basin.py MAKE_BASIN OUTPUT_DIR
"""

import importlib
import os
import sys

import numpy as np

SUBSTEPS = 3
CHANNEL_AREA = 15  # upstream cells of the smallest stream
FLOW_SPEED = 0.15  # m/s: up to about five hours to a subbasin's outlet
FLOW_TIMES = True  # False: every cell's runoff reaches the outlet within its step
TABLE_CODE = 1001  # statistics every step
AT_THE_END = 3  # stack write code
METHOD = "2   method: D8 with split directions"
NODATA_OFF_CHANNEL = False  # river depth and width without a channel: 0 or nodata
SILTING_UP = True  # the silting-up model of the example in front of the soil


def load(path):
    sys.path.insert(0, os.path.dirname(os.path.abspath(path)))
    return importlib.import_module(os.path.splitext(os.path.basename(path))[0])


def upstream_cells(basin):
    """Cells draining through each cell (itself included), by its receivers."""
    area = {cell: 1 for cell in basin.receiver}
    for cell in sorted(basin.receiver, key=lambda cell: -basin.dem[cell]):
        down = basin.receiver[cell]
        if down is not None:
            area[down] += area[cell]
    return area


def river_grids(mb, basin, out_dir):
    """Depth and width of the channel cells (0 or nodata elsewhere in the
    basin) and links without any linked cell."""
    area = upstream_cells(basin)
    off = mb.NODATA if NODATA_OFF_CHANNEL else 0.0
    depth = np.full(basin.mask.shape, mb.NODATA)
    width = np.full(basin.mask.shape, mb.NODATA)
    links = np.full(basin.mask.shape, mb.NODATA)
    for cell, upstream in area.items():
        channel = upstream >= CHANNEL_AREA * mb.SCALE * mb.SCALE
        depth[cell] = 0.5 + 0.002 * upstream if channel else off
        width[cell] = 2.0 + 0.01 * upstream if channel else off
        links[cell] = 0.0
    for name, grid in (("river_depth", depth), ("river_width", width), ("river_links", links)):
        mb.write_ascii_grid(os.path.join(out_dir, name + ".asc"), grid, 3)
    return ["river_depth", "river_width", "river_links"]


def flow_time_grid(mb, basin, out_dir):
    """Seconds to the subbasin's outlet at FLOW_SPEED along the receivers."""
    seconds = np.full(basin.mask.shape, mb.NODATA)
    for cell in basin.receiver:
        length, here = 0.0, cell
        while True:
            down = basin.receiver[here]
            if down is None or basin.zones[down] != basin.zones[cell]:
                break
            length += mb.CELLSIZE * (1.0 if down[0] == here[0] or down[1] == here[1] else 2.0 ** 0.5)
            here = down
        seconds[cell] = length / FLOW_SPEED
    mb.write_ascii_grid(os.path.join(out_dir, "flow_times.asc"), seconds, 1)
    return ["flow_times"]


def surface_routing_section(out_dir_name):
    def table(name):
        return "$basin//%s/%s.sta %d" % (out_dir_name, name, TABLE_CODE)
    rows = [METHOD, table("qdsr"), table("qisr"), table("qbsr"), table("qgsr"),
            "$basin//%s/sr_velocity.stk" % out_dir_name, str(AT_THE_END),
            "$basin//%s/sr_fluxes.stk" % out_dir_name, str(AT_THE_END),
            "0.001   A_NL error (m)", "20   A_NL steps", "0.001   velocity error", "20   velocity steps",
            "10   minimum sub time step (s)", "600   maximum sub time step (s)",
            "0.05   minimum flow depth of the crop roughness (m)", "1   concentration factor",
            "0   readgrid: fresh start", table("sr_storage")]
    return ("[SurfaceRoutingModel]\n1   module switch: on\n60  time step in minutes\n"
            + "".join(row + "\n" for row in rows))


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: surface_routing_basin.py MAKE_BASIN OUTPUT_DIR\n")
        return 2
    mb = load(argv[1])
    standard_grids = mb.section_standard_grids

    def with_rivers(basin, out_dir):
        names = river_grids(mb, basin, out_dir)
        if FLOW_TIMES:
            names += flow_time_grid(mb, basin, out_dir)
        text = standard_grids(basin, out_dir)
        header, count_line, rest = text.split("\n", 2)
        count = int(count_line.split()[0])
        lines = "".join("$basin//%s.asc   %s   0\n" % (name, name) for name in names)
        return "%s\n%d   number of standard grids\n%s%s" % (header, count + len(names), rest, lines)

    def substeps(basin, out_dir):
        return "[soil_surface_groundwater_substeps]\n%d   sub-steps per time step\n" % SUBSTEPS

    def surface_routing(basin, out_dir):
        return surface_routing_section(mb.OUTPUT_SUBDIR)

    def silting_up_off(basin, out_dir):
        return "[SiltingUpModel]\n0   module switch: off\n60  time step in minutes\n"

    replaced = {mb.section_standard_grids: with_rivers}
    if not SILTING_UP:
        replaced[mb.section_silting_up] = silting_up_off
    mb.CONTROL_SECTIONS = [replaced.get(s, s) for s in mb.CONTROL_SECTIONS] + [substeps, surface_routing]
    return mb.main([argv[0], argv[2]])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
