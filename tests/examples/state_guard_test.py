#!/usr/bin/env python3
"""A state that cannot be continued is refused with a clear message, and a
state of older programs still starts a run.

The all-models basin runs 2 hours and writes its state as the restart
recipe asks; hour 3 is then continued from copies of that state, each
changed in one place:
- as written, and without the process count at its head (a state of older
  programs): the run starts;
- a value that no store can hold (nan, an infinity, a negative content) in
  the reservoir's content, the surface water on a cell, a flow-time zone of
  the soil and the surface routing, the night sunshine of the
  evapotranspiration: status 71, the FATAL line names the file, the
  section, the entry and the value;
- a process count other than the run's: status 71, the FATAL entry names
  both counts, on the console (which leaves out the level) of tarvelvzo64
  and, with MPIEXEC, of tarvelmpi64 on 3 processes continuing a state of 2
  (the process without a file of its own once ended alone with 64 and no
  word on the console).

Usage: state_guard_test.py MAKE_BASIN TARVELVZO64 [MPIEXEC NUMPROC_FLAG TARVELMPI64]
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

HOURS = 3
CONTENT_ERROR = 71

FIRST = [("3      end hour\n", "2      end hour\n")]
SECOND = [("2      end hour\n", "3      end hour\n"), ("1      starting hour\n", "3      starting hour\n")]
SECOND += chain.SECOND


def run(directory, command):
    env = dict(os.environ, OMP_NUM_THREADS="1", OMP_WAIT_POLICY="passive", TZ="UTC")
    done = subprocess.run(command + ["basin.ctl"], cwd=directory, env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, timeout=600)
    return done.returncode, done.stdout.decode(errors="replace")


def first_part(make_basin, directory, command):
    subprocess.run([sys.executable, make_basin, "--all-models", directory, "--hours", str(HOURS)], check=True,
                   stdout=subprocess.DEVNULL)
    with open(os.path.join(directory, "MpiSpeedFactor.dat"), "w") as f:
        f.write("1.0\n")
    with open(os.path.join(directory, "basin.ctl")) as f:
        text = f.read()
    if "3      end hour\n1      end day\n" not in text:
        raise SystemExit("FAIL: the basin does not end at hour 3")
    chain.edit(directory, chain.BINARY + FIRST)
    chain.write_ctl(directory, chain.write_state_grids(chain.read_ctl(directory)))
    status, console = run(directory, command)
    if status != 0:
        raise SystemExit("FAIL: the first part ended with %d\n%s" % (status, console[-2000:]))
    chain.edit(directory, SECOND)


def copy_basin(base, directory):
    """A copy of the basin that reads its own files, not base's."""
    shutil.copytree(base, directory)
    chain.edit(directory, [("$set $basin = %s/\n" % base, "$set $basin = %s/\n" % directory)])


def replace_once(text, pattern, replacement, what):
    changed, count = re.subn(pattern, replacement, text, count=1, flags=re.M)
    if count != 1:
        raise SystemExit("FAIL: the state holds no %s" % what)
    return changed


def line_after(marker, value, fields=1):
    """Puts value in place of the first fields of the line after marker's."""
    def change(text):
        start = text.index(marker)
        start = text.index("\n", start) + 1
        end = text.index("\n", start)
        tokens = text[start:end].split(" ")
        tokens[fields - 1] = value
        return text[:start] + " ".join(tokens) + text[end:]
    return change


# (what, change of storage.txt_0, message the console must hold)
VALUE_CASES = [
    ("reservoir content nan",
     lambda t: replace_once(t, r"^[-0-9.e+]+( +\(reservoir 1\))", r"nan\1", "reservoir content"),
     "storage.txt_0, [routing_model_v2], reservoir content: nan is outside 0 to inf"),
    ("reservoir content below 0",
     lambda t: replace_once(t, r"^[-0-9.e+]+( +\(reservoir 1\))", r"-20\1", "reservoir content"),
     "storage.txt_0, [routing_model_v2], reservoir content: -20 is outside 0 to inf"),
    ("surface water nan",
     lambda t: replace_once(t, r"(cells: row column storage velocity 1-8\)\n\d+ \d+ )\S+", r"\1nan",
                            "cell with surface water"),
     "storage.txt_0, [SurfaceRoutingModel] (surface water at full precision), surface storage: nan is outside"),
    ("surface water below 0",
     lambda t: replace_once(t, r"(cells: row column storage velocity 1-8\)\n\d+ \d+ )\S+", r"\1-0.5",
                            "cell with surface water"),
     "storage.txt_0, [SurfaceRoutingModel] (surface water at full precision), surface storage: -0.5 is outside"),
    ("surface flow velocity inf",
     lambda t: replace_once(t, r"(cells: row column storage velocity 1-8\)\n\d+ \d+ \S+ )\S+", r"\1inf",
                            "cell with surface water"),
     "storage.txt_0, [SurfaceRoutingModel] (surface water at full precision), flow velocity: inf is outside"),
    ("soil zone at full precision nan",
     lambda t: replace_once(t, r"(\(zones and stores at full precision\)\n.*\n)\S+", r"\1nan", "soil zones"),
     "storage.txt_0, [unsatzon_model_v2] (zones and stores at full precision), flow-time zone"),
    ("soil zone of six digits with negative cells",
     lambda t: replace_once(t, r"^\S+( .*\(zoneFZT_QD)", r"-3\1", "soil zone record"),
     "storage.txt_0, [unsatzon_model_v2], flow-time zone cells (n): -3 is outside 0 to inf"),
    ("night sunshine nan",
     lambda t: replace_once(t, r"(\(cells: row column SSDTemp\)\n\d+ \d+ )\S+", r"\1nan", "SSDTemp"),
     "storage.txt_0, [evapotranspiration], SSDTemp: nan is outside"),
    ("surface routing outflow nan",
     lambda t: replace_once(t, r"(\[SurfaceRoutingModel\][\s\S]*?)^\S+( \(QDd)", r"\1nan\2", "QDd"),
     "storage.txt_0, [SurfaceRoutingModel], outflow of the linear storage (QDd, QIi): nan is outside"),
]


def check_values(base, vzo):
    failures = []
    state = os.path.join(base, "storage.txt_0")
    with open(state) as f:
        written = f.read()
    for what, change, message in VALUE_CASES:
        case = base + "-" + re.sub(r"\W+", "_", what)
        copy_basin(base, case)
        with open(os.path.join(case, "storage.txt_0"), "w") as f:
            f.write(change(written))
        status, console = run(case, [vzo])
        if status != CONTENT_ERROR:
            failures.append("%s: status %d, not %d" % (what, status, CONTENT_ERROR))
        elif message not in console:
            failures.append("%s: no FATAL %r on the console:\n%s" % (what, message, console[-1500:]))
        shutil.rmtree(case, ignore_errors=True)
    return failures


def check_counts(base, command, written_by, runs_with):
    """A state of written_by processes read by a run of runs_with."""
    status, console = run(base, command)
    message = "storage.txt_0 was written by a run of %d processes, this run has %d" % (written_by, runs_with)
    if status != CONTENT_ERROR:
        return ["state of %d processes on %d: status %d, not %d\n%s" % (written_by, runs_with, status,
                                                                      CONTENT_ERROR, console[-1500:])]
    if message not in console:
        return ["state of %d processes on %d: no %r on the console:\n%s" % (written_by, runs_with, message,
                                                                           console[-1500:])]
    # The console leaves the level out; the diagnostics file has it.
    names = [os.path.join(base, n) for n in os.listdir(base) if n.startswith("Tarvel_Diag") and n.endswith(".xml")]
    with open(max(names, key=os.path.getmtime), errors="replace") as f:
        diagnostics = f.read()
    if not re.search(r'level="0" description= "[^"]*' + re.escape(message), diagnostics):
        return ["state of %d processes on %d: %r is no FATAL entry" % (written_by, runs_with, message)]
    return []


def main(argv):
    if len(argv) not in (3, 6):
        sys.stderr.write(__doc__)
        return 2
    make_basin, vzo = os.path.abspath(argv[1]), os.path.abspath(argv[2])

    def test(work):
        failures = []
        base = os.path.join(work, "basin")
        first_part(make_basin, base, [vzo])

        # As written, and as older programs wrote it: both start.
        for what, change in (("as written", lambda t: t),
                             ("without the process count (older programs)",
                              lambda t: replace_once(t, r"\A\[storage_state\]\n1 \(number of processes\)\n", "",
                                                     "process count"))):
            case = os.path.join(work, "start")
            copy_basin(base, case)
            path = os.path.join(case, "storage.txt_0")
            with open(path) as f:
                text = f.read()
            with open(path, "w") as f:
                f.write(change(text))
            status, console = run(case, [vzo])
            if status != 0:
                failures.append("state %s: status %d\n%s" % (what, status, console[-1500:]))
            shutil.rmtree(case, ignore_errors=True)

        failures += check_values(base, vzo)

        # A state whose head records 2 processes, read by tarvelvzo64.
        case = os.path.join(work, "two")
        copy_basin(base, case)
        path = os.path.join(case, "storage.txt_0")
        with open(path) as f:
            text = f.read()
        with open(path, "w") as f:
            f.write(text.replace("1 (number of processes)\n", "2 (number of processes)\n", 1))
        failures += check_counts(case, [vzo], 2, 1)

        if len(argv) == 6:
            mpiexec, flag, mpi = argv[3], argv[4], os.path.abspath(argv[5])
            mpi_base = os.path.join(work, "mpi")
            first_part(make_basin, mpi_base, [mpiexec, flag, "2", mpi])
            failures += check_counts(mpi_base, [mpiexec, flag, "3", mpi], 2, 3)
            failures += check_counts(mpi_base, [vzo], 2, 1)
            # On its own count the same state continues.
            status, console = run(mpi_base, [mpiexec, flag, "2", mpi])
            if status != 0:
                failures.append("state of 2 processes on 2: status %d\n%s" % (status, console[-1500:]))

        return failures

    return run_in_work_directory("tarvel-state-guard.", test)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
