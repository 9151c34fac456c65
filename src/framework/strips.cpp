/*
 * Holds the compiled helpers behind the strip walks and the zone sums: the report of a full
 * descriptor row, the field-wise addition of zone records, and a debug check of the calling
 * thread.
 */
#include "framework/strips.h"

#include <omp.h>

#include <cassert>

#include "framework/diaglog.h"

void ThrowDescriptorOverflow(DiagnosticsLog& log, int row, OverflowText text) {
  if (text == OverflowText::kInRow) {
    log << "FATAL: MPI-Regions: to much strips to be stored in a grid row in row " << row
        << "[end-entry]";
  } else {
    log << "FATAL: MPI-Regions: to much strips to be stored in a grid row (in row " << row << ")"
        << "[end-entry]";
  }
  throw 120;
}

void SumZoneRecords(const double* in, double* inout, int count) {
  for (int i = 0; i < count; ++i) {
    const double* from = in + static_cast<long>(i) * kZoneRecordFields;
    double* to = inout + static_cast<long>(i) * kZoneRecordFields;
    // With count 2 the second record starts at element 5, so elements 0, 1, 4, 5, 6 and 9 of inout
    // change.
    to[kZoneWeightSum] += from[kZoneWeightSum];
    to[kZoneValueSum] += from[kZoneValueSum];
    to[kZoneFactorWeightedSum] += from[kZoneFactorWeightedSum];
  }
}

void AssertOutsideParallelRegion() { assert(!omp_in_parallel() && "process exchange inside an OpenMP region"); }
