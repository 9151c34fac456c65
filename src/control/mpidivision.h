#pragma once
// The arithmetic of the domain division, apart from the pool, the log and
// the transfers: performance weights, cell quotas and link assignment, the
// region fill, the strip descriptor rows, the halo marks and the halo
// receive list. Grids are double** indexed from 1.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "control/riverlink.h"
#include "framework/strips.h"

namespace mpidivision {

// 1/t per process (1 for t <= 0, a process that could not be timed),
// normalised to a sum of 1.
std::vector<double> PerformanceWeights(const std::vector<double>& speedTimes);

struct Quotas {
  // Regular cells per process; each at least 1, together the regular cells.
  std::vector<std::int64_t> cells;
  // Per process the positions in the link list of the links it handles.
  std::vector<std::vector<std::size_t>> links;
};

// Quotas for regular + river cells with the given weights, handing out the
// links (largest first, each whole) and setting their link processes. Every
// process is left with at least one regular cell, which needs at least as
// many regular cells as processes (the caller checks).
Quotas AssignQuotas(std::int64_t regularCells, std::int64_t riverCells, const std::vector<double>& weights,
                    RiverLinkList& links);

// Fills regions (valid cells only) from the highest process down, row by
// row: a process takes cells until its quota of regular cells is used up;
// river cells (riverLinks above 0, links active when riverLinks is given)
// take the region of the fill without using quota. first and last get the
// first and last row of each process (-1 when it has none).
void FillRegions(double** zone, double** riverLinks, double nodata, int nrows, int ncols,
                 std::vector<std::int64_t> quota, double** regions, std::vector<int>& first,
                 std::vector<int>& last);

// Process 0's descriptor row: leading nodata count, then (region, length) of
// every run. Another process's: (first column, count) of each own strip.
// Pairs beyond position ncols are not stored; the walks stop there with 120.
void WriteRootDescriptor(const double* regions, double nodata, int ncols, double* descriptor);
void WriteOwnDescriptor(const double* regions, int process, int ncols, double* descriptor);

// For every own cell in rows firstRow..lastRow, its 8 neighbours inside the
// grid that belong to another process get that process's number in halo.
void MarkHaloCells(double** regions, double nodata, int process, int firstRow, int lastRow, int nrows,
                   int ncols, double** halo);

// The records of the halo cells of rows firstRow..lastRow: a run of one peer
// in one row is one record, stretched over gaps between cells of the same
// peer. A record never runs on into the next row.
std::vector<StripRecord> HaloReceiveList(double** halo, double** regions, int firstRow, int lastRow,
                                         int ncols);

}  // namespace mpidivision
