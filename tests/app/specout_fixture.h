#pragma once
// A small model domain with its grid pool for the special output tests:
// 4 columns, 3 rows, lower-left corner (1000, 2000), cells of 100 m.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/specout.h"
#include "framework/gridpool.h"
#include "support/test_support.h"

namespace specout_test {

constexpr int kCols = 4;
constexpr int kRows = 3;
constexpr double kXll = 1000.0;
constexpr double kYll = 2000.0;
constexpr double kCell = 100.0;

// A pool grid: rows and columns from 1, row 1 at the top.
class TestGrid {
 public:
  explicit TestGrid(double value) : cells_((kRows + 1) * (kCols + 1), value), rows_(kRows + 1) {
    for (int r = 1; r <= kRows; ++r) rows_[r] = &cells_[r * (kCols + 1)];
  }
  double** Rows() { return rows_.data(); }
  double& At(int row, int column) { return rows_[row][column]; }

 private:
  std::vector<double> cells_;
  std::vector<double*> rows_;
};

// A pool stack, [row][column][level] with levels 0..levelCount.
class TestStack {
 public:
  TestStack(int levelCount, double value)
      : levels_(levelCount + 1), cells_((kRows + 1) * (kCols + 1) * levels_, value),
        cellRows_((kRows + 1) * (kCols + 1)), rows_(kRows + 1) {
    for (int r = 1; r <= kRows; ++r) {
      rows_[r] = &cellRows_[r * (kCols + 1)];
      for (int c = 1; c <= kCols; ++c) rows_[r][c] = &cells_[(r * (kCols + 1) + c) * levels_];
    }
  }
  double*** Rows() { return rows_.data(); }
  int LevelCount() const { return levels_ - 1; }
  double& At(int row, int column, int level) { return rows_[row][column][level]; }

 private:
  int levels_;
  std::vector<double> cells_;
  std::vector<double*> cellRows_;
  std::vector<double**> rows_;
};

// The pool of a run: slot 1 the zone grid, "MPIRegions" (every cell owned
// by process 0 until a test changes it), then the grids a test adds.
class TestPool {
 public:
  TestPool() : zones_(1.0), regions_(0.0) {
    pool_.Allocate();
    Add("zones", zones_.Rows(), nullptr, 0);
    Add("MPIRegions", regions_.Rows(), nullptr, 0);
  }
  void Add(const std::string& name, double** data, double*** stack, int layerCount) {
    GridPoolEntry& entry = pool_.Entries()[FirstFreeGridSlot(pool_.Entries())];
    entry.fileName = name;
    entry.shortName = name;
    entry.data = data;
    entry.stack = stack;
    entry.layerCount = layerCount;
  }
  TestGrid& AddGrid(const std::string& name, double value) {
    grids_.push_back(std::make_unique<TestGrid>(value));
    Add(name, grids_.back()->Rows(), nullptr, 0);
    return *grids_.back();
  }
  TestStack& AddStack(const std::string& name, int levelCount, double value) {
    stacks_.push_back(std::make_unique<TestStack>(levelCount, value));
    Add(name, nullptr, stacks_.back()->Rows(), levelCount);
    return *stacks_.back();
  }
  TestGrid& Regions() { return regions_; }

  // Settings of a run whose process owns rows firstRow..lastRow.
  SubmodelSettings Settings(int firstRow = 1, int lastRow = kRows) {
    static const std::int32_t zoneIndex[] = {0, 1};
    SubmodelSettings settings;
    settings.zoneIndexByCode = zoneIndex;
    settings.zoneCount = 1;
    settings.maxZoneCode = 1;
    settings.ncols = kCols;
    settings.nrows = kRows;
    settings.xllcorner = kXll;
    settings.yllcorner = kYll;
    settings.cellsize = kCell;
    settings.nodata = -9999.0;
    settings.firstOwnRow = firstRow;
    settings.lastOwnRow = lastRow;
    settings.endDate = {0, 0, 31, 12, 2001};
    settings.gridPool = pool_.Handle();
    settings.objectSettings.controlFileName = "run.ctl.intern";
    return settings;
  }

 private:
  GridPool pool_;
  TestGrid zones_;
  TestGrid regions_;
  std::vector<std::unique_ptr<TestGrid>> grids_;
  std::vector<std::unique_ptr<TestStack>> stacks_;
};

// "[special_output]" with module switch 1, a 60-minute step, the numfiles
// line and the file blocks as given.
inline void WriteSpecialSection(const std::string& blocks, int fileCount = 1) {
  testsupport::WriteFile("run.ctl.intern", "[model_time]\n1\n\n[special_output]\n1 switch\n60 time step\nnumfiles = " +
                                               std::to_string(fileCount) + ";\n" + blocks +
                                               "\n[next_section]\n");
}

// A file block with one entity per text of the list.
inline std::string FileBlock(const std::string& fileName, const std::vector<std::string>& entities,
                             const std::string& header = "header = test_points;") {
  std::string block = "{\n" + header + "\nfilename = " + fileName + ";\n";
  for (const std::string& entity : entities) block += "entity {\n" + entity + "\n}\n";
  return block + "}\n";
}

// Lines of a text, without their line ends.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

}  // namespace specout_test
