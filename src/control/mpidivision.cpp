#include "control/mpidivision.h"

#include <algorithm>
#include <cmath>

#include "framework/intrange.h"

namespace mpidivision {

std::vector<double> PerformanceWeights(const std::vector<double>& speedTimes) {
  std::vector<double> weights(speedTimes.size());
  double sum = 0.0;
  for (std::size_t i = 0; i < speedTimes.size(); ++i) {
    // A time without a positive, finite inverse (0, negative, nan, inf or
    // subnormal) counts as untimed: it would make the weights nan.
    const double inverse = 1.0 / speedTimes[i];
    weights[i] = inverse > 0.0 && std::isfinite(inverse) ? inverse : 1.0;
    sum += weights[i];
  }
  for (double& w : weights) w /= sum;
  return weights;
}

Quotas AssignQuotas(std::int64_t regularCells, std::int64_t riverCells, const std::vector<double>& weights,
                    RiverLinkList& links) {
  const int count = static_cast<int>(weights.size());
  const std::int64_t total = regularCells + riverCells;
  Quotas q;
  q.cells.assign(count, 0);
  q.links.resize(count);
  std::size_t next = 0;
  std::int64_t earlierQuotas = 0, assignedLinkCells = 0;
  for (int i = 0; i < count; ++i) {
    std::int64_t quota = i < count - 1
                             ? static_cast<std::int64_t>(std::floor(static_cast<double>(total) * weights[i] + 0.4999))
                             : total - earlierQuotas - assignedLinkCells;
    // A process with links left takes the next one whatever its size, then
    // more while they are smaller than what remains of its quota.
    for (bool first = true; next < links.size() && (first || links[next]->cellCount < quota); first = false) {
      RiverLink& link = *links[next];
      link.linkProcess = i;
      for (RiverLinkCell& cell : *link.GetCells()) cell.linkProcess = i;
      q.links[i].push_back(next++);
      quota -= link.cellCount;
      assignedLinkCells += link.cellCount;
      if (quota < 1) quota = 1;
    }
    q.cells[i] = quota;
    earlierQuotas += quota;
  }
  // A quota of 0 would let the fill give that process every remaining cell
  // and leave the later ones empty: every process gets one cell at least,
  // and what that costs comes off the largest quotas, so that the quotas
  // add up to the regular cells again.
  std::int64_t sum = 0;
  for (std::int64_t& quota : q.cells) sum += quota = std::max<std::int64_t>(quota, 1);
  for (std::int64_t excess = sum - regularCells; excess > 0;) {
    auto largest = std::max_element(q.cells.begin(), q.cells.end());
    const std::int64_t take = std::min(excess, *largest - 1);
    if (take <= 0) break;
    *largest -= take;
    excess -= take;
  }
  return q;
}

void FillRegions(double** zone, double** riverLinks, double nodata, int nrows, int ncols,
                 std::vector<std::int64_t> quota, double** regions, std::vector<int>& first,
                 std::vector<int>& last) {
  std::fill(first.begin(), first.end(), -1);
  std::fill(last.begin(), last.end(), -1);
  int c = static_cast<int>(quota.size()) - 1;
  for (int row = 1; row <= nrows; ++row) {
    for (int column = 1; column <= ncols; ++column) {
      if (!(zone[row][column] > nodata)) continue;
      if (first[c] < 0) first[c] = row;
      // Every cell moves the last row, also the cells left over for process 0.
      last[c] = row;
      regions[row][column] = c;
      const bool riverCell = riverLinks != nullptr && riverLinks[row][column] > 0.0;
      if (!riverCell && --quota[c] == 0) c = std::max(c - 1, 0);
    }
  }
}

namespace {
void StorePair(double* descriptor, int ncols, int k, double a, double b) {
  if (2 * k > ncols) return;
  descriptor[2 * k - 1] = a;
  descriptor[2 * k] = b;
}
}  // namespace

void WriteRootDescriptor(const double* regions, double nodata, int ncols, double* descriptor) {
  int c = 1;
  while (c <= ncols && regions[c] == nodata) ++c;
  descriptor[0] = c - 1;
  for (int k = 1; c <= ncols; ++k) {
    const int start = c;
    while (c <= ncols && regions[c] == regions[start]) ++c;
    StorePair(descriptor, ncols, k, regions[start], c - start);
  }
}

void WriteOwnDescriptor(const double* regions, int process, int ncols, double* descriptor) {
  int k = 1;
  for (int c = 1; c <= ncols;) {
    if (regions[c] != process) {
      ++c;
      continue;
    }
    const int start = c;
    while (c <= ncols && regions[c] == process) ++c;
    StorePair(descriptor, ncols, k++, start, c - start);
  }
}

void MarkHaloCells(double** regions, double nodata, int process, int firstRow, int lastRow, int nrows,
                   int ncols, double** halo) {
  for (int row = firstRow; row <= lastRow; ++row) {
    for (int column = 1; column <= ncols; ++column) {
      if (regions[row][column] != process) continue;
      for (int r = std::max(row - 1, 1); r <= std::min(row + 1, nrows); ++r) {
        for (int c = std::max(column - 1, 1); c <= std::min(column + 1, ncols); ++c) {
          const double region = regions[r][c];
          if (region != process && region != nodata) halo[r][c] = region;
        }
      }
    }
  }
}

std::vector<StripRecord> HaloReceiveList(double** halo, double** regions, int firstRow, int lastRow,
                                         int ncols) {
  std::vector<StripRecord> list;
  for (int row = firstRow; row <= lastRow; ++row) {
    // Starting afresh in every row keeps a run that ends at the last column
    // from growing into the next row's first record.
    int previousHalo = -1, previousRegion = -1;
    for (int column = 1; column <= ncols; ++column) {
      // Cells carry a peer's region number or nodata; a nodata beyond the
      // int range (a broken zone grid header) is no peer either.
      if (halo[row][column] < 0.0 || !TruncatesToInt32(halo[row][column])) {
        previousHalo = previousRegion = -1;
        continue;
      }
      const int h = static_cast<int>(halo[row][column]);
      const int region = ClampedToInt32(regions[row][column]);
      if (h == previousHalo && region == previousRegion) {
        ++list.back().count;
      } else if (list.empty() || list.back().peer != h || list.back().row != row) {
        list.push_back({row, column, 1, h});
      } else {
        list.back().count = column - list.back().firstColumn + 1;  // spans the gap
      }
      previousHalo = h;
      previousRegion = region;
    }
  }
  return list;
}

}  // namespace mpidivision
