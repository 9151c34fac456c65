// The routing's section of the storage state file: its text, a chained run
// that continues exactly, and the errors of an unreadable section.
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "abfluss_fixture.h"
#include "routing/abfluss_element.h"

namespace {

std::string Channel(const std::string& head) { return head + " (" + kChannelValues + ")\n"; }

class RoutingStorageTest : public RoutingModelTest {
 public:
  // Routes hours first..last-1 with runoff varying by hour and subbasin;
  // the routed-discharge table's last lines of those hours.
  std::vector<std::vector<double>> Route(RoutingModelProbe& model, int first, int last) {
    std::vector<std::vector<double>> lines;
    for (int h = first; h < last; ++h) {
      for (int z = 1; z <= kZones; ++z) runoff_[static_cast<std::size_t>(z)] = 0.5 + 0.01 * ((h * 7 + z * 3) % 5);
      model.RouteTimestep(0, (1 + h) % 24, 1 + (1 + h) / 24, 1, 1999);
      lines.push_back(model.dischargeTable_->LastLineValues());
    }
    return lines;
  }
  std::unique_ptr<RoutingModelProbe> Start(const std::string& descriptions, std::int32_t startFromState,
                                           const std::string& after = "") {
    RoutingSection section;
    section.descriptions = descriptions;
    section.after += after;
    std::int32_t error = 0;
    auto model = Build(section, error, startFromState);
    EXPECT_EQ(error, 0) << console_;
    for (int z = 1; z <= kZones; ++z) runoff_[static_cast<std::size_t>(z)] = 0.5;
    model->SetRoutingInput(rows_.data());
    model->InitRoutingNetwork();
    model->SetStatus(1);
    return model;
  }
  // The code thrown by reading name, 0 when none.
  int ReadCode(const std::string& descriptions, const std::string& name) {
    auto model = Start(descriptions, 1);
    int code = 0;
    try {
      model->ReadRoutingStorage(name, 1);
    } catch (int thrown) {
      code = thrown;
    }
    model->SetStatus(0);
    Release(model);
    return code;
  }

  std::vector<double> runoff_ = std::vector<double>(kZones + 1, 0.0);
  std::vector<double*> rows_ = {runoff_.data()};
};

TEST_F(RoutingStorageTest, ElementWithoutChannelsWritesTheSectionText) {
  auto model = Start("TG 1 (AE=12.5, AT=1.0)\n", 0);
  model->ReadRoutingStorage("state.txt", 0);
  Release(model);
  EXPECT_EQ(testsupport::ReadFile("state.txt"),
            "[routing_model_v2]\n60.000 (timestep in minutes)\n1 (routing subbasin with tributaries)\n"
            "0 (number of reservoirs)\n\n\n\n");
}

TEST_F(RoutingStorageTest, ChainedRunContinuesExactlyAsOneRun) {
  const std::string descriptions = "TG 1 (AE=25, AT=1.0)\n" + Channel("OL 0") + "TG 3 (AE=12.5, AT=1.0)\n" +
                                   Channel("SUMTRIB 1&2");
  constexpr int kHours = 12;
  auto whole = Start(descriptions, 0);
  const auto expected = Route(*whole, 0, 2 * kHours);
  Release(whole);

  auto first = Start(descriptions, 0);
  first->ReadRoutingStorage("chain.txt", 0);
  Route(*first, 0, kHours);
  Release(first);
  const std::string text = testsupport::ReadFile("chain.txt");
  EXPECT_NE(text.find("(tracer/flow index and tributary subbasin, subint, maxdelta, num-subchannels)"),
            std::string::npos);
  EXPECT_NE(text.find("(wqtab[local tributary 1].qvzuq[subchannel 1])"), std::string::npos);

  auto second = Start(descriptions, 1);
  second->ReadRoutingStorage("chain.txt", 1);
  const auto continued = Route(*second, kHours, 2 * kHours);
  Release(second);
  ASSERT_EQ(continued.size(), static_cast<std::size_t>(kHours));
  for (int h = 0; h < kHours; ++h) EXPECT_EQ(continued[h], expected[kHours + h]) << "hour " << kHours + h;
}

TEST_F(RoutingStorageTest, ReservoirContentsAndRunningAverageWindowsCarryOver) {
  const std::string descriptions = "TG 1 (AE=12.5, AT=1.0)\nSP 1 (file = sp1.txt V0 = 1000 C0 = 0 UseRunningAvg = 3)\n"
                                   "SP 2 (file = sp2.txt V0 = 500 C0 = 0)\n";
  const std::string rules = "\n[abstraction_rule_reservoir_1]\n2\n0 1\n1e9 1\n\n[abstraction_rule_reservoir_2]\n2\n0 2\n1e9 2\n\n";
  constexpr int kHours = 6;
  auto whole = Start(descriptions, 0, rules);
  const auto expected = Route(*whole, 0, 2 * kHours);
  Release(whole);

  auto first = Start(descriptions, 0, rules);
  first->ReadRoutingStorage("sp.txt", 0);
  Route(*first, 0, kHours);
  ReservoirList stored;
  first->CollectReservoirs(stored);
  ASSERT_EQ(stored.size(), 2u);
  const std::vector<double> content1 = stored[0]->Content(), content2 = stored[1]->Content();
  const std::deque<double> window1 = stored[0]->RunningAverageWindow();
  ASSERT_GT(window1.size(), 1u);
  Release(first);

  auto second = Start(descriptions, 1, rules);
  second->ReadRoutingStorage("sp.txt", 1);
  ReservoirList read;
  second->CollectReservoirs(read);
  EXPECT_EQ(read[0]->Content(), content1);
  EXPECT_EQ(read[0]->RunningAverageWindow(), window1);
  EXPECT_EQ(read[1]->Content(), content2);
  const auto continued = Route(*second, kHours, 2 * kHours);
  Release(second);
  for (int h = 0; h < kHours; ++h) EXPECT_EQ(continued[h], expected[kHours + h]) << "hour " << kHours + h;

  // An older file without the running-average lines reads both contents.
  testsupport::WriteFile("old.txt", "[routing_model_v2]\n60 (timestep in minutes)\n1 (routing subbasin with tributaries)\n"
                                    "2 (number of reservoirs)\n700 (reservoir 1)\n300 (reservoir 2)\n\n\n");
  auto older = Start(descriptions, 1, rules);
  older->ReadRoutingStorage("old.txt", 1);
  ReservoirList old;
  older->CollectReservoirs(old);
  EXPECT_EQ(old[0]->Content()[0], 700.0);
  EXPECT_EQ(old[1]->Content()[0], 300.0);
  older->SetStatus(0);
  Release(older);
}

TEST_F(RoutingStorageTest, UnreadableStateEndsWithItsCode) {
  const std::string one = "TG 1 (AE=12.5, AT=1.0)\n";
  struct Case {
    std::string content;  // empty: no file
    int code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"", 64, "FATAL: error opening storage content file bad.txt"},
      {"[soil_model]\n1\n", 71, "FATAL: error locking for the section [routing_model_v2] or [routing_model] in bad.txt"},
      {"[routing_model_v2]\n60 (timestep in minutes)\n2 (routing subbasin with tributaries)\n", 71,
       "FATAL: error reading subbasin code in file bad.txt (position 1)"},
      {"[routing_model_v2]\n60 (timestep in minutes)\n1 (routing subbasin with tributaries)\n1 (number of reservoirs)\n",
       71, "FATAL: error reading reservoir code in file bad.txt (position 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::remove("bad.txt");
    if (!c.content.empty()) testsupport::WriteFile("bad.txt", c.content);
    EXPECT_EQ(ReadCode(one, "bad.txt"), c.code);
    EXPECT_NE(testsupport::ReadFile("diag.xml").find(c.message.substr(7)), std::string::npos);
  }
  // The older section without the structure triples reads.
  testsupport::WriteFile("old.txt", "[routing_model]\n1 (routing subbasin with tributaries)\n0 (number of reservoirs)\n");
  EXPECT_EQ(ReadCode(one, "old.txt"), 0);
}

TEST_F(RoutingStorageTest, NamedFileThatCannotBeOpenedEndsWith18AfterTheRelease) {
  auto model = Start("TG 1 (AE=12.5, AT=1.0)\n", 0);
  model->ReadRoutingStorage("no/such/dir/state.txt", 0);
  int code = 0;
  try {
    model->Release();
  } catch (int thrown) {
    code = thrown;
  }
  model.reset();
  log_.reset();
  EXPECT_EQ(code, 18);
  EXPECT_NE(testsupport::ReadFile("diag.xml").find("no/such/dir/state.txt"), std::string::npos);
}

}  // namespace
