#!/usr/bin/env python3
"""Makes the example basin in a cold spell with the interception model and
its snow canopy (method 21): air temperature around -4 deg C, so that the
showers of the second afternoon fall as snow and sleet on the forest, wind
speed and relative humidity from the stations, and every interception and
snow canopy grid written at every step with its statistics table.

Usage: canopy_snow_basin.py MAKE_BASIN OUTPUT_DIR
"""

import importlib
import os
import sys

COLD_SHIFT = -18.0  # K: the daily cycle of 9 to 19 deg C becomes -9 to 1
EVERY_STEP = 2  # grid write code: every step, dated
TABLE_CODE = 1001  # statistics every step


def load(path):
    sys.path.insert(0, os.path.dirname(os.path.abspath(path)))
    return importlib.import_module(os.path.splitext(os.path.basename(path))[0])


def station_weather(name, hour, station):
    """Wind speed (m/s) and relative humidity (fraction) of a station."""
    daytime = 8 <= hour % 24 < 18
    if name == "wind_speed":
        return round(1.0 + 0.5 * station + (1.5 if daytime else 0.0), 1)
    return round(0.95 - 0.05 * station - (0.2 if daytime else 0.0), 2)


def interception_section(out_dir_name):
    def triple(name):
        return "$basin//%s/%s.asc\n%d\n$basin//%s/%s.sta %d\n" % (
            out_dir_name, name, EVERY_STEP, out_dir_name, name, TABLE_CODE)
    canopy = ["scn_temperature", "scn_rh", "scn_radiation", "scn_wind", "scn_load", "scn_age", "scn_albedo",
              "scn_sublimation", "scn_unload_snow", "scn_liquid"]
    return ("[interception_model]\n"
            "1   module switch: on\n"
            "60  time step in minutes\n"
            "21  method: before the snow model, with the snow canopy; evaporation from the transpiration\n"
            + triple("throughfall") + triple("interception_evaporation") + triple("interception_storage")
            + "0.2   maximum water layer thickness (mm per unit of leaf area)\n"
            "0   readgrid: storages start empty\n"
            + "".join(triple(name) for name in canopy)
            + "3.0   minimum leaf area index of the snow canopy\n"
            "0.5   minimum roughness length of the snow canopy (m)\n"
            "0.5   leaf area scaling factor of the snow canopy\n")


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: canopy_snow_basin.py MAKE_BASIN OUTPUT_DIR\n")
        return 2
    mb = load(argv[1])
    values = mb.station_values

    def cold_values(name, hour, station):
        if name == "temperature":
            return round(values(name, hour, station) + COLD_SHIFT, 2)
        if name in ("wind_speed", "air_humidity"):
            return station_weather(name, hour, station)
        return values(name, hour, station)

    mb.station_values = cold_values

    def interception(basin, out_dir):
        return interception_section(mb.OUTPUT_SUBDIR)

    mb.CONTROL_SECTIONS = mb.CONTROL_SECTIONS + [interception]
    return mb.main([argv[0], argv[2]])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
