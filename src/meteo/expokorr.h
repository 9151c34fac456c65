#pragma once
// `expokorrklasse`: the radiation correction for slope, aspect and terrain
// shadow. Section "[radiation_correction]". Once every N steps it follows the
// sun through X sub-steps, casts the terrain shadow of the elevation model and
// sets per cell the ratio of clear-sky direct radiation on the slope to that on
// the horizontal, and from it an exposure-corrected temperature.

#include <cstdint>
#include <string>
#include <vector>

#include "framework/teilmod.h"

class expokorrklasse : public teilmodellklasse {
 public:
  // Failures go to error: a thrown code, or 103 for anything else; the
  // constructor never throws.
  expokorrklasse(std::int32_t& error, DiagnosticsLog& log, StatisticsRegistryEntry* registry,
                 std::int32_t registryCapacity, const std::string& sectionName,
                 const SubmodelSettings& settings);
  ~expokorrklasse() override;

  virtual void CalcRadiationCorrection(std::int64_t minute, std::int64_t hour, std::int64_t day,
                                       std::int64_t month, std::int64_t year);
  // The "radiation_correction" grid; null unless the module switch is 1.
  virtual double** GetRadiationCorrectionGrid();
  void Release() override;
  // With a correction computed every N > 1 steps: appends the section
  // "[radiation_correction_state]" (the steps since the last computation,
  // the horizontal sum and per computed cell the correction and Ieff_max;
  // kWriteError when it cannot), or reads it back; a state without it
  // computes anew at the first step, with a WARNING.
  void WriteState(const std::string& storageFileName, storagefile::StateFiles* files);
  void ReadState(const std::string& storageFileName);

  std::int32_t method() const { return method_; }

 protected:
  // A grid this object made, over the held rows, and its pool slot.
  struct OwnGrid {
    double** rows = nullptr;
    int slot = 0;
  };
  // The sun in one sub-step.
  struct SubStepSun {
    bool dark = true;
    double azimuth = 0.0;    // radians from north, clockwise
    double elevation = 0.0;  // radians
    double zenith = 0.0;     // radians
    double cosZenith = 1.0;
    double beam = 0.0;  // clear-sky direct radiation normal to the beam over the lit part, Wh/m2
  };

  // Construction (expokorr.cpp).
  void Construct();
  void ReadSection();
  void CloseControlFile();
  void BindInputGrids();
  // The first free slot; none is "no free grid left" and 12.
  int FreeSlotOrStop();
  // A grid of the held rows: 0 in the model area, nodata elsewhere.
  OwnGrid MakeGrid(int slot, const std::string& fileName, const std::string& shortName, std::int32_t writeCode);
  std::pair<int, int> RowsOf(const std::string& shortName) const;
  void FreeOwnGrids(bool releaseSlots);
  bool CarriesState() const;

  // The step (expokorr_step.cpp).
  // The night temperature grid to keep this step's temperature in; null
  // without one.
  double** NightTemperatureCopy() const;
  void CopyNightTemperature();
  // Clears the sums; keeps the night temperature in the same pass.
  void StartComputation();
  // The sub-step of the given length (hours) around middle (clock hours),
  // with sunrise and sunset in [0, 24).
  SubStepSun SunOfSubStep(std::int64_t day, std::int64_t month, double sunrise, double sunset, double middle,
                          double hours);
  void ClearShadow();
  void CastShadowOnRoot(const SubStepSun& sun);
  void AccumulateSubStep(const SubStepSun& sun);
  void FinishComputation();
  // "corr_temperature" on every computed cell from the current temperature,
  // the kept correction and the kept horizontal sum; copyNight keeps the
  // night temperature in the same pass.
  void CorrectTemperature(bool copyNight);
  bool CorrectsTemperature() const;
  // The cells this process computes: its own, in the model area and, in
  // response-unit mode, master cells. Plain pointers, for the cell loops.
  struct ComputedCells {
    double** zone = nullptr;
    double nodata = 0.0;
    double** regions = nullptr;  // null: no division
    int process = 0;
    double** masters = nullptr;  // null: no response units
    bool operator()(int r, int c) const {
      return IsOwnBasinCell(zone, nodata, regions, process, r, c) && (masters == nullptr || masters[r][c] != nodata);
    }
  };
  ComputedCells Computed() const;
  // visit(r, c, computed) for every cell of the own rows inside their column
  // ranges, in parallel over rows; visit must write only cell (r, c).
  template <typename Visit>
  void ForOwnRowCells(Visit visit) const {
    const ComputedCells computed = Computed();
    const ColumnRange* const ranges = rowColumnRange_;
    const int first = firstOwnRow_, last = lastOwnRow_, ncols = ncols_;
#pragma omp parallel for schedule(runtime)
    for (int r = first; r <= last; ++r) {
      const ColumnRange range = ColumnsOf(ranges, r, ncols);
      for (int c = range.first; c <= range.last; ++c) visit(r, c, computed(r, c));
    }
  }

  // Settings, in section order.
  std::int32_t method_ = 2;  // 1 shadow, 2 shadow and temperature, 3 neither, 4 temperature only
  std::string tkorrFileName_;
  std::int32_t tkorrWriteCode_ = 0;
  double tkorrScaling_ = 0.0;  // k, K per unit of ln(correction)
  std::string exkorrFileName_;
  std::int32_t exkorrWriteCode_ = 0;
  std::string shapeFileName_;
  std::int32_t shapeWriteCode_ = 0;
  std::int32_t stepInterval_ = 1;  // N: computed on every N-th call
  std::int32_t splitCount_ = 1;    // X: sub-steps per model step

  // Bound inputs (pool slots; 0 when absent).
  int elevationSlot_ = 0;
  int aspectSlot_ = 0;  // degrees clockwise from north
  int slopeSlot_ = 0;   // degrees
  int sunshineSlot_ = 0;  // relative sunshine duration 0..1
  int temperatureSlot_ = 0;  // deg C

  // Own grids.
  OwnGrid correction_;        // "radiation_correction", ratio 0..5
  OwnGrid shadow_;            // "Shadow", 1 shaded
  OwnGrid ieffMax_;           // "Ieff_max", Wh/m2
  OwnGrid corrTemperature_;   // "corr_temperature", deg C
  OwnGrid nightTemperature_;  // "temperature_night", deg C

  // State.
  std::int32_t stepCounter_ = 0;
  double flatSum_ = 0.0;  // clear-sky direct radiation on the horizontal over the computation, Wh/m2
  bool castsShadow_ = false;
  std::vector<std::uint16_t> shadowMarks_;  // the shadow threads' marks: one grid
};

// The terrain shadow of one sun position over a whole grid (rows 1..nrows from
// north, columns 1..ncols from west): integer line walks from the two edges
// that face the sun, away from it. shadowOut gets 1 where the shadow line
// passes above the cell, 0 where it does not; cells outside the model area
// (zone at or below nodata) and the start cells keep their value.
void CastTerrainShadow(double** elevation, double** zone, int nrows, int ncols, double cellsize,
                       double azimuth,         // radians from north, clockwise
                       double elevationAngle,  // radians above the horizon
                       double** shadowOut, double nodata = -9999.0);
// The same, its rays spread over the threads, which share one grid of marks
// kept between calls (whatever the thread count); the result does not depend
// on the threads. With clearModelArea the model-area cells that no ray
// marks get 0 instead of keeping their value (no pass of its own before).
void CastTerrainShadow(double** elevation, double** zone, int nrows, int ncols, double cellsize, double azimuth,
                       double elevationAngle, double** shadowOut, double nodata, std::vector<std::uint16_t>& marks,
                       bool clearModelArea = false);
