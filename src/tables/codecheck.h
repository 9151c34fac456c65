#pragma once
// Code checks of the land-use, soil and irrigation grids: every cell of the
// model domain must carry a code of its table, then every code in the grid is
// replaced by the number of its table entry, so that consumers index the
// table with a cell's value. These run on the process that holds the whole
// grid; handing the result to the other processes is the caller's.
// Failures are logged once as FATAL and thrown as int: 31 land use or
// irrigation, 32 soil, 311 land use not in the multilayer table, 312 layer
// codes of the multilayer table.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tables/irrigtab.h"
#include "tables/landuse.h"
#include "tables/multilayer.h"
#include "tables/soilrecord.h"

class DiagnosticsLog;

// The model domain: cells whose zone value is above nodata. Grids are
// indexed [row][column] from 1.
struct CodeGridDomain {
  const double* const* zone = nullptr;
  std::int32_t nrows = 0;
  std::int32_t ncols = 0;
  double nodata = -9999.0;
};

// A code grid with the names its messages give.
struct CodeGrid {
  double** cells = nullptr;
  std::string fileName;
  std::string shortName;
};

// Tables span entries 0..N; entry 0 is no entry of the file. An empty span is
// a table without entries.
void CheckSoilCodes(const CodeGrid& grid, std::span<const SoilRecord> soilTable,
                    const CodeGridDomain& domain, DiagnosticsLog& log);
// Only cells above 0 are irrigated, so only they are checked.
void CheckIrrigationCodes(const CodeGrid& grid, std::span<const IrrigationEntry> irrigationTable,
                          const CodeGridDomain& domain, DiagnosticsLog& log);
void CheckLanduseCodes(const CodeGrid& grid, std::span<const LanduseRecord> landuseTable,
                       const CodeGridDomain& domain, DiagnosticsLog& log);
// With a multilayer table the grid holds multilayer codes; the layer codes of
// the multilayer entries are checked against the land-use table and replaced
// by land-use entry numbers.
void CheckMultilayerLanduseCodes(const CodeGrid& grid,
                                 std::span<MultilayerLanduseRecord> multilayerTable,
                                 std::span<const LanduseRecord> landuseTable,
                                 const CodeGridDomain& domain, DiagnosticsLog& log);

// Codes of the entries 1..N of a table; element 0 is no entry.
std::vector<std::int32_t> SoilEntryCodes(std::span<const SoilRecord> table);
std::vector<std::int32_t> IrrigationEntryCodes(std::span<const IrrigationEntry> table);
std::vector<std::int32_t> LanduseEntryCodes(std::span<const LanduseRecord> table);
std::vector<std::int32_t> MultilayerEntryCodes(std::span<const MultilayerLanduseRecord> table);

// The entry whose number the cells of a code get (0: no entry has the
// code). Of entries sharing a code the last wins, as entry after entry
// overwrites; an entry whose code is its own number takes no part, as its
// cells keep their value, unless no other entry has the code.
std::int32_t EntryUsedForCode(std::span<const std::int32_t> codes, std::int32_t code);

// One WARNING per code that several entries of the table carry, naming the
// table, the code, those entries and the entry that is used.
void WarnOfRepeatedCodes(DiagnosticsLog& log, std::string_view table, std::span<const std::int32_t> codes);
