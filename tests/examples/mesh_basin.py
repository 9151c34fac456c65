#!/usr/bin/env python3
"""Makes the example basin with its meteorological inputs on a station mesh
of 4 x 3 stations turned by 15 degrees, written at every step: temperature by
cubic splines plus an elevation gradient from a second station file
(method 8), precipitation bilinearly (method 5). The mesh covers part of the
basin; the cells beyond it take the inverse-distance value.

Usage: mesh_basin.py MAKE_BASIN OUTPUT_DIR
"""

import importlib
import math
import os
import sys

ANGLE = math.radians(15.0)
ORIGIN = (600.0, -200.0)  # of the mesh, from the grid origin (m)
SPACING = (1100.0, 1150.0)  # m
COLUMNS, ROWS = 4, 3


def load(path):
    sys.path.insert(0, os.path.dirname(os.path.abspath(path)))
    return importlib.import_module(os.path.splitext(os.path.basename(path))[0])


def mesh_stations(mb):
    """(x, y, altitude, column, row) of every station, bottom row first."""
    stations = []
    for j in range(ROWS):
        for i in range(COLUMNS):
            u, v = ORIGIN[0] + i * SPACING[0], ORIGIN[1] + j * SPACING[1]
            x = mb.XLLCORNER + u * math.cos(ANGLE) - v * math.sin(ANGLE)
            y = mb.YLLCORNER + u * math.sin(ANGLE) + v * math.cos(ANGLE)
            stations.append((round(x, 1), round(y, 1), 450.0 + 20.0 * j, i, j))
    return stations


def value(kind, hour, station):
    """Sea-level temperature with a daily cycle and its gradient per metre;
    showers on the second afternoon, one station dry."""
    _, _, _, i, j = station
    if kind == "temperature":
        cycle = math.sin((hour % 24 - 9.0) / 24.0 * 2.0 * math.pi)
        return round(16.5 + 5.0 * cycle + 0.4 * i - 0.3 * j, 2)
    if kind == "gradient":
        return round(-0.0065 + 0.0004 * (i - j), 5)
    if 36 <= hour < 42 and (i, j) != (1, 1):
        return round(1.0 + 0.5 * i + 0.25 * j, 2)
    return 0.0


def write_station_file(mb, path, kind, stations):
    heads = "YY\tMM\tDD\tHH\t"
    lines = ["%s at %d mesh stations" % (kind, len(stations)),
             heads + "\t".join("%.1f" % s[2] for s in stations),
             heads + "\t".join("%.1f" % s[0] for s in stations),
             heads + "\t".join("%.1f" % s[1] for s in stations),
             "hourly values, time stamp at the end of the hour"]
    for hour in range(mb.MODEL_HOURS):
        day, hh = 1 + hour // 24, hour % 24 + 1
        values = "\t".join("%g" % value(kind, hour, s) for s in stations)
        lines.append("2020\t6\t%d\t%d\t%s" % (day, hh, values))
    with open(path, "w", newline="\n") as out:
        out.write("\n".join(lines) + "\n")


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: mesh_basin.py MAKE_BASIN OUTPUT_DIR\n")
        return 2
    mb = load(argv[1])
    meteo_inputs = mb.section_meteo_inputs

    def on_the_mesh(basin, out_dir):
        sections = meteo_inputs(basin, out_dir)  # the basin's own station files stay unused
        stations = mesh_stations(mb)
        for kind in ("temperature", "gradient", "precipitation"):
            write_station_file(mb, os.path.join(out_dir, "mesh_%s.txt" % kind), kind, stations)
        changes = {
            "temperature": [
                ("1        interpolation method: inverse distance weighting",
                 "8        interpolation method: cubic splines plus gradient"),
                ("$basin//temperature.txt   station file",
                 "$basin//mesh_temperature.txt   station file: values\n$basin//mesh_gradient.txt   gradients"),
            ],
            "precipitation": [
                ("1        interpolation method: inverse distance weighting",
                 "5        interpolation method: bilinear"),
                ("$basin//precipitation.txt   station file", "$basin//mesh_precipitation.txt   station file"),
            ],
        }
        parts = sections.split("[")
        for k, part in enumerate(parts):
            name = part.split("]", 1)[0]
            for old, new in changes.get(name, []) + [
                    ("0        grid write code: no grid output", "2        grid write code: every step, dated")]:
                if name and old not in part:
                    raise ValueError("no line %r in the section of %s" % (old, name))
                part = part.replace(old, new)
            parts[k] = part
        return "[".join(parts)

    mb.CONTROL_SECTIONS = [on_the_mesh if s is meteo_inputs else s for s in mb.CONTROL_SECTIONS]
    return mb.main([argv[0], argv[2]])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
