#include "tables/codecheck.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "framework/diaglog.h"
#include "framework/intrange.h"

namespace {

constexpr const char* kRule =
    "-----------------------------------------------------------------------\n";
constexpr int kLanduseMissing = 31;
constexpr int kIrrigationMissing = 31;
constexpr int kSoilMissing = 32;
constexpr int kMultilayerMissing = 311;
constexpr int kLayerCodeInvalid = 312;

// What differs between the grids: progress lines, the message of a missing
// code and its code.
struct CheckTexts {
  const char* checking;
  const char* replacing;
  const char* what;         // before the cell value
  const char* missingTail;  // after the grid's names
  int code;
  bool positiveOnly;        // irrigation: cells at or below 0 are not irrigated
};

constexpr CheckTexts kSoilTexts{"1.: checking soil type codes", "2.:replacing soil type codes ",
                                "soil type ", "is not present in the control file \n", kSoilMissing,
                                false};
constexpr CheckTexts kIrrigationTexts{
    "1.: checking codes in irrigation grid", "2.:replacing codes in irrigation grid ",
    "irrigation type ", "is not present in the irrigation table in the control file \n",
    kIrrigationMissing, true};
constexpr CheckTexts kLanduseTexts{
    "1.: checking codes in land use grid", "2.:replacing codes in land use grid ", "land use ",
    "is not present in the land use table in the control file \n", kLanduseMissing, false};
constexpr CheckTexts kMultilayerTexts{
    "1.: checking codes in land use grid", "2.:replacing codes in land use grid ", "land use ",
    "is not present in the multilayer-landuse-table in the control file \n", kMultilayerMissing,
    false};

// The cell value truncated towards zero, as a code; false for values no
// 32-bit code can have (NaN, infinities, beyond the range).
bool TruncatedCode(double value, std::int32_t& code) {
  if (!TruncatesToInt32(value)) return false;
  code = static_cast<std::int32_t>(value);
  return true;
}

// Entry codes of a table spanning entries 0..N; element 0 is not used.
template <typename Record, typename CodeOf>
std::vector<std::int32_t> EntryCodes(std::span<Record> table, CodeOf codeOf) {
  std::vector<std::int32_t> codes(table.empty() ? 1 : table.size(), 0);
  for (std::size_t j = 1; j < table.size(); ++j) codes[j] = codeOf(table[j]);
  return codes;
}

bool InDomain(const CodeGridDomain& domain, int row, int column) {
  return domain.zone[row][column] > domain.nodata;
}

// A code missing from a table that lists another code twice is most often
// that other code mistyped: the message of the missing code names it.
std::string RepeatedCodesNote(const std::vector<std::int32_t>& codes) {
  std::string note;
  for (std::size_t first = 1; first < codes.size(); ++first) {
    const auto begin = codes.begin() + static_cast<std::ptrdiff_t>(first);
    if (std::find(codes.begin() + 1, begin, codes[first]) != begin) continue;
    if (std::count(begin, codes.end(), codes[first]) < 2) continue;
    note += "the table lists code " + std::to_string(codes[first]) + " in more than one entry (entries";
    const char* separator = " ";
    for (std::size_t j = first; j < codes.size(); ++j) {
      if (codes[j] != codes[first]) continue;
      note += separator + std::to_string(j);
      separator = ", ";
    }
    note += ")\n";
  }
  return note;
}

// The check of every domain cell, then the replacement in the whole grid.
// Codes and cells are compared truncated in both steps: a cell 3.5 that
// passes the check as code 3 must also become that code's entry number, or
// consumers would index the record of entry 3 instead.
void CheckAndRenumber(const CodeGrid& grid, const std::vector<std::int32_t>& codes,
                      const CodeGridDomain& domain, const CheckTexts& texts, DiagnosticsLog& log) {
  if (grid.cells == nullptr || domain.zone == nullptr) {
    log << "FATAL: code check of grid " << grid.fileName << " (" << grid.shortName
        << ") without its grid or the zone grid[end-entry]";
    throw 1;
  }
  const int n = static_cast<int>(codes.size()) - 1;
  std::vector<std::int32_t> known(codes.begin() + 1, codes.end());
  std::sort(known.begin(), known.end());

  log << texts.checking << "[end-entry]";
  // First failing column per row (0: none); the first cell in row order is
  // reported, as a serial scan would.
  std::vector<std::int32_t> firstMissing(static_cast<std::size_t>(domain.nrows) + 1, 0);
  double** cells = grid.cells;
#pragma omp parallel for schedule(runtime)
  for (int r = 1; r <= domain.nrows; ++r) {
    for (int c = 1; c <= domain.ncols; ++c) {
      if (!InDomain(domain, r, c)) continue;
      const double value = cells[r][c];
      if (texts.positiveOnly && !(value > 0)) continue;
      std::int32_t code = 0;
      if (TruncatedCode(value, code) && std::binary_search(known.begin(), known.end(), code)) continue;
      firstMissing[r] = c;
      break;
    }
  }
  for (int r = 1; r <= domain.nrows; ++r) {
    if (firstMissing[r] == 0) continue;
    log << "FATAL: \n" << kRule << texts.what << cells[r][firstMissing[r]] << " in grid "
        << grid.fileName << " (" << grid.shortName << ")\n" << texts.missingTail << "(row " << r << ", column "
        << firstMissing[r] << ")\n" << RepeatedCodesNote(codes) << kRule << "\n" << "[end-entry]";
    throw texts.code;
  }

  log << texts.replacing << grid.fileName << "[end-entry]";
  // Code -> entry number; of entries sharing a code the last one wins, as
  // entry after entry would overwrite. Entries that already carry their own
  // number change nothing.
  std::vector<std::pair<std::int32_t, std::int32_t>> renumber;
  for (int j = 1; j <= n; ++j) {
    if (codes[j] == j) continue;
    log << codes[j] << " replaced by " << j << " ..." << "[end-entry]";
    renumber.emplace_back(codes[j], j);
  }
  if (renumber.empty()) return;
  std::stable_sort(renumber.begin(), renumber.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // Keep the last entry of each code: stable order puts it last in its run.
  std::vector<std::pair<std::int32_t, std::int32_t>> lastOfCode;
  for (const auto& item : renumber) {
    if (!lastOfCode.empty() && lastOfCode.back().first == item.first) lastOfCode.back() = item;
    else lastOfCode.push_back(item);
  }
#pragma omp parallel for schedule(runtime)
  for (int r = 1; r <= domain.nrows; ++r) {
    for (int c = 1; c <= domain.ncols; ++c) {
      std::int32_t code = 0;
      if (!TruncatedCode(cells[r][c], code)) continue;
      const auto at = std::lower_bound(lastOfCode.begin(), lastOfCode.end(), code,
                                       [](const auto& item, std::int32_t key) { return item.first < key; });
      if (at != lastOfCode.end() && at->first == code) cells[r][c] = at->second;
    }
  }
}

}  // namespace

std::vector<std::int32_t> SoilEntryCodes(std::span<const SoilRecord> table) {
  return EntryCodes(table, [](const SoilRecord& r) { return r.code; });
}

std::vector<std::int32_t> IrrigationEntryCodes(std::span<const IrrigationEntry> table) {
  return EntryCodes(table, [](const IrrigationEntry& e) { return e.code; });
}

std::vector<std::int32_t> LanduseEntryCodes(std::span<const LanduseRecord> table) {
  return EntryCodes(table, [](const LanduseRecord& r) { return static_cast<std::int32_t>(r.GetRecordCode()); });
}

std::vector<std::int32_t> MultilayerEntryCodes(std::span<const MultilayerLanduseRecord> table) {
  return EntryCodes(table, [](const MultilayerLanduseRecord& r) { return r.code; });
}

std::int32_t EntryUsedForCode(std::span<const std::int32_t> codes, std::int32_t code) {
  std::int32_t used = 0;
  for (std::size_t j = 1; j < codes.size(); ++j) {
    if (codes[j] != code) continue;
    const auto entry = static_cast<std::int32_t>(j);
    if (entry != code || used == 0) used = entry;
  }
  return used;
}

void WarnOfRepeatedCodes(DiagnosticsLog& log, std::string_view table, std::span<const std::int32_t> codes) {
  // Tables are short: each code is looked for at its first entry.
  for (std::size_t first = 1; first < codes.size(); ++first) {
    const std::int32_t code = codes[first];
    const auto begin = codes.begin() + static_cast<std::ptrdiff_t>(first);
    if (std::find(codes.begin() + 1, begin, code) != begin) continue;
    if (std::count(begin, codes.end(), code) < 2) continue;
    log << "WARNING: " << std::string(table) << ": code " << code << " is listed in entries";
    const char* separator = " ";
    for (std::size_t j = first; j < codes.size(); ++j) {
      if (codes[j] != code) continue;
      log << separator << static_cast<std::int32_t>(j);
      separator = ", ";
    }
    log << "; entry " << EntryUsedForCode(codes, code) << " is used" << "[end-entry]";
  }
}

void CheckSoilCodes(const CodeGrid& grid, std::span<const SoilRecord> soilTable,
                    const CodeGridDomain& domain, DiagnosticsLog& log) {
  CheckAndRenumber(grid, SoilEntryCodes(soilTable), domain,
                   kSoilTexts, log);
}

void CheckIrrigationCodes(const CodeGrid& grid, std::span<const IrrigationEntry> irrigationTable,
                          const CodeGridDomain& domain, DiagnosticsLog& log) {
  CheckAndRenumber(grid, IrrigationEntryCodes(irrigationTable),
                   domain, kIrrigationTexts, log);
}

void CheckLanduseCodes(const CodeGrid& grid, std::span<const LanduseRecord> landuseTable,
                       const CodeGridDomain& domain, DiagnosticsLog& log) {
  CheckAndRenumber(grid, LanduseEntryCodes(landuseTable), domain, kLanduseTexts, log);
}

void CheckMultilayerLanduseCodes(const CodeGrid& grid,
                                 std::span<MultilayerLanduseRecord> multilayerTable,
                                 std::span<const LanduseRecord> landuseTable,
                                 const CodeGridDomain& domain, DiagnosticsLog& log) {
  CheckAndRenumber(grid,
                   MultilayerEntryCodes(multilayerTable),
                   domain, kMultilayerTexts, log);

  const std::vector<std::int32_t> landuseCodes = LanduseEntryCodes(landuseTable);
  const int landuseCount = static_cast<int>(landuseCodes.size()) - 1;
  const auto isLanduseCode = [&](std::int32_t code) {
    return std::find(landuseCodes.begin() + 1, landuseCodes.end(), code) != landuseCodes.end();
  };
  for (std::size_t l = 1; l < multilayerTable.size(); ++l) {
    const MultilayerLanduseRecord& entry = multilayerTable[l];
    for (int m = 1; m <= entry.layerCount; ++m) {
      const std::int32_t layerCode = entry.layerCodesAsRead[m];
      if (layerCode <= kNoLanduseLayerCode) {
        if (m > 1) continue;
        log << "FATAL: \n\n" << kRule
            << "Error: the first Layer code of each MultiLayer-Landuse Entry \nmust be a valid entry "
               "(not 9999 or larger):\nHere, line "
            << static_cast<int>(l) << " contains " << layerCode << " as first layer code.\n" << kRule
            << "\n" << "[end-entry]";
        throw kLayerCodeInvalid;
      }
      if (isLanduseCode(layerCode)) continue;
      log << "FATAL: \n" << kRule << "Error: not all layer codes from landuse " << entry.code
          << " from MultiLayer_Landuse-Table\nare present in the landuse-table in the control file: "
             "Here, code "
          << layerCode << " is missing.\n" << kRule << "\n" << "[end-entry]";
      throw kLayerCodeInvalid;
    }
  }

  // Compared with the codes as read, so that a replaced code is never taken
  // for another land use's code.
  if (landuseCount < 1) return;
  for (int l = 1; l <= landuseCount; ++l) {
    const std::int32_t code = landuseCodes[l];
    if (code == l) continue;
    for (std::size_t g = 1; g < multilayerTable.size(); ++g) {
      MultilayerLanduseRecord& entry = multilayerTable[g];
      for (int i = 1; i <= entry.layerCount; ++i) {
        if (entry.layerCodesAsRead[i] != code) continue;
        entry.layerCodes[i] = l;
        log << "Code replacement in MultiLayer-Landuse " << static_cast<int>(g)
            << ": changed Layer-Code #" << i << " from " << code << " to " << l << "[end-entry]";
      }
    }
  }
}
