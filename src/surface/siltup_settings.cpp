// Reading of "[SiltingUpModel]": positional lines after the module switch and
// the time step.

#include <cmath>
#include <cstdio>
#include <string>

#include "control/ctrllines.h"
#include "framework/diaglog.h"
#include "framework/inputrange.h"
#include "surface/siltup.h"
#include "surface/siltup_block.h"

namespace {

constexpr const char* kDispositionTablePrompt = "name of the statistics for silting disposition SDISP ";

// One own grid and the prompts for its two entries, file name and output code. ReadSection asks
// for them in the order of kGridRows, so the rows must stand as the entries do in the section;
// swapping two rows would give each grid the other's name and code.
struct GridRow {
  siltingupclass::GridId id;
  const char* namePrompt;
  const char* codePrompt;
};

constexpr GridRow kGridRows[] = {
    {siltingupclass::kDisposition, "name of the silting-up-disposition-grid, ",
     "Writegrid for silting-up-disposition-grid, "},
    {siltingupclass::kRainPause, "name of the RAINPAUSE-grid, ", "Writegrid for RAINPAUSE-grid, "},
    {siltingupclass::kKineticEnergy, "name of the EKIN-grid, ", "Writegrid for EKIN-grid, "},
    {siltingupclass::kTillageTime, "name of the TSBB-grid, ", "Writegrid for TSBB-grid, "},
    {siltingupclass::kDirectRunoff, "name of the QDSU-grid, ", "Writegrid for QDSU-grid, "},
};

// Days of a dry spell; 0 lets no energy carry over from one rain to the next.
constexpr InputRange<double> kMinimumRainPause{"RainPause", 0.0, HUGE_VAL};

// Indexed together with values[] in ReadSection, coefficient a first and h last, so both lists
// must keep the same order and length.
constexpr const char* kCoefficientPrompts[] = {
    "parameter A for method 2 (I_0) ",   "parameter B for method 2 (I_inf) ", "parameter C for method 2 (I_inf) ",
    "parameter D for method 2 (I_inf) ", "parameter E for method 2 (C_v) ",   "parameter F for method 2 (C_v) ",
    "parameter G for method 2 (C_v) ",   "parameter H for method 2 (C_v) "};

}  // namespace

// The section has no keys, so each read takes up where the one before it stopped. An entry added
// or left out shifts everything after it, and the optional parts depend on moduleMethod_, which
// ReadMethodLine has to settle first.
void siltingupclass::ReadSection() {
  std::FILE* file = controlFile_.get();
  std::string& rest = controlLine_;
  ReadMethodLine();
  NamedOutput& runoffTable = tableOutputs_[kDirectRunoffTable];
  ReadControlValuePair(file, "%s%d", runoffTable.fileName, runoffTable.code,
                       "name of the statistics for direct runoff from silting up model (QDSU) ", rest);
  for (const GridRow& row : kGridRows) {
    ReadControlValue(file, "%s", gridOutputs_[row.id].fileName, row.namePrompt, rest);
    ReadControlValue(file, "%d", gridOutputs_[row.id].code, row.codePrompt, rest);
  }
  ReadSubbasinList();
  ReadControlValue(file, "%d", readStorageFlag_, "read control parameter for storage grids for ", rest);
  if (moduleMethod_ == 2) {
    double* const values[] = {&coefficients_.a, &coefficients_.b, &coefficients_.c, &coefficients_.d,
                              &coefficients_.e, &coefficients_.f, &coefficients_.g, &coefficients_.h};
    for (std::size_t i = 0; i < std::size(values); ++i)
      ReadControlValue(file, "%lf", *values[i], kCoefficientPrompts[i], rest);
  }
  if (moduleMethod_ == 3) ReadStatementBlock();
}

void siltingupclass::ReadMethodLine() {
  // The method is optional: a line that does not start with a number is
  // already the disposition table's line, and the method is 1.
  std::string line;
  // The whole line is taken before its meaning is known. "2" gives method 2 and the table comes
  // from the next entries; "sdisp.sta 1" gives no number, so the same text has to be read again as
  // name and code. A table name in this short form must therefore not begin with a digit.
  const bool read = ReadControlLine(controlFile_.get(), line);
  NamedOutput& table = tableOutputs_[kDispositionTable];
  int method = 0;
  if (read && std::sscanf(line.c_str(), "%d", &method) == 1) {
    moduleMethod_ = method;
    ReadControlValuePair(controlFile_.get(), "%s%d", table.fileName, table.code, kDispositionTablePrompt,
                         controlLine_);
    return;
  }
  moduleMethod_ = 1;
  // The same bounded reads on the line itself.
  CFile lineFile(read && !line.empty() ? fmemopen(line.data(), line.size(), "r") : nullptr);
  // The stream reads from line's own buffer, so line must outlive lineFile. An unread or empty
  // line opens no stream and ends up here as a missing table entry.
  if (!lineFile) ControlFileKeyMissing(kDispositionTablePrompt, moduleName_);
  std::string ignored;
  ReadControlValuePair(lineFile.get(), "%s%d", table.fileName, table.code, kDispositionTablePrompt, ignored);
}

void siltingupclass::SubbasinListError(const std::string& what) {
  log_ << "FATAL: \n-----------------error------------\n" << what << kSubbasinTableHint << "[end-entry]";
  throw 10;
}

// Fills two arrays indexed 1 to n. The first pass notes which subbasins have a value of their own
// and marks the others with -1; the second reads the pauses and lets a marked subbasin take over
// its predecessor's.
void siltingupclass::ReadSubbasinList() {
  std::FILE* file = controlFile_.get();
  const int n = zoneCount_;
  subbasinCodes_.assign(static_cast<std::size_t>(n) + 1, 0);
  minimumRainPause_.assign(static_cast<std::size_t>(n) + 1, 0.0);
  auto codeOfIndex = [&](int index) { return static_cast<std::int32_t>(zoneTable_[index].code); };

  // Codes up to the largest, possibly over several lines; the code before
  // the first counts as that of subbasin 1.
  std::int32_t previousCode = n >= 1 ? codeOfIndex(1) : 0;
  int previousIndex = 1;
  bool first = true;
  for (;;) {
    std::int32_t code = 0;
    if (std::fscanf(file, "%d", &code) != 1)
      SubbasinListError("error reading code[" + std::to_string(previousCode) + "] for " + moduleName_);
    const int index = code >= 1 && code <= maxZoneCode_ ? zoneIndexByCode_[code] : 0;
    if (index < 1 || index > n)
      SubbasinListError("error! there is no code " + std::to_string(code) + " (from " + controlFileName_ +
                        ") for a subbasin in " + moduleName_);
    if (first && index > 1) {
      // Subbasins before the first listed code take its value, which is
      // read for subbasin 1.
      subbasinCodes_[1] = codeOfIndex(1);
      // With index 3 listed first, entry 1 holds its own code and 2 and 3 hold -1, so one pause is
      // read and serves all three.
      for (int i = 2; i <= index; ++i) subbasinCodes_[static_cast<std::size_t>(i)] = -1;
    } else {
      subbasinCodes_[static_cast<std::size_t>(index)] = code;
      // Codes at index 1 and then 4 leave 2 and 3 marked, and both take the pause of 1.
      for (int i = previousIndex + 1; i < index; ++i) subbasinCodes_[static_cast<std::size_t>(i)] = -1;
    }
    first = false;
    previousIndex = index;
    previousCode = code;
    // The list carries no count; the largest code ends it and so has to be written last.
    if (code == maxZoneCode_) break;
  }
  SkipRestOfLine(file);

  // Must run upwards: a marked entry copies i - 1, which has to be settled by then. The file holds
  // one pause for each unmarked entry, not one for each subbasin.
  for (int i = 1; i <= n; ++i) {
    double& pause = minimumRainPause_[static_cast<std::size_t>(i)];
    if (subbasinCodes_[static_cast<std::size_t>(i)] == -1) {
      pause = minimumRainPause_[static_cast<std::size_t>(i) - 1];
    } else if (std::fscanf(file, "%lf", &pause) != 1) {
      SubbasinListError("error reading RainPause[" + std::to_string(codeOfIndex(i)) + "] for " + moduleName_ +
                        " (minimum rainpause)");
    } else {
      const std::string key = "RainPause[" + std::to_string(codeOfIndex(i)) + "]";
      InputRange<double> range = kMinimumRainPause;
      range.key = key.c_str();
      RequireInRange(log_, controlFileName_, "[" + moduleName_ + "]", range, pause, 10);
    }
  }
  SkipRestOfLine(file);
}

void siltingupclass::ReadStatementBlock() {
  const char* message = nullptr;
  int code = 0;
  // Without the leading :: the name would mean this member function. Each failure has a code of
  // its own, 400 to 402, thrown after the common log line.
  switch (::ReadStatementBlock(controlFile_.get(), statements_)) {
    case StatementBlockStatus::kFound:
      return;
    case StatementBlockStatus::kNoOpeningBracket:
      message = "FATAL: error looking for opening bracket \"{\" after \"SiltingUpExpressions\" in control file \"";
      code = 400;
      break;
    case StatementBlockStatus::kNoClosingBracket:
      message = "FATAL: error looking for closing bracket \"}\" after \"SiltingUpExpressions\" in control file \"";
      code = 401;
      break;
    case StatementBlockStatus::kNotFound:
      // "Expressios" is kept: scripts match the message as it stands.
      message = "FATAL: no SiltingUpExpressios found (at least X, Y and Z must be initialized) in control file \"";
      code = 402;
      break;
  }
  log_ << message << controlFileName_ << "\"" << "[end-entry]";
  throw code;
}

void siltingupclass::CloseControlFile() {
  // release() gives up ownership before fclose, so the stream is not closed a second time by its
  // owner, even when fclose fails and 11 is thrown.
  if (std::fclose(controlFile_.release()) != 0) {
    log_ << "FATAL: error closing control file \"" << controlFileName_ << "\"" << "[end-entry]";
    throw 11;
  }
}
