#pragma once
// `verdunstungsmodellklasse`: potential, snow and real evapotranspiration.
// Section "[evapotranspiration]".

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/teilmod.h"
#include "framework/zonestat.h"

namespace storagefile {
class StateFiles;
}

class verdunstungsmodellklasse : public teilmodellklasse {
 public:
  // Failures go to error: a thrown code, or 103 for anything else.
  verdunstungsmodellklasse(std::int32_t& error, DiagnosticsLog& log,
                           StatisticsRegistryEntry* registry, std::int32_t registryCapacity,
                           const std::string& sectionName, const SubmodelSettings& settings);
  ~verdunstungsmodellklasse() override;

  // The radiation correction's grid (null when that module is off).
  virtual void SetRadiationCorrectionGrid(double** grid);
  // The snow model's "snowstorage_solid" grid, which the snow evaporation lowers.
  virtual void SetSolidSnowStorageGrid(double** grid);
  // The snow model's method, 0 when it is off.
  virtual void SetSnowMethod(std::int32_t method);
  // The lake part of the named section ("[lake_model]"); needs the ponding
  // storage of the soil model. Throws 28, 211 or 11.
  virtual void InitLakes(const std::string& lakeSection);
  virtual void CalcPotentialET(std::int64_t minute, std::int64_t hour, std::int64_t day,
                               std::int64_t month, std::int64_t year);
  virtual void CalcSnowEvaporation(std::int64_t minute, std::int64_t hour, std::int64_t day,
                                   std::int64_t month, std::int64_t year);
  // subStep: 0 from the application, not used.
  virtual void BeginRealETStep(std::int64_t minute, std::int64_t hour, std::int64_t day,
                               std::int64_t month, std::int64_t year, std::int32_t subStep);
  virtual void RealETSubStep(std::int64_t minute, std::int64_t hour, std::int64_t day,
                             std::int64_t month, std::int64_t year, std::int32_t subStep);
  virtual void EndRealETStep(std::int64_t minute, std::int64_t hour, std::int64_t day,
                             std::int64_t month, std::int64_t year, std::int32_t subStep);
  // The soil store of the TOPMODEL-type soil model, "soil_storage" and
  // "available_soil_moisture"; 33 when either is missing.
  virtual void BindSoilStorage();
  // The real evapotranspiration drawn from that store, once per step after
  // the soil model's step; serial.
  virtual void CalcRealET(std::int64_t minute, std::int64_t hour, std::int64_t day, std::int64_t month,
                          std::int64_t year);
  virtual void FlushStatistics();
  void Release() override;
  // What the method carries from one day to the next (verdunst_state.cpp):
  // appends the section "[evapotranspiration]" to the storage state file
  // (kWriteError when it cannot), or reads it back; a state without it
  // starts cold, with a WARNING. Call ReadState after the set-up.
  void WriteState(const std::string& storageFileName, storagefile::StateFiles* files);
  void ReadState(const std::string& storageFileName);

  // Real roots of x^2 + p x + q = 0: 2 distinct (x1 < x2), 1 double, or 0
  // (both set to 0).
  virtual std::int32_t SolveQuadratic(double& x1, double& x2, double p, double q) const;
  // Over water, hPa; t in deg C.
  virtual double SaturationVapourPressure(double t) const;
  // One vegetation layer of one cell for the day (dayFlag 1) or the night
  // part of the step: returns the layer's transpiration and sets the soil
  // evaporation and the interception evaporation (mm for the part). The
  // accumulators pass the energy down through the layers of the cell.
  virtual double CalcLayerPenmanMonteith(int layer, int row, int column, int dayFlag,
                                         double& soilEvaporation,  // out, mm
                                         double temperature,       // deg C
                                         double share,             // of the step
                                         double& interception,     // out, mm
                                         double& raTop,            // in/out, s/m
                                         double& energyNight,      // in/out, mm
                                         double& energyDay,        // in/out, mm
                                         double sunshine,          // relative, 0..1
                                         double netShortwave,      // Wh/m2 per step
                                         double leafAreaAbove);

  std::int32_t LayerCount() const { return layerCount_; }
  std::int32_t Method() const { return moduleMethod_; }

  // The grid and table groups named in the section, in section order.
  enum OutputGroup : int {
    kPotTranspiration,   // pot_transpiration<l>
    kRealTranspiration,  // real_transpiration<l>
    kPotEvaporation,     // "potential_evaporation"
    kRealEvaporation,    // "real_evaporation"
    kSnowEvaporation,    // "snow_evaporation"
    kPotInterception,    // potential_InterceptionEvap<l>
    kOutputGroupCount
  };

 protected:
  // One group's grid file name with its write code and statistics file with
  // its statistics code.
  struct OutputNames {
    std::string gridName;
    std::int32_t writeCode = 0;
    std::string statFile;
    std::int32_t statCode = 0;
  };
  // A grid this model made and registered; rows are the held rows.
  struct OwnGrid {
    double** rows = nullptr;
    int firstRow = 0;
    int lastRow = -1;
    int slot = 0;
  };
  using Statistics = OwnedZoneTable;
  // Per layer l = 0..L: the grids and tables of the three per-layer groups.
  struct LayerOutputs {
    OwnGrid potTranspiration, realTranspiration, potInterception;
    Statistics potTranspirationTable, realTranspirationTable, potInterceptionTable;
  };
  // The pool slots of the land-use parameter grids of one layer.
  struct LayerInputs {
    int landuse = 0, leafAreaIndex = 0, rootDepth = 0, vegetationCover = 0;
    int canopyResistance = 0, intercepResistance = 0, roughnessLength = 0;
  };

  // Construction (verdunst.cpp, verdunst_settings.cpp, verdunst_grids.cpp).
  void Construct(StatisticsRegistryEntry* registry, std::int32_t registryCapacity);
  void ReadEvapotranspirationSection();
  void ReadMonthlyGroup(std::array<double, 14>& months, const char* parameter, const char* method);
  void ReadCloudinessAndHamonLines();
  void CheckSettings();
  void DetermineSunshineThreshold();
  void CloseControlFile(const std::string& after);
  void CheckAvailableInputs();
  void BindInputGrids();
  void RegisterOutputs(StatisticsRegistryEntry* registry, std::int32_t registryCapacity);
  OwnGrid MakeOwnGrid(double insideValue);
  // Registers the grid in the next free slot from nextSlot_ on.
  void RegisterNext(OwnGrid& grid, const std::string& fileName, const std::string& shortName,
                    std::int32_t writeCode);
  void CreateTable(Statistics& statistics, const std::string& fileName, std::int32_t code,
                   std::int32_t decimals, const std::string& title, const std::string& submodel,
                   StatisticsRegistryEntry* registry, std::int32_t registryCapacity);
  void FreeOwnGrids(bool releaseSlots);
  // Grid data of a slot; null for slot 0.
  double** SlotData(int slot) const;

  // Step (verdunst_step.cpp). The grid rows of a step, fetched once before
  // the cells; null where absent.
  struct StepGrids {
    double** zone = nullptr;
    double** regions = nullptr;
    double** masters = nullptr;  // HRU mode only
    double** temperature = nullptr;
    double** temperatureNight = nullptr;
    double** elevation = nullptr;
    double** albedo = nullptr;
    double** radiation = nullptr;
    double** sunshine = nullptr;
    double** airPressure = nullptr;
    double** vapourPressure = nullptr;
    double** humidity = nullptr;
    double** lakeCodes = nullptr;
    double** ponding = nullptr;
    double** correction = nullptr;
    double** landuse1 = nullptr;
    double** vegetationCover1 = nullptr;
    std::vector<double**> landuse, leafAreaIndex;                          // 0..L
    // Penman-Monteith only.
    std::vector<double**> vegetationCover, canopyResistance, intercepResistance, roughnessLength;  // 0..L
    double** wind = nullptr;
    double** soilResistance = nullptr;     // "SurfaceEvaporationResistance"
    double** multilayerLanduse = nullptr;  // multilayer entry numbers, L > 1
    std::vector<double**> potTranspiration, potInterception, realTranspiration;  // 0..L
    double** potEvaporation = nullptr;
    double** realEvaporation = nullptr;
    double** snowEvaporation = nullptr;
    double** correctedRadiation = nullptr;
    double** cloudiness = nullptr;
    double** sunshineMean = nullptr;
  };
  // Radiation of one cell.
  struct CellRadiation {
    double ratio = 0.0;          // r, actual to clear-sky radiation
    double sunshine = 0.0;       // s, relative sunshine duration
    double netShortwave = 0.0;   // Rsn, Wh/m2 per step
    double corrected = 0.0;      // G, Wh/m2 per step
  };
  void PrepareStep(std::int64_t day, std::int64_t month);
  // What a step does to the daily sunshine mean of each computed cell
  // before the cell's radiation adds to it.
  struct SunshineMeanUpdate {
    enum Kind { kKeep, kClear, kAverage } kind = kKeep;
    std::int32_t count = 0;  // lit steps averaged
    void Apply(double& mean) const {
      if (kind == kClear)
        mean = 0.0;
      else if (kind == kAverage)
        mean = count < 1 ? 0.5 : mean / count;
    }
  };
  // Counts the lit steps of the day and tells the cells' update.
  SunshineMeanUpdate DailySunshineUpdate();
  StepGrids FetchStepGrids();
  // The grids that tell the computed cells, for the state section.
  StepGrids CellSelection() const;
  CellRadiation CellRadiationPart(const StepGrids& g, int r, int c);
  void CellMethodPart(const StepGrids& g, const CellRadiation& radiation, int r, int c);
  // The land-use entry's Hamon factor; 1 without an entry.
  double HamonFactor(double landuseEntry) const;
  void CellPenmanMonteith(const StepGrids& g, const CellRadiation& radiation, int r, int c);
  // A layer takes part at a cell when it has a land use and a leaf area.
  bool LayerPresent(const StepGrids& g, int layer, int r, int c) const {
    const auto l = static_cast<std::size_t>(layer);
    return g.landuse[l][r][c] != nodata_ && g.leafAreaIndex[l][r][c] != nodata_;
  }
  // The light extinction k and the leaf-area scale m of the cell's canopy.
  std::pair<double, double> CanopyShape(const StepGrids& g, int r, int c) const;
  void CopyResponseUnitMasters(const StepGrids& g);
  // Members of response units take these grids' values of their master.
  void CopyFromMasters(const StepGrids& g, const std::vector<double**>& grids);
  // Index of the cell's zone in the tables; -1 outside the zone list.
  int ZoneIndexOf(const StepGrids& g, int r, int c) const;
  bool ComputedCell(const StepGrids& g, int r, int c) const {
    return IsOwnBasinCell(g.zone, nodata_, g.regions, processNumber_, r, c) &&
           (g.masters == nullptr || g.masters[r][c] != nodata_);
  }
  // Glacier share of the cell, 0..1; 0 without a glacier grid.
  double GlacierFraction(int r, int c) const;
  // Snow and real evapotranspiration (verdunst_real.cpp).
  void SnowEvaporationOfCell(const StepGrids& g, double** glacierStorage, double** glacierEvaporation, int r,
                             int c);
  // The potential rates' tables, prepared for the threads of a cell loop.
  struct StepTables {
    std::vector<zonalstatistic*> all;  // transpiration, interception of layer l at 2 l, then the rest
    int layers = 0;                    // layers with tables of their own
    zonalstatistic* potEvaporation = nullptr;
    zonalstatistic* radiation = nullptr;
    zonalstatistic* cloudiness = nullptr;
  };
  StepTables PrepareStepStatistics();
  // Adds the own basin cells of row r on the given thread.
  void AddRowStatistics(const StepGrids& g, const StepTables& t, int thread, int r) const;
  void StoreStepOutputs(std::int64_t minute, std::int64_t hour, std::int64_t day, std::int64_t month,
                        std::int64_t year);
  void ResetRealTables();
  void StoreRealOutputs(std::int64_t minute, std::int64_t hour, std::int64_t day, std::int64_t month,
                        std::int64_t year);
  // The real evapotranspiration of one cell from the soil store
  // (verdunst_soilstore.cpp).
  // filling: share of the capacity (mm), lowered by the draws.
  void SoilStoreCell(const StepGrids& g, double& filling, double capacity, double** interception, int r, int c);
  // A lake cell whose pond serves the demand before the soil store.
  bool PondServes(const StepGrids& g, int r, int c) const;
  bool LakeWithWater(const StepGrids& g, int r, int c) const {
    return g.lakeCodes != nullptr && g.ponding != nullptr && g.lakeCodes[r][c] > 0.0 && g.ponding[r][c] > 0.0;
  }

  // Settings of the section. `method` is the base's moduleMethod_.
  std::int32_t layerCount_ = 1;             // L
  std::array<double, 14> hamonPEC_{};       // `hamonPEC`, 0 = December, 13 = January
  std::array<double, 14> haudeFactor_{};    // `haudeFactor`, same layout
  double coastFactor_ = 0.0;                // `coastFactor`, fk of Wendling
  std::array<OutputNames, kOutputGroupCount> outputs_{};
  std::string rgexStatFile_;                // `rgexStatFile`
  std::int32_t rgexStatCode_ = 0;
  std::array<double, 4> radiationCoeff_{};  // `radiationCoeff` a0..a3
  std::array<double, 4> CS_{};              // `CS`
  double transmissivityBase_ = 0.0, transmissivityAmplitude_ = 0.0;
  double amplitudeScaleHeight_ = 0.0;               // m
  std::array<double, 14> monthlyAmplitude_{};       // K, layout of hamonPEC_
  double amplitudeFractionDay_ = 0.0, amplitudeFractionNight_ = 0.0;
  double annualVariability_ = 0.0;
  std::string cloudinessStatFile_;
  std::int32_t cloudinessStatCode_ = 0;
  double HamonCorrectionOpenWater_ = 1.0;

  // Derived.
  double sunshineThreshold_ = 0.0;  // r0
  double sigmaStep_ = 0.0;          // Stefan-Boltzmann constant times the step in hours
  bool snowEvaporationFirstCall_ = true;
  // The snow model's glacier grids, bound at the first snow evaporation.
  int glacierEvaporationSlot_ = 0, glacierStorageSlot_ = 0;
  bool glacierWithoutSnowGridsLogged_ = false;
  int interceptionSlot_ = 0;  // "interception_evaporation0" once found
  // "ETR2ETP", which the soil model creates for the irrigation after this
  // model was built; written at the end of every real step once found.
  int ratioSlot_ = 0;
  // The TOPMODEL soil store: filling (share) and capacity (mm).
  int soilStorageSlot_ = 0, soilCapacitySlot_ = 0;
  std::int32_t daylightStepCount_ = 0;
  bool sunshineAccumulating_ = false;
  StepGrids step_;  // of the current step, fixed before its cell loop
  std::vector<double> cosZenith_;  // of the lit sub-intervals of the step, from index 1
  std::int32_t subIntervalCount_ = 0;
  double subIntervalLength_ = 0.0;  // hours
  double transmissivity_ = 0.0;     // clear-sky, of the day
  bool dark_ = false;               // no radiation is derived in this step
  std::int64_t dayOfYear_ = 0;
  double dailyAmplitude_ = 0.0;  // K
  double annualTerm_ = 0.0;
  // Month lengths of the model time: February from the end year.
  std::array<std::int32_t, 13> modelMonthLengths_{0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

  // Lakes ("[lake_model]").
  std::int32_t lakeSwitch_ = 0;
  std::int32_t lakeInitMethod_ = 0;
  double Albedo_OpenWater_ = 0.0;
  double z0_OpenWater_ = 0.0;  // m
  int lakeCodesSlot_ = 0, pondingSlot_ = 0;

  // Which optional inputs exist.
  bool hasTemperature_ = false, hasVapourPressure_ = false, hasHumidity_ = false, hasWind_ = false;
  bool hasSunshine_ = false, hasRadiation_ = false, hasAirPressure_ = false, netRadiation_ = false;
  // Input slots (0: none).
  int temperatureSlot_ = 0, temperatureNightSlot_ = 0, elevationSlot_ = 0, multilayerLanduseSlot_ = 0;
  int windSlot_ = 0, soilEvaporationResistanceSlot_ = 0, albedoSlot_ = 0;
  int radiationSlot_ = 0, sunshineSlot_ = 0, vapourPressureSlot_ = 0, humiditySlot_ = 0, airPressureSlot_ = 0;
  int glacierSlot_ = 0;
  std::vector<LayerInputs> layerInputs_;  // 1..L
  double** radiationCorrectionGrid_ = nullptr;  // not owned
  double** solidSnowStorageGrid_ = nullptr;     // not owned
  std::int32_t snowMethod_ = 0;

  // Own grids and tables.
  std::vector<LayerOutputs> layers_;  // 0..L
  OwnGrid potEvaporation_, realEvaporation_, snowEvaporation_, correctedRadiation_, cloudiness_, sunshineMean_;
  Statistics potEvaporationTable_, realEvaporationTable_, snowEvaporationTable_, radiationTable_, cloudinessTable_;
  int nextSlot_ = 0;
  ResponseUnitMasters unitMasters_;
  bool unitMastersFound_ = false;
};

// The layer's file name: "_Layer_<layer>" before the last '.', or appended
// when the name has none.
std::string LayerFileName(const std::string& name, int layer);
