#!/usr/bin/env python3
"""The README's restart recipe followed literally on the all-models basin,
restarted at the end of step LAST (13: at 13:00 of the first day), then
continued to the end of that day (or of the next, for 24) from the state
the first part left, against the run in one piece.

What the recipe promises, byte for byte:
- both parts' tables: the first part's, kept in the folder the recipe
  copies them to, hold the rows of its hours of the run in one piece, the
  continued part's the rows of the hours after (the routing's warm-up rows
  of year 0 apart);
- every grid, stack and storage state file the continued part writes at
  its end is the run in one piece's;
- the basin's own start grids of the snow pack are not written over, so a
  first part run again starts from them.

Usage: restart_recipe_test.py MAKE_BASIN TARVELVZO64 LAST [MPIEXEC NUMPROC_FLAG TARVELMPI64 PROCESSES]
"""

import os
import re
import shutil
import subprocess
import sys

# The imports leave no byte code in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import restart_chain_test as chain  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from work_directory import run_in_work_directory  # noqa: E402

SNOW_START_GRIDS = ("snow_solid", "snow_liquid", "snow_total", "snow_days", "snow_age")


def set_model_time(directory, first, last):
    """Steps first to last, counted from the one ending 1 June 2020 01:00."""
    def clock(step):
        return (step - 1) % 24 + 1, (step - 1) // 24 + 1
    text = "".join("%-6d %s\n" % pair for pair in
                   ((clock(first)[0], "starting hour"), (clock(first)[1], "starting day"), (6, "starting month"),
                    (2020, "starting year"), (clock(last)[0], "end hour"), (clock(last)[1], "end day"),
                    (6, "end month"), (2020, "end year")))
    path = os.path.join(directory, "basin.ctl")
    with open(path) as f:
        control = f.read()
    control, count = re.subn(r"(\[model_time\]\n)(?:.*\n){8}", lambda m: m.group(1) + text, control, count=1)
    if count != 1:
        raise SystemExit("FAIL: no [model_time] in " + path)
    with open(path, "w") as f:
        f.write(control)


def make(make_basin, directory, hours):
    subprocess.run([sys.executable, make_basin, "--all-models", directory, "--hours", str(hours)], check=True,
                   stdout=subprocess.DEVNULL)
    with open(os.path.join(directory, "MpiSpeedFactor.dat"), "w") as f:
        f.write("1.0\n")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def table_rows(path):
    """The rows of a table by their time stamp (year, month, day, hour)."""
    rows = {}
    for line in read(path).split(b"\n"):
        f = line.split()
        if len(f) >= 4 and all(t.lstrip(b"-").isdigit() for t in f[:4]) and int(f[0]) != 0:
            rows.setdefault(tuple(int(t) for t in f[:4]), []).append(line)
    return rows


def is_table(name):
    return name.endswith((".sta", ".txt"))


def step_of(key):
    return (key[2] - 1) * 24 + key[3]


def compare_tables(whole, part, steps, what):
    """The part's rows of its steps against the run in one piece's."""
    a, b = table_rows(whole), table_rows(part)
    expected = {k: v for k, v in a.items() if step_of(k) in steps}
    if sorted(b) != sorted(expected):
        return "%s: rows of steps %s, expected %s" % (what, sorted(map(step_of, b)), sorted(map(step_of, expected)))
    for key in sorted(expected):
        if b[key] != expected[key]:
            return "%s: day %d hour %d\n    one piece: %s\n    continued: %s" % (
                what, key[2], key[3], expected[key][0].decode(errors="replace")[:200],
                b[key][0].decode(errors="replace")[:200])
    return ""


def main(argv):
    if len(argv) not in (4, 8) or not 1 <= int(argv[3]) <= 24:
        sys.stderr.write(__doc__)
        return 2
    make_basin, vzo, last = os.path.abspath(argv[1]), os.path.abspath(argv[2]), int(argv[3])
    command = [vzo] if len(argv) == 4 else [argv[4], argv[5], argv[7], os.path.abspath(argv[6])]
    hours = 48 if last == 24 else 24

    def test(work):
        whole, parts = os.path.join(work, "whole"), os.path.join(work, "parts")
        for d in (whole, parts):
            make(make_basin, d, hours)
            chain.edit(d, chain.BINARY)
        chain.run(whole, command)
        start_grids = {n: read(os.path.join(parts, n + ".asc")) for n in SNOW_START_GRIDS}
        # Step 2: the first part ends with step last and writes its state.
        set_model_time(parts, 1, last)
        chain.write_ctl(parts, chain.write_state_grids(chain.read_ctl(parts)))
        chain.run(parts, command)
        # Step 3: the first part's outputs kept in a folder of their own.
        shutil.copytree(os.path.join(parts, "output"), os.path.join(parts, "output_1"))
        # Step 4: the continuing run starts with the next step, reads the state.
        set_model_time(parts, last + 1, hours)
        chain.edit(parts, chain.SECOND)
        chain.run(parts, command)

        failures = []
        written = [n for n in SNOW_START_GRIDS if read(os.path.join(parts, n + ".asc")) != start_grids[n]]
        if written:
            failures.append("the basin's start grids were written over: %s" % " ".join(written))
        out_whole, out_first, out_second = (os.path.join(d, n) for d, n in
                                            ((whole, "output"), (parts, "output_1"), (parts, "output")))
        first_hours, second_hours = set(range(1, last + 1)), set(range(last + 1, hours + 1))
        compared = 0
        for name in sorted(os.listdir(out_whole)):
            a = os.path.join(out_whole, name)
            if not os.path.exists(os.path.join(out_second, name)):
                failures.append("%s: not written by the continued run" % name)
                continue
            if is_table(name) and table_rows(a):
                for folder, steps, what in ((out_first, first_hours, "first part"),
                                            (out_second, second_hours, "continued part")):
                    result = compare_tables(a, os.path.join(folder, name), steps, what)
                    if result:
                        failures.append("%s, %s" % (name, result))
            elif read(a) != read(os.path.join(out_second, name)):
                failures.append("%s: not the bytes of the run in one piece" % name)
            compared += 1
        for name in sorted(os.listdir(whole)):
            if name.startswith("storage.txt_"):
                compared += 1
                if read(os.path.join(whole, name)) != read(os.path.join(parts, name)):
                    failures.append("%s: not the bytes of the run in one piece" % name)
        print("%d files compared" % compared)
        return failures

    return run_in_work_directory("tarvel-restart-recipe.", test)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
