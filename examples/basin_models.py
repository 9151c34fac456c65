"""The process models that make_basin.py --all-models adds to the example
basin, and the pieces of them that the test variants of the basin share.

Every function takes the make_basin module (mb) for its grid size, nodata
value and grid writer, so that it works at every --scale: cell counts and
shapes are given in base cells and scaled here.

- Channels: every cell that drains CHANNEL_AREA base cells or more, with a
  river depth and width growing with its upstream area (river_grids); the
  flow time of every cell to its subbasin's outlet is the example's own.
- Interception (interception_section): the leaves' bucket.
- Surface routing (surface_routing_section): the soil's direct runoff routed
  over the slopes into the channels, in SUBSTEPS sub-steps per hour.
- Channel routing (routing_section): subbasin 1 drains into 2, 2 into 3,
  and a lake in subbasin 3 whose water sits in the soil's ponding storage,
  with its reservoir entry and abstraction rule (lake_grids).
- Groundwater (groundwater_section): one aquifer layer under the soil
  column, drained by the rivers through the soil's river exchange (surface
  water interaction 1) and held at a fixed head at the outlet, one
  line-implicit pass per sub-step.
"""

import os

import numpy as np

SUBSTEPS = 3
CHANNEL_AREA = 15  # upstream base cells of the smallest stream
TABLE_CODE = 1001  # statistics every step
AT_THE_END = 3  # grid and stack write code
METHOD_IMPLICIT_HEADS = "6   method: implicit surface water level"

# Channel values of the routing descriptions OL 1 and OL 2; each declares
# the area of the cells that drain to it (AE, km2).
CHANNEL = "kh=2 kv=5 Bm=10 Bv=50 Tm=5 Mm=30 Mv=15 I=0.001 L=2000 AE=%.4f"
LAKE_FILE = "lakes.asc"
LAKE_PONDING_FILE = "max_ponding.asc"
RESERVOIR_ENTRY = "SP 1 (file = lake_1.txt V0 = 20000 C0 = 0)"
GW_FIXED_HEAD_FILE = "gw_fixed_head.asc"


def upstream_cells(basin):
    """Cells draining through each cell (itself included), by its receivers."""
    area = {cell: 1 for cell in basin.receiver}
    for cell in sorted(basin.receiver, key=lambda cell: -basin.dem[cell]):
        down = basin.receiver[cell]
        if down is not None:
            area[down] += area[cell]
    return area


def river_grids(mb, basin, out_dir, nodata_off_channel):
    """Depth and width of the channel cells (0 or nodata elsewhere in the
    basin) and links without any linked cell; the grids' names."""
    area = upstream_cells(basin)
    off = mb.NODATA if nodata_off_channel else 0.0
    depth = np.full(basin.mask.shape, mb.NODATA)
    width = np.full(basin.mask.shape, mb.NODATA)
    links = np.full(basin.mask.shape, mb.NODATA)
    for cell, cells in area.items():
        upstream = cells / (mb.SCALE * mb.SCALE)  # base cells
        channel = upstream >= CHANNEL_AREA
        depth[cell] = 0.5 + 0.002 * upstream if channel else off
        width[cell] = 2.0 + 0.01 * upstream if channel else off
        links[cell] = 0.0
    for name, grid in (("river_depth", depth), ("river_width", width), ("river_links", links)):
        mb.write_ascii_grid(os.path.join(out_dir, name + ".asc"), grid, 3)
    return ["river_depth", "river_width", "river_links"]


def with_standard_grids(text, lines):
    """The "[standard_grids]" section text with the grid lines added."""
    header, count_line, rest = text.split("\n", 2)
    count = int(count_line.split()[0])
    return "%s\n%d   number of standard grids\n%s%s" % (header, count + len(lines), rest, "".join(lines))


def substeps_section(basin, out_dir):
    return "[soil_surface_groundwater_substeps]\n%d   sub-steps per time step\n" % SUBSTEPS


def surface_routing_section(out_dir_name, method):
    def table(name):
        return "$basin//%s/%s.sta %d" % (out_dir_name, name, TABLE_CODE)
    rows = [method, table("qdsr"), table("qisr"), table("qbsr"), table("qgsr"),
            "$basin//%s/sr_velocity.stk" % out_dir_name, str(AT_THE_END),
            "$basin//%s/sr_fluxes.stk" % out_dir_name, str(AT_THE_END),
            "0.001   A_NL error (m)", "20   A_NL steps", "0.001   velocity error", "20   velocity steps",
            "10   minimum sub time step (s)", "600   maximum sub time step (s)",
            "0.05   minimum flow depth of the crop roughness (m)", "1   concentration factor",
            "0   readgrid: fresh start", table("sr_storage")]
    return ("[SurfaceRoutingModel]\n1   module switch: on\n60  time step in minutes\n"
            + "".join(row + "\n" for row in rows))


def lake_grids(mb, basin, out_dir):
    """A lake on the western slope of subbasin 3 whose rows are those of every
    process of a run divided in strips; the ponding room of its cells fills
    them up to one top, one metre above its highest cell."""
    rows, cols = mb.cell_centres()
    lake = (basin.zones == 3) & (rows >= 12) & (rows < 23) & (cols >= 2) & (cols < 7)
    assert lake.any()
    codes = np.where(lake, 1.0, mb.NODATA)
    capacity = np.where(lake, basin.dem[lake].max() + 1.0 - basin.dem, 0.0)
    capacity[~basin.mask] = mb.NODATA
    mb.write_ascii_grid(os.path.join(out_dir, LAKE_FILE), codes, 0)
    mb.write_ascii_grid(os.path.join(out_dir, LAKE_PONDING_FILE), capacity, 4)
    return ["$basin//%s   lake_codes   0\n" % LAKE_FILE,
            "$basin//%s   max_ponding_storage   0\n" % LAKE_PONDING_FILE]


def draining_areas(mb, basin):
    """km2 of the cells that drain to the channels OL 1 and OL 2."""
    km2 = mb.CELLSIZE * mb.CELLSIZE / 1e6
    cells = {zone: int(np.count_nonzero(basin.mask & (basin.zones == zone))) for zone in (1, 2)}
    return cells[1] * km2, (cells[1] + cells[2]) * km2


def routing_section(mb, basin, out_dir):
    """The network of the three subbasins, the lake's reservoir at the outlet
    of subbasin 2's reach, the lake model and the lake's release rule."""
    first, second = draining_areas(mb, basin)
    return ("[routing_model]\n"
            "1 module switch: routing without comparison\n"
            "60 time interval in minutes\n"
            "1.0 1000.0 20 2 smallest and largest specific discharge, table rows, parts of a step\n"
            "qstat.txt 2001 routed discharge table and its write code\n"
            "observed_none.txt observed discharge (absent)\n"
            "0 column descriptors\n"
            "0 offset of the efficiency criteria\n"
            "TG 2 (AE=1, AT=1)\n"
            "OL 1 (%s)\n"
            "TG 3 (AE=1, AT=1)\n"
            "OL 2 (%s)\n"
            "%s\n"
            "END of the routing descriptions\n"
            # Method 1: the elevation model gives the lake its top already.
            "\n[lake_model]\n1 flow control parameter\n1 initialization method\n3 b\n4 c\n"
            "0 readgrids for lakes\n"
            "\n[abstraction_rule_reservoir_1]\n2\n0 0\n1e7 5\n" % (CHANNEL % first, CHANNEL % second, RESERVOIR_ENTRY))


def groundwater_grids(mb, basin, out_dir):
    """The aquifer's grids (its thickness becomes the soil profile's), with a
    head held half a metre below the surface at each outlet, and the river
    bed's conductance of the soil's river exchange."""
    fixed = np.full(basin.mask.shape, mb.NODATA)
    for outlet in basin.outlets:
        fixed[outlet] = round(basin.dem[outlet] - 0.5, 2)
    mb.write_ascii_grid(os.path.join(out_dir, GW_FIXED_HEAD_FILE), fixed, 2)
    defaults = [("aquifer_thickness_1", 10), ("gw_k_x_1", 1e-4), ("gw_k_y_1", 1e-4), ("gw_storage_coeff_1", 0.1),
                ("gw_boundary_fix_q_1", mb.NODATA), ("gw_kolmation_1", 1e-6), ("kolmation", 1e-6)]
    return (["$basin//%s   gw_boundary_fix_h_1   0\n" % GW_FIXED_HEAD_FILE]
            + ["$basin//%s.asc   %s   0 readcode=0 defaultValue=%g\n" % (name, name, value)
               for name, value in defaults])


def groundwater_section(mb, basin, out_dir):
    """One layer, one line-implicit pass per sub-step (divided runs then give
    the heads of an undivided one more closely than the point relaxation,
    whose rows shared by two processes see each other's last exchange); the
    control point is the soil's; heads, flows and balance written at the
    end; the lake's water stands on the aquifer."""
    rows, columns = np.nonzero(basin.mask)
    nearest = int(np.argmin((rows - mb.NROWS // 2) ** 2 + (columns - mb.NCOLS // 2) ** 2))
    lines = ["1   module switch: on", "60  time step in minutes", "2   method: line-implicit",
             "50   maxiter", "0.001   maxerror_allowed (m)", "1.0   alpha", "1.5   sor-parameter",
             "0   grid read parameter: fresh start", "1   number of layers",
             "%d %d   control point (row, column from 1)" % (rows[nearest] + 1, columns[nearest] + 1),
             "gw_control_point.txt   control point file", "1   Use-Pond-Flag"]
    for name in ("heads", "flow_x", "flow_y", "balance"):
        lines += ["$basin//%s/gw_%s1.asc" % (mb.OUTPUT_SUBDIR, name), str(AT_THE_END)]
    return "[groundwater_flow]\n" + "".join(line + "\n" for line in lines)


def interception_section(out_dir_name):
    """The bucket of the leaves (method 1), its grids written at the end and
    its tables every step."""
    def triple(name):
        return "$basin//%s/%s.asc\n%d\n$basin//%s/%s.sta %d\n" % (
            out_dir_name, name, AT_THE_END, out_dir_name, name, TABLE_CODE)
    return ("[interception_model]\n"
            "1   module switch: on\n"
            "60  time step in minutes\n"
            "1   method: bucket\n"
            + triple("throughfall") + triple("interception_evaporation") + triple("interception_storage")
            + "0.2   maximum water layer thickness (mm per unit of leaf area)\n"
            "0   readgrid: storages start empty\n")


def switch_on_all(mb):
    """Changes the sections of make_basin (mb) so that it makes the basin with
    every process model on."""
    standard_grids = mb.section_standard_grids
    unsatzon_model = mb.section_unsatzon_model

    def with_grids(basin, out_dir):
        names = river_grids(mb, basin, out_dir, True)
        lines = ["$basin//%s.asc   %s   0\n" % (name, name) for name in names]
        lines += lake_grids(mb, basin, out_dir) + groundwater_grids(mb, basin, out_dir)
        return with_standard_grids(standard_grids(basin, out_dir), lines)

    def with_ponding_and_rivers(basin, out_dir):
        text = unsatzon_model(basin, out_dir)
        for old, new in (("0   surface water interaction: none", "1   surface water interaction: exfiltration"),
                         ("0   ponding: no", "1   ponding: yes")):
            assert old in text
            text = text.replace(old, new)
        return text

    def surface_routing(basin, out_dir):
        return surface_routing_section(mb.OUTPUT_SUBDIR, METHOD_IMPLICIT_HEADS)

    def groundwater(basin, out_dir):
        return groundwater_section(mb, basin, out_dir)

    def interception(basin, out_dir):
        return interception_section(mb.OUTPUT_SUBDIR)

    def routing(basin, out_dir):
        return routing_section(mb, basin, out_dir)

    replaced = {mb.section_standard_grids: with_grids, mb.section_unsatzon_model: with_ponding_and_rivers,
                mb.section_routing: routing}
    mb.CONTROL_SECTIONS = ([replaced.get(s, s) for s in mb.CONTROL_SECTIONS]
                           + [interception, substeps_section, surface_routing, groundwater])
