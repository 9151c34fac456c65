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
SILTING_UP to run it without the silting-up model, or SAMPLED_FLUXES to have
the point time series sum the flux grid of the surface routing over the
sub-steps, which every sub-step then has to write.

Usage: surface_routing_basin.py MAKE_BASIN OUTPUT_DIR
"""

import importlib
import os
import sys

FLOW_TIMES = True  # False: every cell's runoff reaches the outlet within its step
METHOD = "2   method: D8 with split directions"
NODATA_OFF_CHANNEL = False  # river depth and width without a channel: 0 or nodata
SILTING_UP = True  # the silting-up model of the example in front of the soil
SAMPLED_FLUXES = False  # the points also sum the surface routing's fluxes


def load(path):
    sys.path.insert(0, os.path.dirname(os.path.abspath(path)))
    return importlib.import_module(os.path.splitext(os.path.basename(path))[0])


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: surface_routing_basin.py MAKE_BASIN OUTPUT_DIR\n")
        return 2
    mb = load(argv[1])
    # The channels and the surface routing's section are those of the
    # benchmark basin, beside the basin maker.
    import basin_models as models
    standard_grids = mb.section_standard_grids

    def with_rivers(basin, out_dir):
        names = models.river_grids(mb, basin, out_dir, NODATA_OFF_CHANNEL)
        lines = ["$basin//%s.asc   %s   0\n" % (name, name) for name in names]
        return models.with_standard_grids(standard_grids(basin, out_dir), lines)

    def surface_routing(basin, out_dir):
        return models.surface_routing_section(mb.OUTPUT_SUBDIR, METHOD)

    def silting_up_off(basin, out_dir):
        return "[SiltingUpModel]\n0   module switch: off\n60  time step in minutes\n"

    def special_output_with_fluxes(basin, out_dir):
        entity = mb.special_output_entity("SurfaceRoutingFluxes", "F", mb.special_output_points(basin))
        head, tail = special_output(basin, out_dir).rsplit("}\n", 1)
        return head + entity + "}\n" + tail

    special_output = mb.section_special_output
    mb.FLOW_TIMES = FLOW_TIMES  # the example's own grid
    replaced = {mb.section_standard_grids: with_rivers}
    if SAMPLED_FLUXES:
        replaced[mb.section_special_output] = special_output_with_fluxes
    if not SILTING_UP:
        replaced[mb.section_silting_up] = silting_up_off
    mb.CONTROL_SECTIONS = ([replaced.get(s, s) for s in mb.CONTROL_SECTIONS]
                           + [models.substeps_section, surface_routing])
    return mb.main([argv[0], argv[2]])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
