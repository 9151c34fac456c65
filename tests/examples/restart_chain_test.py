#!/usr/bin/env python3
"""The README's restart recipe on the all-models basin: 24 hours, then 24
more continued from the state they left, against 48 hours in one run.

Both runs write their grids in binary doubles (step 1 of the recipe). The
first part writes its state at the end (step 2), the second part reads it
(step 3) in the same directory. Every output file of the run in one piece
is compared with the second part's: the table rows of the second day to
their printed digits (one unit of the last digit for rounding), grids and
stacks written at the end (or dated on the second day) to 1e-6 relative,
the storage state files to 1e-6 relative. Every file must agree: the
evapotranspiration is Penman-Monteith's, whose night steps use the
sunshine of the day before, carried in the state.

A state file of older programs, without the land-use parameters' and the
evapotranspiration's sections, still starts a run, with a WARNING for each.

Usage: restart_chain_test.py MAKE_BASIN TARVELVZO64 [MPIEXEC NUMPROC_FLAG TARVELMPI64 PROCESSES]
"""

import os
import subprocess
import sys

import numpy as np

# The imports leave no byte code in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from work_directory import run_in_work_directory  # noqa: E402

HOURS = 48
ABSOLUTE_FLOOR = 1e-15  # binary values this close to 0 are round-off


def run(directory, command):
    env = dict(os.environ, OMP_NUM_THREADS="1", OMP_WAIT_POLICY="passive", TZ="UTC")
    with open(os.path.join(directory, "console.txt"), "a") as console:
        status = subprocess.run(command + ["basin.ctl"], cwd=directory, env=env, stdout=console,
                                stderr=subprocess.STDOUT, timeout=600).returncode
    if status != 0:
        tail = open(os.path.join(directory, "console.txt"), errors="replace").read().splitlines()[-15:]
        raise SystemExit("FAIL: %s ended with %d in %s\n%s" % (" ".join(command), status, directory, "\n".join(tail)))


def make(make_basin, directory):
    subprocess.run([sys.executable, make_basin, "--all-models", directory, "--hours", str(HOURS)], check=True,
                   stdout=subprocess.DEVNULL)
    with open(os.path.join(directory, "MpiSpeedFactor.dat"), "w") as f:
        f.write("1.0\n")


def edit(directory, pairs):
    path = os.path.join(directory, "basin.ctl")
    text = open(path).read()
    for old, new in pairs:
        if old not in text:
            raise SystemExit("FAIL: the control file has no %r" % old)
        text = text.replace(old, new)
    open(path, "w").write(text)


# Step 1: grids in binary doubles, in every run.
BINARY = [("WriteAsciiGrids = 1\n", "WriteAsciiGrids = 0\nWriteDoubleGrids = 1\n")]
# Step 2: the first part ends after 24 hours and writes the state grids at
# its end (write code 3); the other state outputs of this basin are written
# at the end already.
FIRST = [("24     end hour\n2      end day\n", "24     end hour\n1      end day\n")]
FIRST += [("output/unsat_grid%d.asc\n0\n" % n, "output/unsat_grid%d.asc\n3\n" % n) for n in (5, 6, 8, 9, 11, 17, 20)]
# The snow model's grids have no folder: read from InitialStateDirectory
# (the basin's start grids), written to the output folder.
FIRST += [("\nsnow_%s.asc\n0\n" % n, "\nsnow_%s.asc\n3\n" % n) for n in ("solid", "liquid", "total", "days", "age")]
# Step 3: the second part starts with the next step and reads the state.
SECOND = [("24     end hour\n1      end day\n", "24     end hour\n2      end day\n"),
          ("1      starting day\n", "2      starting day\n"),
          ("0   storage: fresh start\n", "1   storage: read\n"),
          ("0   read the storage grids: no\n", "1   read the storage grids: yes\n"),
          ("0   readgrid: storages start empty\n", "1   readgrid: storages read\n"),
          ("0   readgrid: fresh start\n", "1   readgrid: state read\n"),
          ("0   grid read parameter: fresh start\n", "1   grid read parameter: heads read\n"),
          ("0 readgrids for lakes\n", "1 readgrids for lakes\n"),
          ("InitialStateDirectory = $basin//\n", "InitialStateDirectory = $basin//output/\n")]


def number(token):
    try:
        return float(token)
    except ValueError:
        return None


def tokens_agree(a, b):
    x, y = number(a), number(b)
    if x is None or y is None:
        return a == b
    if x == y:
        return True
    decimals = len(a.split(".")[1]) if "." in a and "e" not in a.lower() else 0
    unit = 10.0 ** -decimals if decimals else 0.0
    return abs(x - y) <= 1e-6 * max(abs(x), abs(y)) + 1.01 * unit


def second_day_rows(path):
    rows = {}
    for line in open(path, errors="replace"):
        f = line.split()
        if len(f) >= 4 and all(t.lstrip("-").isdigit() for t in f[:4]):
            key = tuple(int(t) for t in f[:4])
            if key[0] != 0 and key[2] == 2:  # year 0: the routing's warm-up
                rows.setdefault(key, []).append(f[4:])
    return rows


def compare_table(full, chain):
    a, b = second_day_rows(full), second_day_rows(chain)
    if not a:
        return None
    for key in sorted(a):
        if len(b.get(key, [])) != len(a[key]):
            return "%s: %d rows against %d" % (key, len(b.get(key, [])), len(a[key]))
        for ra, rb in zip(a[key], b[key]):
            for j, (x, y) in enumerate(zip(ra, rb)):
                if not tokens_agree(x, y):
                    return "%s column %d: %s in one piece, %s continued" % (key, j + 5, x, y)
    return ""


def compare_file(full, chain):
    ba, bb = open(full, "rb").read(), open(chain, "rb").read()
    if b"\0" in ba[:4096] or b"\0" in bb[:4096]:
        if len(ba) != len(bb) or len(ba) % 8:
            return "" if ba == bb else "binary files of %d and %d bytes" % (len(ba), len(bb))
        a, b = np.frombuffer(ba, "<f8"), np.frombuffer(bb, "<f8")
        off = np.abs(a - b) > np.maximum(1e-6 * np.maximum(np.abs(a), np.abs(b)), ABSOLUTE_FLOOR)
        if not off.any():
            return ""
        i = int(np.argmax(off))
        return "%d values differ, first at %d: %r in one piece, %r continued" % (off.sum(), i, a[i], b[i])
    ta, tb = ba.decode(errors="replace").split(), bb.decode(errors="replace").split()
    if len(ta) != len(tb):
        return "%d tokens against %d" % (len(tb), len(ta))
    for i, (x, y) in enumerate(zip(ta, tb)):
        if not tokens_agree(x, y):
            return "token %d: %s in one piece, %s continued" % (i, x, y)
    return ""


def older_state(chain, command):
    """A state file of older programs, without the sections added since,
    still starts a run, with a WARNING naming what each lacks."""
    path = os.path.join(chain, "storage.txt_0")
    text = open(path).read()
    warnings = {"[landuse_parameters]": "the land-use parameters start from the start day",
                "[evapotranspiration]": "the relative sunshine of the night steps (SSDTemp) starts from 0.5"}
    for section in warnings:
        start = text.index(section + "\n")
        text = text[:start] + text[text.index("\n\n", start) + 2:]
    open(path, "w").write(text)
    edit(chain, [("24     end hour\n2      end day\n", "1      end hour\n2      end day\n")])
    run(chain, command)
    log = open(os.path.join(chain, "console.txt"), errors="replace").read()
    return ["older state: no WARNING that it lacks %s (%s)" % (section, tail)
            for section, tail in warnings.items() if "has no section %s: %s" % (section, tail) not in log]


def main(argv):
    if len(argv) not in (3, 7):
        sys.stderr.write(__doc__)
        return 2
    make_basin, vzo = os.path.abspath(argv[1]), os.path.abspath(argv[2])
    command = [vzo] if len(argv) == 3 else [argv[3], argv[4], argv[6], os.path.abspath(argv[5])]

    def test(work):
        full, chain = os.path.join(work, "full"), os.path.join(work, "chain")
        for d in (full, chain):
            make(make_basin, d)
            edit(d, BINARY)
        run(full, command)
        edit(chain, FIRST)
        run(chain, command)
        edit(chain, SECOND)
        run(chain, command)

        failures = []
        pairs = [(os.path.join(full, "output", n), os.path.join(chain, "output", n), n)
                 for n in sorted(os.listdir(os.path.join(full, "output")))]
        pairs += [(os.path.join(full, n), os.path.join(chain, n), n)
                  for n in sorted(os.listdir(full)) if n.startswith("storage.txt_")]
        compared = 0
        for a, b, name in pairs:
            if "_20200601." in name:
                continue  # dated grids of the first day: the first part wrote them
            if not os.path.exists(b):
                failures.append("%s: not written by the continued run" % name)
                continue
            result = compare_table(a, b) if name.endswith((".sta", ".txt")) and not name.startswith("storage.txt") else None
            if result is None:
                result = compare_file(a, b)
            compared += 1
            if result:
                failures.append("%s: %s" % (name, result))
        print("%d files compared" % compared)
        if len(argv) == 3:
            failures += older_state(chain, command)
        return failures

    return run_in_work_directory("tarvel-restart-chain.", test)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
