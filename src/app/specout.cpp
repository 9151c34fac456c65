/*
 * Prepares the point time series files from their control-file section. The constructor reads the
 * number of files, then for each one a brace-delimited block, whose entities are checked against
 * the grid extent and translated from map coordinates to cell indices. Once all entities of a file
 * are known, its row buffer is sized and process 0 writes the header, the outcome being shared by
 * a broadcast. All processes must therefore construct the object together and read the same blocks
 * in the same order. Grids are looked up in the pool by name at this point, so they must be
 * registered earlier.
 */
#include "app/specout.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string_view>

#include "control/ctrllines.h"
#include "framework/diaglog.h"
#include "framework/exchange.h"
#include "framework/keyread.h"

namespace {

// Grids holding fluxes per sub-step; with several sub-steps their points
// carry the sum over the step. Matched as substrings of the ID, so the
// trailing underscores keep "gw_flow_x_" from matching other names.
constexpr std::array<std::string_view, 22> kSubStepFluxNames = {
    "baseflow",           "irrigation_amounts", "macropore_infiltration", "groundwater_recharge",
    "Capillar_Uprise",    "Percolation",        "DirectRunoffSiltingUp",  "directflow",
    "interflow",          "infiltration_excess", "total_infiltration",    "drainage_flow",
    "river_infiltration", "river_exfiltration", "q_down",                 "SurfaceRoutingFluxes",
    "SurfaceRoutingHead", "SurfaceRoutingQIn",  "SurfaceRoutingQOut",     "gw_flow_x_",
    "gw_flow_y_",         "gw_leakage_"};

// Case-sensitive search anywhere in the ID: "gw_flow_x_1" matches through "gw_flow_x_", while
// "gw_flow_x" does not.
bool IsSubStepFlux(const std::string& id) {
  return std::any_of(kSubStepFluxNames.begin(), kSubStepFluxNames.end(),
                     [&](std::string_view name) { return id.find(name) != std::string::npos; });
}

// Advances by one character after a hit, so overlapping matches count separately: "aa" occurs
// twice in "aaa".
std::size_t CountOccurrences(std::string_view text, std::string_view word) {
  std::size_t count = 0;
  for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1))
    ++count;
  return count;
}

}  // namespace

std::int32_t SpecialOutputFile::CapacityFor(std::int32_t pointCount) {
  // Eight bytes per value plus 40 for the five 64-bit date fields. Ten points give 120 bytes and
  // 17476 rows; beyond 262139 points the division yields 0 and the minimum of one row applies. The
  // 64-bit product avoids overflow for large counts.
  const std::int64_t rowBytes = 8 * static_cast<std::int64_t>(pointCount) + 40;
  return static_cast<std::int32_t>(std::max<std::int64_t>(1, kSpecialRowBufferBytes / rowBytes));
}

// Needs the final pointCount, since every row gets its slots here. Rows still in the buffer are
// discarded.
void SpecialOutputFile::AllocateRows(std::int32_t rowCapacity) {
  capacity = rowCapacity;
  rowsUsed = 0;
  newRow = true;
  rows.assign(static_cast<std::size_t>(capacity) + 1, SpecialRow{});
  for (std::size_t r = 1; r < rows.size(); ++r)
    rows[r].values.assign(static_cast<std::size_t>(pointCount) + 1, kSpecialMissingValue);
}

// Two levels of failure: a code from reading the section is stored in error and leaves a
// constructed object, whereas a code from the base class reaches the outer handler and leaves no
// object. Callers must check error even when nothing is thrown.
SpecialOutputClass::SpecialOutputClass(std::int32_t& error, DiagnosticsLog& log,
                                       StatisticsRegistryEntry* /*registry*/,
                                       std::int32_t /*registryCapacity*/,
                                       const std::string& sectionName, std::int32_t subStepCount,
                                       const SubmodelSettings& settings) try
    : teilmodellklasse(log, sectionName, settings.objectSettings.controlFileName, settings, false) {
  error = 0;
  // Set before the section is read, because each entity copies it and derives its summing flag
  // from it.
  subStepCount_ = subStepCount;
  if (moduleOn_ == 0) return;
  try {
    ReadSection();
  } catch (int code) {
    error = code;
  } catch (const std::exception& failure) {
    log_ << "FATAL: Error in section [" << moduleName_ << "]: " << failure.what() << "[end-entry]";
    error = 104;
  }
  // Reached after success and after a handled failure alike, since neither handler above rethrows.
  controlFile_.reset();
} catch (int code) {
  // A constructor's function-try-block rethrows on leaving the handler; the assignment only makes
  // the code visible to the caller as well.
  error = code;
}

void SpecialOutputClass::ReadSection() {
  // Slot 0 means the grid is absent, in which case the pointer keeps its previous value.
  if (const int slot = FindGrid("MPIRegions", true); slot != 0) processRegionGrid_ = GridPoolArray()[slot].data;
  if (const int slot = FindGrid("MPIHelper", true); slot != 0) stripDescriptorGrid_ = GridPoolArray()[slot].data;
  log_ << "file " << "teilmod" << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";

  std::string line;
  if (!ReadControlLine(controlFile_.get(), line))
    throw std::runtime_error("end of the control file instead of the \"numfiles\" line");
  int count = 0;
  ReadKeyInt(line, "numfiles", count);
  // A count of zero or less builds no file and is not an error.
  for (int f = 0; f < count; ++f) {
    files_.push_back(BuildSpecialFile(ReadFileBlock()));
    // Updated with each file, so the count still matches the list when a later block fails.
    fileCount_ = static_cast<std::int32_t>(files_.size());
  }
}

std::string SpecialOutputClass::ReadFileBlock() {
  // The first line opens the block whatever it holds; braces on the lines
  // after it decide where the block ends.
  std::string block;
  std::string line;
  if (!ReadControlLine(controlFile_.get(), line))
    throw std::runtime_error("end of the control file before the block of file " +
                             std::to_string(files_.size() + 1));
  block = line;
  if (!AppendBraceCountedLines(controlFile_.get(), block))
    throw std::runtime_error("end of the control file inside the block of file " +
                             std::to_string(files_.size() + 1));
  return block;
}

// Works on its own copy of the block. The file's keys are read first, then the entities in order
// of appearance, because that order fixes the column order of the header.
SpecialOutputFile SpecialOutputClass::BuildSpecialFile(std::string block) {
  SpecialOutputFile file;
  ReadKeyString(block, "header", file.header);
  std::string name;
  ReadKeyString(block, "filename", name);
  file.fileName = PrefixOutputPath(outputDirectory_, name);

  // The first entity's text starts at the block's own "{", so it also
  // holds "header" and "filename"; the keys are looked up by name anyway.
  const std::size_t entityCount = CountOccurrences(block, "entity");
  for (std::size_t e = 0; e < entityCount; ++e) {
    file.entities.push_back(BuildSpecialEntity(ExtractBraceBlock(block)));
    file.pointCount += file.entities.back().pointCount;
  }
  // Only now is the point sum complete. Entities with 3 and 2 points give 5 points, 80 bytes per
  // row, 26214 rows and 6 value slots in each.
  file.AllocateRows(SpecialOutputFile::CapacityFor(file.pointCount));
  // Only process 0 writes; the others learn the outcome, so that every
  // process ends with the same code instead of waiting for process 0.
  std::int32_t headerCode = 0;
  if (processNumber_ == 0) {
    try {
      WriteSpecialHeader(file);
    } catch (int code) {
      // Held back instead of thrown here: leaving before the broadcast would keep the other
      // processes waiting in it.
      headerCode = code;
    }
  }
  exchange::Broadcast(&headerCode, 1);
  if (headerCode != 0) throw static_cast<int>(headerCode);
  return file;
}

SpecialEntity SpecialOutputClass::BuildSpecialEntity(const std::string& text) {
  SpecialEntity entity;
  ReadKeyString(text, "ID", entity.id);
  ReadKeyString(text, "Symbol", entity.symbol);
  ReadKeyDoubleList(text, "Xcoords", entity.x);
  ReadKeyDoubleList(text, "Ycoords", entity.y);
  ReadKeyIntList(text, "Level", entity.levels);
  entity.pointCount = static_cast<std::int32_t>(entity.x.size());
  entity.xll = xllcorner_;
  entity.yll = yllcorner_;
  entity.cellsize = cellsize_;
  entity.ncols = ncols_;
  entity.nrows = nrows_;
  entity.subStepCount = subStepCount_;
  // Must precede the index loop, which reads y by the count of x and converts to integers without
  // a range test.
  CheckEntityPoints(entity);

  for (std::int32_t p = 0; p < entity.pointCount; ++p) {
    // The checks above leave both within the grid.
    entity.columns.push_back(static_cast<std::int32_t>(std::ceil((entity.x[p] - entity.xll) / entity.cellsize)));
    // Rows count from the top while y grows upwards, hence the subtraction. With xll 1000, yll
    // 2000, cell size 100 and 10 rows, the point 1250/2250 gives column ceil(2.5) = 3 and row 10 -
    // floor(2.5) = 8. A point on a cell edge goes to the column on its left and the row above it.
    entity.rows.push_back(entity.nrows - static_cast<std::int32_t>(std::floor((entity.y[p] - entity.yll) / entity.cellsize)));
  }
  // Looked up once; an absent name gives 0 and is not refused here.
  entity.poolIndex = FindGridIndexByName(entity.id);
  // With a single sub-step the flag stays false even for a flux.
  entity.sumOverSubSteps = subStepCount_ > 1 && IsSubStepFlux(entity.id);
  return entity;
}

void SpecialOutputClass::CheckEntityPoints(const SpecialEntity& entity) {
  // Comes first because the loops below index y with the point count taken from x.
  if (entity.x.size() != entity.y.size()) {
    log_ << "FATAL: Error in section [special_output]: count of X coordinates dos not match the "
            "number of Y coordinates for entity "
         << entity.id << "[end-entry]";
    throw 1006;
  }
  // An empty level list is valid and means that the points carry no level.
  if (!entity.levels.empty() && entity.levels.size() != entity.x.size()) {
    log_ << "FATAL: Error in section [special_output]: number of levels dos not match the number "
            "of X and Y coordinates for entity "
         << entity.id << ". EIther each point has a level or none has." << "[end-entry]";
    throw 1007;
  }
  // Compared as doubles, so that coordinates far off (or not a number) are
  // refused before any conversion to an index.
  for (std::int32_t p = 0; p < entity.pointCount; ++p) {
    const double column = std::ceil((entity.x[p] - entity.xll) / entity.cellsize);
    // The negated form also refuses NaN, for which both comparisons are false. The left grid edge
    // itself gives column 0 and is refused, the right edge gives ncols and is accepted.
    if (!(column >= 1.0 && column <= entity.ncols)) {
      log_ << "FATAL: Error in section [special_output]: x-coordinate " << entity.x[p]
           << ", defined as point " << p << " for entity " << entity.id
           << ", is located outside the actual grid." << "[end-entry]";
      throw 1008;
    }
  }
  for (std::int32_t p = 0; p < entity.pointCount; ++p) {
    const double row = entity.nrows - std::floor((entity.y[p] - entity.yll) / entity.cellsize);
    // Here the lower edge belongs to the grid, as row nrows, and the upper edge gives row 0 and is
    // refused.
    if (!(row >= 1.0 && row <= entity.nrows)) {
      log_ << "FATAL: Error in section [special_output]: y-coordinate " << entity.y[p]
           << ", defined as point " << p << " for entity " << entity.id
           << ", is located outside the actual grid." << "[end-entry]";
      throw 1008;
    }
  }
}

// Opening with "w" empties a file left by an earlier run. The header has three lines: labels with
// cell indices, the header text, and labels with map coordinates. A point with symbol T, column 3,
// row 8 and level 2 appears as "T/3/8/2" in the first, and with its x and y in place of the
// indices in the third.
void SpecialOutputClass::WriteSpecialHeader(const SpecialOutputFile& file) {
  CFile out(std::fopen(file.fileName.c_str(), "w"));
  if (!out) {
    log_ << "FATAL: error opening file for special output of file\n"
         << file.fileName << "\n-> check file name, disk space or user rights" << "[end-entry]";
    throw 1007;
  }
  std::FILE* f = out.get();
  std::fprintf(f, "YY\tMM\tDD\tHH");
  for (const SpecialEntity& entity : file.entities) {
    for (std::int32_t p = 0; p < entity.pointCount; ++p) {
      std::fprintf(f, "\t%s/%d/%d", entity.symbol.c_str(), entity.columns[p], entity.rows[p]);
      if (!entity.levels.empty()) std::fprintf(f, "/%d", entity.levels[p]);
    }
  }
  std::fprintf(f, "\n%s\n", file.header.c_str());
  std::fprintf(f, "YY\tMM\tDD\tHH");
  // Must walk entities and points in the same order as the first line, or the two labels of a
  // column would describe different points.
  for (const SpecialEntity& entity : file.entities) {
    for (std::int32_t p = 0; p < entity.pointCount; ++p) {
      std::fprintf(f, "\t%s/%lg/%lg", entity.symbol.c_str(), entity.x[p], entity.y[p]);
      if (!entity.levels.empty()) std::fprintf(f, "/%d", entity.levels[p]);
    }
  }
  std::fprintf(f, "\n");
  // Buffered output may fail only on closing, so the result of fclose is tested too. The release
  // hands the stream over to that call and prevents a second close; after a write error it is
  // skipped and the holder closes the stream itself.
  if (std::ferror(f) != 0 || std::fclose(out.release()) != 0) {
    log_ << "FATAL: error opening file for special output of file\n"
         << file.fileName << "\n-> check file name, disk space or user rights" << "[end-entry]";
    throw 1007;
  }
}

int SpecialOutputClass::FindGridIndexByName(const std::string& name) const {
  // Stacks have no data grid, so empty data does not end the search.
  return FindGrid(name, true);
}

// Copies the name first, because ApplyDefaultPath changes its second argument in place.
std::string SpecialOutputClass::PrefixOutputPath(const std::string& directory, const std::string& name) {
  std::string path = name;
  ApplyDefaultPath(directory, path);
  return path;
}
