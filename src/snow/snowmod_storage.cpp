// The snow model's section of the storage state file: the three linear
// storages of the glacier runoff per subbasin, read at the start of a run
// and appended at its end.

#include <cmath>
#include <cstdio>

#include "framework/diaglog.h"
#include "framework/storagefile.h"
#include "snow/snowmod.h"

namespace {

// WriteSnowStorage writes only this form of the section, which carries the time step in a line of
// its own.
constexpr const char* kSection = "[snow_model_v2]";
// Accepted for reading only. This form has no time step line, so its values are taken over
// unscaled. The closing bracket keeps the text from matching the newer header.
constexpr const char* kOldSection = "[snow_model]";

}  // namespace

// Ends the reading by throwing 71 and does not return, so callers go on only with a matching
// value.
void schneemodellklasse::StorageValueMismatch(const std::string& label, double modelValue, double fileValue) {
  log_ << "FATAL: (snow model) error in storage file content reading " << label
       << ":\nvalue in actual control is:   " << modelValue << "\nbut value in storage file is: " << fileValue
       << "\nTarvel throws..." << "[end-entry]";
  throw 71;
}

// Reads the next number from storageFile_ and compares it with the expected one. A missing file
// and an unreadable number end in the same code 71 as a mismatch.
void schneemodellklasse::CheckStorageValue(double expected, const std::string& label) {
  double value = 0.0;
  if (storageFile_ == nullptr || std::fscanf(storageFile_, "%lf", &value) != 1) {
    log_ << "FATAL: (snow model) error in storage file content reading " << label << ":\nthe value could not be read"
         << "[end-entry]";
    throw 71;
  }
  if (!storagefile::StoredValueAgrees(value, expected)) StorageValueMismatch(label, expected, value);
}

// Start modes 2 and 4 return before the file name is kept. Mode 0 keeps the name but reads
// nothing, so that WriteSnowStorage can still write at the end of a run that started cold. The
// same holds when one of the three storages is not set up.
void schneemodellklasse::ReadSnowStorage(const std::string& storageFileName, std::int32_t startFromState) {
  if (startFromState == 2 || startFromState == 4 || storageFileName.empty()) return;
  storageFileName_ = storageFileName;
  if (startFromState == 0 || qIceSlr_.empty() || qFirnSlr_.empty() || qSnowSlr_.empty()) return;

  std::string path = storageFileName_;
  ApplyDefaultPath(inputDirectory_, path);
  CFile file(std::fopen(path.c_str(), "rt"));
  if (!file) {
    // A file that cannot be opened is only a warning and the start values stay. Once it is open, a
    // wrong content ends the run.
    log_ << "WARNING: in snow/glacier model: error opening storage content file " << path << "[end-entry]";
    log_ << "WARNING: glacier model will be run with cold start initialization values" << "[end-entry]";
    return;
  }
  std::FILE* in = file.get();
  bool current = storagefile::FindLineWith(in, kSection);
  if (!current) {
    log_ << "INFORMATION: couldn't find section " << kSection << ", looking now for " << kOldSection << " in "
         << path << "[end-entry]";
    // The first search has read to the end of the file, so the second must begin again at the top.
    std::rewind(in);
    if (!storagefile::FindLineWith(in, kOldSection)) {
      log_ << "FATAL: (snow model) couldn't find section " << kSection << " nor section " << kOldSection << " in "
           << path << "[end-entry]";
      throw 71;
    }
  }
  // Every value is checked: a malformed one would leave the storage undefined.
  auto unreadable = [&](const char* label) {
    // Throws in each case, which lets the code after a failed read rely on its value having been
    // set.
    log_ << "FATAL: (snow model) error in storage file content reading " << label << ":\nthe value could not be read"
         << "[end-entry]";
    throw 71;
  };
  std::int32_t count = 0;
  if (std::fscanf(in, "%d", &count) != 1) unreadable("number of subbasins");
  if (count != soilZoneCount_) StorageValueMismatch("number of subbasins", soilZoneCount_, count);
  storagefile::SkipLine(in);
  double factor = 1.0;  // the file's step over this run's step
  if (current) {
    double fileStep = 0.0;
    // The step becomes the divisor's numerator, so 0, negative, infinite and NaN values are
    // refused before they can reach the storages.
    if (std::fscanf(in, "%lf", &fileStep) != 1 || !(fileStep > 0.0) || !std::isfinite(fileStep))
      unreadable("timestep in minutes");
    storagefile::SkipLine(in);
    // With a file step of 60 and a run step of 1440 minutes the factor is 1/24; a stored 2 mm per
    // hour-long step then becomes 48 per day-long step.
    factor = fileStep / timeStep_;
  }
  struct Storage {
    std::vector<double>* values;
    const char* label;
  };
  // The order must be that of the lines in WriteSnowStorage. The label in the file is skipped and
  // not compared, so a changed order would go unnoticed.
  const Storage storages[] = {{&qIceSlr_, "Qice_slr"}, {&qFirnSlr_, "Qfirn_slr"}, {&qSnowSlr_, "Qsnow_slr"}};
  // The glacier's linear storages give what melt fed them: never below 0.
  const storagefile::StateSource source{log_, path, current ? kSection : kOldSection};
  for (std::int32_t i = 1; i <= soilZoneCount_; ++i)
    for (const Storage& storage : storages) {
      std::int32_t number = 0;
      double value = 0.0;
      if (std::fscanf(in, "%d", &number) != 1) unreadable("subbasin code");
      // Subbasins must be numbered from 1 without gaps, in the file as in the storage arrays,
      // where element 0 is not filled here.
      if (number != i) StorageValueMismatch("subbasin code", i, number);
      if (std::fscanf(in, "%lf", &value) != 1) unreadable(storage.label);
      storagefile::RequireStateValue(source, {storage.label, 0.0, HUGE_VAL}, value);
      // Storage contents per step, so converted to this run's step length.
      (*storage.values)[static_cast<std::size_t>(i)] = value / factor;
      storagefile::SkipLine(in);
    }
}

// Writes the section in the form that ReadSnowStorage expects. It does nothing if no file name was
// kept at the start. The path is completed with the output directory, whereas reading uses the
// input directory.
void schneemodellklasse::WriteSnowStorage(bool append) {
  if (storageFileName_.empty()) return;
  std::string path = storageFileName_;
  ApplyDefaultPath(outputDirectory_, path);
  std::FILE* out = storagefile::OpenForWriting(log_, path, append, stateFiles_);
  if (out == nullptr) throw storagefile::kWriteError;
  // A storage that is empty or too short is written as 0, so the section has its three lines per
  // subbasin even in a run without these storages.
  auto value = [](const std::vector<double>& values, std::int32_t i) {
    return static_cast<std::size_t>(i) < values.size() ? values[static_cast<std::size_t>(i)] : 0.0;
  };
  // The first failed write ends the chain, and the flag then also stops the loop below.
  bool written = std::fprintf(out, "%s\n", kSection) >= 0 &&
                 std::fprintf(out, "%d (number of subasins)\n", soilZoneCount_) >= 0 &&
                 std::fprintf(out, "%.3lf (timestep in minutes)\n", timeStep_) >= 0;
  for (std::int32_t i = 1; written && i <= soilZoneCount_; ++i)
    written = std::fprintf(out, "%d\t%lf(TG code and Qice_slr value)\n", i, value(qIceSlr_, i)) >= 0 &&
              std::fprintf(out, "%d\t%lf(TG code and Qfirn_slr value)\n", i, value(qFirnSlr_, i)) >= 0 &&
              std::fprintf(out, "%d\t%lf(TG code and Qsnow_slr value)\n", i, value(qSnowSlr_, i)) >= 0;
  written = written && std::fprintf(out, "\n") >= 0;
  // Called after a failed write as well, with the flag telling it so; its code is passed on as an
  // exception.
  if (const int code = storagefile::Close(log_, path, out, written, stateFiles_); code != 0) throw code;
}
