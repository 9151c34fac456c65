// Reading and checking of "[evapotranspiration]": positional rows after the
// module switch and the time step.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <algorithm>

#include "control/ctrllines.h"
#include "evaporation/verdunst.h"
#include "framework/diaglog.h"
#include "framework/inputrange.h"

namespace {

// Reads the evapotranspiration settings from the control file row by row and turns them into
// values the step calculation can use. The rows carry no keys, so the order of the reads is the
// file format: method, monthly factors, output names, then the bare number rows and two whole-line
// entries. Checking is a separate pass that rejects numbers out of range, derives the night share
// of the temperature amplitude and ends by finding the sunshine threshold. It works on the members
// that the reading has filled, so it has to come after it. Errors are logged first and then thrown
// as integer codes.
constexpr const char* kModelErrorHead =
    "FATAL: \n---------------------- error in evapotranspiration model ------------------- \n";
constexpr const char* kRule = "\n\n-----------------------------------------------------------------------\n";
// A cloudiness line this short (its end included) names no table.
constexpr std::size_t kShortestCloudinessLine = 3;

// Numbers of a plain formatted read: each one as scanf would take it, up to
// the first that fails, which leaves its target and the later ones as they
// were. Returns how many were read.
int ReadNumbers(std::FILE* file, double* const* targets, int count) {
  for (int i = 0; i < count; ++i) {
    double value = 0.0;
    // The %lf conversion passes over white space, line ends included, so a list of numbers can run
    // on over several lines.
    if (std::fscanf(file, "%lf", &value) != 1) return i;
    *targets[i] = value;
  }
  return count;
}

}  // namespace

// Takes the rows strictly in file order through one shared file position. A row added, dropped or
// moved here shifts the meaning of all rows after it.
void verdunstungsmodellklasse::ReadEvapotranspirationSection() {
  std::FILE* file = controlFile_.get();
  std::string& rest = controlLine_;
  ReadControlValue(file, "%d", moduleMethod_, "Methode fuer ", rest);
  // 1 Penman-Monteith, 2 Hamon, 3 Wendling, 4 Haude: another number selects
  // none and ends later as a missing input.
  static constexpr InputRange<std::int32_t> kMethod{"method", 1, 4};
  RequireInRange(log_, controlFileName_, "[" + moduleName_ + "]", kMethod, moduleMethod_, 17);
  // For methods 2 to 4 CellMethodPart fills the total and layer 1 and nothing else, so further
  // layers would get no rates.
  if (moduleMethod_ > 1 && layerCount_ > 1) {
    log_ << kModelErrorHead
         << "\nModelling evapotranspiration after HAMON, WENDLING or HAUDE is only possible\nfor unlayered "
            "Vegetation. Actual parameters: method: "
         << moduleMethod_ << ", number of layers: " << layerCount_ << kRule << "[end-entry]";
    throw 44;
  }
  // A short step is reported but accepted: with 60 minutes the run goes on after the warning, with
  // 1440 there is none.
  if (moduleMethod_ > 1 && timeStep_ < 1440.0) {
    log_ << "WARNING: \n---------------------- error in evapotranspiration model ------------------- \n"
         << "\nModelling evapotranspiration after HAMON, WENDLING or HAUDE should only be used\nfor daily time "
            "steps or larger. The actual time step is less than 1440 min.\nactual parameters: method: "
         << moduleMethod_ << ", timestep: " << timeStep_ << " minutes" << kRule << "[end-entry]";
  }
  // Both monthly groups and the coast factor are read whatever the method is, because their rows
  // stand in the file in any case and must be passed.
  ReadMonthlyGroup(hamonPEC_, "PEC-parameter", "HAMON-evaporation");
  ReadMonthlyGroup(haudeFactor_, "fh-parameter", "HAUDE-evaporation");
  ReadControlValue(file, "%lf", coastFactor_, "fk - Coastfactor (WENDLING) for", rest);

  // The texts for the three rows of one output group: the grid name, its write code, and the
  // statistics file with its own code.
  struct GroupPrompts {
    OutputGroup group;
    const char* grid;
    const char* writeCode;
    const char* table;
  };
  // The order of the entries is the order of the groups in the control file, while the enum value
  // chooses where each group is stored. Reordering the entries changes the format that is read.
  static constexpr GroupPrompts kGroups[] = {
      {kPotTranspiration, "Name of the ETP-Grids for ", "Writegrid ETP for ", "Name of ETP-stat.file for "},
      {kRealTranspiration, "Name of the ETR-Grids for ", "Writegrid ETR for    ", "Name of the ETR-stat.file for "},
      {kPotEvaporation, "Name of the evaporation_potential-grid for ", "Writegrid EVAP for    ",
       "Name of the evaporation_potential-stat.files for "},
      {kRealEvaporation, "Name of the evaporation_real grid for ", "Writegrid evaporation real for    ",
       "Name of the evaporation_real-stat.files for "},
      {kSnowEvaporation, "Name of the snow evaporation grid for ", "Writegrid snow evaporation for    ",
       "Name of the evaporation_real-stat.files for "},
      {kPotInterception, "Name of the EIP-Grids for ", "Writegrid ETP for ", "Name of EIP-stat.file for "},
  };
  for (const GroupPrompts& prompts : kGroups) {
    OutputNames& names = outputs_[prompts.group];
    ReadControlValue(file, "%s", names.gridName, prompts.grid, rest);
    ReadControlValue(file, "%d", names.writeCode, prompts.writeCode, rest);
    ReadControlValuePair(file, "%s%d", names.statFile, names.statCode, prompts.table, rest);
  }
  ReadControlValuePair(file, "%s%d", rgexStatFile_, rgexStatCode_, "Name of the RGEX-stat.file for ", rest);

  // Reads one row of bare numbers and drops what follows them on the line, such as a remark. The
  // result tells whether all targets were filled; a row that fails leaves the remaining members at
  // their former values.
  auto plainLine = [&](std::initializer_list<double*> targets) {
    const int read = ReadNumbers(file, targets.begin(), static_cast<int>(targets.size()));
    SkipRestOfLine(file);
    return read == static_cast<int>(targets.size());
  };
  plainLine({&radiationCoeff_[0], &radiationCoeff_[1], &radiationCoeff_[2], &radiationCoeff_[3]});
  plainLine({&CS_[0], &CS_[1], &CS_[2], &CS_[3]});
  plainLine({&transmissivityBase_, &transmissivityAmplitude_});
  plainLine({&amplitudeScaleHeight_});
  {
    // Months are stored at 1 to 12, so a calendar month is the index without an offset.
    double* months[12];
    for (int m = 0; m < 12; ++m) months[m] = &monthlyAmplitude_[static_cast<std::size_t>(m) + 1];
    ReadNumbers(file, months, 12);
    SkipRestOfLine(file);
    // Slots 0 and 13 repeat December and January. PrepareStep interpolates with the neighbouring
    // month, so 10 January reads slots 0 and 1 and 20 December reads slots 12 and 13, with no
    // special case at the turn of the year.
    monthlyAmplitude_[0] = monthlyAmplitude_[12];
    monthlyAmplitude_[13] = monthlyAmplitude_[1];
  }
  // Here an incomplete row ends the run with code 10, unlike the number rows before it, whose
  // result is not looked at.
  if (!plainLine({&amplitudeFractionDay_, &annualVariability_})) {
    log_ << "FATAL: error reading fraction for temperature amplitude for day/night\n"
         << "or the annual variability\n" << "[end-entry]";
    throw 10;
  }
  ReadCloudinessAndHamonLines();
}

// Fills months 1 to 12 and then the two border slots that the interpolation in CellMethodPart
// needs. Fewer than twelve readable numbers end the run with code 45.
void verdunstungsmodellklasse::ReadMonthlyGroup(std::array<double, 14>& months, const char* parameter,
                                                const char* method) {
  // One formatted read of twelve numbers: they may span lines.
  double* targets[12];
  for (int m = 0; m < 12; ++m) targets[m] = &months[static_cast<std::size_t>(m) + 1];
  if (ReadNumbers(controlFile_.get(), targets, 12) < 12) {
    log_ << kModelErrorHead << "there have to be 12 (monthly) values for the " << parameter << " for \n"
         << method << " in the control file." << kRule << "[end-entry]";
    throw 45;
  }
  // Without this the text after the twelfth number would be taken as the start of the next row.
  SkipRestOfLine(controlFile_.get());
  months[0] = months[12];
  months[13] = months[1];
}

// Works on whole lines, because both entries can be left without a value and a formatted read
// would then run on into the following line.
void verdunstungsmodellklasse::ReadCloudinessAndHamonLines() {
  std::FILE* file = controlFile_.get();
  std::string line;
  auto nextLine = [&](const char* what) {
    if (ReadControlLine(file, line)) return;
    // The section must go on to its last line; a file cut short ends here
    // with the code of an unexpected failure rather than with a guess.
    log_ << "FATAL: " << controlFileName_ << " ends in [" << moduleName_ << "] before the " << what << " line"
         << "[end-entry]";
    throw 103;
  };
  nextLine("cloudiness statistics");
  // A line of one character and its end has length 2 and takes the default name with code 0.
  if (line.size() < kShortestCloudinessLine) {
    cloudinessStatFile_ = "cloudiness";
    cloudinessStatCode_ = 0;
  } else {
    // As long as the line plus a closing zero, so the word read by %s fits however long it is.
    std::string name(line.size() + 1, '\0');
    int code = 0;
    const int read = std::sscanf(line.c_str(), "%s%d", name.data(), &code);
    // Going through c_str() cuts the string at the first zero and drops the unused padding. A
    // blank line gives no word and keeps the former name; a word without a number keeps the former
    // code.
    if (read >= 1) cloudinessStatFile_ = name.c_str();
    if (read == 2) cloudinessStatCode_ = code;
  }
  nextLine("HamonCorrectionOpenWater");
  // The value is what follows the first equals sign: "HamonCorrectionOpenWater = 1.2" gives 1.2. A
  // line without the key or without the sign leaves the setting as it was.
  const std::size_t equals = line.find('=');
  if (line.find("HamonCorrectionOpenWater") != std::string::npos && equals != std::string::npos)
    HamonCorrectionOpenWater_ = std::atof(line.c_str() + equals + 1);
}

// The general range rows run first, since a NaN would pass the later comparisons of the radiation
// coefficients: both a[0] < 0.05 and a[0] > 0.5 are false for it.
void verdunstungsmodellklasse::CheckSettings() {
  // Every number of the section, as read by scanf (which takes "nan" and
  // "inf"): the monthly factors are not negative, the rest finite; the
  // specific checks below then test what they know.
  constexpr double kAny = HUGE_VAL;
  struct Row {
    InputRange<double> range;
    const double* values;
    int count;
    int firstIndex;  // of the values named in the message; 0: a single value
    int code;
  };
  // The monthly rows start at element 1. Slots 0 and 13 are copies of tested months and need no
  // row of their own.
  const Row rows[] = {
      {{"PEC-parameter (HAMON)", 0.0, kAny}, &hamonPEC_[1], 12, 1, 45},
      {{"fh-parameter (HAUDE)", 0.0, kAny}, &haudeFactor_[1], 12, 1, 45},
      {{"fk - Coastfactor (WENDLING)", 0.0, kAny}, &coastFactor_, 1, 0, 17},
      {{"radiation coefficient a", -kAny, kAny}, radiationCoeff_.data(), 4, 0, 10},
      {{"sunshine coefficient CS", -kAny, kAny}, CS_.data(), 4, 0, 10},
      {{"transmissivity", -kAny, kAny}, &transmissivityBase_, 1, 0, 10},
      {{"transmissivity amplitude", -kAny, kAny}, &transmissivityAmplitude_, 1, 0, 10},
      {{"scale height of the temperature amplitude", -kAny, kAny}, &amplitudeScaleHeight_, 1, 0, 10},
      {{"temperature amplitude", -kAny, kAny}, &monthlyAmplitude_[1], 12, 1, 10},
      {{"annual variability", -kAny, kAny}, &annualVariability_, 1, 0, 10},
      {{"HamonCorrectionOpenWater", 0.0, kAny}, &HamonCorrectionOpenWater_, 1, 0, 10},
  };
  const std::string section = "[" + moduleName_ + "]";
  for (const Row& row : rows) {
    for (int i = 0; i < row.count; ++i) {
      // Months are counted from 1 and coefficients from 0, so "value 2" of the radiation
      // coefficients is radiationCoeff_[2].
      const std::string where = row.count == 1 ? section
                                : row.firstIndex == 1 ? section + ", month " + std::to_string(i + 1)
                                                      : section + ", value " + std::to_string(i);
      RequireInRange(log_, controlFileName_, where, row.range, row.values[i], row.code);
    }
  }
  // Written as a negated "inside" test so that a NaN fails it too; this value has no row in the
  // table above.
  if (!(amplitudeFractionDay_ >= 0.0 && amplitudeFractionDay_ <= 1.0)) {
    log_ << "FATAL: \n---------------------------- error in control file --------------------\n\n"
         << "The splitting of the temperature amplitude between day and night\nhas to be done in a way that the "
            "fraction for the bright day is between 0..1\nread: amplitude_fraction_day: "
         << amplitudeFractionDay_ << kRule << "[end-entry]";
    throw 10;
  }
  // Both shares add up to 1: a day share of 0.6 leaves 0.4 for the night. CellPenmanMonteith
  // spreads the amplitude with them.
  amplitudeFractionNight_ = 1.0 - amplitudeFractionDay_;

  const std::array<double, 4>& a = radiationCoeff_;
  if (a[0] < 0.05) {
    log_ << "FATAL: fraction of diffuse radiation is too small: " << a[0] << " (should be 0.05 ... 0.5)\n"
         << "[end-entry]";
    throw 10;
  }
  if (a[0] > 0.5) {
    log_ << "FATAL: fraction of diffuse radiation is too large: " << a[0] << " (should be 0.05 ... 0.5)\n"
         << "[end-entry]";
    throw 10;
  }
  // At full sunshine the polynomial equals this sum, so it must be 1 for the clear-sky radiation
  // to come out unchanged. For example 0.23 + 1.77 - 2.28 + 1.28 gives 1.00; a deviation up to
  // 0.01 is accepted.
  const double sum = a[0] + a[1] + a[2] + a[3];
  if (std::fabs(sum - 1.0) > 0.01) {
    log_ << "FATAL: die Koeffizienten fuer die Modellierung der Globalstrahlung muessen in ihrer Summe 1 ergeben\n"
         << " derzeitige Summe: " << a[0] << " + " << a[1] << " + " << a[2] << " + " << a[3] << " = " << sum
         << "[end-entry]";
    throw 10;
  }
  DetermineSunshineThreshold();
}

// Finds the point between 0 and 1 that SunshineFromRatio later gets as its threshold, by the
// degree of the CS polynomial: the root of a line or parabola, but a stationary point of a cubic.
// With CS 0.072, -0.808, 1.749, -0.239 the stationary points are about 4.64 and 0.243, so 0.243 is
// taken.
void verdunstungsmodellklasse::DetermineSunshineThreshold() {
  const std::array<double, 4>& cs = CS_;
  auto logCoefficients = [&] {
    log_ << "CS[0]=" << cs[0] << ", CS[1]=" << cs[1] << ", CS[2]=" << cs[2] << ", CS[3]=" << cs[3];
  };
  // Ends in a throw, so the branches that call it need no value to go on with.
  auto noRoot = [&] {
    log_ << "FATAL: \n----------------------------!! Error !! -----------------------\nThe coefficients for "
            "sunshine duration modelling are wrong!\nNo null point (root) was found between 0 and 1!\n";
    logCoefficients();
    log_ << "\n\nuse e.g.: CS[0]=0.072, CS[1]=-0.808, CS[2]=1.749, CS[3]=-0.239\n"
            "----------------------------------------------------------------"
         << "[end-entry]";
    throw 10;
  };
  auto inUnitRange = [](double r) { return r >= 0.0 && r <= 1.0; };

  if (cs[3] == 0.0 && cs[2] == 0.0) {
    // A constant polynomial has no slope to divide by in the line below.
    if (cs[1] == 0.0) {
      log_ << "FATAL: The coefficients for sunshine duration modelling are wrong!\nThere must be at minimum a "
              "linear relationship\nbetween radiation and sunshine duration\n";
      logCoefficients();
      log_ << "\n\n" << "[end-entry]";
      throw 10;
    }
    // Linear case: CS[0] = -0.25 and CS[1] = 1.25 give 0.2.
    sunshineThreshold_ = -cs[0] / cs[1];
    if (!inUnitRange(sunshineThreshold_)) noRoot();
    return;
  }
  double x1 = 0.0, x2 = 0.0;
  // A cubic: its stationary points; a quadratic: its roots.
  const std::int32_t roots = cs[3] != 0.0 ? SolveQuadratic(x1, x2, 2.0 * cs[2] / (3.0 * cs[3]), cs[1] / (3.0 * cs[3]))
                                          : SolveQuadratic(x1, x2, cs[1] / cs[2], cs[0] / cs[2]);
  // The larger solution is preferred if it lies in 0 to 1, then the smaller one; a double solution
  // is tested by itself.
  if (roots == 2 && inUnitRange(std::max(x1, x2)))
    sunshineThreshold_ = std::max(x1, x2);
  else if (roots == 2 && inUnitRange(std::min(x1, x2)))
    sunshineThreshold_ = std::min(x1, x2);
  else if (roots == 1 && inUnitRange(x1))
    sunshineThreshold_ = x1;
  else
    noRoot();
}
