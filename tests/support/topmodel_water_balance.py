#!/usr/bin/env python3
"""Water balance of one run of the TOPMODEL program (tarvelvco64) from its
grids, tables and storage state files, per subbasin and for the basin, in mm
over the area:

    residual = P - ET - runoff - storage change

The balance runs from the end of the first step to the end of the run, as
the balance of the other programs does (water_balance.py): the stores after
the first step come from the storage state file of a run of the first step
alone (FIRST_OUTPUT/state.txt), those at the end from the run's own
(RUN_DIR/output/state.txt). Both files hold every store at full precision:
per cell the root zone's filling SB and its capacity nFK (the land-use
section), the inactive store SBia with its capacity nFKia, the drainage
store SUZ and the interflow store SIF; per subbasin the mean saturation
deficit, the flow-time zones and the direct-flow (and delayed base-flow)
linear stores. The soil's stores count as deficits, as the model moves
water between them: the root zone holds -(1 - SB) nFK, the inactive store
-(1 - SBia) nFKia, the saturated zone -SD (its subbasin mean); a linear
store whose outflow is Q holds Q e / (1 - e), e = exp(-dt / k).

Fluxes: a grid's run sum ("NAME.sum") of the run less that of the first
hour, at full precision: P (snow_rain, snow_snow), evapotranspiration
(etr_Layer_<l>, evap_real, evap_snow, interception_evaporation when the
interception runs), interflow (qi). The direct runoff
and the base flow exist per subbasin only: their tables ("qd.sta", "qb.sta",
base flow and delayed base flow) hold one line, the sum over each run's
steps, rounded once to 5 decimals. The snow pack and the interception
store come from their grids ("snow_solid.asc", "snow_liquid.asc",
"interception_storage.asc") in both output directories.

Every cell weighs the same (the catchment has no "RelCellArea"). Lake and
glacier cells ("lake_codes", "ice_firn") hold no soil: the saturated zone
and the delayed base flow lie under the other cells, their share of the
subbasin. The glaciers' melt, linear storages and outflow come from their
budget ("glacier_budget.txt"); a lake's channel inflow, outflow,
abstraction and volume from its table ("lake_N.txt"), booked in the
subbasin of its cells.

Below the residual the script prints, not in it: the total ET and runoff
tables against their components, and the balance of each compartment
(snow pack, leaves, soil column, runoff concentration), which tells where a
residual arises.

Usage: topmodel_water_balance.py RUN_DIR FIRST_OUTPUT [--tolerance REL] [--without TERM]
--without leaves a term out (a check that the balance notices it).
Exits 1 when |residual| > REL * P for the basin or a subbasin.
"""

import math
import os
import re
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from water_balance import glacier_terms, lake_tables, read_ascii_grid, read_grid, read_table, standard_grid  # noqa: E402

OUTPUT = "output"
STATE = "state.txt"


def soil_stores(path):
    """The TOPMODEL stores of a storage state file: ({code: {"QD", "QBB",
    "deficit", "zones": [value sums of flow-time zones 1..Zmax]}},
    {(row, column): {store: value}}) with the cells' SB, SD, SUZ, SIF, SBia,
    nFKia and the land-use section's nFK."""
    with open(path) as state:
        lines = state.read().splitlines()
    at = lines.index("[soil_model]")
    codes = [int(float(c)) for c in lines[at + 2].split("\t")[:-1]]
    full = lines.index("(stores at full precision)", at)
    subbasins, row = {}, full + 1
    zmax = {int(m.group(1)): int(m.group(2)) for m in
            (re.fullmatch(r"(\d+) (\d+) \(zone \d+ and maxzeit\)", l) for l in lines[at:full]) if m}
    for index, code in enumerate(codes, 1):
        fields = lines[row].split()
        if not lines[row].endswith("(QD, QBB, mean deficit, runoff[%d])" % index):
            raise ValueError("%s: no stores of subbasin %d at line %d" % (path, index, row + 1))
        zones = [float(lines[row + 1 + z].split()[1]) for z in range(zmax[index])]
        subbasins[code] = {"QD": float(fields[0]), "QBB": float(fields[1]), "deficit": float(fields[2]),
                           "runoff": float(fields[3]), "zones": zones}
        row += zmax[index] + 1
    head = re.fullmatch(r"(\d+) \(cells: row column SB SD SUZ SIF SBia nFKia SSP SBold\)", lines[row])
    if not head:
        raise ValueError("%s: no cell stores at line %d" % (path, row + 1))
    names = ("SB", "SD", "SUZ", "SIF", "SBia", "nFKia", "SSP", "SBold")
    cells = {}
    for line in lines[row + 1:row + 1 + int(head.group(1))]:
        values = line.split()
        cells[(int(values[0]), int(values[1]))] = dict(zip(names, map(float, values[2:])))
    capacity = next(i for i, l in enumerate(lines) if l.endswith("(cells: row column available_soil_moisture)"))
    for line in lines[capacity + 1:capacity + 1 + int(lines[capacity].split()[0])]:
        r, c, value = line.split()
        cells[(int(r), int(c))]["nFK"] = float(value)
    return subbasins, cells


def recession_minutes(text):
    """Step (minutes) of the soil's recession factors, the method and, per
    subbasin in the order of the parameter columns, k_ELS_QD and k_ELS_QBB
    in minutes, from the control file."""
    soil = text[text.index("[soil_model]\n"):]
    lines = soil.split("\n")
    step = float(lines[2].split()[0])
    method = int(lines[3].split()[0])
    infiltration = re.search(r"\[infiltration_model\]\n(\d+)[^\n]*\n([\d.]+)", text)
    if infiltration and infiltration.group(1) != "0":
        # The infiltration section's interval replaces the soil's.
        step = float(infiltration.group(2))
    codes_line = next(i for i, l in enumerate(lines) if l.endswith("codes"))

    def minutes(k):
        hours = [float(v) for v in lines[codes_line + k].split()]
        return [60.0 * v if v >= 0.001 else 60.0 for v in hours]

    return step, method, minutes(4), minutes(7)


class Balance:
    """The run's and the first hour's outputs in columns of the subbasin
    codes and the basin."""

    def __init__(self, run_dir, first_output):
        self.dirs = (first_output, os.path.join(run_dir, OUTPUT))
        self.zones = read_ascii_grid(os.path.join(run_dir, "subbasins.asc"))
        self.codes = sorted(int(c) for c in np.unique(self.zones[~np.isnan(self.zones)]))
        self.cells = np.array([np.sum(self.zones == c) for c in self.codes], dtype=float)

    def per_area(self, means):
        """Subbasin means and their area-weighted basin mean."""
        means = np.asarray(means, dtype=float)
        return np.append(means, np.sum(means * self.cells) / np.sum(self.cells))

    def cell_means(self, grid):
        return self.per_area([np.nansum(grid[self.zones == c]) / n for c, n in zip(self.codes, self.cells)])

    def grid_sum(self, name):
        """A grid's sum over the steps after the first, or None."""
        paths = [os.path.join(d, name + ".sum") for d in self.dirs]
        if not all(os.path.exists(p) for p in paths):
            return None
        nrows, ncols = self.zones.shape
        return self.cell_means(read_grid(paths[1], nrows, ncols) - read_grid(paths[0], nrows, ncols))

    def table_sum(self, name):
        """A per-subbasin table's one line of the run less the first
        hour's, or None."""
        lines = []
        for d in self.dirs:
            path = os.path.join(d, name + ".sta")
            if not os.path.exists(path):
                return None
            codes, rows, _ = read_table(path)
            if codes != self.codes or len(rows) != 1:
                raise ValueError("%s is not one line per subbasin (code 4000 + steps)" % path)
            lines.append(rows[0][:-1])
        return self.per_area(lines[1] - lines[0])

    def store_change(self, value):
        """Change of VALUE(stores of a state file) from the first hour to
        the end of the run."""
        return value(soil_stores(os.path.join(self.dirs[1], STATE))) - \
            value(soil_stores(os.path.join(self.dirs[0], STATE)))

    def cell_store(self, formula):
        def value(stores):
            cells = stores[1]
            grid = np.full(self.zones.shape, np.nan)
            for (r, c), s in cells.items():
                grid[r - 1, c - 1] = formula(s)
            return self.cell_means(grid)
        return self.store_change(value)

    def subbasin_store(self, formula):
        return self.store_change(lambda stores: self.per_area([formula(stores[0][c], c) for c in self.codes]))

    def grid_change(self, *names):
        """Change of the sum of the grids NAME.asc of the output
        directories."""
        nrows, ncols = self.zones.shape
        water = [sum(read_grid(os.path.join(d, name + ".asc"), nrows, ncols) for name in names) for d in self.dirs]
        return self.cell_means(water[1] - water[0])

def main(argv):
    args = argv[1:]
    tolerance, without = None, []
    while any(a.startswith("--") for a in args):
        i = next(i for i, a in enumerate(args) if a.startswith("--"))
        if i + 1 >= len(args):
            raise ValueError("%s without its value" % args[i])
        if args[i] == "--tolerance":
            tolerance = float(args[i + 1])
        elif args[i] == "--without":
            without.append(args[i + 1])
        else:
            raise ValueError("unknown option %s" % args[i])
        del args[i:i + 2]
    if len(args) != 2:
        sys.stderr.write("usage: topmodel_water_balance.py RUN_DIR FIRST_OUTPUT [--tolerance REL] [--without TERM]\n")
        return 2
    run_dir, first_output = args
    with open(os.path.join(run_dir, "basin.ctl")) as control:
        step, method, kelsqd, kelsqbb = recession_minutes(control.read())
    b = Balance(run_dir, first_output)
    column = {c: i for i, c in enumerate(b.codes)}
    terms = []  # (group, name, values), signed as they enter the residual
    info = []  # (name, values): printed, not in the residual

    def add(group, name, values, sign):
        key = re.split(r"[ ,]", re.findall(r"\(([^)]*)\)", name)[-1])[0]
        if key in without:
            terms.append((group, name + " (left out)", None))
        elif values is None:
            terms.append((group, name + " (not written)", None))
        else:
            terms.append((group, name, sign * values))

    def value(name):
        """A term as it enters the residual; 0 when left out."""
        found = next(v for _, n, v in terms if n.startswith(name))
        return 0.0 if found is None else found

    rain, snow = b.grid_sum("snow_rain"), b.grid_sum("snow_snow")
    add("in", "P rain (snow_rain)", rain, 1)
    add("in", "P snow (snow_snow)", snow, 1)
    precipitation = rain + snow
    layer = 1
    while os.path.exists(os.path.join(b.dirs[1], "etr_Layer_%d.sum" % layer)):
        add("ET", "transpiration layer %d (etr_Layer_%d)" % (layer, layer), b.grid_sum("etr_Layer_%d" % layer), -1)
        layer += 1
    add("ET", "soil evaporation (evap_real)", b.grid_sum("evap_real"), -1)
    add("ET", "snow evaporation (evap_snow)", b.grid_sum("evap_snow"), -1)
    interception = os.path.exists(os.path.join(b.dirs[1], "interception_storage.asc"))
    if interception:
        add("ET", "interception evaporation (interception_evaporation)", b.grid_sum("interception_evaporation"), -1)
    evapotranspiration = -sum(v for g, _, v in terms if g == "ET" and v is not None)
    total = b.grid_sum("etr")
    if total is not None:
        info.append(("total real ET (etr) minus its components", total - evapotranspiration))
    direct, interflow, base = b.table_sum("qd"), b.grid_sum("qi"), b.table_sum("qb")
    add("runoff", "direct runoff (qd.sta)", direct, -1)
    add("runoff", "interflow (qi, the cells' grid)", interflow, -1)
    add("runoff", "base flow and delayed base flow (qb.sta)", base, -1)
    with open(os.path.join(run_dir, "basin.ctl")) as control:
        control_text = control.read()
    cells = dict(zip(b.codes, b.cells))
    glacier = glacier_terms(run_dir, b.codes, cells)
    glacier_outflow = 0.0
    if glacier is not None:
        add("runoff", "glacier outflow (glacier_budget.txt)", glacier[3], -1)
        add("in", "melt of the glaciers into their storages (glacier_budget.txt)", glacier[0], 1)
        glacier_outflow = glacier[3]
    runoff_table, interflow_table = b.table_sum("qges"), b.table_sum("qi")
    if runoff_table is not None:
        info.append(("total runoff (qges.sta) minus its components",
                     runoff_table - direct - interflow - base - glacier_outflow))
    if interflow_table is not None:
        info.append(("interflow table (qi.sta) minus interflow and base flow", interflow_table - interflow - base))

    add("storage", "root zone, -(1 - SB) nFK (SB nFK)", b.cell_store(lambda s: -(1.0 - s["SB"]) * s["nFK"]), -1)
    add("storage", "inactive soil moisture, -(1 - SBia) nFKia (SBia nFKia)",
        b.cell_store(lambda s: -(1.0 - s["SBia"]) * s["nFKia"]), -1)
    add("storage", "drainage store (SUZ)", b.cell_store(lambda s: s["SUZ"]), -1)
    add("storage", "interflow store (SIF)", b.cell_store(lambda s: s["SIF"]), -1)
    # The cells without soil: a lake's or a glacier's.
    no_soil = np.zeros(b.zones.shape, dtype=bool)
    for name in ("lake_codes", "ice_firn"):
        path = standard_grid(run_dir, control_text, name)
        if path is not None:
            no_soil |= ~np.isnan(read_ascii_grid(path))
    soil_share = {c: np.sum((b.zones == c) & ~no_soil) / cells[c] for c in b.codes}
    add("storage", "saturated zone, -mean deficit over the soil's share (SD)",
        b.subbasin_store(lambda s, c: -s["deficit"] * soil_share[c]), -1)
    add("storage", "flow-time zones of the direct runoff (zones)",
        b.subbasin_store(lambda s, c: sum(s["zones"][1:]) / cells[c]), -1)

    def linear(k):
        e = math.exp(-step / k)
        return e / (1.0 - e)

    add("storage", "direct-runoff linear store (QD)",
        b.subbasin_store(lambda s, c: s["QD"] * linear(kelsqd[column[c]])), -1)
    if method == 2:
        add("storage", "delayed base-flow linear store (QBB)",
            b.subbasin_store(lambda s, c: s["QBB"] * linear(kelsqbb[column[c]]) * soil_share[c]), -1)
    if glacier is not None:
        add("storage", "glacier's linear storages (glacier_budget.txt)", glacier[2], -1)
    lake_grid = standard_grid(run_dir, control_text, "lake_codes")
    for code, lake in lake_tables(run_dir).items():
        # The lake's water is the pond on its cells.
        lake_cells = read_ascii_grid(lake_grid) == code
        share = np.array([np.sum(lake_cells & (b.zones == c)) for c in b.codes], dtype=float) / np.sum(lake_cells)
        cell_area = read_ascii_grid(os.path.join(run_dir, "subbasins.asc"), "cellsize") ** 2
        mm = b.per_area(share / b.cells) * 1000.0 / cell_area
        add("storage", "lake %d volume (V)" % code, (lake["V[m3]"][-1] - lake["V[m3]"][0]) * mm, -1)
        add("runoff", "lake %d outflow (Qout)" % code, lake["Qout[m3]"][1:].sum() * mm, -1)
        add("runoff", "lake %d abstraction (Abstr)" % code, lake["Abstr[m3]"][1:].sum() * mm, -1)
        add("in", "lake %d inflow from the channels (Qin)" % code, lake["Qin[m3]"][1:].sum() * mm, 1)
    if interception:
        add("storage", "interception store (interception_storage)", b.grid_change("interception_storage"), -1)
    add("storage", "snow pack (snow_solid, snow_liquid)", b.grid_change("snow_solid", "snow_liquid"), -1)

    # The compartments from the top: the snow pack, the leaves, the soil
    # column with the runoff concentration.
    outflow, throughfall = b.grid_sum("snow_outflow"), b.grid_sum("throughfall")
    if outflow is not None:
        info.append(("snow pack: P - evap_snow - snow_outflow - change",
                     precipitation + value("snow evaporation") - outflow + value("snow pack")))
    soil_input = outflow
    if interception and outflow is not None and throughfall is not None:
        info.append(("leaves: snow_outflow - evaporation - throughfall - change",
                     outflow + value("interception evaporation") - throughfall + value("interception store")))
        soil_input = throughfall
    if soil_input is not None:
        soil = [v for g, n, v in terms if g != "in" and v is not None and
                not n.startswith(("snow", "interception"))]
        info.append(("soil column and runoff: input - ET - runoff - change", soil_input + sum(soil)))
    entering = b.grid_sum("qd")
    if entering is not None and direct is not None:
        info.append(("runoff concentration: qd grid - qd.sta - zones and store change",
                     entering - direct + value("flow-time zones") + value("direct-runoff linear store")))

    residual = sum(v for _, _, v in terms if v is not None)
    columns = b.codes + ["basin"]
    width = max(len(name) for name in [n for _, n, _ in terms] + [n for n, _ in info]) + 2
    print("TOPMODEL water balance after the first step, mm over each area")
    print("%-*s" % (width, "term") + "".join("%14s" % ("subbasin %d" % c if c != "basin" else c) for c in columns))
    print("%-*s" % (width, "cells") + "".join("%14d" % a for a in list(b.cells) + [sum(b.cells)]))
    group = None
    for g, name, values in terms:
        if g != group:
            print("-- %s" % g)
            group = g
        print("%-*s" % (width, name) + "".join("%14s" % "-" if values is None else "%14.6f" % v
                                               for v in (values if values is not None else columns)))
    print("%-*s" % (width, "residual") + "".join("%14.2e" % v for v in residual))
    if info:
        print("-- not in the residual")
        for name, values in info:
            print("%-*s" % (width, name) + "".join("%14.2e" % v for v in values))
    scaled = precipitation > 0.0
    relative = np.where(scaled, residual / np.where(scaled, precipitation, 1.0), np.inf)
    print("%-*s" % (width, "residual / P") + "".join("%14.2e" % v for v in relative))
    unwritten = [n for _, n, _ in terms if n.endswith("(not written)")]
    beyond = [str(c) for c, r in zip(columns, relative) if tolerance is not None and not abs(r) <= tolerance]
    if unwritten:
        print("FAIL: not written: %s" % ", ".join(unwritten))
    if beyond:
        # No precipitation leaves the balance without a scale.
        print("FAIL: |residual| > %g P in %s" % (tolerance, ", ".join(beyond)))
    return 1 if unwritten or beyond else 0

if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except (OSError, ValueError, KeyError, StopIteration) as error:
        sys.stderr.write("topmodel_water_balance.py: %s\n" % error)
        sys.exit(2)
