#pragma once
// One entry of the land-use table: the parameters of one land-use code and the
// calendar by which they vary over the year.
//
// Every seasonal parameter is a list of values at day-of-year fix points
// (`JulDays`, fix points 1..N). Lists hold N + 1 elements; element 0 repeats
// fix point N, placed at `JulDays`[N] - 366, so that interpolation wraps over
// the year end. The fix points move with the cell's altitude (`AltDep`, days
// per metre above 400 m) and, for the dynamic phenology methods, with the
// cell's start day.
//
// The date and day forms run inside other subsystems' parallel cell loops:
// they only read the record, keep their shifted fix points in a per-thread
// scratch, and throw the int codes 150, 152 and 154. A caller in a parallel
// loop must catch inside the loop body and raise the first code afterwards.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

class DiagnosticsLog;

class LanduseRecord {
 public:
  // Days of the months; element 0 is December of the year before. February is
  // replaced by the length of the date's own year in every date operation.
  static constexpr std::array<int, 13> MonthLengths = {31, 31, 28, 31, 30, 31, 30,
                                                        31, 31, 30, 31, 30, 31};
  static constexpr double kReferenceAltitude = 400.0;  // m; fix points hold here
  static constexpr int kMonthlyListSize = 14;          // method 1: Dec, Jan..Dec, Jan
  // `NFactor` of a record whose entry gave none; consumers test "below -9999".
  static constexpr double kMissingNFactor = -9999.9;

  // Parameter mask bits: a cleared bit keeps the daily update off that grid.
  static constexpr int kMaskZ0 = 128;
  static constexpr int kMaskRootDepth = 64;
  static constexpr int kMaskVCF = 32;
  static constexpr int kMaskLAI = 16;
  static constexpr int kMaskRsInterception = 8;
  static constexpr int kMaskRsc = 4;
  static constexpr int kMaskRsEvaporation = 2;
  static constexpr int kMaskAlbedo = 1;

  // Parameters of the dynamic phenology methods 3 to 6, named after their keys.
  struct DynamicPhenologyParameters {
    double FStar = 0;  // key "F*"
    int JDReset_TStart = 0;
    int maxStartJDforDP1 = 0;
    int DP1_t1_dorm = 0;
    double DP1_T_Bf = 0;
    int DP2_t0_dorm = 0;
    int DP2_t1_dorm = 0;
    double DP2_T_Bc = 0;
    double DP2_T_Bf = 0;
    double DP2_Par_a = 0;
    double DP2_Par_b = 0;
    double DP2_Offset_1 = 0;
    double DP2_Offset_2 = 0;
    int DP4_t0_dorm = 0;
    int DP4_t1_dorm = 0;
    double DP4_T0 = 0;
    double DP4_T1 = 0;
    double DP4_Par_a = 0;
    double DP4_Par_b = 0;
    double DP4_T_xylstop = 0;
    int DP4_t_xs1 = 0;
    int DP4_SPSLF = 0;
  };

  LanduseRecord();
  explicit LanduseRecord(int code);
  ~LanduseRecord();
  LanduseRecord(const LanduseRecord&) = default;
  LanduseRecord& operator=(const LanduseRecord&) = default;
  LanduseRecord(LanduseRecord&&) = default;
  LanduseRecord& operator=(LanduseRecord&&) = default;

  // ---- Date and fix points ----
  // Day of the year with February from the date's own (Gregorian) year;
  // throws 150 for a result above 366 or below 0.
  static int DayOfYear(int day, int month, int year);
  // The fix-point days 0..N of one evaluation, shifted by altitude and start
  // day; throws 152 after its message. The view lies in the calling thread's
  // scratch and holds until that thread's next query of any record.
  std::span<const int> AltitudeShift(DiagnosticsLog& log, int startDay, double altitude) const;
  // First fix point 1..N whose shifted day is negative or not before the day;
  // N + 1 when every shifted day lies before it.
  int FixPointIndex(DiagnosticsLog& log, int dayOfYear, int startDay, double altitude) const;
  // True when the day forms give every cell of a finite altitude the same
  // value as at the reference altitude, without an error: no per-cell start
  // days or fix points (methods 3 to 6), no altitude shift and fix-point
  // days within the year. Per-cell queries can then be made once per step.
  bool SameOnEveryCell() const;
  // Methods 3, 4 and 6: start-of-run state of the phenology; throws 150.
  void InitPhenologyStart(int day, int month, int year);

  // ---- Values at a date and at a day of the year ----
  double RscAtDate(DiagnosticsLog& log, int day, int month, int year, int layer, double altitude,
                   int row, int column) const;
  double RscAtDay(DiagnosticsLog& log, int dayOfYear, int layer, int row, int column,
                  double altitude) const;
  double RsInterceptionAtDate(DiagnosticsLog& log, int day, int month, int year, int layer,
                              double altitude, int row, int column) const;
  double RsInterceptionAtDay(DiagnosticsLog& log, int dayOfYear, int layer, int row, int column,
                             double altitude) const;
  double RsEvaporationAtDate(DiagnosticsLog& log, int day, int month, int year, int layer,
                             double altitude, int row, int column) const;
  double RsEvaporationAtDay(DiagnosticsLog& log, int dayOfYear, int layer, int row, int column,
                            double altitude) const;
  double Z0AtDate(DiagnosticsLog& log, int day, int month, int year, int layer, double altitude,
                  int row, int column) const;
  double Z0AtDay(DiagnosticsLog& log, int dayOfYear, int layer, int row, int column,
                 double altitude) const;
  double LAIAtDate(DiagnosticsLog& log, int day, int month, int year, int layer, double altitude,
                   int row, int column) const;
  double LAIAtDay(DiagnosticsLog& log, int dayOfYear, int layer, int row, int column,
                  double altitude) const;
  double VCFAtDate(DiagnosticsLog& log, int day, int month, int year, int layer, double altitude,
                   int row, int column) const;
  double VCFAtDay(DiagnosticsLog& log, int dayOfYear, int layer, int row, int column,
                  double altitude) const;
  double RootDepthAtDate(DiagnosticsLog& log, int day, int month, int year, int layer,
                         double altitude, int row, int column) const;
  // Adds the cell's coordinates to the log before passing any error on.
  double RootDepthAtDay(DiagnosticsLog& log, int dayOfYear, int layer, int row, int column,
                        double altitude) const;
  double AlbedoAtDate(DiagnosticsLog& log, int day, int month, int year, int layer,
                      double altitude, int row, int column) const;
  double AlbedoAtDay(DiagnosticsLog& log, int dayOfYear, int layer, int row, int column,
                     double altitude) const;
  double SRStemDiameterAtDate(DiagnosticsLog& log, int day, int month, int year, int layer,
                              double altitude, int row, int column) const;
  double SRStemDiameterAtDay(DiagnosticsLog& log, int dayOfYear, int layer, int row, int column,
                             double altitude) const;
  double SRResidCovrgAtDate(DiagnosticsLog& log, int day, int month, int year, int layer,
                            double altitude, int row, int column) const;
  double SRResidCovrgAtDay(DiagnosticsLog& log, int dayOfYear, int layer, int row, int column,
                           double altitude) const;
  // Vegetation period of the balance: the day on which it starts or stops at
  // the cell, -1 on other days, 0 when the entry defines no such fix point.
  double VegetationStartAtDate(DiagnosticsLog& log, int day, int month, int year, int layer,
                               double altitude, int row, int column) const;
  double VegetationStartAtDay(DiagnosticsLog& log, int dayOfYear, int layer, int row, int column,
                              double altitude) const;
  double VegetationStopAtDate(DiagnosticsLog& log, int day, int month, int year, int layer,
                              double altitude, int row, int column) const;
  double VegetationStopAtDay(DiagnosticsLog& log, int dayOfYear, int layer, int row, int column,
                             double altitude) const;
  // Unshifted fix points: no altitude, no start day, no cell.
  double NFactorAtDate(DiagnosticsLog& log, int day, int month, int year) const;
  double NFactorAtDay(DiagnosticsLog& log, int dayOfYear) const;

  // ---- Scalar accessors ----
  double GetRootDist() const { return RootDist; }
  double GetHReduDry() const { return HReduDry; }
  double GetTReduWet() const { return TReduWet; }
  double GetLimitReduWet() const { return LimitReduWet; }
  double GetETPHamonFactor() const { return ETPHamonFactor; }
  double GetIntercepCap() const { return IntercepCap; }
  const std::string& GetRecordName() const { return Name; }
  int GetRecordCode() const { return Code; }
  // Tillage day count and the days 0..count (element 0 = day count - 366; a
  // record without tillage has count 0 and the single element -9999).
  void GetSoilTillageDays(int& count, std::span<const int>& days) const {
    count = SoilTillageCount;
    days = SoilTillage;
  }
  int GetSRCultivation() const { return SR_cultivation; }
  double GetSRCropDistX() const { return SR_CropDistX; }
  double GetSRCropDistY() const { return SR_CropDistY; }
  double GetSRKST() const { return SR_K_ST; }
  double GetSRCWR() const { return SR_C_WR; }
  void GetSRRoughCoeff1(double& a, double& b, double& c) const {
    a = SR_rough_coeff1[1], b = SR_rough_coeff1[2], c = SR_rough_coeff1[3];
  }
  void GetSRRoughCoeff2(double& a, double& b, double& c) const {
    a = SR_rough_coeff2[1], b = SR_rough_coeff2[2], c = SR_rough_coeff2[3];
  }
  double GetNfFreezing() const { return nf_freezing; }
  double GetNfThawing() const { return nf_thawing; }
  int GetMethod() const { return Method; }
  int GetFixPointCount() const { return FixPointCount; }
  int GetTableFixPointCount() const { return TableFixPointCount; }
  int GetParameterMask() const { return ParameterMask; }
  int TestParameterMask(int bits) const { return ParameterMask & bits; }
  const std::string& GetUseInternalParameters() const { return useInternalParameters; }

  const DynamicPhenologyParameters& GetPhenology() const { return Phenology; }
  double GetStressFactorDynPhen() const { return StressFactorDynPhen; }
  int GetStartFixPoint() const { return StartFixPoint; }
  // Methods 3, 4 and 6 with a start fix point k before the last: the day of
  // k is the cell's start day and fix point k + 1 counts days from it.
  bool HasStartFixPoint() const;
  int GetInitialStartDay() const { return InitialStartDay; }
  bool GetForcingOnly() const { return ForcingOnly != 0; }
  int GetStartVegetationPeriodForBalance() const { return StartVegetationPeriodForBalance; }
  int GetStopVegetationPeriodForBalance() const { return StopVegetationPeriodForBalance; }
  int GetJDVegetationResetForBalance() const { return JDVegetationResetForBalance; }
  int GetJDVegetationWriteForBalance() const { return JDVegetationWriteForBalance; }

  // Lists 0..N, and bounded element access.
  std::span<const int> GetJulDays() const { return JulDays; }
  std::span<const double> GetAltDep() const { return AltDep; }
  std::span<const double> GetForcingThreshold() const;
  int GetJulDay(int i) const;                 // -1 outside 0..N
  double GetAltDep(int i) const;              // 0 outside 0..N
  double GetForcingThreshold(int i) const;    // -1 outside 0..N or unless method 5

  // Per-cell references bound by the grid set-up ([layer] from 1).
  double*** const* GetMultipleStartTimes() const { return MultipleStartTimes; }
  double** const* GetPhenoStart() const { return Pheno_start; }
  double** const* GetFStarForcingThreshold() const { return FStar_ForcingThreshold; }
  double** const* GetSumOfForcingUnits() const { return SumOfForcingUnits; }

  // ---- Setters (table reader, grid set-up, phenology) ----
  void SetRecordCode(int code) { Code = code; }
  void SetRecordName(std::string name) { Name = std::move(name); }
  void SetMethod(int method) { Method = method; }
  // Days of fix points 1..N (at least one); sets N and makes every
  // fix-point list at least N + 1 long.
  void SetJulDays(std::span<const int> days);
  void SetStartFixPoint(int index) { StartFixPoint = index; }
  // Values at fix points 1..N, in that order (size N, else
  // std::invalid_argument); element 0 becomes a copy of fix point N.
  void SetAlbedo(std::span<const double> values) { SetFixPointList(Albedo, values); }
  void SetLAI(std::span<const double> values) { SetFixPointList(LAI, values); }
  void SetZ0(std::span<const double> values) { SetFixPointList(Z0, values); }
  void SetVCF(std::span<const double> values) { SetFixPointList(VCF, values); }
  void SetRootDepth(std::span<const double> values) { SetFixPointList(RootDepth, values); }
  void SetAltDep(std::span<const double> values) { SetFixPointList(AltDep, values); }
  void SetForcingThreshold(std::span<const double> values) {
    SetFixPointList(ForcingThreshold, values);
  }
  void SetSRStemDiameter(std::span<const double> values) {
    SetFixPointList(SR_StemDiameter, values);
  }
  void SetSRResidCovrg(std::span<const double> values) { SetFixPointList(SR_ResidCovrg, values); }
  void SetNFactor(std::span<const double> values) { SetFixPointList(NFactor, values); }
  // The three resistances: method 1 takes the 12 monthly values January to
  // December (stored 0..13 with December first and January last), every
  // other method one value per fix point. Set the method first.
  void SetRsc(std::span<const double> values) { SetResistanceList(rsc, values); }
  void SetRsInterception(std::span<const double> values) {
    SetResistanceList(rs_interception, values);
  }
  void SetRsEvaporation(std::span<const double> values) {
    SetResistanceList(rs_evaporation, values);
  }
  // Tillage days 1..m; element 0 becomes day m - 366. An empty list means none.
  void SetSoilTillage(std::span<const int> days);

  void SetRootDist(double value) { RootDist = value; }
  void SetHReduDry(double value) { HReduDry = value; }
  void SetTReduWet(double value) { TReduWet = value; }
  void SetLimitReduWet(double value) { LimitReduWet = value; }
  void SetETPHamonFactor(double value) { ETPHamonFactor = value; }
  void SetIntercepCap(double value) { IntercepCap = value; }
  void SetStressFactorDynPhen(double value) { StressFactorDynPhen = value; }
  void SetPhenology(const DynamicPhenologyParameters& parameters) { Phenology = parameters; }
  void SetInitialStartDay(int day) { InitialStartDay = day; }
  void SetForcingOnly(bool on) { ForcingOnly = on ? 1 : 0; }
  void SetStartVegetationPeriodForBalance(int index) { StartVegetationPeriodForBalance = index; }
  void SetStopVegetationPeriodForBalance(int index) { StopVegetationPeriodForBalance = index; }
  void SetJDVegetationResetForBalance(int day) { JDVegetationResetForBalance = day; }
  void SetJDVegetationWriteForBalance(int day) { JDVegetationWriteForBalance = day; }
  void SetParameterMask(int mask) { ParameterMask = mask; }
  // Stores the flag text; character i (0..7) being '1' sets bit 128 >> i.
  void SetUseInternalParameters(std::string flags);
  void SetSRCultivation(int cultivation) { SR_cultivation = cultivation; }
  void SetSRCropDistX(double value) { SR_CropDistX = value; }
  void SetSRCropDistY(double value) { SR_CropDistY = value; }
  void SetSRKST(double value) { SR_K_ST = value; }
  void SetSRCWR(double value) { SR_C_WR = value; }
  // Elements 1..3 hold the coefficients.
  void SetSRRoughCoeff1(const std::array<double, 4>& coefficients) { SR_rough_coeff1 = coefficients; }
  void SetSRRoughCoeff2(const std::array<double, 4>& coefficients) { SR_rough_coeff2 = coefficients; }
  void SetNfFreezing(double value) { nf_freezing = value; }
  void SetNfThawing(double value) { nf_thawing = value; }

  // The per-layer grids of the cell phenology, owned by the grid set-up and
  // indexed [layer][row][column] (stacks: [layer][row][column][level] with
  // `tableFixPointCount` + 1 levels, at least this entry's N + 1, else
  // std::invalid_argument). Null references stay unbound.
  void BindCellReferences(double*** const* multipleStartTimes, double** const* phenoStart,
                          double** const* fstarForcingThreshold,
                          double** const* sumOfForcingUnits, int tableFixPointCount);

 private:
  struct Bracket {
    std::span<const int> shifted;  // fix-point days 0..N of this evaluation
    int lower;
    int upper;
    int day;  // the day of year, minus 366 past the last fix point
  };

  void SetFixPointList(std::vector<double>& list, std::span<const double> values);
  void SetResistanceList(std::vector<double>& list, std::span<const double> values);
  int FixPointIndex(DiagnosticsLog& log, int dayOfYear, int startDay, double altitude,
                    std::span<const int>& shifted) const;
  Bracket BracketDay(DiagnosticsLog& log, int dayOfYear, int layer, int row, int column,
                     double altitude) const;
  int CellStartDay(int layer, int row, int column) const;
  const double* CellFixPointDays(int layer, int row, int column) const;
  int CellUpperIndex(const double* q, int dayOfYear) const;
  bool HoldsBeforeStart(int upper) const;
  double ValueAtDay(DiagnosticsLog& log, const std::vector<double>& values, int dayOfYear,
                    int layer, int row, int column, double altitude) const;
  double MonthlyValue(const std::vector<double>& values, int day, int month, int year) const;
  [[noreturn]] void RefuseEmptyCalendar(DiagnosticsLog& log) const;
  void LogCoordinates(DiagnosticsLog& log, int dayOfYear, int layer, int row, int column,
                      double altitude) const;

  std::string Name;
  int Code = 0;  // in slot 0 of a table: the number of entries
  int Method = 0;
  int FixPointCount = 0;
  int TableFixPointCount = 0;
  int StartVegetationPeriodForBalance = 0;
  int StopVegetationPeriodForBalance = 1000;
  int JDVegetationResetForBalance = 1;
  int JDVegetationWriteForBalance = 0;
  int ParameterMask = 255;
  std::string useInternalParameters = "11111111";
  double*** const* MultipleStartTimes = nullptr;
  double** const* Pheno_start = nullptr;
  double** const* FStar_ForcingThreshold = nullptr;
  double** const* SumOfForcingUnits = nullptr;
  int InitialStartDay = 0;
  int StartFixPoint = 0;
  std::vector<int> JulDays;
  // The shifted fix points are per-evaluation scratch, never a member: see
  // AltitudeShift.
  std::vector<double> rsc;
  std::vector<double> rs_interception;
  std::vector<double> rs_evaporation;
  std::vector<double> Albedo;
  std::vector<double> LAI;
  std::vector<double> Z0;
  std::vector<double> VCF;
  std::vector<double> RootDepth;
  std::vector<double> AltDep;
  std::vector<double> ForcingThreshold;
  double RootDist = 0;
  double HReduDry = 0;
  double TReduWet = 0;
  double LimitReduWet = 0;
  double ETPHamonFactor = 1;
  DynamicPhenologyParameters Phenology;
  std::uint8_t ForcingOnly = 0;
  double StressFactorDynPhen = 0;
  double IntercepCap = -1;
  std::vector<int> SoilTillage = {-9999};
  int SoilTillageCount = 0;
  int SR_cultivation = 3;
  std::vector<double> SR_StemDiameter;
  std::vector<double> SR_ResidCovrg;
  double SR_CropDistX = 0;
  double SR_CropDistY = 0;
  double SR_K_ST = 0;
  double SR_C_WR = 0;
  std::array<double, 4> SR_rough_coeff1 = {};
  std::array<double, 4> SR_rough_coeff2 = {};
  std::vector<double> NFactor;
  double nf_freezing = kMissingNFactor;
  double nf_thawing = kMissingNFactor;
};
