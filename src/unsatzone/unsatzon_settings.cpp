// Reading of "[unsatzon_model]": the positional lines after the module switch
// and the time step, the per-subbasin parameter table and the storage lines.

#include <cmath>
#include <cstdio>

#include "framework/diaglog.h"
#include "framework/inputrange.h"
#include "unsatzone/unsatzon.h"
#include "unsatzone/unsatzon_subbasins.h"

namespace {

// Fills the model object from a section whose lines carry no keys, so the order of the read calls
// is the file format. ReadModelSection, ReadSubbasinTable and ReadStorageLines go on reading from
// the same open controlFile_ and have to run in that order. CheckControlPointAndMethod tests
// values that ReadModelSection stored, and ReadStorageLines uses the method number to decide how
// many lines follow. Unusable input found here is written to log_ and ends the reading with a
// thrown integer.
constexpr InputRange<double> kClayKsat{"k_sat. for clay", 0.0, HUGE_VAL};
// It divides the column into its saturated layers (1 or less: all); no
// groundwater table lies 10 km from the surface.
constexpr InputRange<double> kInitialGroundwaterLevel{"ini_gw_level", -1e4, 1e4};
// No more inner steps than seconds in the step: a shorter minimum would let
// one cell's step run for ever.
constexpr InputRange<double> kMinimumDynamicStep{"minimum dynamic time step in secounds", 1.0, HUGE_VAL};

using U = unsatzonmodellklasse;

// One row stands for one input line, with the file name and write code side by side. The row order
// is the line order in the control file; the enumerator only says where the values are kept, so
// moving a row changes which line fills which slot.
struct StatisticsPrompt {
  const char* prompt;
  U::StatisticsLine line;
};

// Lines 8 to 23.
constexpr StatisticsPrompt kStatisticsPrompts[] = {
    {"name of the QDRAINstatfiles in ", U::kQdrainStatistics},
    {"name of the GWSTANDstatfiles in ", U::kGwstandStatistics},
    {"name of the GWNstatfiles in ", U::kGwnStatistics},
    {"name of the SB_1_statfiles in ", U::kSb1Statistics},
    {"name of the SB_2_statfiles in ", U::kSb2Statistics},
    {"name of the ROOTstatfiles in ", U::kRootStatistics},
    {"name of the INFEXstatfiles in ", U::kInfexStatistics},
    {"name of the PONDstatfiles in ", U::kPondStatistics},
    {"name of the QDstatfiles in ", U::kQdStatistics},
    {"name of the QIstatfiles in ", U::kQiStatistics},
    {"name of the QBstatfiles in ", U::kQbStatistics},
    {"name of the Qgstatfiles in ", U::kQgStatistics},
    {"name of the GWINstatfiles in ", U::kGwinStatistics},
    {"name of the GWEXstatfiles in ", U::kGwexStatistics},
    {"name of the MACROstatfiles in ", U::kMacroStatistics},
    {"name of the INFILTstatfiles in ", U::kInfiltStatistics},
};

// One row stands for two input lines, the name first and the code second. The slot names need not
// match the prompts: the line labelled SB05 goes to kSb1Grid and the one labelled SB1_ to
// kSb2Grid.
struct OutputPrompt {
  const char* namePrompt;
  const char* codePrompt;
  U::OutputLine line;
};

// Lines 24 to 71: a name line and a write-code line each.
constexpr OutputPrompt kOutputPrompts[] = {
    {"name of the SB05-Grids in ", "Writegrid SB05-Grid in   ", U::kSb1Grid},
    {"name of the SB1_-Grids in ", "Writegrid SB1_-Grid in   ", U::kSb2Grid},
    {"name of the WURZ-Grids in ", "Writegrid WURZ-Grid in   ", U::kRootGrid},
    {"name of the Theta_stacks in ", "Writecode Theta in ", U::kThetaStack},
    {"name of the hh-stacks in ", "Writecode hh in ", U::kHydraulicHeadStack},
    {"name of the hgeo-stacks in ", "Writecode hgeo  in ", U::kGeodeticHeadStack},
    {"name of the q_unten-stacks in ", "Writecode qunten in ", U::kDownwardFluxStack},
    {"name of the GWSTAND-Grids in ", "Writegrid GWSTAND-Grid in   ", U::kGroundwaterDistanceGrid},
    {"name of the GWtheta-Grids in ", "Writegrid GWtheta-Grid in   ", U::kThetaAtGroundwaterGrid},
    {"name of the GWN-Grids in ", "Writegrid GWN-Grid in   ", U::kRechargeGrid},
    {"name of the GWLEVEL-Grids in ", "Writegrid GWLEVEL-Grid in   ", U::kGroundwaterLevelGrid},
    {"name of the QDRAIN-Grids in ", "Writegrid QDRAIN-Grid in   ", U::kDrainageGrid},
    {"name of the saturation grid in ", "Writegrid Satt-Merker in ", U::kSaturationGrid},
    {"name of the infiltration excess grid in ", "Writegrid INFEX in ", U::kInfiltrationExcessGrid},
    {"name of the QD-Grids in ", "Writegrid QD-Grid in   ", U::kDirectflowGrid},
    {"name of the QI-Grids in ", "Writegrid QI-Grid in   ", U::kInterflowGrid},
    {"name of the DELTAGW-Grids in ", "Writegrid DELTAGW-Grid in   ", U::kBaseflowGrid},
    {"name of the GWIN-Grids in ", "Writegrid GWIN-Grid in   ", U::kRiverInfiltrationGrid},
    {"name of the GWEX-Grids in ", "Writegrid GWEX-Grid in   ", U::kRiverExfiltrationGrid},
    {"name of the POND-Grids in ", "Writegrid POND-Grid in   ", U::kPondingGrid},
    {"name of the GWN-Uprise-Grids in ", "Writegrid GWN-Uprise-Grid in   ", U::kCapillaryUpriseGrid},
    {"name of the GWN-PERCOL-Grids in ", "Writegrid GWN-PERCOL-Grid in   ", U::kPercolationGrid},
    {"name of MACROPORE-Infiltration-Grids for ", "Writegrid MACROPORE-Infiltration-Grid in   ", U::kMacroporeGrid},
    {"name of the IRRIG-Grids in ", "Writegrid IRRIG-Grid in   ", U::kIrrigationGrid},
};

// Lines 73 to 78.
constexpr const char* kPointFilePrompts[] = {
    "Name of the Qbottom-file in ",    "Name of the Theta-file in ",       "Name of the hhyd-file in ",
    "Name of the Otherdata file in ", "Name of the etr-detail file in ", "Name of the interflow file in ",
};

// Shared head of the messages for a subbasin table that cannot be read or names an unknown code;
// kSubbasinTableHint closes the same messages.
constexpr const char* kTableErrorHead = "FATAL: \n-----------------error------------\n";

}  // namespace

// Leaves the file positioned behind the point file names, which is where the next reader has to
// take over. Adding, dropping or swapping a read here shifts every later value of the section.
void unsatzonmodellklasse::ReadModelSection() {
  std::FILE* file = controlFile_.get();
  std::string& rest = controlLine_;
  ReadControlValue(file, "%d", moduleMethod_, " methode of ", rest);
  ReadControlValue(file, "%d", interactionParameter_, " surface water interaction parameter of ", rest);
  ReadControlValue(file, "%d", pondParameter_, " pond parameter of ", rest);
  ReadControlValue(file, "%d", drainageParameter_, " drainage parameter of ", rest);
  ReadControlValue(file, "%d", clayParameter_, " clay parameter ", rest);
  ReadControlValue(file, "%lf", clayKsat_, " k_sat. for clay  ", rest);
  ReadControlValue(file, "%lf", initialGroundwaterLevel_, " ini_gw_level  ", rest);
  // Both values are tested after both lines were read. clayParameter_ is not consulted, so the
  // k_sat line must hold a value within its range whatever that parameter says.
  RequireInRange(log_, controlFileName_, "[" + moduleName_ + "]", kClayKsat, clayKsat_, 17);
  RequireInRange(log_, controlFileName_, "[" + moduleName_ + "]", kInitialGroundwaterLevel, initialGroundwaterLevel_,
                 17);
  // Name and code sit on one line here, hence a single paired read per row; the grid lines below
  // need two reads.
  for (const StatisticsPrompt& p : kStatisticsPrompts) {
    NamedOutput& line = statisticsLines_[p.line];
    ReadControlValuePair(file, "%s%d", line.fileName, line.code, p.prompt, rest);
  }
  for (const OutputPrompt& p : kOutputPrompts) {
    NamedOutput& line = outputLines_[p.line];
    ReadControlValue(file, "%s", line.fileName, p.namePrompt, rest);
    ReadControlValue(file, "%d", line.code, p.codePrompt, rest);
  }
  // Row and column share one line, the single line between the grid outputs and the point files.
  // The values are only stored here; CheckControlPointAndMethod compares them with the grid size.
  ReadControlValuePair(file, "%d%d", controlRow_, controlColumn_, "control_row/column for control point in ", rest);
  // kPointFileCount must not exceed the number of prompts in kPointFilePrompts, since f indexes
  // both arrays. These names get the output directory applied at once, whereas the statistics and
  // grid names above stay as they were read.
  for (int f = 0; f < kPointFileCount; ++f) {
    ReadControlValue(file, "%s", pointFiles_[f], kPointFilePrompts[f], rest);
    ApplyDefaultPath(outputDirectory_, pointFiles_[f]);
  }
}

// Needs the grid dimensions as well as the values from ReadModelSection. The first failing test
// ends the check, so one run reports one of the three errors.
void unsatzonmodellklasse::CheckControlPointAndMethod() {
  // Zero passes here and in the column test. With 50 rows, 0 to 50 are accepted, while -1 and 51
  // end with 8.
  if (controlRow_ < 0 || controlRow_ > nrows_) {
    log_ << "FATAL: in modul " << moduleName_ << ":\n" << "row index (" << controlRow_
         << ") for output-cell must be between " << 1 << " and " << nrows_ << " (Input as row col) or 0 0 "
         << "[end-entry]";
    throw 8;
  }
  if (controlColumn_ < 0 || controlColumn_ > ncols_) {
    log_ << "FATAL: in modul " << moduleName_ << ":\n" << "column index (" << controlColumn_
         << ") for output-cell must be between " << 1 << " and " << ncols_ << " (Input as row col) "
         << "[end-entry]";
    throw 9;
  }
  // ReadStorageLines relies on this choice: method 3 has additional lines at the end of the
  // section, method 2 has none.
  if (moduleMethod_ != 2 && moduleMethod_ != 3) {
    log_ << "FATAL: in modul " << moduleName_ << ":\n" << "invalid method (" << moduleMethod_ << ")\n"
         << "possible values are:\n 2 for Finite Differences with fixed timestep\n 3 for Finite Differences with "
            "dynamically calculated timestep\n"
         << "[end-entry]";
    throw 91;
  }
}

// Reads a line of subbasin codes as column heads and then one row per parameter. Results are
// stored by rank, 1 to n, not by code: rankOfCode leads from a code to its rank, with 0 for an
// unknown code, and codeOfRank leads back for messages and for the stored code list.
void unsatzonmodellklasse::ReadSubbasinTable() {
  std::FILE* file = controlFile_.get();
  const int n = soilZoneCount_;
  // Ranks start at 1, so the vectors indexed by rank have n + 1 entries and entry 0 belongs to no
  // subbasin.
  std::vector<int> codeOfRank(static_cast<std::size_t>(n) + 1, 0);
  for (int k = 1; k <= n; ++k) codeOfRank[k] = static_cast<int>(soilZones_[k].code);
  const int* const rankOfCode = soilZoneIndex_.get();

  SubbasinColumns columns(n);
  // Holds the last accepted code, so a failed read can name the place where the line broke off.
  // Before the first code it is that of rank 1, or 0 without subbasins.
  int lastCode = n > 0 ? codeOfRank[1] : 0;
  std::string line;
  std::size_t at = 0;
  const bool haveCodeLine = ReadTableLine(file, line);
  // The code line has no count; the largest code ends it. With a largest code of 7, "3 5 7" is
  // read in full, "3 5" runs out of numbers and fails, and "7 3 5" stops after the 7 with 3 and 5
  // unlisted.
  for (;;) {
    int code = 0;
    if (!haveCodeLine || !NextTableInt(line, at, code)) {
      log_ << kTableErrorHead << "error reading code[" << lastCode << "] for " << moduleName_
           << kSubbasinTableHint << "[end-entry]";
      throw 10;
    }
    // The limits are tested first because rankOfCode may only be indexed with a code inside them.
    if (code < 1 || code > soilZoneMaxCode_ || rankOfCode[code] == 0) {
      log_ << kTableErrorHead << "error! there is no code " << code << " (from " << controlFileName_
           << ") for a subbasin in " << moduleName_ << kSubbasinTableHint << "[end-entry]";
      throw 10;
    }
    lastCode = code;
    columns.MarkListed(rankOfCode[code]);
    if (code >= soilZoneMaxCode_) break;
  }

  // What each line may hold as stored: the recession constants take any
  // value (small and negative ones have their own meaning), a density is not
  // negative, the base flow is never more than the reduction factor lets
  // through (below 0 it enters from below), the snow runoff is a share.
  struct ParameterLine {
    // The target is a reference, so reading a row writes straight into subbasins_. The limits are
    // compared with the number as written; the rows with a finite limit use no conversion, so for
    // them written and stored values agree. A limited row with a conversion would need its limits
    // in the units of the file.
    const char* name;
    std::vector<double>& target;
    SubbasinConversion conversion;
    double lowest, highest;
  };
  SubbasinParameters& p = subbasins_;
  // The order of these entries is the order of the rows in the control file.
  const ParameterLine lines[] = {
      {"kelsqd", p.kelsqd, SubbasinConversion::kHoursToMinutes, -HUGE_VAL, HUGE_VAL},
      {"kelsqi", p.kelsqi, SubbasinConversion::kHoursToMinutes, -HUGE_VAL, HUGE_VAL},
      {"channel network density", p.channelDensity, SubbasinConversion::kNone, 0.0, HUGE_VAL},
      {"kelsqlat", p.kelsqlat, SubbasinConversion::kReciprocal, -HUGE_VAL, HUGE_VAL},
      {"QB-Red.Faktor", p.baseflowReduction, SubbasinConversion::kNone, -HUGE_VAL, 1.0},
      {"SnowRunoff_fraction", p.snowRunoffFraction, SubbasinConversion::kNone, 0.0, 1.0},
  };
  for (const ParameterLine& parameter : lines) {
    std::vector<double>& target = parameter.target;
    target.assign(static_cast<std::size_t>(n) + 1, 0.0);
    // The values as written are checked: the conversions map nan and
    // infinities to finite numbers (kelsqlat = nan becomes 0).
    std::vector<double> written(static_cast<std::size_t>(n) + 1, 0.0);
    // The callback keeps the number as written for the checks below and hands back the converted
    // one. A result other than 0 is the rank whose value could not be read.
    const int missing = ReadSubbasinRow(file, columns, n, target, [&](int k, double value) {
      written[static_cast<std::size_t>(k)] = value;
      return ConvertSubbasinValue(value, parameter.conversion);
    });
    if (missing != 0) {
      log_ << kTableErrorHead << "error reading " << parameter.name << "[" << codeOfRank[missing] << "] for "
           << moduleName_ << kSubbasinTableHint << "[end-entry]";
      throw 10;
    }
    // "nan" and "inf" pass the number reader and would run every store of
    // the subbasin into nan.
    for (int rank = 1; rank <= n; ++rank)
      if (!columns.Listed(rank)) written[static_cast<std::size_t>(rank)] = written[static_cast<std::size_t>(rank) - 1];
    // By now an unlisted subbasin has taken over the value of the rank before it. If ranks 1 and 3
    // are listed with 10 and 30, written holds 10, 10, 30, so a bad number is reported for the
    // first rank that carries it.
    for (int rank = 1; rank <= n; ++rank) {
      const double value = written[static_cast<std::size_t>(rank)];
      if (std::isfinite(value)) continue;
      log_ << "FATAL: " << controlFileName_ << ", [" << moduleName_ << "], " << parameter.name << "["
           << codeOfRank[rank] << "]: " << value << " is not a finite number[end-entry]";
      throw 10;
    }
    for (int rank = 1; rank <= n; ++rank) {
      // The range entry is given just the character pointer of this string, so key has to stay
      // alive until the check returns. It reads like kelsqd[3], with the code and not the rank.
      const std::string key = std::string(parameter.name) + "[" + std::to_string(codeOfRank[rank]) + "]";
      RequireInRange(log_, controlFileName_, "[" + moduleName_ + "]",
                     InputRange<double>{key.c_str(), parameter.lowest, parameter.highest},
                     written[static_cast<std::size_t>(rank)], 10);
    }
  }
  // Set last, after all parameter rows passed, and aligned with them by rank.
  p.code.assign(codeOfRank.begin(), codeOfRank.end());
}

// Runs after ReadModelSection, whose method number decides whether the lines for the dynamic step
// are expected. startFromState_ also decides later whether the snow stacks are read from files or
// built afresh.
void unsatzonmodellklasse::ReadStorageLines() {
  std::FILE* file = controlFile_.get();
  std::string& rest = controlLine_;
  ReadControlValue(file, "%d", startFromState_, "read control parameter for storage grids for ", rest);
  std::string name;
  // The process number is appended behind the whole name, extension included: "storage.dat"
  // becomes "storage.dat_0" for process 0.
  ReadControlValue(file, "%s", name, "name of the storage content file ", rest);
  // One storage file per process; the builds without process exchange are
  // process 0.
  storageFileName_ = name + "_" + std::to_string(processNumber_);
  // With the fixed step the remaining lines are not consumed, and the minimum step and the
  // SUBSTEPS outputs keep the values they had.
  if (moduleMethod_ != 3) return;
  ReadControlValue(file, "%lf", minimumDynamicStep_, "minimum dynamic time step in secounds ", rest);
  RequireInRange(log_, controlFileName_, "[" + moduleName_ + "]", kMinimumDynamicStep, minimumDynamicStep_, 17);
  // Same layout as in ReadModelSection: one line for the statistics file and its code, two lines
  // for the grid.
  NamedOutput& table = statisticsLines_[kSubstepsStatistics];
  ReadControlValuePair(file, "%s%d", table.fileName, table.code, "name of the SUBSTEPSstatfiles in ", rest);
  NamedOutput& grid = outputLines_[kSubstepsGrid];
  ReadControlValue(file, "%s", grid.fileName, "name of SUBSTEPS-Grids for ", rest);
  ReadControlValue(file, "%d", grid.code, "Writegrid SUBSTEPS-Grid in   ", rest);
}
