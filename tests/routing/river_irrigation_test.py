#!/usr/bin/env python3
"""River irrigation where the limit binds (irrigated_basin.py): subbasin
1 takes from the channel that carries its runoff to 2, subbasin 3 from the
flow at its outlet, each asking for more than the river holds. The river
offers the water it holds when a step begins; both channels delay by
exactly one step, so that is the water the soil gave in the step before.
In every step but the first, for both subbasins: the water applied (the
surface-water irrigation table) equals what the river lost in the step,
read from the soil's runoff and the routed flows; no routed flow is below
0; and the run has steps where the limit binds while the flow falls.

The offer is made from the routing's state, so a run continued from the
state it left equals the run in one piece: hours 1 to 10 and then 11 to 20
from the state (tests/examples/restart_basin.py, without rain, so that the
limit binds) give the rows of hours 11 to 20 that 20 hours in one run give,
in every table, and the same grids, stacks and state, byte for byte; so
does a suction-controlled rule, whose irrigation reads the root-zone
moisture and the amount of the step before from the state, and a rule by
the ratio of real to potential evapotranspiration, which the step before
left. A state without them still starts, with a WARNING; one with an amount
below 0 ends with 71.

Usage: river_irrigation_test.py MAKE_BASIN TARVELVZO64
"""

import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
# Half a unit of the last digit of the routed table (3 decimals), of the
# irrigation table (4) and of the soil's table (6).
ROUTED, APPLIED, RUNOFF = 0.0005, 0.00005, 0.0000005
# 100 mm a day asked at hourly steps, mm per step.
ASKED = 100.0 / 24.0


def read_table(path):
    """The zone areas of the table's third line and the rows of values."""
    with open(path) as table:
        lines = table.read().splitlines()
    areas = [float(v) for v in lines[2].split("\t")[4:7]]
    rows = [[float(v) for v in line.split("\t")[4:7]] for line in lines[3:] if line.strip()]
    return areas, rows


def make(make_basin, basin, hours):
    subprocess.run([sys.executable, os.path.join(HERE, "irrigated_basin.py"), make_basin, basin, "--hours", str(hours)],
                   check=True, stdout=subprocess.DEVNULL)


def run(program, basin, output=None):
    """None, or the failure; the console's text is appended to output."""
    done = subprocess.run([program, "basin.ctl"], cwd=basin, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          env=dict(os.environ, OMP_NUM_THREADS="1"), timeout=300)
    if output is not None:
        output.append(done.stdout.decode(errors="replace"))
    if done.returncode == 0:
        return None
    sys.stdout.write(done.stdout.decode(errors="replace")[-2000:])
    return "%s: status %d, expected 0" % (basin, done.returncode)


def budget(make_basin, program, work, failures):
    basin = os.path.join(work, "basin")
    make(make_basin, basin, 48)
    failure = run(program, basin)
    if failure:
        failures.append(failure)
        return
    output = os.path.join(basin, "output")
    areas, runoff = read_table(os.path.join(output, "unsat_qg.sta"))
    _, applied = read_table(os.path.join(output, "irrigation_sw.sta"))
    _, routed = read_table(os.path.join(output, "qstat.txt"))
    if not (len(runoff) == len(applied) == len(routed) == 48):
        failures.append("expected 48 rows in each table, got %d, %d and %d" % (len(runoff), len(applied), len(routed)))
        return
    a1, a2, a3 = areas
    upper = a1 + a2  # the area the routed flow of subbasin 2 refers to
    # Basin-mm of the tables' rounding in each budget below.
    tolerance1 = upper * ROUTED + a1 * APPLIED + 2 * RUNOFF
    tolerance3 = 2 * upper * ROUTED + ROUTED + a3 * APPLIED + RUNOFF
    binding_falling1 = binding_falling3 = 0
    for n, r in enumerate(routed):
        if min(r) < 0.0:
            failures.append("step %d: routed flow below 0: %s" % (n + 1, r))
    for n in range(1, len(routed)):
        q, q_before, w, r, r_before = runoff[n], runoff[n - 1], applied[n], routed[n], routed[n - 1]
        # Subbasin 1: its channel brings 2 what 1 gave in the step before.
        applied1, lost1 = a1 * w[0], a1 * q_before[0] + a2 * q[1] - upper * r[1]
        if abs(applied1 - lost1) > tolerance1:
            failures.append("step %d: subbasin 1 applied %.6f basin-mm, the river lost %.6f"
                            % (n + 1, applied1, lost1))
        # Subbasin 3: the channel from 2 brings what 2 routed the step before.
        applied3, lost3 = a3 * w[2], upper * r_before[1] + a3 * q[2] - r[2]
        if abs(applied3 - lost3) > tolerance3:
            failures.append("step %d: subbasin 3 applied %.6f basin-mm, the river lost %.6f"
                            % (n + 1, applied3, lost3))
        binding_falling1 += w[0] < ASKED - APPLIED and q[0] < q_before[0]
        binding_falling3 += w[2] < ASKED - APPLIED and r[1] < r_before[1]
    # The run shows the case at both places.
    if binding_falling1 < 1 or binding_falling3 < 1:
        failures.append("the limit binds on falling flow in %d steps of subbasin 1 and %d of subbasin 3"
                        % (binding_falling1, binding_falling3))


# The dated rule of irrigated_basin.py, and a suction-controlled one that
# starts in hour 1 and goes on while the root zone is below its upper
# threshold: the irrigation of hour 11 reads the root-zone moisture and the
# amount of hour 10.
DATED_RULE = "1 river 1 2 0.01 0.001 2 6 1 100 6 2 100"
SUCTION_RULE = "1 river 3 2 0.01 0.001"
# By the ratio of real to potential evapotranspiration, which the step
# before left and the state carries.
RATIO_RULE = "1 river 4 2 0.99"
OLDER_STATE_WARNING = "holds no root-zone moisture and irrigation amounts"
OLDER_STATE_RATIO_WARNING = "holds no ratio of real to potential evapotranspiration"
MOISTURE_MARKER = "(irrigation: root-zone moisture"
RATIO_MARKER = "(irrigation: ratio of real to potential evapotranspiration"


def restart(make_basin, program, work, failures, rule):
    restart_basin = os.path.join(HERE, "..", "examples", "restart_basin.py")
    work = os.path.join(work, {DATED_RULE: "dated", SUCTION_RULE: "suction", RATIO_RULE: "ratio"}[rule])
    basins = {}
    for name, last in (("whole", 20), ("first", 10)):
        basin = basins[name] = os.path.join(work, name)
        make(make_basin, basin, 20)
        with open(os.path.join(basin, "MpiSpeedFactor.dat"), "w") as f:
            f.write("1.0\n")
        subprocess.run([sys.executable, restart_basin, basin, str(last)], check=True)
        path = os.path.join(basin, "basin.ctl")
        text = open(path).read().replace(DATED_RULE, rule)
        open(path, "w").write(text)
        # Dry weather: the rivers fall and the irrigation asks more than they hold.
        path = os.path.join(basin, "precipitation.txt")
        rows = open(path).read().splitlines()
        open(path, "w").write("".join(("\t".join(r.split()[:4] + ["0"] * 4) if r.startswith("2020") else r) + "\n"
                                      for r in rows))
        failure = run(program, basin)
        if failure:
            failures.append(failure)
            return
    second = os.path.join(work, "second")
    if not continue_run(program, basins["first"], second, failures):
        return
    for table in ("irrigation_sw.sta", "qstat.txt", "unsat_qg.sta"):
        if len(second_part_rows(basins["whole"], table)) != 10:
            failures.append("restart: %s of the run in one piece has no 10 rows of hours 11 to 20" % table)
    # Every file the second part wrote: a table's rows of hours 11 to 20,
    # any other file (grids, stacks, the state it leaves) byte for byte.
    names = sorted(os.listdir(os.path.join(second, "output")))
    if names != sorted(os.listdir(os.path.join(basins["whole"], "output"))):
        failures.append("restart: the second part wrote other files than the run in one piece")
    for name in names:
        path = os.path.join("output", name)
        if not os.path.exists(os.path.join(basins["whole"], path)):
            continue
        rows = second_part_rows(second, name)
        same = rows == second_part_rows(basins["whole"], name) if rows else same_bytes(basins["whole"], second, path)
        if not same:
            failures.append("restart (%s): %s differs from the run in one piece" % (rule, path))
    if not same_bytes(basins["whole"], second, "storage.txt_0"):
        failures.append("restart (%s): the state the second part leaves differs from the run in one piece's" % rule)
    applied = [float(row[4]) for row in second_part_rows(basins["whole"], "irrigation_sw.sta")]
    if rule == DATED_RULE and not any(a < ASKED - APPLIED for a in applied):
        failures.append("restart: the limit never binds in hours 11 to 20")
    if rule == SUCTION_RULE:
        older_state(program, basins["first"], os.path.join(work, "older"), failures)
        impossible_amount(program, basins["first"], os.path.join(work, "impossible"), failures)
    if rule == RATIO_RULE:
        older_state(program, basins["first"], os.path.join(work, "older"), failures, RATIO_MARKER,
                    OLDER_STATE_RATIO_WARNING)


def continue_run(program, first, second, failures, edit_state=None, output=None):
    """Hours 11 to 20 from the files of the first part, in a copy of its
    directory; False when it failed."""
    shutil.copytree(first, second)
    path = os.path.join(second, "basin.ctl")
    text = open(path).read().replace(first + "/", second + "/")
    for old, new in (("1      starting hour\n", "11     starting hour\n"), ("10     end hour\n", "20     end hour\n"),
                     ("0   storage: fresh start\n", "1   storage: read\n")):
        if old not in text:
            failures.append("restart: the control file has no %r" % old)
            return False
        text = text.replace(old, new)
    open(path, "w").write(text)
    if edit_state:
        state = os.path.join(second, "storage.txt_0")
        text = edit_state(open(state).read())
        open(state, "w").write(text)
    failure = run(program, second, output)
    if failure:
        failures.append(failure)
        return False
    return True


def older_state(program, first, older, failures, marker=MOISTURE_MARKER, warning=OLDER_STATE_WARNING):
    """A state of a build that kept no root-zone moisture and amounts (or
    no ratio of real to potential evapotranspiration) still starts, with a
    WARNING naming what it lacks."""
    def strip(text):
        lines = text.split("\n")
        at = next((k for k, line in enumerate(lines) if line.startswith(marker)), None)
        if at is None:
            failures.append("restart: the state holds no block %s" % marker)
            return text
        return "\n".join(lines[:at] + lines[at + 2 + int(lines[at + 1].split()[0]):])
    output = []
    if continue_run(program, first, older, failures, strip, output):
        if warning not in output[0]:
            failures.append("restart: a state without %s starts without the WARNING" % marker)


def impossible_amount(program, first, directory, failures):
    """A stored irrigation amount below 0 ends the continued run with 71,
    the message naming the file, the section with the cell, and the value."""
    cell = []

    def negative(text):
        lines = text.split("\n")
        at = next(k for k, line in enumerate(lines) if line.startswith("(irrigation:"))
        row, column, moisture = lines[at + 2].split()[:3]
        lines[at + 2] = " ".join((row, column, moisture, "-1"))
        cell.extend((row, column))
        return "\n".join(lines)
    output, refused = [], []
    continue_run(program, first, directory, refused, negative, output)
    message = ("storage.txt_0, [unsatzon_model_v2] (irrigation cell %s %s), irrigation amount: -1 is outside 0 to inf"
               % (tuple(cell) or ("?", "?")))
    if refused != ["%s: status 71, expected 0" % directory] or message not in output[0]:
        failures.append("restart: a negative irrigation amount in the state is not refused with 71 and %r" % message)


def second_part_rows(basin, table):
    """The printed rows of hours 11 to 20; none for a file that is no table."""
    try:
        lines = open(os.path.join(basin, "output", table)).read().splitlines()
    except UnicodeDecodeError:
        return []
    return [line.split() for line in lines if line.startswith("2020") and int(line.split()[3]) >= 11]


def same_bytes(one, other, path):
    with open(os.path.join(one, path), "rb") as a, open(os.path.join(other, path), "rb") as b:
        return a.read() == b.read()


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: river_irrigation_test.py MAKE_BASIN TARVELVZO64\n")
        return 2
    make_basin, program = os.path.abspath(argv[1]), os.path.abspath(argv[2])
    failures = []
    with tempfile.TemporaryDirectory(prefix="tarvel-river-irrigation.") as work:
        budget(make_basin, program, work, failures)
        for rule in (DATED_RULE, SUCTION_RULE, RATIO_RULE):
            restart(make_basin, program, work, failures, rule)
    for failure in failures:
        print("FAIL: " + failure)
    print("%d failure(s)" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
