#pragma once
// Per-subbasin runoff arrays handed between the soil and routing models:
// rows 0..T (row 0 the water, rows 1..T the tracers) of subbasins 0..S
// (0 unused), indexed [row][subbasin], in one zeroed block.

#include <cstddef>
#include <vector>

struct SubbasinArrays {
  std::vector<double> values;
  std::vector<double*> rows;

  void Allocate(int rowCount, int subbasins) {
    const std::size_t columns = static_cast<std::size_t>(subbasins > 0 ? subbasins : 0) + 1;
    values.assign(static_cast<std::size_t>(rowCount) * columns, 0.0);
    rows.assign(static_cast<std::size_t>(rowCount), nullptr);
    for (std::size_t row = 0; row < rows.size(); ++row) rows[row] = values.data() + row * columns;
  }
  double** Rows() { return rows.empty() ? nullptr : rows.data(); }
};
