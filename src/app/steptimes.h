#pragma once
// Wall-clock time of each process model within the steps of a run, for the
// speed figures of large basins. A mark charges the time since the previous
// mark to one model: two clock reads per model and step, nothing per cell.

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace richards {

enum class StepModel : std::size_t {
  kMeteo,  // station regression, corrections and interpolation
  kParameters,
  kRadiation,
  kEvapotranspiration,
  kIrrigation,
  kInterception,
  kSnow,
  kSiltingUp,
  kUnsatZone,
  kSurfaceRouting,
  kGroundwater,
  kRouting,
  kOutput,  // grids, statistics and point time series
  kCount
};

class StepTimes {
 public:
  using Clock = std::chrono::steady_clock;

  void BeginStep() {
    last_ = Clock::now();
    ++steps_;
  }
  void Charge(StepModel model) {
    const Clock::time_point now = Clock::now();
    seconds_[static_cast<std::size_t>(model)] += std::chrono::duration<double>(now - last_).count();
    last_ = now;
  }
  using ModelSeconds = std::array<double, static_cast<std::size_t>(StepModel::kCount)>;
  const ModelSeconds& Seconds() const { return seconds_; }
  std::int64_t Steps() const { return steps_; }

  std::string Summary() const { return Summary(steps_, seconds_); }
  // "steps 72, seconds: meteo 0.0123, parameters ..., total 0.1": one line,
  // names without blanks, so that scripts can take it apart.
  static std::string Summary(std::int64_t steps, const ModelSeconds& seconds) {
    static constexpr const char* kNames[] = {"meteo",   "parameters",      "radiation",   "evapotranspiration",
                                             "irrigation", "interception", "snow",        "silting_up",
                                             "unsat_zone", "surface_routing", "groundwater", "routing",
                                             "output"};
    static_assert(std::size(kNames) == static_cast<std::size_t>(StepModel::kCount));
    std::string text = "steps " + std::to_string(steps) + ", seconds:";
    double total = 0.0;
    char number[32];
    for (std::size_t i = 0; i < seconds.size(); ++i) {
      std::snprintf(number, sizeof number, "%.6f", seconds[i]);
      text += std::string(i == 0 ? " " : ", ") + kNames[i] + " " + number;
      total += seconds[i];
    }
    std::snprintf(number, sizeof number, "%.6f", total);
    return text + ", total " + number;
  }

 private:
  Clock::time_point last_{};
  ModelSeconds seconds_{};
  std::int64_t steps_ = 0;
};

}  // namespace richards
