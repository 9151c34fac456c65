// Inflows of a routing element: constant and external inflows, the search of
// the start date in an inflow file and the rows read step by step.
#include "element_fixture.h"
#include "framework/model_object_probe.h"

namespace {

// Written by hand: dates with two-digit years, the start date 1999-01-01
// 01:00 on file line 4, a gap (-9999) on line 5.
const char* const kInflowFile =
    "YY MM DD HH Q\n"
    "98 12 31 23 1.0\n"
    "99 1 1 0 2.0\n"
    "99 1 1 1 3.0\n"
    "99 1 1 2 -9999\n"
    "99 1 1 3 5.0\n";

// Minute, hour, day, month, year.
const ModelDate kStart{0, 1, 1, 1, 1999};

}  // namespace

class InflowTest : public ElementTest {
 public:
  // An element of subbasin 7 with one inflow channel (number 1, 10 km2).
  std::unique_ptr<ElementProbe> InflowElement() {
    ChannelSpec inflow;
    inflow.code = 1;
    return Build(7, 40.0, 1.0, {0, 0, 0, 1, 0, 0}, {inflow}, 60.0, 2);
  }
  // The same, reading kInflowFile from the start date on, ready to route.
  std::unique_ptr<ElementProbe> ExternInflowElement() {
    // Written before the element is set up, because SetZuflussModus opens the file and searches
    // the start date at once.
    testsupport::WriteFile("inflow.txt", kInflowFile);
    auto element = InflowElement();
    element->SetZuflussModus(1, 1, 4, "inflow.txt", 1, 0.0, 1, kStart);
    element->InitChannelBuffers(arrays_.routed(), arrays_.input(), arrays_.lines(), nullptr, nullptr);
    return element;
  }
  // The inflow has its own column behind the subbasins, at kZones + 1. ReadInflows gets no array
  // and writes into the ones given to InitChannelBuffers, so they have to live as long as the
  // element.
  RoutingArrays arrays_{0, 2, kZones + 3};
};

TEST_F(InflowTest, ConstantInflowStartsFromItsDischarge) {
  auto element = InflowElement();
  element->SetZuflussModus(1, 1, 1, "", 0, 2.5, 0, kStart);
  element->InitChannelBuffers(arrays_.routed(), arrays_.input(), arrays_.lines(), nullptr, nullptr);
  // 2.5 m3/s over the channel's 10 km2 for 60 minutes: 0.9 mm.
  EXPECT_NEAR(arrays_.Routed(0, kZones + 1), 0.9, 1e-12);
  element->ReadInflows(0, 1, 1, 1, 1999);  // a constant inflow reads nothing
  EXPECT_NEAR(arrays_.Routed(0, kZones + 1), 0.9, 1e-12);
  element->Release();
}

TEST_F(InflowTest, SearchStartsAtTheGivenFileLine) {
  testsupport::WriteFile("inflow.txt", kInflowFile);
  const struct {
    std::int32_t row;
    std::int32_t code;
  } cases[] = {{1, 0}, {3, 0}, {4, 0}, {5, 38}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    auto element = InflowElement();
    EXPECT_EQ(ThrownCode([&] { element->SetZuflussModus(1, 1, 4, "inflow.txt", c.row, 0.0, 1, kStart); }), c.code);
    if (c.code == 0) {
      // The value of the start row is loaded by the search itself, before any call of ReadInflows.
      EXPECT_EQ(element->inflowValues_[0][1], 3.0);
    }
    element->Release();
  }
  EXPECT_TRUE(Logged("starting date 1.1.1999, 1:0 h in inflow.txt not found (search started at row 5)"));
}

// Each call uses up one row, the first being the start row found at set-up. The file ends at
// 03:00, so the step at 04:00 has none left and throws 39.
TEST_F(InflowTest, RowsAreReadStepByStepUntilTheFileEnds) {
  auto element = ExternInflowElement();
  const double* routed = &arrays_.Routed(0, kZones + 1);
  element->ReadInflows(0, 1, 1, 1, 1999);
  // 1 m3/s for a minute is 60 m3, or 0.06 mm on 1 km2. So 3 m3/s for 60 minutes on 10 km2 are 1.08
  // mm.
  EXPECT_NEAR(*routed, 3.0 * 0.06 * 60.0 / 10.0, 1e-12);
  element->ReadInflows(0, 2, 1, 1, 1999);
  EXPECT_EQ(*routed, 0.0);  // -9999: no inflow
  element->ReadInflows(0, 3, 1, 1, 1999);
  EXPECT_NEAR(*routed, 5.0 * 0.06 * 60.0 / 10.0, 1e-12);
  EXPECT_EQ(ThrownCode([&] { element->ReadInflows(0, 4, 1, 1, 1999); }), 39);
  element->Release();
  EXPECT_TRUE(Logged("error reading from inflow.txt (or from its buffer) for inflow 1;reached end of file!"));
}

TEST_F(InflowTest, RowOfAnotherDateEndsWithBothDates) {
  auto element = ExternInflowElement();
  element->ReadInflows(0, 1, 1, 1, 1999);
  // Skipping the step at 02:00 leaves that row next in line. The reader does not search ahead for
  // 03:00 but compares the dates and throws 36.
  EXPECT_EQ(ThrownCode([&] { element->ReadInflows(0, 3, 1, 1, 1999); }), 36);
  element->Release();
  EXPECT_TRUE(Logged("error comparing dates in inflow.txt:;     read: 1999.1.1, 2:0 h,;should be: 1999.1.1, 3:0 h.;"));
}

TEST_F(InflowTest, FileErrorsAtSetUp) {
  testsupport::WriteFile("inflow.txt", kInflowFile);
  // Its only row is 1999-01-02 00:00, after the start date, so the search cannot succeed.
  testsupport::WriteFile("late.txt", "YY MM DD HH Q\n99 1 2 0 1.0\n");
  // Code 38 stands for a missing start date and for missing columns alike, so only the message
  // tells these cases apart. A line of inflow.txt has five fields: column 5 is accepted and column
  // 6 is not.
  const struct {
    const char* what;
    const char* file;
    std::int32_t column;
    std::int32_t code;
    const char* message;
  } cases[] = {
      {"missing file", "none.txt", 1, 37, "error opening none.txt for inflow 1"},
      {"start date absent", "late.txt", 1, 38, "starting date 1.1.1999, 1:0 h in late.txt not found"},
      {"too few columns", "inflow.txt", 6, 38,
       "there is not the required number of columns in inflow.txt for reading ZL[1] and the follwoing 0 tracer "
       "values starting from column 6"},
      {"enough columns", "inflow.txt", 5, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto element = InflowElement();
    EXPECT_EQ(ThrownCode([&] { element->SetZuflussModus(1, 1, 4, c.file, 1, 0.0, c.column, kStart); }), c.code);
    element->Release();
  }
  for (const auto& c : cases) {
    // The accepted case has no message to look for.
    if (c.code != 0) {
      EXPECT_TRUE(Logged(c.message)) << c.message;
    }
  }
}
