#!/usr/bin/env python3
"""Makes a tiny catchment for the TOPMODEL program: 3 x 4 cells of 100 m, the
western half subbasin 1, the eastern half subbasin 2 (1 drains into 2), 24
hourly steps of temperature and precipitation at the example basin's
stations, the TOPMODEL soil model with its infiltration stage, and the
channel routing of both subbasins. Land-use and soil tables, the station
files and the grid writer come from the example basin's maker.

Usage: topmodel_basin.py MAKE_BASIN OUTPUT_DIR [--evapotranspiration] [--without-meteo] [--hours N]
       [--first-hour K] [--read-storage FLAG] [--m M] [--without-routing] [--snow] [--storage NAME]
       [--lake READGRIDS]
--evapotranspiration switches the example basin's evapotranspiration on;
--without-meteo leaves the run without meteorological input (one step, its
water a standard grid of 0.5 mm); --hours sets the length of the station
files and the end of the model time, 24 by default; --first-hour starts the
model time K hours later (a run that goes on from an earlier one);
--read-storage sets the soil model's start-from-state flag (its state grids
are in output/, its storage file is --storage, output/state.txt by default,
relative to OUTPUT_DIR); --m sets the recession
parameter of both subbasins; --without-routing switches the routing off;
--snow switches on the example basin's snow model; --lake makes one cell of
subbasin 2 a lake with its reservoir at the outlet, with READGRIDS the lake
model's readgrids switch (the grids a TOPMODEL lake needs: lake_codes,
max_ponding_storage in m, ponding_storage_top and ponding_storage).
"""

import datetime
import os
import sys

NROWS, NCOLS = 3, 4
# Elevation falls to the south-east corner, the outlet of subbasin 2.
DEM = [[512.0, 508.0, 505.0, 503.0],
       [509.0, 505.0, 502.0, 500.0],
       [506.0, 502.0, 499.0, 496.0]]
ZONES = [[1, 1, 2, 2]] * NROWS
# Topographic index (ln(a / tan b)) of every cell: wettest along the valley.
TOPO_INDEX = [[5.0, 6.5, 6.0, 7.5],
              [5.5, 7.0, 6.5, 8.5],
              [6.0, 7.5, 7.0, 9.5]]
# Flow times to the subbasin outlet in seconds: 0, 1, 2 or 3 hours.
FLOW_TIMES = [[7200.0, 3600.0, 10800.0, 7200.0],
              [3600.0, 0.0, 7200.0, 3600.0],
              [3600.0, 0.0, 3600.0, 0.0]]
CHANNEL = "kh=2 kv=5 Bm=5 Bv=20 Tm=2 Mm=30 Mv=15 I=0.01 L=400 AE=0.06"
# The lake's one cell, in subbasin 2, and its ponding room in m.
LAKE_CELL = (1, 2)
LAKE_DEPTH = 2.0


def load(path):
    import importlib
    sys.path.insert(0, os.path.dirname(os.path.abspath(path)))
    return importlib.import_module(os.path.splitext(os.path.basename(path))[0])


# The first step ends at 01:00 on 1 June 2020.
START = datetime.datetime(2020, 6, 1, 1)


def clock(moment):
    """Hour (1..24, 24 ending the day), day, month and year of a step end."""
    if moment.hour == 0:
        moment -= datetime.timedelta(days=1)
        return 24, moment.day, moment.month, moment.year
    return moment.hour, moment.day, moment.month, moment.year


def write_station_file(mb, path, name, hours):
    heads = "YY\tMM\tDD\tHH\t"
    lines = ["%s at %d stations" % (name, len(mb.STATIONS)),
             heads + "\t".join("%.1f" % z for _, _, z in mb.STATIONS),
             heads + "\t".join("%.1f" % x for x, _, _ in mb.STATIONS),
             heads + "\t".join("%.1f" % y for _, y, _ in mb.STATIONS),
             "hourly values, time stamp at the end of the hour"]
    for hour in range(hours):
        hh, day, month, year = clock(START + datetime.timedelta(hours=hour))
        values = "\t".join("%g" % mb.station_values(name, hour, s) for s in range(len(mb.STATIONS)))
        lines.append("%d\t%d\t%d\t%d\t%s" % (year, month, day, hh, values))
    with open(path, "w", newline="\n") as out:
        out.write("\n".join(lines) + "\n")


def grid_file(mb, out_dir, name, rows, decimals):
    mb.write_ascii_grid(os.path.join(out_dir, name), mb.np.array(rows, dtype=float), decimals)
    return "$basin//" + name


def control_text(mb, out_dir, meteo, hours, evapotranspiration=False, first_hour=0, read_storage=0, m="0.01",
                 routing=True, snow=False, storage="output/state.txt", lake=None):
    mb.NROWS, mb.NCOLS, mb.CELLSIZE = NROWS, NCOLS, 100.0
    mb.MODEL_HOURS = hours
    mb.METEO_INPUTS = ["temperature", "precipitation"] if meteo else []
    # The example's showers of its second afternoon fall in hours 7 to 12
    # of every second day.
    station_values = mb.station_values
    mb.station_values = lambda name, hour, station: station_values(
        name, hour % 48 + 30 if name == "precipitation" else hour, station)
    mb.write_station_file = lambda path, name: write_station_file(mb, path, name, hours)
    landuse = [[mb.LANDUSE_GRASSLAND, mb.LANDUSE_FOREST, mb.LANDUSE_GRASSLAND, mb.LANDUSE_SETTLEMENT]] * NROWS
    soil = [[mb.SOIL_SANDY_LOAM, mb.SOIL_LOAM, mb.SOIL_LOAM, mb.SOIL_SANDY_LOAM]] * NROWS
    end = START + datetime.timedelta(hours=hours - 1)
    o = "$basin//output/"
    parts = [
        "# A catchment of 3 x 4 cells for the TOPMODEL program.\n",
        "$set $basin = %s/\n" % out_dir,
        "\n" + mb.section_output_interval(None, out_dir),
        "\n[output_list]\n2\n1\n2\n",
        "\n" + mb.section_coordinates(None, out_dir),
        "\n" + mb.section_meteo_data_count(None, out_dir),
        "\n" + mb.section_meteo_names(None, out_dir),
        "\n[model_time]\n%d\n%d\n%d\n%d\n" % clock(START + datetime.timedelta(hours=first_hour))
        + "%d\n%d\n%d\n%d\n" % clock(end),
        "\n[zone_grid]\n%s\n" % grid_file(mb, out_dir, "subbasins.asc", ZONES, 0),
        "\n[elevation_model]\n%s\n" % grid_file(mb, out_dir, "dem.asc", DEM, 2),
        "\n[standard_grids]\n%d   number of standard grids\n" % ((7 if meteo else 8) + (4 if lake is not None else 0))
        + (lake_grids(mb, out_dir) if lake is not None else "")
        + "%s   landuse   1\n" % grid_file(mb, out_dir, "landuse.asc", landuse, 0)
        + "%s   soil_types   1\n" % grid_file(mb, out_dir, "soil.asc", soil, 0)
        + "$basin//subbasins.asc   zonegrid_soilmodel   1\n"
        + "%s   topographic_faktor   1\n" % grid_file(mb, out_dir, "topo_index.asc", TOPO_INDEX, 2)
        + "%s   flow_times   1\n" % grid_file(mb, out_dir, "flow_times.asc", FLOW_TIMES, 1)
        + "$basin//soil_storage.asc   soil_storage   1 readcode=0 defaultValue=0.6\n"
        + "$basin//albedo.asc   albedo   1 readcode=0 defaultValue=0.2\n"
        # Without input the soil model's water comes from a grid.
        + ("" if meteo else "$basin//rain.asc   precipitation   1 readcode=0 defaultValue=0.5\n"),
        "\n[variable_grids]\n0\n",
        "\n" + mb.section_region_transition_distance(None, out_dir),
        "\n" + mb.section_substance_transport(None, out_dir),
        "\n" + mb.section_landuse_table(None, out_dir),
        "\n" + mb.section_soil_table(None, out_dir),
        "\n[radiation_correction]\n0   off\n60\n",
        "\n" + mb.section_precipitation_correction(None, out_dir),
        "\n" + (mb.section_evapotranspiration(None, out_dir) if evapotranspiration
                else "[evapotranspiration]\n0   off\n60\n"),
        "\n[interception_model]\n0   off\n60\n",
        "\n" + (mb.section_snow_model(snow_basin(mb), out_dir) if snow
                else "[snow_model]\n0   snow model off\n60\n"),
        "\n" + soil_section(o, read_storage, m, "$basin//" + storage),
        "\n[infiltration_model]\n1   infiltration on\n60   time step\n"
        "%sinfex.asc\n3\n%sinfex.sta 1001\n%ssatmark.asc\n0\n0.2   macropore share\n" % (o, o, o),
        "\n[routing_model]\n%d module switch: routing without comparison\n60 time interval in minutes\n"
        % (1 if routing else 0) +
        "1.0 1000.0 20 2 smallest and largest specific discharge, table rows, parts of a step\n"
        "%sqgko.sta 2001 routed discharge table and its write code\n"
        "observed_none.txt observed discharge (absent)\n"
        "0 column descriptors\n0 offset of the efficiency criteria\n"
        "TG 2 (AE=0.12, AT=0.06)\nOL 1 (%s)\n%sEND of the routing descriptions\n"
        % (o, CHANNEL, "SP 1 (file = lake_1.txt V0 = 5000 C0 = 0)\n" if lake is not None else "")
        + ("" if lake is None else
           "\n[lake_model]\n1 flow control parameter\n1 initialization method\n3 b\n4 c\n"
           "%d readgrids for lakes\n\n[abstraction_rule_reservoir_1]\n2\n0 0\n1e7 5\n" % lake),
        "\n" + mb.section_meteo_inputs(None, out_dir),
        "\n[special_output]\n1\n60\nnumfiles = 1;\n{\nheader = topmodel_points;\nfilename = points.txt;\n"
        "entity {\n  ID = soil_storage;\n  Symbol = SB;\n  Xcoords = %s;\n  Ycoords = %s;\n}\n}\n"
        % (" ".join("%.1f" % (mb.XLLCORNER + 50.0 + 100.0 * c) for c in (0, 3)),
           " ".join("%.1f" % (mb.YLLCORNER + 50.0) for _ in (0, 3))),
    ]
    return "".join(parts)


def lake_grids(mb, out_dir):
    codes = [[mb.NODATA] * NCOLS for _ in range(NROWS)]
    room = [[0.0] * NCOLS for _ in range(NROWS)]
    r, c = LAKE_CELL
    codes[r][c], room[r][c] = 1.0, LAKE_DEPTH
    return ("%s   lake_codes   0\n" % grid_file(mb, out_dir, "lake.asc", codes, 0)
            + "%s   max_ponding_storage   0\n" % grid_file(mb, out_dir, "max_ponding.asc", room, 2)
            + "$basin//ponding_top.asc   ponding_storage_top   1 readcode=0 defaultValue=0\n"
            + "$basin//ponding.asc   ponding_storage   1 readcode=0 defaultValue=0\n")


def snow_basin(mb):
    """The example's snow pack on this catchment's elevations."""
    class Basin:
        dem = mb.np.array(DEM, dtype=float)
        mask = mb.np.ones((NROWS, NCOLS), dtype=bool)
    return Basin()


def soil_section(o, read_storage, m, storage):
    # The six state grids are written at the end, for a run that goes on.
    grids = "".join("%s%s.asc\n%d\n" % (o, name, code) for name, code in
                    (("sd", 3), ("suz", 3), ("sif", 3), ("sbia", 3), ("nfkia", 3), ("ssp", 3), ("qd", 0),
                     ("qi", 0)))
    tables = "".join("%s%s.sta 1001\n" % (o, name) for name in
                     ("qd", "qi", "qb", "qbb", "qges", "sb", "suz", "sif", "sd"))
    parameters = ["%s %s" % (m, m), "1e-5 1e-5", "1 1", "0.5 0.5", "10 10", "2 2", "100 100", "0.1 0.1", "0 0",
                  "1 1", "0.2 0.2", "5 5", "0.5 0.5", "0.2 0.2"]
    return ("[soil_model]\n1   module switch\n60   time step\n1   method\n" + grids + o + "peak.asc\n" + tables
            + "1 2   codes\n" + "".join(p + "\n" for p in parameters)
            + "%d   read storage\n%s\n" % (read_storage, storage))


def main(argv):
    args = argv[1:]
    evapotranspiration = "--evapotranspiration" in args
    without_meteo = "--without-meteo" in args
    without_routing = "--without-routing" in args
    snow = "--snow" in args
    values = {"--hours": "24", "--first-hour": "0", "--read-storage": "0", "--m": "0.01",
              "--storage": "output/state.txt", "--lake": None}
    for option in values:
        if option in args:
            values[option] = args[args.index(option) + 1]
            del args[args.index(option):args.index(option) + 2]
    hours, first_hour = int(values["--hours"]), int(values["--first-hour"])
    args = [a for a in args if a not in ("--without-meteo", "--evapotranspiration", "--without-routing", "--snow")]
    if len(args) != 2 or hours < 1 or not 0 <= first_hour < hours:
        sys.stderr.write("usage: topmodel_basin.py MAKE_BASIN OUTPUT_DIR [--evapotranspiration] [--without-meteo]"
                         " [--hours N] [--first-hour K] [--read-storage FLAG] [--m M] [--without-routing]"
                         " [--snow] [--storage NAME] [--lake READGRIDS]\n")
        return 2
    mb = load(args[0])
    out_dir = os.path.abspath(args[1])
    os.makedirs(os.path.join(out_dir, "output"), exist_ok=True)
    with open(os.path.join(out_dir, "basin.ctl"), "w", newline="\n") as out:
        out.write(control_text(mb, out_dir, meteo=not without_meteo, hours=hours,
                               evapotranspiration=evapotranspiration, first_hour=first_hour,
                               read_storage=int(values["--read-storage"]), m=values["--m"],
                               routing=not without_routing, snow=snow, storage=values["--storage"],
                               lake=None if values["--lake"] is None else int(values["--lake"])))
    print(os.path.join(out_dir, "basin.ctl"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
