// The surface routing's section of the storage state file: per tracer index
// and subbasin the flow-time zones of direct runoff and interflow and the
// outflows of the two stores. The file's name and the start-from-state
// parameter are the soil model's; the section follows the soil's.

#include <algorithm>
#include <cstdio>
#include <string>

#include "framework/diaglog.h"
#include "framework/storagefile.h"
#include "surface/surfrout.h"

namespace {

constexpr const char* kSectionName = "SurfaceRoutingModel";
constexpr int kContentError = storagefile::kContentError;
constexpr int kZoneFields = 5;
constexpr const char* kNotInitialised =
    ". This means that the actual model run will not initialize the flow travel time zones for direct runoff and "
    "interflow, as it was before version 9.08.06.";

}  // namespace

void surfaceroutingclass::StorageValueMismatch(double expected, double found, const std::string& what) {
  storagefile::ThrowMismatch(log_, what, expected, found);
}

void surfaceroutingclass::CheckStorageValue(double expected, const std::string& what) {
  storagefile::CheckStoredValue(log_, storageFile_.get(), expected, what);
}

void surfaceroutingclass::WriteSurfaceRoutingStorage(bool append) {
  if (storageFileName_.empty()) return;
  std::string path = storageFileName_;
  ApplyDefaultPath(outputDirectory_, path);
  std::FILE* out = storagefile::OpenForWriting(log_, path, append, stateFiles_);
  if (out == nullptr) throw storagefile::kWriteError;

  const int n = std::max(zoneCount_, 0);
  const int m = std::max(tracerCount_, 0);
  bool written = std::fprintf(out, "[%s]\n%d (number of subasins)\n%d (number of tracers)\n", kSectionName, n, m) >= 0;
  for (int t = 0; t <= m && written; ++t) {
    const auto T = static_cast<std::size_t>(t);
    written = std::fprintf(out, "%d (0=runoff, 1...9 = tracers)\n", t) >= 0;
    for (int s = 1; s <= n && written; ++s) {
      const auto S = static_cast<std::size_t>(s);
      const std::vector<ZoneRecord>& qd = zoneFZT_QD_[T][S];
      const std::vector<ZoneRecord>& qi = zoneFZT_QI_[T][S];
      const int zones = static_cast<int>(maxzeit_[S]);
      written = std::fprintf(out, "%d %d (zone %d and maxzeit)\n", s, zones, s) >= 0;
      for (std::size_t k = 1; k <= static_cast<std::size_t>(std::max(zones, 0)) && written; ++k)
        written = storagefile::WriteZoneLine(out, qd[k], "QD") && storagefile::WriteZoneLine(out, qi[k], "QI");
      written = written && std::fprintf(out, "%g (QDd[%d][%d])\n", qdd_.rows[T][s], t, s) >= 0 &&
                std::fprintf(out, "%g (QIi[%d][%d])\n", qii_.rows[T][s], t, s) >= 0;
    }
  }
  written = written && std::fputs("\n", out) >= 0;
  if (const int code = storagefile::Close(log_, path, out, written, stateFiles_); code != 0) throw code;
}

void surfaceroutingclass::ReadSurfaceRoutingStorage(const std::string& storageFileName, std::int32_t startFromState) {
  if (storageFileName.empty()) return;
  storageFileName_ = storageFileName;
  if (startFromState == 0 || startFromState == 2 || startFromState == 4) return;
  // The zones and stores exist once the tracers are set up.
  if (zoneFZT_QD_.empty() || qdd_.rows.empty()) return;

  std::string path = storageFileName_;
  ApplyDefaultPath(inputDirectory_, path);
  storageFile_.reset(std::fopen(path.c_str(), "rt"));
  if (!storageFile_) {
    log_ << "WARNING: error opening storage content file " << path << kNotInitialised << "[end-entry]";
    return;
  }
  std::FILE* in = storageFile_.get();
  if (!storagefile::FindLineWith(in, kSectionName)) {
    log_ << "WARNING: error locking for the section [" << kSectionName << "] in " << path << kNotInitialised
         << "[end-entry]";
    storageFile_.reset();
    return;
  }
  try {
    // A whole number that must be the expected one; the rest of its line is
    // a comment.
    const auto expectNumber = [&](int expected, const char* what) {
      int stored = 0;
      if (std::fscanf(in, "%d", &stored) != 1) {
        log_ << "FATAL: error in storage file content reading " << what << ":\nthe value could not be read"
             << "[end-entry]";
        throw kContentError;
      }
      if (stored != expected) StorageValueMismatch(expected, stored, what);
    };
    const auto readValue = [&](const char* what) {
      double value = 0.0;
      if (std::fscanf(in, "%lf", &value) != 1) {
        log_ << "FATAL: error in storage file content reading " << what << ":\nthe value could not be read"
             << "[end-entry]";
        throw kContentError;
      }
      storagefile::SkipLine(in);
      return value;
    };
    const int n = std::max(zoneCount_, 0);
    const int m = std::max(tracerCount_, 0);
    expectNumber(n, "number of subbasins");
    storagefile::SkipLine(in);
    expectNumber(m, "number of tracers");
    storagefile::SkipLine(in);
    for (int t = 0; t <= m; ++t) {
      const auto T = static_cast<std::size_t>(t);
      expectNumber(t, "actual tracers(0=runoff)");
      storagefile::SkipLine(in);
      for (int s = 1; s <= n; ++s) {
        const auto S = static_cast<std::size_t>(s);
        expectNumber(s, "actual zone");
        const int zones = static_cast<int>(maxzeit_[S]);
        expectNumber(zones, "maxzeit of actual subbasin");
        storagefile::SkipLine(in);
        for (std::size_t k = 1; k <= static_cast<std::size_t>(std::max(zones, 0)); ++k) {
          for (auto [arrays, what] : {std::pair{&zoneFZT_QD_, "number of fields for zonal statistics QD"},
                                      std::pair{&zoneFZT_QI_, "number of fields for zonal statistics QI"}}) {
            const int count = storagefile::ReadZoneLine(in, (*arrays)[T][S][k]);
            if (count != kZoneFields) StorageValueMismatch(kZoneFields, count, what);
          }
        }
        qdd_.rows[T][s] = readValue("QDd");
        qii_.rows[T][s] = readValue("QIi");
      }
    }
  } catch (...) {
    storageFile_.reset();
    throw;
  }
  storageFile_.reset();
}
