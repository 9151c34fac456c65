// Scheduled output of the grid pool: the aggregate grids a slot's write code
// asks for (period sums and means, minimum, maximum, vegetation period), the
// date-stamped and aggregate file names, and the writes at the ends of days,
// months, years and the run.
#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

#include "framework/diaglog.h"
#include "framework/exchange.h"
#include "framework/gridpool.h"
#include "framework/modelobj.h"
#include "framework/textformat.h"

namespace {

// Fewer rows are not worth starting the threads for, once per call and step.
constexpr int kMinParallelRows = 32;

// The path up to and including its last '/' (empty without one) and the rest.
std::string DirectoryPart(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}
std::string BaseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Base name with a '.' after its first character, and the length of the
// part before its first '.'.
std::string DottedBase(const std::string& path, int& prefixLength) {
  // The added dot means the find below always succeeds. "out/temp.grd" gives base "temp.grd" with
  // length 4, and "out/temp" gives "temp." with length 4 as well.
  std::string base = BaseName(path);
  if (base.find('.', 1) == std::string::npos) base += '.';
  prefixLength = static_cast<int>(base.find('.'));
  return base;
}

// "<directory><prefix><suffix>" for an aggregate's name copy; the suffix
// format takes the prefix ("%.*s") first.
template <typename... Values>
std::string AggregateName(const std::string& nameCopy, const char* format, Values... values) {
  // With the name copy "out/temp.grd", the format "%.*s.min" gives "out/temp.min": the old
  // extension is cut off and the directory is kept. The further values must match the conversions
  // of the format in type and order.
  int prefixLength = 0;
  const std::string base = DottedBase(nameCopy, prefixLength);
  return DirectoryPart(nameCopy) + Format(format, prefixLength, base.c_str(), values...);
}

}  // namespace

bool modelobject::EndDateReached() const {
  return MinuteKeyOf(currentDate_) >= endKey_;
}

// Adds the rest of the interval to the current time and compares with 1440 minutes, after dropping
// fractions of a minute. 23:00 with 1.0 hour left gives 1380 + 60 = 1440 and is the end of the
// day; 22:00 with 3.0 hours gives 1500 and is not.
bool modelobject::EndOfDay() const {
  const double minutes = static_cast<double>(currentDate_.minute) + 60.0 * minToIntEndHours_;
  return currentDate_.hour * 60 + static_cast<std::int64_t>(minutes) == 1440;
}

bool modelobject::EndOfMonth() const {
  // The range test on the month stands before the table access, so a date outside 1..12 does not
  // index past monthLengths_.
  const std::int64_t month = currentDate_.month;
  return EndOfDay() && month >= 1 && month <= 12 && currentDate_.day == monthLengths_[month];
}

bool modelobject::EndOfYear() const { return EndOfDay() && currentDate_.day == 31 && currentDate_.month == 12; }

// Builds the date-stamped name and also advances the slot's repeat counter, so it must be called
// exactly once for each write. The first write in a minute has no counter, a second one in the
// same minute ends in "_001". Stack and plain writes of a slot share this counter.
std::string modelobject::DatedOutputName(GridPoolEntry& entry, const std::string& name, bool stack) {
  const ModelDate& d = currentDate_;
  const std::array<std::int64_t, 5> now{d.year, d.month, d.day, d.hour, d.minute};
  const bool again = entry.lastDatedOutput == now;
  entry.datedOutputCount = again ? entry.datedOutputCount + 1 : 0;
  entry.lastDatedOutput = now;
  int prefixLength = 0;
  const std::string base = DottedBase(name, prefixLength);
  const char* prefix = base.c_str();
  // Held as long because the formats below use %ld.
  const long year = d.year, month = d.month, day = d.day, hour = d.hour, minute = d.minute;
  const long count = entry.datedOutputCount;
  std::string dated;
  if (stack) {
    // Stack names keep at most four characters of the prefix and give the hour in three digits:
    // "temperature.grd" on 5 March 2021 at 07:00 becomes "temp_20210305.007".
    prefixLength = std::min(prefixLength, 4);
    dated = again ? Format("%.*s_%04ld%02ld%02ld.%03ld_%.03ld", prefixLength, prefix, year, month, day, hour, count)
                  : Format("%.*s_%04ld%02ld%02ld.%03ld", prefixLength, prefix, year, month, day, hour);
  } else if (writeNetcdfGrids_) {
    // Only the year enters a netCDF name, so every write of a slot within one year goes to the
    // same name and the repeat counter is not shown.
    dated = Format("%.*s_%04ld", prefixLength, prefix, year);
  } else {
    dated = again ? Format("%.*s_%04ld%02ld%02ld.%02ld%02ld_%.03ld", prefixLength, prefix, year, month, day, hour,
                           minute, count)
                  : Format("%.*s_%04ld%02ld%02ld.%02ld%02ld", prefixLength, prefix, year, month, day, hour, minute);
  }
  return DirectoryPart(name) + dated;
}

// Writes the slot's stack when its units digit says so: 1 and 2 on every call, 3 at the end date,
// 4 and 5 at the end of a day. Digits 2 and 5 take dated names and, at the end date, leave the
// last state under the plain name too.
void modelobject::WriteRegisteredGrid(int slot) {
  GridPoolEntry* pool = GridPoolArray();
  if (pool == nullptr || slot < 1 || slot > kGridPoolFullSlot) return;
  GridPoolEntry& entry = pool[slot];
  if (entry.unitsDigit == 0 && entry.tensDigit == 0) return;
  bool due = false;
  switch (entry.unitsDigit) {
    case 3: due = EndDateReached(); break;
    case 1: case 2: due = true; break;
    case 4: case 5: due = EndOfDay(); break;
    default: return;
  }
  // This test comes before the name is built, since DatedOutputName would otherwise count a write
  // that never happens.
  if (!due || !entry.fileName) return;
  const bool dated = entry.unitsDigit == 2 || entry.unitsDigit == 5;
  const std::string name = dated ? DatedOutputName(entry, *entry.fileName, true) : *entry.fileName;

  // Every process writes or hands over its own cells.
  WriteStack(name.c_str(), entry.stack, entry.layerCount, writeAsciiGrids_, writeDoubleGrids_, writeNetcdfGrids_);
  if (dated && EndDateReached()) {
    WriteStack(entry.fileName->c_str(), entry.stack, entry.layerCount, writeAsciiGrids_, writeDoubleGrids_,
               writeNetcdfGrids_);
  }
}

// Picks the way a grid reaches its file. The gathering branches stand before the test for process
// 0, because the other processes have to take part in them with their own cells; without
// gathering, process 0 writes alone.
void modelobject::WriteOutputGrid(const std::string& name, double** grid, bool gather, bool poolGrid) {
  if (gather && processCount_ > 1 && Division().MovesStrips()) {
    // Text grids are formatted where their cells lie, not by process 0
    // alone; the others reach process 0 a block of rows at a time.
    const bool text = writeAsciiGrids_ && !writeNetcdfGrids_;
    if (!text) {
      WriteGatheredGrid(name, grid, poolGrid);
      return;
    }
    // A text grid in a build without MPI falls through to the plain write by process 0 below.
    if (exchange::IsMpiBuild()) {
      WriteAsciiGridTogether(name, grid, poolGrid);
      return;
    }
  }
  if (processNumber_ != 0) return;
  if (poolGrid) WritePoolGrid(name.c_str(), grid, writeAsciiGrids_, writeDoubleGrids_, writeNetcdfGrids_);
  else WriteGrid(name.c_str(), grid, writeAsciiGrids_, writeDoubleGrids_, writeNetcdfGrids_);
}

// Takes one step of a slot through its outputs: it brings data up to date from the stack, feeds
// the aggregates, writes the current grid and finally writes and restarts a period that ends. The
// order matters, as each aggregate must include the current step before it is written. Each call
// counts as one step in the divisor of the means, so an extra call would change them.
void modelobject::WriteGridOutputs(int slot, int ownCellsOnly, unsigned char suppressPeriodOutputs) {
  GridPoolEntry* pool = GridPoolArray();
  if (pool == nullptr || slot < 1 || slot > kGridPoolFullSlot) return;
  GridPoolEntry& entry = pool[slot];
  const bool extremes = entry.minimumFlag != 0 || entry.maximumFlag != 0;
  if (entry.unitsDigit == 0 && entry.tensDigit == 0 && !extremes && entry.thousandsDigit == 0) return;
  if (entry.data == nullptr) return;

  const ProcessDivision division = Division();
  double** const zones = pool[1].data;
  // Without ownCellsOnly the regions are left out of the test, and each cell inside the zones
  // counts as valid.
  double** const regions = ownCellsOnly != 0 ? division.regions : nullptr;
  double** const data = entry.data;
  const double nodata = nodata_;
  const int own = processNumber_;
  // A slot may be registered from row 0, while the model cells start at row 1; hence the clamping
  // at both ends.
  const int firstRow = static_cast<int>(std::max<std::int64_t>(entry.firstRow, 1));
  const int lastRow = static_cast<int>(std::min<std::int64_t>(entry.lastRow, nrows_));
  const ColumnRange* const ranges = rowColumnRange_;
  const int ncols = ncols_;
  // A cell of the slot's rows in this process's columns: visit(row, column,
  // valid) with valid as the aggregates define it.
  auto forCells = [&](auto&& visit) {
#pragma omp parallel for schedule(runtime) if (lastRow - firstRow >= kMinParallelRows)
    for (int r = firstRow; r <= lastRow; ++r) {
      const int first = ranges != nullptr ? std::max(ranges[r].first, 1) : 1;
      const int last = ranges != nullptr ? ranges[r].last : ncols;
      for (int c = first; c <= last; ++c) {
        const bool valid = (zones == nullptr || zones[r][c] > nodata) && (regions == nullptr || regions[r][c] == own);
        // Invalid cells are visited too, so that the aggregates can be set to nodata there. A
        // visitor may write only to its own cell (r, c), because rows run on several threads
        // without locks.
        visit(r, c, valid);
      }
    }
  };

  entry.callCount += 1.0;
  // The aggregates read the two-dimensional data, so a stack slot first copies its layer 0 there.
  if (entry.stack != nullptr && (entry.tensDigit != 0 || extremes)) {
    double*** const stack = entry.stack;
    forCells([&](int r, int c, bool valid) {
      if (valid) data[r][c] = stack[r][c][0];
    });
  }

  // Means (tens 5 to 8) become nodata for a cell that had no value in the
  // period: the divisor is the call count, so skipping would average low.
  const bool mean = entry.tensDigit >= 5;
  if (entry.tensDigit != 0 && entry.periodAggregate != nullptr) {
    double** const aggregate = entry.periodAggregate;
    forCells([&](int r, int c, bool valid) {
      double& a = aggregate[r][c];
      const double v = data[r][c];
      // For the values 2, nodata, 4 a sum ends at 6, while a mean turns to nodata and stays so
      // until the period restarts; dividing 6 by 3 calls would give 2 instead of 3.
      if (!valid) a = nodata;
      else if (v == nodata) { if (mean) a = nodata; }
      else if (a != nodata || !mean) a += v;
    });
  }

  if (extremes) {
    double** const minimum = entry.minimum;
    double** const maximum = entry.maximum;
    const bool start = entry.extremesStarted == 0;
    forCells([&](int r, int c, bool valid) {
      const double v = data[r][c];
      // The first call after registration overwrites whatever the grids held. A cell that starts
      // as nodata takes its first real value through the nodata tests below.
      if (start) {
        if (minimum != nullptr) minimum[r][c] = valid ? v : nodata;
        if (maximum != nullptr) maximum[r][c] = valid ? v : nodata;
        return;
      }
      if (!valid || v == nodata) return;
      if (minimum != nullptr && (minimum[r][c] == nodata || v < minimum[r][c])) minimum[r][c] = v;
      if (maximum != nullptr && (maximum[r][c] == nodata || v > maximum[r][c])) maximum[r][c] = v;
    });
    entry.extremesStarted = 1;
  }

  const std::string outputName = entry.outputName.value_or(entry.fileName.value_or(std::string()));
  const long year = currentDate_.year, month = currentDate_.month, day = currentDate_.day;
  const bool gather = ownCellsOnly != 0;

  if (entry.thousandsDigit != 0 && entry.vegetationAggregate != nullptr) {
    // The three grids are looked up at the first use and kept in the entry. Their number comes
    // from the output name: "x_Layer_2.grd" leads to "VegetationStart2", and a name without
    // "_Layer_" uses 1. RequireGrid throws if one is not registered.
    if (entry.vegetationStart == nullptr || entry.vegetationStop == nullptr || entry.vegetationDuration == nullptr) {
      std::string suffix = "1";
      const std::size_t layer = outputName.find("_Layer_");
      if (layer != std::string::npos) {
        suffix = outputName.substr(layer + 7);
        suffix = suffix.substr(0, suffix.find('.'));
      }
      entry.vegetationStart = pool[RequireGrid("VegetationStart" + suffix)].data;
      entry.vegetationStop = pool[RequireGrid("VegetationStop" + suffix)].data;
      entry.vegetationDuration = pool[RequireGrid("VegetationDuration" + suffix)].data;
    }
    double** const vegetation = entry.vegetationAggregate;
    double** const start = entry.vegetationStart;
    double** const stop = entry.vegetationStop;
    forCells([&](int r, int c, bool valid) {
      if (valid && start[r][c] >= 0.0 && stop[r][c] <= 0.0 && data[r][c] != nodata) vegetation[r][c] += data[r][c];
    });
    // The end flag works once for each time it is set. It is handled before the reset flag, so
    // that with both set the finished period is written before the cells return to zero.
    if (entry.vegetationEndFlag == 1) {
      entry.vegetationEndFlag = 0;
      if (entry.thousandsDigit == 2) {
        double** const duration = entry.vegetationDuration;
        forCells([&](int r, int c, bool valid) {
          if (valid) vegetation[r][c] /= duration[r][c];
        });
      }
      WriteOutputGrid(AggregateName(entry.vegetationName,
                                    entry.thousandsDigit == 2 ? "%.*s_%04ld_vegper.mit" : "%.*s_%04ld_vegper.sum", year),
                      vegetation, gather, true);
    }
    if (entry.vegetationResetFlag == 1) {
      forCells([&](int r, int c, bool valid) { vegetation[r][c] = valid ? 0.0 : nodata; });
      entry.vegetationResetFlag = 0;
    }
  }

  const bool endReached = EndDateReached();
  bool due = false;
  switch (entry.unitsDigit) {
    case 3: due = endReached; break;
    case 1: case 2: case 8: due = true; break;
    case 4: case 5: due = EndOfDay(); break;
    case 6: due = EndOfMonth(); break;
    case 7: due = EndOfYear(); break;
    default: break;
  }
  // A copy, because the digit in the entry is cleared for code 8 below while the final write still
  // has to see the 8.
  const int units = entry.unitsDigit;
  if (due) {
    std::string name = outputName;
    if (units == 2 || units == 5 || units == 6 || units == 7) name = DatedOutputName(entry, outputName, false);
    else if (units == 8) name = Format("%s.filled", outputName.c_str());
    // Code 8 writes the ".filled" grid a single time; with the digit at zero, later calls skip it.
    if (units == 8) entry.unitsDigit = 0;
    WriteOutputGrid(name, data, gather, false);
  }
  // Dated and filled grids also leave the last state under the plain name.
  if (endReached && (units == 2 || (units >= 5 && units <= 8))) WriteOutputGrid(outputName, data, gather, false);

  // Everything above has run by now, so a suppressed call still adds to the aggregates and to the
  // call count; only their writing and restart are left out.
  if (suppressPeriodOutputs != 0) return;
  if (endReached && entry.minimumFlag != 0 && entry.minimum != nullptr)
    WriteOutputGrid(AggregateName(entry.minimumName, "%.*s.min"), entry.minimum, gather, true);
  if (endReached && entry.maximumFlag != 0 && entry.maximum != nullptr)
    WriteOutputGrid(AggregateName(entry.maximumName, "%.*s.max"), entry.maximum, gather, true);

  if (entry.tensDigit == 0 || entry.periodAggregate == nullptr) return;
  // Digits 1 to 4 are sums and 5 to 8 the means over the same periods: 7 gives (7 - 1) % 4 = 2, a
  // monthly mean. A year, month or day that the run leaves unfinished is not written.
  const int period = (entry.tensDigit - 1) % 4;  // 0 run, 1 year, 2 month, 3 day
  const bool periodEnds[4] = {endReached, EndOfYear(), EndOfMonth(), EndOfDay()};
  if (entry.tensDigit > 8 || !periodEnds[period]) return;
  double** const aggregate = entry.periodAggregate;
  // Divides in place, so the sums are gone afterwards. The divisor is at least 1, since this call
  // has already been counted: 24 calls with a sum of 48 give 2.
  if (mean) {
    const double calls = entry.callCount;
    forCells([&](int r, int c, bool valid) {
      if (valid && aggregate[r][c] != nodata) aggregate[r][c] /= calls;
    });
  }
  const std::string& copy = entry.aggregateName;
  std::string name;
  switch (period) {
    case 0: name = AggregateName(copy, mean ? "%.*s.mit" : "%.*s.sum"); break;
    case 1: name = AggregateName(copy, mean ? "%.*s_%04ld00.mit" : "%.*s_%04ld00.sum", year); break;
    case 2: name = AggregateName(copy, mean ? "%.*s_%04ld%02ld.mit" : "%.*s_%04ld%02ld.sum", year, month); break;
    default:
      // The daily name has the year modulo 100 in a four-digit field and the day as extension: the
      // mean of 5 March 2021 for "temp.grd" is "temp_002103.05m".
      name = AggregateName(copy, mean ? "%.*s_%04ld%02ld.%02ldm" : "%.*s_%04ld%02ld.%02lds", year % 100, month, day);
      break;
  }
  WriteOutputGrid(name, aggregate, gather, true);
  entry.callCount = 0.0;
  // Restart only after the write. Valid cells that had become nodata return to zero and can
  // collect values again, while cells outside keep their nodata.
  forCells([&](int r, int c, bool valid) {
    if (valid) aggregate[r][c] = 0.0;
  });
}
