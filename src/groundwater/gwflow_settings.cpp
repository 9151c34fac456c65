// Reading of "[groundwater_flow]" (positional lines after the module switch
// and the time step), of the optional "[groundwater_tuning]" and of the lake
// settings in "[lake_model]".

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "control/ctrllines.h"
#include "framework/diaglog.h"
#include "framework/inputrange.h"
#include "groundwater/gwflow.h"

namespace {

// Sweeps of the head solver per step: the solver stops earlier when it
// converges, never later than this; at least one.
constexpr InputRange<std::int32_t> kMaxIterations{"maxiter", 1, 1000000};
// A groundwater model without an aquifer layer has nothing to compute.
constexpr InputRange<std::int32_t> kLayerCount{"number of layers", 1, 10000};

// Zero is allowed, and HUGE_VAL leaves the upper side without a limit.
constexpr InputRange<double> kMaxErrorAllowed{"maxerror_allowed", 0.0, HUGE_VAL};
// 0 or less asks for the dynamic factor; over-relaxation beyond 2 diverges.
constexpr InputRange<double> kSorParameter{"sor-parameter", -HUGE_VAL, 2.0};
// Negative factors are refused; there is no upper limit.
constexpr InputRange<double> kFrozenDepthScaling{"frozenDepthScaling", 0.0, HUGE_VAL};

constexpr const char* kLakeBanner = "FATAL: \n=======================================\n";
constexpr const char* kLakeBannerEnd = "\n\n=======================================\n";

// The old heads are kept beside the heads: "h.asc" -> "h_old.asc"; the last
// '.' of the whole name counts, so "run.d/h" -> "run_old.d/h".
std::string OldHeadsName(const std::string& headsName) {
  const std::size_t dot = headsName.rfind('.');
  // A name without any dot gets the suffix at its end: "heads" -> "heads_old".
  if (dot == std::string::npos) return headsName + "_old";
  return headsName.substr(0, dot) + "_old" + headsName.substr(dot);
}

}  // namespace

// Takes the values strictly in the order of the lines, so moving a read changes the file format.
// The control file must already stand behind the time step, and the grid's size must be known for
// the check of the control cell. The pond flag and the layer names follow directly and continue at
// the same position.
void gwflowclass::ReadSection() {
  std::FILE* file = controlFile_.get();
  std::string& rest = controlLine_;
  ReadControlValue(file, "%d", method_, "method in ", rest);
  // Only a warning: the run goes on with the heads left as they are.
  if (method_ != 1 && method_ != 2)
    log_ << "WARNING: in modul " << moduleName_ << ": method " << method_
         << " is neither 1 (point relaxation) nor 2 (line-implicit): the heads will not be solved" << "[end-entry]";
  ReadControlValue(file, "%d", maxiter_, "maxiter in ", rest);
  RequireInRange(log_, controlFileName_, "[" + moduleName_ + "]", kMaxIterations, maxiter_, 17);
  ReadControlValue(file, "%lf", maxErrorAllowed_, "maxerror_allowed in ", rest);
  ReadControlValue(file, "%lf", alpha_, "alpha in ", rest);
  ReadControlValue(file, "%lf", sorParameter_, "sor-parameter in ", rest);
  RequireInRange(log_, controlFileName_, "[" + moduleName_ + "]", kMaxErrorAllowed, maxErrorAllowed_, 17);
  RequireInRange(log_, controlFileName_, "[" + moduleName_ + "]", kSorParameter, sorParameter_, 17);
  // 0 and -1 both switch to the dynamic factor, while 1.5 is kept as a fixed one.
  dynamicSor_ = sorParameter_ <= 0.0;
  ReadControlValue(file, "%d", readStorageFlag_, "grid read parameter in ", rest);
  std::int32_t layerCount = 0;
  ReadControlValue(file, "%d", layerCount, "number of layers in ", rest);
  RequireInRange(log_, controlFileName_, "[" + moduleName_ + "]", kLayerCount, layerCount, 17);
  ReadControlValuePair(file, "%d%d", controlRow_, controlColumn_, "control_row/column for control point fluxes in ",
                       rest);
  ReadControlValue(file, "%s", controlPointFile_, "name of the control point file  ", rest);
  ApplyDefaultPath(outputDirectory_, controlPointFile_);

  // 0 passes as "no control point". Since CreateControlPointFile needs both indices to be at least
  // 1, an input such as "0 5" is accepted here and gives no series.
  if (controlRow_ < 0 || controlRow_ > nrows_) {
    log_ << "FATAL: in modul " << moduleName_ << ":\n" << "row index (" << controlRow_
         << ") for output-cell must be between " << 1 << " and " << nrows_ << " (Input as row col) or 0 0 "
         << "[end-entry]";
    throw 8;
  }
  if (controlColumn_ < 0 || controlColumn_ > ncols_) {
    log_ << "FATAL: in modul " << moduleName_ << ":\n" << "column index (" << controlColumn_
         << ") for output-cell must be between " << 1 << " and " << ncols_ << " (Input as row col) " << "[end-entry]";
    throw 9;
  }
  // Must run before the layer names: the optional flag stands between the control point file and
  // the first layer, and the character it looks at may already belong to that layer.
  ReadPondFlag();
  ReadLayerNames(layerCount);
}

// Decides by one character whether the line is there. For '1' or '0' the whole line is used up;
// anything else is put back and the flag counts as 0.
void gwflowclass::ReadPondFlag() {
  // An optional line: only its first character tells.
  std::FILE* file = controlFile_.get();
  const int first = std::fgetc(file);
  if (first == '1') {
    usePondFlag_ = 1;
    SkipRestOfLine(file);
    // Slot 0 means that the grid does not exist. The flag then stays 1 but the ponds are not used,
    // so usePondFlag_ alone does not tell whether there is a grid.
    pondingSlot_ = FindGrid("ponding_storage");
    pondGridInUse_ = pondingSlot_ != 0;
    log_ << "INFO: in modul " << moduleName_ << ": Use-Pond-Flag is " << 1
         << (pondGridInUse_ ? "\n POND-Grid was found --> PONDs will be used in GW-Model"
                            : "\n POND-Grid was not found --> no PONDs will be used in GW-Model")
         << "[end-entry]";
    return;
  }
  usePondFlag_ = 0;
  if (first == '0') {
    SkipRestOfLine(file);
    log_ << "INFO: in modul " << moduleName_ << ": Use-Pond-Flag is " << 0 << "; --> no PONDs will be used in GW-Model"
         << "[end-entry]";
    return;
  }
  // The character is the first of the next line, usually the name of the first heads grid, and
  // would be lost to ReadLayerNames. At the end of the file there is nothing to put back.
  if (first != EOF) std::ungetc(first, file);
  log_ << "INFO: in modul " << moduleName_ << ": no POND-Grid will be used because Use-Pond-Flag is not present"
       << "[end-entry]";
}

// Reads eight lines per layer: four grid names, each followed by its write code. Old entries are
// dropped first, so a second call does not add to them.
void gwflowclass::ReadLayerNames(std::int32_t layerCount) {
  std::FILE* file = controlFile_.get();
  std::string& rest = controlLine_;
  layers_.clear();
  // Layers are numbered from 1 here as in the loops of the other methods, so index l is layer l.
  layers_.emplace_back();  // element 0 unused
  // Layer by layer, so that a huge count ends at the first missing line.
  for (std::int32_t l = 1; l <= layerCount; ++l) {
    // The reference holds only until the next emplace_back, which may move the elements; it is
    // therefore taken anew for each layer.
    Layer& layer = layers_.emplace_back();
    ReadControlValue(file, "%s", layer.headsFile, "name of grid with hydraulic heads in ", rest);
    ReadControlValue(file, "%d", layer.headsCode, "Writegrid (hydraulic heads) in ", rest);
    ReadControlValue(file, "%s", layer.flowXFile, "name of grid with x-transmissivities in ", rest);
    ReadControlValue(file, "%d", layer.flowXCode, "Writegrid x-transmissivities in ", rest);
    ReadControlValue(file, "%s", layer.flowYFile, "name of grid with y-transmissivities in ", rest);
    ReadControlValue(file, "%d", layer.flowYCode, "Writegrid y-transmissivities in ", rest);
    ReadControlValue(file, "%s", layer.balanceFile, "name of grid with balances in ", rest);
    ReadControlValue(file, "%d", layer.balanceCode, "Writegrid balances in ", rest);
    layer.oldHeadsFile = OldHeadsName(layer.headsFile);
  }
}

// Reads the optional section; if it is missing, frozenDepthScaling_ keeps the value it had. When
// the key appears more than once, the last line counts.
void gwflowclass::ReadTuningSection() {
  if (!SeekSection("[groundwater_tuning]", false)) return;
  // Lines end in LF or CR LF alike, so that files written on any system are
  // taken; an empty line, the next section or the end of the file ends it.
  std::string line;
  while (ReadControlLine(controlFile_.get(), line)) {
    TrimLeadingBlanks(line);
    // The LF has to go first, as the CR of a CR LF pair becomes the last character only then. A
    // line of nothing but its ending is empty afterwards and ends the section.
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.front() == '[') break;
    // The key may stand anywhere in the line; lines without it are skipped and not reported.
    if (line.find("frozenDepthScaling") == std::string::npos) continue;
    const std::size_t equals = line.find('=');
    // strtod skips blanks and stops at the first character that does not fit, so
    // "frozenDepthScaling = 0.5 m" gives 0.5. For "= abc" it leaves end at start, which together
    // with a missing '=' leads to the error below.
    const char* start = equals == std::string::npos ? nullptr : line.c_str() + equals + 1;
    char* end = nullptr;
    const double value = start != nullptr ? std::strtod(start, &end) : 0.0;
    if (start == nullptr || end == start) {
      log_ << "FATAL: in modul " << moduleName_ << ":\nno number after \"=\" in the line \"" << line
           << "\" of [groundwater_tuning] in " << controlFileName_ << "[end-entry]";
      throw 17;
    }
    RequireInRange(log_, controlFileName_, "[groundwater_tuning]", kFrozenDepthScaling, value, 17);
    // Stored only after the range check.
    frozenDepthScaling_ = value;
  }
}

// Reads the lake switch and method from their own section. It relies on usePondFlag_, so
// ReadSection must have run before, and on the grids being registered already. Without a lake grid
// the control file is not even opened; with one, every inconsistent setting ends the run.
void gwflowclass::InitLakes(const std::string& section) {
  if (moduleOn_ == 0) return;
  if (FindGrid("lake_codes") == 0) {
    log_ << "INFO: no LAKE-grid was found in " << moduleName_ << "\n" << "Lake modelling is switched off for "
         << moduleName_ << ".\n" << "[end-entry]";
    return;
  }
  controlFile_.reset(std::fopen(controlFileName_.c_str(), "rt"));
  if (!controlFile_) {
    log_ << "FATAL: error opening " << controlFileName_ << "[end-entry]";
    throw 28;
  }
  SeekSection(section, true);
  std::string& rest = controlLine_;
  ReadControlValue(controlFile_.get(), "%d", lakeSwitch_, "flow control parameter for ", rest);
  // Lakes are switched off, so the checks for ponds and method do not apply and the file is closed
  // early.
  if (lakeSwitch_ == 0) {
    controlFile_.reset();
    return;
  }
  // Lakes are kept in the pond grid, so they cannot work with the ponds switched off.
  if (usePondFlag_ == 0) {
    controlFile_.reset();
    log_ << kLakeBanner << "!!!! ERROR !!!! \n\n" << "Error in initialization method for " << section << ".\n"
         << "pond_use must be set in " << moduleName_ << "\n" << "for using the " << section << kLakeBannerEnd
         << "[end-entry]";
    throw 214;
  }
  ReadControlValue(controlFile_.get(), "%d", lakeMethod_, "initialization method for ", rest);
  // release() gives up the handle before fclose, or the owner would close the same file a second
  // time.
  if (std::fclose(controlFile_.release()) != 0) {
    log_ << "FATAL: error closing " << controlFileName_ << "after reading initialization method for " << section
         << "[end-entry]";
    throw 11;
  }
  lakeCodesSlot_ = FindGrid("lake_codes");
  // Looked up again because ReadPondFlag accepts a missing pond grid with the flag at 1, whereas
  // lakes cannot do without it.
  const int ponding = FindGrid("ponding_storage");
  if (ponding == 0) {
    log_ << kLakeBanner << "!!!! ERROR !!!! \n\n" << "\nLAKE-grid was found, but no POND-Grid. For using lakes,"
         << "\nboth grids must be present." << kLakeBannerEnd << "[end-entry]";
    throw 28;
  }
  pondingSlot_ = ponding;
  // Checked only now that the lake switch is on; a wrong method in a section that is switched off
  // does no harm.
  if (lakeMethod_ != 1 && lakeMethod_ != 2) {
    log_ << kLakeBanner << "!!!! ERROR !!!! \n\n " << "Error in initialization method for " << section << ".\n"
         << "Lake initialization method (" << lakeMethod_ << ") not valid.\n"
         << "Allowed values are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN).\n"
         << "In either case, theta_soil will be set to saturation,\n"
         << "if the cell is marked as lake and POND is > 0. Also, the groudwater level\n"
         << "will be set to 0." << kLakeBannerEnd << "[end-entry]";
    throw 214;
  }
}
