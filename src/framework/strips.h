#pragma once
// The tables that describe how the model grid is divided among processes, and
// the walks over the strip descriptor rows that every row-strip transfer
// follows. Nothing here talks to other processes; the transfers are in the
// process exchange (exchange.h).

#include <cstdint>
#include <vector>

#include "framework/cellloop.h"

class DiagnosticsLog;

// First and last column of a row that a cell loop visits.
struct ColumnRange {
  std::int32_t first = 0;
  std::int32_t last = -1;
};

// The columns a cell loop visits in row r; all of them without a table.
inline ColumnRange ColumnsOf(const ColumnRange* ranges, int r, int ncols) {
  if (ranges == nullptr) return {1, ncols};
  const ColumnRange range = ranges[r];
  return {range.first < 1 ? 1 : range.first, range.last};
}

// A run of cells of one row: four 32-bit ints, in this order. In the halo
// receive list the peer owns the cells; in the send list it needs them.
struct StripRecord {
  std::int32_t row = 0;
  std::int32_t firstColumn = 0;
  std::int32_t count = 0;
  std::int32_t peer = 0;
  bool operator==(const StripRecord&) const = default;
};

// A model object's view of the division tables; it owns none of them.
struct ProcessDivision {
  std::int32_t processNumber = 0;
  std::int32_t processCount = 1;
  std::int32_t ncols = 0;
  std::int32_t nrows = 0;
  double nodata = -9999.0;
  double** regions = nullptr;      // "MPIRegions": owner of each cell, nodata outside
  double** descriptors = nullptr;  // "MPIHelper": one strip descriptor row per grid row
  const ColumnRange* rowColumnRange = nullptr;  // index 0..nrows
  std::int32_t firstOwnRow = 0;
  std::int32_t lastOwnRow = -1;
  const std::vector<std::int64_t>* cellCounts = nullptr;
  const std::vector<StripRecord>* haloSend = nullptr;
  const std::vector<StripRecord>* haloReceive = nullptr;

  bool HasRegionTables() const { return regions != nullptr && descriptors != nullptr; }
  // The row-strip transfers do nothing with one process or without tables.
  bool MovesStrips() const { return processCount > 1 && HasRegionTables(); }
  // Own rows widened by one on each side where the grid has one.
  std::int32_t FirstHaloRow() const { return HaloRowRange(firstOwnRow, lastOwnRow, nrows).first; }
  std::int32_t LastHaloRow() const { return HaloRowRange(firstOwnRow, lastOwnRow, nrows).second; }
};

// How a descriptor overflow is reported: the grid operations and the stack
// redistribution write "in row N", the stack gathers "(in row N)".
enum class OverflowText { kInRow, kInRowParenthesised };

// Logs the FATAL descriptor overflow entry for the row and throws 120.
[[noreturn]] void ThrowDescriptorOverflow(DiagnosticsLog& log, int row, OverflowText text);

// Process 0's walk of one row: visit(peer, firstColumn, count) for every run
// of another process (peer > 0), in column order, starting at the row's first
// valid column; own and nodata runs only advance the column. A row with no
// valid column is skipped. Throws 120 when the descriptor row has no room for
// the next pair, after the transfers made so far.
template <typename Visit>
void WalkRootRuns(const ProcessDivision& division, int row, DiagnosticsLog& log,
                  OverflowText text, Visit&& visit) {
  int column = division.rowColumnRange[row].first;
  if (column <= 0) return;
  const double* pairs = division.descriptors[row];
  for (int k = 1;; ++k) {
    const int peer = static_cast<int>(pairs[2 * k - 1]);
    const int count = static_cast<int>(pairs[2 * k]);
    if (count < 1) return;
    if (peer > 0) visit(peer, column, count);
    column += count;
    if (2 * k + 2 > division.ncols) ThrowDescriptorOverflow(log, row, text);
  }
}

// The walk of a process other than 0 over one own row: visit(firstColumn,
// count) for each own strip, in column order. Throws 120 like WalkRootRuns.
template <typename Visit>
void WalkOwnStrips(const ProcessDivision& division, int row, DiagnosticsLog& log,
                   OverflowText text, Visit&& visit) {
  const double* pairs = division.descriptors[row];
  for (int k = 1;; ++k) {
    const int column = static_cast<int>(pairs[2 * k - 1]);
    const int count = static_cast<int>(pairs[2 * k]);
    if (column < 1) return;
    visit(column, count);
    if (2 * k + 2 > division.ncols) ThrowDescriptorOverflow(log, row, text);
  }
}

// Zone records: five doubles per zone. Fields 1, 2 and 5 are sums that the
// processes combine; fields 3 and 4 describe the zone.
constexpr int kZoneRecordFields = 5;
enum ZoneRecordField : int {
  kZoneWeightSum = 0,
  kZoneValueSum = 1,
  kZoneCode = 2,
  kZoneRelativeArea = 3,
  kZoneFactorWeightedSum = 4,
};
// Adds fields 1, 2 and 5 of count records of in to inout; fields 3 and 4 of
// inout stay. Commutative, so any reduction order gives the same sums.
void SumZoneRecords(const double* in, double* inout, int count);

// The exchange is started without thread support: it must never be called
// from inside an OpenMP parallel region (checked in debug builds).
void AssertOutsideParallelRegion();
