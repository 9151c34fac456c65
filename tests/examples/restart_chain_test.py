#!/usr/bin/env python3
"""The README's restart recipe on an example basin: the run split into
pieces that end at given hours of the day, each continued from the state
the piece before left, against the run in one piece.

Every piece follows the recipe: grids in binary doubles (step 1), the
state grids written at the end of the piece (step 2), and every piece but
the first reading the state (step 3) in the same directory, the snow
model's grids from the output folder (InitialStateDirectory). After each
piece its outputs are kept aside, and every output of the hours that piece
ran must be byte for byte the run in one piece's: the table rows of its
hours, the grids and stacks dated in its hours, and for the last piece the
grids, stacks and storage state files written at the end.

Cases (a table of piece ends, in hours from the start at 1 June 01:00):
a state written at 06:00, 13:00 and 18:00 of the first day, midnight, and
a chain of three pieces of 7, 11 and 12 hours; 15 + 15 hours for the
pumping basin. A daytime restart shows what one step leaves in a shared
grid for the next (the snow albedo that the next step's
evapotranspiration reads, the water the pump may take).

Basins: the all-models basin (make_basin.py --all-models), or
- the example basin (--example);
- the all-models basin pumping its groundwater for irrigation (--pumping,
  tests/routing/irrigated_basin.py);
- the all-models basin with the radiation correction computed every third
  step only (--correction-every-3-steps), whose correction a piece's first
  step may take from the step before the restart;
- the all-models basin with the snow model's permafrost (--permafrost),
  whose day counters, thaw depth and the root depth it lowers carry over;
- the all-models basin with the energy-balance snow method
  (--snow-energy-balance), whose pack and surface temperatures the snow
  model reads and writes with its storage grids.
Sums over the whole run (".sum") start anew with each piece and are not
compared.

A state file of older programs, without the land-use parameters', the
evapotranspiration's and the end-of-step grids' sections, still starts a
run, with a WARNING for each (one-process runs only).

Usage: restart_chain_test.py [--example | --pumping | --correction-every-3-steps | --permafrost
           | --snow-energy-balance] [--cases 6,13,...] MAKE_BASIN TARVELVZO64
           [MPIEXEC NUMPROC_FLAG TARVELMPI64 PROCESSES]
"""

import os
import re
import shutil
import subprocess
import sys

# The imports leave no byte code in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from work_directory import run_in_work_directory  # noqa: E402

HOURS = 30
# Each case: the hours (from the start) at whose end a piece writes its state.
CASES = {"6": [6], "13": [13], "18": [18], "24": [24], "7+11+12": [7, 18], "15+15": [15]}
HERE = os.path.dirname(os.path.abspath(__file__))


def run(directory, command):
    env = dict(os.environ, OMP_NUM_THREADS="1", OMP_WAIT_POLICY="passive", TZ="UTC")
    with open(os.path.join(directory, "console.txt"), "a") as console:
        status = subprocess.run(command + ["basin.ctl"], cwd=directory, env=env, stdout=console,
                                stderr=subprocess.STDOUT, timeout=600).returncode
    if status != 0:
        tail = open(os.path.join(directory, "console.txt"), errors="replace").read().splitlines()[-15:]
        raise SystemExit("FAIL: %s ended with %d in %s\n%s" % (" ".join(command), status, directory, "\n".join(tail)))


def read_ctl(directory):
    return open(os.path.join(directory, "basin.ctl")).read()


def write_ctl(directory, text):
    open(os.path.join(directory, "basin.ctl"), "w").write(text)


def replace_all(text, pairs):
    """Each old text of PAIRS, which must be there, replaced by its new one."""
    for old, new in pairs:
        if old not in text:
            raise SystemExit("FAIL: the control file has no %r" % old)
        text = text.replace(old, new)
    return text


def edit(directory, pairs):
    write_ctl(directory, replace_all(read_ctl(directory), pairs))


def set_value(text, comment, value):
    """The value of the control-file line whose comment is COMMENT."""
    pattern = re.compile(r"^\S+(\s+%s)$" % re.escape(comment), re.M)
    if not pattern.search(text):
        raise SystemExit("FAIL: the control file has no line %r" % comment)
    return pattern.sub(lambda m: str(value) + m.group(1), text, count=1)


def day_and_hour(hours):
    """Hours from the start (1 = 1 June 01:00) as (day of June, hour 1..24)."""
    return 1 + (hours - 1) // 24, (hours - 1) % 24 + 1


def set_time(text, first, last):
    for (day, hour), which in ((day_and_hour(first), "starting"), (day_and_hour(last), "end")):
        text = set_value(text, "%s hour" % which, hour)
        text = set_value(text, "%s day" % which, day)
    return text


# Step 1: grids in binary doubles, in every run.
BINARY = [("WriteAsciiGrids = 1\n", "WriteAsciiGrids = 0\nWriteDoubleGrids = 1\n")]
# Step 2: the state grids the pieces write at their end (write code 3 where
# the basin writes them not at all). A name absent from a basin is skipped.
# The snow model's grids have no folder: read from InitialStateDirectory
# (the basin's start grids), written to the output folder.
STATE_GRIDS = ["$basin//output/unsat_grid%d.asc" % n for n in (4, 5, 6, 8, 9, 11, 17, 20)]
STATE_GRIDS += ["snow_%s.asc" % n for n in ("solid", "liquid", "total", "days", "age")]
STATE_GRIDS += ["$basin//output/interception_storage.asc", "$basin//output/gw_heads1.asc"]
STATE_GRIDS += ["$basin//output/%s.asc" % n for n in ("disposition", "rain_pause", "kinetic_energy",
                                                       "time_since_tillage")]
# Step 3: the pieces after the first read the state.
SECOND = [("0   storage: fresh start\n", "1   storage: read\n"),
          ("0   read the storage grids: no\n", "1   read the storage grids: yes\n"),
          ("0   readgrid: storages start empty\n", "1   readgrid: storages read\n"),
          ("0   readgrid: fresh start\n", "1   readgrid: state read\n"),
          ("0   grid read parameter: fresh start\n", "1   grid read parameter: heads read\n"),
          ("0 readgrids for lakes\n", "1 readgrids for lakes\n"),
          ("InitialStateDirectory = $basin//\n", "InitialStateDirectory = $basin//output/\n")]


def with_permafrost(text):
    """The snow model's permafrost: a thaw depth that grows with the days
    without snow and lowers the root depth; a snow cover of some days
    freezes the ground again."""
    line = "$basin//kolmation.asc   kolmation   0 readcode=0 defaultValue=1e-06\n"
    if line not in text:
        raise SystemExit("FAIL: the control file has no %r" % line)
    text = text.replace(line, line + "$basin//thaw_coefficient.asc   ThawCoeffPermaFrost   0 readcode=0 "
                        "defaultValue=0.1\n$basin//thaw_depth.asc   PermafrostThawDepth   0 readcode=0 "
                        "defaultValue=0\n")
    count = re.search(r"^(\d+)(\s+number of standard grids)$", text, re.M)
    text = text[:count.start()] + str(int(count.group(1)) + 2) + count.group(2) + text[count.end():]
    return text + ("\n[permafrost]\n1   method\n0.5   Min_Snow_Age_Refreeze\n10  Max_SWE_SnowFree\n"
                   "$basin//output/thaw_depth.sta 1001\n1e-9   reduced k_sat\n")


def with_snow_energy_balance(text):
    """Snow method 5, the energy balance, whose pack and surface temperatures
    one step leaves to the next."""
    text = set_value(text, "method: temperature index", 5)
    line = "1     readgrid: the storage grids are read\n"
    if line not in text:
        raise SystemExit("FAIL: the control file has no %r" % line)
    # Read at the start with the other storage grids (readgrid 1), written at the end.
    rows = ["$basin//snow_temperature.asc", "3", "$basin//output/snow_temperature.sta 1001",
            "$basin//surface_temperature.asc", "3", "$basin//output/surface_temperature.sta 1001"]
    for name in ("input_mass", "mobile_mass", "deposition"):
        rows += ["$basin//output/%s.asc" % name, "0", "$basin//output/%s.sta 0" % name]
    rows += ["45", "2", "40", "0.5", "1.0", "1.0", "1.0"]
    return text.replace(line, line + "\n".join(rows) + "\n")


def write_state_grids(text):
    for name in STATE_GRIDS:
        line = "\n" + name + "\n"
        start = text.find(line)
        if start < 0:
            continue
        start += len(line)
        end = text.index("\n", start)
        if text[start:end].strip() == "0":
            text = text[:start] + "3" + text[end:]
    return text


def read_state(text):
    if "0   storage: fresh start\n" not in text:
        raise SystemExit("FAIL: the control file has no storage switch of the soil column")
    for old, new in SECOND:
        text = text.replace(old, new)
    return text


def table_rows(path, first, last):
    """The rows of hours FIRST..LAST of a table (year 0: the routing's warm-up)."""
    rows = []
    for line in open(path, errors="replace"):
        f = line.split()
        if len(f) >= 4 and all(t.lstrip("-").isdigit() for t in f[:4]):
            year, month, day, hour = (int(t) for t in f[:4])
            if year == 0 or month != 6:
                continue
            h = (day - 1) * 24 + hour
            if first <= h <= last:
                rows.append(line)
    return rows


DATED = re.compile(r"_2020(\d\d)(\d\d)(?:_?(\d\d))?\.")


def dated_hour(name):
    """The last hour (from the start) a dated output stands for, or None."""
    m = DATED.search(name)
    if not m:
        return None
    day, hour = int(m.group(2)), m.group(3)
    return (day - 1) * 24 + (int(hour) if hour else 24)


def is_table(name):
    return name.endswith((".sta", ".txt")) and not name.startswith("storage.txt")


def compare_piece(full, piece, first, last, at_end):
    """Every output of hours FIRST..LAST; with AT_END also what is written at the end."""
    failures, compared = [], 0
    for name in sorted(os.listdir(os.path.join(full, "output"))):
        a, b = os.path.join(full, "output", name), os.path.join(piece, "output", name)
        if is_table(name):
            expected = table_rows(a, first, last)
            if not expected:
                continue
            if not os.path.exists(b):
                failures.append("%s: not written by the piece of hours %d-%d" % (name, first, last))
                continue
            got = table_rows(b, first, last)
            compared += 1
            if got != expected:
                diff = [(x, y) for x, y in zip(expected, got) if x != y]
                x, y = diff[0] if diff else ("%d rows" % len(expected), "%d rows" % len(got))
                failures.append("%s, hours %d-%d:\n  one piece: %s  continued: %s" % (name, first, last, x, y))
            continue
        if name.endswith(".sum"):
            continue  # sums over the whole run start anew with each piece
        hour = dated_hour(name)
        if hour is None and not at_end or hour is not None and not first <= hour <= last:
            continue
        if not os.path.exists(b):
            failures.append("%s: not written by the piece of hours %d-%d" % (name, first, last))
            continue
        compared += 1
        if open(a, "rb").read() != open(b, "rb").read():
            failures.append("%s (hours %d-%d): differs from the run in one piece" % (name, first, last))
    if at_end:
        for name in sorted(os.listdir(full)):
            if name.startswith("storage.txt_") and not name.endswith(".tmp"):
                a, b = os.path.join(full, name), os.path.join(piece, name)
                compared += 1
                if not os.path.exists(b) or open(a, "rb").read() != open(b, "rb").read():
                    failures.append("%s: differs from the run in one piece" % name)
    return failures, compared


def copy_basin(source, target):
    """A copy of the basin whose control file names the copy's folder."""
    shutil.copytree(source, target)
    text = read_ctl(target)
    old = os.path.join(source, "")
    if old not in text:
        raise SystemExit("FAIL: the control file does not name %s" % old)
    write_ctl(target, text.replace(old, os.path.join(target, "")))


def run_chain(pristine, work, command, full, ends):
    chain = os.path.join(work, "chain-" + "-".join(map(str, ends)))
    copy_basin(pristine, chain)
    text = write_state_grids(read_ctl(chain))
    failures, compared, first = [], 0, 1
    for k, last in enumerate(ends + [HOURS]):
        write_ctl(chain, set_time(read_state(text) if k else text, first, last))
        run(chain, command)
        kept = os.path.join(chain, "piece%d" % (k + 1))
        os.mkdir(kept)
        shutil.copytree(os.path.join(chain, "output"), os.path.join(kept, "output"))
        for name in os.listdir(chain):
            if name.startswith("storage.txt_"):
                shutil.copy(os.path.join(chain, name), kept)
        if k:
            f, n = compare_piece(full, kept, first, last, last == HOURS)
            failures += f
            compared += n
        first = last + 1
    return chain, failures, compared


def older_state(chain, command):
    """A state file of older programs, without the sections added since,
    still starts a run, with a WARNING naming what each lacks."""
    path = os.path.join(chain, "storage.txt_0")
    text = open(path).read()
    warnings = {"[landuse_parameters]": "the land-use parameters start from the start day",
                "[evapotranspiration]": "the relative sunshine of the night steps (SSDTemp) starts from 0.5",
                "[end_of_step_grids]": "the grids one step leaves to the next start as in a new run"}
    if "[radiation_correction_state]\n" in text:
        warnings["[radiation_correction_state]"] = "the radiation correction is computed anew at the first step"
    for section in warnings:
        if section + "\n" not in text:
            return ["the state has no section %s" % section]
        start = text.index(section + "\n")
        text = text[:start] + text[text.index("\n\n", start) + 2:]
    open(path, "w").write(text)
    write_ctl(chain, set_time(read_ctl(chain), HOURS + 1, HOURS + 1))
    run(chain, command)
    log = open(os.path.join(chain, "console.txt"), errors="replace").read()
    return ["older state: no WARNING that it lacks %s (%s)" % (section, tail)
            for section, tail in warnings.items() if "has no section %s: %s" % (section, tail) not in log]


def main(argv):
    example, pumping = "--example" in argv, "--pumping" in argv
    every = "--correction-every-3-steps" in argv
    permafrost = "--permafrost" in argv
    energy = "--snow-energy-balance" in argv
    argv = [a for a in argv if a not in ("--example", "--pumping", "--correction-every-3-steps", "--permafrost",
                                         "--snow-energy-balance")]
    cases = list(CASES)
    if "--cases" in argv:
        i = argv.index("--cases")
        cases = argv[i + 1].split(",")
        del argv[i:i + 2]
    if len(argv) not in (3, 7) or any(c not in CASES for c in cases):
        sys.stderr.write(__doc__)
        return 2
    make_basin, vzo = os.path.abspath(argv[1]), os.path.abspath(argv[2])
    command = [vzo] if len(argv) == 3 else [argv[3], argv[4], argv[6], os.path.abspath(argv[5])]

    def test(work):
        pristine, full = os.path.join(work, "basin"), os.path.join(work, "full")
        # One hour more of weather for the older state's run after the last piece.
        if pumping:
            script = [os.path.join(HERE, "..", "routing", "irrigated_basin.py"), make_basin, pristine,
                      "--pumping", "with-groundwater"]
        else:
            script = [make_basin] + ([] if example else ["--all-models"]) + [pristine]
        subprocess.run([sys.executable] + script + ["--hours", str(HOURS + 1)], check=True,
                       stdout=subprocess.DEVNULL)
        with open(os.path.join(pristine, "MpiSpeedFactor.dat"), "w") as f:
            f.write("1.0\n")
        text = set_time(read_ctl(pristine), 1, HOURS)
        if every:
            text = set_value(text, "computed every step", 3)
        if permafrost:
            text = with_permafrost(text)
        if energy:
            text = with_snow_energy_balance(text)
            # Both start at the melting point (K) where the basin has snow grids.
            lines = open(os.path.join(pristine, "snow_age.asc")).read().splitlines()
            nodata = lines[5].split()[1]
            cells = [" ".join(v if v == nodata else "273.15" for v in row.split()) for row in lines[6:]]
            for name in ("snow_temperature.asc", "surface_temperature.asc"):
                open(os.path.join(pristine, name), "w").write("\n".join(lines[:6] + cells) + "\n")
        if "WriteDoubleGrids = 1\n" not in text:
            text = replace_all(text, BINARY)
        write_ctl(pristine, text)
        copy_basin(pristine, full)
        run(full, command)

        failures, compared, chain = [], 0, None
        for case in cases:
            chain, f, n = run_chain(pristine, work, command, full, CASES[case])
            failures += ["restart %s: %s" % (case, x) for x in f]
            compared += n
        print("%d files compared" % compared)
        if len(argv) == 3 and chain is not None:
            failures += older_state(chain, command)
        return failures

    return run_in_work_directory("tarvel-restart-chain.", test)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
