#pragma once
// The default thread count of a process that shares its node with other
// processes of the run, when OMP_NUM_THREADS does not give one.

#include <algorithm>

// ownCores: the cores of the process's affinity mask; nodeCores: those of
// all the node's processes together; processesOnNode: how many there are.
// Each process takes an equal share of the node's cores, never more than it
// may run on and never fewer than one thread, so that the processes'
// threads together do not exceed the cores.
constexpr int ThreadsPerProcess(int ownCores, int nodeCores, int processesOnNode) {
  const int share = nodeCores / std::max(processesOnNode, 1);
  return std::max(std::min(ownCores, share), 1);
}
