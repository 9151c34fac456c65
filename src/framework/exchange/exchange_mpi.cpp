#include "framework/exchange.h"

#include <mpi.h>

namespace exchange {

void Init(int* argc, char*** argv) {
  int started = 0;
  MPI_Initialized(&started);
  if (!started) MPI_Init(argc, argv);
}

void Finalize() {
  int started = 0, finished = 0;
  MPI_Initialized(&started);
  MPI_Finalized(&finished);
  if (started && !finished) MPI_Finalize();
}

bool IsInitialised() {
  int started = 0, finished = 0;
  MPI_Initialized(&started);
  MPI_Finalized(&finished);
  return started && !finished;
}

int Rank() {
  int rank = 0;
  if (IsInitialised()) MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  return rank;
}

int Size() {
  int size = 1;
  if (IsInitialised()) MPI_Comm_size(MPI_COMM_WORLD, &size);
  return size;
}

bool IsMpiBuild() { return true; }

void Barrier() {
  if (IsInitialised()) MPI_Barrier(MPI_COMM_WORLD);
}

void Abort(int code) {
  MPI_Abort(MPI_COMM_WORLD, code);
  __builtin_unreachable();
}

}  // namespace exchange
