#!/usr/bin/env python3
"""Mutations of the example basin that a hostile or careless user could make.

Each case copies the basin, changes one thing (a value made nan, inf,
+-1e300, -1 or a huge count in the control file, a table, a grid or a
station file; a deleted section; a truncated, empty or garbage file) and runs
the program. A case must end within its time and memory, either with status
0 and no nan or inf in any output, or with its FATAL text (naming the file
and the entry or line) on the console and in the diagnostics file, and its
code. Exit statuses are what the shell reports: the code's lowest eight bits.

Usage: hostile_corpus.py MAKE_BASIN PROGRAM CORPUS_DIR WORK_DIR [--topmodel TOPMODEL_BASIN TARVELVCO64]
                         [--mpiexec MPIEXEC PROCESSES] [NAME_PATTERN]
The cases of "expects ranges" are refused by the range checks of the tables
and of the process models' settings. With --topmodel the cases of "TOPMODEL
settings" mutate the TOPMODEL catchment of TOPMODEL_BASIN and run TARVELVCO64.
The cases of "impossible values" mutate the example basin, or its variant
with every model on, with values that no basin can hold. The cases of "range
neighbours" put every key of the older range tables just outside its bounds,
in all three basins. With --mpiexec every
case runs under MPIEXEC -n PROCESSES (PROGRAM is then tarvelmpi64).
"""

import concurrent.futures
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import time

make_basin, program, corpus, work = sys.argv[1:5]
options = sys.argv[5:]
topmodel_basin = topmodel_program = None
if options[:1] == ["--topmodel"]:
    topmodel_basin, topmodel_program = options[1:3]
    options = options[3:]
launcher = []
if options[:1] == ["--mpiexec"]:
    launcher = [options[1], "-n", options[2]]
    options = options[3:]
pattern = re.compile(options[0]) if options else None
EXPECT_RANGES = True

# Under AddressSanitizer a run is several times slower and its shadow memory
# needs terabytes of address space: the limits are those of the normal build.
# A wrapper script that starts the MPI program names it in TARVEL_MPI_PROGRAM.
SANITIZED = b"__asan_init" in subprocess.run(["nm", os.environ.get("TARVEL_MPI_PROGRAM") or program],
                                             capture_output=True).stdout
TIME_LIMIT = 60.0 if SANITIZED else 10.0
MEMORY_LIMIT_KB = 200 * 1024

OK = None  # status 0, no nan or inf in any output
BASE = os.path.join(work, "base")
ALL_MODELS_BASE = os.path.join(work, "all-models-base")
TOPMODEL_BASE = os.path.join(work, "topmodel-base")


# ------------------------------------------------------------------ mutations
def path(case, name):
    return os.path.join(case, name)


def read(case, name):
    with open(path(case, name), encoding="latin-1") as f:
        return f.read()


def write(case, name, text):
    mode = "wb" if isinstance(text, bytes) else "w"
    with open(path(case, name), mode, **({} if mode == "wb" else {"encoding": "latin-1"})) as f:
        f.write(text)


def replace(name, old, new):
    """The first occurrence of old in the file becomes new."""
    def mutate(case):
        text = read(case, name)
        assert old in text, (name, old)
        write(case, name, text.replace(old, new, 1))
    return mutate


def ctl(old, new):
    return replace("basin.ctl", old, new)


def delete_section(section):
    """The section from its header to the next header is gone."""
    def mutate(case):
        text = read(case, "basin.ctl")
        start = text.index("[" + section + "]")
        end = text.find("\n[", start)
        write(case, "basin.ctl", text[:start] + (text[end + 1:] if end >= 0 else ""))
    return mutate


def insert_before(section, lines):
    """Lines put in front of a section's header."""
    return ctl("[" + section + "]", lines + "[" + section + "]")


def section_body(section, body):
    """The section's lines after its header become body."""
    def mutate(case):
        text = read(case, "basin.ctl")
        start = text.index("[" + section + "]")
        end = text.index("\n[", start) + 1
        write(case, "basin.ctl", text[:start] + "[" + section + "]\n" + body + "\n" + text[end:])
    return mutate


def cell(name, row, column, value):
    """Cell (row, column), from 1, of an ASCII grid with a six-line header."""
    def mutate(case):
        lines = read(case, name).split("\n")
        cells = lines[5 + row].split()
        cells[column - 1] = value
        lines[5 + row] = " ".join(cells)
        write(case, name, "\n".join(lines))
    return mutate


def header(name, key, value):
    """A value of an ASCII grid's header."""
    def mutate(case):
        lines = read(case, name).split("\n")
        for k in range(6):
            if lines[k].split()[0].lower() == key:
                lines[k] = key + "\t" + value
        write(case, name, "\n".join(lines))
    return mutate


def content(name, data):
    def mutate(case):
        write(case, name, data)
    return mutate


def truncated(name, fraction):
    """The file cut after this share of its bytes (mid-line)."""
    def mutate(case):
        data = open(path(case, name), "rb").read()
        write(case, name, data[:int(len(data) * fraction)])
    return mutate


def station(name, line, column, value):
    """Token column (from 1) of line (from 1) of a station file."""
    def mutate(case):
        lines = read(case, name).split("\n")
        tokens = lines[line - 1].split("\t")
        tokens[column - 1] = value
        lines[line - 1] = "\t".join(tokens)
        write(case, name, "\n".join(lines))
    return mutate


def topmodel_parameter(row, values):
    """Parameter line row (from 0: m, Tkorr, ...) of the TOPMODEL soil
    model's table, one value per listed subbasin code."""
    def mutate(case):
        lines = read(case, "basin.ctl").split("\n")
        at = lines.index("1 2   codes") + 1 + row
        lines[at] = values
        write(case, "basin.ctl", "\n".join(lines))
    return mutate


def each(*mutations):
    def mutate(case):
        for m in mutations:
            m(case)
    return mutate


def from_corpus(name, target):
    def mutate(case):
        shutil.copy(os.path.join(corpus, name), path(case, target))
    return mutate


def soil_section_from_corpus(name):
    def mutate(case):
        section_body("soil_table", open(os.path.join(corpus, name)).read())(case)
    return mutate


def irrigation_repro(name):
    """An irrigation table of one rule from the fuzz corpus, switched on."""
    def mutate(case):
        rule = "".join(open(os.path.join(corpus, name)).readlines()[1:])
        section_body("irrigation", "1 irrigation on\n60\n")(case)
        ctl("[radiation_correction]", "[irrigation_table]\n1\n" + rule + "\n[radiation_correction]")(case)
    return mutate


GARBAGE = bytes((i * 167 + 13) % 256 for i in range(3000))

# A GIF of 8000 x 8000 pixels in 28 bytes, and one of 4 x 4 with no pixels.
GIF_HUGE = b"GIF89a\x40\x1f\x40\x1f\x80\0\0\0\0\0\xff\xff\xff\x21\xf9\x04\x01\0\0\0\0\x3b"
GIF_EMPTY = b"GIF89a\x04\0\x04\0\x80\0\0\0\0\0\xff\xff\xff\x3b"


def short_binary_dem(case):
    head = [24, 17, 3480000, 5260000, 100, -9999, 0, 0, 0, 0, 0, 0]
    write(case, "dem.asc", struct.pack("12f", *head) + struct.pack("10f", *([500.0] * 10)))


# ---------------------------------------------------------------------- cases
# (name, mutation, expectation): OK, or (status, text[, rows]); "{b}" in the
# text stands for the case's basin directory; rows maps output tables to a
# row that a run ended by the fault must have written before it ended.
STATION_FILES = ["temperature.txt", "precipitation.txt", "wind_speed.txt", "air_humidity.txt",
                 "sunshine_duration.txt"]

CONTROL_FILE = [
    ("control-file-empty", content("basin.ctl", b""), (17, "[output_interval]")),
    ("control-file-garbage", content("basin.ctl", GARBAGE), (17, "undefined symbol at line 1:")),
    # Cut in the unsaturated zone's section: the meteorological inputs are gone.
    ("control-file-truncated", truncated("basin.ctl", 0.5), (17, "error in control file, [temperature]; (EOF)not found!")),
    ("symbol-doubling", each(from_corpus("ctrlsymbols/repro-doubling-values.ctl", "basin.ctl")),
     (17, "value of symbol $r longer than 299 characters at line 33:")),
    ("output-control-0", ctl("24   output control", "0   output control"),
     (17, "[output_interval], output control: 0 is outside 1 to 2147483647")),
    ("output-control--5", ctl("24   output control", "-5   output control"),
     (17, "[output_interval], output control: -5 is outside 1 to 2147483647")),
    ("output-control-nan", ctl("24   output control", "nan   output control"),
     (17, "error in control file, output control; not found!")),
    ("output-control-huge", ctl("24   output control", "2147483647   output control"), OK),
    ("min-to-int-end-nan", ctl("0    min_to_int_end", "nan    min_to_int_end"),
     (17, "[output_interval], minutes from the time stamp to the end of the interval: nan is outside 0 to 527040")),
    ("min-to-int-end-inf", ctl("0    min_to_int_end", "inf    min_to_int_end"),
     (17, "[output_interval], minutes from the time stamp to the end of the interval: inf is outside 0 to 527040")),
    ("min-to-int-end--1", ctl("0    min_to_int_end", "-1    min_to_int_end"), OK),
    ("output-list-huge", ctl("[output_list]\n3", "[output_list]\n2147483647"),
     (17, "error in control file, codes in output-list; not found!")),
    ("output-list--1", ctl("[output_list]\n3", "[output_list]\n-1"), OK),
    ("latitude-nan", ctl("47.45   geographic", "nan   geographic"),
     (17, "[coordinates], geographic latitude: nan is outside -90 to 90")),
    ("latitude-1e300", ctl("47.45   geographic", "1e300   geographic"),
     (17, "[coordinates], geographic latitude: 1e+300 is outside -90 to 90")),
    ("latitude--1", ctl("47.45   geographic", "-1   geographic"), OK),
    ("longitude-inf", ctl("8.62    geographic", "inf    geographic"),
     (17, "[coordinates], geographic longitude: inf is outside -180 to 180")),
    ("meridian--1e300", ctl("15.0    reference", "-1e300    reference"),
     (17, "[coordinates], reference meridian: -1e+300 is outside -180 to 180")),
    ("time-shift-nan", ctl("0       time shift", "nan       time shift"),
     (17, "[coordinates], time shift of data time to lokal time: nan is outside -24 to 24")),
    ("meteo-count-huge", ctl("5   meteorological inputs", "2147483647   meteorological inputs"),
     (17, "error in control file, meteorological name (at most 200 characters) in [meteo_names]")),
    ("meteo-count--1", ctl("5   meteorological inputs", "-1   meteorological inputs"),
     (17, "error in control file, number of meteorological variables; not found!")),
    ("start-hour--1", ctl("1      starting hour", "-1      starting hour"),
     (17, "[model_time], start hour: -1 is outside 0 to 8784")),
    ("end-year-huge", ctl("2020   end year", "9223372036854775807   end year"),
     (17, "[model_time], end year: 9223372036854775807 is outside 1 to 9999")),
    ("start-year-nan", ctl("2020   starting year", "nan   starting year"),
     (17, "error in control file, starting year in ; defaultsnot found!")),
    ("end-before-start", ctl("1      end day\n6      end month", "1      end day\n5      end month"),
     (21, "[model_time]: the end 1.5.2020 24:0 lies before the start 1.6.2020 1:0: the model period is empty")),
    ("transition-distance--1e300", ctl("2000   transition distance", "-1e300   transition distance"),
     (17, "[region_transition_distance], transition distance: -1e+300 is outside 0 to inf")),
    ("standard-grids-huge", ctl("6   number of standard grids", "2147483647   number of standard grids"),
     (12, "no free grid in memory,(max. 1000)!")),
    ("standard-grids--1", ctl("6   number of standard grids", "-1   number of standard grids"),
     (17, "error in control file, counter/number of grids ; defaultsnot found!")),
    ("tracers-huge", ctl("0   number of tracers", "2147483647   number of tracers"),
     (58, "not more than 9 tracer species are allowed at one time")),
]

# Every section of the control file that a run needs, deleted.
DELETED_SECTIONS = [
    ("no-" + section, delete_section(section), (status, text))
    for section, status, text in [
        ("output_interval", 17, "[output_interval]"),
        ("output_list", 17, "[output_list]"),
        ("coordinates", 17, "[coordinates]"),
        ("meteo_names", 17, "[meteo_names]"),
        ("model_time", 17, "[model_time]"),
        ("zone_grid", 17, "[zone_grid]"),
        ("elevation_model", 17, "[elevation_model]"),
        ("standard_grids", 17, "[standard_grids]"),
        ("landuse_table", 17, "[landuse_table]"),
        ("soil_table", 17, "[soil_table]"),
        ("radiation_correction", 17, "[radiation_correction]"),
        # The soil model then lacks the potential transpiration.
        ("evapotranspiration", 33, "pot_transpiration0 not found in memory,"),
        ("snow_model", 17, "[snow_model]"),

        ("temperature", 17, "[temperature]"),

    ]
]

GRIDS = [
    # Elevations no ground has in a basin cell, and a model of 50 m cells
    # that covers a quarter of the zone grid.
    *[("elevation-" + value, cell("dem.asc", 15, 20, value),
       (22, "grid {b}/dem.asc, row 15, column 20: " + value + " is no number")) for value in ["nan", "inf"]],
    *[("elevation-" + value, cell("dem.asc", 15, 20, value),
       (22, "elevation model {b}/dem.asc, row 15, column 20: " + shown + " is not an elevation between -11000 and 9000 m"))
      for value, shown in [("-1e300", "-1e+300"), ("1e300", "1e+300")]],
    ("elevation--1", cell("dem.asc", 15, 20, "-1"), OK),
    ("elevation-cellsize", replace("dem.asc", "cellsize\t100.000000", "cellsize\t50.000000"),
     (22, "does not cover the zone grid {b}/subbasins.asc (40 x 30 cells of cellsize 100 from 3480000, 5260000)")),
    ("elevation-short-binary", short_binary_dem,
     (22, "error reading (irregular) float  grid {b}/dem.asc: the file ends before the 24 x 17 values of its header")),
    ("elevation-header", from_corpus("gridread/repro-header-40000-float.bin", "dem.asc"),
     (22, "error reading (irregular) float  grid {b}/dem.asc: the file ends before the 40000 x 40000 values of its header")),
    ("elevation-gif-huge", content("dem.asc", GIF_HUGE),
     (22, "error reading GIF {b}/dem.asc (a file of 28 bytes cannot hold 8000 x 8000 pixels)")),
    ("elevation-gif-empty", content("dem.asc", GIF_EMPTY),
     (22, "error reading GIF {b}/dem.asc (the image data end after 0 of the 4 x 4 pixels)")),
    ("elevation-truncated", truncated("dem.asc", 0.5), (22, "{b}/dem.asc")),
    ("elevation-empty", content("dem.asc", b""), (22, "{b}/dem.asc")),
    ("elevation-garbage", content("dem.asc", GARBAGE), (22, "{b}/dem.asc")),
    ("zone-grid-header", from_corpus("gridread/repro-header-40000-ascii.asc", "subbasins.asc"),
     (22, "invalid grid header in {b}/subbasins.asc: ncols 40000, nrows 40000, cellsize 1")),
    *[("zone-" + value, cell("subbasins.asc", 15, 20, value),
       (22, "grid {b}/subbasins.asc, row 15, column 20: " + value + " is no number")) for value in ["nan", "inf"]],
    *[("zone-" + value, cell("subbasins.asc", 15, 20, value), (3, "invalid zone code in {b}/subbasins.asc!"))
      for value in ["1e300", "-1e300", "-1"]],
    ("zone-truncated", truncated("subbasins.asc", 0.5), (22, "{b}/subbasins.asc")),
    ("zone-empty", content("subbasins.asc", b""), (22, "{b}/subbasins.asc")),
    ("zone-garbage", content("subbasins.asc", GARBAGE), (22, "{b}/subbasins.asc")),
    *[("zone-" + key + "-" + value, header("subbasins.asc", key, value), (22, "{b}/subbasins.asc"))
      for key, value in [("ncols", "-1"), ("nrows", "nan"), ("cellsize", "0"), ("cellsize", "-100"),
                         ("cellsize", "nan"), ("xllcorner", "inf"), ("yllcorner", "1e300"), ("nodata_value", "nan")]],
    *[(name + "-" + value, cell(name + ".asc", 15, 20, value),
       (22, "grid {b}/" + name + ".asc, row 15, column 20: " + value + " is no number"))
      for name in ["landuse", "soil"] for value in ["nan", "-inf"]],
    *[("landuse-" + value, cell("landuse.asc", 15, 20, value),
       (31, "land use " + shown + " in grid {b}/landuse.asc (landuse)"))
      for value, shown in [("1e300", "1e+300"), ("-1", "-1")]],
    ("soil--1e300", cell("soil.asc", 15, 20, "-1e300"), (32, "soil type -1e+300 in grid {b}/soil.asc (soil_types)")),
    ("soil-truncated", truncated("soil.asc", 0.3), (22, "{b}/soil.asc")),
    ("landuse-garbage", content("landuse.asc", GARBAGE), (22, "{b}/landuse.asc")),
    ("snow-storage-nan", cell("snow_solid.asc", 15, 20, "nan"),
     (22, "grid {b}/snow_solid.asc, row 15, column 20: nan is no number")),
    ("snow-storage-inf", cell("snow_total.asc", 15, 20, "inf"),
     (22, "grid {b}/snow_total.asc, row 15, column 20: inf is no number")),
]

STATIONS = [
    ("station-count", replace("temperature.txt", "425.0\n", "425.0\t400.0\n"),
     (49, "station data file {b}/temperature.txt of temperature: the header declares 5 stations, but the record of "
          "1.6.2020 1:0 holds 4 values")),
    ("station-count-huge", replace("temperature.txt", "425.0\n", "425.0" + "\t400.0" * 200001 + "\n"),
     (49, "the header declares 200005 stations, but the record of 1.6.2020 1:0 holds 4 values")),
    *[("station-altitude-" + value, station("temperature.txt", 2, 6, value),
       (49, "station data file {b}/temperature.txt, line 2, station 2, altitude: " + shown + " is outside -11000 to 9000"))
      for value, shown in [("nan", "nan"), ("1e300", "1e+300"), ("-inf", "-inf")]],
    ("station-x-inf", station("temperature.txt", 3, 5, "inf"),
     (49, "station data file {b}/temperature.txt, line 3, station 1, x coordinate: inf is outside -1e+09 to 1e+09")),
    ("station-y--1e300", station("precipitation.txt", 4, 8, "-1e300"),
     (49, "station data file {b}/precipitation.txt, line 4, station 4, y coordinate: -1e+300 is outside")),
    # Values that are no measurement count as missing.
    *[("station-value-" + name + "-" + value, station(name, 7, 6, value), OK)
      for name in ["temperature.txt", "precipitation.txt", "wind_speed.txt"]
      for value in ["nan", "inf", "1e300", "-1e300"]],
    ("station-value--1", station("precipitation.txt", 9, 5, "-1"), OK),
    ("station-values-all-missing", each(*[station("temperature.txt", 6, k, "-9999") for k in range(5, 9)]), OK),
    ("station-date-shifted", station("wind_speed.txt", 10, 4, "7"), (52, "wind_speed")),
    ("station-truncated-header", truncated("temperature.txt", 0.03), (51, "{b}/temperature.txt")),
    # The last record, cut short, has another date than the other inputs':
    # the rows of the hours before stay in the tables.
    ("station-truncated-records", truncated("air_humidity.txt", 0.5),
     (52, "error in date columns of air_humidity",
      {"etp.sta": "2020\t 6\t 1\t 9\t", "unsat_gwn.sta": "2020\t 6\t 1\t 9\t", "points.txt": "2020\t6\t1\t9\t"})),
    ("station-empty", content("sunshine_duration.txt", b""), (51, "{b}/sunshine_duration.txt")),
    ("station-garbage", content("precipitation.txt", GARBAGE), (51, "{b}/precipitation.txt")),
    ("station-missing", lambda case: os.remove(path(case, "wind_speed.txt")), (49, "{b}/wind_speed.txt")),
]

METEO_SECTIONS = [
    ("idw-weight-nan", ctl("2        idw weight", "nan        idw weight"),
     (17, "[temperature], idw-weight: nan is not a finite number")),
    ("idw-max-distance--1e300", ctl("5000     maximum distance", "-1e300     maximum distance"),
     (17, "[temperature], maximum distance: -1e+300 is outside 0 (excluded) to 1e+15")),
    ("idw-nodata--1", ctl("999      nodata value", "-1      nodata value"),
     (17, "[temperature], nodata value: -1 is outside 0 to 1e+30")),
    ("meteo-scaling-inf", ctl("1.0      scaling factor", "inf      scaling factor"),
     (17, "[temperature], scaling factor: inf is not a finite number")),
    ("meteo-limit-nan", ctl("-100     lower limit", "nan     lower limit"),
     (17, "[temperature], lower limit of results: nan is not a finite number")),
    ("meteo-method-99", ctl("1        interpolation method", "99        interpolation method"),
     (17, "error in control file, grid write code for result grid in ; temperaturenot found!")),
    ("radiation-substeps", ctl("4    sub-steps per step", "1000000000    sub-steps per step"),
     (17, "[radiation_correction], number of splittings: 1000000000 is outside 1 to 3600")),
    ("radiation-substeps-0", ctl("4    sub-steps per step", "0    sub-steps per step"),
     (17, "number of splittings for radiation_correction must be at least 1")),
    ("radiation-steps--1", ctl("1    computed every step", "-1    computed every step"),
     (17, "number if timesteps for radiation_correction must be at least 1")),
    ("radiation-tkorr-nan", ctl("1.0  temperature change", "nan  temperature change"),
     (17, "[radiation_correction], scaling factor for Tkorr: nan is not a finite number")),
    ("groundwater-substeps", insert_before("radiation_correction", "[soil_surface_groundwater_substeps]\n1000000000\n\n"),
     (17, "[soil_surface_groundwater_substeps], sub step counter: 1000000000 is outside 1 to 86400")),
]

TABLES = [
    ("irrigation-interval-int64-max", irrigation_repro("irrigtab/repro-interval-int64-max.txt"),
     (29, "irrigation rule \"starting from 1 1 with 5 mm to 12 31 with 5 mm every 9223372036854775807 day\" of "
          "irrigation type 1: an interval of 9223372036854775807 days is longer than the year of 366 days")),
    ("irrigation-repeats-int32-max", irrigation_repro("irrigtab/repro-repeats-int32-max.txt"),
     (29, "irrigation rule \"starting from 1 1 with 5 mm 2147483647 times every 1 days\" of irrigation type 1: "
          "2147483647 events are more than the 366 days of the year")),
    ("soil-layers", soil_section_from_corpus("soiltable/repro-layers-10000000.txt"),
     (29, "Soil table code 7: 10000000 layers are more than the 1000 a soil type may have")),
    ("irrigation-count-huge", each(irrigation_repro("irrigtab/repro-interval-int64-max.txt"),
                                   ctl("[irrigation_table]\n1\n", "[irrigation_table]\n2147483647\n")),
     (29, "irrigation")),
    ("landuse-garbage-line", ctl("  IntercepCap = 0.35;", "  IntercepCap = 0.35;\n\x8f\x12\x9c zq"),
     (29, "landuse table [landuse_table], line ")),
    ("soil-garbage-line", ctl("  MacroDepth = 0.8;", "  MacroDepth = 0.8;\n\x8f\x12\x9c zq"), (29, "[soil_table]")),
    ("landuse-count-huge", ctl("3   number of land uses", "2147483647   number of land uses"), (29, "landuse")),
    ("soil-count-huge", ctl("2   number of soil types", "2147483647   number of soil types"),
     (30, "soil table [soil_table]: the count asks for 2147483647 entries, but only 2 come before the next section "
          "header [irrigation]")),
]

# Values that only the range checks of the tables and of the process models'
# settings refuse.
EXPECTS_RANGES = [
    ("soil-ksat-inf", ctl("ksat = 5.0e-6", "ksat = inf"), (29, "ksat")),
    ("soil-ksat--1", ctl("ksat = 5.0e-6", "ksat = -1"), (29, "ksat")),
    ("soil-theta-sat-nan", ctl("theta_sat = 0.43", "theta_sat = nan"), (29, "theta_sat")),
    ("soil-thickness--1e300", ctl("thickness = 0.1", "thickness = -1e300"), (29, "thickness")),
    ("soil-alpha-0", ctl("alpha = 3.6", "alpha = 0"), (29, "alpha")),
    ("soil-n-1", ctl("Par_n = 1.56", "Par_n = 1"), (29, "Par_n")),
    ("landuse-lai-nan", ctl("LAI = 0.5 1.0", "LAI = nan 1.0"), (29, "LAI")),
    ("landuse-albedo-1e300", ctl("Albedo = 0.15", "Albedo = 1e300"), (29, "Albedo")),
    ("landuse-intercep-nan", ctl("IntercepCap = 0.2;", "IntercepCap = nan;"), (29, "IntercepCap")),
    ("snow-ddf-nan", ctl("2.5   DDF", "nan   DDF"), (17, "[snow_model]")),
    ("snow-t0r-inf", ctl("0.5   T0R", "inf   T0R"), (17, "[snow_model]")),
    ("evapotranspiration-amplitude-nan", ctl("8000   scale height", "nan   scale height"), (10, "[evapotranspiration]")),
    ("unsatzon-kelsqd-nan", ctl("2\t2\t2   kelsqd", "nan\t2\t2   kelsqd"), (10, "kelsqd[1]: nan is not a finite number")),
    ("unsatzon-groundwater-level-1e300", ctl("0.5   initial groundwater level", "1e300   initial groundwater level"),
     (17, "[unsatzon_model], ini_gw_level: 1e+300 is outside -10000 to 10000")),
    # Read by the soil model from a section of its own name.
    ("heat-transfer-nan", ctl("-0.007\n", "nan\n"), (17, "[heat_transfer], dTModLapseRate: nan is not a finite number")),
    # One pause for each of the listed codes 1 and 3.
    *[("silting-rain-pause-" + value, ctl("2 2 2   minimum rain pause", pauses + "   minimum rain pause"),
       (10, "[SiltingUpModel], RainPause[%d]: %s is outside 0 to inf" % (code, value)))
      for value, pauses, code in [("nan", "nan 2", 1), ("-1", "2 -1", 3), ("inf", "inf 2", 1)]],
    ("silting-rain-pause-0", ctl("2 2 2   minimum rain pause", "0 0 0   minimum rain pause"), OK),
]

# The TOPMODEL soil model's parameter lines (two subbasins), each refused
# as written: m and Tkorr below their bounds with their own message and
# code 1, the rest by the range of the line with code 10. The recession
# times take any value below their bound (under 0.001 h one hour).
TOPMODEL_SETTINGS = [
    ("topmodel-m-0", topmodel_parameter(0, "0 0.01"), (1, "recession parameter m for subbasin 1 is negative! (0)")),
    ("topmodel-m-nan", topmodel_parameter(0, "0.01 nan"), (1, "recession parameter m for subbasin 2 is negative! (nan)")),
    ("topmodel-tkorr--1", topmodel_parameter(1, "-1 1e-5"),
     (1, "transmissivity parameter Tkorr for subbasin 1 is negative! (-1)")),
    ("topmodel-tkorr-0", topmodel_parameter(1, "0 0"), OK),
    ("topmodel-kelsqd--1", topmodel_parameter(3, "-1 -1"), OK),
    ("topmodel-rrueck-1", topmodel_parameter(12, "1 1"), OK),
    *[("topmodel-%s-%s" % (key.lower(), value), topmodel_parameter(row, line),
       (10, "[soil_model], %s[%d]: %s is outside %s" % (key, code, shown, bounds)))
      for key, row, value, line, code, shown, bounds in [
          ("m", 0, "inf", "inf 0.01", 1, "inf", "0 (excluded) to 1e+09"),
          ("m", 0, "1e300", "0.01 1e300", 2, "1e+300", "0 (excluded) to 1e+09"),
          ("Tkorr", 1, "inf", "1e-5 inf", 2, "inf", "0 to 1e+09"),
          ("Kkorr", 2, "-1", "-1 1", 1, "-1", "0 to 1e+09"),
          ("k_ELS_QD", 3, "nan", "0.5 nan", 2, "nan", "-1e+09 to 1e+09"),
          ("SHmax", 4, "-1", "-1 10", 1, "-1", "0 to 1e+09"),
          ("k_ELS_QI", 5, "-1e300", "-1e300 2", 1, "-1e+300", "-1e+09 to 1e+09"),
          ("k_ELS_QBB", 6, "inf", "100 inf", 2, "inf", "-1e+09 to 1e+09"),
          ("alpha", 7, "-1", "0.1 -1", 2, "-1", "0 to 1e+09"),
          ("QBBini", 8, "nan", "nan 0", 1, "nan", "0 to 1e+09"),
          ("SUZini", 9, "-1", "-1 1", 1, "-1", "0 to 1e+09"),
          ("SDini", 10, "1e300", "0.2 1e300", 2, "1e+300", "0 to 1e+09"),
          ("Pgrenz", 11, "-1", "-1 5", 1, "-1", "0 to 1e+09"),
          ("Rrueck", 12, "1.5", "0.5 1.5", 2, "1.5", "0 to 1"),
          ("QDsnow", 13, "-1", "-1 0.2", 1, "-1", "0 to 1"),
      ]],
    # The infiltration stage's macropore share of the excess.
    *[("topmodel-macropore-share-%s" % value, ctl("0.2   macropore share", value + "   macropore share"),
       (10, "[infiltration_model], Durch Makroporen versickernder Anteil P: %s is outside 0 to 1" % value))
      for value in ("-0.5", "1.5")],
]

# Values that no basin can hold, each with its neighbours just outside its
# bound (refused) and on it (run clean); two values that bound each other
# are refused as a pair. In the example basin:
IMPOSSIBLE_VALUES = [
    # A soil horizon of thickness 0; a snow type's may be empty.
    *[("impossible-soil-thickness-" + value, ctl("thickness = 0.1 0.2 0.3;", "thickness = 0.1 %s 0.3;" % value),
       (29, "[soil_table], soil type 3 (loam), layer 3, thickness: %s is outside 0 (excluded) to inf" % shown))
      for value, shown in [("0", "0"), ("-1e-9", "-1e-09")]],
    ("impossible-snow-type-thickness-0", ctl("thickness = 0.1; DryDensity", "thickness = 0; DryDensity"), OK),
    # Start storages of the snow model (mm), and their parts above the total.
    *[("impossible-snow-" + name + "-" + value, cell("snow_" + name + ".asc", 15, 20, value),
       (22, "grid {b}/snow_%s.asc, row 15, column 20, %s snow storage: %s is outside 0 to 1e+07" % (name, name, shown)))
      for name, value, shown in [("solid", "-1e300", "-1e+300"), ("solid", "-0.01", "-0.01"),
                                 ("liquid", "-1", "-1"), ("total", "1e300", "1e+300"),
                                 ("total", "10000000.1", "1e+07")]],
    ("impossible-snow-solid-above-total", cell("snow_solid.asc", 15, 20, "10.53"),
     (22, "grid {b}/snow_solid.asc, row 15, column 20, solid snow storage: 10.53 is above the total snow storage "
          "10.52 of {b}/snow_total.asc")),
    ("impossible-snow-liquid-above-total", each(cell("snow_liquid.asc", 15, 20, "10.53"),
                                                cell("snow_solid.asc", 15, 20, "0")),
     (22, "grid {b}/snow_liquid.asc, row 15, column 20, liquid snow storage: 10.53 is above the total snow storage")),
    ("impossible-snow-solid-equal-total", each(cell("snow_solid.asc", 15, 20, "10.52"),
                                               cell("snow_liquid.asc", 15, 20, "0")), OK),
    ("impossible-snow-albedo-min-above-max", ctl("0.4   ALBsnow_min", "0.91   ALBsnow_min"),
     (17, "[snow_model], ALBsnow_min: 0.91 is above ALBsnow_max 0.9")),
    ("impossible-snow-albedo-min-equal-max", ctl("0.4   ALBsnow_min", "0.9   ALBsnow_min"), OK),
    # The catch factor of the precipitation correction is at least 0 and
    # grows with the wind.
    *[("impossible-catch-" + key + "-" + value, ctl(old, value + old[old.index(" "):]),
       (17, "[precipitation_correction], %s: %s is outside 0 to 100" % (text, value)))
      for key, old, text, value in [
          ("rain-constant", "1.05  rain: constant", "rain: constant of the catch factor", "-0.01"),
          ("rain-constant", "1.05  rain: constant", "rain: constant of the catch factor", "100.01"),
          ("snow-constant", "1.2   snow: constant", "snow: constant of the catch factor", "-1"),
          ("rain-slope", "0.02  rain: factor", "rain: factor change per m/s wind", "-0.01"),
          ("snow-slope", "0.1   snow: factor", "snow: factor change per m/s wind", "-0.01")]],
    ("impossible-catch-rain-constant-0", ctl("1.05  rain: constant", "0  rain: constant"), OK),
    # Interpolation limits: the lower one above the upper one.
    ("impossible-limits-crossed", ctl("-100     lower limit", "1000.5     lower limit"),
     (17, "[temperature], lower limit of results: 1000.5 is above upper limit of results 1000")),
    ("impossible-limits-equal", ctl("-100     lower limit", "1000     lower limit"), OK),
    # The soil model's values per subbasin.
    *[("impossible-subbasin-" + re.sub("[ .]", "-", key.lower()) + "-" + value, ctl(old, new),
       (10, "[unsatzon_model], %s[%d]: %s is outside %s" % (key, code, value, bounds)))
      for key, old, new, code, value, bounds in [
          ("channel network density", "0.5\t0.5\t0.5   drainage", "0.5\t-0.5\t0.5   drainage", 2, "-0.5", "0 to inf"),
          ("QB-Red.Faktor", "0.8\t0.8\t0.8   QB", "0.8\t0.8\t1.01   QB", 3, "1.01", "-inf to 1"),
          ("SnowRunoff_fraction", "0.1\t0.1\t0.1   Snow", "1.5\t0.1\t0.1   Snow", 1, "1.5", "0 to 1"),
          ("SnowRunoff_fraction", "0.1\t0.1\t0.1   Snow", "0.1\t-0.01\t0.1   Snow", 2, "-0.01", "0 to 1")]],
    # A negative reduction factor lets water enter from below.
    ("impossible-subbasin-shares-on-bounds", each(ctl("0.8\t0.8\t0.8   QB", "1\t0\t-0.5   QB"),
                                                  ctl("0.1\t0.1\t0.1   Snow", "1\t0\t0.1   Snow"),
                                                  ctl("0.5\t0.5\t0.5   drainage", "0\t0.5\t0.5   drainage")), OK),
    # Initial groundwater level: no table lies 10 km from the surface.
    *[("impossible-groundwater-level-" + value, ctl("0.5   initial groundwater level", value + "   initial groundwater level"),
       (17, "[unsatzon_model], ini_gw_level: %s is outside -10000 to 10000" % value))
      for value in ["10000.1", "-10000.1"]],
    ("impossible-groundwater-level-10000", ctl("0.5   initial groundwater level", "10000   initial groundwater level"), OK),
    # Land-use calendar and roughness.
    *[("impossible-juldays-" + name, ctl("JulDays = 90 150 240 300;", "JulDays = %s;" % days),
       (29, "[landuse_table], land use 2 (settlement), fix point %d, JulDays: %s is not below the next JulDays %s"
        % (point, first, second)))
      for name, days, point, first, second in [("equal", "90 150 150 300", 2, "150", "150"),
                                               ("falling", "90 240 150 300", 2, "240", "150")]],
    ("impossible-roughness-0", ctl("Z0 = 1.0 1.0 1.0 1.0;", "Z0 = 1.0 0 1.0 1.0;"),
     (29, "[landuse_table], land use 2 (settlement), value 2, Z0: 0 is outside 0 (excluded) to inf")),
    # A standard grid's default value that is no number.
    *[("impossible-default-value-" + value, ctl("defaultValue=0.2", "defaultValue=" + value),
       (17, "[standard_grids], grid 3 (albedo), defaultValue: %s is outside" % value)) for value in ["nan", "inf"]],
    ("impossible-default-value-word", ctl("defaultValue=0.2", "defaultValue=x"),
     (17, "[standard_grids], grid 3 (albedo), defaultValue: \"x\" is no number")),
    ("impossible-default-albedo-1.01", ctl("defaultValue=0.2", "defaultValue=1.01"),
     (17, "[standard_grids], grid 3 (albedo), defaultValue: 1.01 is outside 0 to 1")),
]

# Every key of the soil table's ranges and of the snow section's rows just
# outside its bound. A layer key appended to the block overrides its list.
SOIL_KEYS = [
    ("ksat", "-1e-12", "1", "0 to inf"), ("theta_sat", "0", "1", "0 (excluded) to 1"),
    ("theta_sat", "1.01", "1", "0 (excluded) to 1"), ("theta_res", "-0.01", "1", "0 to 1"),
    ("alpha", "0", "1", "0 (excluded) to inf"), ("Par_n", "1", "1", "1 (excluded) to inf"),
    ("Par_m", "0", "1", "0 (excluded) to 1"), ("Par_m", "1.01", "1", "0 (excluded) to 1"),
    ("psi_FC", "-0.01", "1", "0 to inf"), ("k_recession", "-0.01", "1", "0 to inf"),
    ("EvapMaxDepth", "-0.01", None, "0 to inf"), ("PMacroThresh", "-0.01", None, "0 to inf"),
    ("CapacityRedu", "-0.01", None, "0 to inf"), ("maxratio", "0", None, "0 (excluded) to inf"),
    ("FCap", "-0.01", None, "0 to inf"), ("mSB", "-0.01", None, "0 to inf"),
    ("ksat_topmodel", "-1e-09", None, "0 to inf"), ("suction", "-0.01", None, "0 to inf"),
    ("MaxInterflowDepth", "-0.01", None, "0 to inf"), ("ThicknessScaling", "0", None, "0 (excluded) to inf"),
]
SNOW_ROWS = [
    ("transzone", "1.0   transzone", "-0.01", "", "0 to inf"), ("CWH", "0.1   CWH", "1.01", "", "0 to 1"),
    ("CRFR", "0.05  CRFR", "-0.01", "", "0 to inf"), ("DDF", "2.5   DDF", "-0.01", ", month 1", "0 to inf"),
    ("z0", "0.001 z0", "0", "", "0 (excluded) to inf"), ("RMFMIN", "1.0   RMFMIN", "-0.01", "", "0 to inf"),
    ("ALBsnow_max", "0.9   ALBsnow_max", "1.01", "", "0 to 1"),
]
IMPOSSIBLE_VALUES += [
    *[("impossible-soil-%s-%s" % (key, value), ctl("  MacroDepth = 0.8;", "  MacroDepth = 0.8;\n  %s = %s;" % (key, value)),
       (29, "[soil_table], soil type 3 (loam), %s%s: %s is outside %s"
        % ("layer %s, " % layer if layer else "", key, value, bounds)))
      for key, value, layer, bounds in SOIL_KEYS],
    *[("impossible-snow-row-%s-%s" % (key, value), ctl(old, value + old[old.index(" "):]),
       (17, "[snow_model]%s, %s: %s is outside %s" % (month, key, value, bounds)))
      for key, old, value, month, bounds in SNOW_ROWS],
]

RESERVOIR = "SP 1 (file = lake_1.txt V0 = 20000 C0 = 0)"

# The neighbours of the older range tables, each key of each reader: the
# value just below its lower bound and just above its upper bound (an
# excluded bound itself), and where a side is open its infinity (nan where
# both are). Generated from one line per key: (case name, mutation of the
# value text, message before the key, key, lowest, highest, code, options).
# Options: "excluded" (lowest excluded), "integer", "below" or "above" (that
# side only: the other is a case above, a value the reader takes on purpose,
# or one it cannot read as a number), "finite" or "finite=LABEL" (the reader
# refuses a value that is no finite number before its range, naming the key
# or its own label). One list for each basin: the example basin, the one
# with every model on, the TOPMODEL catchment.
def token(where, k, value):
    """Token k (from 0) of the first control-file line that holds the text
    where, or of line n (from 1) after the header when where is (section, n)."""
    def mutate(case):
        lines = read(case, "basin.ctl").split("\n")
        if isinstance(where, tuple):
            at = lines.index("[" + where[0] + "]") + where[1]
        else:
            at = next(i for i, line in enumerate(lines) if where in line and not line.startswith("$set"))
        tokens = lines[at].split()
        tokens[k] = value
        lines[at] = " ".join(tokens)
        write(case, "basin.ctl", "\n".join(lines))
    return mutate


def landuse_key(key, count):
    """The settlement's key given as count values (fix points: 4), all the same."""
    def change(value):
        def mutate(case):
            text = read(case, "basin.ctl")
            start = text.index("2 settlement method")
            end = text.index("}", start)
            block = "".join(line for line in text[start:end].splitlines(True) if not line.startswith("  %s =" % key))
            block += "  %s = %s;\n" % (key, " ".join([value] * count))
            write(case, "basin.ctl", text[:start] + block + text[end:])
        return mutate
    return change


def neighbours(lowest, highest, options):
    """(value text, as the message shows it) just outside each bound."""
    integer = "integer" in options
    shown = (lambda v: "%d" % v) if integer else (lambda v: "%g" % v)
    step = (lambda b: 1) if integer else (lambda b: max(0.01, abs(b) * 1e-3))
    sides = []
    if "above" not in options:
        if lowest == -float("inf"):
            sides.append(("nan", "nan") if highest == float("inf") else ("-inf", "-inf"))
        else:
            value = lowest if "excluded" in options else lowest - step(lowest)
            sides.append(("%.12g" % value, shown(value)))
    if "below" not in options and not (lowest == -float("inf") and highest == float("inf")):
        value = float("inf") if highest == float("inf") else highest + step(highest)
        sides.append(("inf" if value == float("inf") else "%.12g" % value, shown(value)))
    return sides


CHANNEL = "OL 1 (kh=2 kv=5 Bm=10 Bv=50 Tm=5 Mm=30 Mv=15 I=0.001 L=2000 AE=2.9300"
CONNECTION = ("HydraulicConnection { TargetReservoir = %s; ChannelWidth = %s; ChannelBottom = %s; "
              "ChannelLength = %s; RoughnessCoeff = %s; }")


def irrigation_rule(rule):
    """Irrigation switched on with one rule (code, name, method, origin and
    what the method reads)."""
    def mutate(case):
        section_body("irrigation", "1 irrigation on\n60\n")(case)
        ctl("[radiation_correction]", "[irrigation_table]\n1\n%s\n\n[radiation_correction]" % rule)(case)
    return mutate


INF = float("inf")


# Glaciers switched on: static (method 1) or dynamic (11), their grids made
# without a file (static: no cell under ice; dynamic: every cell, as it
# refuses a glacier without cells), and the section's rows; token k of row
# "row" (from 0) is value.
GLACIER_VALUES = [("DDFice", 4, INF), ("DDFfirn", 3, INF), ("DDFsnow", 2.5, INF), ("MF", 1, INF),
                  ("Aice_min", 0.1, 1), ("Aice_max", 0.3, 1), ("Asnow_min", 0.05, 1), ("Asnow_max", 0.15, 1),
                  ("kice_els", 20, INF), ("kfirn_els", 40, INF), ("ksnow_els", 10, INF),
                  ("initial Qice_els", 0.01, INF), ("initial Qfirn_els", 0.02, INF), ("initial Qsnow_els", 0.005, INF)]
GLACIER_OUTPUTS = ["firnmelt.asc", "0", "glacier_firnmelt.sta 0", "icemelt.asc", "0", "glacier_icemelt.sta 0",
                   "glacier_qglac.sta 0"]
# Then a dynamic glacier's: its snow table, read switch, firn levels, base and
# step, evaluation day and month, volume-area scaling, exponent and bands,
# grids and tables, debris scaling, the grids of its own snow cover, the
# snow pack that makes new glacier and the share it makes.
GLACIER_SNOW_GRIDS = ["snow_solid_glacier", "snow_liquid_glacier", "totalg", "meltg", "surftempg", "snowtempg",
                      "evap_snow_glacier"]
DYNAMIC_GLACIER_ROWS = (["glacier_qsnow.sta 0", "0", "3 400 0.5", "15 9", "28.5 1.36 3 2", "firn.stk", "0",
                         "glacier_firn.sta 0", "gmb.asc", "0", "gmbold.asc", "0", "glacier_gmb1.sta 0",
                         "glacier_gmb2.sta 0", "1.0", "glacier_snow.sta 0"]
                        + [row for name in GLACIER_SNOW_GRIDS for row in [name + ".asc", "0"]] + ["1500 0.3"])


def snow_energy_balance(at, value):
    """Snow method 5 with its energy-balance rows; value at row "at" of the
    seven numbers at their end (slopes and factors, scaling)."""
    numbers = ["45", "2", "40", "0.5", "1.0", "1.0", "1.0"]
    numbers[at] = value

    def mutate(case):
        rows = ["snow_temperature.asc", "0", "$basin//output/snow_temperature.sta 0", "surface_temperature.asc", "0",
                "$basin//output/surface_temperature.sta 0"]
        for name in ("input_mass", "mobile_mass", "deposition"):
            rows += ["$basin//output/%s.asc" % name, "0", "$basin//output/%s.sta 0" % name]
        ctl("1     method: temperature index", "5     method: energy balance")(case)
        ctl("1     readgrid: the storage grids are read\n",
            "1     readgrid: the storage grids are read\n" + "\n".join(rows + numbers) + "\n")(case)
    return mutate


def permafrost(at, value):
    """The snow model's permafrost: its grids made without a file and its
    section, with value at row "at" of the refreeze age, the snow-free water
    equivalent and the reduced conductivity."""
    numbers = ["0.5", "10", "1e-9"]
    numbers[at] = value

    def mutate(case):
        ctl("6   number of standard grids", "8   number of standard grids")(case)
        ctl("[variable_grids]", "$basin//thaw_coefficient.asc   ThawCoeffPermaFrost   0 readcode=0 defaultValue=0.1\n"
            "$basin//thaw_depth.asc   PermafrostThawDepth   0 readcode=0 defaultValue=0\n\n[variable_grids]")(case)
        write(case, "basin.ctl", read(case, "basin.ctl") + "\n[permafrost]\n1   method\n%s\n%s\n"
              "$basin//output/thaw_depth.sta 0\n%s\n" % tuple(numbers))
    return mutate


def glacier(method, row, k, value):
    def mutate(case):
        grids = [("ice_firn", "0")] if method == 1 else [("GlacierizedCells", "1"), ("GlacierCodes", "1")]
        ctl("6   number of standard grids", "%d   number of standard grids" % (6 + len(grids)))(case)
        ctl("[variable_grids]", "".join("$basin//%s.asc   %s   1 readcode=0 defaultValue=%s\n" % (name, name, default)
                                        for name, default in grids) + "\n[variable_grids]")(case)
        rows = [str(v) for _, v, _ in GLACIER_VALUES] + GLACIER_OUTPUTS + (DYNAMIC_GLACIER_ROWS if method > 10 else [])
        tokens = rows[row].split()
        tokens[k] = value
        rows[row] = " ".join(tokens)
        write(case, "basin.ctl", read(case, "basin.ctl") + "\n[ice_firn]\n%d   Glacier-Method\n" % method
              + "".join(r + "\n" for r in rows))
    return mutate


SETTLEMENT = "[landuse_table], land use 2 (settlement)"
# The heat transfer's values from its 5th line on; its lapse rate's nan is a
# case of "expects ranges".
HEAT_KINDS = {"finite": (-INF, ""), "positive": (0, "excluded"), "not negative": (0, "")}
HEAT = [("dTModLowBoundBase", "finite"), ("dTModLapseRate", None), ("dTModCDrySoil", "positive"),
        ("dTModRhoDrySoil", "positive"), ("dTModLamDrySoil", "positive"), ("dTModKmin", "not negative"),
        ("dTModLamWat", "positive"), ("dTModLamIce", "positive"), ("dTModCWater", "positive"),
        ("dTModCIce20", "positive"), ("dTModCIce0", "positive"), ("dTModLatHeat", "positive"),
        ("dTModRhoWater", "positive"), ("dTModFactor", "finite"), ("dTModSEForStat", "not negative"),
        ("dTModShortestStep", "not negative"), ("dTModLongestStep", "positive"),
        ("dTModNFactorFreezing", "not negative"), ("dTModNFactorThawing", "not negative")]
RANGE_KEYS = [
    *[("coordinates-" + key.split()[-1], lambda v, n=n: token(("coordinates", n), 0, v), "[coordinates]",
       key, -b, b, 17) for n, key, b in [(1, "geographic latitude", 90), (2, "geographic longitude", 180),
                                        (3, "reference meridian", 180),
                                        (4, "time shift of data time to lokal time", 24)]],
    ("min-to-int-end", lambda v: token("min_to_int_end", 0, v), "[output_interval]",
     "minutes from the time stamp to the end of the interval", 0, 527040, 17, "above"),
    *[("model-time-" + key.replace(" ", "-"), lambda v, old=old: token(old, 0, v), "[model_time]", key, low,
       high, 17, "integer above")
      for key, old, low, high in [("start hour", "starting hour", 0, 8784), ("start year", "starting year", 1, 9999),
                                  ("end hour", "end hour", 0, 8784), ("end year", "end year", 1, 9999)]],
    *[("model-time-" + key.replace(" ", "-"), lambda v, old=old: token(old, 0, v), "[model_time]", shown, 0, high,
       17, "integer") for key, old, shown, high in [("start month", "starting month", "start month", 12),
                                                    ("end day", "end day", "end day (of 6.2020)", 30)]],
    ("transition-distance", lambda v: token("transition distance", 0, v), "[region_transition_distance]",
     "transition distance", 0, INF, 17, "finite=transition distance (if or if not using a region grid)"),
    *[("precipitation-correction-" + str(n), lambda v, n=n: token(("precipitation_correction", n), 0, v),
       "[precipitation_correction]", key, low, 100, 17, side)
      for n, key, low, side in [(2, "threshold temperature", -100, ""),
                                (4, "rain: factor change per m/s wind", 0, "above"),
                                (5, "snow: constant of the catch factor", 0, "above"),
                                (6, "snow: factor change per m/s wind", 0, "above")]],
    ("radiation-tkorr-scaling", lambda v: token("temperature change per unit", 0, v), "[radiation_correction]",
     "scaling factor for Tkorr", -100, 100, 17),
    ("radiation-splittings", lambda v: token("sub-steps per step", 0, v), "[radiation_correction]",
     "number of splittings", 1, 3600, 17, "integer above"),
    # The snow section's rows on the sides that "impossible values" leaves.
    *[("snow-" + key, lambda v, old=old: token(old, 0, v), "[snow_model]" + month, key, low, high, 17, side,
       "" if key == "DDF" else "finite")
      for key, old, month, low, high, side in [
          ("transzone", "transzone (K)", "", 0, INF, "above"), ("T0R", "T0R:", "", -INF, INF, ""),
          ("T0", "T0:", "", -INF, INF, ""), ("CWH", "CWH:", "", 0, 1, "below"), ("CRFR", "CRFR:", "", 0, INF, "above"),
          ("DDF", "DDF:", ", month 1", 0, INF, "above"), ("z0", "z0 (not", "", 0, INF, "above"),
          ("RMFMIN", "RMFMIN", "", 0, INF, "above"), ("RMFMAX", "RMFMAX", "", 0, INF, ""),
          ("ALBsnow_min", "ALBsnow_min", "", 0, 1, ""), ("ALBsnow_max", "ALBsnow_max", "", 0, 1, "below")]],
    # The tuning section reads a text that starts with no number, "inf" too,
    # as 0.
    *[("unsatzon-tuning-" + key, lambda v, key=key: insert_before("radiation_correction",
                                                                 "[unsatzon_tuning]\n%s = %s\n\n" % (key, v)),
       "[unsatzon_tuning]", key, 0, high, 17, side) for key, high, side in [("max_iterations", 10000, ""),
                                                                             ("max_error", INF, "below")]],
    # An irrigation rule switched on: a schedule (method 2), a dated table
    # (1) or a share of the potential evapotranspiration (4).
    *[("irrigation-" + key, lambda v, rule=rule: irrigation_rule(rule % v), "irrigation code 1 (1 plot)" + event,
       key, low, high, 29, *options)
      for key, rule, event, low, high, *options in [
          ("psi_dry", "1 plot 2 1 %s 4 starting from 5 1 with 5 mm to 9 30 with 5 mm every 7 day", "", 0, INF),
          ("psi_wet", "1 plot 2 1 25 %s starting from 5 1 with 5 mm to 9 30 with 5 mm every 7 day", "", 0, INF),
          ("amount", "1 plot 2 1 25 4 starting from 5 1 with %s mm to 9 30 with 5 mm every 7 day", ", event 1", 0,
           INF),
          ("month", "1 plot 1 1 25 4 1 %s 15 5", ", event 1", 1, 12, "integer"),
          ("day", "1 plot 1 1 25 4 1 6 %s 5", ", event 1", 1, 31, "integer"),
          ("min(ETR/ETP)", "1 plot 4 1 %s", "", 0, 1)]],
    ("evapotranspiration-method", lambda v: token("method: Penman", 0, v), "[evapotranspiration]", "method",
     1, 4, 17, "integer below"),
    ("snow-method", lambda v: token("method: temperature index", 0, v), "[snow_model]", "method", 1, 14, 17,
     "integer"),
    # The evapotranspiration section's rows: values 1 of the lists.
    *[("evapotranspiration-" + name, lambda v, old=old: token(old, 2 if old == "HamonCorrectionOpenWater" else 0, v),
       "[evapotranspiration]" + where, key, low, INF, code, *options)
      for name, old, where, key, low, code, *options in [
          ("hamon", "Hamon coefficient", ", month 1", "PEC-parameter (HAMON)", 0, 45),
          ("haude", "Haude factor", ", month 1", "fh-parameter (HAUDE)", 0, 45),
          ("coast", "coast factor", "", "fk - Coastfactor (WENDLING)", 0, 17, "finite"),
          ("radiation", "radiation from sunshine", ", value 0", "radiation coefficient a", -INF, 10),
          ("sunshine", "sunshine from radiation", ", value 0", "sunshine coefficient CS", -INF, 10),
          ("transmissivity", "clear-sky transmissivity", "", "transmissivity", -INF, 10),
          ("amplitude", "daily temperature amplitude", ", month 1", "temperature amplitude", -INF, 10),
          ("hamon-open-water", "HamonCorrectionOpenWater", "", "HamonCorrectionOpenWater", 0, 10)]],
    ("evapotranspiration-annual-variability", lambda v: token("day share of the amplitude", 1, v),
     "[evapotranspiration]", "annual variability", -INF, INF, 10),
    # An interpolation section, the same reader for every input.
    *[("interpolation-" + re.sub("[^a-z]+", "-", key), lambda v, old=old: token(old, 0, v), "[temperature]",
       key, low, high, 17, *options)
      for old, key, low, high, *options in [
          ("scaling factor", "scaling factor", -1e6, 1e6), ("nodata value", "nodata value", 0, 1e30),
          ("idw weight", "idw-weight", 0, 20), ("idw fraction", "fraction of idw on weighted interpolation", 0, 1),
          ("maximum distance", "maximum distance", 0, 1e15, "excluded"),
          ("lower limit of results", "lower limit of results", -1e9, 1e9),
          ("replacement below it", "replacement below the lower limit", -1e9, 1e9),
          ("upper limit of results", "upper limit of results", -1e9, 1e9),
          ("replacement above it", "replacement above the upper limit", -1e9, 1e9)]],
    # The parameter lines of the regression methods (10, 12) in place of the
    # regression file, and the station window after the file name.
    *[("interpolation-method-%d-%s" % (method, key.replace(" ", "-")),
       lambda v, method=method, at=at, line=line: each(
           ctl("1        interpolation method", "%d        interpolation method" % method),
           ctl("none.rgr   regression file",
               " ".join(v if k == at else x for k, x in enumerate(line.split())) + " #")),
       "[temperature]", key, -1e9, 1e9, 17)
      for method, line, keys in [
          (10, "0 1000 50 1 500 -0.005", ["lower inversion", "upper inversion", "tolerance", None, "clusterrange",
                                          "lapse rate above upper inversion"]),
          (12, "-0.0065 -9999 -9999", ["lapse rate", "inversion_hight", "fix upper lapse rate"])]
      for at, key in enumerate(keys) if key],
    *[("interpolation-window-" + key, lambda v, key=key: ctl("temperature.txt   station file",
                                                             "temperature.txt %s=%s   station file" % (key, v)),
       "[temperature]", key, -INF, INF, 17) for key in ["xmin", "xmax", "ymin", "ymax"]],
    ("interpolation-additional-columns", lambda v: ctl("temperature.txt   station file",
                                                       "temperature.txt AdditionalColumns=%s   station file" % v),
     "[temperature]", "AdditionalColumns", 0, 10000, 17),
    # A station file's header: altitude, x and y of station 2.
    *[("station-header-" + key.split()[0], lambda v, n=n: station("temperature.txt", n, 6, v),
       "station data file {b}/temperature.txt, line %d, station 2" % n, key, low, high, 49)
      for n, key, low, high in [(2, "altitude", -11000, 9000), (3, "x coordinate", -1e9, 1e9),
                                (4, "y coordinate", -1e9, 1e9)]],
    # The land-use table: every key of the settlement, and the calendar.
    *[("landuse-" + key, landuse_key(key, count), SETTLEMENT + (", value 1" if count > 1 else ""), key,
       low, high, 29, *options)
      for key, count, low, high, *options in [
          ("RootDist", 1, 0, INF), ("TReduWet", 1, 0, 1), ("LimitReduWet", 1, 0, 1), ("ETPHamonFactor", 1, 0, INF),
          ("HReduDry", 1, 0, INF), ("IntercepCap", 1, 0, INF), ("StressFactorDynPhen", 1, 0, INF),
          ("F*", 1, -INF, INF), ("DP1_T_Bf", 1, -INF, INF), ("DP2_T_Bf", 1, -INF, INF), ("DP2_T_Bc", 1, -INF, INF),
          ("DP2_Par_a", 1, -INF, INF), ("DP2_Par_b", 1, -INF, INF), ("DP2_Offset_1", 1, -INF, INF),
          ("DP2_Offset_2", 1, -INF, INF), ("DP4_T0", 1, -INF, INF), ("DP4_T1", 1, -INF, INF),
          ("DP4_Par_a", 1, -INF, INF), ("DP4_Par_b", 1, -INF, INF), ("DP4_T_xylstop", 1, -INF, INF),
          ("ForcingThreshold", 4, -INF, INF), ("Albedo", 4, 0, 1), ("rsc", 4, 0, INF), ("LAI", 4, 0, INF),
          ("Z0", 4, 0, INF, "excluded"), ("VCF", 4, 0, 1), ("RootDepth", 4, 0, INF), ("AltDep", 4, -INF, INF),
          ("rs_interception", 4, 0, INF), ("rs_evaporation", 4, 0, INF), ("SR_CropDistX", 1, 0, INF),
          ("SR_CropDistY", 1, 0, INF), ("SR_K_ST", 1, 0, INF), ("SR_C_WR", 1, 0, INF),
          ("SR_rough_coeff1", 3, -INF, INF), ("SR_rough_coeff2", 3, -INF, INF), ("SR_StemDiameter", 4, 0, INF),
          ("SR_ResidCovrg", 4, 0, 1), ("n-factor", 4, 0, INF), ("nf_freezing", 1, 0, INF),
          ("nf_thawing", 1, 0, INF),
          ("JDVegetationResetForBalance", 1, 0, 366, "integer above"),
          ("JDVegetationWriteForBalance", 1, 0, 366, "integer above")]],
    *[("landuse-JulDays-" + side, lambda v, days=days: ctl("JulDays = 90 150 240 300;", "JulDays = %s;" % (days % v)),
       SETTLEMENT, "JulDays", -366, 366, 29, "integer " + side)
      for side, days in [("below", "%s 150 240 300"), ("above", "90 150 240 %s")]],
    # A multilayer land-use table of one stack.
    *[("multilayer-" + key, lambda v, key=key: insert_before(
        "landuse_table", "[multilayer_landuse]\n1\n1 stack { Landuse_Layers = 2, 4;\n  %s = %s;\n}\n\n" % (key, v)),
       "multilayer land use 1 (stack)", key, 0, INF, 110, *options)
      for key, *options in [("k_extinct",), ("LAI_scale", "excluded")]],
    ("soil-SU_PAR", lambda v: ctl("  MacroDepth = 0.8;", "  MacroDepth = 0.8;\n  SU_PAR03 = %s;" % v),
     "[soil_table], soil type 3 (loam)", "SU_PAR", -INF, INF, 29),
    *[("permafrost-" + key.replace(" ", "-"), lambda v, at=at: permafrost(at, v), "[permafrost]", key, 0, INF, 17,
       finite) for at, (key, finite) in enumerate([("Min_Snow_Age_Refreeze", "finite"), ("Max_SWE_SnowFree", "finite"),
                                                   ("reduced k_sat", "finite=reduced k_sat (in m/s)")])],
    *[("glacier-" + key.replace(" ", "-"), lambda v, at=at: glacier(1, at, 0, v), "[ice_firn]", key, 0, high, 17,
       "finite") for at, (key, _, high) in enumerate(GLACIER_VALUES)],
    *[("glacier-" + key.split()[-1], lambda v, row=row, k=k: glacier(
        11, len(GLACIER_VALUES) + len(GLACIER_OUTPUTS) + DYNAMIC_GLACIER_ROWS.index(row), k, v), "[ice_firn]", key,
       low, high, code, *options)
      for row, k, key, low, high, code, *options in [
          ("3 400 0.5", 0, "firn_levels", 0, 100, 80, "integer"), ("3 400 0.5", 1, "firn_base", -INF, INF, 80),
          ("3 400 0.5", 2, "deltafirnper100m", -INF, INF, 80), ("15 9", 0, "GMBEvalDay", 1, 31, 80, "integer"),
          ("15 9", 1, "GMBEvalMonth", 1, 12, 80, "integer"), ("28.5 1.36 3 2", 0, "VAscaling", 0, INF, 80),
          ("28.5 1.36 3 2", 1, "VAexponent", -INF, INF, 80),
          ("28.5 1.36 3 2", 2, "numElevBands", 0, 1000, 80, "integer"),
          ("1.0", 0, "global debris scaling factor", 0, INF, 17,
           "finite=global debris scaling factor (requirede when using a debris_on_glaciers grid)"),
          ("1500 0.3", 0, "maxSnowPackToCreateGlacier", 0, INF, 80),
          ("1500 0.3", 1, "relSizeNewGlacier", 0, 1, 80)]],
    *[("heat-" + key, lambda v, n=n: token(("heat_transfer", n), 0, v), "[heat_transfer]", key,
       HEAT_KINDS[kind][0], INF, 17, HEAT_KINDS[kind][1], "finite") for n, (key, kind) in enumerate(HEAT, 5) if kind],
    # The dynamic inner time step (method 3) and its shortest step.
    ("unsatzon-minimum-dynamic-step", lambda v: each(
        ctl("2   method: fixed sub-steps", "3   method: dynamic sub-steps"),
        ctl("$basin//storage.txt\n", "$basin//storage.txt\n%s   minimum dynamic time step\n"
            "$basin//output/unsat_substeps.sta 0\n$basin//output/unsat_substeps.asc\n0\n" % v)),
     "[unsatzon_model]", "minimum dynamic time step in secounds", 1, INF, 17, "finite"),
    ("unsatzon-clay-ksat", lambda v: token("k_sat of the clay layer", 0, v), "[unsatzon_model]",
     "k_sat. for clay", 0, INF, 17, "finite"),
    # The subbasin table's values as written (kelsqlat = nan was taken as 0).
    *[("unsatzon-" + key, lambda v, old=old: token(old, 1, v), "[unsatzon_model]", key + "[2]", -INF, INF, 10,
       "finite") for key, old in [("kelsqd", "kelsqd (h)"), ("kelsqi", "kelsqi (h)"), ("kelsqlat", "kelsqlat")]],
    ("albedo-default", lambda v: ctl("defaultValue=0.2", "defaultValue=" + v), "[standard_grids], grid 3 (albedo)",
     "defaultValue", 0, 1, 17, "below"),
    ("surface-storage-default", lambda v: token("SurfStorSiltingUp", 4, "defaultValue=" + v),
     "[standard_grids], grid 4 (SurfStorSiltingUp)", "defaultValue", -INF, INF, 17),
]
RANGE_KEYS_ALL_MODELS = [
    ("interception-water-layer", lambda v: token("maximum water layer thickness", 0, v), "[interception_model]",
     "maximum water layer thickness", 0, INF, 17,
     "finite=parameter interception storage maximum water layer thickness"),
    ("substeps", lambda v: token("sub-steps per time step", 0, v), "[soil_surface_groundwater_substeps]",
     "sub step counter", 1, 86400, 17, "integer"),
    *[("surface-" + re.sub("[^a-z]+", "-", key.lower()).strip("-"), lambda v, old=old: token(old, 0, v),
       "[SurfaceRoutingModel]", key, low, INF if high is None else high, 17, *options)
      for old, key, low, high, *options in [
          ("A_NL steps", "maximum iteration steps for A_NL", 0, 10000, "integer"),
          ("velocity steps", "maximum iteration steps for velocity", 0, 10000, "integer"),
          ("minimum sub time step", "minimum sub time step [s]", 1, None, "below"),
          ("maximum sub time step", "maximum sub time step [s]", 1, None, "finite"),
          ("minimum flow depth of the crop", "minimum flow depth for the roughness of the crops [m]", 0, None,
           "finite=minimum flow depth to take into account the roughness of the crops [m]"),
          ("concentration factor", "Concentration factor [1/1]", 0, None, "finite")]],
    *[("groundwater-" + re.sub("[^a-z]+", "-", key.lower()).strip("-"), lambda v, old=old: token(old, 0, v),
       "[groundwater_flow]", key, low, high, 17, *options)
      for old, key, low, high, *options in [
          ("maxiter", "maxiter", 1, 1000000, "integer above"),
          ("maxerror_allowed", "maxerror_allowed", 0, INF, "finite"),
          ("sor-parameter", "sor-parameter", -INF, 2, "finite"),
          ("number of layers", "number of layers", 1, 10000, "integer above")]],
    ("routing-smallest-discharge", lambda v: token("smallest and largest", 0, v), "[routing_model]",
     "min specific discharge", 0, INF, 17, "excluded"),
    ("routing-largest-discharge", lambda v: token("smallest and largest", 1, v), "[routing_model]",
     "max specific discharge", 1, INF, 17, "excluded"),
    ("routing-table-rows", lambda v: token("smallest and largest", 2, v), "[routing_model]",
     "discharge rows of the channel tables", 1, 10000, 17),
    ("routing-splitting", lambda v: token("smallest and largest", 3, v), "[routing_model]",
     "discharge and time interval splitting", 1, 3600, 17, "integer above"),
    *[("channel-" + key, lambda v, key=key: ctl(CHANNEL, re.sub(r"\b%s=[^ )]+" % key, key + "=" + v, CHANNEL, count=1)),
       "routing description 1 of [routing_model], channel 1", key, -INF, INF, 17)
      for key in ["kv", "Bv", "Tm", "Mm", "Mv", "I", "L", "AE"]],
    ("groundwater-frozen-depth-scaling",
     lambda v: insert_before("radiation_correction", "[groundwater_tuning]\nfrozenDepthScaling = %s\n\n" % v),
     "[groundwater_tuning]", "frozenDepthScaling", 0, INF, 17),
    # The reservoir released through a hydraulic connection instead of its table.
    *[("connection-" + key, lambda v, at=at: ctl("[abstraction_rule_reservoir_1]\n2\n0 0\n1e7 5\n",
                                                  "[abstraction_rule_reservoir_1]\n0\n" + CONNECTION % tuple(
                                                      v if k == at else ok for k, ok in enumerate(
                                                          ["2", "5", "0", "100", "30"])) + "\n"),
       "HydraulicConnection of SP 1", key, low, INF, 29, *options)
      for at, (key, low, *options) in enumerate([("TargetReservoir", -INF), ("ChannelWidth", 0),
                                                ("ChannelBottom", -INF), ("ChannelLength", 0, "excluded"),
                                                ("RoughnessCoeff", 0)])],
    ("subbasin-area", lambda v: ctl("TG 2 (AE=1,", "TG 2 (AE=%s," % v),
     "routing description 1 of [routing_model], TG 2", "AE", 0, INF, 17, "above"),
    # A key that the description holds is changed, another one added.
    *[("reservoir-" + key, lambda v, key=key: ctl(
        RESERVOIR, re.sub(r"%s = [^ )]+" % key, "%s = %s" % (key, v), RESERVOIR) if key + " =" in RESERVOIR
        else RESERVOIR.replace("C0 = 0", "C0 = 0 %s = %s" % (key, v))),
       "routing description of subbasin 3, reservoir 1", key, low, high, 35, *options)
      for key, low, high, *options in [("V0", 0, 1e15, "above"), ("A0", 0, 1e13, "above"), ("W0", -INF, INF),
                                       ("C0", -INF, INF), ("dTmin", 0.1, 31622400)]],
]


TOPMODEL_VALUES = "0.01 1e-5 1 0.5 10 2 100 0.1 0 1 0.2 5 0.5 0.2".split()
RANGE_KEYS_TOPMODEL = [
    ("topmodel-" + key, lambda v, row=row: topmodel_parameter(row, v + " " + TOPMODEL_VALUES[row]), "[soil_model]",
     key + "[1]", low, high, 10, *options)
    for row, (key, low, high, *options) in enumerate([
        ("m", 0, 1e9, "excluded above"), ("Tkorr", 0, 1e9, "above"), ("Kkorr", 0, 1e9), ("k_ELS_QD", -1e9, 1e9),
        ("SHmax", 0, 1e9), ("k_ELS_QI", -1e9, 1e9), ("k_ELS_QBB", -1e9, 1e9), ("alpha", 0, 1e9),
        ("QBBini", 0, 1e9), ("SUZini", 0, 1e9), ("SDini", 0, 1e9), ("Pgrenz", 0, 1e9), ("Rrueck", 0, 1),
        ("QDsnow", 0, 1)])]


def range_neighbours(keys):
    """Option "finite" (or "finite=LABEL"): the reader refuses a value that is
    no finite number before its range, naming the key (or its own label)."""
    cases = []
    for name, change, where, key, low, high, code, *options in keys:
        label = next((o[len("finite="):] or key for o in options if o.startswith("finite")), None)
        options = " ".join(o for o in options if not o.startswith("finite")).split()
        number = "%d" if "integer" in options else "%g"
        bounds = "%s%s to %s" % (number % low, " (excluded)" if "excluded" in options else "", number % high)
        for value, shown in neighbours(low, high, options):
            if label and value in ("nan", "inf", "-inf"):
                message = "%s, %s: %s is not a finite number" % (where, label, shown)
            else:
                message = "%s, %s: %s is outside %s" % (where, key, shown, bounds)
            cases.append(("range-%s-%s" % (re.sub("[^A-Za-z0-9_-]+", "-", name).strip("-"), value), change(value),
                          (code, message)))
    return cases


# In the example basin with every model on (routing with a reservoir,
# surface routing, groundwater):
IMPOSSIBLE_IN_ALL_MODELS = [
    *[("impossible-reservoir-" + key + "-" + value, ctl(RESERVOIR, RESERVOIR.replace(old, new)),
       (35, "routing description of subbasin 3, reservoir 1, %s: %s is outside %s" % (key, shown, bounds)))
      for key, value, old, new, shown, bounds in [
          ("V0", "nan", "V0 = 20000", "V0 = nan", "nan", "0 to 1e+15"),
          ("V0", "-20000", "V0 = 20000", "V0 = -20000", "-20000", "0 to 1e+15"),
          ("A0", "-1", "C0 = 0", "C0 = 0 A0 = -1", "-1", "0 to 1e+13"),
          ("A0", "nan", "C0 = 0", "C0 = 0 A0 = nan", "nan", "0 to 1e+13"),
          ("dTmin", "0", "C0 = 0", "C0 = 0 dTmin = 0", "0", "0.1 to 3.16224e+07"),
          ("dTmin", "nan", "C0 = 0", "C0 = 0 dTmin = nan", "nan", "0.1 to 3.16224e+07")]],
    ("impossible-reservoir-on-bounds", ctl(RESERVOIR, RESERVOIR.replace("C0 = 0", "C0 = 0 A0 = 0 dTmin = 0.1")), OK),
    ("impossible-reservoir-rule-outflow", ctl("1e7 5\n", "1e7 -5\n"),
     (17, "[abstraction_rule_reservoir_1], row 2, table 1, outflow: -5 is outside 0 to inf")),
    ("impossible-channel-kh-nan", ctl("OL 1 (kh=2", "OL 1 (kh=nan"),
     (17, "routing description 1 of [routing_model], channel 1, kh: nan is outside")),
    ("impossible-channel-bm-inf", ctl("OL 2 (kh=2 kv=5 Bm=10", "OL 2 (kh=2 kv=5 Bm=inf"),
     (17, "routing description 2 of [routing_model], channel 1, Bm: inf is outside")),
    # 0 and less ask for the channel's default.
    ("impossible-channel-kh-0", ctl("OL 1 (kh=2", "OL 1 (kh=0"), OK),
    *[("impossible-subbasin-area-" + value, ctl("TG 2 (AE=1,", "TG 2 (AE=%s," % value),
       (17, "routing description 1 of [routing_model], TG 2, AE: %s is outside 0 to inf" % value))
      for value in ["nan", "-1"]],
    ("impossible-surface-substeps-crossed", ctl("10   minimum sub time step", "601   minimum sub time step"),
     (17, "[SurfaceRoutingModel], minimum sub time step [s]: 601 is above maximum sub time step [s] 600")),
    ("impossible-surface-substeps-equal", ctl("10   minimum sub time step", "600   minimum sub time step"), OK),
    ("impossible-groundwater-layers-0", ctl("1   number of layers", "0   number of layers"),
     (17, "[groundwater_flow], number of layers: 0 is outside 1 to 10000")),
    ("impossible-groundwater-maxiter-0", ctl("50   maxiter", "0   maxiter"),
     (17, "[groundwater_flow], maxiter: 0 is outside 1 to 1000000")),
    ("impossible-groundwater-maxiter-1", ctl("50   maxiter", "1   maxiter"), OK),
    *[("impossible-default-" + grid + "-" + value, ctl(grid + ".asc   %s   0 readcode=0 defaultValue=%s" % (grid, old),
                                                       grid + ".asc   %s   0 readcode=0 defaultValue=%s" % (grid, value)),
       (17, "[standard_grids], grid %d (%s), defaultValue: %s is outside %s" % (number, grid, shown, bounds)))
      for grid, number, old, value, shown, bounds in [
          ("gw_k_x_1", 14, "0.0001", "-1e-9", "-1e-09", "0 to inf"),
          ("gw_k_y_1", 15, "0.0001", "nan", "nan", "-inf to inf"),
          ("kolmation", 19, "1e-06", "-1e-06", "-1e-06", "0 to inf"),
          ("gw_storage_coeff_1", 16, "0.1", "0", "0", "0 (excluded) to 1"),
          ("gw_storage_coeff_1", 16, "0.1", "1.01", "1.01", "0 (excluded) to 1"),
          ("aquifer_thickness_1", 13, "10", "-1", "-1", "0 to inf")]],
    ("impossible-default-gw-k-x-0", ctl("defaultValue=0.0001", "defaultValue=0"), OK),
    # A river cell of negative width; nodata stays "no channel".
    ("impossible-river-width--1", cell("river_width.asc", 15, 22, "-1"),
     (22, "grid {b}/river_width.asc, row 15, column 22, river_width: -1 is outside 0 to inf")),
    ("impossible-river-width-0", cell("river_width.asc", 15, 22, "0"), OK),
]

RANGE_NEIGHBOURS = range_neighbours(RANGE_KEYS)
# The energy-balance rows of the snow model keep their own messages and
# codes (405 to 408, shown modulo 256).
RANGE_NEIGHBOURS += [
    ("range-snow-energy-%s-%s" % (name.split()[-1], value), snow_energy_balance(at, value),
     (code % 256, "%s not within parameter bounds of %s Here: %s" % (name, bounds, shown)))
    for at, (name, low, high, options, bounds, code) in enumerate([
        ("maxDepositionSlope", 0, 90, [], "[0...90]", 405),
        ("maxDepositionFactor", 0, INF, ["excluded"], "(0...inf).", 406),
        ("minSlideSlope", 0, 90, ["excluded"], "[0...90].", 407),
        ("slideMassFrac", 0, 1, ["excluded"], "(0...1.0].", 408),
        ("incoming long wave radiation correction factor LWINcorr", 0, 3, ["excluded"], "(0...3.0].", 408),
        ("outgoing long wave radiation correction factor LWOUTcorr", 0, 3, ["excluded"], "(0...3.0].", 408)])
    for value, shown in neighbours(low, high, options)
] + range_neighbours([("snow-energy-EnBalScaling", lambda v: snow_energy_balance(6, v), "[snow_model]",
                       "EnBalScaling", 0, INF, 17)])
RANGE_NEIGHBOURS_ALL_MODELS = range_neighbours(RANGE_KEYS_ALL_MODELS) + [
    # A rule table's row takes numbers only; "inf" is none.
    ("range-rule-outflow-inf", ctl("1e7 5\n", "1e7 inf\n"),
     (17, "[abstraction_rule_reservoir_1]: a table row must hold its key and 1 value(s), numbers only: \"1e7 inf\"")),
]
RANGE_NEIGHBOURS_TOPMODEL = range_neighbours(RANGE_KEYS_TOPMODEL)

GROUPS = [("control file", CONTROL_FILE), ("deleted sections", DELETED_SECTIONS), ("grids", GRIDS),
          ("station files", STATIONS), ("meteorological sections", METEO_SECTIONS), ("tables", TABLES),
          ("expects ranges", EXPECTS_RANGES), ("impossible values", IMPOSSIBLE_VALUES),
          ("impossible values, all models", IMPOSSIBLE_IN_ALL_MODELS), ("range neighbours", RANGE_NEIGHBOURS),
          ("range neighbours, all models", RANGE_NEIGHBOURS_ALL_MODELS)] + (
              [("TOPMODEL settings", TOPMODEL_SETTINGS), ("range neighbours, TOPMODEL", RANGE_NEIGHBOURS_TOPMODEL)]
              if topmodel_program else [])
# The groups whose cases mutate the basin with every model on, and the
# TOPMODEL catchment run by TARVELVCO64; the rest mutate the example basin.
ALL_MODELS_GROUPS = {"impossible values, all models", "range neighbours, all models"}
TOPMODEL_GROUPS = {"TOPMODEL settings", "range neighbours, TOPMODEL"}


# Faults whose message named another file or hid the cause, a river network
# with a loop, class grids of another geometry and negative precipitation:
# each ends with the message that names the file (line or cell), the entry,
# the key and the value, or runs clean. The sample of MPI_SAMPLE runs under
# mpiexec too (hostile_inputs_under_mpiexec in
# tests/app/CMakeLists.txt).
def routing_network(descriptions):
    """The channel routing switched on with these TG/OL lines."""
    channel = "kh=2 kv=5 Bm=10 Bv=50 Tm=5 Mm=30 Mv=15 I=0.001 L=2000 AE=1"
    return section_body("routing_model", "1 module switch\n60 time interval in minutes\n"
                        "1.0 1000.0 20 2 discharges, table rows, parts of a step\nqstat.txt 2001\n"
                        "observed_none.txt\n0 column descriptors\n0 offset\n"
                        + "".join("TG %d (AE=1, AT=1)\nOL %d (%s)\n" % (tg, ol, channel) for tg, ol in descriptions)
                        + "END of the routing descriptions\n")


def station_lines(name, change):
    """change(lines) edits the station file's lines (from 0) in place."""
    def mutate(case):
        lines = read(case, name).split("\n")
        change(lines)
        write(case, name, "\n".join(lines))
    return mutate


def swap_lines(lines):
    lines[7], lines[8] = lines[8], lines[7]


NAMED_CAUSES = [
    ("network-loop-two", routing_network([(1, 2), (2, 1), (3, 1)]),
     (41, "[routing_model]: the river network has a loop over the subbasins 1 -> 2 -> 1 (each is a tributary of "
          "the next)")),
    ("network-loop-three", routing_network([(1, 2), (2, 3), (3, 1)]),
     (41, "the river network has a loop over the subbasins 1 -> 3 -> 2 -> 1")),
    ("network-chain", routing_network([(2, 1), (3, 2)]), OK),
    # Half a cell east: the codes of the cells under the centres, no averages.
    ("landuse-half-cell-off", header("landuse.asc", "xllcorner", "3480050"), OK),
    ("soil-half-cell-off", header("soil.asc", "yllcorner", "5260050"), OK),
    # Lines 8 and 9 hold the records of hours 3 and 4.
    ("temperature-records-swapped", station_lines("temperature.txt", swap_lines),
     (52, "station data file {b}/temperature.txt of temperature, line 8: the record of 1.6.2020 4:0 follows the "
          "record of 1.6.2020 2:0, but the records before it are 60 minutes apart")),
    ("temperature-record-doubled", station_lines("temperature.txt", lambda lines: lines.insert(8, lines[7])),
     (52, "station data file {b}/temperature.txt of temperature, line 9: the record of 1.6.2020 3:0 follows the "
          "record of 1.6.2020 3:0")),
    ("elevation-nodata-in-basin", cell("dem.asc", 15, 20, "-9999"),
     (22, "elevation model {b}/dem.asc, row 15, column 20: nodata in a cell of subbasin")),
    ("elevation-row-value-too-many", station_lines("dem.asc", lambda lines: lines.__setitem__(20, lines[20] + " 500")),
     (22, "error reading ascii grid {b}/dem.asc: it holds more values than the 40 x 30 of its header, line 21 holds "
          "41 values")),
    ("soil-code-doubled", ctl("7 sandy_loam", "3 sandy_loam"),
     (32, "the table lists code 3 in more than one entry (entries 1, 2)")),
    ("landuse-code-doubled", ctl("10 forest", "4 forest"),
     (31, "the table lists code 4 in more than one entry (entries 2, 3)")),
    ("soil-key-empty", ctl("theta_sat = 0.43 0.41 0.39", "theta_sat = "),
     (29, "Soil table code 3: some values could not be read (key \"theta_sat\": missing or without a value)")),
    ("landuse-key-short", ctl("LAI = 0.5 1.0 1.0 0.5;", "LAI = 0.5 1.0;"),
     (29, "landuse table code 2: some values could not be read (key \"LAI\": not one number for each of the 4 "
          "JulDays)")),
    ("time-step-0", ctl("60  time step in minutes\n1   method: Penman", "0  time step in minutes\n1   method: Penman"),
     (17, "[evapotranspiration], time interval (minutes): 0 is outside 0 (excluded) to 2.14748e+09")),
    ("snow-method-99", ctl("1     method: temperature index", "99     method: temperature index"),
     (17, "[snow_model], method: 99 is outside 1 to 14")),
    ("evapotranspiration-method-9", ctl("1   method: Penman", "9   method: Penman"),
     (17, "[evapotranspiration], method: 9 is outside 1 to 4")),
    ("start-30-february", ctl("1      starting day\n6      starting month", "30      starting day\n2      starting month"),
     (17, "[model_time], start day (of 2.2020): 30 is outside 0 to 29")),
    ("anisotropy-ratio-0", ctl("1        anisotropy: ratio b/a", "0        anisotropy: ratio b/a"),
     (54, "[temperature], anisotropy: ratio b/a: 0")),
    # Limits that let negative values through: set to 0, with a WARNING.
    # Precipitation (the first input with 0) at -100.
    ("precipitation-below-0-allowed",
     each(station("precipitation.txt", 8, 5, "-5"),
          ctl("\n0        lower limit of results\n0        replacement below it",
              "\n-100     lower limit of results\n-100     replacement below it")), OK),
]
GROUPS.append(("named causes", NAMED_CAUSES))

# ---------------------------------------------------------------------- runs
NON_FINITE = re.compile(rb"(?<![A-Za-z_])[-+]?(nan|inf|infinity)(?![A-Za-z_])", re.IGNORECASE)


def non_finite_outputs(case):
    found = []
    for root, _, files in os.walk(path(case, "output")):
        for name in files:
            with open(os.path.join(root, name), "rb") as f:
                if NON_FINITE.search(f.read()):
                    found.append(name)
    return sorted(found)


def run(name, mutate, expected, base=BASE, runs=program):
    case = os.path.join(work, name)
    shutil.copytree(base, case)
    control = read(case, "basin.ctl").replace("$set $basin = " + base + "/", "$set $basin = " + case + "/", 1)
    write(case, "basin.ctl", control)
    mutate(case)
    env = dict(os.environ, OMP_NUM_THREADS="1", OMP_WAIT_POLICY="passive", TZ="UTC")
    with open(path(case, "console.txt"), "wb") as console:
        process = subprocess.Popen(launcher + [runs, "basin.ctl"], cwd=case, stdout=console, stderr=subprocess.STDOUT,
                                   stdin=subprocess.DEVNULL, env=env, start_new_session=True)
        start = time.monotonic()
        hung = False
        while True:
            pid, status, usage = os.wait4(process.pid, os.WNOHANG)
            if pid:
                break
            if time.monotonic() - start > TIME_LIMIT:
                hung = True
                os.killpg(process.pid, signal.SIGKILL)
                pid, status, usage = os.wait4(process.pid, 0)
                break
            time.sleep(0.02)
    seconds = time.monotonic() - start
    text = read(case, "console.txt")
    result = {"name": name, "seconds": seconds, "rss_kb": usage.ru_maxrss, "problems": []}
    if hung:
        result["class"] = "hung"
    elif os.WIFSIGNALED(status) or "AddressSanitizer" in text or "runtime error:" in text:
        result["class"] = "crashed"
    else:
        code = os.WEXITSTATUS(status)
        result["status"] = code
        bad = non_finite_outputs(case)
        if bad:
            result["class"] = "ran with nan or inf"
            result["problems"].append("nan or inf in " + ", ".join(bad[:5]))
        else:
            result["class"] = "ran clean" if code == 0 else "clean error"
        if expected is OK:
            if code != 0:
                result["problems"].append("status %d, expected 0; %s" % (code, last_fatal(text)))
        else:
            status_expected, line = expected[0], expected[1].replace("{b}", case)
            if code != status_expected:
                result["problems"].append("status %d, expected %d; %s" % (code, status_expected, last_fatal(text)))
            if line not in text:
                result["problems"].append("console lacks: " + line + "; " + last_fatal(text))
            for table, row in (expected[2] if len(expected) > 2 else {}).items():
                if row not in read(case, os.path.join("output", table)):
                    result["problems"].append("%s lacks the row %r" % (table, row))
            # The MPI program's process 0 writes "Tarvel_Diag_0.xml".
            diagnostics = next((name for name in ("Tarvel_Diag.xml", "Tarvel_Diag_0.xml")
                                if os.path.exists(path(case, name))), None)
            # At level 0: a FATAL entry.
            escaped = line.replace("&", "&amp;").replace('"', "&quot;").replace("<", "&lt;").replace(">", "&gt;")
            entries = read(case, diagnostics).split("\n") if diagnostics else []
            if not any('level="0"' in entry and escaped in entry for entry in entries):
                result["problems"].append("diagnostics file lacks the FATAL entry: " + line)
    if result["class"] in ("hung", "crashed"):
        result["problems"].append(result["class"] + ": " + last_fatal(text))
    if not SANITIZED and usage.ru_maxrss > MEMORY_LIMIT_KB:
        result["problems"].append("used %d MB" % (usage.ru_maxrss // 1024))
    if not result["problems"]:
        shutil.rmtree(case, ignore_errors=True)
    return result


def last_fatal(text):
    lines = [line for line in text.split("\n") if "FATAL" in line or "rror" in line]
    return (lines[-1] if lines else text[-300:]).strip()[:400]


def main():
    # A day of hourly steps: every fault here shows in its first hours.
    if subprocess.run([sys.executable, make_basin, BASE, "--hours", "24"], capture_output=True).returncode != 0:
        print("FAIL: basin not made")
        return 1
    if (any(pattern is None or pattern.search(c[0]) for group, cases in GROUPS if group in ALL_MODELS_GROUPS
            for c in cases) and
            subprocess.run([sys.executable, make_basin, "--all-models", ALL_MODELS_BASE, "--hours", "24"],
                           capture_output=True).returncode != 0):
        print("FAIL: basin with every model not made")
        return 1
    if topmodel_program and subprocess.run([sys.executable, topmodel_basin, make_basin, TOPMODEL_BASE, "--hours", "24"],
                                           capture_output=True).returncode != 0:
        print("FAIL: TOPMODEL catchment not made")
        return 1
    jobs = max(1, min(4, (os.cpu_count() or 2) // 2) // (int(launcher[2]) if launcher else 1))
    failures = 0
    counts = {}
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        for group, cases in GROUPS:
            chosen = [c for c in cases if pattern is None or pattern.search(c[0])]
            where = ((TOPMODEL_BASE, topmodel_program) if group in TOPMODEL_GROUPS else
                     (ALL_MODELS_BASE, program) if group in ALL_MODELS_GROUPS else (BASE, program))
            for result in pool.map(lambda c, w=where: run(*c, *w), chosen):
                counts[result["class"]] = counts.get(result["class"], 0) + 1
                problems = result["problems"]
                if group == "expects ranges" and not EXPECT_RANGES:
                    # Until the ranges are in, only a crash, a hang or the
                    # memory used fails these.
                    problems = [p for p in problems
                                if not p.startswith(("status", "console", "diagnostics", "nan or inf"))]
                if problems:
                    failures += 1
                    print("FAIL [%s / %s] (%s, %.1f s, %d MB): %s" % (
                        group, result["name"], result["class"], result["seconds"], result["rss_kb"] // 1024,
                        " | ".join(problems)))
                else:
                    print("ok   [%s / %s] %s, status %s, %.1f s, %d MB" % (
                        group, result["name"], result["class"], result.get("status", "-"), result["seconds"],
                        result["rss_kb"] // 1024))
    print("cases: %d; %s" % (sum(counts.values()), ", ".join("%s %d" % kv for kv in sorted(counts.items()))))
    if failures == 0:
        print("all cases passed")
    return 1 if failures else 0


sys.exit(main())
