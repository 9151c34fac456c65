#pragma once
// `AL_class`: one abstraction of a routing element ("AL" entry). Amounts are
// mm per routing step over the element's effective area (area / share
// factor); the output table and the rule tables work in m3/s.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "framework/bufferedrows.h"
#include "framework/modelobj.h"
#include "framework/timeseries.h"
#include "framework/tracerdesc.h"

class DescriptionStream;

// The rule table of an abstraction ("[abstraction_rule_abstraction_%d]"):
// points 1..N of an x column and one y column per seasonal table 1..T.
struct AblaufRuleTable {
  std::int32_t points = 0;  // N
  std::int32_t tables = 0;  // T
  std::vector<double> x;                   // 1..N
  std::vector<std::vector<double>> y, s;   // [table 1..T][1..N]: values and segment slopes
  std::vector<std::int32_t> startDay;      // day of year each table starts, 1..T
  std::vector<double> targetCap;           // m3/s, -1 without a "TargetCap" line
  std::vector<std::int64_t> weekDays;      // digits 1 (Monday) to 7 (Sunday); -1 without a line
  std::vector<std::int32_t> startHour, stopHour;  // -1 without a line
  bool flowIndexed = false;                // "TableIndex" = Flow: looked up by the y column
  bool targetCapGiven = false, weekDaysGiven = false, startHourGiven = false, stopHourGiven = false;
};

// Which seasonal table applies on a day and with what weight; the previous
// table, when there is one, takes 1 - weight.
struct SeasonalWeight {
  std::int32_t table = 1;
  double weight = 1.0;
  bool blended = false;
};

// One line of a rule section without its end; false at the end of the file
// with nothing read (a last line without a line feed is a line).
bool ReadRuleLine(std::FILE* file, std::string& line);
// Slopes of every interval of every table (the last point's slope 0): of
// y over x, or of x over y for a flow-indexed table; 0 for a zero step.
void ComputeRuleSlopes(AblaufRuleTable& table);
// Day of year with February of 28 days; months outside 1..12 count their
// nearest month.
std::int32_t AblaufDayOfYear(std::int64_t day, std::int64_t month);
SeasonalWeight SeasonalTableWeight(const AblaufRuleTable& rules, std::int32_t dayOfYear);
// r in the table's output unit (m3/s) for x.
double LookUpAblaufRule(const AblaufRuleTable& rules, const SeasonalWeight& weight, double x);
// 1 Monday .. 7 Sunday of the date after shifting it back by shiftHours
// hours; calendar arithmetic (proleptic Gregorian), the same on any machine.
std::int32_t WeekdayOf(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour,
                       std::int64_t shiftHours);
// Whether the rule of the table applies at weekday and hour (modus 8).
bool AblaufRuleActive(const AblaufRuleTable& rules, std::int32_t table, std::int32_t weekday, std::int64_t hour);

// Appends rows 1..rowsUsed of a reservoir or abstraction table to fileName
// with Ctrl-C ignored: the date (minute only with minuteColumn), then
// valuesPerRow values from column 5. Not openable: 65.
void AppendOutputRows(DiagnosticsLog& log, const std::string& fileName, const std::vector<std::vector<double>>& rows,
                      std::int64_t rowsUsed, std::int64_t valuesPerRow, bool minuteColumn);

class AL_class : public BufferedRows {
 public:
  // Modus numbers of the six modus words.
  static constexpr std::int32_t kIntern = 3, kExtern = 4, kFromFile = 5, kInternWithRule = 6,
                                kExternWithRule = 7, kInternWithRuleFromReservoir = 8;

  AL_class() = default;
  virtual ~AL_class() = default;
  AL_class(const AL_class&) = delete;
  AL_class& operator=(const AL_class&) = delete;

  // Puts the directory in front of a name not starting with '/' or '~'.
  virtual void PrefixOutputPath(const std::string& directory, std::string& name);
  // Writes the buffered output rows (modi 4, 5 and 7).
  virtual void FlushAblaufBuffer();
  void WriteBufferedRows() override { FlushAblaufBuffer(); }
  // Keeps one output row: values holds m3/s, then one value per tracer.
  virtual void BufferAblaufRow(const ModelDate& date, double amount, const double* values);
  // The rest of the "AL" entry from the description's position (after the
  // number): modus, files, Qmin, fraction, Qmax and unit; positions an input
  // series at the start date and creates the output table. Failures: 44, 37,
  // 38, 17.
  virtual void ReadAblaufModus(std::int32_t number, DescriptionStream& description, std::int32_t unused,
                               const ModelDate& start);
  // The rule section of the modi 6 to 8. Failures: 34, 17.
  virtual void ReadAblaufRules(std::FILE* controlFile);
  // Positions the control file after the header, read token by token; 34.
  virtual void SeekAblaufSection(std::FILE* controlFile, const std::string& header);
  virtual void InitAblauf(DiagnosticsLog& log, const TracerDescriptor* tracers, std::int32_t tracerCount,
                          std::int32_t code, double area, double shareFactor, double dt, double minToIntEndHours,
                          const std::string& inputDirectory, const std::string& outputDirectory);
  // The water abstracted in the step, mm; abstractionTotal (mm abstracted
  // so far in the step) grows by it; available is the flow at the
  // abstraction, mm. routed: the routing's water per zone or pseudo index.
  virtual double ComputeAblauf(double** routed, double& abstractionTotal, double& available, const ModelDate& date);
  virtual double ConvertM3sToMM(double discharge, double effectiveArea, double dt) const;
  virtual double ConvertMMToM3s(double depth, double effectiveArea, double dt) const;
  // The target of an intern abstraction: its element, the position of its
  // flow in the routing's arrays, its area (km2).
  virtual void SetAblaufTarget(std::int32_t element, std::int32_t position, double area);
  // The rule value of x (m3/s) for the date, mm per step.
  virtual double EvaluateAblaufRule(double** routed, const ModelDate& date, double x);
  // The rule value of the reservoir quantity x for the date, m3/s; 0 outside
  // the rule's weekdays and hours.
  virtual double EvaluateReservoirAblaufRule(double*** delayLines, const ModelDate& date, double x);
  // After the element's area was corrected to the zone grid: the minimum flow
  // and the largest abstraction (mm per step over the area) are scaled by
  // factor, the area becomes area.
  virtual void RescaleToArea(double factor, double area);

  const AblaufRuleTable& Rules() const { return rules_; }
  std::int32_t Number() const { return number_; }
  const std::string& OutputFileName() const { return outputFile_; }
  std::int64_t BufferedRows() const { return rowsUsed_; }
  std::int64_t RowCapacity() const { return rowCapacity_; }

  std::int32_t modus = 0;  // 3 and 6 feed an intern inflow; 8 is driven by the reservoir
  double value = 0.0;      // m3/s a reservoir-driven abstraction hands on
  double fraction = 0.0;
  double Qmin = 0.0;       // mm per step
  double Qmax = 0.0;       // mm per step
  double area = 0.0;       // km2

 protected:
  bool WritesFile() const { return modus == kExtern || modus == kFromFile || modus == kExternWithRule; }
  double EffectiveArea() const { return area / shareFactor_; }
  std::string SectionHeader() const;
  // Appends the buffered rows to the output table; 65.
  void FlushAblaufOutput();
  void PositionInputSeries(const ModelDate& start);
  void CreateOutputFile();
  // Limits r by the table's TargetCap with the target's flow F (mm per step).
  double CapByTarget(double r, std::int32_t table, double targetFlow) const;
  [[noreturn]] void RuleError(const std::string& line, const std::string& problem);

  DiagnosticsLog* log_ = nullptr;
  const TracerDescriptor* tracers_ = nullptr;  // rows 1..tracerCount_, not owned
  std::int32_t tracerCount_ = 0;
  std::int32_t code_ = 0;
  std::int32_t number_ = 0;
  double shareFactor_ = 1.0;
  double dt_ = 0.0;  // minutes
  double minToIntEndHours_ = 0.0;
  bool minuteFlag_ = false;
  std::string outputDirectory_;
  std::string outputFile_, inputFile_;
  ModelDate stepDate_;
  ModelDate inputDate_;
  std::unique_ptr<TimeSeriesReader> inputSeries_;
  std::int32_t inputColumn_ = 0;  // counted from 1
  std::int32_t targetElement_ = -1, targetPosition_ = 0;
  double targetArea_ = 0.0;
  AblaufRuleTable rules_;
  // Output rows 1..capacity of tracer count + 6 values each.
  std::vector<std::vector<double>> rows_;
  std::int64_t rowCapacity_ = 0, rowsUsed_ = 0, valuesPerRow_ = 0;
};
