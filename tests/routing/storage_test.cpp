// The routing's section of the storage state file: its text, a chained run
// that continues exactly, and the errors of an unreadable section.
#include <cstdio>
#include <deque>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "abfluss_fixture.h"
#include "routing/abfluss_element.h"

namespace {

// Appends the shared channel values in parentheses, so "OL 0" becomes one complete description
// line. A head may bring its own pair of parentheses, as the "ZL 1 (modus = constant 2.5)" line
// further down does.
std::string Channel(const std::string& head) { return head + " (" + kChannelValues + ")\n"; }

// One channel's part of a routing section: the structure triple of its
// water delay block, the delay values of every sub-channel (after the
// leading sub-step values) and the sub-channel outflow tables.
struct ChannelBlock {
  // The triple as it stands in the block's header. A header "0 3 4 7 4" gives subint 4, maxDelta 7
  // and 4 sub-channels, and StoredChannel then writes subint + maxDelta = 11 values per delay row
  // and 4 per outflow row.
  int subint = 0, maxDelta = 0, subChannels = 0;
  std::vector<std::vector<double>> delays;  // per sub-channel
  std::vector<std::vector<double>> tracerDelays;  // of tracer 1, when asked for
  std::vector<std::vector<double>> outflows;
};

// Reads up to the first token that is not a number, so an empty line gives an empty vector, which
// ExpectRows reports as a failure.
std::vector<double> Numbers(const std::string& line) {
  std::istringstream stream(line);
  std::vector<double> values;
  double value = 0.0;
  while (stream >> value) values.push_back(value);
  return values;
}

// The block of zone index z in a section's text; with a tracer its delay
// values follow those of the water.
ChannelBlock ParseChannel(const std::string& text, int z, bool tracer = false) {
  ChannelBlock block;
  // The block is found by the empty line before it and by the water's index 0. The blank after the
  // zone number keeps zone 1 from matching a zone 10.
  const std::string head = "\n\n0 " + std::to_string(z) + " ";
  const std::size_t at = text.find(head);
  if (at == std::string::npos) {
    // ADD_FAILURE marks the test as failed but lets it run on, since the ASSERT macros cannot be
    // used in a function that returns a value. The caller gets a block with zero sub-channels.
    ADD_FAILURE() << "no block of zone " << z;
    return block;
  }
  // The two line ends of the head are skipped, so the first line read is the header itself. For
  // the same reason the triple below starts at head.size() - 2, just behind "0 z ".
  std::istringstream lines(text.substr(at + 2));
  std::string line;
  std::getline(lines, line);
  std::istringstream triple(line.substr(head.size() - 2));
  triple >> block.subint >> block.maxDelta >> block.subChannels;
  std::getline(lines, line);  // the leading sub-step values
  for (int k = 0; k < block.subChannels; ++k) {
    std::getline(lines, line);
    block.delays.push_back(Numbers(line));
  }
  std::getline(lines, line);  // the empty line after the values
  // The tracer block repeats the water's layout and reuses its sub-channel count. Its own triple
  // is skipped unread. Without the flag these lines would be taken for outflow tables, so it must
  // match the tracer count of the run that wrote the text.
  if (tracer) {
    std::getline(lines, line);  // the empty line before the header
    std::getline(lines, line);
    std::getline(lines, line);
    for (int k = 0; k < block.subChannels; ++k) {
      std::getline(lines, line);
      block.tracerDelays.push_back(Numbers(line));
    }
    std::getline(lines, line);
  }
  for (int k = 0; k < block.subChannels; ++k) {
    std::getline(lines, line);
    // Cuts off the label in parentheses, which contains numbers of its own.
    block.outflows.push_back(Numbers(line.substr(0, line.find('('))));
    std::getline(lines, line);  // the flood-plain share
  }
  return block;
}

// The text of a stored channel: the leading values 99, every value of
// stored sub-channel k delays[k] (of tracer 1: tracerDelays[k]), every
// outflow value outflows[k].
std::string StoredChannel(int z, int channel, int subint, int maxDelta, const std::vector<double>& delays,
                          const std::vector<double>& outflows, const std::vector<double>& tracerDelays = {}) {
  // The number of stored sub-channels follows from the delays, so outflows needs at least as many
  // entries, and tracerDelays, when given, should have the same number. With {10, 20} the header
  // says 2 and two rows follow.
  const int X = static_cast<int>(delays.size());
  std::ostringstream text;
  const auto block = [&](int tracer, const std::vector<double>& values) {
    // The line end written first makes the empty line before the header that ParseChannel searches
    // for, provided the text before it ended its own line.
    text << "\n" << tracer << " " << z << " " << subint << " " << maxDelta << " " << X
         << " (tracer/flow index and tributary subbasin, subint, maxdelta, num-subchannels)\n";
    for (int s = 0; s < subint; ++s) text << "99\t";
    text << "\n";
    for (double value : values) {
      for (int v = 0; v < subint + maxDelta; ++v) text << value << "\t";
      text << "\n";
    }
    text << "\n";
  };
  block(0, delays);
  // The tracer's delay rows come after all the water rows and before the outflow tables, which
  // exist once per channel and not per tracer.
  if (!tracerDelays.empty()) block(1, tracerDelays);
  for (int k = 1; k <= X; ++k) {
    for (int s = 0; s < subint; ++s) text << outflows[static_cast<std::size_t>(k - 1)] << " ";
    text << " (wqtab[local tributary " << channel << "].Qaus[subchannel " << k << "][1.." << subint << "])\n"
         << "0.25 (wqtab[local tributary " << channel << "].qvzuq[subchannel " << k << "])\n";
  }
  return text.str();
}

// Whether every value of each row equals the row's expected value.
void ExpectRows(const std::vector<std::vector<double>>& rows, const std::vector<double>& expected,
                const std::string& what) {
  // An ASSERT leaves only this helper, not the calling test, which goes on with its next check.
  // The size is compared first because expected is indexed by the row number below.
  ASSERT_EQ(rows.size(), expected.size()) << what;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    ASSERT_FALSE(rows[k].empty()) << what << " sub-channel " << k + 1;
    for (double value : rows[k]) EXPECT_DOUBLE_EQ(value, expected[k]) << what << " sub-channel " << k + 1;
  }
}

// Fixture for runs that write, read and continue a state. A test builds a model with Start, names
// the state file with ReadRoutingStorage (0 for a run that starts afresh, 1 to read the file),
// routes hours and releases the model. The file's text is looked at after the release, because
// that is when it is written.
class RoutingStorageTest : public RoutingModelTest {
 public:
  // Routes hours first..last-1 with runoff varying by hour and subbasin;
  // the routed-discharge table's last lines of those hours.
  std::vector<std::vector<double>> Route(RoutingModelProbe& model, int first, int last) {
    std::vector<std::vector<double>> lines;
    for (int h = first; h < last; ++h) {
      // The runoff depends on the absolute hour, not on the hour within the call, so a continued
      // run gets the same input as the run in one piece. For h = 0 and z = 1 the remainder is 3
      // and the runoff 0.53; the range is 0.50 to 0.54.
      for (int z = 1; z <= kZones; ++z) runoff_[static_cast<std::size_t>(z)] = 0.5 + 0.01 * ((h * 7 + z * 3) % 5);
      // The time passed is the end of the hour: h = 23 gives hour 0 of day 2.
      model.RouteTimestep(0, (1 + h) % 24, 1 + (1 + h) / 24, 1, 1999);
      lines.push_back(model.dischargeTable_->LastLineValues());
    }
    return lines;
  }
  // Builds a model that is ready to route. The caller reads the state, if any, after this call, so
  // that the values read replace those of the initialisation. The value passed as startFromState
  // should agree with the flag later given to ReadRoutingStorage.
  std::unique_ptr<RoutingModelProbe> Start(const std::string& descriptions, std::int32_t startFromState,
                                           const std::string& after = "", const std::string& interval = "60") {
    RoutingSection section;
    section.descriptions = descriptions;
    section.after += after;
    section.interval = interval;
    std::int32_t error = 0;
    auto model = Build(section, error, startFromState);
    EXPECT_EQ(error, 0) << console_;
    // runoff_ is shared by all the runs of a test and still holds the last hour that Route set.
    // Resetting it before InitRoutingNetwork lets every run start from the same input.
    for (int z = 1; z <= kZones; ++z) runoff_[static_cast<std::size_t>(z)] = 0.5;
    model->SetRoutingInput(rows_.data());
    model->InitRoutingNetwork();
    model->SetStatus(1);
    return model;
  }
  // The code thrown by reading name, 0 when none.
  int ReadCode(const std::string& descriptions, const std::string& name) {
    // Only thrown ints are caught; another exception type would end the test as a failure. The
    // model is released on the path with an error as well as on the one without.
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

  // Indexed by zone from 1, so entry 0 is unused. The model is given pointers into this vector:
  // its elements may be overwritten, but it must not be resized during a run.
  std::vector<double> runoff_ = std::vector<double>(kZones + 1, 0.0);
  // Must be declared after runoff_, because members are initialised in the order of their
  // declaration and this one takes its address. Further rows, such as a tracer's concentrations,
  // are appended before Start.
  std::vector<double*> rows_ = {runoff_.data()};
};

TEST_F(RoutingStorageTest, ElementWithoutChannelsWritesTheSectionText) {
  auto model = Start("TG 1 (AE=12.5, AT=1.0)\n", 0);
  // With 0 as second argument the name is set before anything is routed, and the text appears with
  // the release.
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
  // The reference is one run over 24 hours. The chained pair covers hours 0 to 11 and 12 to 23, so
  // hour h of the second run compares with entry 12 + h here.
  const auto expected = Route(*whole, 0, 2 * kHours);
  Release(whole);

  auto first = Start(descriptions, 0);
  first->ReadRoutingStorage("chain.txt", 0);
  Route(*first, 0, kHours);
  Release(first);
  // Read before the second run, whose release writes its own state to the same name.
  const std::string text = testsupport::ReadFile("chain.txt");
  EXPECT_NE(text.find("(tracer/flow index and tributary subbasin, subint, maxdelta, num-subchannels)"),
            std::string::npos);
  EXPECT_NE(text.find("(wqtab[local tributary 1].qvzuq[subchannel 1])"), std::string::npos);

  auto second = Start(descriptions, 1);
  second->ReadRoutingStorage("chain.txt", 1);
  const auto continued = Route(*second, kHours, 2 * kHours);
  Release(second);
  ASSERT_EQ(continued.size(), static_cast<std::size_t>(kHours));
  // Compares the doubles exactly, without a tolerance, so a state stored with rounded values would
  // fail here.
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
  // These are copies, so they outlive the release of the model they were taken from.
  const std::vector<double> content1 = stored[0]->Content(), content2 = stored[1]->Content();
  const std::deque<double> window1 = stored[0]->RunningAverageWindow();
  // A window of one value would hardly tell a restored window from a fresh one.
  ASSERT_GT(window1.size(), 1u);
  Release(first);

  auto second = Start(descriptions, 1, rules);
  second->ReadRoutingStorage("sp.txt", 1);
  ReservoirList read;
  second->CollectReservoirs(read);
  // The contents are compared before Route, which changes them.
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
  // 700 and 300 differ from the V0 values 1000 and 500 of the description, so they can only come
  // from the file.
  EXPECT_EQ(old[0]->Content()[0], 700.0);
  EXPECT_EQ(old[1]->Content()[0], 300.0);
  older->SetStatus(0);
  Release(older);
}

TEST_F(RoutingStorageTest, ChannelsStoredWithAnotherStructureAreConverted) {
  // A channel of four sub-channels in hourly steps.
  std::string values = kChannelValues;
  // Both texts are 6 characters long. If the shared values no longer contained L=2000, find would
  // return npos and replace would throw std::out_of_range.
  values.replace(values.find("L=2000"), 6, "L=1000");
  const std::string channel = " (" + values + ")\n";
  const std::string descriptions = "TG 1 (AE=37.5, AT=1.0)\nOL 0" + channel + "OL 2" + channel +
                                   "TG 3 (AE=25, AT=1.0)\nOL 4" + channel;
  // One stored structure of zone 3 and what must come out of it. The sizes of delays and
  // expectedDelays are the stored and the current number of sub-channels.
  struct Case {
    std::string interval;  // of the reading run
    double storedStep;
    // Zone 3's stored sub-channels and what the reading run's ones hold.
    std::vector<double> delays, outflows, expectedDelays, expectedOutflows;
  };
  // In the daily case the two stored sub-channels first become one by their mean and are then
  // scaled by 1440 / 60 = 24: (10 + 20) / 2 * 24 = 360 for the delays and (1 + 3) / 2 * 24 = 48
  // for the outflows.
  const std::vector<Case> cases = {
      // Each stored sub-channel fills two.
      {"60", 60.0, {10, 20}, {1, 3}, {10, 10, 20, 20}, {1, 1, 3, 3}},
      // Two stored sub-channels map onto each current one: their mean.
      {"60", 60.0, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}, {1.5, 3.5, 5.5, 7.5}, {1.5, 3.5, 5.5, 7.5}},
      // Three onto four: the last stored one fills the last two.
      {"60", 60.0, {10, 20, 30}, {1, 2, 3}, {10, 20, 30, 30}, {1, 2, 3, 3}},
      // Stored hourly, read daily: the water of a step is 24 times larger.
      {"1440", 60.0, {10, 20}, {1, 3}, {360}, {48}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("interval " + c.interval + ", stored sub-channels " + std::to_string(c.delays.size()));
    // The current structure, from a state written by a fresh run.
    auto fresh = Start(descriptions, 0, "", c.interval);
    fresh->ReadRoutingStorage("current.txt", 0);
    Release(fresh);
    const std::string current = testsupport::ReadFile("current.txt");
    // The structure depends on the interval, so it is taken from a file just written instead of
    // being fixed in the test.
    const ChannelBlock one = ParseChannel(current, 1), three = ParseChannel(current, 3), five = ParseChannel(current, 5);
    // The expected values presume this number of sub-channels: four in hourly steps, one in daily
    // steps.
    ASSERT_EQ(three.subChannels, static_cast<int>(c.expectedDelays.size())) << current;
    // Also used for zone 5, which works because its channel has the same description values and
    // thus the same number of sub-channels as zone 1.
    const std::vector<double> unchanged(static_cast<std::size_t>(one.subChannels), 7.0);
    const std::vector<double> unchangedOutflow(static_cast<std::size_t>(one.subChannels), 0.5);

    // Zone 1 comes before the converted channel and zone 5 belongs to the
    // next element: both keep their values.
    std::ostringstream stored;
    // Zones 1 and 5 are stored in exactly the current structure, while zone 3 gets other sub-step,
    // delay and sub-channel counts. The second argument of StoredChannel counts the tributaries
    // within an element: zone 3 is the second of the first element, and zone 5 starts again at 1.
    stored << "[routing_model_v2]\n" << c.storedStep << " (timestep in minutes)\n"
           << "1 (routing subbasin with tributaries 0 2)\n"
           << StoredChannel(1, 1, one.subint, one.maxDelta, unchanged, unchangedOutflow)
           << StoredChannel(3, 2, one.subint + 1, three.maxDelta + 3, c.delays, c.outflows)
           << "0 (number of reservoirs)\n\n\n3 (routing subbasin with tributaries 4)\n"
           << StoredChannel(5, 1, five.subint, five.maxDelta, unchanged, unchangedOutflow)
           << "0 (number of reservoirs)\n\n\n\n";
    testsupport::WriteFile("stored.txt", stored.str());
    auto model = Start(descriptions, 1, "", c.interval);
    model->ReadRoutingStorage("stored.txt", 1);
    Release(model);
    // The run writes what it read back under the same name.
    const std::string read = testsupport::ReadFile("stored.txt");
    const ChannelBlock converted = ParseChannel(read, 3);
    // Shows that the channel was written back in the current structure and not in the stored one.
    // The number of sub-channels is checked by the row counts below.
    EXPECT_EQ(converted.maxDelta, three.maxDelta);
    // Each stored row repeats one value, so the expected result does not depend on how values are
    // shifted along the delay.
    ExpectRows(converted.delays, c.expectedDelays, "delay values");
    ExpectRows(converted.outflows, c.expectedOutflows, "outflows");
    ExpectRows(ParseChannel(read, 1).delays, unchanged, "zone 1");
    ExpectRows(ParseChannel(read, 1).outflows, unchangedOutflow, "zone 1 outflows");
    ExpectRows(ParseChannel(read, 5).delays, unchanged, "zone 5");
  }
}

// Concentrations in the channel do not depend on the step length.
TEST_F(RoutingStorageTest, ConvertedConcentrationsKeepTheirValue) {
  // The description used is entry 1; entry 0 keeps its defaults although tracerCount is 1. The
  // vector must outlive the models, since the settings hold only a pointer to it.
  std::vector<TracerDescriptor> tracers(2);
  tracers[1].name = "chl";
  tracers[1].statext = "txt";
  settings_.tracerCount = 1;
  settings_.tracerTable = tracers.data();
  std::vector<double> concentration(kZones + 1, 3.0);
  // Has to come before Start, which passes rows_.data() on: the push_back may move the vector's
  // storage.
  rows_.push_back(concentration.data());
  std::string values = kChannelValues;
  values.replace(values.find("L=2000"), 6, "L=1000");
  const std::string descriptions = "TG 1 (AE=25, AT=1.0)\nOL 0 (" + values + ")\n";

  auto fresh = Start(descriptions, 0, "", "1440");
  fresh->ReadRoutingStorage("current.txt", 0);
  Release(fresh);
  const ChannelBlock current = ParseChannel(testsupport::ReadFile("current.txt"), 1, true);
  // In daily steps the channel has a single sub-channel, so both stored ones merge into it.
  ASSERT_EQ(current.subChannels, 1);
  ExpectRows(current.tracerDelays, {3.0}, "fresh tracer line");

  std::ostringstream stored;
  stored << "[routing_model_v2]\n60 (timestep in minutes)\n1 (routing subbasin with tributaries 0)\n"
         << StoredChannel(1, 1, current.subint, current.maxDelta + 2, {10, 20}, {1, 3}, {4, 6})
         << "0 (number of reservoirs)\n\n\n\n";
  testsupport::WriteFile("stored.txt", stored.str());
  auto model = Start(descriptions, 1, "", "1440");
  model->ReadRoutingStorage("stored.txt", 1);
  Release(model);
  const ChannelBlock converted = ParseChannel(testsupport::ReadFile("stored.txt"), 1, true);
  ExpectRows(converted.delays, {360}, "water");
  // The plain mean (4 + 6) / 2 = 5, without the factor 24 that the water gets. A mean weighted by
  // the water would give (10 * 4 + 20 * 6) / 30 = 5.33.
  ExpectRows(converted.tracerDelays, {5}, "tracer");
  ExpectRows(converted.outflows, {48}, "outflows");
}

// The older section: no time step and no structure triples.
TEST_F(RoutingStorageTest, OlderSectionReadsEveryChannel) {
  const std::string descriptions = "TG 1 (AE=25, AT=1.0)\n" + Channel("OL 0") + "TG 3 (AE=12.5, AT=1.0)\n" +
                                   Channel("SUMTRIB 1&2") + Channel("ZL 1 (modus = constant 2.5)");
  auto first = Start(descriptions, 0);
  first->ReadRoutingStorage("new.txt", 0);
  Route(*first, 0, 6);
  Release(first);
  const std::string written = testsupport::ReadFile("new.txt");
  // Turns the new text into the older form: the first replacement drops the time step line along
  // with the v2 header, the second shortens a header such as "0 3 4 7 4 (tracer" to "0 3 (tracer".
  std::string older = std::regex_replace(written, std::regex("\\[routing_model_v2\\]\n[^\n]*\n"), "[routing_model]\n");
  older = std::regex_replace(older, std::regex("\n(\\d+ \\d+) \\d+ \\d+ \\d+ \\(tracer"), "\n$1 (tracer");
  // A replacement that matches nothing leaves the text as it was, and the test would then read the
  // new form unnoticed. These two checks rule that out.
  ASSERT_EQ(older.find("[routing_model_v2]"), std::string::npos);
  ASSERT_NE(older.find("\n0 3 (tracer"), std::string::npos) << older;

  testsupport::WriteFile("old.txt", older);
  auto second = Start(descriptions, 1);
  second->ReadRoutingStorage("old.txt", 1);
  Release(second);
  // No hour is routed after the reading, so the release must write the first run's text again, now
  // in the new form and identical in every character.
  EXPECT_EQ(testsupport::ReadFile("old.txt"), written);
}

TEST_F(RoutingStorageTest, RiverRecordsAreWrittenAndRead) {
  const std::string descriptions = "TG 3 (AE=37.5, AT=1.0)\n" + Channel("OL 0") + Channel("SUMTRIB 1&2");
  std::vector<riverflow_table> routedTable(kZones + 1);
  auto first = Start(descriptions, 0);
  // The table is set before the storage call in both runs, so that the reading run has a place to
  // put the records. The vectors are declared ahead of the models and outlive them.
  first->SetRiverflowTable(routedTable.data());
  first->ReadRoutingStorage("river.txt", 0);
  Route(*first, 0, 5);
  Release(first);
  const std::string text = testsupport::ReadFile("river.txt");
  // One record per routed subbasin (zones 1, 2 and 3), after its channel's
  // sub-channel tables.
  for (int z : {1, 2, 3}) {
    SCOPED_TRACE("zone " + std::to_string(z));
    const riverflow_table& record = routedTable[static_cast<std::size_t>(z)];
    EXPECT_GT(record.flowm3s, 0.0);
    char lines[200];
    // 17 significant digits bring a double back unchanged, which is why the values read can be
    // compared exactly below. The label counts flow_mm from 1, the array from 0.
    std::snprintf(lines, sizeof lines, "\n%.17g (riverflow_table[%d].flow_mm[1])\n%.17g %.17g (riverflow_table[%d].flowm3s/speed\n",
                  record.flow_mm[0], z, record.flowm3s, record.speed, z);
    EXPECT_NE(text.find(lines), std::string::npos) << text;
  }
  std::vector<riverflow_table> readTable(kZones + 1);
  auto second = Start(descriptions, 1);
  second->SetRiverflowTable(readTable.data());
  second->ReadRoutingStorage("river.txt", 1);
  for (int z : {1, 2, 3}) {
    const riverflow_table& want = routedTable[static_cast<std::size_t>(z)];
    const riverflow_table& got = readTable[static_cast<std::size_t>(z)];
    EXPECT_EQ(got.flow_mm[0], want.flow_mm[0]) << z;
    EXPECT_EQ(got.flowm3s, want.flowm3s) << z;
    EXPECT_EQ(got.speed, want.speed) << z;
    // What the soil may take comes from the channels' state read: a
    // continued run limits the soil as the run in one piece.
    EXPECT_GT(want.soil_offer, 0.0) << z;
    EXPECT_EQ(got.soil_offer, want.soil_offer) << z;
  }
  Release(second);
}

TEST_F(RoutingStorageTest, WithoutANameTheStateGoesToStorageFtzInTheOutputDirectory) {
  std::filesystem::remove_all("out");
  std::filesystem::create_directory("out");
  settings_.objectSettings.outputDirectory = "out/";
  auto model = Start("TG 1 (AE=12.5, AT=1.0)\n", 0);
  Release(model);
  // rfind with position 0 can match only at the start of the text, so this tests for a prefix.
  EXPECT_EQ(testsupport::ReadFile("out/storage.ftz").rfind("[routing_model_v2]\n60.000 (timestep in minutes)\n", 0), 0u);

  // Nobody reads this file back: a file that cannot be opened only warns.
  std::filesystem::remove("out/storage.ftz");
  // A directory of that name makes opening the file for writing fail.
  std::filesystem::create_directory("out/storage.ftz");
  model = Start("TG 1 (AE=12.5, AT=1.0)\n", 0);
  // Unlike a file named by ReadRoutingStorage, whose failure ends the release with code 18 in the
  // last test.
  EXPECT_NO_THROW(Release(model));
  EXPECT_NE(testsupport::ReadFile("diag.xml").find("open file out/storage.ftz ;(no filename was given"), std::string::npos);
  std::filesystem::remove_all("out");
}

// A window of many values stands on one line far longer than the lines
// of the rest of the section.
TEST_F(RoutingStorageTest, LongRunningAverageWindowIsReadWhole) {
  const std::string descriptions = "TG 1 (AE=12.5, AT=1.0)\nSP 1 (file = sp1.txt V0 = 1000 C0 = 0 UseRunningAvg = 300)\n"
                                   "SP 2 (file = sp2.txt V0 = 500 C0 = 0)\n";
  const std::string rules = "\n[abstraction_rule_reservoir_1]\n2\n0 1\n1e9 1\n\n[abstraction_rule_reservoir_2]\n2\n0 2\n1e9 2\n\n";
  auto first = Start(descriptions, 0, rules);
  first->ReadRoutingStorage("long.txt", 0);
  Route(*first, 0, 200);
  ReservoirList stored;
  first->CollectReservoirs(stored);
  const std::deque<double> window = stored[0]->RunningAverageWindow();
  const std::vector<double> second = stored[1]->Content();
  // Makes sure that the line really is long before the reading is tested.
  ASSERT_GT(window.size(), 150u);
  Release(first);

  auto model = Start(descriptions, 1, rules);
  model->ReadRoutingStorage("long.txt", 1);
  ReservoirList read;
  model->CollectReservoirs(read);
  EXPECT_EQ(read[0]->RunningAverageWindow(), window);
  // Reservoir 2 is checked too, since a long line read only in part could leave its remainder to
  // be taken for the values that follow.
  EXPECT_EQ(read[1]->Content(), second);
  Release(model);
}

TEST_F(RoutingStorageTest, UnreadableStateEndsWithItsCode) {
  const std::string one = "TG 1 (AE=12.5, AT=1.0)\n";
  const std::string channel = "TG 1 (AE=25, AT=1.0)\n" + Channel("OL 0");
  // A valid start up to the empty line before the channel's header. Position 3 in the header cases
  // fits a count that begins with the subbasin line: 1 for it, 2 for the empty line, 3 for the
  // header.
  const std::string head = "[routing_model_v2]\n60 (timestep in minutes)\n1 (routing subbasin with tributaries 0)\n\n";
  const std::string comment = " (tracer/flow index and tributary subbasin, subint, maxdelta, num-subchannels)\n";
  struct Case {
    std::string content;  // empty: no file
    int code;
    std::string message;
    // Cases that give no description get this element without channels; those that test a channel
    // block pass their own.
    std::string descriptions = "TG 1 (AE=12.5, AT=1.0)\n";
  };
  const std::vector<Case> cases = {
      {head + "1 1 4 7 4" + comment, 71, "FATAL: error reading tracer code (expected 0, read 1) in file bad.txt (position 3)",
       channel},
      {head + "0 2 4 7 4" + comment, 71,
       "FATAL: error reading tributary index (expected 1, read 2) in file bad.txt (position 3)", channel},
      {head + "0 1 4" + comment, 71,
       "FATAL: error reading routing_model_v2 extensions src_subint, src_maxdelta and src_numchannels for routing "
       "channel 1 in file bad.txt (position 3)",
       channel},
      // A channel to convert whose second stored sub-channel is missing.
      {head + "0 1 9 7 2" + comment + "99\n5 5\n", 71, "FATAL: error reading a stored value in file bad.txt (position 6)",
       channel},
      {"[routing_model_v2]\n0 (timestep in minutes)\n", 71,
       "FATAL: error reading the time step of the section [routing_model_v2] in bad.txt"},
      {"", 64, "FATAL: error opening storage content file bad.txt"},
      {"[soil_model]\n1\n", 71, "FATAL: error locking for the section [routing_model_v2] or [routing_model] in bad.txt"},
      {"[routing_model_v2]\n60 (timestep in minutes)\n2 (routing subbasin with tributaries)\n", 71,
       "FATAL: error reading subbasin code in file bad.txt (position 1)"},
      {"[routing_model_v2]\n60 (timestep in minutes)\n1 (routing subbasin with tributaries)\n1 (number of reservoirs)\n",
       71, "FATAL: error reading reservoir code in file bad.txt (position 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Removes the file of the case before, so that the case with empty content really finds none
    // and ends with 64 instead of 71.
    std::remove("bad.txt");
    if (!c.content.empty()) testsupport::WriteFile("bad.txt", c.content);
    EXPECT_EQ(ReadCode(c.descriptions, "bad.txt"), c.code);
    // Skips the 7 characters of "FATAL: " and searches for the message text alone.
    EXPECT_NE(testsupport::ReadFile("diag.xml").find(c.message.substr(7)), std::string::npos);
  }
  // The older section without the structure triples reads.
  testsupport::WriteFile("old.txt", "[routing_model]\n1 (routing subbasin with tributaries)\n0 (number of reservoirs)\n");
  EXPECT_EQ(ReadCode(one, "old.txt"), 0);

  auto model = Start(one, 0);
  int code = 0;
  try {
    // Called directly, without a file. The code for a value that does not match is 72, apart from
    // the 71 of unreadable content.
    model->StorageValueMismatch("subbasin code", 1, 2);
  } catch (int thrown) {
    code = thrown;
  }
  model->SetStatus(0);
  Release(model);
  EXPECT_EQ(code, 72);
  EXPECT_NE(testsupport::ReadFile("diag.xml").find("error in storage file content reading subbasin code"),
            std::string::npos);
}

TEST_F(RoutingStorageTest, NamedFileThatCannotBeOpenedEndsWith18AfterTheRelease) {
  auto model = Start("TG 1 (AE=12.5, AT=1.0)\n", 0);
  // Not expected to throw, although the directory does not exist: the path is first opened for
  // writing during the release.
  model->ReadRoutingStorage("no/such/dir/state.txt", 0);
  int code = 0;
  try {
    // Called on the model itself so that the thrown code can be caught here. The model and the log
    // are then reset by hand, before diag.xml is read.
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
