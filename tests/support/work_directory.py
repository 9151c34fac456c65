"""The work directory of a test script that runs the programs: removed when
the test passes, kept for a look when it fails.
"""

import shutil
import tempfile


def run_in_work_directory(prefix, test):
    """Calls test(work), which gives the list of its failures, in a new
    directory; prints each failure and gives the exit status. The directory
    stays when anything failed (or test raised), else it goes."""
    work = tempfile.mkdtemp(prefix=prefix)
    failures = test(work)
    for failure in failures:
        print("FAIL: " + failure)
    if failures:
        print("work directory kept: " + work)
        return 1
    shutil.rmtree(work, ignore_errors=True)
    return 0
