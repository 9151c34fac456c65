#pragma once
// A meteorological input that reads its records from a list of dates, and
// an application built with such inputs: runs of the time loop without data
// files.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/modapuzr.h"
#include "meteo/meteoint.h"

namespace {

class RecordedInput : public meteointerpol {
 public:
  // calls receives "stop", "rewind" and "flush" with the input's name.
  RecordedInput(DiagnosticsLog& log, const std::string& name, const SubmodelSettings& settings,
                std::vector<ModelDate> records, std::vector<std::string>& calls)
      : meteointerpol(log, name, settings), records_(std::move(records)), calls_(calls) {
    last_ = static_cast<std::ptrdiff_t>(records_.size());
  }
  void CurrentRecordDate(std::int64_t& minute, std::int64_t& hour, std::int64_t& day, std::int64_t& month,
                         std::int64_t& year) override {
    const std::size_t at = next_ < 0 ? 0 : static_cast<std::size_t>(next_);
    const ModelDate& d = records_[std::min(at, records_.size() - 1)];
    minute = d.minute, hour = d.hour, day = d.day, month = d.month, year = d.year;
  }
  // Nothing to interpolate onto: the time loop's tests look at the dates.
  void Interpolate(std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::int64_t) override {}
  void ReadNextDate() override { ++next_; }
  std::int32_t AtEndOfData() override { return next_ >= last_ ? 1 : 0; }
  void StopAtCurrentDate() override {
    last_ = next_ + 1;
    calls_.push_back("stop " + name_);
  }
  // Like the files: the next record taken is the start record.
  void RewindInputs() override {
    next_ = -1;
    calls_.push_back("rewind " + name_);
  }
  void FlushStatistics() override { calls_.push_back("flush " + name_); }

 private:
  std::vector<ModelDate> records_;
  std::ptrdiff_t next_ = 0, last_ = 0;
  std::vector<std::string>& calls_;
};

// An application whose inputs all read the same records.
class RecordedApplication : public richards::ModellApplication {
 public:
  RecordedApplication(std::vector<ModelDate> records, std::vector<std::string>& calls)
      : records_(std::move(records)), calls_(calls) {}

 protected:
  std::unique_ptr<meteointerpol> CreateMeteoInput(std::int32_t& error, DiagnosticsLog& log,
                                                  StatisticsRegistryEntry*, std::int32_t, const std::string& name,
                                                  std::int32_t, double, const SubmodelSettings& settings) override {
    error = 0;
    return std::make_unique<RecordedInput>(log, name, settings, records_, calls_);
  }

 private:
  std::vector<ModelDate> records_;
  std::vector<std::string>& calls_;
};

// count hourly records from hour 0 of 1 January 2000 on.
inline std::vector<ModelDate> Hours(int count) {
  std::vector<ModelDate> dates;
  for (int h = 0; h < count; ++h) dates.push_back({0, h % 24, 1 + h / 24, 1, 2000});
  return dates;
}

}  // namespace
