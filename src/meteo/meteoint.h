#pragma once
// `meteointerpol`: one meteorological input (a variable named in
// [meteo_names]) interpolated onto the model grid once per step. Its first
// input sets the pace of the run.

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "framework/teilmod.h"
#include "framework/zonestat.h"
#include "meteo/splines.h"

struct StatisticsRegistryEntry;

// One record of a station file, read ahead: the date and the values of
// stations 1..n (element 0 unused). Year, month and day 0 mark the end.
struct StationRecord {
  std::int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0;
  std::vector<double> values;
};

// One record of a regression file: the date (minute 0) and the parameters
// a1 b1 z_low a2 b2 z_high a3 b3 c0 cx cy.
struct RegressionRecord {
  std::int64_t year = 0, month = 0, day = 0, hour = 0;
  std::array<double, 11> parameters{};
};

// Reading state of one regression file and its current parameters.
struct RegressionFileState {
  std::string name;
  bool text = false;                   // layout: text with a header line, else binary
  std::vector<RegressionRecord> buffer;  // slots 1..capacity
  std::int64_t capacity = 0;
  std::int64_t index = 1;              // capacity + 1: empty
  std::int64_t readPosition = 0, startPosition = 0, recordPosition = 0;
  std::array<double, 4> a{}, b{};      // index 1..3: intercepts and slopes of the elevation segments
  double zLow = 0.0, zHigh = 0.0;      // m, the inversions
  double c0 = 0.0, cx = 0.0, cy = 0.0;
  bool warnedTruncated = false;
};

// Reading state of one station file (or of the grid list of method 9).
struct StationFileState {
  std::string name;                     // first token of its station line
  std::string line;                     // the whole station line
  std::int32_t additionalColumns = 0;   // columns between the date and the values
  std::int32_t stationCount = 0;        // n
  bool minuteColumn = false;
  std::vector<double> altitude, x, y;   // m, index 1..n
  std::vector<double> values;           // of the current record, index 1..n
  std::vector<StationRecord> buffer;    // slots 1..capacity
  std::int64_t capacity = 0;
  std::int64_t index = 1;               // capacity + 1: empty
  std::int64_t readPosition = 0;        // file offset of the next refill
  std::int64_t startPosition = 0;       // start of the start record's line
  ModelDate recordDate;                 // of the last record taken
  std::int16_t uniformValues = 0;       // 1: all valid values of the record are equal
  bool warnedUnreadable = false;        // one warning per file
  // Order of the records: the line and calendar minute of the last record
  // taken (INT64_MIN: none since the start or a rewind) and the minutes
  // between the first two after it (0: not yet known).
  std::int64_t startLine = 0;
  std::int64_t recordLine = 0;
  std::int64_t lastRecordMinute = INT64_MIN;
  std::int64_t recordStepMinutes = 0;
  bool outOfOrder = false;              // the last record taken broke the step
  ModelDate recordBefore;               // the record before it
};

// Determinant of the 3x3 matrix with rows r1, r2, r3 (elements 1..3).
double Determinant3(const std::array<double, 4>& r1, const std::array<double, 4>& r2,
                    const std::array<double, 4>& r3);

class meteointerpol : public modelobject {
 public:
  // Bytes of read-ahead per station file.
  static constexpr std::int64_t kStationBufferBytes = 2097152;

  // name: the input's section name; poolSlot: the first free pool slot, which
  // receives the result grid. A failure is stored in error and thrown again.
  meteointerpol(std::int32_t& error, DiagnosticsLog& log, StatisticsRegistryEntry* registry,
                std::int32_t registryCapacity, const std::string& name, std::int32_t poolSlot,
                double minToIntEnd, const SubmodelSettings& settings);
  ~meteointerpol() override;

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

  // Refills file f's read-ahead buffer from its read position; at the end of
  // the file an end marker follows the records read. Throws 49, 50.
  virtual void FillStationBuffer(int f);
  // Takes the next record of station file f into its values and date, or
  // sets the end of the data (end date reached, end marker).
  virtual void NextStationRecord(int f);
  // A record that does not follow the one before by the file's step (one
  // missing, doubled or out of order) would be blamed on another input:
  // noted when taken, refused once the files of the input agree.
  void NoteRecordOrder(StationFileState& s, const ModelDate& date);
  void RefuseRecordOutOfOrder(const StationFileState& s);
  // Takes the next record of the grid list (method 9) into gridName; the
  // list file stays open between records.
  virtual void NextGridRecord();
  // The input's section; throws 28, 11, 17, 48, 49.
  virtual void ReadParameters();
  // Header of station file f: minute column, station count, altitudes and
  // coordinates; values preset to missing. Throws 49 (also for an altitude
  // or coordinate outside its range), 50, 81.
  virtual void AnalyzeStationFile(int f);
  // Positions station file f at the model's start date and takes that
  // record. Throws 49, 50, 51.
  virtual void ReadStationValues(int f);
  // The same for the grid list: the start record's grid name into gridName.
  virtual void SeekStartDate();
  // The two station files of methods 6 and 8 must describe the same
  // stations; 73 when not.
  virtual void CheckStationFilesAgree();
  // Regression file k (1..regressionRegionCount): layout, start record and
  // its parameters. Throws 49, 50, 51.
  virtual void ReadRegressionParameters(int k);
  virtual void FillRegressionBuffer(int k);
  virtual void NextRegressionRecord(int k);

  // Station mesh of methods 5 to 8, set up at construction.
  // Mean distance from a station to its nearest neighbour to the right and
  // above, on the first file's rotated coordinates.
  virtual void CalcStationDistances();
  // Methods 7 and 8: the stations of file f sorted into columns of equal
  // length, top to bottom, columns by increasing x. Throws 70.
  virtual void BuildStationMesh(int f);
  // Methods 5 and 6: the four corners of every own cell's quadrangle.
  virtual void ChooseLookupStations(int fileCount);
  // Methods 5 to 8: slope and ratio from the directions of the first file's
  // stations to their nearest neighbours.
  virtual void DeriveMeshAngle();
  // The lowest station with x + dx1 < x_i < x + dx2 and y + dy1 < y_i < y +
  // dy2 on the first file's rotated coordinates; 0 when none.
  virtual int FirstStationInWindow(double x, double y, double dx1, double dx2, double dy1, double dy2) const;
  virtual bool AnyFlagSet(const std::vector<std::uint8_t>& flags, int n) const;
  // Bilinear value of file f at own cell (row, column) with the rotated
  // coordinates (x, y); the anisotropic IDW where a corner is missing.
  virtual double BilinearValue(int f, int row, int column, double* buffer, double x, double y) const;
  // Corners 1..4 of the quadrangle around the rotated point (x, y), found
  // from the nearest station of file f by the windows; 0 where none.
  void CornersAt(int f, double x, double y, int corner[5]) const;
  double BilinearFromCorners(int f, const int corner[5], double* buffer, double x, double y) const;

  // Rotation, anisotropy and distance weighting; set-up at construction, the
  // value operations from the cell loop with the caller's buffer of n + 1.
  virtual void CreateRotatedCoordinateGrids();
  virtual void SetUpAnisotropy();
  virtual double ScenarioFactor(int row, int column, double x, double y) const;
  virtual double Idw(int f, double* buffer, double x, double y) const;
  virtual double IdwAnisotropic(int f, double* buffer, double x, double y) const;
  virtual double NearestStationValue(int f, double* buffer, double x, double y) const;
  // (x, y) turned by -alpha about the grid origin.
  void RotatePoint(double& x, double& y, double alpha) const;

  // Methods 10 and 11 only: the elevation segments and the trend plane from
  // the first station file's current values. The application passes 0.
  virtual void RegressFromStations(std::int32_t unused);
  // The regression at elevation z, with the trend plane where it and x, y
  // are valid; the invalid marker when a1 is.
  virtual double RegressionValue(int row, int column, double x, double y, double z) const;
  // The nearest valid station's value carried to elevation z by rate, and
  // above the inversion (not below -9998) by upper.
  virtual double ThiessenWithGradient(double x, double y, double z, double rate, double inversion,
                                      double upper) const;
  virtual void WriteResultGrid();
  void Release() override;

  // The input's value at one point of the map (x, y not rotated, z the
  // elevation) by its method, scaled, limited and with the scenario, but
  // without the scaling grid; below -nodataValue when there is none. buffer:
  // stationCount + 1 values of the first file, overwritten. Values held in a
  // grid cell come from the process that holds the cell, so in a divided run
  // every process calls this alike (same points, same order).
  virtual double InterpolateAtPoint(double* buffer, double x, double y, double z);
  // The same for count points, with one exchange for all of them.
  void InterpolateAtPoints(double* buffer, const double* x, const double* y, const double* z, int count,
                           double* values);
  // Methods 2, 3, 10, 11: the region's z_low, z_high, a[0..3] and b[0..3];
  // every other method (or region) gives -nodataValue - 1 in all ten.
  // Returns the last value written.
  virtual double GetRegressionParameters(int region, double& zLow, double& zHigh, double* a, double* b) const;
  // Writes a region's intercepts, slopes and z_high back (regression methods).
  void SetRegressionParameters(int region, double zHigh, const double* a, const double* b);
  // The first station file, whose current values others may edit before the
  // step interpolates them; afterwards ClearUniformIfChanged.
  StationFileState& FirstStationFile() { return stationFiles_[0]; }
  // Edited values that are no longer all equal must not take the shortcut
  // of a uniform record.
  void ClearUniformIfChanged() {
    StationFileState& file = stationFiles_[0];
    if (file.uniformValues == 0) return;
    MarkUniformValues(file);
  }
  double NodataBound() const { return nodataValue_; }
  std::int32_t RegressionRegionCount() const { return regressionRegionCount_; }

  // Interpolation method 1..12.
  std::int32_t method() const { return method_; }
  // Header text of the input's statistics table.
  const std::string& DescriptionText() const { return descriptionText_; }

  static constexpr std::int64_t kRegressionBufferRecords = 15420;
  static constexpr int kRegressionRecordBytes = 120;  // 4 int64 and 11 doubles, little-endian

 protected:
  // A stand-in input for tests: takes the settings without reading anything.
  meteointerpol(DiagnosticsLog& log, const std::string& name, const SubmodelSettings& settings);

  // Construction after the base: the order of the steps is that of the
  // file formats' dependencies (section, result grid, files, statistics).
  void Build(StatisticsRegistryEntry* registry, std::int32_t registryCapacity, const SubmodelSettings& settings);
  // Frees what a failed construction made.
  void FreeOwnGrids(bool releaseSlots = true);
  // Tests set it to raise a fault in the middle of construction.
  static inline void (*constructionFault_)() = nullptr;
  bool IsStationMethod() const { return (method_ >= 1 && method_ <= 12) && method_ != 2 && method_ != 9; }
  std::string MakeDescriptionText() const;
  void TakeRegressionRecord(RegressionFileState& file, const RegressionRecord& record);
  // The scenario part of the section (SzenUse 1).
  void ReadScenarios(std::FILE* file);
  // Domain, rows, zones, dates and pool of the application's settings.
  void TakeSettings(const SubmodelSettings& settings);
  // Steps of Interpolate.
  void CheckStepDate(std::int64_t minute, std::int64_t hour, std::int64_t day, std::int64_t month,
                     std::int64_t year);
  void WriteProgressLine(std::int64_t minute, std::int64_t hour, std::int64_t day, std::int64_t month,
                         std::int64_t year);
  void UpdateScenarios(std::int64_t day, std::int64_t month);
  // The scenario grid of the month into its slot (SzenMeth 5, 6).
  void LoadScenarioGrid(std::int64_t month);
  void ReadListedGrid();
  // With table, each cell's value is added to its zone in the same loop
  // (between the table's PrepareThreadSums and MergeThreadSums).
  void InterpolateCells(zonalstatistic* table = nullptr);
  // From the cell loop, when the IDW finds no station; prefix as the method words it.
  void WarnNoStation(const char* prefix, int r, int c) const;
  double PostProcess(int r, int c, double value) const;
  // Scaling factor, limits and scenario value s (SzenUse 1) of a valid value.
  double ScaleLimitAndApplyScenario(double value, double s) const;
  // The scenario rows' current factors for the day of the month.
  void UpdateScenarioRows(std::int64_t day, std::int64_t month);
  // Cell of a map point, clamped into the grid.
  std::pair<int, int> CellOfPoint(double x, double y) const;
  // This process computes the cell.
  bool OwnsCell(int r, int c) const;
  // Point value by the method, before post-processing; elevation is that of
  // the point's cell, cellValue the result grid's value there.
  double PointValueByMethod(double* buffer, double x, double y, double z, int r, int c, double cellValue) const;
  // Methods 6 and 8: value plus gradient times z, invalid when either is.
  // A missing part would turn the sum into a number that looks valid.
  double SumWithGradient(double base, double gradient, double z) const {
    return base < -nodataValue_ || gradient < -nodataValue_ ? MissingValue() : base + gradient * z;
  }
  // Method 6: process 0's whole elevation model to every process.
  void ShareWholeElevation();
  // uniformValues of the file from its current values.
  void MarkUniformValues(StationFileState& file) const;
  // Response units: the representative cell of each unit among this
  // process's cells. A cell whose unit has one there takes its value; any
  // other cell is computed itself, also where the unit's representative lies
  // in another process's cells.
  void FindUnitMasters();
  const std::pair<int, int>* RepresentativeOf(int r, int c) const;
  void CopyToResponseUnits();
  void AddToStatistics();
  // Weighted mean of the file's values at (x, y) with the x offsets times
  // ratio; fills buffer[1..n] with the weights.
  double WeightedMean(const double* xs, const double* ys, const StationFileState& file, double ratio,
                      double* buffer, double x, double y) const;
  // The IDW of station file f at a cell, as the ratio chooses.
  double CellIdw(double* buffer, int r, int c, int f = 0) const {
    return anisotropyRatio_ < 1.0 ? IdwAnisotropic(f, buffer, interpolationX_[r][c], interpolationY_[r][c])
                                  : Idw(f, buffer, interpolationX_[r][c], interpolationY_[r][c]);
  }
  // -nodataValue - 1: what a missing station value is stored as.
  double MissingValue() const { return -nodataValue_ - 1.0; }
  // The validity rule of station values.
  double ValidValue(double v) const { return v < -nodataValue_ || v > nodataValue_ ? MissingValue() : v; }
  // Reads the date, the minute and the additional columns of a record line;
  // the rest of the line (values or grid name) stays in rest.
  void ParseRecordDate(const StationFileState& file, const std::string& line, StationRecord& record,
                       std::string& rest) const;
  // The n values of a record line's rest; absent or unreadable ones are
  // missing, and the first such record of a file is warned about.
  void ParseRecordValues(StationFileState& file, const std::string& rest, const StationRecord& date,
                         std::vector<double>& values);
  // Start-date search shared by the station files and the grid list: leaves
  // the start record's rest of line in rest.
  bool FindStartRecord(StationFileState& file, std::string& rest);

  std::string name_;
  std::int32_t method_ = 0;
  std::int32_t resultSlot_ = 0;
  std::int32_t stationWarnings_ = 0;
  std::int16_t endOfData_ = 0;

  // The section (ReadParameters), in section order.
  std::int32_t stationFileCount_ = 1;
  std::array<StationFileState, 2> stationFiles_;
  double xmin_ = 0.0, xmax_ = 0.0, ymin_ = 0.0, ymax_ = 0.0;  // m, window of interpolated cells
  std::int32_t regressionRegionCount_ = 1;
  std::vector<std::string> regressionFileName_;  // index 1..regressionRegionCount
  double lowerInversion_ = 0.0, upperInversion_ = 0.0, tolerance_ = 0.0, clusterRange_ = 0.0;  // m
  std::int32_t overlap_ = 0;
  double lapseRate_ = -9999.0, upperLapseRate_ = -9999.0;  // per m; -9999: not given
  std::int32_t pType_ = 0;
  std::string resultGridName_;
  std::int32_t resultWriteCode_ = 0;
  double scalingFactor_ = 1.0;
  std::string statisticFileName_;
  std::int32_t statisticWriteCode_ = 0;
  double nodataValue_ = 9999.0;
  std::int32_t nodataValueInt_ = 9999;
  double idwWeight_ = 0.0;
  double idwFraction_ = 0.0;
  double maxDistance_ = 0.0;      // m; squared when idwWeight_ is 2
  double anisotropySlope_ = 0.0;  // read in degrees, radians after construction
  double anisotropyRatio_ = 1.0;  // b/a
  double lowerLimit_ = 0.0, lowerReplacement_ = 0.0, upperLimit_ = 0.0, upperReplacement_ = 0.0;
  std::int32_t SzenUse_ = 0, SzenMeth_ = 0, SzenNum_ = 0;
  // Rows 1..SzenNum: columns 1, 2 x and y, 3..14 January..December, 15 the
  // current factor.
  std::vector<std::array<double, 16>> scenarioTable_;
  std::array<std::string, 13> scenarioGridName_;  // months 1..12 (SzenMeth 5, 6)

  // Method 9.
  std::string gridName_, lastGridName_;
  CFile gridList_;  // open from the first record taken after the start record

  std::vector<RegressionFileState> regressionFiles_;  // index 1..regressionRegionCount

  // Bound grids (not owned) and own grids.
  double** coordX_ = nullptr;  // "CoordX", lower-left corners
  double** coordY_ = nullptr;
  double** scalingGrid_ = nullptr;  // "ScalingGrid_<name>", optional
  double** resultGrid_ = nullptr;   // held rows
  double** scenarioGrid_ = nullptr;
  std::int32_t scenarioSlot_ = 0;
  std::int64_t scenarioMonth_ = 0;  // of the loaded scenario grid
  // Cell coordinates of the distance methods: CoordX/CoordY, or the rotated
  // grids (anisotropy ratio below 1), which are own and held-row sized.
  double** interpolationX_ = nullptr;
  double** interpolationY_ = nullptr;
  double** rotatedGridX_ = nullptr;
  double** rotatedGridY_ = nullptr;
  std::int32_t rotatedSlotX_ = 0, rotatedSlotY_ = 0;
  // Per station file: the station coordinates the anisotropic IDW uses,
  // rotated, or the plain ones with ratio 1.
  std::array<std::vector<double>, 2> rotatedX_, rotatedY_;
  std::int32_t weightCode_ = 0;  // floor(1000 p)
  // Station mesh. Dx, Dy in m; -9999 when no station has such a neighbour.
  double meshSpacingX_ = -9999.0, meshSpacingY_ = -9999.0;
  double meshTolerance_ = 0.25;  // half width of a search window, fraction of Dx or Dy
  // Corner windows around a station at (x, y); the station found or 0. A
  // search from no station finds none.
  int LeftOf(int i) const;
  int RightOf(int i) const;
  int Below(int i) const;
  int Above(int i) const;
  // Per station file, corners 1..4 of every cell of the own rows: station
  // indices, 0 none. Corner 2 is the origin, 1 along x, 3 along y, 4 diagonal.
  std::array<std::array<std::vector<std::int32_t>, 5>, 2> lookupTables_;
  std::size_t LookupIndex(int r, int c) const {
    return static_cast<std::size_t>(r - firstOwnRow_) * static_cast<std::size_t>(ncols_ + 1) +
           static_cast<std::size_t>(c);
  }
  // Methods 7 and 8: the mesh, row 1 the top of every column.
  std::int32_t meshColumns_ = 0, meshRows_ = 0;
  std::vector<std::int32_t> meshStationIndex_;  // [(row - 1) * meshColumns + column - 1]
  MeshMatrix meshX_, meshY_;  // the nodes' rotated coordinates
  MeshMatrix meshValues_, meshSecondDerivatives_;
  std::unique_ptr<TSplines> splines_;
  double** gradientGrid_ = nullptr;  // method 8, held rows
  // Method 6: the whole elevation model, [(row - 1) * ncols + column - 1],
  // for point values anywhere in the grid.
  std::vector<double> wholeElevation_;
  // The spline surface of station file f's values into output.
  void SplineSurface(int f, double** output);

  // By unit number; found at the first step.
  std::vector<std::pair<int, int>> unitMasterCell_;
  bool unitMastersFound_ = false;
  std::pair<int, int> heldRows_{1, 0};
  // Precipitation and wind speed below 0, which limits that let them through
  // leave, are set to 0; the first step that does so is reported once.
  bool NeverNegative() const { return name_ == "precipitation" || name_ == "wind_speed"; }
  void ReportNegativeValuesSetToZero(bool here);
  bool negativeValuesReported_ = false;

  std::string descriptionText_;
  std::vector<ZoneRecord> zoneRecords_;  // the statistics table's sums
  ZoneRecord* zoneRecordsPointer_ = nullptr;
  std::unique_ptr<zonalstatistic> statistics_;
};
