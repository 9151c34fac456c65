#pragma once
// The tracer definitions of a run: the [substance_transport] section of the
// preprocessed control file read into a table of tracer descriptors that the
// application hands to every sub-model carrying tracers.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/modelobj.h"
#include "framework/tracerdesc.h"

class tracer_ini_class : public modelobject {
 public:
  // Never throws: err is 0 on success, else the failure code, whose FATAL
  // entry is already logged (28 file not opened, 17 section or count, 58 too
  // many tracers, 59 names not unique, 56 malformed tracer line, 11 file not
  // closed, 103 anything else). On success count and table receive the tracer
  // count and rows 0..count (row 0 unused; null when the count is 0); on
  // failure both stay as they were. The rows stay owned by this object.
  tracer_ini_class(std::int32_t& err, DiagnosticsLog& log, const std::string& controlFileName,
                   std::int32_t& count, TracerDescriptor*& table, const ModelObjectSettings& settings);

  // Frees the tracer rows, then the base.
  void Release() override;

  std::int32_t TracerCount() const { return tracerCount_; }
  TracerDescriptor* Table() { return table_.empty() ? nullptr : table_.data(); }

 private:
  void ReadSection(const std::string& controlFileName);
  // Fills row i from one tracer line; throws the code after logging.
  void ReadTracerLine(std::string_view line, std::int32_t i);
  // Reads "key = number" (min_conc, soilini, gwini) and returns the number.
  double ReadConcentration(std::string_view line, std::string_view key, std::int32_t i,
                           std::string_view unreadableEnd);
  void ReadMaxConcentration(std::string_view line, std::int32_t i, double& maxConc);
  void ReadHalfTime(std::string_view line, std::int32_t i, double& halfTime);
  // Reads the value after one of the exact forms "statcode =" ... "gridext =".
  std::int32_t ReadCode(std::string_view line, std::string_view key, std::int32_t i);
  std::string ReadText(std::string_view line, std::string_view key, std::int32_t i);
  // Offset just past the first '=' after the key word at offset key.
  std::size_t ValueAfterEquals(std::string_view line, std::size_t key, std::string_view word,
                               std::int32_t i);
  // Offset just past the '=' of the exact form key + " =".
  std::size_t FindExactFormOrFail(std::string_view line, std::string_view key, std::int32_t i);
  [[noreturn]] void FailKeyMissing(std::string_view key, std::int32_t i);
  [[noreturn]] void FailUnreadable(std::string_view key, std::int32_t i);

  std::int32_t tracerCount_ = 0;
  // count + 1 rows; the sub-models keep pointers into it, so it is sized once.
  std::vector<TracerDescriptor> table_;
};
