#!/usr/bin/env python3
"""tarvelvco64 continues a lake from its state: the TOPMODEL catchment of
topmodel_basin.py with one lake cell (and its reservoir) runs 12 hours, then
12 more from the state it left, against 24 hours in one run. The lake starts
the continued run from the stored content spread over its cell, whatever
the lake model's readgrids switch (a continued run once started it from the
reservoir's V0 with readgrids 0 and from the ponding grid's 80 m3 left of
the start with readgrids 1, not from the stored thousands).

Byte for byte: every grid and the state file the continued run writes at
its end, and the rows of every table of the continued hours (the routing's
warm-up rows, year 0, apart).

Usage: topmodel_lake_restart_test.py TARVELVCO64 MAKE_BASIN TOPMODEL_BASIN
"""

import os
import subprocess
import sys
import time

# The imports leave no byte code in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from work_directory import run_in_work_directory  # noqa: E402


def make(topmodel_basin, make_basin, directory, *options):
    subprocess.run([sys.executable, topmodel_basin, make_basin, directory, "--evapotranspiration"] + list(options),
                   check=True, stdout=subprocess.DEVNULL)


def run(program, directory):
    env = dict(os.environ, OMP_NUM_THREADS="2", OMP_WAIT_POLICY="passive", TZ="UTC")
    with open(os.path.join(directory, "console.txt"), "a") as console:
        status = subprocess.run([program, "basin.ctl"], cwd=directory, env=env, stdout=console,
                                stderr=subprocess.STDOUT, timeout=300).returncode
    if status != 0:
        raise SystemExit("FAIL: %s ended with %d in %s" % (program, status, directory))


def data_rows(path):
    rows = []
    with open(path, "rb") as f:
        for line in f:
            first = line.split()[:1]
            if first and first[0].lstrip(b"-").replace(b".", b"").isdigit() and first[0] != b"0":
                rows.append(line)
    return rows


def compare(whole, continued, since):
    """The files the continued run wrote (those of the first part it did not
    write again are older than since) against the run in one piece."""
    failures, compared = [], 0
    for name in sorted(os.listdir(continued)):
        a, b = os.path.join(whole, name), os.path.join(continued, name)
        if os.path.getmtime(b) < since:
            continue
        if not os.path.exists(a):
            failures.append("%s: not written by the run in one piece" % name)
            continue
        if name.endswith((".sta", ".txt")) and name != "state.txt":
            rows_a, rows_b = data_rows(a), data_rows(b)
            tail = rows_a[len(rows_a) - len(rows_b):]
            if not rows_b and rows_a:
                failures.append("%s: no rows in the continued run" % name)
            elif tail != rows_b:
                at = next(i for i, (x, y) in enumerate(zip(tail, rows_b)) if x != y)
                failures.append("%s: row %d\n  one piece: %s  continued: %s" % (
                    name, at + 1, tail[at].decode(), rows_b[at].decode()))
        else:
            with open(a, "rb") as fa, open(b, "rb") as fb:
                if fa.read() != fb.read():
                    failures.append("%s: not the bytes of the run in one piece" % name)
        compared += 1
    if compared < 10:
        failures.append("only %d files compared" % compared)
    return failures


def main(argv):
    if len(argv) != 4:
        sys.stderr.write(__doc__)
        return 2
    program, make_basin, topmodel_basin = (os.path.abspath(a) for a in argv[1:])

    def test(work):
        failures = []
        whole = os.path.join(work, "whole")
        make(topmodel_basin, make_basin, whole, "--hours", "24", "--lake", "0")
        run(program, whole)
        for readgrids in ("0", "1"):
            part = os.path.join(work, "part" + readgrids)
            make(topmodel_basin, make_basin, part, "--hours", "12", "--lake", "0")
            run(program, part)
            make(topmodel_basin, make_basin, part, "--hours", "24", "--first-hour", "12", "--read-storage", "1",
                 "--lake", readgrids)
            since = time.time() - 0.01
            time.sleep(0.05)
            run(program, part)
            failures += ["readgrids %s: %s" % (readgrids, f)
                         for f in compare(os.path.join(whole, "output"), os.path.join(part, "output"), since)]
        return failures

    return run_in_work_directory("tarvel-topmodel-lake.", test)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
