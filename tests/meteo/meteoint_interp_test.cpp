// One interpolation step of a meteorological input: inverse distance
// weighting, nearest station, anisotropy, post-processing, scenarios, the
// grid list, response units and the zone sums.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "built_input.h"
#include "framework/model_object_probe.h"
#include "input_probe.h"
#include "support/meteokit/station_file.h"
#include "support/test_support.h"
#include "thread_counts.h"
#include "support/tools.h"

namespace {

using testing::HasSubstr;
using testing::Not;

constexpr double kXll = meteokit::PoolFixture::kXll;
constexpr double kYll = meteokit::PoolFixture::kYll;

// The defaults leave post-processing without effect: scaling 1 and limits of plus and minus 1e6. A
// test overrides the members it examines, so a changed default reaches the other tests through
// Section().
struct SectionValues {
  std::string name = "temperature";
  int method = 1;
  std::string stationLine = "st.txt";
  double scaling = 1.0;
  // The marker for a cell without a value is -N - 1, here -10000. That keeps it apart from the
  // -9999 held by cells outside the basin.
  double nodataValue = 9999.0;
  double p = 2.0;
  double maxDistance = 3000.0;
  double slope = 0.0, ratio = 1.0;
  double lowerLimit = -1e6, lowerReplacement = -1e6, upperLimit = 1e6, upperReplacement = 1e6;
  std::string scenarios = "0";
  std::string statistics = "stat.txt 0";  // a code up to 1000: no table
};

// Writes the members in the fixed line order of an input section, so a new member has to go in at
// its place in that order. The line after the station line depends on the method: five numbers for
// 9, a lapse rate of 0 for 12, otherwise a file name.
std::string Section(const SectionValues& v) {
  std::ostringstream s;
  // Seventeen significant digits bring a double back unchanged from its text. With the default
  // six, a coordinate such as 3500000.25 would lose its fraction.
  s.precision(17);
  s << "[" << v.name << "]\n" << v.method << "\n" << v.stationLine << "\n"
    << (v.method == 9 ? "8.9e-5 0.0767 127 6e-6 0.098" : v.method == 12 ? "0" : "none.rgr")
    << "\nresult.asc\n0\n" << v.scaling
    << "\n" << v.statistics << "\n" << v.nodataValue << "\n" << v.p << "\n0.5\n" << v.maxDistance << "\n" << v.slope << "\n"
    << v.ratio << "\n" << v.lowerLimit << "\n" << v.lowerReplacement << "\n" << v.upperLimit << "\n"
    << v.upperReplacement << "\n" << v.scenarios << "\n";
  return s.str();
}

// Stations at offsets from the grid origin with one value each for every
// hour of 1 June 2020.
void WriteStations(const std::vector<meteokit::Station>& offsets, const std::vector<double>& values,
                   int hours = 3, const char* file = "st.txt") {
  meteokit::StationFileLayout stationFile;
  // Tests give offsets in metres from the lower-left corner of the grid, while the file holds map
  // coordinates.
  for (const meteokit::Station& s : offsets) stationFile.stations.push_back({kXll + s.x, kYll + s.y, s.altitude});
  // The lambda ignores the hour, so a station repeats its value in every record. The number of
  // values sets the number of columns and has to match the number of offsets.
  stationFile.records = meteokit::HourlyRecords(hours, 2020, 6, 1, 1, static_cast<int>(values.size()),
                                         [&](int, int s) { return values[static_cast<std::size_t>(s)]; });
  testsupport::WriteFile(file, meteokit::StationFileText(stationFile));
}

// An input over the pool fixture whose members a test sets directly.
struct ProbeOverPool {
  // The members are built in the order they are declared. The log has to exist before the pool,
  // and both before the input, because each is handed to the next.
  diaglogtest::ConsoleCapture console;
  DiagnosticsLog log{"", 4};
  meteokit::PoolFixture pool{log};
  InputProbe input{log, pool.Settings()};
};

// The tests index this grid from 1: rows 1 to 7 from north to south, columns 1 to 9 from west to
// east.
double** Result(Built& b) { return b.pool->Slot(b.slot).data; }

// ASCII grid values, rows north to south.
std::vector<double> ReadAsciiValues(const std::string& path) {
  std::ifstream in(path);
  std::string word;
  for (int k = 0; k < 12; ++k) in >> word;  // six header lines of two words
  std::vector<double> values;
  double v = 0.0;
  while (in >> v) values.push_back(v);
  return values;
}

// Compares the model with gdal_grid as an independent oracle on the same four stations. The
// stations reach GDAL as a CSV file wrapped in a virtual point layer, and the model as its own
// station file.
TEST(InterpolationStep, IdwAndNearestStationEqualGdalGrid) {
  TARVEL_NEED_PROGRAMS("gdal-bin", "gdal_grid", "gdal_translate");
  // No station on a cell corner, no distance equal to the radius, no ties.
  const std::vector<meteokit::Station> stations = {{130.3, 610.7, 0}, {720.9, 95.2, 0}, {455.5, 333.3, 0},
                                                   {1400.1, 800.4, 0}};
  const std::vector<double> values = {12.5, 3.25, -1.75, 7.0};
  WriteStations(stations, values);
  std::ostringstream csv;
  // Both programs have to see the same coordinates, otherwise the comparison to 1e-9 would measure
  // rounding in the text.
  csv.precision(17);
  csv << "x,y,value\n";
  for (std::size_t i = 0; i < stations.size(); ++i)
    csv << kXll + stations[i].x << "," << kYll + stations[i].y << "," << values[i] << "\n";
  testsupport::WriteFile("st.csv", csv.str());
  testsupport::WriteFile("st.vrt",
                         "<OGRVRTDataSource><OGRVRTLayer name=\"st\"><SrcDataSource>st.csv</SrcDataSource>"
                         "<GeometryType>wkbPoint</GeometryType><GeometryField encoding=\"PointFromColumns\" x=\"x\" "
                         "y=\"y\" z=\"value\"/></OGRVRTLayer></OGRVRTDataSource>\n");
  struct Case {
    int method;
    const char* algorithm;
  };
  // GDAL's cell centres fall on the model's lower-left cell corners. The
  // nodataValue 9998 makes the invalid marker -9999, which the limits keep.
  for (const Case& c : {Case{1, "invdist:power=2:smoothing=0:radius1=300:radius2=300:nodata=-9999"},
                        Case{4, "nearest:radius1=0:radius2=0:nodata=-9999"},
                        // With lapse rate 0 the elevation changes nothing.
                        Case{12, "nearest:radius1=0:radius2=0:nodata=-9999"}}) {
    SCOPED_TRACE(c.method);
    std::ostringstream command;
    command.precision(17);
    // The extent runs from 50 m before the origin to 850 m beyond it, so 900 m over 9 columns
    // gives cells of 100 m with the first centre exactly at kXll. In y, 700 m over 7 rows does the
    // same.
    command << "gdal_grid -q -ot Float64 -zfield value -a " << c.algorithm << " -txe " << kXll - 50 << " "
            << kXll + 850 << " -tye " << kYll - 50 << " " << kYll + 650
            << " -outsize 9 7 -of GTiff st.vrt oracle.tif && gdal_translate -q -of AAIGrid -co DECIMAL_PRECISION=17 "
               "oracle.tif oracle.asc";
    ASSERT_EQ(testsupport::RunCommand(command.str()), 0);
    const std::vector<double> oracle = ReadAsciiValues("oracle.asc");
    // This also guards the header skip in ReadAsciiValues. A header of five lines instead of six
    // would swallow two values and leave 61.
    ASSERT_EQ(oracle.size(), 63u);

    SectionValues v;
    v.method = c.method;
    v.nodataValue = 9998.0;
    // Has to equal radius1 and radius2 in the gdal_grid call, or the two sides would disagree
    // about which stations count.
    v.maxDistance = 300.0;
    Built b(Section(v));
    ASSERT_EQ(b.code, 0) << b.console.Text();
    // The arguments are minute, hour, day, month and year. They have to match the record currently
    // loaded, which after construction is the first one of the file.
    b.input->Interpolate(0, 1, 1, 6, 2020);
    double** result = Result(b);
    int nodataCells = 0;
    for (int r = 1; r <= 7; ++r)
      for (int col = 1; col <= 9; ++col) {
        if (!b.pool->InBasin(r, col)) continue;
        // The oracle is a flat list by rows while the model counts from 1. Row 2, column 3 is
        // therefore element 1 * 9 + 2 = 11.
        const double expected = oracle[static_cast<std::size_t>((r - 1) * 9 + col - 1)];
        EXPECT_NEAR(result[r][col], expected, 1e-9) << "row " << r << ", column " << col;
        if (expected == -9999.0) ++nodataCells;
        // Weights are never negative, so a weighted mean stays between the smallest and the
        // largest station value, -1.75 and 12.5. The small margin allows for rounding.
        if (expected != -9999.0 && c.method == 1) {
          EXPECT_GE(result[r][col], -1.75 - 1e-12);
          EXPECT_LE(result[r][col], 12.5 + 1e-12);
        }
      }
    if (c.method == 1) { EXPECT_GT(nodataCells, 0); }  // the radius leaves cells without a station
  }
}

// Calls Idw directly with a station in reach and another far outside it. The buffer then shows the
// weight given to each station, and the return value shows whether any station counted.
TEST(DistanceWeighting, WeightsFollowThePowerAndTheRadius) {
  struct Case {
    const char* what;
    double p;
    double maxDistance;  // as stored: squared by the section reader when p is 2
    double offset;       // of the first station, east of the point
    double weight;       // of the first station
  };
  // For p 2, 9999 squared is 99980001 and lies below 1e8, while 10001 squared is 100020001 and
  // lies above. For p 2.0005 the radius stays 10000, so 99 squared, 9801, is inside and 150
  // squared, 22500, is outside. For p 1.5, 4 to the power -1.5 is 0.125.
  const Case cases[] = {
      {"p 2, 9999 m inside 10000 m", 2.0, 1e8, 9999.0, 1.0 / (9999.0 * 9999.0)},
      {"p 2, 10001 m beyond 10000 m", 2.0, 1e8, 10001.0, 0.0},
      {"p 2, on the point", 2.0, 1e8, 0.0, 1.0},
      {"p 1, on the point", 1.0, 10000.0, 0.0, 1.0},
      {"p 1, 4 m", 1.0, 10000.0, 4.0, 0.25},
      {"p 1.5, 4 m", 1.5, 10000.0, 4.0, 0.125},
      {"p 2.0005: squared distance against the unsquared radius", 2.0005, 10000.0, 99.0, 1.0 / (99.0 * 99.0)},
      {"p 2.0005: 150 m is beyond it", 2.0005, 10000.0, 150.0, 0.0},
      // 1000 p beyond the int range: the general weights, not a wrapped code.
      {"p 1e7, on the point", 1e7, 10000.0, 0.0, 1.0},
      {"p -1e7, 1 m", -1e7, 10000.0, 1.0, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProbeOverPool probe;
    InputProbe& input = probe.input;
    // The members are set directly and the section reader is bypassed, so the distance has to be
    // given in its stored form, already squared for p 2.
    input.idwWeight_ = c.p;
    input.maxDistance_ = c.maxDistance;
    input.SetUpAnisotropy();
    StationFileState& file = input.File(0);
    file.stationCount = 2;
    // Stations count from 1. Element 0 is a placeholder in the coordinates, the values and the
    // weight buffer.
    file.x = {0, 1000.0 + c.offset, 1000.0};
    file.y = {0, 2000.0, 2000.0 + 30000.0};  // the second station is far beyond every radius
    file.values = {0, 8.0, 2.0};
    // The buffer starts at -1, which no case expects, so a weight that was never written cannot
    // pass for a computed 0.
    std::vector<double> buffer(3, -1.0);
    const double value = input.Idw(0, buffer.data(), 1000.0, 2000.0);
    EXPECT_DOUBLE_EQ(buffer[1], c.weight);
    EXPECT_EQ(buffer[2], 0.0);
    EXPECT_EQ(value, c.weight > 0.0 ? 8.0 : -10000.0);  // -N - 1 when no station counts
  }
}

// Stations 1 to 3 all lie 100 m from the point and station 4 lies 10 m away. That sets up a tie
// and an invalid nearest station at once.
TEST(DistanceWeighting, NearestStationSkipsInvalidValuesAndTheLaterOfEqualDistancesWins) {
  ProbeOverPool probe;
  InputProbe& input = probe.input;
  StationFileState& file = input.File(0);
  file.stationCount = 4;
  file.x = {0, 100.0, 0.0, 0.0, 10.0};
  file.y = {0, 0.0, 100.0, -100.0, 0.0};
  file.values = {0, 1.0, 2.0, 3.0, -10000.0};  // the nearest is invalid
  std::vector<double> buffer(5, -1.0);
  // Station 4 is passed over because its value is the invalid marker. Of the three stations at 100
  // m the last one, with value 3, is taken.
  EXPECT_EQ(input.NearestStationValue(0, buffer.data(), 0.0, 0.0), 3.0);
  // The buffer holds squared distances here, 100 squared, and not weights as it does after Idw.
  EXPECT_EQ(buffer[1], 10000.0);
  EXPECT_EQ(buffer[4], -1.0);  // untouched
  // With a valid value the station at 10 m beats the three at 100 m, so the earlier result came
  // from the marker and not from the position.
  file.values[4] = 4.0;
  EXPECT_EQ(input.NearestStationValue(0, buffer.data(), 0.0, 0.0), 4.0);
  // When no station has a valid value, the marker itself is returned instead of a stale or zero
  // value.
  file.values = {0, -10000.0, -10000.0, -10000.0, -10000.0};
  EXPECT_EQ(input.NearestStationValue(0, buffer.data(), 0.0, 0.0), -10000.0);
}

TEST(DistanceWeighting, AnisotropyShrinksOffsetsAlongTheRotatedAxis) {
  ProbeOverPool probe;
  InputProbe& input = probe.input;
  input.method_ = 1;
  input.idwWeight_ = 1.0;
  input.maxDistance_ = 1e6;
  input.anisotropyRatio_ = 0.5;
  StationFileState& file = input.File(0);
  file.stationCount = 2;
  const double x = kXll + 300.0, y = kYll + 200.0;
  file.x = {0, x + 100.0, x};
  file.y = {0, y, y + 100.0};
  file.values = {0, 1.0, 4.0};
  std::vector<double> buffer(3);
  struct Case {
    // The stored slope is in radians, whereas a section gives it in degrees.
    double slopeRadians;
    double weightEast, weightNorth;
  };
  // Slope 0: 100 m east counts as 50 m, 100 m north as 100 m. A main axis
  // turned by 90 degrees shrinks the north offset instead.
  for (const Case& c : {Case{0.0, 1.0 / 50.0, 1.0 / 100.0}, Case{1.570796326795, 1.0 / 100.0, 1.0 / 50.0}}) {
    SCOPED_TRACE(c.slopeRadians);
    input.anisotropySlope_ = c.slopeRadians;
    // Has to run again for each slope. The station positions depend on the angle, and the point
    // below is rotated by that same angle.
    input.SetUpAnisotropy();
    // RotatePoint changes its arguments in place, so the loop works on copies and x and y stay
    // valid for the next case.
    double px = x, py = y;
    input.RotatePoint(px, py, c.slopeRadians);
    const double value = input.IdwAnisotropic(0, buffer.data(), px, py);
    EXPECT_NEAR(buffer[1], c.weightEast, 1e-12);
    EXPECT_NEAR(buffer[2], c.weightNorth, 1e-12);
    // For slope 0 this is (0.02 * 1 + 0.01 * 4) / 0.03 = 2. With the axis turned the weights
    // change places and the mean becomes (0.01 * 1 + 0.02 * 4) / 0.03 = 3.
    EXPECT_NEAR(value, (c.weightEast * 1.0 + c.weightNorth * 4.0) / (c.weightEast + c.weightNorth), 1e-12);
  }
  // The rotation turns about the grid origin by -alpha.
  double px = kXll + 100.0, py = kYll;
  // The offset (100, 0) turned by -90 degrees becomes (0, -100), which fixes the sense of the
  // rotation as well as its centre.
  input.RotatePoint(px, py, 1.570796326795);
  EXPECT_NEAR(px, kXll, 1e-9);
  EXPECT_NEAR(py, kYll - 100.0, 1e-9);
  // An x offset of 0 leaves the quotient dy / dx undefined, so this direction needs its own
  // handling. A rotation by 0 has to give the point back.
  px = kXll, py = kYll + 100.0;  // on the y axis: theta is pi/2
  input.RotatePoint(px, py, 0.0);
  EXPECT_NEAR(px, kXll, 1e-9);
  EXPECT_NEAR(py, kYll + 100.0, 1e-9);
}

TEST(Anisotropy, SlopeAndRatioOutsideTheirRangesAre54SlopeFirst) {
  WriteStations({{100, 100, 0}, {500, 300, 0}}, {1.0, 2.0});
  const char* slopeText = "anisotropy slope has to range from -90 to +90 degree";
  const char* ratioText = "ratio of anisotropy has to range from +1 to >0 liegen";
  struct Case {
    double slope, ratio;
    int code;
    const char* text;
  };
  // The limits themselves are covered: a ratio of 0 is refused and 1 accepted, and a slope of -90
  // is accepted. The pair 95 and 1.2 breaks both rules and has to report the slope.
  const Case cases[] = {{0, 1.2, 54, ratioText},  {0, 0, 54, ratioText},        {95, 0.5, 54, slopeText},
                        {95, 1.2, 54, slopeText}, {-90, 0.5, 0, nullptr},       {30, 1, 0, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.slope << " " << c.ratio);
    SectionValues v;
    v.slope = c.slope;
    v.ratio = c.ratio;
    Built b(Section(v));
    EXPECT_EQ(b.code, c.code) << b.console.Text();
    if (c.text != nullptr) { EXPECT_THAT(b.console.Text(), HasSubstr(c.text)); }
    // The value named with its section.
    if (c.text == ratioText) {
      EXPECT_THAT(b.console.Text(), HasSubstr("[temperature], anisotropy: ratio b/a: " + testing::PrintToString(c.ratio)));
    }
    // This compares pointers, not text. It works because the cases hold the very pointers declared
    // above, so a literal written into a case would not match.
    if (c.text == slopeText) {
      EXPECT_THAT(b.console.Text(), HasSubstr("[temperature], anisotropy: slope of the main axis (degrees): 95"));
    }
    // For the pair 95 and 1.2, the missing ratio text shows that checking stops at the first
    // fault.
    if (c.text == slopeText) { EXPECT_THAT(b.console.Text(), Not(HasSubstr(ratioText))); }
    // A failed construction leaves no rotated grid in the pool.
    if (c.code != 0) { EXPECT_EQ(b.pool->FindGrid("CoordXRot_temperature"), 0); }
  }
  // The grid list is not interpolated: no checks, no rotated grids.
  testsupport::WriteFile("list.txt", "grids\nYY MM DD HH 100\nYY MM DD HH 3500000\nYY MM DD HH 5200000\nskip\n"
                                     "2020 6 1 1 a.asc\n");
  SectionValues v;
  v.method = 9;
  v.stationLine = "list.txt";
  // This slope ends with code 54 for method 1 in the cases above, so a result of 0 here shows that
  // method 9 skips the check.
  v.slope = 95;
  v.ratio = 0.5;
  Built list(Section(v));
  EXPECT_EQ(list.code, 0) << list.console.Text();
  EXPECT_EQ(list.pool->FindGrid("CoordXRot_temperature"), 0);
}

TEST(Anisotropy, RotatedCoordinateGridsTakeFreeSlotsOrEndWith12) {
  WriteStations({{100, 100, 0}, {500, 300, 0}}, {1.0, 2.0});
  SectionValues v;
  v.slope = 30;
  v.ratio = 0.5;
  {
    Built b(Section(v));
    ASSERT_EQ(b.code, 0) << b.console.Text();
    const int xs = b.pool->FindGrid("CoordXRot_temperature"), ys = b.pool->FindGrid("CoordYRot_temperature");
    ASSERT_GT(xs, 0);
    ASSERT_GT(ys, 0);
    EXPECT_EQ(b.pool->Slot(xs).writecode, 0);
    const double alpha = 30.0 * 3.14159265358979323846 / 180.0;
    for (int r = 1; r <= 7; ++r)
      for (int c = 1; c <= 9; ++c) {
        if (!b.pool->InBasin(r, c)) {
          EXPECT_EQ(b.pool->Slot(xs).data[r][c], -9999.0);
          continue;
        }
        // The grids hold the corner turned by -alpha about the grid origin. For an offset of (100,
        // 0) and 30 degrees, x grows by 86.6 and y falls by 50.
        const double dx = b.pool->CornerX(c) - kXll, dy = b.pool->CornerY(r) - kYll;
        EXPECT_NEAR(b.pool->Slot(xs).data[r][c], kXll + dx * std::cos(alpha) + dy * std::sin(alpha), 1e-6);
        EXPECT_NEAR(b.pool->Slot(ys).data[r][c], kYll - dx * std::sin(alpha) + dy * std::cos(alpha), 1e-6);
      }
  }
  // One slot left after the result grid: the second rotated grid finds none.
  Built full(Section(v), nullptr, {}, [](meteokit::PoolFixture& pool) {
    while (FirstFreeGridSlot(pool.GridPoolArray()) < kGridPoolFullSlot - 2) pool.AddGrid("filler", 0.0);
  });
  // The filler stops when the first free slot is kGridPoolFullSlot - 2. The result grid takes that
  // one and the rotated x grid the next, so the rotated y grid finds the pool full.
  EXPECT_EQ(full.code, 12);
  EXPECT_THAT(full.console.Text(), HasSubstr("\nno more free grids in memeory, (max. 1000)!"));
  // The x grid had already been placed when the y grid failed, so the failing constructor has to
  // give it back.
  EXPECT_EQ(full.pool->FindGrid("CoordXRot_temperature"), 0);
}

TEST(InterpolationStep, LimitsScalingAndTheInvalidMarkerArePostProcessedOnce) {
  struct Case {
    const char* what;
    std::vector<double> values;  // of the two stations
    double maxDistance;
    double scaling, lowerLimit, lowerReplacement, upperLimit, upperReplacement;
    double expected;  // in every computed cell
  };
  // A scaled value of 40 * 3 = 120 exceeds 100 and becomes the replacement 7, which need not equal
  // the limit. The marker -10000 halved is -5000 and stays above -6000; unscaled it lies below and
  // becomes 5.
  const Case cases[] = {
      {"below the lower limit", {-3.0, -3.0}, 3000, 1, 0, 0, 100, 100, 0.0},
      {"above the upper limit", {120.0, 120.0}, 3000, 1, 0, 0, 100, 100, 100.0},
      {"inside", {50.0, 50.0}, 3000, 1, 0, 0, 100, 100, 50.0},
      {"scaled first", {40.0, 40.0}, 3000, 3, 0, 0, 100, 7, 7.0},
      // No station in the radius: the marker -N-1 is scaled, then limited.
      {"marker scaled, kept", {1.0, 2.0}, 10, 0.5, -6000, 5, 100, 100, -5000.0},
      {"marker scaled, replaced", {1.0, 2.0}, 10, 1, -6000, 5, 100, 100, 5.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The first station is 2828 m from the farthest cell corner and about 1844 m from the nearest
    // one. Every cell therefore has a station within 3000 m and none within 10 m.
    WriteStations({{2000, 2000, 0}, {2500, 2100, 0}}, c.values);
    SectionValues v;
    v.p = 1.0;
    v.maxDistance = c.maxDistance;
    v.scaling = c.scaling;
    v.lowerLimit = c.lowerLimit;
    v.lowerReplacement = c.lowerReplacement;
    v.upperLimit = c.upperLimit;
    v.upperReplacement = c.upperReplacement;
    Built b(Section(v));
    ASSERT_EQ(b.code, 0) << b.console.Text();
    // Switches on the message about cells without a station, which the cases with a radius of 10 m
    // look for below.
    b.input->SetStationWarnings(1);
    b.input->Interpolate(0, 1, 1, 6, 2020);
    for (int r = 1; r <= 7; ++r)
      for (int col = 1; col <= 9; ++col)
        EXPECT_NEAR(Result(b)[r][col], b.pool->InBasin(r, col) ? c.expected : -9999.0, 1e-9) << r << " " << col;
    if (c.maxDistance == 10) {
      // The console drops the "WARNING: " level; method 1's text has a second blank.
      EXPECT_THAT(b.console.Text(), HasSubstr("\n at x="));
      EXPECT_THAT(b.console.Text(), HasSubstr("no station within the specified search radius!"));
    }
  }
}

// Limits that let negative values through leave no negative precipitation
// or wind speed: such cells become 0, with one warning per input and run
// that names the input and the first date. Temperatures stay below 0.
TEST(InterpolationStep, NegativePrecipitationAndWindSpeedBecomeZeroWithOneWarning) {
  for (const char* name : {"precipitation", "wind_speed", "temperature"}) {
    SCOPED_TRACE(name);
    const bool clamped = std::string(name) != "temperature";
    // Station 1 below 0 from the second hour on: cells near it interpolate below 0.
    meteokit::StationFileLayout stationFile;
    for (const meteokit::Station& s : {meteokit::Station{200, 200, 0}, meteokit::Station{600, 400, 0}})
      stationFile.stations.push_back({kXll + s.x, kYll + s.y, s.altitude});
    // The hour index counts from 0, so station 1 is still at 1 in the 1:00 record and falls to -4
    // from the 2:00 record on. The first date in the warning is therefore 2:0.
    stationFile.records = meteokit::HourlyRecords(3, 2020, 6, 1, 1, 2, [](int hour, int s) {
      return s == 0 && hour >= 1 ? -4.0 : 1.0;
    });
    testsupport::WriteFile("st.txt", meteokit::StationFileText(stationFile));
    SectionValues v;
    v.name = name;
    // The default limits would let -4 through as well. Limit and replacement are given the same
    // value here.
    v.lowerLimit = v.lowerReplacement = -100;
    Built b(Section(v), nullptr, {}, nullptr, name);
    ASSERT_EQ(b.code, 0) << b.console.Text();
    // Starting at 0 means that positive cells never change it. It stays exactly 0 unless some cell
    // in one of the three steps is negative.
    double lowest = 0.0;
    for (int hour = 1; hour <= 3; ++hour) {
      b.input->Interpolate(0, hour, 1, 6, 2020);
      for (int r = 1; r <= 7; ++r)
        for (int c = 1; c <= 9; ++c)
          if (b.pool->InBasin(r, c)) lowest = std::min(lowest, Result(b)[r][c]);
      // Interpolate works on the loaded record and checks its date, so the next record has to be
      // read between two steps or the next call ends with code 52.
      b.input->ReadNextDate();
    }
    const std::string text = b.console.Text();
    const std::string warning = "[" + std::string(name) + "]: interpolated values below 0 set to 0, first on 1.6.2020 2:0";
    if (clamped) {
      EXPECT_EQ(lowest, 0.0);
      EXPECT_THAT(text, HasSubstr(warning));
      // Equal first and last positions mean a single occurrence, although the steps at 2:00 and
      // 3:00 both have cells to reset.
      EXPECT_EQ(text.find("interpolated values below 0"), text.rfind("interpolated values below 0"));
    } else {
      EXPECT_LT(lowest, 0.0);
      EXPECT_THAT(text, Not(HasSubstr("interpolated values below 0")));
    }
  }
}

TEST(InterpolationStep, UniformRecordWithoutValidValueGivesTheMarkerPostProcessedOnceEachStep) {
  // 99999 lies beyond N = 9999: every value of every record is missing.
  WriteStations({{200, 200, 0}, {600, 400, 0}}, {99999.0, 99999.0});
  SectionValues v;
  v.scaling = 2.0;
  Built b(Section(v));
  ASSERT_EQ(b.code, 0) << b.console.Text();
  for (int hour = 1; hour <= 3; ++hour) {
    SCOPED_TRACE(hour);
    b.input->Interpolate(0, hour, 1, 6, 2020);
    // The marker -10000 is scaled once by 2 and lies inside the limits. Scaling the previous
    // result again would give -40000 in the second step.
    EXPECT_EQ(Result(b)[5][5], -20000.0);
    b.input->ReadNextDate();
  }
}

TEST(InterpolationStep, UniformStartRecordGivesItsValueAsEveryLaterUniformRecord) {
  // The weighted mean of four equal values is not always that value to the
  // last bit; a uniform record gives it exactly, the run's first one too, so
  // that a run started at any record interpolates it as a run through it.
  WriteStations({{200, 200, 0}, {600, 400, 0}, {350, 650, 0}, {820, 130, 0}}, {0.7, 0.7, 0.7, 0.7});
  Built b(Section(SectionValues{}));
  ASSERT_EQ(b.code, 0) << b.console.Text();
  // The first step uses the start record and the second a record reached by reading on. Both have
  // to give the value in the same way.
  for (int hour = 1; hour <= 2; ++hour) {
    SCOPED_TRACE(hour);
    b.input->Interpolate(0, hour, 1, 6, 2020);
    for (int r = 1; r <= 7; ++r)
      for (int c = 1; c <= 9; ++c)
        if (b.pool->InBasin(r, c)) {
          // The comparison is exact, because a tolerance would hide the last-bit deviation of a
          // weighted mean that this test is about.
          EXPECT_EQ(Result(b)[r][c], 0.7) << r << " " << c;
        }
    b.input->ReadNextDate();
  }
}

TEST(InterpolationStep, WindowEdgeIsComputedAndCellsOutsideStayOutOfTheZoneSums) {
  WriteStations({{200, 200, 0}, {600, 400, 0}}, {10.0, 10.0});
  std::ostringstream line;
  line.precision(17);
  const double edge = kXll + 500.0;  // corner of column 6
  // The window is given on the station line, after the file name. Its edge lies exactly on the
  // corner of column 6, so the test decides whether the bound belongs to the window.
  line << "st.txt xmax = " << edge;
  SectionValues v;
  v.stationLine = line.str();
  // A statistics code above 1000 asks for the table per zone, on which the zone sums checked below
  // depend.
  v.statistics = "stat.txt 2001";
  Built b(Section(v));
  ASSERT_EQ(b.code, 0) << b.console.Text();
  b.input->Interpolate(0, 1, 1, 6, 2020);
  double zone2 = 0.0;
  for (int r = 1; r <= 7; ++r)
    for (int c = 1; c <= 9; ++c) {
      if (!b.pool->InBasin(r, c)) continue;
      EXPECT_NEAR(Result(b)[r][c], c <= 6 ? 10.0 : -9999.0, 1e-9) << r << " " << c;
      // Of zone 2, columns 5 and 6 remain inside the window. Columns 7 to 9 hold -9999 and must
      // not be counted.
      if (c >= 5 && c <= 6) zone2 += 1.0;
    }
  ASSERT_GT(zone2, 0.0);
  // Zone 2 (columns 5 on) is cut by the window; its mean stays the value.
  const ZoneRecord& sums = b.input->ZoneSums(2);
  EXPECT_EQ(sums.weightSum, zone2);
  // Values are summed with the cell's area factor, so the mean comes from dividing by the factor
  // sum and not by the cell count.
  EXPECT_NEAR(sums.valueSum / sums.factorWeightedSum, 10.0, 1e-9);
}

// Each zone's sums are those of the step's result grid, whether they are
// taken in the cell loop or in a pass after the response units took their
// representatives' values.
TEST(InterpolationStep, ZoneSumsAreThoseOfTheResultGrid) {
  WriteStations({{130, 610, 0}, {720, 95, 0}, {455, 333, 0}}, {12.5, 3.25, -1.75});
  struct Case {
    int method;
    bool units;
  };
  // The case with response units takes the sums in the separate pass, the others during the cell
  // loop. Methods 4 and 12 show that the sums do not depend on the method.
  for (const Case k : {Case{1, false}, Case{1, true}, Case{4, false}, Case{12, false}}) {
    SectionValues v;
    v.method = k.method;
    v.statistics = "stat.txt 2001";
    meteokit::PoolOptions options;
    options.responseUnits = k.units;
    Built b(Section(v), nullptr, options);
    ASSERT_EQ(b.code, 0) << b.console.Text();
    b.input->Interpolate(0, 1, 1, 6, 2020);
    double** result = Result(b);
    double** factor = b.pool->Slot(b.pool->FindGrid("RelCellArea")).data;
    // Zones are numbered 1 and 2, so element 0 stays unused.
    double weights[3] = {}, values[3] = {}, factors[3] = {};
    for (int r = 1; r <= 7; ++r)
      for (int c = 1; c <= 9; ++c) {
        if (!b.pool->InBasin(r, c) || result[r][c] == -9999.0) continue;
        const auto z = static_cast<std::size_t>(b.pool->Zone(r, c));
        // A cell without a relative area counts as a full cell with factor 1.
        const double f = factor[r][c] > -9999.0 ? factor[r][c] : 1.0;
        weights[z] += 1.0;
        values[z] += result[r][c] * f;
        factors[z] += f;
      }
    for (int z = 1; z <= 2; ++z) {
      const ZoneRecord& sums = b.input->ZoneSums(z);
      const auto i = static_cast<std::size_t>(z);
      ASSERT_GT(weights[i], 0.0) << "method " << k.method;
      EXPECT_EQ(sums.weightSum, weights[i]) << "method " << k.method << ", units " << k.units << ", zone " << z;
      // Adding in another order may change the last bits, so the tolerance is relative. The added
      // 1 keeps it above zero when positive and negative values nearly cancel.
      EXPECT_NEAR(sums.valueSum, values[i], 1e-12 * (1.0 + std::fabs(values[i])))
          << "method " << k.method << ", units " << k.units << ", zone " << z;
      EXPECT_NEAR(sums.factorWeightedSum, factors[i], 1e-12 * factors[i])
          << "method " << k.method << ", units " << k.units << ", zone " << z;
    }
  }
}

TEST(InterpolationStep, StepDateDifferentFromTheRecordIs52NamingBothDates) {
  WriteStations({{200, 200, 0}}, {1.0});
  Built b(Section(SectionValues{}));
  ASSERT_EQ(b.code, 0) << b.console.Text();
  // The loaded record is that of 1:00 while the step asks for 2:00. In the message below the first
  // date is the step's and the second the record's.
  EXPECT_EQ(ThrownCode([&] { b.input->Interpolate(0, 2, 1, 6, 2020); }), 52);
  EXPECT_THAT(b.console.Text(), HasSubstr("error in date columns of temperature\n\nfirst Meteo data set (this is "
                                          "the set from which data is get:\n1.6.2020 2:0 h\n\nbut in "
                                          "temperature:\n1.6.2020 1:0 h"));
}

// Two records swapped or one doubled in a station file: the file itself is
// named, with the line, before the step date of another input disagrees.
TEST(InterpolationStep, RecordsOutOfOrderAre52NamingTheFileAndLine) {
  const struct {
    const char* what;
    std::vector<int> hours;  // of the records from line 6 on
    const char* message;     // empty: read
  } cases[] = {
      {"swapped", {1, 2, 4, 3, 5},
       "station data file st.txt of temperature, line 8: the record of 1.6.2020 4:0 follows the record of 1.6.2020 "
       "2:0, but the records before it are 60 minutes apart (a record missing, doubled or out of order)"},
      {"doubled", {1, 2, 2, 3, 4}, "line 8: the record of 1.6.2020 2:0 follows the record of 1.6.2020 2:0"},
      {"in order", {1, 2, 3, 4, 5}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    meteokit::StationFileLayout stationFile;
    stationFile.stations.push_back({kXll + 200, kYll + 200, 0});
    stationFile.records = meteokit::HourlyRecords(5, 2020, 6, 1, 1, 1, [](int, int) { return 1.0; });
    for (std::size_t k = 0; k < c.hours.size(); ++k) stationFile.records[k].hour = c.hours[k];
    testsupport::WriteFile("st.txt", meteokit::StationFileText(stationFile));
    Built b(Section(SectionValues{}));
    ASSERT_EQ(b.code, 0) << b.console.Text();
    int code = 0;
    // Construction has already loaded the first record, so four calls read the remaining ones. The
    // loop stops at the first code, which keeps a later call from replacing it.
    for (int k = 0; k < 4 && code == 0; ++k) code = ThrownCode([&] { b.input->ReadNextDate(); });
    if (*c.message == '\0') {
      EXPECT_EQ(code, 0) << b.console.Text();
    } else {
      EXPECT_EQ(code, 52);
      EXPECT_THAT(b.console.Text(), HasSubstr(c.message));
    }
  }
}

TEST(Scenarios, FactorsFollowTheDayRuleAcrossMonthEnds) {
  ProbeOverPool probe;
  InputProbe& input = probe.input;
  input.SzenUse_ = 1;
  input.SzenMeth_ = 2;
  input.SzenNum_ = 2;
  // Rows count from 1, so two scenario points need three rows. In a row, elements 1 and 2 are x
  // and y, 3 to 14 the months and 15 the factor for the current day.
  input.scenarioTable_.assign(3, {});
  for (int m = 1; m <= 12; ++m) {
    input.scenarioTable_[1][static_cast<std::size_t>(m + 2)] = m;        // value(m) = m
    input.scenarioTable_[2][static_cast<std::size_t>(m + 2)] = 100.0 + m;
  }
  // The first point stays at x = 0 and the second moves to 1000, which makes x = 500 the place of
  // equal distance tested at the end.
  input.scenarioTable_[2][1] = 1000.0;
  struct Case {
    int day, month;
    double factor;  // of the first row
  };
  // Month lengths 31, 28 (February), ...
  const Case cases[] = {
      {15, 6, 1.0 / 31 * 5 + 30.0 / 31 * 6},   {16, 6, 29.0 / 30 * 6 + 1.0 / 30 * 7},
      {16, 12, 30.0 / 31 * 12 + 1.0 / 31 * 1}, {1, 1, 15.0 / 31 * 12 + 16.0 / 31 * 1},
      {1, 3, 15.0 / 28 * 2 + 13.0 / 28 * 3},   {31, 1, 15.0 / 31 * 1 + 16.0 / 31 * 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.day << "." << c.month);
    // Up to day 15 the previous month weighs (16 - day) / its length: on 1 March 15/28 of February
    // and 13/28 of March. From day 16 the next month weighs (day - 15) / the current length: on 31
    // January 16/31 of February.
    input.UpdateScenarios(c.day, c.month);
    EXPECT_NEAR(input.scenarioTable_[1][15], c.factor, 1e-12);
  }
  // The nearest row by its x and y; of equally near rows the later one.
  EXPECT_EQ(input.ScenarioFactor(1, 1, 100.0, 0.0), input.scenarioTable_[1][15]);
  EXPECT_EQ(input.ScenarioFactor(1, 1, 900.0, 0.0), input.scenarioTable_[2][15]);
  EXPECT_EQ(input.ScenarioFactor(1, 1, 500.0, 0.0), input.scenarioTable_[2][15]);
}

TEST(Scenarios, MonthlyGridIsReloadedOnceWhenTheMonthChanges) {
  const std::string head = "ncols 9\nnrows 7\nxllcorner 3500000.25\nyllcorner 5200000.5\ncellsize 100\nNODATA_value -9999\n";
  auto grid = [&](const char* row) {
    std::string text = head;
    for (int r = 1; r <= 7; ++r) text += row;
    return text;
  };
  testsupport::WriteFile("jan.asc", grid("1 1 1 1 1 1 1 1 1\n"));
  testsupport::WriteFile("feb.asc", grid("2 2 2 2 2 2 2 2 2\n"));
  meteokit::StationFileLayout stationFile;
  stationFile.stations = {{kXll + 200, kYll + 200, 0}};
  // The records cross the month's end. Hour 24 of 31 January still belongs to January, so the
  // change of grid falls on the third step.
  stationFile.records = {{2020, 1, 31, 23, 0, {}, {10.0}}, {2020, 1, 31, 24, 0, {}, {10.0}},
                  {2020, 2, 1, 1, 0, {}, {10.0}},   {2020, 2, 1, 2, 0, {}, {10.0}}};
  testsupport::WriteFile("st.txt", meteokit::StationFileText(stationFile));
  SectionValues v;
  // The lines are the switch, SzenMeth 5 and then twelve file names, one per month. January has
  // its own file and the other months share the second one.
  v.scenarios = "1\n5\njan.asc\nfeb.asc\n";
  for (int m = 3; m <= 12; ++m) v.scenarios += "feb.asc\n";
  Built b(Section(v), [](SubmodelSettings s) {
    s.startDate = {0, 23, 31, 1, 2020};
    s.endDate = {0, 2, 1, 2, 2020};
    return s;
  });
  ASSERT_EQ(b.code, 0) << b.console.Text();
  const int slot = b.input->FindGrid("scenariogrid_temperature");
  ASSERT_GT(slot, 0);
  // After each step the file in use is overwritten with 9s: a step that read
  // it again would add 9 instead of the month's value.
  std::vector<double> values;
  const int hours[4] = {23, 24, 1, 2};
  for (int k = 0; k < 4; ++k) {
    b.input->Interpolate(0, hours[k], k < 2 ? 31 : 1, k < 2 ? 1 : 2, 2020);
    values.push_back(Result(b)[5][5]);
    testsupport::WriteFile(k < 2 ? "jan.asc" : "feb.asc", grid("9 9 9 9 9 9 9 9 9\n"));
    if (k < 3) b.input->ReadNextDate();
  }
  EXPECT_EQ(b.pool->Slot(slot).fileName.value_or(""), "feb.asc");
  // SzenMeth 5 adds the month's grid; February's is read at its first step only.
  EXPECT_EQ(values, (std::vector<double>{11.0, 11.0, 12.0, 12.0}));
}

TEST(GridList, NameMinus9999RereadsTheLastGridAndWithoutOneIs1050) {
  auto grid = [](double value) {
    std::string text = "ncols 9\nnrows 7\nxllcorner 3500000.25\nyllcorner 5200000.5\ncellsize 100\nNODATA_value -9999\n";
    for (int r = 1; r <= 7; ++r) {
      // The value depends on the column, so column 5 of grid(10) holds 15. Mixed-up columns would
      // not go unnoticed.
      for (int c = 1; c <= 9; ++c) text += std::to_string(value + c) + " ";
      text += "\n";
    }
    return text;
  };
  const std::string head = "grids\nYY MM DD HH 100\nYY MM DD HH 3500000.25\nYY MM DD HH 5200000.5\nskip\n";
  SectionValues v;
  v.method = 9;
  v.stationLine = "list.txt";
  v.scaling = 2.0;
  {
    // The first record already has no grid name. Construction still succeeds, and the code comes
    // from the step that needs the grid.
    testsupport::WriteFile("list.txt", head + "2020 6 1 1 -9999\n2020 6 1 2 a.asc\n");
    Built b(Section(v));
    ASSERT_EQ(b.code, 0) << b.console.Text();
    EXPECT_EQ(ThrownCode([&] { b.input->Interpolate(0, 1, 1, 6, 2020); }), 1050);
    // A POSIX exit status keeps the low eight bits: 1050 = 4 * 256 + 26, so a shell sees 26.
    EXPECT_EQ(1050 & 0xff, 26);
    EXPECT_THAT(b.console.Text(), HasSubstr("interpolation method 9 (read from grid) no valid grid name was "
                                            "found (-9999 as input) and no last valid grid name present"));
  }
  testsupport::WriteFile("list.txt", head + "2020 6 1 1 a.asc\n2020 6 1 2 -9999\n2020 6 1 3 b.asc\n");
  testsupport::WriteFile("a.asc", grid(10.0));
  testsupport::WriteFile("b.asc", grid(50.0));
  Built b(Section(v));
  ASSERT_EQ(b.code, 0) << b.console.Text();
  b.input->Interpolate(0, 1, 1, 6, 2020);
  EXPECT_EQ(Result(b)[5][5], 2 * 15.0);
  // The file itself is read again, as it stands now.
  testsupport::WriteFile("a.asc", grid(20.0));
  b.input->ReadNextDate();
  b.input->Interpolate(0, 2, 1, 6, 2020);
  // The rewritten file gives 20 + 5 = 25 before scaling. A result of 30 would mean that the grid
  // from the previous step was used again.
  EXPECT_EQ(Result(b)[5][5], 2 * 25.0);
  b.input->ReadNextDate();
  b.input->Interpolate(0, 3, 1, 6, 2020);
  EXPECT_EQ(Result(b)[5][5], 2 * 55.0);
  for (int r = 1; r <= 7; ++r)
    for (int c = 1; c <= 9; ++c)
      if (!b.pool->InBasin(r, c)) { EXPECT_EQ(Result(b)[r][c], -9999.0); }
}

TEST(InterpolationStep, ResponseUnitCellsHoldTheirRepresentativesPostProcessedValue) {
  WriteStations({{100, 100, 0}, {800, 650, 0}}, {0.0, 30.0});
  SectionValues v;
  v.scaling = 2.0;
  meteokit::PoolOptions units;
  units.responseUnits = true;
  Built b(Section(v), nullptr, units);
  ASSERT_EQ(b.code, 0) << b.console.Text();
  // Two basin cells of row 4 join the unit of a third.
  double** unitGrid = b.pool->Slot(b.pool->FindGrid("HydrologicResponseUnits")).data;
  double** masters = b.pool->Slot(b.pool->FindGrid("MasterHydrologicResponseUnits")).data;
  std::vector<int> cells;
  for (int c = 1; c <= 9; ++c)
    if (b.pool->InBasin(4, c)) cells.push_back(c);
  // Four cells are needed: the representative, the two that join its unit and one more that stays
  // outside it for comparison.
  ASSERT_GE(cells.size(), 4u);
  const int master = cells.front();
  // Two grids have to change together. The cell takes the unit number of the representative, and
  // its own entry among the representatives is cleared with -9999.
  for (std::size_t k = 1; k < 3; ++k) {
    unitGrid[4][cells[k]] = unitGrid[4][master];
    masters[4][cells[k]] = -9999.0;
  }
  b.input->Interpolate(0, 1, 1, 6, 2020);
  double** result = Result(b);
  EXPECT_EQ(result[4][cells[1]], result[4][master]);
  EXPECT_EQ(result[4][cells[2]], result[4][master]);
  // The last basin cell of the row keeps its own unit. A different value there shows that the
  // equal values above come from the shared unit and not from a flat field.
  EXPECT_NE(result[4][cells[2]], result[4][cells.back()]);
  // Post-processed once: twice the weighted mean of 0 and 30.
  EXPECT_GT(result[4][master], 0.0);
  // The weighted mean lies strictly between 0 and 30, so its double lies strictly between 0 and
  // 60.
  EXPECT_LT(result[4][master], 60.0);
}

TEST(InterpolationStep, SameResultWithOneAndFourThreads) {
  WriteStations({{130, 610, 0}, {720, 95, 0}, {455, 333, 0}, {1400, 800, 0}}, {12.5, 3.25, -1.75, 7.0});
  SectionValues v;
  // Slope, ratio and a radius of 500 m bring rotated coordinates and cells with differing sets of
  // stations into the comparison.
  v.slope = 25;
  v.ratio = 0.6;
  v.maxDistance = 500;
  Built b(Section(v));
  ASSERT_EQ(b.code, 0) << b.console.Text();
  const auto grids = StepWithOneAndFourThreads(b);
  // Exact equality is required: the value of a cell must not depend on which thread computed it or
  // on what that thread computed before.
  EXPECT_EQ(grids[0], grids[1]);
}

}  // namespace

namespace {

TEST(InterpolationStep, ProgressLineEveryIntervalOfHours) {
  WriteStations({{200, 200, 0}}, {1.0}, 4);
  struct Case {
    std::int32_t interval, timeStep;
    int hours;                 // steps taken from 01:00
    std::vector<std::string> lines;
  };
  // With interval 2, the hours 1 to 3 give a line at hour 2 alone, and interval 0 gives none.
  // Steps of 30 minutes print hour and minute, while 0 and 60 print the hour with a dot.
  const Case cases[] = {
      {1, 0, 2, {"         temperature 1.6.2020 1. h \n", "         temperature 1.6.2020 2. h \n"}},
      {2, 60, 3, {"         temperature 1.6.2020 2. h \n"}},
      {1, 30, 1, {"         temperature 1.6.2020 1:0 h \n"}},
      {0, 60, 2, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.interval << " " << c.timeStep);
    // A static variable can be used in the lambda below without being captured, so the lambda
    // stays convertible to a plain function pointer. It is set anew for each case before Built
    // runs.
    static Case current;
    current = c;
    Built b(Section(SectionValues{}), [](SubmodelSettings s) {
      s.progressInterval = current.interval;
      s.timeStepMinutes = current.timeStep;
      return s;
    });
    ASSERT_EQ(b.code, 0) << b.console.Text();
    // Text printed during construction is cut off, so the rest can be compared in full and an
    // extra line would fail the test as well.
    const std::size_t before = b.console.Text().size();
    for (int hour = 1; hour <= c.hours; ++hour) {
      b.input->Interpolate(0, hour, 1, 6, 2020);
      b.input->ReadNextDate();
    }
    std::string expected;
    for (const std::string& line : c.lines) expected += line;
    EXPECT_EQ(b.console.Text().substr(before), expected);
  }
}

}  // namespace

namespace {

// With anisotropy the distance methods work on rotated cell coordinates, but
// the scenario points are map coordinates: a cell takes the factor of the
// point nearest to its map position.
TEST(Scenarios, FactorOfAnAnisotropicInputIsTakenAtTheMapPosition) {
  WriteStations({{200, 200, 0}}, {10.0});
  diaglogtest::ConsoleCapture console;
  double mapX = 0, mapY = 0, rotatedX = 0, rotatedY = 0;
  {
    // The probe serves only to compute where the rotation puts the corner of row 1, column 7. It
    // is gone before the tested input is built.
    ProbeOverPool probe;
    mapX = rotatedX = probe.pool.CornerX(7);
    mapY = rotatedY = probe.pool.CornerY(1);
    probe.input.RotatePoint(rotatedX, rotatedY, 60.0 * 0.017453292519944444);
  }
  std::ostringstream scenarios;
  // The first scenario point has to coincide with the cell corner and the second with its rotated
  // position, so both are written with full precision.
  scenarios.precision(17);
  // The lines are the switch, SzenMeth 2 and two points. A point has the same factor in all twelve
  // months, so the day rule has no influence.
  scenarios << "1\n2\n2\n" << mapX << " " << mapY << " 2 2 2 2 2 2 2 2 2 2 2 2\n"
            << rotatedX << " " << rotatedY << " 3 3 3 3 3 3 3 3 3 3 3 3\n";
  SectionValues v;
  v.slope = 60;
  v.ratio = 0.5;
  v.scenarios = scenarios.str();
  Built b(Section(v));
  ASSERT_EQ(b.code, 0) << b.console.Text();
  b.input->Interpolate(0, 1, 1, 6, 2020);
  // The map position selects the factor 2, giving 10 * 2 = 20. A lookup with the rotated
  // coordinates would select the second point and give 30.
  EXPECT_NEAR(Result(b)[1][7], 20.0, 1e-9);  // SzenMeth 2 multiplies
}

}  // namespace
