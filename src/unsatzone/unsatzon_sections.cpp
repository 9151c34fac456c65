// The other sections the unsaturated zone reads at construction, each from a
// freshly opened control file: "[heat_transfer]", "[ArcVegIntegration]",
// "[unsatzon_tuning]" and, with permafrost grids, "[permafrost]"; and the
// soil table's adaptation to the heat model.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "control/ctrllines.h"
#include "framework/diaglog.h"
#include "framework/inputrange.h"
#include "tables/soilrecord.h"
#include "unsatzone/unsatzon.h"

namespace {

// Iterations of the Richards solver per cell and sub-step; it stops earlier
// when it converges.
constexpr InputRange<double> kMaxIterations{"max_iterations", 0.0, 10000.0};

// One row stands for one line of the section. ReadHeatTransferSection walks the table from top to
// bottom and reads one value per row, so a row that is moved, added or dropped shifts the meaning
// of the lines after it.
struct HeatValue {
  const char* prompt;
  // A pointer to member keeps the table constant and free of an object; the reader applies it to
  // its own heat_ as heat_.*v.value.
  double unsatzonmodellklasse::HeatSettings::*value;
  InputRange<double> range;
};

constexpr double kAny = HUGE_VAL;
constexpr InputRange<double> kFinite{"", -kAny, kAny};
// Only the last argument sets this apart from kNotNegative: it shuts out the bound 0 itself.
constexpr InputRange<double> kPositive{"", 0.0, kAny, true};
constexpr InputRange<double> kNotNegative{"", 0.0, kAny};
constexpr InputRange<double> kMaxError{"max_error", 0.0, kAny};
constexpr InputRange<double> kReducedKsat{"reduced k_sat", 0.0, kAny};

using Heat = unsatzonmodellklasse::HeatSettings;

// The nineteen values of "[heat_transfer]" in the order of their lines.
// Material constants are positive; the n-factors, the statistics threshold
// and the shortest step not negative; the lower boundary and its lapse rate
// and the retention factor only finite.
constexpr HeatValue kHeatValues[] = {
    {" dTModLowBoundBase ", &Heat::lowBoundBase, kFinite},
    {" dTModLapseRate ", &Heat::lapseRate, kFinite},
    {" dTModCDrySoil ", &Heat::cDrySoil, kPositive},
    {" dTModRhoDrySoil ", &Heat::rhoDrySoil, kPositive},
    {" dTModLamDrySoil ", &Heat::lamDrySoil, kPositive},
    {" dTModKmin ", &Heat::kMin, kNotNegative},
    {" dTModLamWat ", &Heat::lamWater, kPositive},
    {" dTModLamIce ", &Heat::lamIce, kPositive},
    {" dTModCWater ", &Heat::cWater, kPositive},
    {" dTModCIce20 ", &Heat::cIce20, kPositive},
    {" dTModCIce0 ", &Heat::cIce0, kPositive},
    {" dTModLatHeat ", &Heat::latentHeat, kPositive},
    {" dTModRhoWater ", &Heat::rhoWater, kPositive},
    {" dTModFactor ", &Heat::factor, kFinite},
    {" dTModSEForStat ", &Heat::seForStatistics, kNotNegative},
    {" dTModShortestStep ", &Heat::shortestStep, kNotNegative},
    {" dTModLongestStep ", &Heat::longestStep, kPositive},
    {" dTModNFactorFreezing ", &Heat::nFactorFreezing, kNotNegative},
    {" dTModNFactorThawing ", &Heat::nFactorThawing, kNotNegative},
};

// The prompts of one output, which takes two reads: first its file name, then its write code.
struct ArcVegPrompt {
  const char* namePrompt;
  const char* codePrompt;
};

// The row index is also the index into arcVeg_.outputs, so the rows follow both the order of the
// outputs and that of the lines in the file. With fewer rows than kArcVegOutputCount this would
// still compile and leave null prompts at the end.
constexpr ArcVegPrompt kArcVegPrompts[unsatzonmodellklasse::kArcVegOutputCount] = {
    {"name of the ExcessIceFactor-stack in ", "Writecode ExcessIceFactor-stack in "},
    {"name of the ArcVeg-growing-degree-days grid in ", "Writecode ArcVeg-growing-degree-days grid in "},
    {"name of the ArcVeg-Inundation-Max-7-Day-Avg in ", "Writecode ArcVeg-Inundation-Max-7-Day-Avg in "},
    {"name of the ArcVeg-Inundation-7-Day-Avg-Helper-stack in ",
     "Writecode ArcVeg-Inundation-7-Day-Avg-Helper-stack in "},
    {"name of the ArcVeg-Daily-Average-Temperature-Grid in ",
     "Writecode ArcVeg-Daily-Average-Temperature-Grid in "},
    {"name of the ArcVeg-Daily-Average-Inundation-Grid in ", "Writecode ArcVeg-Daily-Average-Inundation-Grid in "},
    {"name of the ArcVeg-SnowFreeDays-Grid in ", "Writecode ArcVeg-SnowFreeDays-Grid in "},
};

// The number at the start of the text, as stream extraction reads it; 0 when
// there is none.
double LeadingNumber(const std::string& text) {
  std::istringstream stream(text);
  double value = 0.0;
  // Extraction skips leading blanks and stops at the first character that is no part of the
  // number: " 500 steps" gives 500.
  stream >> value;
  return value;
}

}  // namespace

// Does nothing when no file is open, so it may be called at any point between the sections.
void unsatzonmodellklasse::CloseControlFile() {
  // The owner gives up the pointer before fclose, which ends the stream even when it reports an
  // error; a second close of the same stream would be undefined.
  std::FILE* file = controlFile_.release();
  if (file != nullptr && std::fclose(file) != 0) {
    log_ << "FATAL: control file " << "\"" << controlFileName_ << "\"" << " cannot be closed" << "[end-entry]";
    throw 11;
  }
}

// Puts reading back to the top of the file. As each section is sought from there, the sections may
// stand in any order in the control file.
void unsatzonmodellklasse::ReopenControlFile() {
  CloseControlFile();
  controlFile_.reset(std::fopen(controlFileName_.c_str(), "r"));
  if (!controlFile_) {
    log_ << "FATAL: error opening " << controlFileName_ << "[end-entry]";
    throw 28;
  }
}

// The heat section has to come first: the ArcVeg and permafrost readers decide by heat_.on. The
// readers return early without closing, so the last file opened is closed here.
void unsatzonmodellklasse::ReadOtherSections() {
  ReadHeatTransferSection();
  ReadArcVegSection();
  ReadTuningSection();
  ReadPermafrostSection();
  CloseControlFile();
}

void unsatzonmodellklasse::ReadHeatTransferSection() {
  ReopenControlFile();
  if (!SeekSection("[heat_transfer]", false)) return;
  std::FILE* file = controlFile_.get();
  std::string& rest = controlLine_;
  ReadControlValue(file, "%d", heat_.on, " heat_transfer switch ", rest);
  // With the switch at 0 or below, the rest of the section is neither read nor checked.
  if (heat_.on <= 0) return;
  ReadControlValue(file, "%d", heat_.method, " method of heat transfer modelling ", rest);
  // Two lines that are read and not used; they must be present.
  std::int32_t unused = 0;
  ReadControlValue(file, "%d", unused, " first unused line of heat_transfer ", rest);
  ReadControlValue(file, "%d", unused, " second unused line of heat_transfer ", rest);
  for (const HeatValue& v : kHeatValues) {
    ReadControlValue(file, "%lf", heat_.*v.value, v.prompt, rest);
    // The ranges are shared by many rows and constant, so a copy takes the name of the value at
    // hand.
    InputRange<double> range = v.range;
    std::string key = v.prompt;
    // Drops the first and the last character: " dTModKmin " has 11, and substr(1, 9) leaves
    // "dTModKmin".
    key = key.substr(1, key.size() - 2);  // the prompt without its blanks
    // The range only points into key, which therefore must stay alive and unchanged until the
    // check below is done.
    range.key = key.c_str();
    RequireInRange(log_, controlFileName_, "[heat_transfer]", range, heat_.*v.value, 17);
  }

  ReadControlValue(file, "%s", heat_.pointTemperatureFile,
                   "Name of the temperature-file for the control point location in ", rest);
  ApplyDefaultPath(outputDirectory_, heat_.pointTemperatureFile);
  NamedOutput& statistics = heat_.outputs[kTemperatureStatistics];
  ReadControlValuePair(file, "%s%d", statistics.fileName, statistics.code, "name of the temperstatfiles in ", rest);
  // Each row names its slot in heat_.outputs, so the order of reading does not hang on the values
  // of HeatOutput.
  const struct {
    HeatOutput output;
    const char* namePrompt;
    const char* codePrompt;
  } outputs[] = {
      {kTemperatureStack, "name of the temper-stacks in ", "Writecode temper in "},
      {kThawDepthGrid, "name of the thawdepth-grid (heat-tr.mod.) in ", "Writecode thawdepth (heat-tr.mod.) in "},
      {kSoilSeStack, "name of the SE-stack (heat-tr.mod.) in ", "Writecode SE-stack (heat-tr.mod.) in "},
  };
  for (const auto& o : outputs) {
    ReadControlValue(file, "%s", heat_.outputs[o.output].fileName, o.namePrompt, rest);
    ReadControlValue(file, "%d", heat_.outputs[o.output].code, o.codePrompt, rest);
  }
}

void unsatzonmodellklasse::ReadArcVegSection() {
  ReopenControlFile();
  if (!SeekSection("[ArcVegIntegration]", false)) return;
  std::FILE* file = controlFile_.get();
  std::string& rest = controlLine_;
  ReadControlValue(file, "%d", arcVeg_.on, " ArcVegIntegration switch ", rest);
  // A section that is present needs the heat model, whatever its own switch says. Unlike in the
  // heat section, the lines below are read for every value of the switch and must be there.
  if (heat_.on <= 0) {
    log_ << "FATAL: ArcVeg integration is only available if heat_transfer is switched on. " << "[end-entry]";
    throw 1100;
  }
  ReadControlValue(file, "%d", arcVeg_.startDay, "ArcVeg start Julian Day in ", rest);
  ReadControlValue(file, "%d", arcVeg_.endDay, "ArcVeg end Julian Day in ", rest);
  ReadControlValue(file, "%d", arcVeg_.waitingDays, "ArcVeg waiting period for inundation avg. after start day in ",
                   rest);
  for (int k = 0; k < kArcVegOutputCount; ++k) {
    ReadControlValue(file, "%s", arcVeg_.outputs[k].fileName, kArcVegPrompts[k].namePrompt, rest);
    ReadControlValue(file, "%d", arcVeg_.outputs[k].code, kArcVegPrompts[k].codePrompt, rest);
  }
}

void unsatzonmodellklasse::ReadTuningSection() {
  ReopenControlFile();
  if (!SeekSection(std::string("[") + "unsatzon_tuning" + "]", false)) return;
  std::string line;
  // An empty line or the end of the file ends the section; lines end in LF
  // or CR LF alike, so that files written on any system are taken.
  while (ReadControlLine(controlFile_.get(), line)) {
    // Trimmed before the tests, so that a line of blanks alone ends the section like an empty one.
    TrimLeadingBlanks(line);
    // A line counts only with its line feed; text that runs into the end of the file is not
    // evaluated.
    if (line.empty() || line.back() != '\n') break;
    line.pop_back();
    // The CR becomes the last character only once the LF is gone, hence this order. A bare CR LF
    // is empty by now and ends the section below.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) break;
    const std::size_t equals = line.find('=');
    // "max_iterations = 500" has its equals sign at index 15, and " 500" after it gives 500. A
    // line without the sign gives 0, which is then stored if the line holds a known name.
    const double value = equals == std::string::npos ? 0.0 : LeadingNumber(line.substr(equals + 1));
    // The name may stand anywhere in the line, and max_error is looked for first. Lines with
    // neither name are passed over; of repeated names the last one holds.
    if (line.find("max_error") != std::string::npos)
      maxError_ = value;
    else if (line.find("max_iterations") != std::string::npos)
      maxIterations_ = value;
  }
  // Checked after the loop, so values that no line has set are tested too, though only when the
  // section exists.
  RequireInRange(log_, controlFileName_, "[unsatzon_tuning]", kMaxIterations, maxIterations_, 17);
  RequireInRange(log_, controlFileName_, "[unsatzon_tuning]", kMaxError, maxError_, 17);
}

void unsatzonmodellklasse::ReadPermafrostSection() {
  // The thaw depth grid serves runs without the heat model.
  if (heat_.on > 0) return;
  const int thawDepth = FindGrid("PermafrostThawDepth");
  // Slot 0 means that a grid was not found; all three must exist before the section is sought.
  if (thawDepth == 0 || FindGrid("SnowFreeDaysGrid") == 0 || FindGrid("ThawCoeffPermaFrost") == 0) return;
  // A slot above 0 makes BindRowWorkerGrids bind the grid, from which AdvanceCell marks cells as
  // permafrost and takes their thaw depth.
  permafrostThawDepthSlot_ = thawDepth;
  ReopenControlFile();
  SeekSection(std::string("[") + "permafrost" + "]", true);
  std::FILE* file = controlFile_.get();
  std::string& rest = controlLine_;
  // The snow model's values of the same section, read past here.
  std::int32_t method = 0;
  double value = 0.0;
  std::string name;
  std::int32_t code = 0;
  // These reads must keep their number and order, as they bring the file to the reduced k_sat, the
  // one value kept.
  ReadControlValue(file, "%d", method, "Permafrost-Method for ", rest);
  ReadControlValue(file, "%lf", value, "Min_Snow_Age_Refreeze for ", rest);
  ReadControlValue(file, "%lf", value, "Max_SWE_SnowFree for ", rest);
  ReadControlValuePair(file, "%s%d", name, code, "name of thaw depth statistics file ", rest);
  ReadControlValue(file, "%lf", reducedKsat_, "reduced k_sat (in m/s)", rest);
  RequireInRange(log_, controlFileName_, "[permafrost]", kReducedKsat, reducedKsat_, 17);
}

void unsatzonmodellklasse::AdaptSoilTableForHeat() {
  if (soilTable_ == nullptr) return;
  // Entry 0 is no soil: its code holds the number of records, which start at 1.
  const int entries = soilTable_[0].code;
  for (int e = 1; e <= entries; ++e) AdaptRecordForHeat(soilTable_[e]);
}

// A negative soil value means "not given" and takes the setting of the heat section, which must
// have been read before; a 0 in the table stays.
void unsatzonmodellklasse::AdaptRecordForHeat(SoilRecord& soil) const {
  auto defaultWhereNegative = [](std::vector<double>& values, double fallback) {
    for (double& v : values)
      if (v < 0.0) v = fallback;
  };
  defaultWhereNegative(soil.DryDensity, heat_.rhoDrySoil);
  defaultWhereNegative(soil.DryHeatCapacity, heat_.cDrySoil);
  defaultWhereNegative(soil.DryThermalConduct, heat_.lamDrySoil);
  if (soil.KMinFrozenSoil < 0.0) soil.KMinFrozenSoil = heat_.kMin;
  // Element 0 mirrors layer 1; only layers whose tables the record has sized.
  const int layers = std::min<int>(soil.layers, static_cast<int>(soil.liquidTable.size()) - 1);
  // With 10 layers and a liquidTable of size 8 the bound is min(10, 7) = 7, so elements 0 to 7 are
  // built. An empty liquidTable gives -1 and nothing is built.
  for (int layer = 0; layer <= layers; ++layer) soil.BuildRetentionTables(layer, heat_.factor);
}
