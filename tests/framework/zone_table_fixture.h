#pragma once
// Three zones (codes 3, 7, 12 with relative areas 0.5, 0.25, 0.25) and a
// one-row domain with one cell per zone, for the zone statistics tests.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/zonestat.h"

struct ThreeZones {
  std::vector<ZoneRecord> records{
      {0, 0, 1, 1, 0}, {0, 0, 3, 0.5, 0}, {0, 0, 7, 0.25, 0}, {0, 0, 12, 0.25, 0}};
  ZoneRecord* table = records.data();
};

struct TableOptions {
  std::int32_t code = 2001;
  std::int32_t precision = 3;
  std::string file = "table.txt";
  std::string directory;
  std::vector<std::int32_t> list;  // the listed codes, without the count
  bool minutes = false;
  double** factorGrid = nullptr;
};

inline std::vector<std::int32_t> ListArray(const std::vector<std::int32_t>& codes) {
  std::vector<std::int32_t> array{static_cast<std::int32_t>(codes.size())};
  array.insert(array.end(), codes.begin(), codes.end());
  return array;
}

template <typename Table = zonalstatistic, typename... Extra>
std::unique_ptr<Table> MakeTable(std::int32_t& failure, DiagnosticsLog& log, ThreeZones& zones,
                                 const TableOptions& o, Extra... extra) {
  const std::vector<std::int32_t> list = ListArray(o.list);
  return std::make_unique<Table>(failure, log, nullptr, 0, o.factorGrid, 1, 3, zones.table, extra...,
                                 3, o.code, o.precision, o.file, o.directory,
                                 static_cast<std::int32_t>(o.list.size()),
                                 o.list.empty() ? nullptr : list.data(), o.minutes);
}

// One step: cell k (column k) of zone k gets values[k - 1] with weight 1.
inline void AddStep(zonalstatistic& table, const std::vector<double>& values) {
  table.ResetZones();
  for (std::size_t k = 1; k <= values.size(); ++k)
    table.AddValue(1, static_cast<std::int32_t>(k), static_cast<std::int32_t>(k), values[k - 1], 1.0);
}
