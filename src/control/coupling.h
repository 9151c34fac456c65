#pragma once
// What the control-file object keeps of the external coupling: the settings
// of [ExternalCoupling], the grids and statistics exchanged with the coupled
// model, and the sums of the current coupling interval.

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "framework/apphooks.h"
#include "framework/strips.h"

// How a write grid or a statistic is combined over a coupling interval.
enum class CouplingWordKind { kSum, kMean, kSumTotal, kOther };
// "Sum", "Mean", any word beginning "SumTotal", anything else.
CouplingWordKind ClassifyCouplingWord(const std::string& word);

// "SumTotal" period file names: the directory part of the configured name
// (up to and including its last '/') and the base name around the stamp.
std::string SumTotalDayName(const std::string& fileName, std::int64_t year, std::int64_t month,
                            std::int64_t day);
std::string SumTotalMonthName(const std::string& fileName, std::int64_t year, std::int64_t month);
std::string SumTotalYearName(const std::string& fileName, std::int64_t year);

// Which period files a "SumTotal" word asks for. "SumTotal_D" is a prefix of
// "SumTotal_DM" and "SumTotal_DMY" on purpose: those write day files too.
struct SumTotalPeriods {
  bool day = false, month = false, year = false;
};
SumTotalPeriods SumTotalPeriodsOf(const std::string& word);

// The text of a statistics file for the coupled model; values holds the
// printed value of columns 1..count-1 (index 0 unused).
std::string CouplingStatisticsText(std::int64_t year, std::int64_t month, std::int64_t day,
                                   std::int64_t hour, const std::string& tableName,
                                   std::int32_t zoneCount, const StatisticsRegistryEntry& entry,
                                   const std::vector<double>& values);

// A grid the coupled model leaves for this model.
struct CouplingReadGrid {
  std::string fileName;
  std::string internalName;  // pool short name
  std::int32_t fillCode = 0;
  std::int32_t renameCode = 0;  // 1 rename, 0 delete, other keep
  int poolSlot = 0;             // 0 until bound
};

// A grid this model writes for the coupled model.
struct CouplingWriteGrid {
  std::string fileName;
  std::string internalName;
  std::string word;
  CouplingWordKind kind = CouplingWordKind::kOther;
  int poolSlot = 0;
  double** accumulation = nullptr;  // rows 1..nrows on every process; Sum, Mean, SumTotal
};

// A zone statistics table this model writes for the coupled model. The
// entry is a copy of the registry entry it matched: the application's
// registry is never written.
struct CouplingStatistic {
  std::string fileName;
  std::string internalName;
  std::string word;
  CouplingWordKind kind = CouplingWordKind::kOther;
  bool bound = false;  // only on process 0
  StatisticsRegistryEntry entry;
  // Per column (from 1) the interval's sums; the coupling's own, so two
  // statistics of one table do not add into each other.
  std::vector<double> sums;
};

// The cells a process counts in the coupling sums over a grid's rows: zone
// value not nodata, inside the row's column range, and (where "MPIRegions"
// exists) owned by this process. Other cells of the rows are nodata.
struct CouplingCells {
  double** zone = nullptr;
  double** regions = nullptr;
  const ColumnRange* columnRanges = nullptr;  // null: columns 1..ncols
  int firstRow = 1, lastRow = 0, ncols = 0, process = 0;
  double nodata = -9999.0;
};
// Valid cells 0, the other cells of the rows nodata.
void ResetCouplingCells(const CouplingCells& cells, double** accumulation);
// accumulation += data in valid cells.
void AddCouplingCells(const CouplingCells& cells, double** accumulation, double** data);
// accumulation = (accumulation + data) / steps in valid cells.
void MeanCouplingCells(const CouplingCells& cells, double** accumulation, double** data, double steps);

struct CouplingState {
  std::string semaphoreFile;
  std::int64_t waitInterval = 100;  // ms between two looks for the semaphore file
  char intervalCode = 'I';
  std::int32_t externalTimeStep = 0;  // minutes
  std::vector<CouplingReadGrid> readGrids;
  std::vector<CouplingWriteGrid> writeGrids;
  std::vector<CouplingStatistic> statistics;
  std::string informFile;
  std::string informContent;
  std::int32_t stepCounter = 0;  // steps of the current coupling interval
  // The processor clock that makes archive names unique; tests fix it.
  std::function<std::int64_t()> clock = [] { return static_cast<std::int64_t>(std::clock()); };
};
