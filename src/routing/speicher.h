#pragma once
// `SP_class`: one reservoir of a routing element. Without lake cells it is a
// bucket with a fixed surface area; with lake cells its water lies on the
// cells of its number in the lake grid as one flat surface, and a level–volume
// table built from the elevation model links the two.

#include <array>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/bufferedrows.h"
#include "framework/modelobj.h"
#include "framework/strips.h"
#include "framework/tracerdesc.h"
#include "routing/ablauf.h"

class DescriptionStream;
class DiagnosticsLog;

// Flag per routing subbasin code: a set flag means the subbasin's channel is
// hydraulically connected to a reservoir and is not routed.
using HydraulicConnectionTable = std::vector<std::int32_t>;

// What a lake shows the reservoirs of other elements: its level [m], its
// volume change rate of the last step [m3/s] and its area [m2].
struct LakeRegistryEntry {
  const double* level = nullptr;
  const double* volumeRate = nullptr;
  const double* area = nullptr;
};
using LakeRegistry = std::map<std::int32_t, LakeRegistryEntry>;

// A channel through which a lake drains into (or fills from) another lake.
struct HydraulicConnection {
  bool on = false;
  std::int32_t targetReservoir = 0;
  double width = 0.0, bottom = 0.0, length = 0.0, roughness = 0.0;  // m, m, m, Q = k A R^(2/3) S^(1/2)
};

// Flow [m3/s] through a connection from a lake at level h towards a lake at
// level t: positive out of the lake, negative into it.
double ConnectionFlow(const HydraulicConnection& connection, double h, double t);

// What a reservoir takes over from its routing element. Rows and columns run
// from 1; rowColumnRange gives per row the columns this process holds.
struct SpeicherContext {
  DiagnosticsLog* log = nullptr;
  const TracerDescriptor* tracers = nullptr;  // 1..tracerCount
  std::int32_t tracerCount = 0;      // 0..9
  std::int32_t subbasinCode = 0;     // of the routing element
  const std::int32_t* zoneIndexByCode = nullptr;
  std::int32_t maxZoneCode = 0;
  const ColumnRange* rowColumnRange = nullptr;  // per row 1..rows; null: every column
  std::int32_t columns = 0, rows = 0;
  double cellSize = 0.0;  // m
  double nodata = -9999.0;
  std::int32_t lakeSwitch = 0;
  std::string inputDirectory, outputDirectory;
  std::string controlFileName;  // named by the messages on the "SP" entry
  double dtMinutes = 60.0;
  double minToIntEndHours = 0.0;
};

// The lake grids, [row][column] from 1; the optional ones may be null.
struct LakeGrids {
  double** lakeCodes = nullptr;
  double** maxPonding = nullptr;  // mm
  double** ponding = nullptr;     // mm
  double** zones = nullptr;       // subbasin codes
  double** elevation = nullptr;   // m
  double** transpiration = nullptr;
  double** downExt = nullptr;
  double** baseflow = nullptr;
  // Where the soil model books them, mm per step: the ponds' water that
  // covered transpiration, entered the soil, and ran off over the capacity
  // (less the sealed-soil runoff taken in). The accounts then come from them.
  double** pondTranspiration = nullptr;
  double** pondSeepage = nullptr;
  double** pondOverflow = nullptr;
  double** precipitation = nullptr;
  // The share of each cell under a glacier, which the soil model leaves out
  // of the cell; null without glaciers.
  double** glacierShares = nullptr;
  std::vector<double**> concentrations;  // per tracer 1..n storage concentration (entry 0 unused)
};

class SP_class : public BufferedRows {
 public:
  SP_class() = default;
  virtual ~SP_class() = default;
  SP_class(const SP_class&) = delete;
  SP_class& operator=(const SP_class&) = delete;

  // Puts directory in front of name unless name starts with '/' or '~'.
  virtual void PrefixOutputPath(const std::string& directory, std::string& name) const;
  // Writes the buffered rows when force is positive and rows are buffered.
  virtual void FlushSpeicher(std::int32_t force);
  void WriteBufferedRows() override { FlushSpeicher(1); }
  // Buffers the row of the step; a full buffer is written first.
  virtual void WriteSpeicherRow(const ModelDate& date);
  // The values of the entry behind "SP number": each key is looked for only
  // in this entry's text, up to the next "SP". Missing "file", "V0", "C0": 35.
  virtual void ReadSpeicherParams(std::int32_t number, const DescriptionStream& description);
  virtual void InitSpeicher(const SpeicherContext& context);
  // Builds the level–volume table of the lake and writes
  // "W_V_Table_NN.dat" to the working directory; nothing without lakes.
  virtual void BuildLakeTable();
  // Linear interpolation in the table, extrapolated beyond its ends; 0
  // without lakes.
  virtual double VolumeToLevel(double volume) const;
  virtual double LevelToVolume(double level) const;
  // out[0]: m3 on the lake cells, out[1..n]: its mean concentrations.
  // Returns the wet cell count; 0 (out untouched) without lakes.
  virtual double SumLakeStorage(double* out) const;
  // Sets the level of volume and spreads it over the lake cells as ponding
  // storage; returns the wet cell count.
  virtual std::int32_t SetLakeFromVolume(double volume);
  // The stored volume and concentrations taken from the ponding storage.
  virtual void VolumeFromLakeGrid();
  // Creates the output table with its head (37 when it cannot).
  virtual void OpenSpeicherOutput();
  // One routing step of the reservoir. inflow: m3/s, then concentrations;
  // irrigationVolume and abstractionVolume in m3 taken in the step.
  virtual void SpeicherTimestep(double*** delayLines, double** routed, const double* inflow,
                                std::vector<std::unique_ptr<AL_class>>& abstractions, double dt,
                                double irrigationVolume, double abstractionVolume, const ModelDate& date);
  // (|w1| c1 + |w2| c2) / (|w1| + |w2|); 0 when both weights are 0.
  virtual double MixByWeights(double c1, double c2, double w1, double w2) const;
  // The outflow [m3/s] of one step of dt minutes: the mean over the sub-steps
  // of "dTmin" seconds, from the rule table or the hydraulic connection. Sets
  // the rates of the abstractions of modus 8; the content stays.
  virtual double SpeicherBalance(double*** delayLines, std::vector<std::unique_ptr<AL_class>>& abstractions,
                                 const ModelDate& date, double inflow, double dt, double minToIntEndHours);
  // Reads "[abstraction_rule_reservoir_N]": an operating table or a
  // hydraulic connection. Missing section: 34; incomplete connection: 29;
  // a bad table: 17.
  virtual void ReadSpeicherRules(std::FILE* controlFile);
  // Positions the control file at the line after the header (34 without).
  virtual void SeekRuleSection(std::FILE* controlFile, const std::string& header);
  virtual void RegisterLake(LakeRegistry& registry);
  virtual void RegisterConnection(HydraulicConnectionTable& table);
  // The connection's target lake must be in the registry (29 otherwise).
  void CheckConnectionTarget() const;

  // Appends the buffered rows to the output table and empties the buffer.
  void FlushSpeicherOutput();

  void BindLakeGrids(const LakeGrids& grids) {
    grids_ = grids;
    if (!levels_.empty()) ListLakeCells();
  }
  // The step's accounts in m3, mm and m3/s for Qin, Qout, Irrig, QGW, ETR,
  // PREC, dV, Abstr, Err, Spill and Assim; the row carries Spill and Assim
  // after the tracers.
  static constexpr std::size_t kAccountValues = 33;
  std::array<double, kAccountValues>& StepAccounts() { return accounts_; }

  // An observed level and its volume replace the stored ones; the
  // concentrations stay. The water this adds or removes is booked as the
  // next step's assimilation account.
  void SetAssimilatedLevel(double level, double volume) {
    level_ = level;
    if (content_.empty()) return;
    assimilated_ += volume - content_[0];
    content_[0] = volume;
  }

  std::int32_t Number() const { return number_; }
  // A level can be turned into a volume: the lake model is on and the
  // reservoir has lake cells to build its table from.
  bool HasLakeTable() const { return LakeOn() && !lakeCells_.empty(); }
  const std::string& OutputFileName() const { return outputFile_; }
  double Area() const { return area_; }
  double Level() const { return level_; }
  double SubStepSeconds() const { return dTmin_; }
  std::int32_t RunningAverageHours() const { return runningAverageHours_; }
  bool MinuteColumn() const { return minuteColumn_; }
  std::int32_t OutputRows() const { return outputRows_; }
  std::int32_t RowsInUse() const { return rowsUsed_; }
  const std::vector<double>& Content() const { return content_; }
  const std::vector<double>& Levels() const { return levels_; }
  const std::vector<double>& Volumes() const { return volumes_; }
  struct Box {
    std::int32_t firstRow = 0, lastRow = 0, firstColumn = 0, lastColumn = 0;
  };
  const Box& LakeBox() const { return box_; }

  const AblaufRuleTable& Rules() const { return rules_; }
  const HydraulicConnection& Connection() const { return connection_; }
  std::size_t RunningAverageEntries() const { return window_.size(); }
  const std::deque<double>& RunningAverageWindow() const { return window_; }
  // A former run's content and running-average window.
  void RestoreState(const std::vector<double>& content, const std::deque<double>& window) {
    content_ = content;
    window_ = window;
  }

  double outflow = 0.0;  // m3/s, the release of the last step

 protected:
  std::vector<double> content_;  // [0] m3, [1..n] concentrations

 private:
  bool LakeOn() const { return context_.lakeSwitch != 0 && levels_.size() >= 2; }
  bool IsLakeCell(std::int32_t row, std::int32_t column) const;
  // The lake's cells of its box, rows then columns: the lake grid never
  // changes, and the box can span the grid.
  void ListLakeCells();
  // The share of the cell that holds the lake: where a glacier covers part
  // of it, the soil model keeps its ponds on the rest; under a whole glacier
  // the lake lies on the whole cell.
  double LakeShare(std::int32_t row, std::int32_t column) const;
  // Takes the cells' shares again; true when one changed (a glacier grew or
  // shrank over the lake).
  bool UpdateLakeShares();
  // The volumes of the table's levels over the lake cells' shares.
  void FillTableVolumes();
  [[noreturn]] void Fail(const std::string& message, int code) const;
  void ScanLakeBox();
  void WriteLakeTable() const;
  // Reads the table whose header line is line.
  void ReadRuleTable(std::FILE* file, const std::string& line);
  void ReadConnection(std::FILE* file, std::string block);
  // Outflow of the table for the reference volume vr (current volume v).
  double TableOutflow(double vr, double v, double inflow, const SeasonalWeight& weight, bool active) const;
  double RuleBranch(double*** delayLines, std::vector<std::unique_ptr<AL_class>>& abstractions,
                    const ModelDate& date, double inflow, std::int64_t subSteps, double minToIntEndHours);
  double ConnectionBranch(double*** delayLines, std::vector<std::unique_ptr<AL_class>>& abstractions,
                          const ModelDate& date, double inflow, std::int64_t subSteps);
  // Per modus-8 abstraction: m3 taken in the step's sub-steps so far.
  void SetAbstractionRates(std::vector<std::unique_ptr<AL_class>>& abstractions, double seconds);
  struct LakeWater {
    double etr = 0.0, qgw = 0.0, prec = 0.0, spill = 0.0;  // m3
  };
  LakeWater TakeOverLake(double seconds);
  // Whether lake cell k (of lakeCells_) was covered by the last SetLakeFromVolume.
  bool WasWet(std::size_t k) const { return k < wet_.size() && wet_[k] != 0; }
  double FlatLevel(double volume) const;

  SpeicherContext context_;
  LakeGrids grids_;
  std::int32_t number_ = 0;
  std::string outputFile_;
  double area_ = 0.0;            // m2
  double level_ = 0.0;           // m
  double dTmin_ = 60.0;          // s
  std::int32_t runningAverageHours_ = 0;
  bool minuteColumn_ = false;
  std::int32_t outputRows_ = 0;
  std::vector<std::vector<double>> rows_;  // 1..outputRows_
  std::int32_t rowsUsed_ = 0, valuesPerRow_ = 0;
  std::array<double, kAccountValues> accounts_{};
  Box box_;
  struct LakeCell {
    std::int32_t row = 0, column = 0;
    double share = 1.0;  // of the cell, that the lake's water lies on
  };
  std::vector<LakeCell> lakeCells_;
  std::vector<char> wet_;  // per lake cell: covered by the last SetLakeFromVolume
  std::vector<double> levels_, volumes_;  // falling from the top to the bottom entry

  AblaufRuleTable rules_;  // points N rows of tables k columns
  HydraulicConnection connection_;
  LakeRegistry* lakeRegistry_ = nullptr;
  HydraulicConnectionTable* connectionTable_ = nullptr;
  std::vector<double> startContent_, lakeContent_;
  double volumeRate_ = 0.0;  // m3/s, change of storage in the last step
  double assimilated_ = 0.0;  // m3 set by observations since the last step
  ModelDate date_;
  std::deque<double> window_;  // running-average volumes, oldest first
  std::vector<double> abstractionSums_;
};
