#!/usr/bin/env python3
"""Makes the example basin with the interpolated temperature and
precipitation grids written at every step. Temperature is interpolated with
an anisotropy (main axis 30 degrees, ratio 0.5) and a smaller search radius,
so that some cells find no station and take the lower replacement;
precipitation is scaled and limited above.

Usage: meteo_grids_basin.py MAKE_BASIN OUTPUT_DIR
"""

import importlib
import os
import sys

# Section line -> replacement, per input.
CHANGES = {
    "temperature": [
        ("0        grid write code: no grid output", "2        grid write code: every step, dated"),
        ("5000     maximum distance (m)", "700      maximum distance (m)"),
        ("0        anisotropy: slope of the main axis (degrees)", "30       anisotropy: slope (degrees)"),
        ("1        anisotropy: ratio b/a", "0.5      anisotropy: ratio b/a"),
    ],
    "precipitation": [
        ("0        grid write code: no grid output", "2        grid write code: every step, dated"),
        ("1.0      scaling factor", "1.5      scaling factor"),
        ("1000     upper limit of results", "2.5      upper limit of results"),
        ("1000     replacement above it", "2.5      replacement above it"),
    ],
}


def load(path):
    sys.path.insert(0, os.path.dirname(os.path.abspath(path)))
    return importlib.import_module(os.path.splitext(os.path.basename(path))[0])


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: meteo_grids_basin.py MAKE_BASIN OUTPUT_DIR\n")
        return 2
    mb = load(argv[1])
    meteo_inputs = mb.section_meteo_inputs

    def with_grid_outputs(basin, out_dir):
        sections = meteo_inputs(basin, out_dir).split("[")
        for i, section in enumerate(sections):
            name = section.split("]", 1)[0]
            for old, new in CHANGES.get(name, []):
                if old not in section:
                    raise ValueError("no line %r in the section of %s" % (old, name))
                section = section.replace(old, new)
            sections[i] = section
        return "[".join(sections)

    mb.CONTROL_SECTIONS = [with_grid_outputs if s is meteo_inputs else s for s in mb.CONTROL_SECTIONS]
    return mb.main([argv[0], argv[2]])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
