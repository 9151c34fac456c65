// Abstractions: the modus of an "AL" entry, the amount of a step and the
// output table.
#include "routing/ablauf.h"

#include <algorithm>
#include <csignal>

#include "framework/apphooks.h"
#include "framework/ctrlread.h"
#include "framework/diaglog.h"
#include "routing/abfluss_describe.h"

namespace {

constexpr double kM3sToMmFactor = 0.06;        // 60 s * 1e-6 km2/m2 * 1e3 mm/m
constexpr double kMmToM3sFactor = 16.6666667;  // 1 / 0.06
constexpr std::int64_t kOutputBufferBytes = 2097152;
constexpr std::uint64_t kSeriesBufferBytes = 1000000;
constexpr std::size_t kMaxWordLength = 99;
// Values at or below this are gaps of a series: nothing is abstracted.
constexpr double kSeriesGap = -9998.0;

// Years below 1000 are read as years of the 1900s ("99" is 1999).
std::int64_t FullYear(std::int64_t year) { return year <= 999 ? year + 1900 : year; }

// A word of the entry is cut at its first ")".
std::string CutAtParenthesis(const std::string& word) { return word.substr(0, word.find(')')); }

// Compares down to the minute, so a series must hold the start date exactly; a nearby row does not
// count.
bool SameDate(const ModelDate& a, const ModelDate& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute;
}

}  // namespace

// Must run before ReadAblaufModus, which writes to the log and converts units with the area, share
// factor and step set here. Log and tracer descriptors are kept as pointers and have to outlive
// the object.
void AL_class::InitAblauf(DiagnosticsLog& log, const TracerDescriptor* tracers, std::int32_t tracerCount,
                          std::int32_t code, double elementArea, double shareFactor, double dt,
                          double minToIntEndHours, const std::string&, const std::string& outputDirectory) {
  log_ = &log;
  tracers_ = tracers;
  tracerCount_ = tracerCount;
  code_ = code;
  area = elementArea;
  shareFactor_ = shareFactor;
  dt_ = dt;
  minToIntEndHours_ = minToIntEndHours;
  outputDirectory_ = outputDirectory;
  minuteFlag_ = dt < 60.0;
}

// The two strings are simply joined, so the directory must bring its own closing separator.
void AL_class::PrefixOutputPath(const std::string& directory, std::string& name) {
  if (name.empty() || name[0] == '/' || name[0] == '~') return;
  name = directory + name;
}

// 1 m3/s for 60 minutes over 3.6 km2 is 1 * 0.06 * 60 / 3.6 = 1 mm.
double AL_class::ConvertM3sToMM(double discharge, double effectiveArea, double dt) const {
  return discharge * kM3sToMmFactor * dt / effectiveArea;
}

double AL_class::ConvertMMToM3s(double depth, double effectiveArea, double dt) const {
  return depth * effectiveArea * kMmToM3sFactor / dt;
}

// With old over new area as factor the limits keep their flow in m3/s: 6 mm over 10 km2 become 5
// mm over 12 km2. The fraction is a ratio and stays as it is.
void AL_class::RescaleToArea(double factor, double newArea) {
  Qmin *= factor;
  Qmax *= factor;
  area = newArea;
}

void AL_class::SetAblaufTarget(std::int32_t element, std::int32_t position, double targetArea) {
  targetElement_ = element;
  targetPosition_ = position;
  targetArea_ = targetArea;
  // The flag for a given cap starts false, so modus and rule section have to be read before the
  // target is set, or the warning comes for a rule that does have the line.
  const bool ruled = modus == kInternWithRule || modus == kExternWithRule || modus == kInternWithRuleFromReservoir;
  if (ruled && element > 0 && position > 0 && !rules_.targetCapGiven && log_ != nullptr)
    *log_ << "WARNING: " << SectionHeader() << " has no \"TargetCap\" line: linked to a target, the rule "
          << "abstracts nothing while the target flow is not negative" << "[end-entry]";
}

// Reads strictly in the order of the entry, each read going on where the last one stopped, so the
// blocks below cannot be swapped. Errors are logged first and then thrown as an int.
void AL_class::ReadAblaufModus(std::int32_t number, DescriptionStream& d, std::int32_t, const ModelDate& start) {
  number_ = number;
  DiagnosticsLog& log = *log_;
  auto missing = [&](const std::string& what) {
    log << "FATAL: abstraction AL " << number << " of subbasin " << code_ << ": no " << what << " in \""
        << d.Text() << "\"" << "[end-entry]";
    throw 17;
  };
  std::string word;
  if (!d.SkipPast("=")) missing("\"=\" before the modus");
  d.ReadWord(word);
  word = CutAtParenthesis(word);
  static const struct {
    const char* word;
    std::int32_t modus;
  } kModi[] = {{"intern", kIntern},
               {"extern", kExtern},
               {"from_file", kFromFile},
               {"intern_with_rule", kInternWithRule},
               {"extern_with_rule", kExternWithRule},
               {"intern_with_rule_from_reservoir", kInternWithRuleFromReservoir}};
  // 0 is none of the modus numbers and marks a word not found in the table.
  modus = 0;
  if (word.size() <= kMaxWordLength)
    for (const auto& m : kModi)
      if (word == m.word) modus = m.modus;
  if (modus == 0) {
    log << "FATAL: the modus " << "\"" << word << "\"" << " is not supported for abstraction " << number
        << "[end-entry]";
    throw 44;
  }
  if (modus == kExtern || modus == kExternWithRule) {
    if (!d.ReadWord(outputFile_)) missing("output file name");
  }
  if (modus == kFromFile) {
    if (!d.SkipPast("input_file") || !d.SkipPast("=") || !d.ReadWord(inputFile_)) missing("input file");
    if (!d.SkipPast("=") || !d.ReadInt(inputColumn_)) missing("column of the input file");
    // Only the first key word of a from_file entry is checked; for the column and the output file
    // the next "=" is enough, whatever stands before it.
    if (!d.SkipPast("=") || !d.ReadWord(outputFile_)) missing("output file name");
  }
  outputFile_ = CutAtParenthesis(outputFile_);
  inputFile_ = CutAtParenthesis(inputFile_);

  // Only the plain intern and extern modi read these three; for the others they stay 0.
  Qmin = fraction = Qmax = 0.0;
  if (modus == kIntern || modus == kExtern) {
    if (!d.ReadReal(Qmin) || !d.ReadReal(fraction) || !d.ReadReal(Qmax)) missing("Qmin, fraction and Qmax");
    std::string unit;
    // The unit may be absent. Unless it is one of the m3/s spellings tested below, Qmin and Qmax
    // are taken as mm per step already.
    d.ReadWord(unit);
    unit = CutAtParenthesis(unit.substr(0, std::min(unit.size(), kMaxWordLength)));
    if (unit.find("m^3/s") != std::string::npos || unit.find("m3/s") != std::string::npos ||
        unit.find("m3s") != std::string::npos) {
      Qmin = ConvertM3sToMM(Qmin, EffectiveArea(), dt_);
      Qmax = ConvertM3sToMM(Qmax, EffectiveArea(), dt_);
    }
  }
  // Comes before the output table is created, so that a bad input series throws before an existing
  // output file is emptied.
  if (modus == kFromFile) PositionInputSeries(start);
  if (WritesFile()) CreateOutputFile();

  // Five date fields, the flow and one value per tracer. Two tracers make 8 doubles or 64 bytes,
  // so 2097152 / 64 = 32768 rows fit before a flush.
  const std::int64_t rowBytes = (static_cast<std::int64_t>(tracerCount_) + 6) * static_cast<std::int64_t>(sizeof(double));
  rowCapacity_ = std::max<std::int64_t>(1, kOutputBufferBytes / rowBytes);
  // One row more than the capacity, because rows count from 1.
  rows_.assign(static_cast<std::size_t>(rowCapacity_) + 1,
               std::vector<double>(static_cast<std::size_t>(tracerCount_) + 6, 0.0));
  rowsUsed_ = valuesPerRow_ = 0;
}

// Leaves the series on the row of the start date, so that the first ComputeAblauf reads that row
// and only then advances. A file that cannot be opened throws 37, a missing date or column 38.
void AL_class::PositionInputSeries(const ModelDate& start) {
  DiagnosticsLog& log = *log_;
  inputSeries_ = std::make_unique<TimeSeriesReader>();
  try {
    inputSeries_->ReadHeader(inputFile_, 0, kSeriesBufferBytes);
  } catch (int) {
    // The thrown number is dropped; the reader's state decides below which error is reported.
    inputSeries_->FreeBuffers();
  }
  if (inputSeries_->State() == TimeSeriesReader::kCannotOpen) {
    log << "FATAL: error opening " << inputFile_ << " for abstraction " << number_ << "[end-entry]";
    throw 37;
  }
  auto ended = [&] {
    const int state = inputSeries_->State();
    return state == TimeSeriesReader::kEndOfData || state == TimeSeriesReader::kReadError ||
           inputSeries_->RowsInBlock() == 0;
  };
  // The loop advances before it reads a date, so the cursor has to start ahead of the first row,
  // or that row would never be compared.
  inputSeries_->MoveCursor(-1);
  // An all-zero date matches no real start date, so the loop runs at least once and truly reads a
  // row.
  inputDate_ = ModelDate{0, 0, 0, 0, 0};
  while (!SameDate(inputDate_, start)) {
    // The end is tested before the advance, for a series that is already empty, and again after
    // it, for one that has just run out.
    if (!ended()) inputSeries_->Next();
    if (ended()) {
      log << "FATAL: starting date " << start.day << "." << start.month << "." << start.year << ", " << start.hour
          << ". h in " << inputFile_ << " not found." << "[end-entry]";
      throw 38;
    }
    int y = 0, m = 0, d = 0, h = 0, mi = 0;
    inputSeries_->RowDate(y, m, d, h, mi);
    // ModelDate is filled from minute up to year, the reverse of RowDate's order. Two-digit years
    // must be widened here, or they would never equal the start date.
    inputDate_ = ModelDate{mi, h, d, m, FullYear(y)};
  }
  // A column outside the table would read -9999 at every step.
  if (inputColumn_ < 1 || inputColumn_ > inputSeries_->Columns()) {
    log << "FATAL: there is not the required number of columns in " << inputFile_ << " for reading AL["
        << number_ << "] from column " << inputColumn_ << " (the file has " << inputSeries_->Columns()
        << " value columns)" << "[end-entry]";
    throw 38;
  }
}

// Mode "w" empties a table left by an earlier run; later flushes only append. The directory is put
// into outputFile_ itself, so flushes find the full path, and a second call would prefix a
// relative path twice.
void AL_class::CreateOutputFile() {
  PrefixOutputPath(outputDirectory_, outputFile_);
  std::string header = dt_ > 0.0 && dt_ < 60.0 ? "YY\tMM\tDD\tHH\tmm\tm^3/s" : "YY\tMM\tDD\tHH\tm^3/s";
  for (std::int32_t t = 1; t <= tracerCount_; ++t) header += "\t" + tracers_[t].name;
  header += "\n";
  CFile file(std::fopen(outputFile_.c_str(), "w"));
  if (!file) {
    *log_ << "FATAL: error opening " << outputFile_ << " for abstraction " << number_ << "[end-entry]";
    throw 37;
  }
  std::fprintf(file.get(), "%s", header.c_str());
  std::fprintf(file.get(), "abstraction_%d\n", number_);
  std::fprintf(file.get(), "%s", header.c_str());
}

// Q is the whole flow, P what was already taken in this step and R the rest. Only the running
// total is raised, available stays unchanged, so the next abstraction called with the same two
// variables sees the same Q and a smaller R.
double AL_class::ComputeAblauf(double** routed, double& abstractionTotal, double& available, const ModelDate& date) {
  stepDate_ = date;
  const double Q = available;
  const double P = abstractionTotal;
  const double R = Q - P;
  double amount = 0.0;
  switch (modus) {
    case kIntern:
    case kExtern: {
      // The share is taken from the whole flow above Qmin, the limit from the rest. With Q = 10,
      // Qmin = 2 and fraction 0.5 it is 4; if 5 mm are already gone, R = 5, and only 5 - 2 = 3 are
      // taken so that Qmin remains.
      const double a0 = fraction * (Q - Qmin);
      if (R >= Qmin)
        amount = R - a0 < Qmin ? R - Qmin : a0;
      else
        amount = R - Qmin;
      // With less than Qmin left the amount is negative up to here and becomes 0.
      amount = std::min(std::max(amount, 0.0), Qmax);
      break;
    }
    case kFromFile: {
      // The column is counted from 1 in the entry but from 0 in the reader.
      double series = inputSeries_->Value(inputColumn_ - 1);
      if (series <= kSeriesGap) series = 0.0;
      amount = std::min(R, ConvertM3sToMM(series, EffectiveArea(), dt_));
      // A call with year 0 reads the current row without using it up; each dated call moves on by
      // one row, so there must be exactly one per step to keep series and model date together.
      if (date.year > 0) inputSeries_->Next();
      break;
    }
    case kInternWithRule:
    case kExternWithRule:
    case kInternWithRuleFromReservoir:
      // The rule is looked up with the whole flow in m3/s, but its result is in mm per step and
      // can be compared with R directly.
      amount = std::min(R, EvaluateAblaufRule(routed, date, ConvertMMToM3s(Q, EffectiveArea(), dt_)));
      break;
    default:
      break;
  }
  abstractionTotal += amount;
  return amount;
}

// Does nothing for modi without a file or before ReadAblaufModus has set up the rows. values must
// hold tracerCount_ + 1 numbers, the flow first.
void AL_class::BufferAblaufRow(const ModelDate& date, double, const double* values) {
  if (!WritesFile() || rows_.empty()) return;
  // A full buffer is written out first, which resets rowsUsed_ to 0, so the increment below stays
  // within the capacity.
  if (rowsUsed_ >= rowCapacity_) FlushAblaufOutput();
  std::vector<double>& row = rows_[static_cast<std::size_t>(++rowsUsed_)];
  row[0] = static_cast<double>(date.year);
  row[1] = static_cast<double>(date.month);
  row[2] = static_cast<double>(date.day);
  row[3] = static_cast<double>(date.hour);
  row[4] = minuteFlag_ ? static_cast<double>(date.minute) : 0.0;
  for (std::int32_t t = 0; t <= tracerCount_; ++t) row[static_cast<std::size_t>(5 + t)] = values[t];
  valuesPerRow_ = tracerCount_ + 1;
}

void AL_class::FlushAblaufBuffer() {
  if (WritesFile() && rowsUsed_ > 0) FlushAblaufOutput();
}

void AppendOutputRows(DiagnosticsLog& log, const std::string& fileName, const std::vector<std::vector<double>>& rows,
                      std::int64_t rowsUsed, std::int64_t valuesPerRow, bool minuteColumn) {
  // An interrupt during the write could leave a cut row in the table. Both ways out, the failed
  // open and the normal end, must install the handler again, or Ctrl-C would stay dead for the
  // rest of the run.
  std::signal(SIGINT, SIG_IGN);
  log << "flushing to disk: " << fileName << " (" << kOutputBufferBytes << " buffersize)" << "[end-entry]";
  CFile file(std::fopen(fileName.c_str(), "a+"));
  if (!file) {
    InstallCtrlCHandler();
    log << "FATAL: error opening reservoir file " << fileName << "[end-entry]";
    throw 65;
  }
  for (std::int64_t r = 1; r <= rowsUsed; ++r) {
    const std::vector<double>& row = rows[static_cast<std::size_t>(r)];
    std::fprintf(file.get(), "%2.0lf\t%2.0lf\t%2.0lf\t%2.0lf", row[0], row[1], row[2], row[3]);
    if (minuteColumn) std::fprintf(file.get(), "\t%2.0lf", row[4]);
    // Ten digits: six left a lake's inflow and outflow, summed over a run, up
    // to 1e-6 of the rain of its subbasin off.
    for (std::int64_t v = 0; v < valuesPerRow; ++v)
      std::fprintf(file.get(), "\t%.10lg", row[static_cast<std::size_t>(5 + v)]);
    std::fprintf(file.get(), "\n");
  }
  // Closing the file writes out what stdio still buffers, so it has to happen while Ctrl-C is
  // ignored.
  file.reset();
  InstallCtrlCHandler();
}

void AL_class::FlushAblaufOutput() {
  AppendOutputRows(*log_, outputFile_, rows_, rowsUsed_, valuesPerRow_, minuteFlag_);
  // Reached only after a successful write; a throw keeps the rows counted. Without the reset the
  // next flush would append the same rows again.
  rowsUsed_ = 0;
  valuesPerRow_ = 0;
}
