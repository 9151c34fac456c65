#!/usr/bin/env bash
# The MPI program on two processes, called as a program of one process is:
# hostile_corpus.py runs it in place of tarvelvzo64.
# Environment: TARVEL_MPIEXEC, TARVEL_MPIEXEC_NUMPROC_FLAG, TARVEL_MPI_PROGRAM.
exec "$TARVEL_MPIEXEC" "$TARVEL_MPIEXEC_NUMPROC_FLAG" 2 "$TARVEL_MPI_PROGRAM" "$@"
