/*
 * Multiplies precipitation by a catch factor that depends on temperature and wind speed, either at
 * the stations before interpolation or cell by cell on the finished grid. The constructor reads
 * the section and binds the inputs, which also settles the mode in gridMode_. In station mode
 * CorrectStations changes the precipitation input's own station values and regression lines, so it
 * has to run after the step's record is loaded and before precipitation is interpolated.
 * CorrectGrid works on the interpolated grids instead. Both multiply in place, so a second call on
 * the same data applies the factor twice.
 */
#include "meteo/precicor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

#include "framework/cellloop.h"
#include "framework/diaglog.h"
#include "framework/inputrange.h"
#include "meteo/meteoint.h"

namespace {
// What the section's values may be: the catch factor is at least 0 and
// grows with the wind.
constexpr InputRange<double> kThreshold{"threshold temperature", -100.0, 100.0};
// In this table and the next, index 0 is rain and index 1 is snow; ReadSection picks the entries
// by these positions.
constexpr InputRange<double> kCatchConstant[] = {{"rain: constant of the catch factor", 0.0, 100.0},
                                                 {"snow: constant of the catch factor", 0.0, 100.0}};
constexpr InputRange<double> kCatchSlope[] = {{"rain: factor change per m/s wind", 0.0, 100.0},
                                              {"snow: factor change per m/s wind", 0.0, 100.0}};

// Methods whose precipitation follows an elevation regression.
bool IsRegressionMethod(std::int32_t method) { return method == 2 || method == 3 || method == 10 || method == 11; }
// Methods 2 and 10 have no stations of their own to correct.
bool HasStations(std::int32_t method) { return method != 2 && method != 10; }
}  // namespace

// Failures do not leave the constructor as exceptions: a thrown int becomes the error code,
// anything else becomes 103, and 0 means success. The arrays inputs and names are kept as
// pointers, not copied, so they must outlive this object.
precicorrclass::precicorrclass(std::int32_t& error, DiagnosticsLog& log, StatisticsRegistryEntry* /*registry*/,
                               std::int32_t /*registryCapacity*/, const std::string& sectionName,
                               meteointerpol* const* inputs, const std::string* names, std::int32_t inputCount,
                               const SubmodelSettings& settings)
    : modelobject(log, settings.objectSettings), inputs_(inputs), inputNames_(names), inputCount_(inputCount) {
  error = 0;
  try {
    doIt_ = 1;
    SetModuleName("precipitation_correction");
    gridPool_ = settings.gridPool;
    ncols_ = settings.ncols;
    nrows_ = settings.nrows;
    firstOwnRow_ = settings.firstOwnRow;
    lastOwnRow_ = settings.lastOwnRow;
    rowColumnRange_ = settings.rowColumnRange;
    xllcorner_ = settings.xllcorner;
    yllcorner_ = settings.yllcorner;
    cellsize_ = settings.cellsize;
    nodata_ = settings.nodata;
    ReadSection(sectionName);
    // The section must exist even in routing-only runs, which switch it off.
    if (settings.routingOnly) doIt_ = 0;
    // A section that is switched off binds nothing; CorrectStations and CorrectGrid test doIt_
    // first and so never touch the unbound members.
    if (doIt_ == 0) return;
    BindInputs(inputs, names, inputCount);
  } catch (int code) {
    error = code;
  } catch (...) {
    error = 103;
  }
}

// The values are read one after another from the open file, so the order of the calls must match
// the order of the lines in the section. Throws 28 if the file does not open and 11 if it does not
// close.
void precicorrclass::ReadSection(const std::string& sectionName) {
  controlFile_.reset(std::fopen(controlFileName_.c_str(), "r"));
  if (!controlFile_) {
    log_ << "FATAL: error opening " << controlFileName_ << "[end-entry]";
    throw 28;
  }
  SeekSection("[" + sectionName + "]", true);
  std::FILE* file = controlFile_.get();
  ReadControlValue(file, "%d", doIt_, "do_it fuer ", controlLine_);
  ReadControlValue(file, "%lf", thresholdTemperature_, "Grenztemperatur fuer ", controlLine_);
  ReadControlValue(file, "%lf", rainConstant_, "Konstante Regen fuer ", controlLine_);
  ReadControlValue(file, "%lf", rainSlope_, "Anstieg Regen fuer ", controlLine_);
  ReadControlValue(file, "%lf", snowConstant_, "Konstante Schnee fuer ", controlLine_);
  ReadControlValue(file, "%lf", snowSlope_, "Anstieg Schnee fuer ", controlLine_);
  // The values of a section with do_it 0 are read but not checked, so they may lie outside the
  // ranges.
  if (doIt_ != 0) {
    const std::string section = "[" + sectionName + "]";
    RequireInRange(log_, controlFileName_, section, kThreshold, thresholdTemperature_, 17);
    RequireInRange(log_, controlFileName_, section, kCatchConstant[0], rainConstant_, 17);
    RequireInRange(log_, controlFileName_, section, kCatchSlope[0], rainSlope_, 17);
    RequireInRange(log_, controlFileName_, section, kCatchConstant[1], snowConstant_, 17);
    RequireInRange(log_, controlFileName_, section, kCatchSlope[1], snowSlope_, 17);
  }
  // release() gives up ownership before fclose, otherwise the owner would close the same file a
  // second time.
  if (std::fclose(controlFile_.release()) != 0) {
    log_ << "FATAL: error closing" << controlFileName_ << "[end-entry]";
    throw 11;
  }
}

// Names are counted from 1, which leaves 0 free to mean "not found"; element 0 is never compared.
// With duplicate names the first one wins.
int precicorrclass::InputNamed(const std::string* names, std::int32_t inputCount, const char* name) {
  if (names == nullptr) return 0;
  for (int i = 1; i <= inputCount; ++i)
    if (names[i] == name) return i;
  return 0;
}

// Decides between station and grid mode. Station mode needs a precipitation input; temperature and
// wind may each come from an input or be absent altogether, but one that exists only as a grid
// forces grid mode. The station files must already be analyzed, because the station count is
// copied here.
void precicorrclass::BindInputs(meteointerpol* const* inputs, const std::string* names, std::int32_t inputCount) {
  const GridPoolEntry* pool = GridPoolArray();
  try {
    const int regions = 1;
    precipitationInput_ = inputs == nullptr ? 0 : InputNamed(names, inputCount, "precipitation");
    regionCount_ = precipitationInput_ > 0 ? std::max(regions, inputs[precipitationInput_]->RegressionRegionCount())
                                           : regions;
    // One slot more than regions, as regions count from 1. regionCount_ is at least 1, so the slot
    // regressions_[1] used by CorrectRegression exists.
    regressions_.assign(static_cast<std::size_t>(regionCount_) + 1, RegressionCopy{});
    // Runs inside the try block, so a bad_alloc thrown by this hook ends in AllocationError just
    // as one from the assignments does.
    if (bindingFault_ != nullptr) bindingFault_();
    if (precipitationInput_ == 0) {
      gridMode_ = true;
      // The last input stands in wherever its bound is needed.
      if (inputs != nullptr && inputCount >= 1) precipitationBound_ = inputs[inputCount]->NodataBound();
    } else {
      precipitationBound_ = inputs[precipitationInput_]->NodataBound();
    }
    precipitationGrid_ = pool[RequireGrid("precipitation")].data;

    // An input of that name, else a grid of that name (then the grid is
    // corrected), else none.
    const auto bind = [&](const char* name, int& input, double**& grid, bool& missing) {
      input = inputs == nullptr ? 0 : InputNamed(names, inputCount, name);
      const int slot = FindGrid(name);
      if (slot != 0) grid = pool[slot].data;
      if (input == 0 && slot != 0) gridMode_ = true;
      if (input == 0 && slot == 0) {
        // -1 tells "neither input nor grid" from the 0 of "grid only". Later code tests for > 0,
        // which excludes both.
        input = -1;
        missing = true;
      }
    };
    bind("temperature", temperatureInput_, temperatureGrid_, temperatureMissing_);
    bind("wind_speed", windInput_, windGrid_, windMissing_);

    // Method 9 takes its data from a list of grids, so there are no station values to correct
    // beforehand; one such input among the three is enough for grid mode.
    for (const int i : {windInput_, temperatureInput_, precipitationInput_})
      if (i > 0 && inputs[i]->method() == 9) gridMode_ = true;
    if (gridMode_) return;

    // Without a precipitation input gridMode_ is set above, so the index is at least 1 here.
    meteointerpol& precipitation = *inputs[precipitationInput_];
    precipitationMethod_ = precipitation.method();
    if (HasStations(precipitationMethod_)) {
      // Points into the precipitation input, so corrections made through it are what that input
      // interpolates from.
      stations_ = &precipitation.FirstStationFile();
      stationCount_ = stations_->stationCount;
    } else {
      stationCount_ = 1;
    }
    stationTemperature_.assign(static_cast<std::size_t>(stationCount_) + 1, 0.0);
    stationWind_.assign(static_cast<std::size_t>(stationCount_) + 1, 0.0);
  } catch (const std::bad_alloc&) {
    AllocationError(81);
  }
}

// Upper end for sampling the upper regression line. Unless it lies above z_high, CorrectRegression
// leaves that line uncorrected.
void precicorrclass::SetMaximumElevation(double elevation) { maximumElevation_ = elevation; }

// Fills t and u with one value per point. The defaults are set first and stay where there is no
// input; interpolated values below an input's missing bound are put back to the same defaults.
// With a threshold of 0.5 a missing temperature becomes 1.5, and missing wind becomes 0.
void precicorrclass::TemperatureAndWindAt(std::vector<double>& buffer, const std::vector<double>& x,
                                          const std::vector<double>& y, const std::vector<double>& z,
                                          std::vector<double>& t, std::vector<double>& u) {
  const int n = static_cast<int>(x.size());
  t.assign(x.size(), thresholdTemperature_ + 1.0);  // missing: the rain pair
  u.assign(x.size(), 0.0);
  if (temperatureInput_ > 0) {
    meteointerpol& input = *inputs_[temperatureInput_];
    input.InterpolateAtPoints(buffer.data(), x.data(), y.data(), z.data(), n, t.data());
    for (double& v : t)
      if (v < -input.NodataBound()) v = thresholdTemperature_ + 1.0;
  }
  if (windInput_ > 0) {
    meteointerpol& input = *inputs_[windInput_];
    input.InterpolateAtPoints(buffer.data(), x.data(), y.data(), z.data(), n, u.data());
    for (double& v : u)
      if (v < -input.NodataBound()) v = 0.0;
  }
}

void precicorrclass::CorrectStations() {
  if (doIt_ == 0 || gridMode_) return;
  meteointerpol& precipitation = *inputs_[precipitationInput_];
  // The one work buffer serves both the temperature and the wind input, so it is sized for the
  // largest station count involved.
  int largest = stationCount_;
  for (const int i : {temperatureInput_, windInput_})
    if (i > 0) largest = std::max(largest, inputs_[i]->FirstStationFile().stationCount);
  std::vector<double> buffer(static_cast<std::size_t>(largest) + 1, 0.0);

  if (HasStations(precipitationMethod_) && stationCount_ > 0) {
    const auto n = static_cast<std::size_t>(stationCount_);
    // Station arrays start at index 1, the point arrays at 0; hence the shift here and the shift
    // back when t and u are stored.
    const std::vector<double> x(stations_->x.begin() + 1, stations_->x.begin() + 1 + static_cast<long>(n));
    const std::vector<double> y(stations_->y.begin() + 1, stations_->y.begin() + 1 + static_cast<long>(n));
    const std::vector<double> z(stations_->altitude.begin() + 1,
                                stations_->altitude.begin() + 1 + static_cast<long>(n));
    std::vector<double> t, u;
    TemperatureAndWindAt(buffer, x, y, z, t, u);
    std::copy(t.begin(), t.end(), stationTemperature_.begin() + 1);
    std::copy(u.begin(), u.end(), stationWind_.begin() + 1);
    for (std::size_t j = 1; j <= n; ++j) {
      double& p = stations_->values[j];
      if (!(p < -precipitationBound_)) p *= CatchFactor(stationTemperature_[j], stationWind_[j]);
    }
    // The uniform mark was set from the uncorrected values. Equal values can differ after the
    // correction, because each station has its own factor.
    precipitation.ClearUniformIfChanged();
  }
  if (IsRegressionMethod(precipitationMethod_)) CorrectRegression(buffer);
}

// Replaces line k by the least-squares line through its corrected values, sampled from z0 upwards
// in steps of dz while keepGoing holds. For z_low 500 the lower line is sampled at 0, 50, ... 500,
// that is 11 points. A factor of 1.1 at every point turns 2 + 0.01 z into 2.2 + 0.011 z.
template <typename KeepGoing>
void precicorrclass::RefitSegment(std::vector<double>& buffer, RegressionCopy& p, int k, double z0, double dz,
                                  KeepGoing keepGoing) {
  std::vector<double> z;
  for (double at = z0; keepGoing(at); at += dz) {
    z.push_back(at);
    if (at + dz == at) break;  // a step lost in rounding would never end the sampling
  }
  if (z.empty()) return;
  // Points without a place: x and y are the model's nodata.
  const std::vector<double> x(z.size(), nodata_), y(z.size(), nodata_);
  std::vector<double> t, u;
  TemperatureAndWindAt(buffer, x, y, z, t, u);
  const auto kk = static_cast<std::size_t>(k);
  const double n = static_cast<double>(z.size());
  double sz = 0.0, sp = 0.0, szz = 0.0, szp = 0.0;
  for (std::size_t i = 0; i < z.size(); ++i) {
    // Uses the old a and b of the line, so they may be overwritten only after this loop.
    const double corrected = (p.a[kk] + p.b[kk] * z[i]) * CatchFactor(t[i], u[i]);
    sz += z[i];
    sp += corrected;
    szz += z[i] * z[i];
    szp += z[i] * corrected;
  }
  const double slope = (n * szp - sz * sp) / (n * szz - sz * sz);
  p.b[kk] = slope;
  p.a[kk] = (sp - slope * sz) / n;
}

// Corrects region 1 only: fetches its three lines (1 lower, 2 middle, 3 upper), refits them,
// restores their joins and writes them back.
void precicorrclass::CorrectRegression(std::vector<double>& buffer) {
  meteointerpol& precipitation = *inputs_[precipitationInput_];
  regionCount_ = 1;
  RegressionCopy& p = regressions_[1];
  precipitation.GetRegressionParameters(1, p.zLow, p.zHigh, p.a.data(), p.b.data());
  if (p.a[1] < -precipitationBound_) return;  // no regression this step: nothing to write back
  const double zLow = p.zLow, zHigh = p.zHigh;
  if (zLow > 0.0 && p.b[1] != 0.0) {
    RefitSegment(buffer, p, 1, 0.0, zLow / 10.0, [zLow](double z) { return z <= zLow; });
  } else if (zHigh > 0.0) {
    // Not at z_high 0 or below: the samples would not advance, or there is
    // no range to sample; the middle line is kept.
    RefitSegment(buffer, p, 2, 0.0, zHigh / 10.0, [zHigh](double z) { return z <= zHigh; });
  }
  const double top = maximumElevation_;
  // Sampling goes on to the larger of 2 * z_high and top, in steps set by top alone. With z_high
  // 1000 and top 1500 the step is 50 and the samples run to 2000.
  if (p.b[3] != 0.0 && top > zHigh) {
    RefitSegment(buffer, p, 3, zHigh, (top - zHigh) / 10.0,
                 [zHigh, top](double z) { return z <= 2.0 * zHigh || z <= top; });
  }
  if (zLow > 0.0) {
    // The middle line joins the lower one at z_low and the upper one at z_high.
    p.b[2] = ((p.a[3] + p.b[3] * zHigh) - (p.a[1] + p.b[1] * zLow)) / (zHigh - zLow);
    // Makes both lines equal at z_low. With z_low 500, z_high 1500, a lower line of 2 + 0.006 z (5
    // at z_low) and an upper value of 8 at z_high, the slope is 0.003 and the intercept 3.5, which
    // again gives 8 at z_high.
    p.a[2] = p.a[1] + (p.b[1] - p.b[2]) * zLow;
  } else if (std::fabs(p.b[3] - p.b[2]) > 0.0001) {
    // Without a lower part the middle line keeps its own fit and z_high moves to where it meets
    // the upper one: 2 + 0.002 z and 4 + 0.001 z cross at 2000. Nearly parallel lines would put
    // the crossing far away, so z_high then stays.
    p.zHigh = (p.a[2] - p.a[3]) / (p.b[3] - p.b[2]);
  }
  precipitation.SetRegressionParameters(1, p.zHigh, p.a.data(), p.b.data());
}

// Does not test gridMode_, so the caller must choose between this and CorrectStations; a grid
// interpolated from corrected stations would be corrected twice.
void precicorrclass::CorrectGrid() {
  if (doIt_ == 0) return;
  // The grid is looked up once, at the first call, and a failed search is not repeated.
  if (!processRegionsSought_) {
    processRegionsSought_ = true;
    if (const int slot = FindGrid("MPIRegions")) processRegions_ = GridPoolArray()[slot].data;
  }
  double** const zone = GridPoolArray()[1].data;
  double** const precipitation = precipitationGrid_;
  double** const temperature = temperatureGrid_;
  double** const wind = windGrid_;
  const double nodata = nodata_;
  // Cells the inputs left without a value, with the bounds of their inputs.
  const double temperatureBound = temperatureInput_ > 0 ? inputs_[temperatureInput_]->NodataBound() : -nodata;
  const double windBound = windInput_ > 0 ? inputs_[windInput_]->NodataBound() : -nodata;
  const double warm = thresholdTemperature_ + 1.0;
#pragma omp parallel for schedule(runtime)
  for (int r = firstOwnRow_; r <= lastOwnRow_; ++r) {
    // Columns count from 1. A row whose last column is below its first is skipped.
    int first = 1, last = ncols_;
    if (rowColumnRange_ != nullptr) {
      first = std::max(1, rowColumnRange_[r].first);
      last = rowColumnRange_[r].last;
    }
    for (int c = first; c <= last; ++c) {
      if (!IsOwnBasinCell(zone, nodata, processRegions_, processNumber_, r, c)) continue;
      double& p = precipitation[r][c];
      // A cell that the interpolation did not compute keeps its nodata.
      if (p < -precipitationBound_ || p == nodata) continue;
      double t = temperature != nullptr ? temperature[r][c] : warm;
      if (t < -temperatureBound || t == nodata) t = warm;
      double u = wind != nullptr ? wind[r][c] : 0.0;
      if (u < -windBound || u == nodata) u = 0.0;
      p *= CatchFactor(t, u);
    }
  }
}

// stations_ belongs to the precipitation input and is only forgotten here, not freed.
void precicorrclass::Release() {
  if (doIt_ > 0) {
    stationTemperature_.clear();
    stationWind_.clear();
    regressions_.clear();
    stations_ = nullptr;
  }
  modelobject::Release();
}
