#pragma once
// Process exchange: everything that differs between the MPI program and the
// local (OpenMP-only) programs. The MPI implementation (exchange_mpi.cpp) or
// the local one (exchange_local.cpp) is chosen when a program is linked, so
// the rest of the code is compiled once and never includes mpi.h.

namespace exchange {

// Starts the process layer; a no-op in the local build.
void Init(int* argc, char*** argv);
// Ends the process layer; safe to call when Init was not called.
void Finalize();
// True once Init has run and Finalize has not.
bool IsInitialised();

// Process number and count (0 and 1 in the local build).
int Rank();
int Size();
// True in the MPI program: decides the diagnostics file suffix, the console
// prefix and other behaviour that only the MPI program shows.
bool IsMpiBuild();

void Barrier();
// Ends every process with the code (the local build exits the process).
[[noreturn]] void Abort(int code);

}  // namespace exchange
