// Regression files of methods 2 and 3: a text layout with a header line and
// a binary layout of 120-byte little-endian records.
#include <cstdio>
#include <cstring>
#include <string>

#include "framework/diaglog.h"
#include "meteo/meteoint.h"

namespace {

// Years up to 999 are of the 1900s (not only those below 100 as in station
// files); the end marker stays.
std::int64_t RegressionYear(std::int64_t year, std::int64_t month, std::int64_t day) {
  // A date of three zeros is the end marker that NextRegressionRecord looks for, so it must not
  // become 1900. Otherwise 97 gives 1997, 100 gives 2000 and 1000 stays as it is.
  if (year == 0 && month == 0 && day == 0) return 0;
  return year <= 999 ? year + 1900 : year;
}

std::uint64_t LittleEndian64(const unsigned char* bytes) {
  std::uint64_t v = 0;
  // Starts at the highest byte, so the result does not depend on the byte order of the machine:
  // bytes 1, 2 and six zeros give 2 * 256 + 1 = 513.
  for (int i = 7; i >= 0; --i) v = (v << 8) | bytes[i];
  return v;
}

// One record; false at the end of the file. A binary record cut short by
// the end of the file is not a record: bytesLeft receives its length.
bool ReadRegressionRecord(std::FILE* file, bool text, RegressionRecord& r, long& bytesLeft) {
  bytesLeft = 0;
  if (text) {
    std::string line;
    char chunk[4096];
    bool any = false;
    // A line longer than the chunk is put together from several reads, and a last line without a
    // line end still counts as a record.
    while (std::fgets(chunk, sizeof chunk, file) != nullptr) {
      any = true;
      line += chunk;
      if (line.back() == '\n') break;
    }
    if (!any) return false;
    long long y = 0, m = 0, d = 0, h = 0;
    double* p = r.parameters.data();
    // Cleared first, because sscanf leaves the values that a short line lacks untouched; they stay
    // 0.
    r = RegressionRecord{};
    std::sscanf(line.c_str(), "%lld%lld%lld%lld%lf%lf%lf%lf%lf%lf%lf%lf%lf%lf%lf", &y, &m, &d, &h, &p[0], &p[1],
                &p[2], &p[3], &p[4], &p[5], &p[6], &p[7], &p[8], &p[9], &p[10]);
    r.year = y;
    r.month = m;
    r.day = d;
    r.hour = h;
    return true;
  }
  unsigned char bytes[meteointerpol::kRegressionRecordBytes];
  const std::size_t got = std::fread(bytes, 1, sizeof bytes, file);
  if (got < sizeof bytes) {
    bytesLeft = static_cast<long>(got);
    return false;
  }
  std::int64_t* dates[4] = {&r.year, &r.month, &r.day, &r.hour};
  // Four 8-byte integers fill bytes 0 to 31, and the eleven doubles follow from byte 32: 32 + 11 *
  // 8 = 120.
  for (int i = 0; i < 4; ++i) *dates[i] = static_cast<std::int64_t>(LittleEndian64(bytes + 8 * i));
  for (int i = 0; i < 11; ++i) {
    const std::uint64_t bits = LittleEndian64(bytes + 32 + 8 * i);
    // Copies the bit pattern; an assignment would convert the integer's value instead.
    std::memcpy(&r.parameters[static_cast<std::size_t>(i)], &bits, sizeof(double));
  }
  return true;
}

}  // namespace

// Makes a record the current one, both its parameters in f and the model date. Records carry no
// minute, so it becomes 0.
void meteointerpol::TakeRegressionRecord(RegressionFileState& f, const RegressionRecord& r) {
  const auto& p = r.parameters;
  f.a[1] = p[0];
  f.b[1] = p[1];
  f.zLow = p[2];
  f.a[2] = p[3];
  f.b[2] = p[4];
  f.zHigh = p[5];
  f.a[3] = p[6];
  f.b[3] = p[7];
  f.c0 = p[8];
  f.cx = p[9];
  f.cy = p[10];
  currentDate_ = {0, r.hour, r.day, r.month, RegressionYear(r.year, r.month, r.day)};
}

// Finds the record of the starting date by reading from the top, and leaves its parameters in f.
// The file is closed again; FillRegressionBuffer later resumes at readPosition.
void meteointerpol::ReadRegressionParameters(int k) {
  RegressionFileState& f = regressionFiles_[static_cast<std::size_t>(k)];
  const ModelDate& s = startDate_;
  log_ << "looking for starting date " << s.day << "." << s.month << "." << s.year << " for " << name_ << " in "
       << f.name << "[end-entry]";
  CFile file(std::fopen(f.name.c_str(), "rb"));
  if (!file) {
    log_ << "FATAL: \nerror opening file " << f.name << "[end-entry]";
    throw 49;
  }
  // The third character of the header is not tested. Without the header the file counts as binary
  // and is read again from its first byte.
  char head[5] = {};
  f.text = std::fread(head, 1, 5, file.get()) == 5 && head[0] == 'j' && head[1] == 'r' && head[3] == 'm' &&
           head[4] == 'o';
  if (f.text) {
    for (int c = 0; c != '\n' && c != EOF;) c = std::fgetc(file.get());
  } else {
    std::rewind(file.get());
  }
  currentDate_ = {currentDate_.minute, 0, 0, 0, 0};
  RegressionRecord record;
  bool found = false, dots = false;
  long bytesLeft = 0;
  while (!found) {
    // Taken before the read, so that after a match it is the start of the matching record, while
    // readPosition lies just behind it.
    f.recordPosition = std::ftell(file.get());
    if (!ReadRegressionRecord(file.get(), f.text, record, bytesLeft)) break;
    TakeRegressionRecord(f, record);
    const ModelDate& d = currentDate_;
    // The year has already passed through RegressionYear, so 97 in the file matches a starting
    // year of 1997.
    found = d.day == s.day && d.hour == s.hour && d.month == s.month && d.year == s.year;
    if (d.day == 1 && (d.hour == 0 || d.hour > 23)) {
      log_ << ".";
      dots = true;
    }
  }
  if (dots) log_ << "[end-entry]";
  if (bytesLeft > 0) {
    f.warnedTruncated = true;
    log_ << "WARNING: regression file " << f.name << " ends with " << static_cast<std::int64_t>(bytesLeft)
         << " bytes that are no whole record; they are not read" << "[end-entry]";
  }
  if (!found) {
    log_ << "FATAL: \nEOF reached: " << f.name << ", date " << s.day << "." << s.month << "." << s.year << ", "
         << s.hour << ". h not found!" << "[end-entry]";
    throw 51;
  }
  f.startPosition = f.recordPosition;
  f.readPosition = std::ftell(file.get());
  if (std::fclose(file.release()) != 0) {
    log_ << "FATAL: error closing " << f.name << "[end-entry]";
    throw 50;
  }
  f.capacity = kRegressionBufferRecords;
  f.buffer.clear();
  // An index beyond the capacity means an empty buffer, so the first call of NextRegressionRecord
  // fills it.
  f.index = f.capacity + 1;
}

void meteointerpol::FillRegressionBuffer(int k) {
  RegressionFileState& f = regressionFiles_[static_cast<std::size_t>(k)];
  CFile file(std::fopen(f.name.c_str(), "rb"));
  if (!file) {
    if (f.text) log_ << "FATAL: \nerror opening file " << f.name << "[end-entry]";
    else log_ << "FATAL: error opening regression file " << f.name << " in binary mode" << "[end-entry]";
    throw 49;
  }
  std::fseek(file.get(), static_cast<long>(f.readPosition), SEEK_SET);
  // Records are counted from 1 and slot 0 stays unused, hence one element more than the capacity.
  f.buffer.resize(static_cast<std::size_t>(f.capacity) + 1);
  std::int64_t index = 0;
  long bytesLeft = 0;
  bool ended = false;
  while (index < f.capacity) {
    RegressionRecord record;
    if (!ReadRegressionRecord(file.get(), f.text, record, bytesLeft)) {
      ended = true;
      break;
    }
    f.buffer[static_cast<std::size_t>(++index)] = record;
  }
  if (bytesLeft > 0 && !f.warnedTruncated) {
    f.warnedTruncated = true;
    log_ << "WARNING: regression file " << f.name << " ends with " << static_cast<std::int64_t>(bytesLeft)
         << " bytes that are no whole record; they are not read" << "[end-entry]";
  }
  if (ended) {
    // The marker always fits, since the loop ends early only while index is below the capacity.
    // With 3 records left it goes to slot 4 and the capacity shrinks to 4.
    f.buffer[static_cast<std::size_t>(++index)] = RegressionRecord{};  // end marker
    f.capacity = index;
    f.buffer.resize(static_cast<std::size_t>(f.capacity) + 1);
  }
  f.index = 1;
  f.readPosition = std::ftell(file.get());
  if (std::fclose(file.release()) != 0) {
    log_ << "FATAL: error closing " << f.name << "[end-entry]";
    throw 50;
  }
}

void meteointerpol::NextRegressionRecord(int k) {
  RegressionFileState& f = regressionFiles_[static_cast<std::size_t>(k)];
  if (k == 1 && method_ != 3) {
    // The date is still that of the previous record. It takes the minute of the end date, so the
    // comparison is decided by the hour and the larger units.
    const ModelDate atEndMinute{endDate_.minute, currentDate_.hour, currentDate_.day, currentDate_.month,
                                currentDate_.year};
    if (MinuteKeyOf(atEndMinute) >= endKey_) {
      endOfData_ = 1;
      return;
    }
  }
  if (endOfData_ != 0) return;
  if (f.index > f.capacity) {
    FillRegressionBuffer(k);
    if (endOfData_ != 0) return;
  }
  // Bound only after a possible refill, because resizing the buffer may move its records.
  const RegressionRecord& r = f.buffer[static_cast<std::size_t>(f.index)];
  // Tests the date as stored, before any shift of the year. The index stays on the marker.
  if (r.year == 0 && r.month == 0 && r.day == 0) {
    currentDate_ = {0, r.hour, 0, 0, 0};
    endOfData_ = 1;
    return;
  }
  TakeRegressionRecord(f, r);
  ++f.index;
}
