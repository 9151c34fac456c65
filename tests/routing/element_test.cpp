// The routing element: construction, channel set-up, areas and table files.
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "element_fixture.h"

namespace {

using diaglogtest::FileEntry;

// The file drops the level prefix ("FATAL: " 0, "WARNING: " 2, "INFO: " 3)
// and keeps the level.
bool HasEntry(const std::vector<FileEntry>& entries, int level, const std::string& text) {
  // The level must match exactly, while text may stand anywhere in the description, so callers can
  // pass just the fragment they care about.
  for (const auto& entry : entries)
    if (entry.level == level && entry.description.find(text) != std::string::npos) return true;
  return false;
}

TEST_F(ElementTest, ConversionsAndMixing) {
  auto element = Build(7, 40.0, 1.0, {}, {});
  // 1 m3/s over 1 km2 during 60 min is 3600 m3 = 3.6 mm.
  EXPECT_NEAR(element->ConvertM3sToMM(1.0, 1.0, 60.0), 3.6, 1e-12);
  EXPECT_NEAR(element->ConvertMMToM3s(3.6, 1.0, 60.0), 1.0, 1e-7);
  // 2 m3/s during 15 min is 1800 m3; spread over 4 km2 that is 0.45 mm.
  EXPECT_NEAR(element->ConvertM3sToMM(2.0, 4.0, 15.0), 0.45, 1e-12);
  // The edge cases of the weights: both zero gives 0 instead of a division by zero, and -1 with 1,
  // whose sum is zero, gives the plain mean 4. Ordinary weights 1 and 3 give (3 * 1 + 5 * 3) / 4 =
  // 4.5.
  struct Mix {
    double c1, c2, w1, w2, mixed;
  } mixes[] = {{3, 5, 0, 0, 0}, {3, 5, -1, 1, 4}, {3, 5, 1, 3, 4.5}, {3, 5, 2, 0, 3}};
  for (const Mix& m : mixes) EXPECT_EQ(element->MixByWeights(m.c1, m.c2, m.w1, m.w2), m.mixed) << m.w1 << " " << m.w2;
  EXPECT_EQ(element->ScaleByDifference(2, 3, 3), 0.0);
  EXPECT_EQ(element->ScaleByDifference(2, 3, 1), 3.0);
  EXPECT_EQ(element->MultiplyValues(2, 3), 6.0);
}

TEST_F(ElementTest, LargestSubStepValue) {
  // The counts are, in order: single channels, joined channels, the extra subbasin codes of the
  // joined channels taken together, inflows, abstractions and reservoirs.
  auto split4 = Build(7, 40.0, 1.0, {1, 0, 0, 0, 0, 0}, {ChannelSpec{}}, 60.0, 4);
  // Sub-steps count from 1, so slot 0 and the slot after the fourth hold larger values that would
  // win if the search left the range 1..splitCount.
  const double values[] = {99.0, 1.0, 7.0, -2.0, 3.0, 100.0};
  EXPECT_EQ(split4->MaxOfSubSteps(values), 7.0);
  auto split1 = Build(7, 40.0, 1.0, {1, 0, 0, 0, 0, 0}, {ChannelSpec{}}, 60.0, 1);
  EXPECT_EQ(split1->MaxOfSubSteps(values), 1.0);
}

TEST_F(ElementTest, ChannelSetUpReturnsItsStorageElementsAndKeepsStorageFactors) {
  // One channel is counted but none is passed, so Build sets up nothing and the test can call
  // SetChannelParams itself and see its return value.
  auto element = Build(7, 40.0, 1.0, {1, 0, 0, 0, 0, 0}, {});
  ChannelSpec spec;
  const int e = element->SetChannelParams(1, 4, {}, 4, 0, spec.kh, spec.kv, spec.mainWidth, spec.floodWidth,
                                          spec.mainDepth, spec.mainManning, spec.floodManning, spec.slope,
                                          spec.length, spec.area, spec.qmin, spec.qmax, spec.rowCount, 1);
  const RoutingChannel& channel = element->channels_[1];
  EXPECT_EQ(e, channel.table.storageElements);
  EXPECT_EQ(element->MaxStorageElements(0), e);
  // The argument acts as a lower bound: the result is the larger of it and the channel's own
  // number, which lets a caller carry a maximum from element to element.
  EXPECT_EQ(element->MaxStorageElements(e + 5), e + 5);
  // kh 2 and kv 5 routing steps become the recession factors exp(-1/k).
  EXPECT_NEAR(channel.values.kh, std::exp(-0.5), 1e-15);
  EXPECT_NEAR(channel.values.kv, std::exp(-0.2), 1e-15);
  EXPECT_EQ(channel.states.size(), static_cast<std::size_t>(channel.table.subChannels) + 2);
  // Three intervals give rows 1 to 4. A flow of zero falls on the first row and one far above the
  // table stays on the last, so the result can be used as an index into the table.
  EXPECT_EQ(element->WQTableRow(1, 0.0), 1);
  EXPECT_EQ(element->WQTableRow(1, 1e6), 4);
}

TEST_F(ElementTest, OnlySubbasinChannelsDivideByTheShareFactor) {
  ChannelSpec inflow;
  inflow.code = 2;  // inflow number
  // With one single and no joined channel, Build flags channel 1 as a subbasin channel and channel
  // 2, the inflow, not.
  auto element = Build(7, 40.0, 2.0, {1, 0, 0, 1, 0, 0}, {ChannelSpec{}, inflow});
  // The last row's flow is qmax / 1000 * area = 10 m3/s; the share factor 2 halves it to 5 here,
  // while the inflow below keeps 10.
  EXPECT_NEAR(element->channels_[1].table.Q[4], 1000.0 / 1000.0 * 10.0 / 2.0, 1e-12);
  EXPECT_NEAR(element->channels_[2].table.Q[4], 1000.0 / 1000.0 * 10.0, 1e-12);
}

TEST_F(ElementTest, RefusesTableBoundsThatAreNotPositiveWithCode17) {
  struct Case {
    double qmin, qmax, n;
  } cases[] = {{0, 1000, 3}, {-1, 1000, 3}, {1, 0, 3}, {1, 1000, 0}, {1, 1000, -2}};
  for (const Case& c : cases) {
    // A new element for each case, so that a set-up broken off by the throw cannot influence the
    // next one.
    auto element = Build(7, 40.0, 1.0, {1, 0, 0, 0, 0, 0}, {});
    // Stays 0 if nothing is thrown, so a missing refusal fails the comparison with 17 below.
    int code = 0;
    try {
      // The literals repeat the defaults of ChannelSpec; only the three table bounds vary.
      element->SetChannelParams(1, 4, {}, 4, 0, 2, 5, 10, 50, 5, 30, 15, 0.001, 2000, 10, c.qmin, c.qmax, c.n, 1);
    } catch (int thrown) {
      code = thrown;
    }
    EXPECT_EQ(code, 17) << c.qmin << " " << c.qmax << " " << c.n;
  }
  // Entries closes the log, so it is read once, after the last case has written its message.
  const auto entries = Entries();
  EXPECT_TRUE(HasEntry(entries, 0, "routing: channel 1 (code 4) of subbasin 7"));
  EXPECT_TRUE(HasEntry(entries, 0, "(qmin -1, qmax 1000, n 3; first line of [routing_model])"));
}

TEST_F(ElementTest, RefusesAChannelWhoseDelaysCannotBeHeldWithCode17) {
  auto element = Build(7, 40.0, 1.0, {1, 0, 0, 0, 0, 0}, {});
  int code = 0;
  try {
    // A length of 1e300 m makes the travel times, and with them the number of delays, far larger
    // than any container can hold, though each table bound is valid.
    element->SetChannelParams(1, 4, {}, 4, 0, 2, 5, 10, 50, 5, 30, 15, 0.001, 1e300, 10, 1, 1000, 3, 1);
  } catch (int thrown) {
    code = thrown;
  }
  EXPECT_EQ(code, 17);
  EXPECT_TRUE(HasEntry(Entries(), 0,
                       "routing: channel 1 (code 4) of subbasin 7: travel times of "));
  // The message is checked in two parts, leaving out the travel times printed between them.
  EXPECT_TRUE(HasEntry(Entries(), 0,
                       "give more sub-channels or delays than can be held; check the channel's values and the "
                       "second value of the TG line"));
}

TEST_F(ElementTest, ReversedTableBoundsWarnAndLookUpTheFirstRow) {
  ChannelSpec reversed;
  reversed.qmin = 1000.0;
  reversed.qmax = 1.0;
  auto element = Build(7, 40.0, 1.0, {1, 0, 0, 0, 0, 0}, {reversed});
  const WQTable& table = element->channels_[1].table;
  for (int i = 1; i <= 4; ++i) EXPECT_TRUE(std::isfinite(table.v[i])) << i;
  // 3.6 mm in an hour over 10 km2 is 10 m3/s, the flow that qmin 1000 stands for; 0.0036 mm is
  // 0.01 m3/s, that of qmax 1. Both ends of the reversed range must give row 1.
  EXPECT_EQ(element->WQTableRow(1, 3.6), 1);
  EXPECT_EQ(element->WQTableRow(1, 0.0036), 1);
  const auto entries = Entries();
  ASSERT_TRUE(HasEntry(entries, 2, "routing: channel 1 (code 4) of subbasin 7: qmax 1 is below qmin 1000"));
}

TEST_F(ElementTest, SharesAndZoneAreaOfARoutedSubbasin) {
  // Subbasin 7 (0.4) with OL 4 (0.1), OL 7 in its own zone, and SUMTRIB 5+6
  // (0.2 + 0.3): Sigma = 1.0, 100 km2 as described.
  ChannelSpec own;
  own.code = 7;
  ChannelSpec joined;
  joined.code = 5;
  joined.extraCodes = {6};
  // Channel 1 is OL 4, channel 2 the subbasin's own code 7 and channel 3 the joined pair; the
  // third count, 1, is the pair's one extra code.
  auto element = Build(7, 100.0, 2.0, {2, 1, 1, 0, 0, 0}, {ChannelSpec{}, own, joined});
  element->CheckSubbasinArea();
  const auto& ch = element->channels_;
  // Entry 0 stands for the routing subbasin itself. A share is the relative area divided by the
  // sum of the areas, times the share factor: 0.4 / 1.0 * 2 = 0.8.
  EXPECT_NEAR(ch[0].share, 0.4 * 2.0, 1e-12);
  EXPECT_NEAR(ch[1].share, 0.1 * 2.0, 1e-12);
  // The channel with the subbasin's own code gets no share, since its 0.4 is already counted in
  // entry 0.
  EXPECT_EQ(ch[2].share, 0.0);
  EXPECT_NEAR(ch[3].share, 0.5 * 2.0, 1e-12);
  // The element writes the sum back into the shared zone table, so the slot of zone 4 grows from
  // 0.4 to 1.0.
  EXPECT_NEAR(relativeAreas_[4], 1.0, 1e-12);
  EXPECT_EQ(shareFactors_[4], 2.0);
  EXPECT_EQ(element->area_, 100.0);
  EXPECT_FALSE(HasEntry(Entries(), 3, "Basin"));
}

TEST_F(ElementTest, SubbasinWithoutTributariesKeepsItsOwnArea) {
  auto element = Build(6, 30.0, 1.5, {}, {});
  element->CheckSubbasinArea();
  // With no tributaries the sum is the subbasin's own 0.3, so the share is 0.3 / 0.3 * 1.5, the
  // bare share factor.
  EXPECT_NEAR(element->channels_[0].share, 1.5, 1e-12);
  EXPECT_NEAR(relativeAreas_[3], 0.3, 1e-15);
  EXPECT_EQ(shareFactors_[3], 1.5);
}

TEST_F(ElementTest, AreaDifferingFromTheZoneGridIsAdjustedBeyondOneThousandthKm2) {
  struct Case {
    double difference;  // km2, description minus zone grid
    bool adjusted;
  } cases[] = {{0.0015, true}, {-0.0015, true}, {0.0005, false}, {-0.0005, false}};
  for (const Case& c : cases) {
    // CheckSubbasinArea writes to this slot, so it is set again before each case.
    relativeAreas_[3] = 0.3;
    auto element = Build(6, 30.0 + c.difference, 1.0, {0, 0, 0, 0, 2, 0}, {});
    for (int k = 1; k <= 2; ++k) {
      element->abstractions_[k]->Qmin = 2.0;
      element->abstractions_[k]->Qmax = 4.0;
    }
    element->CheckSubbasinArea();
    // For 30.0015 km2 the factor is 1.00005: Qmin rises from 2 to 2.0001 while the area falls to
    // 30, which keeps their product unchanged.
    const double factor = c.adjusted ? (30.0 + c.difference) / 30.0 : 1.0;
    EXPECT_NEAR(element->area_, c.adjusted ? 30.0 : 30.0 + c.difference, 1e-12) << c.difference;
    for (int k = 1; k <= 2; ++k) {
      EXPECT_NEAR(element->abstractions_[k]->Qmin, c.adjusted ? 2.0 * factor : 2.0, 1e-12) << k;
      EXPECT_NEAR(element->abstractions_[k]->Qmax, c.adjusted ? 4.0 * factor : 4.0, 1e-12) << k;
    }
    if (c.adjusted) {
      EXPECT_NEAR(element->abstractions_[2]->area, 30.0, 1e-12);
    }
  }
  const auto entries = Entries();
  int infos = 0;
  for (const auto& entry : entries) infos += entry.level == 3 && entry.description.find("Basin 6: area in contr.file: ") == 0;
  // Only the two differences of 0.0015 km2 are reported; those of 0.0005 pass silently.
  EXPECT_EQ(infos, 2);
  EXPECT_TRUE(HasEntry(entries, 3, "(adjusted to the latter)"));
  EXPECT_TRUE(HasEntry(entries, 3, " <-> zone-grid 30"));
}

TEST_F(ElementTest, RiverflowRecordsOfRoutedSubbasins) {
  ChannelSpec joined;
  joined.code = 5;
  joined.extraCodes = {6};
  ChannelSpec inflow;
  inflow.code = 1;
  auto element = Build(7, 100.0, 1.0, {1, 1, 1, 1, 0, 0}, {ChannelSpec{}, joined, inflow});
  // Indexed by zone: 1 to 3 are the tributaries, 4 is the routing subbasin. The 99s in the pseudo
  // indices would show up if a record were filled from an inflow.
  double water[] = {0.0, 3.6, 0.36, 0.036, 0.0, 99.0, 99.0};
  double* routed[] = {water};
  element->routed_ = routed;
  std::vector<riverflow_table> table(5);
  // A leftover value, to show that the call resets the field instead of leaving it alone.
  table[2].reinfiltration = 7.0;
  element->SetRiverflowTable(table.data(), 3);
  // The records hold the areas of the zones (10, 20 and 30 km2), whose
  // cells the mm refer to, not the channels' declared 10 km2.
  struct Expect {
    int zone, channel;
    double mm, km2;
  } expected[] = {{1, 1, 3.6, 10.0}, {2, 2, 0.36, 20.0}, {3, 2, 0.036, 30.0}};
  // Zones 2 and 3 share channel 2, yet each record takes its own zone's flow and area: 0.36 / 3.6
  // * 20 = 2 m3/s and 0.036 / 3.6 * 30 = 0.3 m3/s.
  for (const Expect& e : expected) {
    const riverflow_table& r = table[e.zone];
    EXPECT_EQ(r.routing_description, 3) << e.zone;
    EXPECT_EQ(r.routing_element, e.channel) << e.zone;
    EXPECT_NEAR(r.area_km2, e.km2, 1e-12) << e.zone;
    EXPECT_EQ(r.flow_mm[0], e.mm) << e.zone;
    EXPECT_EQ(r.reinfiltration, 0.0) << e.zone;
    // mm per step over the zone -> m3/s: 3.6 mm over 1 km2 in an hour is 1 m3/s.
    EXPECT_NEAR(r.flowm3s, e.mm / 3.6 * e.km2, 1e-6) << e.zone;
    const RoutingChannel& channel = element->channels_[e.channel];
    EXPECT_EQ(r.speed, channel.table.v[element->WQTableRow(e.channel, e.mm)]) << e.zone;
  }
  // 3.6 mm per hour over 10 km2 is the largest row's 10 m3/s.
  EXPECT_EQ(table[1].speed, element->channels_[1].table.v[4]);
  EXPECT_EQ(table[4].routing_description, 0);  // the routing subbasin itself is no channel
}

// Gives the table file tests a suite name of their own with the same set-up. They write into the
// working directory under fixed file names.
class WQFileTest : public ElementTest {};

TEST_F(WQFileTest, SubbasinChannelFileMatchesTheIndependentlyWrittenTable) {
  // Expected file from tests/data/routing/wq_oracle.py (Python formatting of
  // the layout; its own velocity iteration). Slope 0 prints as 0.0010.
  ChannelSpec spec;
  spec.slope = 0.0;
  auto element = Build(7, 10.0, 1.0, {1, 0, 0, 0, 0, 0}, {spec});
  element->WriteWQTables();
  EXPECT_EQ(testsupport::ReadFile("wq_table.001"), testsupport::ReadFile(testsupport::DataPath("routing/wq_table_ol.expected")));
}

TEST_F(WQFileTest, TitlesNameTheChannelsAndTheFilesTheirZoneOrInflow) {
  ChannelSpec joined;
  joined.code = 4;
  joined.extraCodes = {5, 6};
  ChannelSpec pair;
  pair.code = 5;
  pair.extraCodes = {6};
  ChannelSpec inflow;
  inflow.code = 12;
  // The extra codes number three: two of the first channel and one of the second. The file number
  // of a subbasin channel is the zone index of its first code (4 is 001, 5 is 002), that of an
  // inflow its own number, 12.
  auto element = Build(7, 100.0, 1.0, {0, 2, 3, 1, 0, 0}, {joined, pair, inflow});
  element->WriteWQTables();
  struct File {
    const char* name;
    const char* title;
  } files[] = {
      {"wq_table.001", "waterlevel-discharge-table for the channel of subbasins 4, 5 and 6 to the outlet of subbasin 7\n"},
      {"wq_table.002", "waterlevel-discharge-table for the channel of subbasins 5 and 6 to the outlet of subbasin 7\n"},
      {"wq_tabZL.012", "waterlevel-discharge-table for the channel of inflow 12 to the outlet of subbasin 7\n"},
  };
  for (const File& f : files) {
    const std::string text = testsupport::ReadFile(f.name);
    EXPECT_EQ(text.substr(0, text.find('\n') + 1), f.title) << f.name;
    EXPECT_NE(text.find("intervals for w-q-table[-]        :       4\n"), std::string::npos) << f.name;
  }
}

TEST_F(WQFileTest, FloodPlainShareStandsInTheLastColumn) {
  ChannelSpec shallow;
  // A tenth of the default depth, so that the largest flow spills over the main channel onto the
  // flood plain.
  shallow.mainDepth = 0.5;
  auto element = Build(7, 100.0, 1.0, {1, 0, 0, 0, 0, 0}, {shallow});
  element->WriteWQTables();
  const std::string text = testsupport::ReadFile("wq_table.001");
  // The last row begins at the last place where its number 4 stands between blanks.
  const std::string last = text.substr(text.rfind("  4  "));
  char share[16];
  std::snprintf(share, sizeof share, "%5.3f\n", element->channels_[1].table.floodShare[4]);
  // Guards against an empty check: a share of zero would print the same in a table without any
  // flood plain flow.
  EXPECT_GT(element->channels_[1].table.floodShare[4], 0.0);
  // A share below 10 prints as five characters, and with the newline that makes six.
  EXPECT_EQ(last.substr(last.size() - 6), share);
}

TEST_F(WQFileTest, UncreatableFileIsLoggedAndSkipped) {
  // A directory in the way (tests run as root, so rights would not stop them).
  std::filesystem::create_directory("wq_table.001");
  ChannelSpec second;
  second.code = 5;
  ChannelSpec inflow;
  inflow.code = 3;
  auto element = Build(7, 100.0, 1.0, {2, 0, 0, 1, 0, 0}, {ChannelSpec{}, second, inflow});
  element->WriteWQTables();
  EXPECT_TRUE(std::filesystem::is_directory("wq_table.001"));
  // The failure on the first channel must not end the loop: the second channel and the inflow
  // still get their files.
  EXPECT_TRUE(testsupport::FileExists("wq_table.002"));
  EXPECT_TRUE(testsupport::FileExists("wq_tabZL.003"));
  EXPECT_TRUE(HasEntry(Entries(), 0, "error opening file wq_table.001 (check user rights or disk space)"));
}

TEST_F(ElementTest, ReleaseListsWhatItFreesInOneEntry) {
  ChannelSpec joined;
  joined.code = 5;
  joined.extraCodes = {6};
  ChannelSpec inflow;
  inflow.code = 2;
  auto element = Build(7, 100.0, 1.0, {1, 1, 1, 1, 1, 2}, {ChannelSpec{}, joined, inflow});
  // The numbers are set by hand because the entry written by Release lists them after ZLs and ALs.
  element->inflowNumbers_[1] = 2;
  element->abstractionNumbers_[1] = 3;
  ReservoirList reservoirs;
  element->AppendReservoirs(reservoirs);
  EXPECT_EQ(reservoirs.size(), 2u);
  element->Release();
  // The second call must find nothing left to free and add no entry, which the count of 1 below
  // confirms.
  element->Release();
  const auto entries = Entries();
  int count = 0;
  for (const auto& entry : entries) {
    if (entry.description.find(" free memory TG ") == std::string::npos) continue;
    ++count;
    EXPECT_EQ(entry.description,
              " free memory TG 7, OL 1 (Subb. 4), OL 2 (Subb. 5, 6), (only ZL's), --> ZLs... 2,"
              ", --> ALs... 3,, --> SPs... 1  2  Rest... ok");
  }
  EXPECT_EQ(count, 1);
}

}  // namespace
