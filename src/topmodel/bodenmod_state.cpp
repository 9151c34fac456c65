// The soil model's section of the storage state file: the subbasin codes and
// the converted parameters the state depends on (checked on reading), and per
// subbasin the flow-time zones and the direct-flow store, then every store the
// step carries on at full precision: per subbasin the direct-flow and delayed
// base-flow stores, the mean deficit and the flow-time queue, and per cell the
// root zone and the cell stores. Files of older programs end before that block;
// a run from them takes the cell stores from the state grids' files.

#include <cmath>
#include <cstdio>

#include "framework/diaglog.h"
#include "framework/storagefile.h"
#include "topmodel/bodenmod.h"

namespace {

// Saves the soil model's state as text and restores it, with writer and reader walking the same
// sequence of lines. StoredParameters and CellStoreGrids supply the row and column order to both
// sides, so an order changed there changes the file format. On reading, counts, codes and
// parameters are compared with the current run, while zones and stores overwrite the members. The
// parameters, the zone counts and q0 must therefore be set before ReadTopmodelStorage runs. The
// full-precision block comes last and replaces the rounded values read before it.
constexpr const char* kSectionHeader = "[soil_model]";
constexpr int kOpenError = 64;
constexpr int kContentError = storagefile::kContentError;
constexpr int kZoneFields = 5;
constexpr const char* kStoresMarker = "(stores at full precision)";
constexpr int kCellStoreCount = 8;

// What the section may hold besides its zone records. The deficit may fall
// below 0 where the soil is oversaturated, and the cell stores keep the
// grids' nodata off the basin's soil: every value must only be a number.
constexpr InputRange<double> kStore{"store", -HUGE_VAL, HUGE_VAL};
constexpr InputRange<double> kCellStore{"cell store", -HUGE_VAL, HUGE_VAL};
// Applied to the first grid of CellStoreGrids only; unlike the other cell stores, this one may not
// be negative.
constexpr InputRange<double> kRootZone{"cell store SB", 0.0, HUGE_VAL};

// The five fields of a flow-time record in the order of the file.
double* Fields(ZoneRecord& zone) { return &zone.weightSum; }

}  // namespace

// The parameter rows of the section with the labels of the file and of the
// check, in the file's order.
std::array<bodenmodellklasse::StoredParameter, bodenmodellklasse::kStoredParameterCount>
bodenmodellklasse::StoredParameters() const {
  // The values are the converted ones, so an m given as 0.02 is stored as 20. k_ELS_QI and Pgrenz
  // also contain the time step, so a run with another step compares different numbers. k_ELS_QBB,
  // alpha and QBBini have no row here, so a change to them is not noticed on reading. The pointers
  // refer to parameters_ itself, not to copies.
  const SubbasinParameters& p = parameters_;
  return {{{&p.m, "(m:\trecession constant)", "m"},
           {&p.tkorr, "(Tkorr:\ttransmissivity scaling for saturated zone)", "Tkorr"},
           {&p.kkorr, "(Kkorr:\ttransmissivity scaling for unsaturated zone)", "Kkorr"},
           {&p.kElsQD, "(k_ELS_QD:\trecession constant surface flow)", "k_ELS_QD"},
           {&p.shMax, "(SD_QI_lim:\tmaximum interflow storage capacity)", "SD_QI_lim"},
           {&p.kElsQI, "(k_ELS_QI:\trecession constant interflow)", "k_ELS_QI"},
           {&p.suzInitial, "(anffuell:\tinitial interflow storage content)", "anffuell"},
           {&p.sdInitial, "(anfdefi:\tinitial saturation deficit)", "anfdefi"},
           {&p.pGrenz, "(Pgrenz:\tthreshold precipitation intensity for starting macropore flow)", "Pgrenz"},
           {&p.rRueck, "(rueck:\treinfiltrating fraction of infiltration excess)", "rueck"},
           {&p.qdSnow, "(SR_Anteil:\tsurface runoff fraction of snowmelt)", "SR_Anteil"}}};
}

// Takes the next number from storageFile_, so the calls must follow the order of the file and the
// file must be open.
void bodenmodellklasse::CheckStorageValue(double controlValue, const std::string& label) {
  storagefile::CheckStoredValue(log_, storageFile_.get(), controlValue, label);
}

// Callers carry on as if the values agreed, so this must not return.
void bodenmodellklasse::StorageValueMismatch(const std::string& label, double controlValue, double storedValue) {
  storagefile::ThrowMismatch(log_, label, controlValue, storedValue);
}

void bodenmodellklasse::WriteTopmodelStorage() {
  std::string path = storageFileName_;
  // Completes a copy of the name, because the reader combines the same storageFileName_ with
  // inputDirectory_ instead.
  ApplyDefaultPath(outputDirectory_, path);
  std::FILE* out = storagefile::OpenForWriting(log_, path, appendStorage_, stateFiles_);
  if (out == nullptr) throw storagefile::kWriteError;

  const int n = subbasinCount_;
  // From here on written turns false at the first failed output and stops the loops and calls that
  // follow, so one test at the end covers the whole section.
  bool written = std::fprintf(out, "%s\n%d (number of subasins)\n", kSectionHeader, n) >= 0;
  for (int h = 1; h <= n && written; ++h) written = std::fprintf(out, "%.0f\t", subbasins_[h].code) >= 0;
  written = written && std::fputs("(code)\n", out) >= 0;
  for (const StoredParameter& row : StoredParameters()) {
    // %g keeps six significant digits: 0.123456789 is stored as 0.123457, and the check on reading
    // compares that with the unrounded parameter.
    for (int h = 1; h <= n && written; ++h) written = std::fprintf(out, "%g\t", (*row.values)[h]) >= 0;
    written = written && std::fprintf(out, "%s\n", row.fileLabel) >= 0;
  }
  for (int h = 1; h <= n && written; ++h) {
    const int zmax = flowTimeZoneCount_[h];
    written = std::fprintf(out, "%d %d (zone %d and maxzeit)\n", h, zmax, h) >= 0;
    for (int z = 1; z <= zmax && written; ++z) {
      const ZoneRecord& r = flowTimeZones_[h][z];
      // Six decimals only; the three sums are written again with 17 digits in WriteFullStores. The
      // order must match the members of ZoneRecord, since the reader fills them by position from
      // weightSum on.
      written = std::fprintf(out, "%lf %lf %lf %lf %lf (zoneFZT.n/.sx/.zonenwert/.rel/.RelCellSum)\n", r.weightSum,
                             r.valueSum, r.code, r.relativeArea, r.factorWeightedSum) >= 0;
    }
    written = written && std::fprintf(out, "%lf (QD[%d])\n", state_.directStore[h], h) >= 0;
  }
  written = written && WriteFullStores(out) && WriteStageState(out);
  written = written && std::fputs("\n", out) >= 0;
  // Close is called even after a failed write and is told of it through written, so both kinds of
  // failure end in the same throw.
  if (const int code = storagefile::Close(log_, path, out, written, stateFiles_); code != 0) throw code;
}

void bodenmodellklasse::ReadTopmodelStorage() {
  std::string path = storageFileName_;
  ApplyDefaultPath(inputDirectory_, path);
  storagefile::RequireStateOfThisProcessCount(log_, path);
  // The handle is a member because CheckStorageValue reads through it. It is reset on success and
  // on failure alike, so no open file outlasts this call.
  storageFile_.reset(std::fopen(path.c_str(), "rt"));
  if (!storageFile_) {
    log_ << "FATAL: error opening storage content file " << path << "[end-entry]";
    throw kOpenError;
  }
  try {
    ReadTopmodelSection();
  } catch (...) {
    storageFile_.reset();
    throw;
  }
  storageFile_.reset();
}

void bodenmodellklasse::ReadTopmodelSection() {
  std::FILE* in = storageFile_.get();
  // The numbers are read from the position this search leaves, so the subbasin count has to follow
  // the header directly.
  if (!storagefile::FindLineWith(in, "soil_model")) {
    log_ << "FATAL: error locking for the section soil_model in " << storageFileName_ << "[end-entry]";
    throw kContentError;
  }
  std::string path = storageFileName_;
  ApplyDefaultPath(inputDirectory_, path);
  const storagefile::StateSource source{log_, path, kSectionHeader};
  const auto unreadable = [&](const char* label) { storagefile::ThrowUnreadable(log_, label); };
  // A whole number that must be the expected one.
  const auto expectNumber = [&](int expected, const char* label) {
    // Used for values that fix the layout: a different subbasin or zone count would shift every
    // later read, so it stops here.
    int stored = 0;
    if (std::fscanf(in, "%d", &stored) != 1) unreadable(label);
    if (stored != expected) StorageValueMismatch(label, expected, stored);
  };
  const int n = subbasinCount_;
  expectNumber(n, "number of subbasins");
  // fscanf stops behind the number; the explanatory text on the rest of the line has to be skipped
  // before the next read.
  storagefile::SkipLine(in);
  for (int h = 1; h <= n; ++h) expectNumber(static_cast<int>(subbasins_[h].code), "subbasin code");
  storagefile::SkipLine(in);
  for (const StoredParameter& row : StoredParameters()) {
    for (int h = 1; h <= n; ++h) CheckStorageValue((*row.values)[h], row.checkLabel);
    storagefile::SkipLine(in);
  }
  for (int h = 1; h <= n; ++h) {
    const int zmax = flowTimeZoneCount_[h];
    expectNumber(h, "actual zone");
    expectNumber(zmax, "maxzeit of actual subbasin");
    storagefile::SkipLine(in);
    for (int z = 1; z <= zmax; ++z) {
      double* fields = Fields(flowTimeZones_[h][z]);
      const int read = std::fscanf(in, "%lf %lf %lf %lf %lf", &fields[0], &fields[1], &fields[2], &fields[3],
                                   &fields[4]);
      // fscanf returns a negative value at the end of the file, which is reported as 0 fields; a
      // line with three readable numbers is reported as 3 against 5.
      if (read != kZoneFields)
        StorageValueMismatch("number of fields for zonal statistics QD", kZoneFields, read < 0 ? 0 : read);
      storagefile::RequireStateZone(source, flowTimeZones_[h][z]);
      storagefile::SkipLine(in);
    }
    if (std::fscanf(in, "%lf", &state_.directStore[h]) != 1) unreadable("QD");
    storagefile::RequireStateValue(source, kStore, state_.directStore[h]);
    storagefile::SkipLine(in);
  }
  // Without the block, directStore and the zone sums keep the six-decimal values read above.
  if (hasFullStores_) ReadFullStores(in, source);
}

// The position in this array is the column in the file. The root zone must stay first, because
// ReadFullStores applies the stricter range to index 0.
std::array<double**, 8> bodenmodellklasse::CellStoreGrids() const {
  return {GridPoolArray()[rootZoneSlot_].data, grids_[kDeficit].rows,           grids_[kDrainageStore].rows,
          grids_[kInterflowStore].rows,       grids_[kInactiveMoisture].rows,   grids_[kInactiveCapacity].rows,
          grids_[kSaturatedPartition].rows,   grids_[kRootZoneOld].rows};
}

// Writes the marker, the subbasin values with their zone sums, then one line per basin cell. With
// 17 significant digits a double is read back exactly. The zones' code and relativeArea are left
// out and come from the six-decimal records.
bool bodenmodellklasse::WriteFullStores(std::FILE* out) {
  bool written = std::fprintf(out, "%s\n", kStoresMarker) >= 0;
  for (int h = 1; h <= subbasinCount_ && written; ++h) {
    written = std::fprintf(out, "%.17g %.17g %.17g %.17g (QD, QBB, mean deficit, runoff[%d])\n",
                           state_.directStore[h], state_.delayedStore[h], state_.deficitMean[h], runoff_[0][h], h) >= 0;
    for (int z = 1; z <= flowTimeZoneCount_[h] && written; ++z) {
      const ZoneRecord& r = flowTimeZones_[h][z];
      written = std::fprintf(out, "%.17g %.17g %.17g\n", r.weightSum, r.valueSum, r.factorWeightedSum) >= 0;
    }
  }
  const std::array<double**, 8> grids = CellStoreGrids();
  long cells = 0;
  // The count goes ahead of the cells so that the reader can compare it before touching a grid.
  // Counting, writing and reading must share the same cell test and the same row-by-row order.
  for (int r = firstOwnRow_; r <= lastOwnRow_; ++r)
    for (int c = 1; c <= ncols_; ++c) cells += SubbasinOf(soilZoneGrid_[r][c]) != 0 ? 1 : 0;
  written = written && std::fprintf(out, "%ld (cells: row column SB SD SUZ SIF SBia nFKia SSP SBold)\n", cells) >= 0;
  for (int r = firstOwnRow_; r <= lastOwnRow_ && written; ++r)
    for (int c = 1; c <= ncols_ && written; ++c) {
      if (SubbasinOf(soilZoneGrid_[r][c]) == 0) continue;
      written = std::fprintf(out, "%d %d", r, c) >= 0;
      for (double** grid : grids) written = written && std::fprintf(out, " %.17g", grid[r][c]) >= 0;
      written = written && std::fputs("\n", out) >= 0;
    }
  return written;
}

// Opens a handle of its own, so storageFile_ and its position are untouched. A file that cannot be
// opened gives false rather than an error. The marker is searched only after the section header.
bool bodenmodellklasse::StateHasFullStores() {
  std::string path = storageFileName_;
  ApplyDefaultPath(inputDirectory_, path);
  const CFile file(std::fopen(path.c_str(), "rt"));
  return file && storagefile::FindLineWith(file.get(), "soil_model") &&
         storagefile::FindLineWith(file.get(), kStoresMarker);
}

void bodenmodellklasse::ReadFullStores(std::FILE* in, const storagefile::StateSource& section) {
  // Adds the marker to the section name, so that a refused value is reported as coming from this
  // block and not from the rounded part.
  const storagefile::StateSource source{log_, section.path, section.section + " " + kStoresMarker};
  const auto unreadable = [&](const char* label) { storagefile::ThrowUnreadable(log_, label); };
  if (!storagefile::FindLineWith(in, kStoresMarker)) unreadable("stores at full precision");
  for (int h = 1; h <= subbasinCount_; ++h) {
    if (std::fscanf(in, "%lf %lf %lf %lf", &state_.directStore[h], &state_.delayedStore[h], &state_.deficitMean[h],
                    &runoff_[0][h]) != 4)
      unreadable("QD, QBB, mean deficit, runoff");
    for (const double value : {state_.directStore[h], state_.delayedStore[h], state_.deficitMean[h], runoff_[0][h]})
      storagefile::RequireStateValue(source, kStore, value);
    storagefile::SkipLine(in);
    for (int z = 1; z <= flowTimeZoneCount_[h]; ++z) {
      ZoneRecord& r = flowTimeZones_[h][z];
      if (std::fscanf(in, "%lf %lf %lf", &r.weightSum, &r.valueSum, &r.factorWeightedSum) != 3)
        unreadable("flow-time zone");
      storagefile::RequireStateZone(source, r);
      storagefile::SkipLine(in);
    }
    // Base flow is not stored but derived from the restored mean deficit: a deficit of 0 gives q0,
    // one equal to m gives about 0.368 times q0.
    state_.baseFlow[h] = state_.q0[h] * std::exp(-state_.deficitMean[h] / parameters_.m[h]);
  }
  long cells = 0, expected = 0;
  for (int r = firstOwnRow_; r <= lastOwnRow_; ++r)
    for (int c = 1; c <= ncols_; ++c) expected += SubbasinOf(soilZoneGrid_[r][c]) != 0 ? 1 : 0;
  if (std::fscanf(in, "%ld", &cells) != 1) unreadable("number of cells");
  // The same number of cells does not prove the same basin; the row and column test in the loop
  // below catches cells that lie elsewhere.
  if (cells != expected) StorageValueMismatch("number of cells", static_cast<double>(expected), static_cast<double>(cells));
  storagefile::SkipLine(in);
  const std::array<double**, 8> grids = CellStoreGrids();
  for (int r = firstOwnRow_; r <= lastOwnRow_; ++r)
    for (int c = 1; c <= ncols_; ++c) {
      if (SubbasinOf(soilZoneGrid_[r][c]) == 0) continue;
      int row = 0, column = 0;
      if (std::fscanf(in, "%d %d", &row, &column) != 2) unreadable("cell stores");
      if (row != r || column != c) StorageValueMismatch("cell row", r, row);
      for (double** grid : grids)
        if (std::fscanf(in, "%lf", &grid[r][c]) != 1) unreadable("cell stores");
      // The ranges are checked once all eight values of the cell are in the grids, so a refused
      // value has already been stored when the error is raised.
      for (std::size_t k = 0; k < grids.size(); ++k)
        storagefile::RequireStateValue(source, k == 0 ? kRootZone : kCellStore, grids[k][r][c]);
      storagefile::SkipLine(in);
    }
}
