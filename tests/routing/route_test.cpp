// One element's routing step: translation, retention, joining, observations.
#include <cmath>
#include <numeric>

#include "element_fixture.h"

namespace {

constexpr int kOwn = 4;    // zone of subbasin 7, the routing subbasin
constexpr int kSlots = 8;  // zones 0..4 and inflow pseudo indices 5..7

class RouteTest : public ElementTest {
 protected:
  // An element of subbasin 7 whose only water comes through OL channel 4:
  // its own zone holds no area, so the channel's share is the share factor 1.
  std::unique_ptr<ElementProbe> SingleChannel(const ChannelSpec& spec, int splitCount, int comparisonFlag = 0) {
    relativeAreas_[kOwn] = 0.0;
    auto element = Build(7, 10.0, 1.0, {1, 0, 0, 0, 0, 0}, {spec}, 60.0, splitCount, comparisonFlag);
    element->CheckSubbasinArea();
    return element;
  }
  // Runs steps; the outlet water of every sub-step in order.
  std::vector<double> Run(ElementProbe& element, RoutingArrays& arrays, int splitCount,
                          const std::vector<std::vector<double>>& channelInput, int steps) {
    std::vector<double> outlet;
    for (int m = 0; m < steps; ++m) {
      for (int s = 1; s <= splitCount; ++s) {
        arrays.In(0, s, 1) = m < static_cast<int>(channelInput.size()) ? channelInput[m][s - 1] : 0.0;
        arrays.In(0, s, kOwn) = 0.0;
      }
      element.RouteChannels(2000, 1, 1, 0, 0);
      for (int s = 1; s <= splitCount; ++s) outlet.push_back(arrays.In(0, s, kOwn));
    }
    return outlet;
  }
};

// kh and kv as small as the description allows (factor e^-100): no retention.
// qmin = qmax: every look-up gives row 1, the delay stays fixed.
ChannelSpec TranslationOnly(double length) {
  ChannelSpec spec;
  spec.kh = spec.kv = 0.0;
  spec.qmin = spec.qmax = 100.0;
  spec.length = length;
  return spec;
}

TEST_F(RouteTest, PureTranslationDelaysAPulseByTheTableDelay) {
  for (double length : {50.0, 2000.0, 4000.0}) {
    const int S = 4;
    auto element = SingleChannel(TranslationOnly(length), S);
    const int d = element->channels_[1].table.delta[1];
    ASSERT_EQ(element->channels_[1].table.subChannels, 1.0);
    RoutingArrays arrays(0, S, kSlots);
    element->InitChannelBuffers(arrays.routed(), arrays.input(), arrays.lines(), nullptr, nullptr);
    element->InitSubChannelStates();
    const std::vector<double> outlet = Run(*element, arrays, S, {{1.0, 0.0, 0.0, 0.0}}, 8);
    ASSERT_LT(d, 32);
    for (std::size_t n = 0; n < outlet.size(); ++n)
      EXPECT_NEAR(outlet[n], n == static_cast<std::size_t>(d) ? 1.0 : 0.0, 1e-12) << "length " << length << " sub-step " << n;
    EXPECT_NEAR(std::accumulate(outlet.begin(), outlet.end(), 0.0), 1.0, 1e-12);
    if (length == 4000.0) {
      EXPECT_GT(d, S);  // crosses a step boundary
    }
  }
}

TEST_F(RouteTest, LinearStorageFollowsTheAnalyticStepResponse) {
  // One storage, no delay, one sub-step: the outflow after m steps of unit
  // inflow is 1 - exp(-m/K), the exact linear-reservoir response at step ends.
  const double K = 3.0;
  ChannelSpec spec;
  spec.kh = K;
  spec.length = 1.0;
  auto element = SingleChannel(spec, 1);
  ASSERT_EQ(element->channels_[1].table.delta[1], 0);
  ASSERT_EQ(element->channels_[1].table.subChannels, 1.0);
  RoutingArrays arrays(0, 1, kSlots);
  element->InitChannelBuffers(arrays.routed(), arrays.input(), arrays.lines(), nullptr, nullptr);
  element->InitSubChannelStates();
  const std::vector<double> outlet = Run(*element, arrays, 1, std::vector<std::vector<double>>(12, {1.0}), 12);
  for (int m = 1; m <= 12; ++m) EXPECT_NEAR(outlet[m - 1], 1.0 - std::exp(-m / K), 1e-12) << m;
  EXPECT_NEAR(outlet[2], 0.632121, 1e-6);
}

TEST_F(RouteTest, SubChannelsFormANashCascade) {
  // Three storages of K = 2 steps in series without delay. Impulse response
  // from an independent convolution of the single reservoir's response
  // g_m = (1 - k) k^m, k = exp(-1/2):
  //   python3 -c "import math; k=math.exp(-.5); g=[(1-k)*k**m for m in range(8)];
  //   c=lambda a,b:[sum(a[i]*b[n-i] for i in range(n+1)) for n in range(8)]; print(c(c(g,g),g))"
  const double expected[] = {0.06091618422799687, 0.11084260022094976, 0.1344588708725527, 0.13592237942424193,
                             0.12366163569284452, 0.10500640286909405, 0.0849194704083229, 0.06622233738326684};
  ChannelSpec spec;
  spec.kh = 2.0;
  spec.length = 1.0;
  auto element = SingleChannel(spec, 1);
  // Three sub-channels of the same table: the segments of a delay line hold
  // one sub-step each.
  RoutingChannel& channel = element->channels_[1];
  channel.table.subChannels = 3.0;
  channel.table.storageElements = 3;
  channel.states.assign(5, std::vector<double>(3, 0.0));
  channel.writePosition.assign(5, 0);
  channel.floodPlainShare.assign(5, 0.0);
  RoutingArrays arrays(0, 1, kSlots);
  element->InitChannelBuffers(arrays.routed(), arrays.input(), arrays.lines(), nullptr, nullptr);
  element->InitSubChannelStates();
  const std::vector<double> outlet = Run(*element, arrays, 1, {{1.0}}, 400);
  for (int n = 0; n < 8; ++n) EXPECT_NEAR(outlet[n], expected[n], 1e-12) << n;
  EXPECT_NEAR(std::accumulate(outlet.begin(), outlet.end(), 0.0), 1.0, 1e-9);
}

TEST_F(RouteTest, SteadyInflowLeavesAsTheShareWeightedInput) {
  // Subbasin 7 (0.4) with OL 4 (0.1) and SUMTRIB 5 + 6 (0.2 + 0.3), started
  // at the steady state: q everywhere leaves the outlet as q * F.
  for (double factor : {1.0, 2.0}) {
    relativeAreas_[kOwn] = 0.4;
    ChannelSpec joined;
    joined.code = 5;
    joined.extraCodes = {6};
    domain_.tracerCount = 1;
    TracerDescriptor tracers[2];
    tracers[1].half_time = 5.0;
    domain_.tracerTable = tracers;
    auto element = Build(7, 100.0, factor, {1, 1, 1, 0, 0, 0}, {ChannelSpec{}, joined}, 60.0, 2);
    element->CheckSubbasinArea();
    RoutingArrays arrays(1, 2, kSlots);
    const double q = 0.5;  // mm per step
    for (int z = 1; z <= 4; ++z) {
      arrays.Routed(0, z) = q;
      arrays.Fill(0, z, q);
    }
    // Tracer 1: 1 in subbasin 5, 3 in subbasin 6 with twice the water.
    arrays.Fill(0, 3, 2.0 * q);
    arrays.Routed(0, 3) = 2.0 * q;
    // The joined channel's line and states start at its joined water 1.6 q.
    arrays.Routed(0, 2) = 1.6 * q;
    arrays.Fill(1, 2, 1.0);
    arrays.Fill(1, 3, 3.0);
    element->InitChannelBuffers(arrays.routed(), arrays.input(), arrays.lines(), nullptr, nullptr);
    element->InitSubChannelStates();
    element->RouteChannels(2000, 1, 1, 0, 0);
    // OL 4: q * 0.1 of Sigma 1.0; SUMTRIB: (q*0.2 + 2q*0.3) over its 0.5; own: q * 0.4.
    const double expected = factor * (q * 0.4 + q * 0.1 + (q * 0.2 + 2.0 * q * 0.3));
    EXPECT_NEAR(arrays.Routed(0, kOwn), expected, 1e-9) << factor;
    EXPECT_NEAR(arrays.In(0, 2, kOwn), expected, 1e-9) << factor;
    // Flow-weighted join: (1 * 0.2q + 3 * 0.6q) / 0.8q = 2.5.
    EXPECT_NEAR(arrays.In(1, 1, 2), 2.5, 1e-12);
  }
}

TEST_F(RouteTest, JoinedTributariesWithoutWaterCarryNoConcentration) {
  ChannelSpec joined;
  joined.code = 5;
  joined.extraCodes = {6};
  domain_.tracerCount = 1;
  TracerDescriptor tracers[2];
  domain_.tracerTable = tracers;
  auto element = Build(7, 100.0, 1.0, {0, 1, 1, 0, 0, 0}, {joined}, 60.0, 2);
  element->CheckSubbasinArea();
  RoutingArrays arrays(1, 2, kSlots);
  arrays.Fill(1, 2, 4.0);
  arrays.Fill(1, 3, 4.0);
  element->InitChannelBuffers(arrays.routed(), arrays.input(), arrays.lines(), nullptr, nullptr);
  element->InitSubChannelStates();
  element->RouteChannels(2000, 1, 1, 0, 0);
  EXPECT_EQ(arrays.In(1, 1, 2), 0.0);
  EXPECT_EQ(arrays.In(0, 1, 2), 0.0);
  // Nothing leaves the outlet either: its mean concentration is 0, not 0/0.
  EXPECT_EQ(arrays.Routed(1, kOwn), 0.0);
}

TEST_F(RouteTest, ChangingDelaysFillTheGapOrOverwrite) {
  // One sub-channel, S = 2, no retention; low flow (row 1, a = 5 l/s/km2)
  // takes 3 sub-steps, high flow (row 3, b = 500 l/s/km2) 1 sub-step. Worked
  // by hand on the delay line: entries 1..7, segment 5, reads 1..2 after the
  // shift by 2; a grown delay fills the gap with min(first new value, last
  // held value), a shrunk one overwrites held values.
  const double a = 0.0036 * 5.0, b = 0.0036 * 500.0, tiny = 1e-4;
  struct Case {
    const char* what;
    double start;  // routed water the line starts with
    std::vector<std::vector<double>> input;
    std::vector<double> outlet;
  } cases[] = {
      {"grows, gap from the new input", 0.0, {{b, b}, {a, a}, {a, a}}, {0, b, b, a, a, a}},
      {"grows, gap from the held value", 0.0, {{b, tiny}, {a, a}, {a, a}}, {0, b, tiny, tiny, tiny, a}},
      {"shrinks", a, {{a, a}, {b, b}, {b, b}}, {a, a, a, b, b, b}},
  };
  for (const Case& c : cases) {
    ChannelSpec spec = TranslationOnly(1.0);
    spec.qmin = 1.0;
    spec.qmax = 1000.0;
    auto element = SingleChannel(spec, 2);
    WQTable& table = element->channels_[1].table;
    table.delta = {0, 3, 3, 1, 1};
    table.storageElements = 5;
    ASSERT_EQ(table.subChannels, 1.0);
    RoutingArrays arrays(0, 2, kSlots);
    arrays.Routed(0, 1) = c.start;
    element->InitChannelBuffers(arrays.routed(), arrays.input(), arrays.lines(), nullptr, nullptr);
    element->InitSubChannelStates();
    const std::vector<double> outlet = Run(*element, arrays, 2, c.input, 3);
    for (std::size_t n = 0; n < c.outlet.size(); ++n) EXPECT_NEAR(outlet[n], c.outlet[n], 1e-15) << c.what << " " << n;
  }
}

TEST_F(RouteTest, ObservationsReplaceTheSimulatedTributary) {
  struct Case {
    int flag;
    double observed;  // column 1
    double expected;  // mm per step at the outlet
  } cases[] = {
      {1, 2.5, 2.5},      // observed mm as they are
      {2, 1.0, 0.36},     // 1 m3/s over the channel's 10 km2 in an hour
      {1, -9999.0, 0.7},  // no observation: the simulated 0.7 mm
      {0, 2.5, 0.7},      // comparison off
  };
  for (const Case& c : cases) {
    auto element = SingleChannel(TranslationOnly(1.0), 2, c.flag);
    ASSERT_EQ(element->channels_[1].table.delta[1], 0);
    RoutingArrays arrays(0, 2, kSlots);
    const double row[] = {0.0, c.observed};
    const std::int32_t columns[] = {0, 0, 0, 0, 1, 0, 0, 0};  // subbasin code 4 -> column 1
    element->InitChannelBuffers(arrays.routed(), arrays.input(), arrays.lines(), row, columns);
    element->InitSubChannelStates();
    arrays.Fill(0, 1, 0.7);
    element->RouteChannels(2000, 1, 1, 0, 0);
    EXPECT_NEAR(arrays.Routed(0, kOwn), c.expected, 1e-12) << c.flag << " " << c.observed;
    EXPECT_NEAR(arrays.Line(0, 1)[1], c.expected, 1e-12) << c.flag;
  }
}

TEST_F(RouteTest, TracerWithoutHalfLifeLeavesTheDelayLineButNotTheOutflow) {
  domain_.tracerCount = 1;
  TracerDescriptor tracers[2];
  tracers[1].half_time = 0.0;
  domain_.tracerTable = tracers;
  auto element = SingleChannel(TranslationOnly(1.0), 2);
  RoutingArrays arrays(1, 2, kSlots);
  arrays.Routed(1, 1) = 6.0;
  element->InitChannelBuffers(arrays.routed(), arrays.input(), arrays.lines(), nullptr, nullptr);
  element->InitSubChannelStates();
  EXPECT_EQ(arrays.Line(1, 1)[1], 6.0);
  arrays.Fill(0, 1, 1.0);
  arrays.Fill(1, 1, 6.0);
  element->RouteChannels(2000, 1, 1, 0, 0);
  const int length = 2 + element->channels_[1].table.storageElements;
  for (int p = 1; p <= 2; ++p) EXPECT_EQ(arrays.Line(1, 1)[p], 0.0) << p;
  EXPECT_LE(length, 4);
  EXPECT_NEAR(arrays.Routed(1, kOwn), 6.0, 1e-12);
  EXPECT_NEAR(arrays.In(1, 2, kOwn), 6.0, 1e-12);
}

TEST_F(RouteTest, RiverWaterTakenBySoilLeavesEverySubStepAndTheRecordsAreRefilled) {
  ChannelSpec spec = TranslationOnly(1.0);
  spec.area = 1.0;
  relativeAreas_[1] = 0.01;  // the channel's zone drains 1 km2
  auto element = SingleChannel(spec, 2);
  RoutingArrays arrays(0, 2, kSlots);
  element->InitChannelBuffers(arrays.routed(), arrays.input(), arrays.lines(), nullptr, nullptr);
  element->InitSubChannelStates();
  std::vector<riverflow_table> table(5);
  element->SetRiverflowTable(table.data(), 1);
  EXPECT_EQ(table[1].area_km2, 1.0);
  table[1].reinfiltration = 1.0;  // m3/s
  table[1].reinfiltration_sum = 0.4;
  arrays.Fill(0, 1, 5.0);
  element->RouteChannels(2000, 1, 1, 0, 0);
  // 1 m3/s over 1 km2 during 60 min is 3.6 mm, taken from each sub-step.
  EXPECT_NEAR(arrays.In(0, 1, 1), 5.0 - 3.6, 1e-12);
  EXPECT_NEAR(arrays.In(0, 2, 1), 5.0 - 3.6, 1e-12);
  EXPECT_NEAR(table[1].reinfiltration, 3.6, 1e-12);
  EXPECT_NEAR(arrays.Routed(0, kOwn), 1.4, 1e-12);
  arrays.Routed(0, 1) = 3.6;
  element->FillRiverflowTable();
  EXPECT_EQ(table[1].reinfiltration, 0.0);
  EXPECT_EQ(table[1].reinfiltration_sum, 0.0);
  EXPECT_EQ(table[1].flow_mm[0], 3.6);
  EXPECT_NEAR(table[1].flowm3s, 1.0, 1e-7);
  EXPECT_EQ(table[1].speed, element->channels_[1].table.v[1]);
  // Undated (month 0): the soil's river water stays in the river.
  table[1].reinfiltration = 1.0;
  arrays.Fill(0, 1, 5.0);
  element->RouteChannels(0, 0, 0, 0, 0);
  EXPECT_EQ(arrays.In(0, 1, 1), 5.0);
  // A step whose flow fell below what the soil took: the sub-step that
  // holds more gives what the other lacks, none falls below 0 (the channel
  // passes everything on and holds nothing for the rest).
  table[1].reinfiltration = 1.0;
  arrays.In(0, 1, 1) = 5.0;
  arrays.In(0, 2, 1) = 2.0;
  element->RouteChannels(2000, 1, 1, 1, 0);
  EXPECT_EQ(arrays.In(0, 1, 1), 0.0);
  EXPECT_EQ(arrays.In(0, 2, 1), 0.0);
  EXPECT_GE(arrays.Routed(0, kOwn), 0.0);
}

// The soil's take of a step whose inflow falls short comes from the water
// the channel held when the step began. A channel of two sub-channels, each
// delaying by 3 sub-steps (of 2) and retaining (K 2 steps), starts at 2 mm,
// gets a wet step, then the dry step of the take, then drains. Oracle: the
// channel loses no water of its own, so everything it lets out over the run
// falls by exactly the take; the take never exceeds the channel's offer.
TEST_F(RouteTest, SoilTakesWhatTheInflowLacksFromTheChannelsHeldWater) {
  const struct {
    const char* what;
    double dry[2];      // inflow of the dry step, per sub-step
    double takeShare;   // the take: this share of the inflow and the offer
    bool irrigation;    // irrigation set: its offered water stays
  } cases[] = {
      {"inflow suffices", {4.0, 4.0}, 0.2, false},
      {"inflow short, part of the offer", {0.5, 0.0}, 0.5, false},
      {"inflow short, all of the offer", {0.5, 0.0}, 1.0, false},
      {"no inflow, all of the offer", {0.0, 0.0}, 1.0, false},
      {"inflow short, irrigation's water stays", {0.5, 0.0}, 1.0, true},
  };
  const int S = 2, X = 2, D = 3;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    struct Outcome {
      double total = 0.0, dryStep = 0.0, offer = 0.0, irrigationOffer = 0.0, take = 0.0;
      bool negative = false;
      std::vector<double> dryInflow;
    };
    const auto run = [&](bool take) {
      ChannelSpec shape;
      shape.kh = shape.kv = 2.0;
      shape.qmin = shape.qmax = 100.0;
      shape.length = 1.0;
      shape.area = 1.0;
      relativeAreas_[1] = 0.01;  // the channel's zone drains 1 km2
      auto element = SingleChannel(shape, S);
      RoutingChannel& channel = element->channels_[1];
      channel.table.delta.assign(channel.table.delta.size(), D);
      channel.table.subChannels = X;
      channel.table.storageElements = X * (S + D);
      channel.states.assign(X + 2, std::vector<double>(S + 2, 0.0));
      channel.writePosition.assign(X + 2, 0);
      channel.floodPlainShare.assign(X + 2, 0.0);
      RoutingArrays arrays(0, S, kSlots);
      std::vector<ZoneRecord> irrigation(kSlots);
      std::vector<double> maxirrig(kSlots, 0.0), fromReservoirs(kSlots, 0.0);
      double* maxirrigRows[] = {maxirrig.data()};
      double* fromReservoirsRows[] = {fromReservoirs.data()};
      if (c.irrigation) {
        for (int z = 1; z <= kZones; ++z) irrigation[z].relativeArea = relativeAreas_[z];
        element->SetZoneTable(irrigation.data());
        element->SetIrrigationLimits(maxirrigRows, fromReservoirsRows);
      }
      arrays.Routed(0, 1) = 2.0;
      element->InitChannelBuffers(arrays.routed(), arrays.input(), arrays.lines(), nullptr, nullptr);
      element->InitSubChannelStates();
      std::vector<riverflow_table> table(5);
      element->SetRiverflowTable(table.data(), 1);
      Outcome out;
      for (int m = 0; m < 300; ++m) {
        for (int s = 1; s <= S; ++s) arrays.In(0, s, 1) = m == 0 ? 3.0 : m == 1 ? c.dry[s - 1] : 0.0;
        if (m == 1) {
          element->OfferRiverWater();
          out.irrigationOffer = maxirrig[1];
          out.offer = table[1].soil_offer;
          // m3/s: 1 km2 over 60 minutes, 3.6 mm per m3/s.
          const double inflow = (c.dry[0] + c.dry[1]) / S / 3.6;
          out.take = c.takeShare * (c.dry[0] > 1.0 ? inflow : out.offer);
          if (take) table[1].reinfiltration = out.take;
        }
        element->RouteChannels(2000, 1, 1, m, 0);
        if (m == 1) {
          for (int s = 1; s <= S; ++s) out.dryInflow.push_back(arrays.In(0, s, 1));
          out.dryStep = arrays.Routed(0, kOwn);
          const double* line = arrays.Line(0, 1);
          for (int p = 1; p <= S + X * (S + D); ++p) out.negative = out.negative || line[p] < 0.0;
          for (int k = 1; k <= X; ++k)
            for (int s = 1; s <= S; ++s) out.negative = out.negative || channel.states[k][s] < 0.0;
        }
        out.total += arrays.Routed(0, kOwn);
        element->FillRiverflowTable();
      }
      return out;
    };
    const Outcome kept = run(false), taken = run(true);
    EXPECT_GT(taken.take, 0.0);
    EXPECT_LE(taken.take, taken.offer * (1.0 + 1e-15));
    EXPECT_NEAR(kept.total - taken.total, taken.take * 3.6, 1e-12);
    EXPECT_FALSE(taken.negative);
    for (int s = 0; s < S; ++s) {
      const double lowered = c.dry[s] - taken.dryInflow[static_cast<std::size_t>(s)];
      EXPECT_GE(taken.dryInflow[static_cast<std::size_t>(s)], 0.0) << s;
      // Where the inflow suffices it gives all, else all it has.
      EXPECT_NEAR(lowered, c.dry[0] > 1.0 ? taken.take * 3.6 : c.dry[s], 1e-12) << s;
    }
    if (c.irrigation) {
      // The water offered to irrigation left in the dry step as without the
      // take, and the soil was offered less of the channel.
      EXPECT_GT(taken.irrigationOffer, 0.0);
      EXPECT_EQ(taken.dryStep, kept.dryStep);
    }
  }
}

TEST_F(RouteTest, HydraulicConnectionIsLookedUpByTheTributaryCode) {
  // Codes 10, 20, 30 and 40 are zone indices 1 to 4; subbasin 20's channel
  // is connected to a reservoir and passes its water unrouted.
  indexByCode_.assign(41, 0);
  indexByCode_[10] = 1;
  indexByCode_[20] = 2;
  indexByCode_[30] = 3;
  indexByCode_[40] = 4;
  zones_.zoneIndexByCode = indexByCode_.data();
  zones_.maxZoneCode = 40;
  relativeAreas_[4] = 0.0;
  ChannelSpec ten = TranslationOnly(9000.0), twenty = TranslationOnly(9000.0);
  ten.code = 10;
  twenty.code = 20;
  auto element = Build(40, 30.0, 1.0, {2, 0, 0, 0, 0, 0}, {ten, twenty}, 60.0, 2);
  element->CheckSubbasinArea();
  ASSERT_GT(element->channels_[2].table.delta[1], 2);
  HydraulicConnectionTable connections(41, 0);
  connections[20] = 1;
  connections[1] = 1;  // code 1 is no tributary; read as a zone index it would be subbasin 10
  element->RegisterLastConnection(&connections);
  RoutingArrays arrays(0, 2, kSlots);
  element->InitChannelBuffers(arrays.routed(), arrays.input(), arrays.lines(), nullptr, nullptr);
  element->InitSubChannelStates();
  arrays.Fill(0, 1, 3.0);
  arrays.Fill(0, 2, 6.0);
  element->RouteChannels(2000, 1, 1, 0, 0);
  // Channel 20 (0.2 of 0.3): 6 * 2/3 unrouted; channel 10 is still on its way.
  EXPECT_NEAR(arrays.In(0, 1, 4), 4.0, 1e-12);
  EXPECT_NEAR(arrays.Line(0, 2)[1], 6.0, 1e-12);
  EXPECT_EQ(arrays.Line(0, 1)[1], 0.0);
}

TEST_F(RouteTest, InflowsReachTheOutletOverTheirChannelArea) {
  // Subbasin 7 (40 km2) with inflow 2 through a 10 km2 channel without delay
  // or retention: 1 m3/s is 0.36 mm per hour over 10 km2 and leaves the
  // outlet as 1 m3/s over 40 km2, 0.09 mm.
  for (int modus : {1, 3}) {
    ChannelSpec inflow = TranslationOnly(1.0);
    inflow.code = 2;
    auto element = Build(7, 40.0, 1.0, {0, 0, 0, 1, 0, 0}, {inflow}, 60.0, 2);
    element->CheckSubbasinArea();
    element->inflowValues_[0][1] = 1.0;  // m3/s
    element->inflowModi_[1] = modus;
    RoutingArrays arrays(0, 2, kSlots);
    element->InitChannelBuffers(arrays.routed(), arrays.input(), arrays.lines(), nullptr, nullptr);
    EXPECT_NEAR(arrays.Routed(0, 6), 0.36, 1e-12);
    element->InitSubChannelStates();
    // An intern inflow receives m3/s from its abstraction; the others mm.
    arrays.Fill(0, 6, modus == 3 ? 1.0 : 0.36);
    element->RouteChannels(2000, 1, 1, 0, 0);
    EXPECT_NEAR(arrays.Routed(0, kOwn), 0.09, 1e-12) << modus;
    EXPECT_NEAR(arrays.In(0, 1, 6), 0.36, 1e-12) << modus;  // intern: converted in place
  }
}

// An abstraction that takes a fixed amount and notes what it was offered.
class FixedAbstraction : public AL_class {
 public:
  explicit FixedAbstraction(double amount) : amount_(amount) {}
  double ComputeAblauf(double**, double& total, double& available, const ModelDate&) override {
    offered = available;
    total += amount_;
    return amount_;
  }
  void BufferAblaufRow(const ModelDate&, double amount, const double* handOver) override {
    rows.push_back({amount, handOver[0]});
  }
  double offered = -1.0;
  std::vector<std::pair<double, double>> rows;  // amount, m3/s

 private:
  double amount_;
};

// A reservoir that lets half of its inflow go and holds 7200 m3 of tracer 9.
class HalvingReservoir : public SP_class {
 public:
  HalvingReservoir() { content_ = {7200.0, 9.0}; }
  void SpeicherTimestep(double***, double**, const double* inflow, std::vector<std::unique_ptr<AL_class>>&, double,
                        double, double abstractionVolume, const ModelDate&) override {
    seenInflow = inflow[0];
    seenAbstraction = abstractionVolume;
    outflow = 0.5 * inflow[0];
  }
  void WriteSpeicherRow(const ModelDate&) override { ++rows; }
  double seenInflow = 0.0, seenAbstraction = 0.0;
  int rows = 0;
};

// Subbasin 7 with 1 mm per step of its own and a dry tributary of no area:
// 40 km2 behind the outlet.
std::unique_ptr<ElementProbe> OutletElement(ElementTest& test, std::vector<double>& relativeAreas,
                                            const RoutingElementCounts& counts) {
  relativeAreas[1] = 0.0;
  return test.Build(7, 40.0, 1.0, counts, {TranslationOnly(1.0)}, 60.0, 2);
}

TEST_F(RouteTest, AbstractionFeedsItsInternInflowAndLowersTheOutlet) {
  // Abstraction number 2 takes 0.4 mm per step and feeds intern inflow 2.
  for (int month : {1, 0}) {
    auto element = OutletElement(*this, relativeAreas_, {1, 0, 0, 0, 1, 0});
    element->CheckSubbasinArea();
    auto fixed = std::make_unique<FixedAbstraction>(0.4);
    fixed->modus = 3;
    FixedAbstraction& abstraction = *fixed;
    element->abstractions_[1] = std::move(fixed);
    element->abstractionNumbers_[1] = 2;
    RoutingArrays arrays(0, 2, kSlots);
    element->InitChannelBuffers(arrays.routed(), arrays.input(), arrays.lines(), nullptr, nullptr);
    element->InitSubChannelStates();
    arrays.Fill(0, kOwn, 1.0);
    element->RouteChannels(2000, month, 1, 0, 0);
    EXPECT_NEAR(abstraction.offered, 1.0, 1e-12);
    EXPECT_NEAR(arrays.Routed(0, kOwn), 0.6, 1e-12);
    EXPECT_NEAR(arrays.In(0, 2, kOwn), 0.6, 1e-12);
    // 0.4 mm over 40 km2 in an hour: 0.4 * 40 / 3.6 m3/s at pseudo index 4 + 2.
    EXPECT_NEAR(arrays.Routed(0, 6), 0.4 * 40.0 / 3.6, 1e-6);
    EXPECT_NEAR(arrays.In(0, 1, 6), 0.4 * 40.0 / 3.6, 1e-6);
    EXPECT_EQ(element->GetStepAbstraction(), 0.4);
    EXPECT_EQ(abstraction.rows.size(), month > 0 ? 1u : 0u);
  }
}

TEST_F(RouteTest, ReservoirOutflowLeavesTheOutlet) {
  domain_.tracerCount = 1;
  TracerDescriptor tracers[2];
  domain_.tracerTable = tracers;
  auto element = OutletElement(*this, relativeAreas_, {1, 0, 0, 0, 2, 1});
  element->CheckSubbasinArea();
  auto halving = std::make_unique<HalvingReservoir>();
  HalvingReservoir& reservoir = *halving;
  element->reservoirs_[1] = std::move(halving);
  auto taking = std::make_unique<FixedAbstraction>(0.1);
  FixedAbstraction& abstraction = *taking;
  element->abstractions_[1] = std::move(taking);
  auto driven = std::make_unique<FixedAbstraction>(0.0);
  driven->modus = 8;
  driven->value = 2.0;
  element->abstractions_[2] = std::move(driven);
  element->abstractionNumbers_[2] = 1;
  RoutingArrays arrays(1, 2, kSlots);
  element->InitChannelBuffers(arrays.routed(), arrays.input(), arrays.lines(), nullptr, nullptr);
  element->InitSubChannelStates();
  arrays.Fill(0, kOwn, 1.0);
  element->RouteChannels(2000, 1, 1, 0, 0);
  // The abstraction is offered the stored 7200 m3 as mm over 40 km2: 0.18 mm.
  EXPECT_NEAR(abstraction.offered, 0.18, 1e-12);
  // 1 mm per hour over 40 km2 flows in at 40/3.6 m3/s; half of it leaves.
  EXPECT_NEAR(reservoir.seenInflow, 40.0 / 3.6, 1e-6);
  EXPECT_NEAR(reservoir.seenAbstraction, 0.1 * 40.0 * 1000.0, 1e-3);  // 0.1 mm over 40 km2, m3
  EXPECT_NEAR(arrays.Routed(0, kOwn), 0.5, 1e-7);
  EXPECT_NEAR(arrays.In(0, 2, kOwn), 0.5, 1e-7);
  EXPECT_EQ(arrays.Routed(1, kOwn), 9.0);
  EXPECT_EQ(arrays.In(1, 1, kOwn), 9.0);
  // The reservoir-driven abstraction hands its 2 m3/s to intern inflow 1.
  EXPECT_EQ(arrays.Routed(0, 5), 2.0);
  EXPECT_EQ(reservoir.rows, 1);
}

// River irrigation on a day of falling flow, the limit binding: the
// irrigation asks what each place is offered when the step begins. A
// tributary without an element of its own (zone 1) takes from its
// channel's outflow, the outlet from its flow, offered the same channel
// water less what the tributary takes. What the outlet then loses against
// the same step without irrigation is exactly what was asked, though the
// tributary's inflow of the step is far below its withdrawal, and no flow
// falls below 0. Asked more than that, a place gives what it holds and no
// more.
TEST_F(RouteTest, RiverIrrigationTakesTheWaterHeldWhenTheStepBegan) {
  struct Case {
    const char* what;
    bool tributaryRouted;  // zone 1 is the outlet of an element upstream
    bool translation;      // the channel delays by one step, else it retains (kh 2 steps)
    double tributaryAsks;  // share of its offer
    double outletAsks;     // share of its offer less what the tributary takes
  } cases[] = {
      {"tributary takes the delayed water", false, true, 1.0, 0.0},
      {"outlet takes the delayed water", true, true, 0.0, 1.0},
      {"both share the delayed water", false, true, 0.4, 1.0},
      {"outlet takes what the storage releases", true, false, 0.0, 1.0},
      {"tributary takes what the storage releases", false, false, 1.0, 0.0},
      {"both share what the storage releases", false, false, 0.7, 1.0},
      {"tributary asked more than held", false, true, 5.0, 0.0},
      {"outlet asked more than held", true, false, 0.0, 5.0},
  };
  const int S = 2;
  struct Outcome {
    double offerTributary = 0.0, offerOutlet = 0.0, routed = 0.0;
    std::vector<double> outlet;
  };
  const auto run = [&](const Case& c, bool irrigate) {
    relativeAreas_[kOwn] = 0.4;
    ChannelSpec spec = TranslationOnly(1.0);
    if (!c.translation) spec.kh = 2.0;
    auto element = Build(7, 50.0, 1.0, {1, 0, 0, 0, 0, 0}, {spec}, 60.0, S);
    element->CheckSubbasinArea();
    WQTable& table = element->channels_[1].table;
    if (c.translation) {
      table.delta.assign(table.delta.size(), S);
      table.storageElements = 2 * S;
    }
    RoutingArrays arrays(0, S, kSlots);
    // The outlet's record holds the area its routed water refers to: its
    // offer and withdrawal are mm of the routed flow.
    std::vector<ZoneRecord> irrigation(kSlots);
    for (int z = 1; z <= kZones; ++z) irrigation[z].relativeArea = relativeAreas_[z];
    std::vector<double> maxirrig(kSlots, 0.0), fromReservoirs(kSlots, 0.0);
    double* maxirrigRows[] = {maxirrig.data()};
    double* fromReservoirsRows[] = {fromReservoirs.data()};
    std::vector<std::int32_t> elementOfZone(kSlots, 0);
    elementOfZone[kOwn] = 2;
    if (c.tributaryRouted) elementOfZone[1] = 1;
    element->SetZoneTable(irrigation.data());
    element->SetIrrigationLimits(maxirrigRows, fromReservoirsRows);
    element->SetRoutedZones(elementOfZone.data());
    element->InitChannelBuffers(arrays.routed(), arrays.input(), arrays.lines(), nullptr, nullptr);
    element->InitSubChannelStates();
    const double channelShare = element->channels_[1].share / shareFactors_[1];  // mm of 1 -> mm at the outlet
    // A wet step, then a dry one.
    const double tributaryFlow[2][2] = {{3.0, 2.6}, {0.1, 0.0}}, ownRunoff[2][2] = {{1.2, 1.0}, {0.0, 0.0}};
    Outcome out;
    for (int m = 0; m < 2; ++m) {
      for (int s = 1; s <= S; ++s) {
        arrays.In(0, s, 1) = tributaryFlow[m][s - 1];
        arrays.In(0, s, kOwn) = ownRunoff[m][s - 1];
      }
      if (m == 1) {
        element->OfferRiverWater();
        out.offerTributary = c.tributaryRouted ? 0.0 : maxirrig[1] * channelShare;
        out.offerOutlet = maxirrig[kOwn];
        if (irrigate) {
          const double tributaryTakes = c.tributaryAsks * out.offerTributary;
          irrigation[1].valueSum = tributaryTakes / channelShare;
          irrigation[kOwn].valueSum = c.outletAsks * std::max(0.0, out.offerOutlet - tributaryTakes);
        }
      }
      element->RouteChannels(2000, 1, 1, m, 0);
    }
    out.routed = arrays.Routed(0, kOwn);
    for (int s = 1; s <= S; ++s) out.outlet.push_back(arrays.In(0, s, kOwn));
    return out;
  };
  for (const Case& c : cases) {
    const Outcome dry = run(c, false), irrigated = run(c, true);
    // Delayed by one step, the channel's water is all the outlet holds in
    // the dry step; retained, the storage gives more than it held.
    if (c.translation) {
      EXPECT_NEAR(irrigated.offerOutlet, dry.routed, 1e-12) << c.what;
    } else {
      EXPECT_LT(irrigated.offerOutlet, dry.routed) << c.what;
    }
    if (!c.tributaryRouted) {
      EXPECT_NEAR(irrigated.offerTributary, irrigated.offerOutlet, 1e-12) << c.what;
    }
    const double tributaryTakes = c.tributaryAsks * irrigated.offerTributary;
    const double asked = tributaryTakes + c.outletAsks * std::max(0.0, irrigated.offerOutlet - tributaryTakes);
    EXPECT_GT(asked, 0.1) << c.what;
    const bool more = c.tributaryAsks > 1.0 || c.outletAsks > 1.0;
    const double lost = dry.routed - irrigated.routed;
    // Asked more, the place gives all the dry step leaves there (no own
    // runoff): the whole outflow.
    EXPECT_NEAR(lost, more ? dry.routed : asked, 1e-12) << c.what;
    if (more) {
      EXPECT_LT(dry.routed, asked) << c.what;
    }
    EXPECT_GE(irrigated.routed, 0.0) << c.what;
    for (int s = 0; s < S; ++s) EXPECT_GE(irrigated.outlet[static_cast<std::size_t>(s)], 0.0) << c.what << " sub-step " << s + 1;
    EXPECT_NEAR(irrigated.routed, (irrigated.outlet[0] + irrigated.outlet[1]) / S, 1e-12) << c.what;
  }
}

}  // namespace

namespace {

// The soil's take (m3/s) comes out of the channel's zone, whose mm refer to
// the 10 km2 that drain to it: the river loses the volume the soil gains
// whatever area the channel declares, and a declared area more than 5 %
// off that of the draining cells is warned of at the set-up.
TEST_F(RouteTest, TheRiverLosesWhatTheSoilTakesWhateverAreaTheChannelDeclares) {
  const struct {
    double declared;  // km2
    const char* printed;
    bool warned;
  } cases[] = {{1.0, "1", true}, {10.0, "10", false}, {10.4, "10.4", false}, {10.6, "10.6", true},
               {25.0, "25", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.declared);
    ChannelSpec spec = TranslationOnly(1.0);
    spec.area = c.declared;
    log_ = std::make_unique<DiagnosticsLog>("diag.xml", 4);
    auto element = SingleChannel(spec, 2);
    const std::string warning = std::string("routing element TG 7, channel OL 4: declared area AE = ") + c.printed +
                                " km2, but 10 km2 of cells drain to it";
    bool warned = false;
    for (const auto& entry : Entries())
      warned = warned || (entry.level == 2 && entry.description.find(warning) != std::string::npos);
    EXPECT_EQ(warned, c.warned);
    RoutingArrays arrays(0, 2, kSlots);
    element->InitChannelBuffers(arrays.routed(), arrays.input(), arrays.lines(), nullptr, nullptr);
    element->InitSubChannelStates();
    std::vector<riverflow_table> table(5);
    element->SetRiverflowTable(table.data(), 1);
    table[1].reinfiltration = 1.0;  // m3/s for the 60 minute step
    arrays.Fill(0, 1, 5.0);
    element->RouteChannels(2000, 1, 1, 0, 0);
    const double lostMm = (5.0 - arrays.In(0, 1, 1) + 5.0 - arrays.In(0, 2, 1)) / 2.0;
    EXPECT_NEAR(lostMm / 1000.0 * 10.0e6, 1.0 * 3600.0, 1e-9 * 3600.0);
  }
}

}  // namespace
