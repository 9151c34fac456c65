#!/usr/bin/env python3
"""Writes a control file for the TOPMODEL program (tarvelvco64) on a basin made
by examples/make_basin.py --all-models, so that both soil models run on the
same cells: the same grids, stations, tables and models around the soil
(meteorological interpolation, radiation correction, evapotranspiration,
interception, snow, routing), the TOPMODEL soil model with its infiltration
stage in place of the Richards soil and what hangs on it. The topographic
index ln(a / tan b) comes from the basin's elevation model (D8 flow
accumulation), and its outputs go to topmodel_output/ beside output/.

Usage: topmodel_bench_basin.py BASIN_DIR
Writes BASIN_DIR/topmodel.ctl and BASIN_DIR/topmodel_one_step.ctl, the same
run ending after its first step (the cost of a run without its steps).
"""

import os
import re
import sys

import numpy as np

OUTPUT = "$basin//topmodel_output/"
# Sections of the basin's control file taken as they are.
KEPT = ["output_interval", "output_list", "coordinates", "meteo_data_count", "meteo_names", "model_time",
        "zone_grid", "elevation_model", "region_transition_distance", "substance_transport", "landuse_table",
        "soil_table", "radiation_correction", "precipitation_correction", "evapotranspiration",
        "interception_model", "snow_model"]
METEO = ["temperature", "precipitation", "wind_speed", "air_humidity", "sunshine_duration"]
# A slope below this counts as this (tan b), so that flats get a finite index.
SMALLEST_SLOPE = 0.001
# TOPMODEL parameters, the same for every subbasin, one line each.
PARAMETERS = ["0.01", "1e-5", "1", "0.5", "10", "2", "100", "0.1", "0", "1", "0.2", "5", "0.5", "0.2"]


def sections(text):
    """Each "[name]" section of a control file with its lines, in order."""
    found, name = {}, None
    for line in text.splitlines(keepends=True):
        match = re.match(r"\[([^\]]+)\]", line)
        if match:
            name = match.group(1)
            found[name] = ""
        if name is not None:
            found[name] += line
    return found


def read_grid(path):
    with open(path) as f:
        head = dict(f.readline().split()[:2] for _ in range(6))
        values = np.loadtxt(f)
    return {key.lower(): float(value) for key, value in head.items()}, values


def write_grid(path, head, values):
    with open(path, "w", newline="\n") as out:
        for key in ("ncols", "nrows", "xllcorner", "yllcorner", "cellsize", "nodata_value"):
            out.write("%-14s%s\n" % (key, repr(head[key]) if key not in ("ncols", "nrows") else int(head[key])))
        np.savetxt(out, values, fmt="%.3f", delimiter=" ")


def topographic_index(dem, mask, cellsize):
    """ln(a / tan b): a the area draining through a cell per unit contour
    length (D8 steepest descent), tan b the steepest drop to a neighbour."""
    rows, cols = dem.shape
    padded = np.pad(np.where(mask, dem, np.inf), 1, constant_values=np.inf)
    steepest = np.zeros(dem.shape)
    receiver = np.full(dem.shape, -1, dtype=np.int64)
    index = np.arange(rows * cols).reshape(rows, cols)
    padded_index = np.pad(index, 1, constant_values=-1)
    for dr in (-1, 0, 1):
        for dc in (-1, 0, 1):
            if dr == 0 and dc == 0:
                continue
            neighbour = padded[1 + dr:1 + dr + rows, 1 + dc:1 + dc + cols]
            slope = (dem - neighbour) / (cellsize * np.hypot(dr, dc))
            better = slope > steepest
            steepest = np.where(better, slope, steepest)
            receiver = np.where(better, padded_index[1 + dr:1 + dr + rows, 1 + dc:1 + dc + cols], receiver)
    area = np.where(mask, cellsize * cellsize, 0.0).ravel()
    down = receiver.ravel()
    for cell in np.argsort(-np.where(mask, dem, -np.inf).ravel(), kind="stable"):
        if not mask.flat[cell]:
            break
        if down[cell] >= 0:
            area[down[cell]] += area[cell]
    specific = area.reshape(dem.shape) / cellsize
    return np.log(np.where(mask, specific / np.maximum(steepest, SMALLEST_SLOPE), 1.0))


def soil_section(codes):
    grids = "".join("%s%s.asc\n%d\n" % (OUTPUT, name, code) for name, code in
                    (("sd", 3), ("suz", 3), ("sif", 3), ("sbia", 3), ("nfkia", 3), ("ssp", 3), ("qd", 0),
                     ("qi", 0)))
    tables = "".join("%s%s.sta 1001\n" % (OUTPUT, name) for name in
                     ("qd", "qi", "qb", "qbb", "qges", "sb", "suz", "sif", "sd"))
    values = "".join(" ".join([value] * len(codes)) + "\n" for value in PARAMETERS)
    return ("[soil_model]\n1   module switch\n60   time step\n1   method\n" + grids + OUTPUT + "peak.asc\n" + tables
            + " ".join(str(code) for code in codes) + "   codes\n" + values
            + "0   read storage\n%sstate.txt\n" % OUTPUT)


def one_step(model_time):
    """The [model_time] section with the end set to the start's step."""
    lines = model_time.splitlines(keepends=True)
    values = [i for i, line in enumerate(lines) if re.match(r"\s*-?\d", line)]
    for start, end in zip(values[:4], values[4:8]):
        lines[end] = re.sub(r"-?\d+", lines[start].split()[0], lines[end], count=1)
    return "".join(lines)


def main(argv):
    if len(argv) != 2:
        sys.stderr.write("usage: topmodel_bench_basin.py BASIN_DIR\n")
        return 2
    basin = os.path.abspath(argv[1])
    with open(os.path.join(basin, "basin.ctl")) as f:
        text = f.read()
    found = sections(text)
    head, zones = read_grid(os.path.join(basin, "subbasins.asc"))
    _, dem = read_grid(os.path.join(basin, "dem.asc"))
    mask = zones != head["nodata_value"]
    index = topographic_index(dem, mask, head["cellsize"])
    write_grid(os.path.join(basin, "topo_index.asc"), head, np.where(mask, index, head["nodata_value"]))
    os.makedirs(os.path.join(basin, "topmodel_output"), exist_ok=True)
    codes = sorted(int(code) for code in np.unique(zones[mask]))

    # The routing without the lake of the Richards basin: subbasins in a chain.
    routing = "".join(line for line in found["routing_model"].splitlines(keepends=True)
                      if not line.startswith("SP "))
    points = re.search(r"Xcoords = [^;]*;\s*Ycoords = [^;]*;", found["special_output"]).group(0)
    parts = ["# The TOPMODEL program on the benchmark basin; made by scripts/topmodel_bench_basin.py.\n",
             re.search(r"^\$set \$basin = .*\n", text, re.M).group(0)]
    parts += ["\n" + found[name] for name in KEPT[:8]]
    parts.append("\n[standard_grids]\n7   number of standard grids\n"
                 "$basin//landuse.asc   landuse   1\n"
                 "$basin//soil.asc   soil_types   1\n"
                 "$basin//subbasins.asc   zonegrid_soilmodel   1\n"
                 "$basin//topo_index.asc   topographic_faktor   1\n"
                 "$basin//flow_times.asc   flow_times   1\n"
                 "$basin//soil_storage.asc   soil_storage   1 readcode=0 defaultValue=0.6\n"
                 "$basin//albedo.asc   albedo   1 readcode=0 defaultValue=0.2\n")
    parts.append("\n[variable_grids]\n0\n")
    parts += ["\n" + found[name] for name in KEPT[8:]]
    parts.append("\n" + soil_section(codes))
    parts.append("\n[infiltration_model]\n1   infiltration on\n60   time step\n"
                 "%sinfex.asc\n3\n%sinfex.sta 1001\n%ssatmark.asc\n0\n0.2   macropore share\n"
                 % (OUTPUT, OUTPUT, OUTPUT))
    parts.append("\n" + routing)
    parts += ["\n" + found[name] for name in METEO]
    parts.append("\n[special_output]\n1\n60\nnumfiles = 1;\n{\nheader = topmodel_points;\nfilename = points.txt;\n"
                 "entity {\n  ID = soil_storage;\n  Symbol = SB;\n  %s\n}\n}\n" % points)
    control = "".join(parts).replace("$basin//output/", OUTPUT)
    for name, text in (("topmodel.ctl", control),
                       ("topmodel_one_step.ctl", control.replace(found["model_time"], one_step(found["model_time"])))):
        with open(os.path.join(basin, name), "w", newline="\n") as out:
            out.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
