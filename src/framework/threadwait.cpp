#include "framework/threadwait.h"

#include <unistd.h>

#include <cstdlib>

// The runtime's own default spins for milliseconds at every barrier: fine on
// an idle machine, but beside other work a spinning thread holds a core that
// a preempted thread, for which all others wait, needs; 8 threads then ran
// several times slower than one. Sleeping at once costs a wake-up of a few
// hundred microseconds per parallel loop. A short spin keeps the quick
// hand-overs between loops and gives the core back soon.
void UseDefaultThreadWait(char** argv) {
  if (std::getenv("OMP_WAIT_POLICY") != nullptr || std::getenv("GOMP_SPINCOUNT") != nullptr) return;
  if (setenv("GOMP_SPINCOUNT", kDefaultSpinCount, 1) != 0) return;
  // The same image again: nothing from outside chooses what runs.
  execv("/proc/self/exe", argv);
}
