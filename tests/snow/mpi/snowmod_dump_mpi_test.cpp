// Dump mode on 1, 2 and 3 processes: each process dumps the inconsistent
// cells it computes under its own number, counts against its own maximum,
// and the bytes of a cell's file do not depend on the division.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "../snow_dump_fixture.h"
#include "support/test_support.h"

namespace {

// Each process holds whole columns of the basin.
std::vector<std::string> ByColumns(int processCount) {
  const std::string row = processCount >= 3 ? ". 0 1 1 2 ." : processCount == 2 ? ". 0 0 1 1 ." : ". 0 0 0 0 .";
  return {". . . . . .", row, row, row, ". . . . . ."};
}
// Neighbouring cells of a row and of a column belong to different processes.
std::vector<std::string> Diagonal(int processCount) {
  if (processCount >= 3) return {". . . . . .", ". 0 1 2 0 .", ". 2 0 1 2 .", ". 1 2 0 1 .", ". . . . . ."};
  if (processCount == 2) return {". . . . . .", ". 1 0 1 0 .", ". 0 1 0 1 .", ". 1 0 1 0 .", ". . . . . ."};
  return ByColumns(1);
}
int Owner(const std::vector<std::string>& regions, int r, int c) {
  return regions[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(2 * (c - 1))] - '0';
}

// The part of a name after "MPI_<process>_".
std::string CellPart(const std::string& name) { return name.substr(name.find('_', 4) + 1); }

// One step with every basin cell faulty; on process 0 the files by cell
// part with their bytes, and each file's process number. The files are
// removed afterwards.
std::map<std::string, std::pair<int, std::string>> DumpStep(const std::vector<std::string>& regions,
                                                            std::int64_t maximum) {
  std::map<std::string, std::pair<int, std::string>> files;
  {
    snowtest::DumpRun t({0, 0, maximum}, 1, 0, regions);
    EXPECT_NE(t.model, nullptr);
    if (t.model != nullptr) {
      t.MakeFaultsEverywhere();
      EXPECT_EQ(t.Thrown(), 0);
    }
  }
  exchange::Barrier();
  if (exchange::Rank() == 0)
    for (const std::string& name : snowtest::DumpFiles()) {
      files[CellPart(name)] = {std::stoi(name.substr(4)), testsupport::ReadFile(name)};
      std::filesystem::remove(name);
    }
  exchange::Barrier();
  return files;
}

// The row and column a cell part names.
std::pair<int, int> CellOf(const std::string& part) {
  const std::size_t row = part.find("row_") + 4, column = part.find("_col_") + 5;
  return {std::stoi(part.substr(row)), std::stoi(part.substr(column))};
}

TEST(SnowDumpMpi, EachProcessDumpsItsOwnCellsAndTheBytesFollowTheCell) {
  const int processes = exchange::Size();
  const auto divided = DumpStep(ByColumns(processes), 0);
  const auto diagonal = DumpStep(Diagonal(processes), 0);
  if (exchange::Rank() != 0) return;
  ASSERT_EQ(divided.size(), 11u);
  ASSERT_EQ(diagonal.size(), 11u);
  for (const auto& [part, file] : divided) {
    SCOPED_TRACE(part);
    const auto [r, c] = CellOf(part);
    EXPECT_EQ(file.first, Owner(ByColumns(processes), r, c));
    ASSERT_EQ(diagonal.count(part), 1u);
    EXPECT_EQ(diagonal.at(part).first, Owner(Diagonal(processes), r, c));
    EXPECT_EQ(diagonal.at(part).second, file.second);
    EXPECT_EQ(file.second.size(), 228u);
  }
}

TEST(SnowDumpMpi, TheMaximumCountsPerProcessInRowMajorOrder) {
  const std::vector<std::string> regions = Diagonal(exchange::Size());
  const auto all = DumpStep(regions, 0);
  const auto limited = DumpStep(regions, 2);
  if (exchange::Rank() != 0) return;
  ASSERT_EQ(all.size(), 11u);
  // Each process keeps the files of its first two faulty cells in row-major order.
  std::map<std::pair<int, int>, std::string> byCell;
  for (const auto& [part, file] : all) byCell[CellOf(part)] = part;
  std::map<int, std::vector<std::string>> expected, found;
  for (const auto& [cell, part] : byCell) {
    std::vector<std::string>& own = expected[Owner(regions, cell.first, cell.second)];
    if (own.size() < 2) own.push_back(part);
  }
  for (const auto& [part, file] : limited) found[file.first].push_back(part);
  for (auto& entry : expected) std::sort(entry.second.begin(), entry.second.end());
  EXPECT_EQ(found, expected);
}

}  // namespace
