#include "tables/multilayer.h"

#include <cctype>
#include <cmath>

#include "framework/diaglog.h"
#include "framework/inputrange.h"
#include "framework/modelobj.h"
#include "tables/codecheck.h"
#include "tables/tabletext.h"

namespace {

constexpr int kUnreadableCount = 17;
constexpr int kUnreadableEntry = 110;
constexpr int kLayerCountsDiffer = 111;
constexpr int kLayersKeyMissing = 112;
constexpr const char* kSectionHeader = "[multilayer_landuse]";
constexpr std::string_view kTableName = "multilayer landuse table [multilayer_landuse]";

// What an entry may hold: the canopy's light extinction coefficient and the
// leaf-area scale.
constexpr InputRange<double> kExtinction{"k_extinct", 0.0, HUGE_VAL};
constexpr InputRange<double> kLaiScale{"LAI_scale", 0.0, HUGE_VAL, true};

bool IsBlockKey(std::string_view key) { return key == "Landuse_Layers" || key == "k_extinct" || key == "LAI_scale"; }

[[noreturn]] void EntryFailure(DiagnosticsLog& log, std::int32_t code, const std::string& text) {
  log << "FATAL: multilayer_landuse_table code " << code << ": some parameters could not be read\n"
      << text << "[end-entry]";
  throw kUnreadableEntry;
}

// A key's real value, or the default when the key is absent; a value text
// that is no number gives 0, like atof.
double KeyDoubleOr(const std::string& text, const std::string& key, double fallback) {
  const std::optional<std::string> value = FindTableValueText(text, key);
  if (!value) return fallback;
  double number = 0;
  return TableValueScanner(*value).Double(number) ? number : 0.0;
}

}  // namespace

void ParseMultilayerBlock(MultilayerLanduseRecord& record, DiagnosticsLog& log,
                          const std::string& blockText, std::string_view source) {
  if (blockText.find("Landuse_Layers") == std::string::npos) {
    log << "FATAL: multiple landuse table: parameter Landuse_Layers not found " << blockText
        << "[end-entry]";
    throw kLayersKeyMissing;
  }
  TableValueScanner head(blockText);
  std::string name;
  if (!head.Int(record.code) || !head.Word(name)) EntryFailure(log, record.code, blockText);
  record.name = std::move(name);
  record.codeAsRead = record.code;

  // Pieces between commas that do not start with an integer (empty ones too)
  // are skipped; blanks do not separate, so "5 7" is the one code 5.
  const std::string layers = FindTableValueText(blockText, "Landuse_Layers").value_or("");
  std::vector<std::int32_t> codes{0};
  std::size_t start = 0;
  while (start <= layers.size()) {
    std::size_t end = layers.find(',', start);
    if (end == std::string::npos) end = layers.size();
    const std::string piece = layers.substr(start, end - start);
    std::size_t at = 0;
    std::int64_t code = 0;
    if (ScanTableInt(piece, at, code)) {
      if (code < INT32_MIN || code > INT32_MAX) EntryFailure(log, record.code, blockText);
      codes.push_back(static_cast<std::int32_t>(code));
    } else {
      // An integer too long even for 64 bits is no skippable piece either.
      std::size_t digits = 0;
      while (digits < piece.size() && std::isspace(static_cast<unsigned char>(piece[digits]))) ++digits;
      if (digits < piece.size() && (piece[digits] == '-' || piece[digits] == '+')) ++digits;
      if (digits < piece.size() && std::isdigit(static_cast<unsigned char>(piece[digits])))
        EntryFailure(log, record.code, blockText);
    }
    start = end + 1;
  }
  // A stack without any layer code cannot be checked or used.
  if (codes.size() < 2) EntryFailure(log, record.code, blockText);
  record.layerCount = static_cast<std::int32_t>(codes.size() - 1);
  codes[0] = record.layerCount;
  record.layerCodes = codes;
  record.layerCodesAsRead = std::move(codes);

  record.k_extinct = KeyDoubleOr(blockText, "k_extinct", 0.3);
  record.LAI_scale = KeyDoubleOr(blockText, "LAI_scale", 10.0);
  const std::string where = "multilayer land use " + std::to_string(record.code) + " (" + record.name + ")";
  if (ReportOutOfRange(log, source, where, kExtinction, record.k_extinct) ||
      ReportOutOfRange(log, source, where, kLaiScale, record.LAI_scale))
    EntryFailure(log, record.code, blockText);
}

MultilayerLanduseTable ReadMultilayerLanduseEntries(std::FILE* controlFile, DiagnosticsLog& log,
                                                    std::string_view source) {
  std::int32_t count = 0;
  if (std::fscanf(controlFile, "%d", &count) != 1) {
    log << "FATAL: error in control file, number of multilayer landuse types; " << kSectionHeader
        << "not found!" << "[end-entry]";
    throw kUnreadableCount;
  }
  std::string line;
  ReadWholeTableLine(controlFile, line);  // rest of the count line

  // Grown entry by entry: a count beyond the entries given ends in a read
  // failure, not in a huge allocation.
  MultilayerLanduseTable table(1);
  table[0].code = count > 0 ? count : 0;
  for (std::int32_t entry = 1; entry <= count; ++entry) {
    table.emplace_back(entry);
    MultilayerLanduseRecord& record = table.back();
    const long entryStart = std::ftell(controlFile);
    if (!ReadWholeTableLine(controlFile, line))
      RefuseShortTable(log, kTableName, count, entry - 1, "", kUnreadableEntry);
    if (const auto end = TableEndAt(controlFile, line))
      RefuseShortTable(log, kTableName, count, entry - 1, *end, kUnreadableEntry);
    // A first line without the key is consumed and leaves the entry unparsed.
    if (line.find("Landuse_Layers") != std::string::npos) {
      std::string block = line;
      if (!CompleteTableBlock(controlFile, block, std::string::npos)) {
        TableValueScanner(block).Int(record.code);
        EntryFailure(log, record.code, block);
      }
      RefuseUnknownBlockStatements(log, controlFile, entryStart, kTableName, block, IsBlockKey, kUnreadableEntry);
      ParseMultilayerBlock(record, log, block, source);
    }
    const MultilayerLanduseRecord& previous = table[static_cast<std::size_t>(entry) - 1];
    if (entry > 1 && record.layerCount != previous.layerCount) {
      log << "FATAL: \nThe numbers of landuse layers has to be equal for all multilayer-landuse types\n"
             "(here: multilayer-landuse type "
          << record.code << ": " << record.layerCount << " layers, but multilayer-landuse type "
          << previous.code << ": " << previous.layerCount << " layers)\n\n" << "[end-entry]";
      throw kLayerCountsDiffer;
    }
  }
  RefuseLinesAfterTable(log, controlFile, kTableName, kUnreadableEntry);
  WarnOfRepeatedCodes(log, kTableName, MultilayerEntryCodes(table));
  return table;
}

std::optional<MultilayerLanduseTable> ReadMultilayerLanduse(modelobject& control,
                                                            std::FILE* controlFile) {
  if (!control.SeekSection(kSectionHeader, false)) return std::nullopt;
  return ReadMultilayerLanduseEntries(controlFile, control.Log(),
                                      control.ControlFileName() + ", " + kSectionHeader);
}
