/*
 * Reads and checks the text state that one run leaves for the next, and writes the new state.
 * Writers go through OpenForWriting and Close, which work on a plain file or, given a StateFiles,
 * on one staged file per path that stays open from section to section. Each staged section runs
 * Open, the writes, then EndSection; a single Commit after the last one puts the files in place if
 * all processes hold whole ones. The checking readers throw an int code on bad content, whereas
 * write failures come back as return values.
 */
#include "framework/storagefile.h"

#include <array>
#include <cmath>
#include <cstring>
#include <iterator>

#include "framework/diaglog.h"
#include "framework/exchange.h"
#include "framework/wholefile.h"
#include "framework/zonerecord.h"

namespace storagefile {

// The search runs forward from the current position and leaves the file just after the piece that
// matched. A text split across two pieces of an overlong line is not found.
bool FindLineWith(std::FILE* file, const char* text) {
  std::array<char, kLineLength + 1> line{};
  while (std::fgets(line.data(), static_cast<int>(line.size()), file) != nullptr)
    if (std::strstr(line.data(), text) != nullptr) return true;
  return false;
}

void SkipLine(std::FILE* file) {
  int ch = 0;
  while ((ch = std::fgetc(file)) != EOF && ch != '\n') {
  }
}

// "%lg" keeps six significant digits, so 1234567 is stored as 1.23457e+06. That rounding stays
// below the 1e-5 tolerance of StoredValueAgrees.
bool WriteZoneLine(std::FILE* file, const ZoneRecord& zone, const char* table) {
  return std::fprintf(file, "%lg %lg %lg %lg %lg (zoneFZT_%s.n/.sx/.zonenwert/.rel/.RelCellSum)\n", zone.weightSum,
                      zone.valueSum, zone.code, zone.relativeArea, zone.factorWeightedSum, table) >= 0;
}

int ReadZoneLine(std::FILE* file, ZoneRecord& zone) {
  std::array<char, kLineLength + 1> line{};
  if (std::fgets(line.data(), static_cast<int>(line.size()), file) == nullptr) return 0;
  // No newline in the buffer means the line was longer than the buffer or is the file's last;
  // dropping the rest keeps the next call at a line start.
  if (std::strchr(line.data(), '\n') == nullptr) SkipLine(file);
  // Fields past the count keep their earlier values, so the caller must look at the count. A blank
  // line makes sscanf give EOF, which is returned as 0.
  const int count = std::sscanf(line.data(), "%lf %lf %lf %lf %lf", &zone.weightSum, &zone.valueSum, &zone.code,
                                &zone.relativeArea, &zone.factorWeightedSum);
  return count > 0 ? count : 0;
}

bool StoredValueAgrees(double stored, double control) {
  // Zero cannot be the divisor below, so it needs an exact match. Otherwise the difference is
  // relative to the stored value: 100 against 100.0005 gives 5e-6 and agrees, 100 against 100.002
  // gives 2e-5 and does not. A nan fails the comparison.
  if (stored == 0.0) return control == 0.0;
  return std::fabs((stored - control) / stored) <= 1e-5;
}

void ThrowMismatch(DiagnosticsLog& log, const std::string& label, double control, double stored, int code) {
  log << "FATAL: error in storage file content reading " << label << ":\nvalue in actual control is:   " << control
      << "\nbut value in storage file is: " << stored << "\nTarvel throws..." << "[end-entry]";
  throw code;
}

void ThrowUnreadable(DiagnosticsLog& log, const std::string& label) {
  log << "FATAL: error in storage file content reading " << label << ":\nthe value could not be read"
      << "[end-entry]";
  throw kContentError;
}

void CheckStoredValue(DiagnosticsLog& log, std::FILE* file, double control, const std::string& label) {
  double stored = 0.0;
  // fscanf skips line breaks, so the number may stand on a later line, unlike in ReadZoneLine.
  if (file == nullptr || std::fscanf(file, "%lf", &stored) != 1) ThrowUnreadable(log, label);
  if (!StoredValueAgrees(stored, control)) ThrowMismatch(log, label, control, stored);
}

void RequireStateOfThisProcessCount(DiagnosticsLog& log, const std::string& path) {
  // Stays 0 when there is no file, no head or no readable count, and 0 passes the test after the
  // broadcast.
  std::int64_t recorded = 0;
  if (exchange::Rank() == 0) {
    if (std::FILE* file = std::fopen(path.c_str(), "rt"); file != nullptr) {
      std::array<char, kLineLength + 1> line{};
      long long count = 0;
      if (std::fgets(line.data(), static_cast<int>(line.size()), file) != nullptr &&
          std::strncmp(line.data(), kProcessCountSection, std::strlen(kProcessCountSection)) == 0 &&
          std::fscanf(file, "%lld", &count) == 1)
        recorded = count;
      std::fclose(file);
    }
  }
  // Every process ends together: one without a file of its own would else
  // end alone, its message in a log nobody sees.
  exchange::Broadcast(&recorded, 1);
  if (recorded == 0 || recorded == exchange::Size()) return;
  log << "FATAL: the storage state file " << path << " was written by a run of " << static_cast<long long>(recorded)
      << " processes, this run has " << exchange::Size()
      << ": a run continues only from a state written with its own process count" << "[end-entry]";
  throw kContentError;
}

void RequireStateValue(const StateSource& source, const InputRange<double>& range, double value) {
  RequireInRange(source.log, source.path, source.section, range, value, kContentError);
}

void RequireStateZone(const StateSource& source, const ZoneRecord& zone) {
  // Cells and their shares are counts; the water on its way keeps its sign.
  static constexpr InputRange<double> kFields[] = {{"flow-time zone cells (n)", 0.0, HUGE_VAL},
                                                   {"flow-time zone water (sx)", -HUGE_VAL, HUGE_VAL},
                                                   {"flow-time zone value", -HUGE_VAL, HUGE_VAL},
                                                   {"flow-time zone area share (rel)", 0.0, HUGE_VAL},
                                                   {"flow-time zone weighted cells", 0.0, HUGE_VAL}};
  // Same order as kFields: the loop pairs them by index, so a field moved in one list alone would
  // be checked against another field's range and reported under its name.
  const double values[] = {zone.weightSum, zone.valueSum, zone.code, zone.relativeArea, zone.factorWeightedSum};
  for (std::size_t f = 0; f < std::size(values); ++f) RequireStateValue(source, kFields[f], values[f]);
}

double ReadStateValue(const StateSource& source, std::FILE* file, const InputRange<double>& range) {
  double value = 0.0;
  if (file == nullptr || std::fscanf(file, "%lf", &value) != 1) {
    source.log << "FATAL: " << source.path << ", " << source.section << ", " << range.key << ": no number to read"
               << "[end-entry]";
    throw kContentError;
  }
  RequireStateValue(source, range, value);
  return value;
}

// Defined here, where ReplacingFile is a complete type, because the unique_ptr in Staged needs
// that to delete it.
StateFiles::StateFiles() = default;
StateFiles::~StateFiles() = default;

// The pointer points into the vector, so it holds only until the next push_back or clear. Lost
// files are found too, with a null file.
StateFiles::Staged* StateFiles::Find(const std::string& path) {
  for (Staged& staged : files_)
    if (staged.path == path) return &staged;
  return nullptr;
}

std::FILE* StateFiles::Open(const std::string& path) {
  Staged* staged = Find(path);
  if (staged == nullptr) {
    auto file = std::make_unique<ReplacingFile>(path, "w");
    // A file that cannot be opened is lost as well: a later section must
    // not start it without the sections before.
    if (!*file || std::fprintf(file->get(), "%s\n%d (number of processes)\n", kProcessCountSection,
                               exchange::Size()) < 0)
      file.reset();
    // The entry is kept even when file is null; that is how later Open calls for this path learn
    // that it is lost.
    files_.push_back({path, std::move(file)});
    staged = &files_.back();
  }
  if (!staged->file) return nullptr;
  // Stays set until EndSection, so an exception in between leaves a mark that Commit takes for a
  // cut-off section. The stream belongs to the ReplacingFile and must not be closed by the caller.
  staged->inSection = true;
  return staged->file->get();
}

bool StateFiles::EndSection(const std::string& path, bool written) {
  Staged* staged = Find(path);
  if (staged == nullptr || !staged->file) return false;
  staged->inSection = false;
  // In the chain below the flush stands first, so it runs even if written is already false, and
  // ferror then sees its outcome.
  std::FILE* file = staged->file->get();
  // A failed write may still sit in the buffer: only the flush tells.
  written = std::fflush(file) == 0 && std::ferror(file) == 0 && written;
  // The side file goes at once: on a full disk its space is wanted.
  if (!written) staged->file.reset();
  return written;
}

int StateFiles::Commit(DiagnosticsLog& log) {
  int code = 0;
  std::int64_t whole = 1;
  for (const Staged& staged : files_) {
    if (!staged.file) {
      whole = 0;  // lost: its section has reported it and raised its code
    } else if (staged.inSection) {
      // A section never ended was cut off by its writer's failure.
      whole = 0;
      log << "FATAL: error writing storage content file " << staged.path << "[end-entry]";
      code = kWriteError;
    }
  }
  // The processes' files are one state: a run continues from all of them,
  // so none replaces its earlier file unless every process has its whole.
  std::int64_t allWhole = whole;
  // The minimum acts as a logical "and": 1, 0, 1 from three processes gives 0 on all of them.
  // Every process must get here, even one with no files, or the others would wait.
  exchange::ReduceToAll(&allWhole, 1, exchange::Reduction::kMin);
  for (Staged& staged : files_) {
    // These were reported before, so only whole files are closed or held back here.
    if (!staged.file || staged.inSection) continue;
    if (allWhole == 0) {
      log << "FATAL: storage content file " << staged.path
          << " is not replaced: the rest of the storage state could not be written" << "[end-entry]";
      code = kWriteError;
    } else if (!staged.file->Close()) {
      log << "FATAL: error writing storage content file " << staged.path << "[end-entry]";
      code = kWriteError;
    }
  }
  files_.clear();
  // The code is this process's own: one that staged nothing returns 0 even when another's loss
  // stopped the commit.
  return code;
}

std::FILE* Open(const std::string& path, bool append, StateFiles* staged) {
  if (staged != nullptr) return staged->Open(path);
  return std::fopen(path.c_str(), append ? "a" : "w");
}

bool Finish(const std::string& path, std::FILE* file, bool written, StateFiles* staged) {
  if (staged != nullptr) return staged->EndSection(path, written);
  // A failed write may still sit in the buffer: only the close tells.
  written = std::ferror(file) == 0 && written;
  // fclose comes first so that the stream is closed even after a failed write; ferror had to be
  // asked before, while the stream still existed.
  return std::fclose(file) == 0 && written;
}

std::FILE* OpenForWriting(DiagnosticsLog& log, const std::string& path, bool append, StateFiles* staged) {
  std::FILE* file = Open(path, append, staged);
  if (file == nullptr)
    log << "FATAL: error opening storage content file " << path << " for writing" << "[end-entry]";
  return file;
}

// Takes the same path and staged as the opening call, and a non-null file when staged is null. The
// code is returned, not thrown, so the caller can finish its other work.
int Close(DiagnosticsLog& log, const std::string& path, std::FILE* file, bool written, StateFiles* staged) {
  if (Finish(path, file, written, staged)) return 0;
  log << "FATAL: error writing storage content file " << path << "[end-entry]";
  return kWriteError;
}

}  // namespace storagefile
