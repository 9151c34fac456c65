#pragma once
// `infiltrationsmodellklasse`: the one soil object of the TOPMODEL program.
// Before each step of the TOPMODEL soil model it splits every cell's water
// input by a time-to-ponding rule into what infiltrates and an excess; a
// macropore share of the excess still reaches the soil. The excess goes to
// "infiltration_excess", which the soil step adds to the direct flow, and a
// saturation marker to "infiltration_saturation".

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "topmodel/bodenmod.h"

// One cell's split of the water input P (mm per step) with the conductivity
// K (mm per step), the fillable pore volume B, the suction psi (mm), the
// macropore share p and the marker of the previous step.
struct InfiltrationSplit {
  double waterInput = 0.0;  // what enters the soil
  double excess = 0.0;      // E
  double marker = 0.0;      // 1 when the surface saturated in the step
};
InfiltrationSplit SplitWaterInput(double p, double k, double b, double psi, double macroporeShare,
                                  double markerBefore);

class infiltrationsmodellklasse : public bodenmodellklasse {
 public:
  // The base reads "[soil_model]", this class the section "[name]". Failures
  // go to error; the constructor never throws.
  infiltrationsmodellklasse(std::int32_t& error, DiagnosticsLog& log, StatisticsRegistryEntry* registry,
                            std::int32_t registryCapacity, const std::string& name,
                            const SubmodelSettings& settings);
  ~infiltrationsmodellklasse() override;

  // The infiltration stage, then the soil model's step.
  virtual void InfiltrationTimestep(std::int64_t minute, std::int64_t hour, std::int64_t day,
                                    std::int64_t month, std::int64_t year);
  void TopmodelTimestep(std::int64_t minute, std::int64_t hour, std::int64_t day, std::int64_t month,
                        std::int64_t year) override {
    InfiltrationTimestep(minute, hour, day, month, year);
  }
  void FlushStatistics() override;
  void Release() override;

 protected:
  void ConstructInfiltration(const std::string& name, StatisticsRegistryEntry* registry,
                             std::int32_t registryCapacity);
  void ReadInfiltrationSection(StatisticsRegistryEntry* registry, std::int32_t registryCapacity);
  void CreateMarkedGrid(const NamedOutput& output, const char* shortName, OwnGrid& grid);
  void LogInfiltrationProgress(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year);
  void StepInfiltration();
  void FreeInfiltrationGrids(bool releaseSlots);
  // The saturation marker carries on to the next step: the cells that
  // saturated, at the end of the soil section of the storage state file.
  bool WriteStageState(std::FILE* out) override;
  void ReadSaturationMarker();
  std::vector<std::pair<int, int>> SaturatedCells() const;

  std::string infiltrationName_;
  // 0 off, 1 on; above 1 the grids and the table exist but stay at 0.
  std::int32_t infiltrationSwitch_ = 0;
  NamedOutput excessOutput_, markerOutput_, excessTable_;
  double macroporeShare_ = 0.0;
  int fillablePorositySlot_ = 0;
  OwnGrid excess_, marker_;
  Statistics excessStatistics_;
  int glacierSlot_ = 0;             // "ice_firn", 0 when absent
  std::vector<double> suction_;     // psi by soil table entry, mm
  std::vector<std::pair<int, int>> saturatedCells_;  // kept for the state once the grids are freed
};
