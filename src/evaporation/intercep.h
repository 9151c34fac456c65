#pragma once
// `interzeptionsmodellklasse`: interception per vegetation layer, with the
// snow canopy model for methods above 20. Section "[interception_model]".

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "evaporation/intercep_stack.h"
#include "framework/teilmod.h"
#include "framework/zonestat.h"

namespace storagefile {
class StateFiles;
}

class interzeptionsmodellklasse : public teilmodellklasse {
 public:
  // Failures go to error: a thrown code, or 103 for anything else.
  interzeptionsmodellklasse(std::int32_t& error, DiagnosticsLog& log,
                            StatisticsRegistryEntry* registry, std::int32_t registryCapacity,
                            const std::string& sectionName, const SubmodelSettings& settings);
  ~interzeptionsmodellklasse() override;

  // The method when the module is on, else 0.
  virtual std::int32_t GetMethod() const;
  // The snow model's rain/snow split for methods above 10: "transzone" (half
  // width of the transition range, K) and "T0R" (threshold temperature, deg C).
  void SetSnowSplit(double transzone, double t0r);
  virtual void CalcInterception(std::int64_t minute, std::int64_t hour, std::int64_t day,
                                std::int64_t month, std::int64_t year);
  virtual void FlushStatistics();
  void Release() override;
  // The snow canopy's air temperatures of the last day, which its long-term
  // temperature averages (intercep_state.cpp): appends the section
  // "[interception_model]" to the storage state file (kWriteError when it
  // cannot), or reads it back; a state without it starts with an empty
  // history, with a WARNING. Nothing happens without the snow canopy.
  void WriteState(const std::string& storageFileName, storagefile::StateFiles* files);
  void ReadState(const std::string& storageFileName);
  // The base set-up, then each tracer's incoming concentration from the
  // snow model, else the irrigation, else the input.
  void InitModuleTracers(std::int32_t& err, std::int32_t count, TracerDescriptor* rows,
                         StatisticsRegistryEntry* registry, std::int32_t capacity) override;
  void ReleaseTracerGrids() override;

  std::int32_t LayerCount() const { return layerCount_; }

  // The per-layer families: stem of the short name and of the table title.
  enum Family : int { kThroughfall, kEvaporation, kStorage, kFamilyCount };
  // The snow canopy grids (m > 20) and the energy balance grids (m > 30) in
  // registration order.
  enum CanopyGrid : int {
    kCanopyLoad,
    kCanopyAlbedo,
    kCanopyAge,
    kCanopySublimation,
    kCanopyUnloadSolid,
    kCanopyUnloadLiquid,
    kCanopyTemperature,
    kCanopyHumidity,
    kCanopyRadiation,
    kCanopyWind,
    kCanopyLongwave,
    kEnergyBalance,
    kCanopyTemperatureK,
    kCanopyTemperatureOld,
    kCanopyAirDifference,
    kCanopyGridCount
  };

 protected:
  // A grid file name with its write code and a statistics file with its code.
  struct OutputNames {
    std::string gridName;
    std::int32_t writeCode = 0;
    std::string statFile;
    std::int32_t statCode = 0;
  };
  // A grid this model made or read and registered.
  struct OwnGrid {
    double** rows = nullptr;
    int firstRow = 0;
    int lastRow = -1;
    int slot = 0;
  };
  using Statistics = OwnedZoneTable;
  struct Layer {
    std::array<OutputNames, kFamilyCount> names;
    std::array<OwnGrid, kFamilyCount> grids;
    std::array<Statistics, kFamilyCount> tables;
  };
  // Pool slots of one layer's inputs (0: none).
  struct LayerInputs {
    int landuse = 0, leafAreaIndex = 0, vegetationCover = 0, roughnessLength = 0;
    int canopyResistance = 0, intercepResistance = 0;
    int potTranspiration = 0, potInterception = 0, realTranspiration = 0;
  };

  void Construct(StatisticsRegistryEntry* registry, std::int32_t registryCapacity);
  void ReadInterceptionSection();
  void BindInputGrids();
  void RegisterLayerGrids(StatisticsRegistryEntry* registry, std::int32_t registryCapacity);
  void RegisterCanopyGrids(StatisticsRegistryEntry* registry, std::int32_t registryCapacity);
  // nodata outside the domain, insideValue inside.
  OwnGrid MakeOwnGrid(double insideValue);
  // The grid file read over the held rows, process 0 keeping all rows.
  OwnGrid ReadOwnGrid(const std::string& fileName);
  // Into the next free slot from nextSlot_ on.
  void RegisterNext(OwnGrid& grid, const std::string& fileName, const std::string& shortName,
                    std::int32_t writeCode);
  void CreateTable(Statistics& statistics, const OutputNames& names, const std::string& title,
                   StatisticsRegistryEntry* registry, std::int32_t registryCapacity);
  [[noreturn]] void PoolFull();
  void FreeOwnGrids(bool releaseSlots);
  double** SlotData(int slot) const;

  // Step (intercep_step.cpp). The grid rows of a step; null where absent.
  struct StepGrids {
    double** zone = nullptr;
    double** regions = nullptr;
    double** inputWater = nullptr;
    double** glacier = nullptr;
    // The dynamic glaciers keep the water of their share in a snow cover of
    // their own: the input here is the rest of the cell's alone.
    bool glacierOwnSnow = false;
    double** temperature = nullptr;
    double** humidity = nullptr;
    double** radiation = nullptr;
    double** wind = nullptr;
    double** cloudiness = nullptr;
    double** elevation = nullptr;
    double** snowAlbedo = nullptr;
    double** snowStorage = nullptr;
    double** snowSurfaceTemperature = nullptr;
    std::vector<double**> landuse, leafAreaIndex, vegetationCover, roughness;     // 1..n
    std::vector<double**> canopyResistance, intercepResistance;                  // 1..n
    std::vector<double**> potTranspiration, potInterception;                     // 0..n
    std::vector<double**> storage, evaporation, throughfall;                     // 0..n
    std::array<double**, kCanopyGridCount> canopy{};
  };
  StepGrids FetchStepGrids();
  void PushTemperature();
  void CalcCell(const StepGrids& g, int r, int c);
  // The storages hold their water per area of the cell's free share: when
  // the glaciers change the share, the water stays with the free share.
  // glacierShareBefore_ holds the share of each own cell at its last step
  // (own rows, row-major).
  void KeepStoredWaterOfShare(const StepGrids& g, int r, int c, double glacier);
  std::vector<double> glacierShareBefore_;
  // The layer sums a canopy cell hands to its snow canopy record.
  struct LayerSums {
    double leafArea = 0.0;
    double largestRoughness = 0.0;  // m
    double smallestCanopyResistance = 3000.0, smallestIntercepResistance = 3000.0;  // s/m
    double largestStorage = 0.0;  // mm
  };
  // The snow canopy (and with m > 30 its energy balance) of a cell whose
  // vegetation passes the thresholds, written to the canopy grids.
  void RunCanopyCell(const StepGrids& g, int r, int c, double P, const LayerSums& sums);
  // The canopy grids of a cell without a modelled canopy.
  void PassCanopyThrough(const StepGrids& g, int r, int c, double P);
  // The one-layer storage's tracers: mixing in the volume caught, the
  // spill into the throughfall, throughfall masses to concentrations, and
  // the cell's zone sums.
  void MixTracersIn(int r, int c, double storage, double volume, double throughfall);
  void SpillTracers(int r, int c, double storage, double spill, double throughfall);
  void FinishTracerThroughfall(int r, int c, double throughfall);
  void AddTracerSums(int r, int c, int zone, double storage);
  // Storage capacity of a layer, mm.
  double LayerCapacity(double landuseCode, double leafAreaIndex) const;
  // Draws the layer's interception evaporation from its storage by the
  // method's units digit, lowering the potential transpiration of the layer
  // and of the cell.
  void EvaporateFromStorage(double& storage, double& evaporation, double& potTranspiration, double& potTotal,
                            double potInterception) const;

  std::int32_t layerCount_ = 1;  // n
  double maximumWaterLayer_ = 0.0;  // mm per unit of leaf area index
  std::int32_t readGrid_ = 0;
  double minimumLAI_ = 0.0;
  double minimumZ0_ = 0.0;  // m
  double LAIScaling_ = 0.0;
  double transzone_ = 0.0;  // K
  double t0r_ = 0.0;        // deg C
  bool snowCanopy_ = false, energyBalance_ = false;
  std::array<std::int64_t, 5> lastStep_{-1, -1, -1, -1, -1};  // minute, hour, day, month, year

  std::vector<Layer> layers_;              // 0..n
  std::vector<LayerInputs> layerInputs_;   // 0..n (layer parameters from 1)
  std::array<OutputNames, kCanopyGridCount> canopyNames_{};
  std::array<OwnGrid, kCanopyGridCount> canopyGrids_{};
  std::array<Statistics, kCanopyGridCount> canopyTables_{};
  std::unique_ptr<GridStack> temperatureHistory_;

  int inputWaterSlot_ = 0, elevationSlot_ = 0, glacierSlot_ = 0;
  int temperatureSlot_ = 0, radiationSlot_ = 0, windSlot_ = 0, humiditySlot_ = 0, cloudinessSlot_ = 0;
  int snowAlbedoSlot_ = 0, snowStorageSlot_ = 0, snowSurfaceTemperatureSlot_ = 0;
  int nextSlot_ = 0;
};
