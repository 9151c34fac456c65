#pragma once
// `meteointerpol`: one meteorological input (a variable named in
// [meteo_names]) interpolated onto the model grid once per step. Its first
// input sets the pace of the run.

#include <cstdint>
#include <string>

#include "framework/teilmod.h"

struct StatisticsRegistryEntry;

class meteointerpol : public modelobject {
 public:
  // name: the input's section name; poolSlot: the first free pool slot, which
  // receives the result grid. A failure is stored in error and thrown again.
  // Inputs are not part of this build yet: construction always fails with 1.
  meteointerpol(std::int32_t& error, DiagnosticsLog& log, StatisticsRegistryEntry* registry,
                std::int32_t registryCapacity, const std::string& name, std::int32_t poolSlot,
                double minToIntEnd, const SubmodelSettings& settings);

  virtual void SetStationWarnings(std::int32_t on);
  virtual void SetMinToIntEndHours(double hours);
  virtual void CurrentRecordDate(std::int64_t& minute, std::int64_t& hour, std::int64_t& day,
                                 std::int64_t& month, std::int64_t& year);
  virtual void Interpolate(std::int64_t minute, std::int64_t hour, std::int64_t day,
                           std::int64_t month, std::int64_t year);
  // Advances every data file to its next record.
  virtual void ReadNextDate();
  // Nonzero once the data have ended.
  virtual std::int32_t AtEndOfData();
  // The current record becomes the last one.
  virtual void StopAtCurrentDate();
  virtual void FlushStatistics();
  // Back to the start record (SpinUp repetition).
  virtual void RewindInputs();
  // Methods 10 and 11 only; the application passes 0.
  virtual void RegressFromStations(std::int32_t unused);
  virtual void WriteResultGrid();
  void Release() override;

  // Interpolation method 1..12.
  std::int32_t method() const { return method_; }

 protected:
  // A stand-in input for tests: built without reading anything.
  meteointerpol(DiagnosticsLog& log, const std::string& name, const SubmodelSettings& settings);

  std::string name_;
  std::int32_t method_ = 0;
  std::int32_t resultSlot_ = 0;
  std::int32_t stationWarnings_ = 0;
};
