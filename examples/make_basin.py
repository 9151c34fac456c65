#!/usr/bin/env python3
"""Makes the bundled example basin in a directory.

A small synthetic catchment of 30 x 40 cells of 100 m: an elevation model
whose valley drains to one outlet, a zone grid of three subbasins, a land-use
grid, a soil grid (nodata outside an irregular basin outline in all four), the
travel time of each cell's runoff to its subbasin's outlet and the control
file "basin.ctl" that runs it. A run writes the time series of
the elevation model and of two land-use parameter grids at five points to
output/points.txt.

The control file is assembled from one function per section, listed in
CONTROL_SECTIONS. A subsystem that joins the model adds its section function
(which may also write the input files it needs) to that list, and nothing
else: the grids and tables below stay as they are.

The meteorological inputs of METEO_INPUTS (air temperature, precipitation,
wind speed, relative humidity and relative sunshine duration at four
stations, hourly for the whole model time) give the run one step per hour; each input has its section and its station file, made by
section_meteo_inputs. The sub-model sections (evapotranspiration, snow,
unsaturated zone, routing, ...) come with their sub-models.

Usage: make_basin.py [--without-meteo | --all-models] OUTPUT_DIR [--scale N | --tiles N] [--hours H]
--without-meteo: no meteorological input, so a run is one step with no date
(the tests of the time loop's behaviour without input use it).
--all-models: the same basin with every process model on, for benchmark
runs: besides the models above the surface routing (implicit heads) into
channels along the streams, the channel routing of the three subbasins with
a lake and its reservoir, and the groundwater flow under the soil, drained
by the rivers; three soil, surface and groundwater sub-steps per hour
(examples/basin_models.py).
--scale N makes the same basin with N x N cells for each cell (cells of
100/N m), for runs on large grids: N = 29 gives 870 x 1160 = 1,009,200 cells.
--tiles N lays N x N copies of the basin side by side instead, each in 31 x 40
cells of 100 m (a row of nodata under each copy's outlet keeps the copies
apart), so that a large grid has the slopes, cells and streams of the small
one: N = 29 gives 899 x 1160 = 1,042,840 cells. The copies share the zone
codes, the lake code and the stations (whose search radius then covers the
grid); the points lie in the north-western copy, the control points in a
middle one.
--hours H runs H hourly steps from 1 June 2020 01:00 instead of 72.
-h, --help or any other word starting with "-" in place of OUTPUT_DIR prints
the usage and exits with 2 (a folder named so is given as ./-name).
Every basin gets "MpiSpeedFactor.dat" with an equal speed for every process,
so that tarvelmpi64 divides the domain without its benchmark.
Deterministic: the same directory gets the same files, byte for byte.
"""

import datetime
import heapq
import os
import sys

import numpy as np

BASE_NROWS = 30
BASE_NCOLS = 40
BASE_CELLSIZE = 100.0  # m
# Cells per base cell along each side; set by --scale. The shapes below are
# drawn in base cells, so that every scale gives the same basin.
SCALE = 1
NROWS = BASE_NROWS
NCOLS = BASE_NCOLS
CELLSIZE = BASE_CELLSIZE  # m
# Copies of the basin along each side; set by --tiles. Each copy takes
# TILE_NROWS rows: the basin's and one nodata row under its outlet.
TILES = 1
TILE_NROWS = BASE_NROWS
XLLCORNER = 3480000.0  # whole metres: the grid reader rounds the corner down
YLLCORNER = 5260000.0
NODATA = -9999.0

CONTROL_FILE = "basin.ctl"
DEM_FILE = "dem.asc"
ZONE_FILE = "subbasins.asc"
LANDUSE_FILE = "landuse.asc"
SOIL_FILE = "soil.asc"
FLOW_TIMES_FILE = "flow_times.asc"
# False: no "flow_times" grid (a variant that brings its own sets it).
FLOW_TIMES = True
OUTPUT_SUBDIR = "output"
# Point time series, written to the output directory.
SPECIAL_OUTPUT_FILE = "points.txt"
SPEED_FACTOR_FILE = "MpiSpeedFactor.dat"

# Land-use and soil codes of the grids; each has one table entry below.
LANDUSE_SETTLEMENT = 2
LANDUSE_GRASSLAND = 4
LANDUSE_FOREST = 10
SOIL_LOAM = 3
SOIL_SANDY_LOAM = 7

# Meteorological inputs (section names), each read from its station file.
METEO_INPUTS = ["temperature", "precipitation", "wind_speed", "air_humidity", "sunshine_duration"]
STATION_FILES = {name: name + ".txt" for name in METEO_INPUTS}
# What Penman-Monteith needs besides the temperature; hourly steps rule out
# the daily methods (Hamon, Wendling, Haude).
PENMAN_MONTEITH_INPUTS = ("wind_speed", "air_humidity", "sunshine_duration")
# Hours of the model time below: 1 June 01:00 to 3 June 24:00.
MODEL_HOURS = 72
# Stations: x, y inside or near the basin (m), altitude (m).
STATIONS = [
    (XLLCORNER + 800.0, YLLCORNER + 2600.0, 520.0),
    (XLLCORNER + 3300.0, YLLCORNER + 2300.0, 505.0),
    (XLLCORNER + 2000.0, YLLCORNER + 1500.0, 470.0),
    (XLLCORNER + 2100.0, YLLCORNER + 300.0, 425.0),
]

# Smallest drop from a cell to the cell it drains to, after pit filling.
FILL_STEP = 0.01  # m
# Fall of the valley floor towards the outlet.
VALLEY_GRADIENT = 0.025
# Shallow concentrated flow over unpaved ground, v = 4.918 sqrt(S) m/s
# (16.1345 ft/s in SCS TR-55): the travel times of the "flow_times" grid.
FLOW_SPEED_COEFFICIENT = 4.918  # m/s

# Characters that change a control-file line: symbol references, comments,
# joins, reference ends; and white space, which ends a "$set" value.
UNSAFE_PATH_CHARACTERS = set("$#;") | set(" \t\r\n\v\f")
MAX_SYMBOL_VALUE_LENGTH = 299


class Basin:
    """The grids of the example, indexed [row, column] with row 0 north."""

    def __init__(self):
        self.mask = basin_outline()
        self.dem, self.outlet = valley_elevation(self.mask)
        self.receiver = d8_receivers(self.dem, self.mask)
        self.zones = subbasins(self.dem, self.mask, self.receiver, self.outlet)
        self.landuse = landuse_codes(self.dem, self.mask, self.outlet)
        self.soil = soil_codes(self.dem, self.mask)
        self.flow_times = flow_times(self.dem, self.receiver, self.zones)
        self.outlets = [self.outlet]


def set_scale(scale):
    global SCALE, NROWS, NCOLS, CELLSIZE
    SCALE = scale
    NROWS = BASE_NROWS * scale
    NCOLS = BASE_NCOLS * scale
    CELLSIZE = BASE_CELLSIZE / scale


def set_tiles(tiles):
    global TILES, TILE_NROWS, NROWS, NCOLS
    TILES = tiles
    TILE_NROWS = BASE_NROWS + (1 if tiles > 1 else 0)
    NROWS = TILE_NROWS * tiles
    NCOLS = BASE_NCOLS * tiles


def tiled(basin):
    """The basin laid TILES x TILES times side by side (set_tiles first);
    each copy keeps its own outlet and streams."""
    def tile(grid, fill):
        padded = np.vstack([grid, np.full((TILE_NROWS - BASE_NROWS, BASE_NCOLS), fill, dtype=grid.dtype)])
        return np.tile(padded, (TILES, TILES))

    for name in ("dem", "zones", "landuse", "soil", "flow_times"):
        setattr(basin, name, tile(getattr(basin, name), NODATA))
    basin.mask = tile(basin.mask, False)
    offsets = [(i * TILE_NROWS, j * BASE_NCOLS) for i in range(TILES) for j in range(TILES)]
    basin.outlets = [(basin.outlet[0] + dr, basin.outlet[1] + dc) for dr, dc in offsets]
    basin.receiver = {(r + dr, c + dc): None if down is None else (down[0] + dr, down[1] + dc)
                      for dr, dc in offsets for (r, c), down in basin.receiver.items()}
    return basin


def cell_centres():
    """Row and column of every cell, in base cells (of its copy where the
    basin is tiled)."""
    rows, cols = np.mgrid[0:NROWS, 0:NCOLS]
    rows, cols = rows % (NROWS // TILES), cols % (NCOLS // TILES)
    return rows.astype(float) / SCALE, cols.astype(float) / SCALE


def valley_floor_column(base_row):
    """Column index of the valley floor's first fine cell in a base row."""
    return SCALE * int(round(valley_centre_column(np.array([float(base_row)]))[0]))


def valley_centre_column(rows):
    """Column of the valley floor in each row: a gentle meander (base cells)."""
    return 19.5 + 3.0 * np.sin(rows / 5.0)


def basin_outline():
    """Irregular, star-shaped outline around the valley, one piece."""
    rows, cols = cell_centres()
    dy = (rows - 14.0) / 13.5
    dx = (cols - 19.5) / 18.5
    angle = np.arctan2(dy, dx)
    radius = 1.0 + 0.13 * np.sin(3.0 * angle) + 0.07 * np.cos(5.0 * angle + 1.0)
    mask = np.hypot(dx, dy) < radius
    # The valley leaves through the southern edge of the outline.
    outlet_col = valley_floor_column(BASE_NROWS - 1)
    # Finer cells start it one fine row below the base row above it, so that
    # it still touches the outline.
    mask[NROWS - 5 * SCALE + 1:, outlet_col - SCALE:outlet_col + 2 * SCALE] = True
    return largest_connected(mask)


def neighbours(r, c):
    for dr in (-1, 0, 1):
        for dc in (-1, 0, 1):
            if (dr or dc) and 0 <= r + dr < NROWS and 0 <= c + dc < NCOLS:
                yield r + dr, c + dc, (2.0 ** 0.5 if dr and dc else 1.0)


def largest_connected(mask):
    label = np.zeros(mask.shape, dtype=int)
    sizes = [0]
    for start in zip(*np.nonzero(mask)):
        if label[start]:
            continue
        sizes.append(0)
        stack = [start]
        label[start] = len(sizes) - 1
        while stack:
            r, c = stack.pop()
            sizes[-1] += 1
            for nr, nc, _ in neighbours(r, c):
                if mask[nr, nc] and not label[nr, nc]:
                    label[nr, nc] = len(sizes) - 1
                    stack.append((nr, nc))
    return label == int(np.argmax(sizes))


def valley_elevation(mask):
    """V-shaped valley falling south, filled so that every cell drains to the
    outlet: priority flood from the outlet, each cell at least FILL_STEP above
    the cell it was reached from."""
    rows, cols = cell_centres()
    along = ((NROWS - 1) / SCALE - rows) * BASE_CELLSIZE  # m up the valley from the south edge
    across = np.abs(cols - valley_centre_column(rows)) * BASE_CELLSIZE
    designed = np.round(420.0 + VALLEY_GRADIENT * along + 0.09 * across
                        + 6.0 * np.sin(cols / 3.0) * np.cos(rows / 4.0) * (across > 250.0), 2)

    bottom = max(np.nonzero(mask)[0])
    outlet_cols = [c for c in range(NCOLS) if mask[bottom, c]]
    outlet = (bottom, min(outlet_cols, key=lambda c: designed[bottom, c]))

    dem = np.full(mask.shape, NODATA)
    dem[outlet] = designed[outlet]
    done = np.zeros(mask.shape, dtype=bool)
    done[outlet] = True
    queue = [(dem[outlet], outlet)]
    while queue:
        z, (r, c) = heapq.heappop(queue)
        for nr, nc, _ in neighbours(r, c):
            if mask[nr, nc] and not done[nr, nc]:
                done[nr, nc] = True
                # Rounded as written, so that the drop survives the file.
                dem[nr, nc] = round(max(designed[nr, nc], z + FILL_STEP), 2)
                heapq.heappush(queue, (dem[nr, nc], (nr, nc)))
    assert done[mask].all()
    return dem, outlet


def d8_receivers(dem, mask):
    """Steepest-descent neighbour of each cell; None for the outlet."""
    receiver = {}
    for r, c in zip(*np.nonzero(mask)):
        best, steepest = None, 0.0
        for nr, nc, dist in neighbours(r, c):
            if mask[nr, nc]:
                slope = (dem[r, c] - dem[nr, nc]) / dist
                if slope > steepest:
                    best, steepest = (nr, nc), slope
        receiver[(r, c)] = best
    return receiver


def flow_times(dem, receiver, zones):
    """Seconds from each cell to its subbasin's outlet along the receivers,
    at the speed of shallow concentrated flow over unpaved ground,
    v = FLOW_SPEED_COEFFICIENT sqrt(S), S the drop to the receiver over the
    way there (SCS TR-55). A subbasin's outlet cell takes half its way out of
    the subbasin, the basin's outlet half a cell down the valley."""
    def seconds_over(length, drop):
        return length / (FLOW_SPEED_COEFFICIENT * np.sqrt(max(drop, FILL_STEP) / length))

    seconds = np.full(dem.shape, NODATA)
    # Each cell's way goes on from its receiver's, which lies lower.
    for cell in sorted(receiver, key=lambda cell: dem[cell]):
        down = receiver[cell]
        if down is None:
            seconds[cell] = 0.5 * seconds_over(CELLSIZE, VALLEY_GRADIENT * CELLSIZE)
            continue
        length = CELLSIZE * (1.0 if down[0] == cell[0] or down[1] == cell[1] else 2.0 ** 0.5)
        way = seconds_over(length, dem[cell] - dem[down])
        seconds[cell] = 0.5 * way if zones[down] != zones[cell] else way + seconds[down]
    return seconds


def subbasins(dem, mask, receiver, outlet):
    """Zones 1 (headwaters), 2 (middle reach) and 3 (down to the outlet):
    split where the main stream's upstream area falls below 75 % and 40 %."""
    order = sorted(receiver, key=lambda cell: -dem[cell])
    area = {cell: 1 for cell in receiver}
    for cell in order:
        if receiver[cell] is not None:
            area[receiver[cell]] += area[cell]
    donors = {cell: [] for cell in receiver}
    for cell, down in receiver.items():
        if down is not None:
            donors[down].append(cell)

    total = area[outlet]
    splits = []
    cell = outlet
    for share in (0.75, 0.40):
        while area[cell] > share * total:
            cell = max(donors[cell], key=lambda d: (area[d], d))
        splits.append(cell)

    zones = np.full(mask.shape, NODATA)
    for code, root in ((3, outlet), (2, splits[0]), (1, splits[1])):
        stack = [root]
        while stack:
            here = stack.pop()
            zones[here] = code
            stack.extend(donors[here])
    return zones


def landuse_codes(dem, mask, outlet):
    """Forest on the upper slopes, a settlement at the outlet, grass between."""
    rows, cols = cell_centres()
    inside = dem[mask]
    forest_line = inside.min() + 0.55 * (inside.max() - inside.min())
    codes = np.where(dem >= forest_line, LANDUSE_FOREST, LANDUSE_GRASSLAND).astype(float)
    near_outlet = np.hypot(rows - outlet[0] / SCALE, cols - outlet[1] / SCALE) <= 3.0
    codes[near_outlet] = LANDUSE_SETTLEMENT
    codes[~mask] = NODATA
    return codes


def soil_codes(dem, mask):
    """Loam on the valley floor, sandy loam on the slopes."""
    rows, cols = cell_centres()
    floor = np.abs(cols - valley_centre_column(rows)) <= 4.0
    codes = np.where(floor, SOIL_LOAM, SOIL_SANDY_LOAM).astype(float)
    codes[~mask] = NODATA
    return codes


def write_ascii_grid(path, grid, decimals):
    # The layout of the model's own ASCII grid writer.
    lines = [
        "ncols\t%d" % NCOLS,
        "nrows\t%d" % NROWS,
        "xllcorner\t%f" % XLLCORNER,
        "yllcorner\t%f" % YLLCORNER,
        "cellsize\t%f" % CELLSIZE,
        "nodata_value\t%f" % NODATA,
    ]
    for row in grid:
        lines.append("\t".join("%.*f" % (decimals, v) for v in row))
    with open(path, "w", newline="\n") as out:
        out.write("\n".join(lines) + "\n")


# Control-file sections. Each takes the basin and the output directory and
# returns the section's text; it may write the input files it refers to.
# "$basin" is the one symbol of the file: the output directory.

def section_output_interval(basin, out_dir):
    os.makedirs(os.path.join(out_dir, OUTPUT_SUBDIR), exist_ok=True)
    return (
        "[output_interval]\n"
        "24   output control: hours between progress lines\n"
        "1    warn about cells without a station in the search radius\n"
        "0    third output value (kept, no effect)\n"
        "0    min_to_int_end: the time stamp of the meteorological data marks the end of a step\n"
        "WriteAsciiGrids = 1\n"
        # Files named without a folder (the snow model's storage grids) are
        # read from the basin and written to the output folder.
        "InitialStateDirectory = $basin//\n"
        "DefaultOutputDirectory = $basin//%s/\n" % OUTPUT_SUBDIR
    )


def section_output_list(basin, out_dir):
    codes = sorted({int(v) for v in basin.zones[basin.mask]})
    # The count stands alone on its line: the first code may follow it there,
    # so no comment may.
    return "[output_list]\n%d\n%s" % (
        len(codes), "".join("%d   subbasin with output of its own\n" % c for c in codes))


def section_coordinates(basin, out_dir):
    return (
        "[coordinates]\n"
        "47.45   geographic latitude (degrees north)\n"
        "8.62    geographic longitude (degrees east)\n"
        "15.0    reference meridian of the data time\n"
        "0       time shift of data time to local time\n"
    )


def section_meteo_data_count(basin, out_dir):
    return "[meteo_data_count]\n%d   meteorological inputs\n" % len(METEO_INPUTS)


def section_meteo_names(basin, out_dir):
    return "[meteo_names]\n" + "".join("%s\n" % name for name in METEO_INPUTS)


def step_end(hour):
    """Year, month, day and hour (1 to 24: hour 24 ends a day) at the end
    of the step that begins hour hours after 1 June 2020 00:00."""
    end = datetime.datetime(2020, 6, 1) + datetime.timedelta(hours=hour + 1)
    if end.hour == 0:
        end -= datetime.timedelta(days=1)
        return end.year, end.month, end.day, 24
    return end.year, end.month, end.day, end.hour


def section_model_time(basin, out_dir):
    # MODEL_HOURS hourly steps (three days unless --hours says otherwise).
    year, month, day, hour = step_end(MODEL_HOURS - 1)
    return (
        "[model_time]\n"
        "1      starting hour\n"
        "1      starting day\n"
        "6      starting month\n"
        "2020   starting year\n"
        "%-6d end hour\n"
        "%-6d end day\n"
        "%-6d end month\n"
        "%-6d end year\n" % (hour, day, month, year)
    )


def section_zone_grid(basin, out_dir):
    write_ascii_grid(os.path.join(out_dir, ZONE_FILE), basin.zones, 0)
    return "[zone_grid]\n$basin//%s\n" % ZONE_FILE


def section_elevation_model(basin, out_dir):
    write_ascii_grid(os.path.join(out_dir, DEM_FILE), basin.dem, 2)
    return "[elevation_model]\n$basin//%s\n" % DEM_FILE


def section_standard_grids(basin, out_dir):
    write_ascii_grid(os.path.join(out_dir, LANDUSE_FILE), basin.landuse, 0)
    write_ascii_grid(os.path.join(out_dir, SOIL_FILE), basin.soil, 0)
    # file, identifier, fill code 1 (holes from the nearest valid cell); the
    # albedo grid, which the land-use table needs, and the silting-up model's
    # surface storage are created from defaults. The snow model's subbasins
    # are those of the zone grid. The runoff of a cell reaches its
    # subbasin's outlet after its travel time (fill code 0: the grid covers
    # the basin).
    lines = ["$basin//%s   landuse      1\n" % LANDUSE_FILE,
             "$basin//%s   soil_types   1\n" % SOIL_FILE,
             "$basin//albedo.asc   albedo   1 readcode=0 defaultValue=0.2\n",
             "$basin//surface_storage.asc   SurfStorSiltingUp   1 readcode=0 defaultValue=0\n",
             "$basin//%s   zonegrid_soilmodel   1\n" % ZONE_FILE]
    if FLOW_TIMES:
        write_ascii_grid(os.path.join(out_dir, FLOW_TIMES_FILE), basin.flow_times, 1)
        lines.append("$basin//%s   flow_times   0\n" % FLOW_TIMES_FILE)
    return "[standard_grids]\n%d   number of standard grids\n%s" % (len(lines), "".join(lines))


def section_variable_grids(basin, out_dir):
    return "[variable_grids]\n0   number of variable grids\n"


def section_region_transition_distance(basin, out_dir):
    # One regression region (no region grid): the distance is not used.
    return "[region_transition_distance]\n2000   transition distance between regions (m)\n"


def section_substance_transport(basin, out_dir):
    return "[substance_transport]\n0   number of tracers\n"


def special_output_points(basin):
    """Cells (row, column from 0, row 0 north) of the point time series:
    valley floor and upper slope of the headwaters, of the middle reach, and
    the outlet. Run on 2 or 3 processes, the domain is divided into strips
    from north to south, so the points lie on every process's cells; and
    they cover every land use."""
    def valley_floor(base_row):
        return base_row * SCALE, valley_floor_column(base_row)

    def upper_slope(r):
        return r, max((c for c in range(NCOLS) if basin.mask[r, c]), key=lambda c: basin.dem[r, c])

    cells = [valley_floor(4), upper_slope(4 * SCALE), valley_floor(16), upper_slope(16 * SCALE), basin.outlet]
    assert all(basin.mask[cell] for cell in cells)
    return cells


def point_coordinates(cell):
    """Map coordinates inside the cell, away from its edges (an edge belongs
    to the western or southern neighbour)."""
    r, c = cell
    return XLLCORNER + (c + 0.8) * CELLSIZE, YLLCORNER + (NROWS - 1 - r + 0.3) * CELLSIZE


def special_output_entity(pool_id, symbol, cells):
    xs, ys = zip(*(point_coordinates(cell) for cell in cells))
    return ("entity {\n"
            "  ID = %s;\n"
            "  Symbol = %s;\n"
            "  Xcoords = %s;\n"
            "  Ycoords = %s;\n"
            "}\n" % (pool_id, symbol, " ".join("%.1f" % x for x in xs), " ".join("%.1f" % y for y in ys)))


def section_special_output(basin, out_dir):
    # One file: the elevation model (pool name "[elevation_model]") and two
    # land-use parameter grids at the points.
    cells = special_output_points(basin)
    return (
        "[special_output]\n"
        "1    point time series: on\n"
        "60   time step in minutes\n"
        "numfiles = 1;\n"
        "{\n"
        "header = example_basin_points;\n"
        "filename = %s;\n" % SPECIAL_OUTPUT_FILE
        + special_output_entity("[elevation_model]", "Z", cells)
        + special_output_entity("albedo", "A", cells)
        + special_output_entity("root_depth1", "R", cells[2:4])
        + "}\n"
    )


def section_spinup(basin, out_dir):
    return "[SpinUp]\n0   SpinUp switch: off\n"


def table_block(code, name, method, values):
    """A block entry of a land-use or soil table: key = value; lines in braces."""
    keys = "\n".join("  %s = %s;" % (key, value) for key, value in values)
    return "%d %s method = %s {\n%s\n}\n" % (code, name, method, keys)


def section_landuse_table(basin, out_dir):
    # Four calendar fix points: start of growth, full leaf, harvest or leaf
    # fall, dormancy.
    common = [("JulDays", "90 150 240 300"), ("RootDist", "1.0"),
              ("TReduWet", "0.95"), ("LimitReduWet", "0.5"), ("HReduDry", "3.45")]
    settlement = common + [
        ("IntercepCap", "0.2"),
        ("Albedo", "0.15 0.15 0.15 0.15"),
        ("rsc", "80 80 80 80"),
        ("LAI", "0.5 1.0 1.0 0.5"),
        ("Z0", "1.0 1.0 1.0 1.0"),
        ("VCF", "0.3 0.4 0.4 0.3"),
        ("RootDepth", "0.3 0.3 0.3 0.3"),
        ("AltDep", "0.025 0.025 -0.025 -0.025"),
        ("useInternalParameters", "11111111"),
    ]
    grassland = common + [
        ("IntercepCap", "0.35"),
        ("Albedo", "0.2 0.2 0.2 0.2"),
        ("rsc", "90 60 60 90"),
        ("LAI", "1.0 4.0 3.0 1.0"),
        ("Z0", "0.02 0.1 0.06 0.02"),
        ("VCF", "0.7 0.95 0.9 0.7"),
        ("RootDepth", "0.2 0.4 0.4 0.2"),
        ("AltDep", "0.025 0.025 -0.025 -0.025"),
        ("SR_cultivation", "other"),
        # Ploughed the day before the run starts: the silting-up model sees
        # a fresh seedbed.
        ("SoilTillage", "152"),
    ]
    forest = common + [
        ("IntercepCap", "0.8"),
        ("Albedo", "0.12 0.12 0.12 0.12"),
        ("rsc", "80 65 65 80"),
        ("LAI", "8 11 11 8"),
        ("Z0", "2.0 2.0 2.0 2.0"),
        ("VCF", "0.9 0.95 0.95 0.9"),
        ("RootDepth", "1.0 1.2 1.2 1.0"),
        ("AltDep", "0.025 0.025 -0.025 -0.025"),
        ("rs_interception", "20 20 20 20"),
    ]
    return ("[landuse_table]\n3   number of land uses\n"
            + table_block(LANDUSE_SETTLEMENT, "settlement", "VariableDayCount", settlement)
            + table_block(LANDUSE_GRASSLAND, "grassland", "VariableDayCount", grassland)
            + table_block(LANDUSE_FOREST, "forest", "VariableDayCount", forest))


def section_soil_table(basin, out_dir):
    # Both types have 2 + 4 + 4 = 10 layers: a table needs equal counts.
    loam = [
        ("layers", "2 4 4"), ("thickness", "0.1 0.2 0.3"),
        ("ksat", "5.0e-6 3.0e-6 1.0e-6"),
        ("theta_sat", "0.43 0.41 0.39"), ("theta_res", "0.078 0.07 0.06"),
        ("alpha", "3.6 3.0 2.5"), ("Par_n", "1.56 1.50 1.45"),
        ("GrainSizeDist", "0.40 0.40 0.20 0 0 0 0"),
        ("MacroCapacity", "4.0"), ("MacroDepth", "0.8"),
    ]
    sandy_loam = [
        ("layers", "2 4 4"), ("thickness", "0.1 0.2 0.3"),
        ("ksat", "1.2e-5 8.0e-6 4.0e-6"),
        ("theta_sat", "0.41 0.40 0.38"), ("theta_res", "0.065 0.06 0.05"),
        ("alpha", "7.5 6.0 5.0"), ("Par_n", "1.89 1.80 1.70"),
        ("GrainSizeDist", "0.65 0.25 0.10 0 0 0 0"),
        ("k_recession", "0.9 0.9 0.9"),
    ]
    return ("[soil_table]\n2   number of soil types\n"
            + table_block(SOIL_LOAM, "loam", "MultipleHorizons", loam)
            + table_block(SOIL_SANDY_LOAM, "sandy_loam", "MultipleHorizons", sandy_loam))


def section_irrigation(basin, out_dir):
    return "[irrigation]\n0   irrigation switch: off (no irrigation table)\n60  time step in minutes\n"


def section_radiation_correction(basin, out_dir):
    # Direct radiation on the slopes over four sub-steps of each hour, with
    # the terrain shadow of the elevation model, and the temperature
    # corrected for the exposure; no grid output.
    return (
        "[radiation_correction]\n"
        "1    radiation correction by slope, aspect and terrain shadow: on\n"
        "60   time step in minutes\n"
        "2    method: terrain shadow and corrected temperature\n"
        "$basin//%s/corr_temperature.asc   corrected temperature grid\n"
        "0    its write code: no grid output\n"
        "1.0  temperature change per unit of ln(correction) at full sunshine (K)\n"
        "$basin//%s/radiation_correction.asc   correction grid\n"
        "0    its write code: no grid output\n"
        "$basin//%s/shadow.asc   shadow grid\n"
        "0    its write code: no grid output\n"
        "1    computed every step\n"
        "4    sub-steps per step\n" % (OUTPUT_SUBDIR, OUTPUT_SUBDIR, OUTPUT_SUBDIR)
    )


def section_precipitation_correction(basin, out_dir):
    # Catch correction of the station values; without wind the factors are
    # the constants of rain and snow.
    return ("[precipitation_correction]\n"
            "%d   do_it: precipitation correction %s\n"
            "0.5   threshold temperature between snow and rain (deg C)\n"
            "1.05  rain: constant of the catch factor\n"
            "0.02  rain: factor change per m/s wind\n"
            "1.2   snow: constant of the catch factor\n"
            "0.1   snow: factor change per m/s wind\n"
            % ((1, "on") if "precipitation" in METEO_INPUTS else (0, "off")))


def section_evapotranspiration(basin, out_dir):
    if "temperature" not in METEO_INPUTS:
        # Every method needs the air temperature.
        return "[evapotranspiration]\n0   module switch: off\n60  time step in minutes\n"
    # Penman-Monteith, which suits hourly steps, where its inputs are there;
    # else Hamon from the temperature alone. Grids written at the end, the
    # potential and real rates' tables every step.
    if all(name in METEO_INPUTS for name in PENMAN_MONTEITH_INPUTS):
        method = "1   method: Penman-Monteith\n"
    else:
        method = "2   method: Hamon\n"
    def outputs(name, table_code):
        return "$basin//%s/%s.asc\n3\n$basin//%s/%s.sta %d\n" % (OUTPUT_SUBDIR, name, OUTPUT_SUBDIR, name, table_code)
    return ("[evapotranspiration]\n"
            "1   module switch: on\n"
            "60  time step in minutes\n"
            + method
            + "1.2 1.2 1.2 1.2 1.2 1.2 1.2 1.2 1.2 1.2 1.2 1.2   Hamon coefficient per month\n"
            "0.22 0.22 0.22 0.22 0.22 0.22 0.22 0.22 0.22 0.22 0.22 0.22   Haude factor per month (not used)\n"
            "1.0   coast factor of Wendling (not used)\n"
            + outputs("etp", 1001) + outputs("etr", 1001) + outputs("evap_pot", 1001)
            + outputs("evap_real", 1001) + outputs("evap_snow", 1001) + outputs("eip", 0)
            + "$basin//%s/rgex.sta 0\n"
            "0.25 0.5 0.25 0.0   radiation from sunshine a0..a3\n"
            "0.072 -0.808 1.749 -0.239   sunshine from radiation\n"
            "0.75 0.05   clear-sky transmissivity\n"
            "8000   scale height of the temperature amplitude (m)\n"
            "6 7 8 9 10 11 12 11 10 9 8 7   daily temperature amplitude per month\n"
            "0.6 0.1   day share of the amplitude, annual variability\n"
            "$basin//%s/cloudiness.sta 0\n"
            "HamonCorrectionOpenWater = 1.0\n" % (OUTPUT_SUBDIR, OUTPUT_SUBDIR))


def station_values(name, hour, station):
    """A daily cycle of temperature falling with altitude; showers on the
    second afternoon, under clouds in moist air; a breeze by day."""
    altitude = STATIONS[station][2]
    showers = 36 <= hour < 42
    daytime = 6 <= hour % 24 < 20
    if name == "temperature":
        cycle = np.sin((hour % 24 - 9.0) / 24.0 * 2.0 * np.pi)
        return round(14.0 + 5.0 * cycle - 0.0065 * (altitude - 420.0), 2)
    if name == "wind_speed":  # m/s
        return round(1.0 + 0.5 * station + (1.5 if daytime else 0.0), 1)
    if name == "air_humidity":  # relative, 0 to 1
        return 0.95 if showers else round(0.85 - 0.05 * station - (0.25 if daytime else 0.0), 2)
    if name == "sunshine_duration":  # share of the hour
        return 0.1 if showers else (0.7 if daytime else 0.0)
    return round(1.5 + 0.5 * station, 1) if showers else 0.0


def write_station_file(path, name):
    heads = "YY\tMM\tDD\tHH\t"
    lines = ["%s at %d stations" % (name, len(STATIONS)),
             heads + "\t".join("%.1f" % z for _, _, z in STATIONS),
             heads + "\t".join("%.1f" % x for x, _, _ in STATIONS),
             heads + "\t".join("%.1f" % y for _, y, _ in STATIONS),
             "hourly values, time stamp at the end of the hour"]
    for hour in range(MODEL_HOURS):
        values = "\t".join("%g" % station_values(name, hour, s) for s in range(len(STATIONS)))
        lines.append("%d\t%d\t%d\t%d\t%s" % (step_end(hour) + (values,)))
    with open(path, "w", newline="\n") as out:
        out.write("\n".join(lines) + "\n")


def station_search_radius():
    """5 km, or the whole grid where the basin is tiled: the stations stand
    in one copy."""
    if TILES == 1:
        return 5000
    return int(np.ceil(np.hypot(NROWS, NCOLS) * CELLSIZE))


# Physical lower limits of the interpolated values: no input but the
# temperature goes below 0.
LOWER_LIMITS = {"temperature": -100, "precipitation": 0, "wind_speed": 0, "air_humidity": 0,
                "sunshine_duration": 0}


def section_meteo_inputs(basin, out_dir):
    # Inverse distance weighting of the station values; no grid or table
    # output of the results.
    text = ""
    for name in METEO_INPUTS:
        write_station_file(os.path.join(out_dir, STATION_FILES[name]), name)
        text += (
            "[%s]\n"
            "1        interpolation method: inverse distance weighting\n"
            "$basin//%s   station file\n"
            "none.rgr   regression file (not used by this method)\n"
            "$basin//%s/%s.asc   result grid\n"
            "0        grid write code: no grid output\n"
            "1.0      scaling factor\n"
            "$basin//%s/%s_stat.txt 0   statistics file and code: off\n"
            "999      nodata value of the station values\n"
            "2        idw weight\n"
            "0.5      idw fraction (method 3 only)\n"
            "%-8d maximum distance (m)\n"
            "0        anisotropy: slope of the main axis (degrees)\n"
            "1        anisotropy: ratio b/a\n"
            "%-8d lower limit of results\n"
            "%-8d replacement below it\n"
            "1000     upper limit of results\n"
            "1000     replacement above it\n"
            "0        scenarios: off\n" % (name, STATION_FILES[name], OUTPUT_SUBDIR, name, OUTPUT_SUBDIR, name,
                                         station_search_radius(), LOWER_LIMITS[name], LOWER_LIMITS[name]))
    return text


SNOW_START_GRIDS = ("snow_solid", "snow_liquid", "snow_total", "snow_days", "snow_age")


def section_snow_model(basin, out_dir):
    if "temperature" not in METEO_INPUTS or "precipitation" not in METEO_INPUTS:
        # The model splits the precipitation by the air temperature.
        return "[snow_model]\n0   snow model off\n60  time step in minutes\n"
    # A late pack on the upper slopes that melts during the run: 0.5 mm per
    # metre above 450 m, a tenth of it liquid; degree-day melt.
    total = np.where(basin.mask, np.round(np.maximum(basin.dem - 450.0, 0.0) * 0.5, 2), NODATA)
    liquid = np.where(basin.mask, np.round(total * 0.1, 2), NODATA)
    start = {"snow_solid": np.where(basin.mask, np.round(total - liquid, 2), NODATA), "snow_liquid": liquid,
             "snow_total": total, "snow_days": np.where(basin.mask, 0.0, NODATA),
             "snow_age": np.where(basin.mask, 0.0, NODATA)}
    for name in SNOW_START_GRIDS:
        write_ascii_grid(os.path.join(out_dir, name + ".asc"), start[name], 2)

    def result(name, grid_code, table_code):
        return "$basin//%s/%s.asc\n%d\n$basin//%s/%s.sta %d\n" % (
            OUTPUT_SUBDIR, name, grid_code, OUTPUT_SUBDIR, name, table_code)

    # The start grids are read under the names of the storage grids, which
    # have no folder: read from InitialStateDirectory (the basin), written
    # (with a write code that writes) to the output folder, so that a run
    # never overwrites the basin's start grids and a run continued from
    # its state reads them with InitialStateDirectory the output folder.
    return ("[snow_model]\n"
            "1     module switch: on\n"
            "60    time step in minutes\n"
            "1     method: temperature index\n"
            "1.0   transzone (K)\n"
            "0.5   T0R: threshold temperature between rain and snow (deg C)\n"
            "0.0   T0: threshold temperature of melt (deg C)\n"
            "0.1   CWH: water holding capacity of the pack\n"
            "0.05  CRFR: refreezing coefficient\n"
            "2.5   DDF: degree-day factor (mm/(K day))\n"
            "1.0   DDFW0 (not used by method 1)\n"
            "0.5   DDFW1 (not used by method 1)\n"
            "0.001 z0 (not used by method 1)\n"
            "1.0   RMFMIN (not used by method 1)\n"
            "2.0   RMFMAX (not used by method 1)\n"
            "0.4   ALBsnow_min\n"
            "0.9   ALBsnow_max\n"
            + result("snow_rain", 3, 1001) + result("snow_snow", 3, 1001)
            + "snow_days.asc\n0\n$basin//%s/snow_days.sta 1001\n" % OUTPUT_SUBDIR
            + "snow_age.asc\n0\n$basin//%s/snow_age.sta 1001\n" % OUTPUT_SUBDIR
            + "$basin//%s/snow_albedo.sta 1001\n" % OUTPUT_SUBDIR
            + result("snow_outflow", 3, 1001) + result("snow_melt", 3, 1001)
            + "snow_solid.asc\n0\nsnow_liquid.asc\n0\n"
            "$basin//%s/snow_storage.sta 1001\n"
            "snow_total.asc\n0\n"
            "1     readgrid: the storage grids are read\n" % OUTPUT_SUBDIR)


def section_unsatzon_model(basin, out_dir):
    if "precipitation" not in METEO_INPUTS:
        # The soil needs the water of the step and the evapotranspiration.
        return "[unsatzon_model]\n0   unsaturated zone off\n60  time step in minutes\n"
    # Richards equation with fixed sub-steps, no river exchange, ponding,
    # drainage or clay layer; the runoff tables of every step, the profiles
    # of a control point (the basin cell nearest the middle); each cell's
    # runoff reaches its subbasin's outlet after its "flow_times" travel
    # time (section_standard_grids). A few cell outputs:
    # the upper storage and the direct runoff of every step (dated), the soil
    # moisture stack and the recharge at the end.
    tables = {"qd": 1001, "qi": 1001, "qb": 1001, "qg": 1001, "sb2": 1001, "gwn": 1001}
    grid_codes = {1: 2, 4: 3, 10: 3, 15: 2}
    lines = ["2   method: fixed sub-steps", "0   surface water interaction: none", "0   ponding: no",
             "0   drainage: no", "0   clay layer: no", "1e-8   k_sat of the clay layer",
             "0.5   initial groundwater level (m below the surface)"]
    for name in ("qdrain", "gwstand", "gwn", "sb1", "sb2", "root", "infex", "pond", "qd", "qi", "qb", "qg",
                 "gwin", "gwex", "macro", "infilt"):
        lines.append("$basin//%s/unsat_%s.sta %d" % (OUTPUT_SUBDIR, name, tables.get(name, 0)))
    for pair in range(1, 25):
        lines += ["$basin//%s/unsat_grid%d.asc" % (OUTPUT_SUBDIR, pair), str(grid_codes.get(pair, 0))]
    rows, columns = np.nonzero(basin.mask)
    nearest = int(np.argmin((rows - NROWS // 2) ** 2 + (columns - NCOLS // 2) ** 2))
    lines.append("%d %d   control point (row, column from 1)" % (rows[nearest] + 1, columns[nearest] + 1))
    for name in ("qbottom", "theta", "hhyd", "other", "etr", "interflow"):
        lines.append("$basin//%s/unsat_%s.txt" % (OUTPUT_SUBDIR, name))
    lines += ["1\t2\t3   subbasin codes", "2\t2\t2   kelsqd (h)", "5\t5\t5   kelsqi (h)",
              "0.5\t0.5\t0.5   drainage density", "4\t4\t4   kelsqlat", "0.8\t0.8\t0.8   QB-Red.Faktor",
              "0.1\t0.1\t0.1   SnowRunoff_fraction", "0   storage: fresh start", "$basin//storage.txt"]
    # Soil heat by implicit conduction with the default values; the soil
    # temperatures and liquid fractions at the end, the thaw depth every step.
    heat = ["[heat_transfer]", "1   heat transfer: on", "11  method: implicit conduction", "0", "0"]
    heat += ["12", "-0.007", "800", "1500", "0.58", "1e-10", "0.5562", "2.33", "4187", "1940", "2090", "334000",
             "1000", "1.22", "0.5", "60", "1800", "1", "1"]
    heat += ["$basin//%s/unsat_temperature.txt" % OUTPUT_SUBDIR, "$basin//%s/unsat_thaw.sta 1001" % OUTPUT_SUBDIR,
             "$basin//%s/unsat_temperature.stk" % OUTPUT_SUBDIR, "3",
             "$basin//%s/unsat_thaw.asc" % OUTPUT_SUBDIR, "2",
             "$basin//%s/unsat_liquid.stk" % OUTPUT_SUBDIR, "3"]
    # Three layers of snow on the soil; the pack's stacks at the end.
    snow = ["[LayeredSnowModel]", "1   layered snow: on", "1   method", "450   dLayeredSnowMaxDensity",
            "450   dLayeredSnowMaxDensity", "0   dTOffsetFreshSnow", "0.5   dDrainageDensitiySnow",
            "0.1   dWaterHoldingCapacity", "0   dSEeffectiveness", "1   dSEeffectivenessSoil"]
    for name in ("swes", "swel", "temperature", "theta", "hhyd", "hgeo", "qu", "thickness", "density"):
        snow += ["$basin//%s/snow_layer_%s.stk" % (OUTPUT_SUBDIR, name), "3"]
    snow += ["$basin//%s/snow_layer_upper.asc" % OUTPUT_SUBDIR, "3", "",
             "[LayeredSnowProperties]", "1   snow types",
             "1 snow method = MultipleHorizons { layers = 3; ksat = 1e-4; theta_sat = 0.9; theta_res = 0.02;",
             "  alpha = 5; Par_n = 2; thickness = 0.1; DryDensity = 300; }"]
    return ("[unsatzon_model]\n1   unsaturated zone on\n60  time step in minutes\n"
            + "".join(line + "\n" for line in lines) + "\n" + "".join(line + "\n" for line in heat)
            + "\n" + "".join(line + "\n" for line in snow))


def section_routing(basin, out_dir):
    return "[routing_model]\n0   routing off\n60  time step in minutes\n"


def section_silting_up(basin, out_dir):
    if "precipitation" not in METEO_INPUTS:
        # The model needs the rain of the step.
        return "[SiltingUpModel]\n0   module switch: off\n60  time step in minutes\n"
    # The built-in law; every grid written at the end, both tables every step.
    grids = "".join("$basin//%s/%s.asc\n3\n" % (OUTPUT_SUBDIR, name)
                    for name in ("disposition", "rain_pause", "kinetic_energy", "time_since_tillage", "qdsu"))
    return ("[SiltingUpModel]\n"
            "1   module switch: on\n"
            "60  time step in minutes\n"
            "1   method: built-in law\n"
            "$basin//%s/silting_disposition.sta 1001\n"
            "$basin//%s/silting_qdsu.sta 1001\n"
            "%s"
            "1 3   first and last subbasin code\n"
            "2 2 2   minimum rain pause per subbasin (days)\n"
            "0   read the storage grids: no\n" % (OUTPUT_SUBDIR, OUTPUT_SUBDIR, grids))


CONTROL_SECTIONS = [
    section_output_interval,
    section_output_list,
    section_coordinates,
    section_meteo_data_count,
    section_meteo_names,
    section_model_time,
    section_zone_grid,
    section_elevation_model,
    section_standard_grids,
    section_variable_grids,
    section_region_transition_distance,
    section_substance_transport,
    section_spinup,
    section_landuse_table,
    section_soil_table,
    section_irrigation,
    section_radiation_correction,
    section_precipitation_correction,
    section_evapotranspiration,
    section_snow_model,
    section_silting_up,
    section_unsatzon_model,
    section_routing,
    section_meteo_inputs,
    section_special_output,
]


def symbol_value(out_dir):
    """The directory as the value of "$basin", or an error text."""
    value = out_dir.rstrip("/") + "/"
    if UNSAFE_PATH_CHARACTERS & set(value) or "//" in value:
        return None, "the directory %r holds a character that a control file cannot carry" \
                     " (white space, '$', '#', ';' or '//')" % out_dir
    if len(value) > MAX_SYMBOL_VALUE_LENGTH:
        return None, "the directory %r is longer than %d characters" % (
            out_dir, MAX_SYMBOL_VALUE_LENGTH - 1)
    return value, None


def write_basin(out_dir, tiles=1):
    out_dir = os.path.abspath(out_dir)
    value, error = symbol_value(out_dir)
    if error:
        raise ValueError(error)
    os.makedirs(out_dir, exist_ok=True)
    # Drawn once, then laid side by side.
    basin = Basin()
    if tiles > 1:
        set_tiles(tiles)
        basin = tiled(basin)
    parts = [
        "# Example basin: %d x %d cells of %g m, three subbasins%s.\n" % (
            NROWS, NCOLS, CELLSIZE, " in each of %d copies" % (TILES * TILES) if TILES > 1 else ""),
        "# Made by examples/make_basin.py; change the script, not this file.\n",
        "$set $basin = %s\n" % value,
    ]
    for section in CONTROL_SECTIONS:
        parts.append("\n" + section(basin, out_dir))
    with open(os.path.join(out_dir, CONTROL_FILE), "w", newline="\n") as out:
        out.write("".join(parts))
    with open(os.path.join(out_dir, SPEED_FACTOR_FILE), "w", newline="\n") as out:
        out.write("1.0\n")
    return os.path.join(out_dir, CONTROL_FILE)


def main(argv):
    global METEO_INPUTS, MODEL_HOURS
    args = argv[1:]
    if args[:1] == ["--without-meteo"]:
        METEO_INPUTS = []
        args = args[1:]
    elif args[:1] == ["--all-models"]:
        sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
        import basin_models
        basin_models.switch_on_all(sys.modules[__name__])
        args = args[1:]
    numbers = {"--scale": 1, "--tiles": 1, "--hours": MODEL_HOURS}
    while len(args) >= 3 and args[-2] in numbers and args[-1].isdigit() and int(args[-1]) >= 1:
        numbers[args[-2]] = int(args[-1])
        args = args[:-2]
    # A word like an option (-h, --help, a misspelt one) is never the folder.
    if len(args) != 1 or args[0].startswith("-") or (numbers["--scale"] > 1 and numbers["--tiles"] > 1):
        sys.stderr.write("usage: make_basin.py [--without-meteo | --all-models] OUTPUT_DIR [--scale N | --tiles N]"
                         " [--hours H]   (N and H whole numbers, 1 or more)\n")
        return 2
    MODEL_HOURS = numbers["--hours"]
    set_scale(numbers["--scale"])
    try:
        print(write_basin(args[0], numbers["--tiles"]))
    except (ValueError, OSError) as error:
        sys.stderr.write("make_basin.py: %s\n" % error)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
