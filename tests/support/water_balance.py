#!/usr/bin/env python3
"""Water balance of one run of the program from its statistics tables and
storage state files, per subbasin and for the basin, in mm over the area.

    residual = P - ET - runoff - exchange out + exchange in - storage change

The tables must be written per subbasin (statistics code 2001). The balance
runs from the end of the first step to the end of the run: the storages
after the first step are the first rows of the storage tables, and the water
in transit in the flow-time zones and linear storages after it comes from
the storage state file of a run of the first step alone (FIRST_STATE). A
term whose table the run does not write is left out and named as missing.
The snow layers of the soil come from their stacks: those of the first-hour
run in FIRST_OUTPUT, those of the run in its output directory.

The tables round every step to their decimals (3 for the snow tables). Where
the first hour and the run wrote them, the balance reads full precision
instead: a flux table's grid summed over the run ("TABLE.sum") less that of
the first hour; the soil's water and ponds, the interception store and the
groundwater's hand-over to the soil from their grids at the ends; the snow
pack from its storage grids ("snow_solid.asc", "snow_liquid.asc") in
FIRST_OUTPUT and the run's output directory.

Terms of other components join by the name of their statistics table:
--flux TABLE=SIGN sums the table over the steps (SIGN +1: water enters the
subbasin, -1: it leaves), --storage TABLE takes its change. The
groundwater model's budget ("groundwater_budget.txt") gives its flows across
the subbasin borders, through fixed heads and fixed fluxes, what its solver
moved beyond them, the water pumped from it for irrigation (which the
precipitation brings back) and the storage of its layers that the soil does
not hold; without the budget these terms are named as missing.

Where glaciers cover a share of a cell (the dynamic glaciers'
"GlacierizedCells", else "ice_firn"), the soil, its ponds, the interception
and the snow model's cover hold the water of the rest of the cell, per its
area: their storages at the ends weigh by the shares at the ends (the grid
as FIRST_OUTPUT and the run's output directory hold it, else as read), the
run sums by the share of their time. When the glaciers' evaluation changes
the shares within the run, --middle-output DIR names the output of a run
that ends after it (the same start; its grids' sums split the run's) and
the soil's table of the water of the share that changed side
("unsat_sb2_immo") joins the balance.

The data assimilation's changes of the stores it overwrites are terms of
their own: the tables of its grid rules ("assimilation_<grid>.sta") and the
lakes' Assim column.

Below the residual the script prints, not in it: the balance of each
compartment whose tables are written (snow pack, interception store), which
tells where a residual arises, and the lake's spill from its ponds into the
soil's runoff.

The surface routing's water that flows over the land from the cells of one
subbasin onto those of another is its table "sr_border" (net inflow), written
beside its surface storage table; without it the term is named as missing.

Usage: water_balance.py RUN_DIR FIRST_STATE [--first-output DIR] [--middle-output DIR] [--tolerance REL]
                        [--subbasin-tolerance REL] [--flux TABLE=SIGN ...] [--storage TABLE ...]
FIRST_STATE: the storage state file name of the first-hour run without its
process suffix ("_0", "_1", ...).
Exits 1 when |residual| > REL * P for the basin or a subbasin; with
--subbasin-tolerance, the subbasins have that tolerance instead.
"""

import math
import os
import re
import sys

import numpy as np

OUTPUT = "output"


def read_table(path):
    """Codes of the zone columns and the rows (values per zone, then the
    total) of a statistics table; the decimals of its values."""
    with open(path) as table:
        lines = table.read().splitlines()
    head = lines[0].split("\t")
    codes = [int(h.strip('"')) for h in head[4:] if h.startswith('"')]
    rows, decimals = [], 0
    for line in lines[3:]:
        fields = line.split("\t")
        rows.append([float(f) for f in fields[4:]])
        decimals = max(decimals, max(len(f.split(".")[1]) if "." in f else 0 for f in fields[4:]))
    return codes, np.array(rows), decimals


def read_ascii_grid(path, key=None):
    """Values of an ASCII grid, nodata as nan; or the header value KEY."""
    with open(path) as grid:
        lines = grid.read().splitlines()
    if key is not None:
        return float(next(l.split()[1] for l in lines[:6] if l.lower().startswith(key)))
    nodata = float(next(l.split()[1] for l in lines[:6] if l.lower().startswith("nodata")))
    values = np.array([[float(v) for v in l.split()] for l in lines[6:] if l.strip()])
    return np.where(values == nodata, np.nan, values)


def groundwater_budget(run_dir):
    """The groundwater model's budget ("groundwater_budget.txt"), or None
    without it: {(layer, zone): {term: m3 per step}} with zone a subbasin
    code or "basin", and {zone: area in m2}. Every term is water gained by
    the layer; dS = edge + fixh + fixq + leak + soil + river + solver + pump.
    The sources of the basin are fixh, fixq, edge, solver and pump summed
    over the layers; layer 1's dS is what the soil did not give of the
    water the aquifer's flows moved (its water is the soil's), the layers
    below it store dS."""
    path = os.path.join(run_dir, OUTPUT, "groundwater_budget.txt")
    if not os.path.exists(path):
        return None
    with open(path) as table:
        names = table.readline().rstrip("\n").split("\t")
        table.readline()
        areas = table.readline().rstrip("\n").split("\t")
    rows = np.loadtxt(path, skiprows=3, ndmin=2)
    terms, area = {}, {}
    for k, name in enumerate(names):
        if not name.startswith("L"):
            continue
        layer, zone, term = name[1:].replace("[m3]", "").split("_", 2)
        zone = zone if zone == "basin" else int(zone)
        terms.setdefault((int(layer), zone), {})[term] = rows[:, k]
        area[zone] = float(areas[k])
    return terms, area


# The groundwater's flows across the boundary of soil, surface and aquifer
# together: leakage between its layers and the exchange with the soil stay
# inside (their sums are printed, not counted); the soil's river exchange is
# its own table's. The water pumped for irrigation leaves the groundwater
# and comes back in the precipitation.
GROUNDWATER_SOURCES = (("edge", "flow across subbasin borders"), ("fixh", "fixed heads"),
                       ("fixq", "fixed fluxes"), ("river", "river exchange"), ("solver", "solver"),
                       ("pump", "pumped for irrigation"))


def groundwater_terms(run_dir, codes, first_step):
    """The groundwater budget's terms in mm over each subbasin of CODES and
    the basin, summed over its layers and the steps from FIRST_STEP (0: the
    first): ([(name, values gained)], [(name, storage change)], [(name,
    values inside)]), or None without a budget. Layer 1's dS is what it does
    not hand to the soil, the layers below keep theirs: both are the
    aquifer's storage, not the soil's. A term the budget does not have
    (written by an older build) is None."""
    found = groundwater_budget(run_dir)
    if found is None:
        return None
    terms, area = found
    zones = list(codes) + ["basin"]
    layers = sorted({layer for layer, _ in terms})

    def total(term):
        if any(term not in terms[(layer, z)] for layer in layers for z in zones):
            return None
        return np.array([sum(terms[(layer, z)][term][first_step:].sum() for layer in layers) * 1000.0 / area[z]
                         for z in zones])

    sources = [("groundwater %s (%s)" % (label, term), total(term)) for term, label in GROUNDWATER_SOURCES]
    storage = [("groundwater storage beyond the soil's, %d layer(s) (dS)" % len(layers), total("dS"))]
    inside = [("groundwater leakage between its layers (leak), inside", total("leak")),
              ("groundwater from the soil (soil), inside", total("soil"))]
    return sources, storage, inside


def pending_handover(run_dir, first_output, zones, codes, cells, settings):
    """Change of the water (mm) that the groundwater has handed to the soil
    and the soil takes in its next sub-step: the "baseflow" grid (m/s, < 0
    into the soil) at the end of the first hour and of the run; None
    without the grids."""
    grids = [os.path.join(d, "unsat_grid17.asc") for d in (first_output, os.path.join(run_dir, OUTPUT)) if d]
    if len(grids) != 2 or not all(os.path.exists(g) for g in grids):
        return None
    seconds = settings["step"] * 60.0 / settings["substeps"]
    nrows, ncols = zones.shape
    cell_change = -1000.0 * seconds * (read_grid(grids[1], nrows, ncols) - read_grid(grids[0], nrows, ncols))
    change = np.array([np.nansum(cell_change[zones == c]) / cells[c] for c in codes])
    area = np.array([cells[c] for c in codes], dtype=float)
    return np.append(change, np.sum(change * area) / np.sum(area))


def read_glacier_budget(run_dir):
    """The columns of the glaciers' "glacier_budget.txt" by their names
    (one value per step), or None without the file."""
    path = os.path.join(run_dir, OUTPUT, "glacier_budget.txt")
    if not os.path.exists(path):
        return None
    with open(path) as table:
        names = table.readline().rstrip("\n").split("\t")
    rows = np.loadtxt(path, skiprows=2, ndmin=2)
    return {name: rows[:, i] for i, name in enumerate(names) if i < rows.shape[1]}


def glacier_terms(run_dir, codes, cells):
    """The glacier's budget ("glacier_budget.txt"), or None without it: the
    melt of ice, firn and snow on the glaciers that entered its linear
    storages, the part of it that left the glaciers' own snow cover, and
    their outflow, summed over the steps after the first, and the change of
    their content since the first, in mm over each subbasin of CODES and the
    basin; the snow on the glaciers that their evaluation turned into firn
    (None where the budget has no such column): (melt, snow, storage change,
    outflow, firn)."""
    columns = read_glacier_budget(run_dir)
    if columns is None:
        return None
    area = np.array([cells[c] for c in codes], dtype=float)

    def column(term):
        values = np.array([columns["%d_%s[mm]" % (c, term)] for c in codes])
        return np.vstack([values, np.sum(values * area[:, None], axis=0) / np.sum(area)])

    melt, snow, storage, outflow = column("melt"), column("snow"), column("storage"), column("outflow")
    firn = column("firn")[:, 1:].sum(axis=1) if "%d_firn[mm]" % codes[0] in columns else None
    return melt[:, 1:].sum(axis=1), snow[:, 1:].sum(axis=1), storage[:, -1] - storage[:, 0], \
        outflow[:, 1:].sum(axis=1), firn


GLACIER_SNOW = ("snow_solid_glacier", "snow_liquid_glacier")


def glacier_snow_terms(run, zones, cells, first_output):
    """The dynamic glaciers keep the snow of their share of a cell in a cover
    of their own ("snow_solid_glacier.asc", "snow_liquid_glacier.asc" at the
    ends, its evaporation's run sum "evap_snow_glacier.sum"), the snow
    model's cover is that of the rest: (change of the snow on the glaciers,
    its evaporation), or None where the grids are not written."""
    names = [os.path.join(d, "%s.asc" % k) for d in (first_output, run.dir) if d for k in GLACIER_SNOW]
    if run.glacier_shares is None or len(names) != 4 or not all(os.path.exists(p) for p in names):
        return None
    evaporation = run.segment_sum("evap_snow_glacier", glacier=True)
    if evaporation is None:
        return None
    nrows, ncols = zones.shape
    water = [read_grid(p, nrows, ncols) for p in names]
    first, end = run.glacier_shares[0], run.glacier_shares[-1]

    def means(cell_values):
        values = np.array([np.nansum(cell_values[zones == c]) / cells[c] for c in run.codes])
        area = np.array([cells[c] for c in run.codes], dtype=float)
        return np.append(values, np.sum(values * area) / np.sum(area))

    change = means(end * (water[2] + water[3]) - first * (water[0] + water[1]))
    return change, evaporation


def snow_storage_change(run, zones, cells, first_output, shared=False):
    """Name and change of the snow pack: from its storage grids (solid and
    liquid) where the first hour and the run wrote them into their output
    directories, with SHARED each cell's by the share of the cell off the
    glaciers at the ends; else the table's change."""
    rows = run.table("snow_storage")
    grids = [os.path.join(d, "snow_%s.asc" % k) for d in (first_output, run.dir) if d for k in ("solid", "liquid")]
    if rows is None or len(grids) != 4 or not all(os.path.exists(g) for g in grids):
        return "snow (snow_storage)", None if rows is None else rows[-1] - rows[0]
    nrows, ncols = zones.shape
    water = [read_grid(g, nrows, ncols) for g in grids]
    if shared:
        cell_change = run.soil_shares[-1] * (water[2] + water[3]) - run.soil_shares[0] * (water[0] + water[1])
    else:
        cell_change = water[2] + water[3] - water[0] - water[1]
    means = np.array([np.nansum(cell_change[zones == c]) / cells[c] for c in run.codes])
    area = np.array([cells[c] for c in run.codes], dtype=float)
    name = "snow (snow_solid, snow_liquid at the ends%s)" % ("; off the glaciers" if shared else "")
    return name, np.append(means, np.sum(means * area) / np.sum(area))


def reservoir_volumes(stem):
    """Contents (m3) of the reservoirs in the routing section of the storage
    state files stem_0, stem_1, ..., in their order: the lake tables print
    the volume with 6 digits only."""
    volumes = []
    process = 0
    while os.path.exists("%s_%d" % (stem, process)):
        with open("%s_%d" % (stem, process)) as state:
            text = state.read()
        start = text.find("[routing_model_v2]")
        end = text.find("\n[", start + 1)
        if start >= 0:
            volumes += [float(v) for v in
                        re.findall(r"\n(\S+)\s+\(reservoir \d+\)", text[start:end if end > 0 else len(text)])]
        process += 1
    return volumes


def surface_cells(stem, zones):
    """Water on the cells of the surface routing (mm summed over the cells)
    per subbasin code, from the storage state files stem_0, stem_1, ...; or
    None where they do not hold it."""
    found, water = False, {}
    process = 0
    while os.path.exists("%s_%d" % (stem, process)):
        with open("%s_%d" % (stem, process)) as state:
            lines = state.read().splitlines()
        for i, line in enumerate(lines):
            head = re.match(r"(\d+) \(cells: row column storage", line)
            if not head:
                continue
            found = True
            for record in lines[i + 1:i + 1 + int(head.group(1))]:
                row, column, depth = record.split()[:3]
                water[(int(row), int(column))] = float(depth)
        process += 1
    if not found:
        return None
    totals = {}
    for (row, column), depth in water.items():
        code = int(zones[row - 1, column - 1])
        totals[code] = totals.get(code, 0.0) + depth
    return totals


def read_double_values(path):
    """The twelve header values and the values of a binary double grid or
    stack, or None when the file is not one."""
    values = np.fromfile(path, dtype=np.float64)
    if len(values) < 12 or values[5] != -9999:
        return None
    return values[:12], values[12:]


def read_grid(path, nrows, ncols):
    """Values of a binary double or ASCII grid, nodata as nan."""
    found = read_double_values(path)
    if found is None:
        return read_ascii_grid(path)
    values = found[1].reshape(nrows, ncols)
    return np.where(values == -9999, np.nan, values)


def read_stack_sum(path, nrows, ncols):
    """Per cell, the sum of levels 1..L of a binary double or ASCII stack
    (nan outside)."""
    found = read_double_values(path)
    if found is None:
        with open(path) as stack:
            lines = stack.read().split("\n")
        levels = int(float(next(l.split()[1] for l in lines[:12] if l.startswith("numlevels"))))
        values = np.array([float(v) for v in lines[12:] if v.strip()])
    else:
        levels, values = int(found[0][11]), found[1]
    values = values.reshape(nrows, ncols, levels + 1)
    values = np.where(values == -9999, np.nan, values)
    return values[:, :, 1:].sum(axis=2)


def zone_cells(zones):
    """Cell count of every subbasin code of the zone grid."""
    return {int(c): int(np.sum(zones == c)) for c in np.unique(zones[~np.isnan(zones)])}


def transit_water(stem, section, substeps, step, kelsqd, kelsqi, cells):
    """Water (mm over each subbasin) in the flow-time zones and the two
    linear storages of a section of the storage state files stem_0,
    stem_1, ... (one per process: each holds its own cells' zones; the
    storages are process 0's). The section's block "at full precision"
    repeats its labelled lines (6 digits) unlabelled, each subbasin's
    outflows first; it is read where it is written."""
    water = {}
    process = 0
    while os.path.exists("%s_%d" % (stem, process)):
        with open("%s_%d" % (stem, process)) as state:
            text = state.read()
        start = text.index("[%s]" % section)
        end = text.find("\n[", start + 1)
        lines = text[start:end if end > 0 else len(text)].splitlines()
        full = next((i for i, line in enumerate(lines) if line.endswith("at full precision)")), None)
        current = None
        for line in lines if full is None else lines[full + 1:]:
            if full is None:
                zone = re.match(r"(\d+) (\d+) \(zone \d+ and maxzeit\)", line)
                record = re.match(r"(\S+) (\S+) (\S+) (\S+) (\S+) \(zoneFZT_(QD|QI)", line)
                outflow = re.match(r"(\S+) \((QDd|QIi)\[0\]\[(\d+)\]\)", line)
                outflows = [(outflow.group(2), outflow.group(1), outflow.group(3))] if outflow else []
            else:
                zone = None
                record = re.fullmatch(r"(\S+) (\S+) (\S+) (\S+) (\S+)", line)
                both = re.match(r"(\S+) (\S+) \(QDd, QIi\[0\]\[(\d+)\]\)", line)
                outflows = [("QDd", both.group(1), both.group(3)), ("QIi", both.group(2), both.group(3))] \
                    if both else []
                if both:
                    current = int(both.group(3))
                    water.setdefault(current, 0.0)
                elif not record:
                    break
            if zone:
                current = int(zone.group(1))
                water.setdefault(current, 0.0)
                continue
            # Zone 1 left in the step that wrote the state; the next step
            # begin moves zone 2 into it. The value sum of a zone holds the
            # sub-step count times the depth over the cells.
            if record and current is not None and float(record.group(3)) >= 2:
                water[current] += float(record.group(2)) / (substeps * cells[current])
                continue
            for kind, value, subbasin in outflows if process == 0 else []:
                s = int(subbasin)
                e = math.exp(-step / (kelsqd if kind == "QDd" else kelsqi)[s - 1])
                # A linear storage whose outflow is Q holds Q e / (1 - e).
                water.setdefault(s, 0.0)
                water[s] += float(value) * e / (1.0 - e)
        process += 1
    if process == 0:
        raise ValueError("no storage state file %s_0" % stem)
    return water


def control_values(run_dir):
    """Sub-step count, step length, kelsqd and kelsqi (minutes) and the
    switches of the models that the balance needs to know about, from the
    control file."""
    with open(os.path.join(run_dir, "basin.ctl")) as control:
        text = control.read()
    found = re.search(r"\n(\d+)\s+sub-steps per time step", text)
    substeps = int(found.group(1)) if found else 1

    def per_subbasin(label):
        line = re.search(r"\n([\d.\t ]+)\s+%s" % re.escape(label), text).group(1)
        return [float(v) * 60.0 for v in line.split()]

    def switched_on(section):
        found = re.search(r"\[%s\]\n(\d+)" % re.escape(section), text)
        return bool(found) and found.group(1) != "0"

    step = float(re.search(r"\[unsatzon_model\]\n\d+[^\n]*\n([\d.]+)", text).group(1))
    return {"substeps": substeps, "step": step,
            "kelsqd": per_subbasin("kelsqd (h)"), "kelsqi": per_subbasin("kelsqi (h)"),
            "surface_routing": switched_on("SurfaceRoutingModel"), "groundwater": switched_on("groundwater_flow")}


# Grids of the soil and the interception, per area of the cell's unglaciated
# share: the run sums of their fluxes (and the transpiration's of every
# layer), the storages at the ends.
SHARE_FLUXES = ("evap_real", "interception_evaporation")
SHARE_STORAGES = ("unsat_grid2.asc", "unsat_grid20.asc", "interception_storage.asc")


class Run:
    """The tables of a run's output directory, in columns of its subbasin
    codes and the basin total."""

    def __init__(self, run_dir, first_output=None, zones=None, middle_output=None):
        self.dir = os.path.join(run_dir, OUTPUT)
        self.first_output = first_output
        # The output directories whose grids end the run's parts: the first
        # hour's, the middle run's, the run's.
        self.ends = [d for d in (first_output, middle_output, self.dir) if d]
        self.zones = zones
        # Where a glacier covers part of a cell, the soil and interception
        # grids hold the water of the rest of it per its own area: the
        # glaciers' shares of the cells at the end of each part (self.ends)
        # and the rest of the cells; each part's sums weigh by the share
        # at its start.
        self.glacier_shares = None
        self.soil_shares = None
        self.share_fluxes = SHARE_FLUXES
        self.codes = None
        self.decimals = {}
        self.from_sums = set()

    def table(self, name):
        path = os.path.join(self.dir, name + ".sta")
        if not os.path.exists(path):
            return None
        codes, rows, decimals = read_table(path)
        if not codes:
            raise ValueError("%s is not written per subbasin (statistics code 2001)" % path)
        if self.codes is None:
            self.codes = codes
        elif codes != self.codes:
            raise ValueError("%s has other subbasins than the first table" % path)
        self.decimals[name] = decimals
        return rows

    def flux(self, name, share=False):
        """The table's sum over the steps after the first; at full precision
        where the run and the first hour wrote the grid's run sum (SHARE:
        over the cells' unglaciated share alone)."""
        rows = self.table(name)
        if rows is None:
            return None
        shared = self.soil_shares is not None and (share or name in self.share_fluxes or
                                                   name.startswith("etr_Layer_"))
        found = self.segment_sum(name, soil=shared)
        if found is None:
            return rows[1:].sum(axis=0)
        self.from_sums.add(name)
        return found

    def segment_sum(self, name, soil=False, glacier=False):
        """Means over each subbasin and the basin of the grid's run sum
        ("NAME.sum") from the first hour's end to the run's, each part's
        weighed by the free (SOIL) or glaciated (GLACIER) share at its
        start; None where a part's sum is not written."""
        sums = [os.path.join(d, name + ".sum") for d in self.ends]
        if self.zones is None or self.first_output is None or not all(os.path.exists(g) for g in sums):
            return None
        nrows, ncols = self.zones.shape
        grids = [read_grid(g, nrows, ncols) for g in sums]
        weights = self.soil_shares if soil else self.glacier_shares if glacier else None
        cell_sum = 0.0
        for k in range(len(grids) - 1):
            part = grids[k + 1] - grids[k]
            cell_sum = cell_sum + (part if weights is None else part * weights[k])
        if self.codes is None:
            self.table("snow_rain")
        cells = np.array([np.sum(self.zones == c) for c in self.codes], dtype=float)
        means = np.array([np.nansum(cell_sum[self.zones == c]) for c in self.codes]) / cells
        return np.append(means, np.sum(means * cells) / np.sum(cells))

    def change(self, name):
        """The table's change from the first step's end to the last."""
        rows = self.table(name)
        return None if rows is None else rows[-1] - rows[0]


def lake_tables(run_dir):
    """Volume, channel inflow, outflow and abstraction (m3 per step) of
    every lake table of the run, by lake code."""
    lakes = {}
    for name in sorted(os.listdir(os.path.join(run_dir, OUTPUT))):
        found = re.fullmatch(r"lake_(\d+)\.txt", name)
        if not found:
            continue
        with open(os.path.join(run_dir, OUTPUT, name)) as table:
            lines = table.read().splitlines()
        column = {h: i for i, h in enumerate(lines[0].split("\t"))}
        # The dated rows; the year-0 rows are the warm-up before the run.
        rows = [l.split("\t") for l in lines if re.match(r"\s*[1-9]\d*\t", l)]
        lakes[int(found.group(1))] = {k: np.array([float(r[column[k]]) for r in rows])
                                      for k in ("V[m3]", "Qin[m3]", "Qout[m3]", "Abstr[m3]", "Spill[m3]",
                                                "Assim[m3]")
                                      if k in column}
    return lakes


def assimilation_terms(run, lakes, lake_mm):
    """The water the data assimilation put into its stores (negative: took
    from them), in mm over each area, by name: the per-subbasin tables of
    its grid rules ("assimilation_<grid>.sta") and the lakes' Assim column
    (lake_mm: the lake's m3 as mm over each area)."""
    found = []
    for name in sorted(os.listdir(run.dir)):
        grid = re.fullmatch(r"(assimilation_.+)\.sta", name)
        if grid:
            found.append(("assimilated %s (%s)" % (grid.group(1)[len("assimilation_"):], grid.group(1)),
                          run.flux(grid.group(1))))
    for code, lake in lakes.items():
        if "Assim[m3]" in lake:
            found.append(("lake %d assimilated (Assim)" % code, lake["Assim[m3]"][1:].sum() * lake_mm[code]))
    return found


def glacier_shares(share_grid, key, control, run, shape):
    """The glaciers' shares of the cells (0..1) at the end of each part of
    the run: as written into each of its output directories under the
    standard grid KEY's "outname", else as read."""
    shares = []
    found = re.search(r"\n\S+\s+%s\s[^\n]*\boutname=(\S+)" % re.escape(key), control)
    for d in run.ends:
        path = os.path.join(d, os.path.basename(found.group(1))) if found else None
        if path and os.path.exists(path):
            shares.append(np.clip(np.nan_to_num(read_grid(path, *shape)), 0.0, 1.0))
        else:
            shares.append(shares[-1] if shares else np.clip(np.nan_to_num(read_ascii_grid(share_grid)), 0.0, 1.0))
    return shares


def resizing_table(run_dir):
    """Name of the soil's table of the water of the glaciers' resizing (the
    SB_2 table's "unsat_sb2" with "_immo"), or None where it is not
    written."""
    return "unsat_sb2_immo" if os.path.exists(os.path.join(run_dir, OUTPUT, "unsat_sb2_immo.sta")) else None


def standard_grid(run_dir, control, name):
    """The file of the standard grid NAME of the control file, or None."""
    found = re.search(r"\n\$basin//(\S+)\s+%s\s" % re.escape(name), control)
    return os.path.join(run_dir, found.group(1)) if found else None


def main(argv):
    args = argv[1:]
    tolerance, subbasin_tolerance, first_output, fluxes, storages = None, None, None, [], []
    middle_output = None
    while any(a.startswith("--") for a in args):
        i = next(i for i, a in enumerate(args) if a.startswith("--"))
        if i + 1 >= len(args):
            raise ValueError("%s without its value" % args[i])
        option, value = args[i], args[i + 1]
        if option == "--tolerance":
            tolerance = float(value)
        elif option == "--subbasin-tolerance":
            subbasin_tolerance = float(value)
        elif option == "--first-output":
            first_output = value
        elif option == "--middle-output":
            middle_output = value
        elif option == "--flux" and re.fullmatch(r"[\w.-]+=[+-]?1", value):
            name, sign = value.split("=")
            fluxes.append((name, int(sign)))
        elif option == "--storage":
            storages.append(value)
        else:
            raise ValueError("unknown option %s %s" % (option, value))
        del args[i:i + 2]
    if len(args) != 2:
        sys.stderr.write("usage: water_balance.py RUN_DIR FIRST_STATE [--first-output DIR] [--middle-output DIR]"
                         " [--tolerance REL]"
                         " [--subbasin-tolerance REL] [--flux TABLE=SIGN ...] [--storage TABLE ...]\n")
        return 2
    run_dir, first_state = args
    first_state = os.path.join(run_dir, first_state)
    settings = control_values(run_dir)
    with open(os.path.join(run_dir, "basin.ctl")) as control:
        control_text = control.read()
    zones = read_ascii_grid(os.path.join(run_dir, "subbasins.asc"))
    cells = zone_cells(zones)
    if middle_output is not None and first_output is None:
        raise ValueError("--middle-output without --first-output")
    run = Run(run_dir, first_output, zones, middle_output)
    share_key = next((k for k in ("GlacierizedCells", "ice_firn") if standard_grid(run_dir, control_text, k)), None)
    if share_key:
        run.glacier_shares = glacier_shares(standard_grid(run_dir, control_text, share_key), share_key, control_text,
                                            run, zones.shape)
        run.soil_shares = [1.0 - g for g in run.glacier_shares]
    # The glaciers lie outside the balance: what melts from them enters it
    # through their linear storages. The rain and melt of the snow on the
    # glacier cells run off with the soil's direct runoff.
    if run.table("snow_rain") is None:
        raise ValueError("no precipitation table snow_rain.sta in %s" % run.dir)
    glacier = glacier_terms(run_dir, run.codes, cells)
    glacier_snow = glacier_snow_terms(run, zones, cells, first_output) if glacier is not None else None
    if glacier_snow is not None:
        # The snow model's cover and the interception below it are those of
        # the rest of the cell.
        run.share_fluxes = SHARE_FLUXES + ("evap_snow", "snow_outflow", "throughfall")
    groundwater_storage = []
    terms = []  # (group, name, values per column), signed as they enter the residual
    info = []  # (name, values per column): printed, not in the residual

    def add(group, name, values, sign):
        if values is None:
            terms.append((group, name + " (not written)", None))
        else:
            terms.append((group, name, sign * values))

    rain, snow = run.flux("snow_rain"), run.flux("snow_snow")
    add("in", "P rain (snow_rain)", rain, 1)
    add("in", "P snow (snow_snow)", snow, 1)
    precipitation = rain + snow
    add("ET", "snow evaporation (evap_snow)", run.flux("evap_snow"), -1)
    add("ET", "interception evaporation (interception_evaporation)", run.flux("interception_evaporation"), -1)
    add("ET", "soil evaporation (evap_real)", run.flux("evap_real"), -1)
    layer = 1
    while os.path.exists(os.path.join(run.dir, "etr_Layer_%d.sta" % layer)):
        add("ET", "transpiration layer %d (etr_Layer_%d)" % (layer, layer), run.flux("etr_Layer_%d" % layer), -1)
        layer += 1
    total = run.flux("etr")
    if total is not None:
        components = -sum(v for g, _, v in terms if g == "ET" and v is not None)
        info.append(("total real ET table (etr) minus the components", total - components))
    if settings["surface_routing"]:
        for name, label in (("qdsr", "direct runoff"), ("qisr", "interflow"), ("qbsr", "base flow")):
            add("runoff", "%s of the surface routing (%s)" % (label, name), run.flux(name), -1)
    else:
        for name, label in (("unsat_qd", "direct runoff"), ("unsat_qi", "interflow"), ("unsat_qb", "base flow")):
            add("runoff", "%s (%s)" % (label, name), run.flux(name), -1)
    if glacier is not None:
        add("runoff", "glacier outflow (glacier_budget.txt)", glacier[3], -1)
    if settings["surface_routing"]:
        add("exchange", "surface water across subbasin borders (sr_border)", run.flux("sr_border"), 1)
    if glacier_snow is not None:
        # The glaciers' own snow is a snow pack of the balance: what leaves it
        # for the glaciers' storages moves within.
        add("ET", "snow evaporation on the glaciers (evap_snow_glacier)", glacier_snow[1], -1)
        add("exchange", "melt of ice and firn into the glaciers' storages (glacier_budget.txt)",
            glacier[0] - glacier[1], 1)
        # The glaciers' evaluation turns their snow into firn, which is ice
        # to the balance.
        add("exchange", "snow on the glaciers turned into firn (glacier_budget.txt)", glacier[4], -1)
    elif glacier is not None:
        add("exchange", "melt of the glaciers into their storages (glacier_budget.txt)", glacier[0], 1)
    if middle_output is not None:
        # The water of the column and the pond of the share of a cell that
        # the glaciers freed (> 0) or covered.
        resizing = resizing_table(run_dir)
        add("exchange", "soil water of the shares that changed side (%s)" % (resizing or "unsat_sb2_immo"),
            run.flux(resizing) if resizing else None, 1)
    if settings["groundwater"]:
        add("exchange", "river infiltration (unsat_gwin)", run.flux("unsat_gwin"), 1)
        # The exfiltration into the rivers is the base flow above.
        info.append(("river exfiltration (unsat_gwex), in the base flow", run.flux("unsat_gwex")))
        budget = groundwater_terms(run_dir, run.codes, 1)
        if budget is None:
            add("exchange", "groundwater flow across subbasin borders and fixed heads", None, -1)
        else:
            for name, values in budget[0]:
                add("exchange", name, values, 1)
            groundwater_storage = budget[1]
            info.extend(budget[2])
    for name, sign in fluxes:
        add("exchange", "%s (%s)" % (name, "in" if sign > 0 else "out"), run.flux(name), sign)
    columns = run.codes + ["basin"]
    area = np.array([cells[c] for c in run.codes] + [sum(cells[c] for c in run.codes)], dtype=float)
    lakes = lake_tables(run_dir)
    lake_storage, lake_mm = [], {}
    volumes = [reservoir_volumes(path) for path in (first_state, os.path.join(run_dir, "storage.txt"))]
    lake_grid = standard_grid(run_dir, control_text, "lake_codes")
    lake_codes = read_ascii_grid(lake_grid) if lakes and lake_grid else None
    for code, lake in lakes.items():
        # The lake's water is the ponding on its cells; its channel inflow
        # and outflow cross the soil's boundary, shared by its cells.
        lake_cells = lake_codes == code
        share = np.array([np.sum(lake_cells & (zones == c)) for c in run.codes], dtype=float) / np.sum(lake_cells)
        cell_area = read_ascii_grid(os.path.join(run_dir, "subbasins.asc"), "cellsize") ** 2
        mm = np.append(share / area[:-1], 1.0 / area[-1]) * 1000.0 / cell_area
        lake_mm[code] = mm
        add("exchange", "lake %d inflow from the channels (Qin)" % code, lake["Qin[m3]"][1:].sum() * mm, 1)
        add("exchange", "lake %d outflow (Qout)" % code, lake["Qout[m3]"][1:].sum() * mm, -1)
        add("exchange", "lake %d abstraction (Abstr)" % code, lake["Abstr[m3]"][1:].sum() * mm, -1)
        # The ponds of the lake's cells hold its water as the soil left it;
        # the reservoir then adds its inflow and takes its outflow: the
        # lake's water at the end of a step is its volume.
        if len(volumes[0]) == len(lakes) == len(volumes[1]):
            k = sorted(lakes).index(code)
            lake_storage.append(("lake %d volume (storage state files)" % code, (volumes[1][k] - volumes[0][k]) * mm))
        else:
            lake_storage.append(("lake %d volume (V)" % code, (lake["V[m3]"][-1] - lake["V[m3]"][0]) * mm))
        if "Spill[m3]" in lake:
            # From the lake's ponds into the soil's direct runoff: inside
            # the subbasin, which books both.
            info.append(("lake %d spill into the runoff (Spill), in the runoff" % code,
                         lake["Spill[m3]"][1:].sum() * mm))
    # The soil's storage tables hold the mean over the sub-steps of a step,
    # not the storage at its end: where the run and the first hour wrote the
    # grids at their end, they give the change.
    changes = {}  # storage changes by table name, for the compartments
    for table, grid, label in (("unsat_sb2", "unsat_grid2.asc", "soil water"),
                               ("unsat_pond", "unsat_grid20.asc", "ponding incl. lakes"),
                               ("interception_storage", "interception_storage.asc", "interception")):
        grids = [os.path.join(d, grid) for d in (first_output, run.dir) if d]
        if len(grids) == 2 and all(os.path.exists(g) for g in grids):
            nrows, ncols = zones.shape
            cell_change = read_grid(grids[1], nrows, ncols) - read_grid(grids[0], nrows, ncols)
            if run.soil_shares is not None and grid in SHARE_STORAGES:
                cell_change = read_grid(grids[1], nrows, ncols) * run.soil_shares[-1] - \
                    read_grid(grids[0], nrows, ncols) * run.soil_shares[0]
            if table == "unsat_pond" and lake_codes is not None:
                cell_change[~np.isnan(lake_codes)] = 0.0
                label = "ponding outside the lakes"
            change = np.array([np.nansum(cell_change[zones == c]) / cells[c] for c in run.codes])
            changes[table] = np.append(change, np.sum(change * area[:-1]) / area[-1])
            add("storage", "%s (%s at the ends)" % (label, grid), changes[table], -1)
        else:
            changes[table] = run.change(table)
            add("storage", "%s (%s)" % (label, table), changes[table], -1)
    for name, values in lake_storage:
        add("storage", name, values, -1)
    snow_name, changes["snow_storage"] = snow_storage_change(run, zones, cells, first_output, glacier_snow is not None)
    add("storage", snow_name, changes["snow_storage"], -1)
    surface = [surface_cells(path, zones) for path in (first_state, os.path.join(run_dir, "storage.txt"))]
    if all(w is not None for w in surface):
        change = np.array([surface[1].get(c, 0.0) - surface[0].get(c, 0.0) for c in run.codes]) / \
            np.array([cells[c] for c in run.codes], dtype=float)
        add("storage", "surface water (storage state files)",
            np.append(change, np.sum(change * area[:-1]) / area[-1]), -1)
    else:
        # The table holds the mean over the sub-steps of a step.
        add("storage", "surface water (sr_storage)", run.change("sr_storage"), -1)
    if re.search(r"\[LayeredSnowModel\]\n[1-9]", control_text):
        label = "snow layers of the soil (snow_layer_swes, snow_layer_swel)"
        stacks = [os.path.join(d, "snow_layer_%s.stk" % k) for d in (first_output, run.dir) if d
                  for k in ("swes", "swel")]
        if len(stacks) == 4 and all(os.path.exists(s) for s in stacks):
            nrows, ncols = zones.shape
            water = [read_stack_sum(s, nrows, ncols) for s in stacks]
            cell_change = water[2] + water[3] - water[0] - water[1]
            change = np.array([np.nansum(cell_change[zones == c]) / cells[c] for c in run.codes])
            add("storage", label, np.append(change, np.sum(change * area[:-1]) / area[-1]), -1)
        else:
            add("storage", label, None, -1)
    for name, values in groundwater_storage:
        add("storage", name, values, -1)
    if glacier is not None:
        add("storage", "glacier's linear storages (glacier_budget.txt)", glacier[2], -1)
    if glacier_snow is not None:
        add("storage", "snow on the glaciers (snow_solid_glacier, snow_liquid_glacier at the ends)",
            glacier_snow[0], -1)
    if settings["groundwater"]:
        add("storage", "groundwater handed to the soil for its next sub-step (unsat_grid17.asc at the ends)",
            pending_handover(run_dir, first_output, zones, run.codes, cells, settings), -1)
    for name in storages:
        add("storage", "%s (storage)" % name, run.change(name), -1)
    end_state = os.path.join(run_dir, "storage.txt")
    # With the surface routing the soil's runoff goes on through the surface
    # routing's zones; the soil's own zones only feed its tables.
    section, label = (("SurfaceRoutingModel", "surface routing") if settings["surface_routing"]
                      else ("unsatzon_model_v2", "soil model"))
    with open(end_state + "_0") as state:
        has_zones = "[%s]" % section in state.read()
    if has_zones:
        water = [transit_water(path, section, settings["substeps"], settings["step"], settings["kelsqd"],
                               settings["kelsqi"], cells) for path in (first_state, end_state)]
        change = np.array([water[1][i + 1] - water[0][i + 1] for i in range(len(run.codes))])
        change = np.append(change, np.sum(change * area[:-1]) / area[-1])
        add("storage", "flow-time zones and linear storages, %s" % label, change, -1)
    for name, values in assimilation_terms(run, lakes, lake_mm):
        add("assimilation", name, values, 1)

    compartments = []

    def compartment(name, parts):
        if all(run.table(table) is not None for _, table, _ in parts):
            # The snow model's cover beside the glaciers' own takes the
            # precipitation of the rest of the cell.
            compartments.append((name, sum(sign * (run.flux(table, glacier_snow is not None) if kind == "flux"
                                                   else changes[table]) for kind, table, sign in parts)))

    compartment("snow pack: P - evap_snow - snow_outflow - change", [
        ("flux", "snow_rain", 1), ("flux", "snow_snow", 1), ("flux", "evap_snow", -1),
        ("flux", "snow_outflow", -1), ("change", "snow_storage", -1)])
    compartment("interception: snow_outflow - evaporation - throughfall - change", [
        ("flux", "snow_outflow", 1), ("flux", "interception_evaporation", -1), ("flux", "throughfall", -1),
        ("change", "interception_storage", -1)])
    residual = sum(v for _, _, v in terms if v is not None)
    width = max(len(name) for _, name, _ in terms) + 2
    print("Water balance after the first step, mm over each area (%d steps)" % (len(run.table("snow_rain")) - 1))
    print("%-*s" % (width, "term") + "".join("%14s" % ("subbasin %d" % c if c != "basin" else c) for c in columns))
    print("%-*s" % (width, "cells") + "".join("%14d" % a for a in area))
    group = None
    for g, name, values in terms:
        if g != group:
            print("-- %s" % g)
            group = g
        if values is None:
            print("%-*s" % (width, name) + "".join("%14s" % "-" for _ in columns))
        else:
            print("%-*s" % (width, name) + "".join("%14.6f" % v for v in values))
    print("%-*s" % (width, "residual") + "".join("%14.6f" % v for v in residual))
    if info or compartments:
        print("-- not in the residual")
        for name, values in info + compartments:
            print("%-*s" % (width, name) + "".join("%14.2e" % v for v in values))
    if np.any(precipitation <= 0.0):
        print("FAIL: no precipitation in a subbasin: the balance has no scale")
        return 1
    relative = residual / precipitation
    print("%-*s" % (width, "residual / P") + "".join("%14.2e" % v for v in relative))
    return check_tolerances(relative, tolerance, subbasin_tolerance)


def check_tolerances(relative, tolerance, subbasin_tolerance):
    """1 when a residual / P (subbasins, then the basin) is beyond its
    tolerance: SUBBASIN_TOLERANCE for the subbasins where given, else
    TOLERANCE; None: not checked."""
    failed = False
    for columns, limit, label in ((relative[:-1], subbasin_tolerance if subbasin_tolerance is not None else tolerance,
                                   "a subbasin"), (relative[-1:], tolerance, "the basin")):
        if limit is not None and np.any(np.abs(columns) > limit):
            print("FAIL: |residual| > %g P in %s" % (limit, label))
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except (OSError, ValueError) as error:
        sys.stderr.write("water_balance.py: %s\n" % error)
        sys.exit(2)
