// The channel routing step of one element and its preparation.
#include <algorithm>
#include <new>

#include "framework/diaglog.h"
#include "routing/abfluss_element.h"
#include "routing/abfluss_route_cell.h"

namespace {
constexpr double kNoObservation = -9999.0;

// The irrigation's surface-water withdrawal of a subbasin, mm per step: the
// routing model turns the record's value field into it before the elements
// route.
double IrrigationWithdrawal(const ZoneRecord& record) { return record.valueSum; }

// What a withdrawal takes from a flow: no more than the water there, so no
// flow falls below 0 and the river loses exactly what it gives.
double TakenFromRiver(double withdrawal, double flow) {
  return std::clamp(withdrawal, 0.0, std::max(0.0, flow));
}

// Takes a withdrawal (mm per step) from the sub-step values 1..S of a flow:
// each sub-step gives it, and where some hold less, the others give the
// rest, none falling below 0. Returns the mean taken; sets cut when a
// sub-step held less.
double TakeFromSubSteps(double* flow, int S, double withdrawal, bool& cut) {
  cut = false;
  double taken = 0.0;
  for (int s = 1; s <= S; ++s) {
    const double part = TakenFromRiver(withdrawal, flow[s]);
    cut = cut || part != withdrawal;
    taken += part;
    flow[s] -= part;
  }
  if (!cut) return withdrawal;
  for (int s = 1; s <= S && taken < withdrawal * S; ++s) {
    const double part = TakenFromRiver(withdrawal * S - taken, flow[s]);
    taken += part;
    flow[s] -= part;
  }
  return taken / S;
}
}  // namespace

bool routingclass::ObservedWater(std::int32_t code, double areaKm2, double& mm) {
  if (comparisonFlag_ <= 0 || observedRow_ == nullptr || observedColumns_ == nullptr) return false;
  if (code < 0 || code > zones_.maxZoneCode) return false;
  const std::int32_t column = observedColumns_[code];
  if (column <= 0) return false;
  const double observed = observedRow_[column];
  if (!(observed > kNoObservation)) return false;
  mm = comparisonFlag_ == 1 ? observed : ConvertM3sToMM(observed, areaKm2, dt_);
  return true;
}

void routingclass::CreateDelayLines(std::int32_t z, std::int32_t storageElements, double water) {
  const std::size_t length = static_cast<std::size_t>(splitCount_ + storageElements) + 1;
  for (int t = 0; t <= tracerCount_; ++t) {
    try {
      lineStorage_.emplace_back(length, t == 0 ? water : routed_[t][z]);
    } catch (const std::bad_alloc&) {
      log_ << "FATAL: error allocating memory for flow-arrays" << "[end-entry]";
      throw 1;
    }
    lineStorage_.back()[0] = 0.0;
    delayLines_[t][z] = lineStorage_.back().data();
    lineSlots_.emplace_back(t, z);
  }
}

void routingclass::InitChannelBuffers(double** routed, double*** input, double*** delayLines,
                                      const double* observedRow, const std::int32_t* observedColumns) {
  routed_ = routed;
  input_ = input;
  delayLines_ = delayLines;
  observedRow_ = observedRow;
  observedColumns_ = observedColumns;
  // An element without channels still routes its own subbasin.
  if (ownInput_.empty()) CreateStepSeries();
  // Inflows start from their constant or first read value (m3/s).
  const int firstInflow = counts_.singles + counts_.joined + 1;
  for (int k = 1; k <= counts_.inflows; ++k) {
    const RoutingChannel& channel = channels_[static_cast<std::size_t>(firstInflow + k - 1)];
    routed_[0][zones_.zoneCount + channel.code] = ConvertM3sToMM(inflowValues_[0][k], channel.values.area, dt_);
  }
  lineStorage_.reserve(lineStorage_.size() + 64);
  for (int i = 1; i <= ChannelCount(); ++i) {
    const RoutingChannel& channel = channels_[static_cast<std::size_t>(i)];
    if (IsInflow(i)) {
      const std::int32_t z = zones_.zoneCount + channel.code;
      CreateDelayLines(z, channel.table.storageElements, routed_[0][z]);
      continue;
    }
    ForEachSubbasin(i, [&](std::int32_t code) {
      const std::int32_t z = ZoneIndex(code);
      double water = routed_[0][z];
      const double zoneArea = zones_.zoneAreas[0][z] / zones_.zoneAreas[1][z] * zones_.zoneAreas[0][0];
      ObservedWater(code, zoneArea, water);
      CreateDelayLines(z, channel.table.storageElements, water);
    });
  }
}

void routingclass::InitSubChannelStates() {
  for (int i = 1; i <= ChannelCount(); ++i) {
    RoutingChannel& channel = channels_[static_cast<std::size_t>(i)];
    const std::int32_t z = IsInflow(i) ? zones_.zoneCount + channel.code : ZoneIndex(channel.code);
    const double water = routed_[0][z];
    const int row = WQTableRow(i, water);
    const int segment = splitCount_ + channel.table.delta[1];
    for (int k = 1; k <= static_cast<int>(channel.table.subChannels); ++k) {
      std::fill(channel.states[k].begin() + 1, channel.states[k].begin() + splitCount_ + 1, water);
      channel.floodPlainShare[k] = 0.0;
      channel.writePosition[k] = splitCount_ + (k - 1) * segment + channel.table.delta[row];
    }
  }
}

// The table is keyed by subbasin code; inflow channels are always routed.
bool routingclass::IsConnected(int i) const {
  const std::int32_t code = channels_[static_cast<std::size_t>(i)].code;
  return !IsInflow(i) && connections_ != nullptr && code >= 0 && static_cast<std::size_t>(code) < connections_->size() &&
         (*connections_)[static_cast<std::size_t>(code)] != 0;
}

void routingclass::RouteSubChannels(int i) {
  RoutingChannel& channel = channels_[static_cast<std::size_t>(i)];
  const std::int32_t z = IsInflow(i) ? zones_.zoneCount + channel.code : ZoneIndex(channel.code);
  const int S = splitCount_;
  const int segment = S + channel.table.delta[1];  // L
  double* const water = series_[0].data();
  double* const line = delayLines_[0][z];
  for (int k = static_cast<int>(channel.table.subChannels); k >= 1; --k) {
    const int row = WQTableRow(i, MaxOfSubSteps(water));
    const int d = channel.table.delta[row];
    const int base = (k - 1) * segment;
    // Write, filling a gap left by a grown delay with the smaller of the new
    // and the last held water.
    const int first = base + S + 1 + d;
    int& last = channel.writePosition[k];
    if (first > last + 1) {
      const bool fromSeries = water[1] < line[last];
      const double gapWater = fromSeries ? water[1] : line[last];
      for (int t = 1; t <= tracerCount_; ++t) {
        double* const tracerLine = delayLines_[t][z];
        const double value = fromSeries ? series_[t][1] : tracerLine[last];
        for (int p = last + 1; p < first; ++p) tracerLine[p] = value;
      }
      for (int p = last + 1; p < first; ++p) line[p] = gapWater;
    }
    for (int t = 0; t <= tracerCount_; ++t) {
      double* const target = delayLines_[t][z];
      for (int s = 1; s <= S; ++s) target[first + s - 1] = series_[t][s];
    }
    last = first - 1;
    // Shift by one routing step; tracers decay over the delay.
    for (int m = 1; m <= segment; ++m) line[base + m] = line[base + S + m];
    for (int t = 1; t <= tracerCount_; ++t) {
      const double factor = TracerDecayFactor(d, dt_, S, tracers_[t].half_time);
      double* const tracerLine = delayLines_[t][z];
      for (int m = 1; m <= segment; ++m) tracerLine[base + m] = tracerLine[base + S + m] * factor;
    }
    // Retention of each sub-step slot in the main channel and the flood plain.
    const int storageRow = WQTableRow(i, *std::max_element(line + base + 1, line + base + S + 1));
    const double share = channel.table.floodShare[static_cast<std::size_t>(storageRow)];
    const double previousShare = channel.floodPlainShare[k];
    std::vector<double>& state = channel.states[k];
    for (int s = 1; s <= S; ++s) {
      const double out = RetentionOutflow(channel.values.kh, channel.values.kv, previousShare, share,
                                          state[s], line[base + s]);
      water[s] = out;
      state[s] = out;
    }
    channel.floodPlainShare[k] = share;
  }
}

double routingclass::OutletFactor(int i, double joinedWeight) const {
  const RoutingChannel& channel = channels_[static_cast<std::size_t>(i)];
  if (IsInflow(i)) return channel.values.area / area_ * shareFactor_;
  if (IsJoined(i)) return shareFactor_ / zones_.zoneAreas[0][ZoneIndex(code_)] * joinedWeight;
  return channel.share / zones_.zoneAreas[1][ZoneIndex(channel.code)];
}

void routingclass::AddToOutlet(int i, double joinedWeight) {
  const double factor = OutletFactor(i, joinedWeight);
  for (int s = 1; s <= splitCount_; ++s) {
    const double c = series_[0][s] * factor;
    for (int t = 1; t <= tracerCount_; ++t)
      ownInput_[t][s] = MixByWeights(ownInput_[t][s], series_[t][s], ownInput_[0][s], c);
    ownInput_[0][s] += c;
  }
}

void routingclass::RouteChannels(std::int64_t year, std::int64_t month, std::int64_t day,
                                 std::int64_t hour, std::int64_t minute) {
  const bool dated = month > 0;
  const int S = splitCount_;
  const int subbasinChannels = counts_.singles + counts_.joined;
  const std::int32_t own = ZoneIndex(code_);
  double** const areas = zones_.zoneAreas;
  const bool irrigating = irrigationZones_ != nullptr && dated && maxirrig_ != nullptr;

  // 1. The tributaries without an element of their own take their
  // irrigation water from the channel's outflow (3.6), where the water the
  // step began with lies.
  // 2. The routing subbasin's own runoff.
  for (int s = 1; s <= S; ++s) {
    ownInput_[0][s] = input_[0][s][own] * channels_[0].share;
    for (int t = 1; t <= tracerCount_; ++t) ownInput_[t][s] = input_[t][s][own];
  }
  // 3. The channels.
  for (int i = 1; i <= ChannelCount(); ++i) {
    const RoutingChannel& channel = channels_[static_cast<std::size_t>(i)];
    const std::int32_t z = IsInflow(i) ? zones_.zoneCount + channel.code : ZoneIndex(channel.code);
    // 3.1 River water the soil took (m3/s, turned into mm in place).
    if (!IsInflow(i) && dated && riverflowTable_ != nullptr) TakeSoilWater(i);
    // 3.2 Joined tributaries enter as one area-weighted series.
    double joinedWeight = 0.0;
    if (IsJoined(i)) {
      std::vector<double>& tracer = work3_;
      for (int s = 1; s <= S; ++s) {
        double weights = 0.0, water = 0.0;
        std::fill(tracer.begin(), tracer.end(), 0.0);
        ForEachSubbasin(i, [&](std::int32_t code) {
          const std::int32_t y = ZoneIndex(code);
          const double w = areas[0][y] / areas[1][y];
          double x = input_[0][s][y];
          if (y <= zones_.zoneCount) ObservedWater(code, w * areas[0][0], x);
          weights += w;
          water += x * w;
          for (int t = 1; t <= tracerCount_; ++t) tracer[t] += x * w * input_[t][s][y];
        });
        input_[0][s][z] = water / weights;
        // No water: no concentration (0 rather than 0/0 downstream).
        for (int t = 1; t <= tracerCount_; ++t) input_[t][s][z] = water != 0.0 ? tracer[t] / water : 0.0;
        joinedWeight = weights;
      }
    }
    // 3.3 An abstraction's water handed to an intern inflow arrives in m3/s.
    if (IsInflow(i)) {
      const int k = i - subbasinChannels;
      if (!inflowModi_.empty() && inflowModi_[k] == 3) {
        for (int s = 1; s <= S; ++s) input_[0][s][z] = ConvertM3sToMM(input_[0][s][z], channel.values.area, dt_);
        for (int t = 0; t <= tracerCount_; ++t) routed_[t][z] = input_[t][1][z];
      }
    }
    // 3.4 The series to route, observed where asked for.
    for (int t = 0; t <= tracerCount_; ++t)
      for (int s = 1; s <= S; ++s) series_[t][s] = input_[t][s][z];
    double observed = 0.0;
    if (!IsInflow(i) && !IsJoined(i) && z <= zones_.zoneCount && ObservedWater(channel.code, channel.values.area, observed))
      for (int s = 1; s <= S; ++s) series_[0][s] = observed;
    // 3.5 A channel hydraulically connected to a reservoir is not routed.
    if (IsConnected(i)) {
      for (int t = 0; t <= tracerCount_; ++t)
        for (int s = 1; s <= S; ++s) delayLines_[t][z][s] = input_[t][s][z];
    } else {
      RouteSubChannels(i);
    }
    if (irrigating && !IsInflow(i)) IrrigateFromChannel(i, joinedWeight);
    AddToOutlet(i, joinedWeight);
  }
  // 4. Outlet of the routing subbasin.
  double total = 0.0;
  for (int s = 1; s <= S; ++s) {
    for (int t = 0; t <= tracerCount_; ++t) input_[t][s][own] = ownInput_[t][s];
    total += ownInput_[0][s];
  }
  for (int t = 1; t <= tracerCount_; ++t) {
    double mean = 0.0;
    if (total > 0.0)
      for (int s = 1; s <= S; ++s) mean += ownInput_[0][s] / total * ownInput_[t][s];
    routed_[t][own] = mean;
  }
  routed_[0][own] = total / S;
  // 5. Irrigation taken at the outlet. It asks at most the water offered
  // (OfferRiverWater), which the outlet holds whatever ran off in the step;
  // the step's flow, the mean of its sub-steps, loses what they gave.
  double reservoirIrrigation = 0.0;  // m3
  if (irrigating) {
    const ZoneRecord& record = irrigationZones_[own];
    const double withdrawal = IrrigationWithdrawal(record);
    const double lowering = shareFactor_ * record.relativeArea / areas[0][own] * withdrawal;
    bool cut = false;
    const double taken = TakeFromSubSteps(ownInput_[0].data(), S, lowering, cut);
    for (int s = 1; s <= S; ++s) input_[0][s][own] = ownInput_[0][s];
    routed_[0][own] = std::max(0.0, routed_[0][own] - (cut ? taken : lowering));
    if (maxirrigFromReservoirs_ != nullptr)
      reservoirIrrigation = dt_ * 60.0 * ConvertMMToM3s(maxirrigFromReservoirs_[0][own], area_ / shareFactor_, dt_);
  }
  AbstractAndStore(ModelDate{minute, hour, day, month, year}, reservoirIrrigation);
}

void routingclass::TakeSoilWater(int i) {
  const int S = splitCount_;
  double weights = 0.0;
  if (IsJoined(i)) ForEachSubbasin(i, [&](std::int32_t code) { weights += JoinedWeight(ZoneIndex(code)); });
  std::vector<double>& flow = soilFlow_;
  if (flow.size() != static_cast<std::size_t>(S) + 1) flow.assign(static_cast<std::size_t>(S) + 1, 0.0);
  ForEachSubbasin(i, [&](std::int32_t code) {
    const std::int32_t y = ZoneIndex(code);
    riverflow_table& record = riverflowTable_[y];
    record.reinfiltration = ConvertM3sToMM(record.reinfiltration, record.area_km2, dt_);
    // This step's inflow gives first; what it lacks the channel's water
    // gives (the member's part of a joined channel's).
    for (int s = 1; s <= S; ++s) flow[static_cast<std::size_t>(s)] = input_[0][s][y];
    bool cut = false;
    const double taken = TakeFromSubSteps(flow.data(), S, record.reinfiltration, cut);
    for (int s = 1; s <= S; ++s) input_[0][s][y] = flow[static_cast<std::size_t>(s)];
    const double rest = record.reinfiltration - taken;
    if (cut && rest > 0.0) DrawHeldWater(i, rest * (IsJoined(i) ? JoinedWeight(y) / weights : 1.0));
  });
}

// The soil may take the water a channel holds except what the irrigation is
// offered (HeldOutflow: the first entries of the last sub-channel's delay
// line and its storages). It takes from upstream down: per sub-channel from
// X to 1 first the delay line's water not yet routed, latest first, then the
// storages; so the water nearest the outlet stays longest. A storage that
// gives its state's outflow g times per step holds g / (1 - g) of it.
double routingclass::DrawHeldWater(int i, double wanted) {
  RoutingChannel& channel = channels_[static_cast<std::size_t>(i)];
  if (IsInflow(i) || IsConnected(i) || channel.states.size() < 2 || delayLines_ == nullptr) return 0.0;
  double* const line = delayLines_[0][ZoneIndex(channel.code)];
  if (line == nullptr) return 0.0;
  const int S = splitCount_;
  const int segment = S + channel.table.delta[1];
  const bool irrigation = irrigationZones_ != nullptr && maxirrig_ != nullptr;
  const std::vector<std::int32_t>& delta = channel.table.delta;
  const int shortest = delta.size() > 1 ? *std::min_element(delta.begin() + 1, delta.end()) : 0;
  const bool measure = wanted < 0.0;
  double total = 0.0;
  // value: a hold in series units; perMm: its units per mm of water.
  const auto draw = [&](double& value, double perMm) {
    const double held = std::max(0.0, value) / perMm;
    if (measure) {
      total += held;
      return;
    }
    const double part = std::min(held, wanted - total);
    if (!(part > 0.0)) return;
    value = part < held ? std::max(0.0, value - part * perMm) : 0.0;
    total += part;
  };
  for (int k = static_cast<int>(channel.table.subChannels); k >= 1; --k) {
    const int base = (k - 1) * segment;
    const int first = base + S + 1 + (k == 1 && irrigation ? std::min(S, shortest) : 0);
    for (int p = channel.writePosition[static_cast<std::size_t>(k)]; p >= first; --p) draw(line[p], S);
    if (k == 1 && irrigation) continue;
    const double a = channel.floodPlainShare[static_cast<std::size_t>(k)];
    const double g = channel.values.kh * (1.0 - a) + channel.values.kv * a;
    if (!(g > 0.0 && g < 1.0)) continue;
    std::vector<double>& state = channel.states[static_cast<std::size_t>(k)];
    for (int s = S; s >= 1; --s) draw(state[static_cast<std::size_t>(s)], S * (1.0 - g) / g);
  }
  return total;
}

void routingclass::OfferSoilWater() {
  if (riverflowTable_ == nullptr || delayLines_ == nullptr) return;
  for (int i = 1; i <= counts_.singles + counts_.joined; ++i) {
    const double held = DrawHeldWater(i, -1.0);
    double weights = 0.0;
    if (IsJoined(i)) ForEachSubbasin(i, [&](std::int32_t code) { weights += JoinedWeight(ZoneIndex(code)); });
    ForEachSubbasin(i, [&](std::int32_t code) {
      const std::int32_t y = ZoneIndex(code);
      riverflow_table& record = riverflowTable_[y];
      const double part = IsJoined(i) ? held * JoinedWeight(y) / weights : held;
      // Holding the flow, the channel leaves the flow's limit alone. Else
      // the inverse of the m3/s -> mm the take is debited with (the mm ->
      // m3/s factor is rounded): a take of the whole offer is the water held.
      const double perM3s = ConvertM3sToMM(1.0, record.area_km2, dt_);
      if (part >= record.flow_mm[0])
        record.soil_offer = std::max(record.flowm3s, 0.0);
      else
        record.soil_offer = perM3s > 0.0 ? part / perM3s : 0.0;
    });
  }
}

void routingclass::IrrigateFromChannel(int i, double joinedWeight) {
  ForEachSubbasin(i, [&](std::int32_t code) {
    const std::int32_t y = ZoneIndex(code);
    if (IsRoutedZone(y)) return;
    // mm over the member -> the channel's series, mm over all its members.
    const double weight = IsJoined(i) ? JoinedWeight(y) / joinedWeight : 1.0;
    bool cut = false;
    TakeFromSubSteps(series_[0].data(), splitCount_, weight * IrrigationWithdrawal(irrigationZones_[y]), cut);
  });
}

void routingclass::HeldOutflow(int i, std::vector<double>& held) const {
  const RoutingChannel& channel = channels_[static_cast<std::size_t>(i)];
  const int S = splitCount_;
  std::fill(held.begin(), held.end(), 0.0);
  // A channel joined to a reservoir passes the step's runoff unrouted.
  if (IsConnected(i) || channel.states.size() < 2) return;
  const std::int32_t z = IsInflow(i) ? zones_.zoneCount + channel.code : ZoneIndex(channel.code);
  const double* const line = delayLines_ != nullptr ? delayLines_[0][z] : nullptr;
  if (line == nullptr) return;
  // The last sub-channel's storages give their share of what they hold;
  // a sub-step whose inflow already lies in the delay line (the step writes
  // no nearer than the shortest delay) gives its share of that inflow too.
  const std::vector<std::int32_t>& delta = channel.table.delta;
  const int shortest = delta.size() > 1 ? *std::min_element(delta.begin() + 1, delta.end()) : 0;
  const int inLine = std::min(S, shortest);
  const double a = channel.floodPlainShare[1];
  const double kh = channel.values.kh, kv = channel.values.kv;
  const double fromStorage = kh * (1.0 - a) + kv * a;
  const std::vector<double>& state = channel.states[1];
  for (int s = 1; s <= S; ++s) {
    held[s] = fromStorage * state[s];
    if (s <= inLine) {
      const double in = line[S + s];
      held[s] += (in > 0.0 ? std::min(1.0 - kh, 1.0 - kv) : std::max(1.0 - kh, 1.0 - kv)) * in;
    }
  }
}

void routingclass::OfferRiverWater() {
  if (maxirrig_ == nullptr || irrigationZones_ == nullptr || routed_ == nullptr || delayLines_ == nullptr) return;
  const int S = splitCount_;
  const std::size_t slots = static_cast<std::size_t>(S) + 1;
  if (heldChannel_.size() != slots) heldChannel_.assign(slots, 0.0);
  if (heldOutlet_.size() != slots) heldOutlet_.assign(slots, 0.0);
  std::fill(heldOutlet_.begin(), heldOutlet_.end(), 0.0);
  const auto offer = [&](const std::vector<double>& held) {
    double sum = 0.0;
    for (int s = 1; s <= S; ++s) sum += std::max(0.0, held[s]);
    return sum / S;
  };
  const std::int32_t own = ZoneIndex(code_);
  for (int i = 1; i <= ChannelCount(); ++i) {
    HeldOutflow(i, heldChannel_);
    // A tributary without an element is offered its channel's water (its
    // area's part of a joined channel's), the outlet all of it: what the
    // tributary takes the irrigation deducts from the outlet's offer.
    double joined = 0.0;
    if (!IsInflow(i)) {
      ForEachSubbasin(i, [&](std::int32_t code) {
        const std::int32_t y = ZoneIndex(code);
        joined += IsJoined(i) ? JoinedWeight(y) : 1.0;
        if (IsRoutedZone(y)) return;
        maxirrig_[0][y] = offer(heldChannel_);
        for (int t = 1; t <= tracerCount_; ++t) maxirrig_[t][y] = routed_[t][y];
      });
    }
    const double factor = OutletFactor(i, joined);
    for (int s = 1; s <= S; ++s) heldOutlet_[s] += factor * heldChannel_[s];
  }
  const ZoneRecord& record = irrigationZones_[own];
  maxirrig_[0][own] =
      record.relativeArea > 0.0 ? zones_.zoneAreas[0][own] / record.relativeArea * offer(heldOutlet_) / shareFactor_
                                : 0.0;
  for (int t = 1; t <= tracerCount_; ++t) maxirrig_[t][own] = routed_[t][own];
}

void routingclass::FeedInternInflow(std::int32_t number, double discharge) {
  const std::int32_t target = zones_.zoneCount + number;
  const std::int32_t own = ZoneIndex(code_);
  for (int s = 1; s <= splitCount_; ++s) {
    input_[0][s][target] = discharge;
    for (int t = 1; t <= tracerCount_; ++t) input_[t][s][target] = routed_[t][own];
  }
  routed_[0][target] = discharge;
}

void routingclass::AbstractAndStore(const ModelDate& date, double reservoirIrrigation) {
  const bool dated = date.month > 0;
  const std::int32_t own = ZoneIndex(code_);
  const double area = area_ / shareFactor_;  // km2 the outlet's mm refer to
  const int S = splitCount_;
  const int reservoirCount = counts_.reservoirs;
  SP_class* const last = reservoirCount > 0 ? reservoirs_[reservoirCount].get() : nullptr;
  std::vector<double>& handOver = work1_;
  // 6. What the abstractions may take, mm.
  stepAbstraction_ = 0.0;
  double available = last != nullptr
                         ? ConvertM3sToMM((last->Content()[0] - reservoirIrrigation) / dt_ / 60.0, area, dt_)
                         : routed_[0][own];
  // 7. Abstractions in order; those driven by a reservoir come with it.
  for (int k = 1; k <= counts_.abstractions; ++k) {
    AL_class& abstraction = *abstractions_[k];
    if (abstraction.modus == 8) continue;
    const double amount = abstraction.ComputeAblauf(routed_, stepAbstraction_, available, date);
    handOver[0] = ConvertMMToM3s(amount, area, dt_);
    for (int t = 1; t <= tracerCount_; ++t)
      handOver[t] = last != nullptr ? last->Content()[t] : routed_[t][own];
    if (dated) abstraction.BufferAblaufRow(date, amount, handOver.data());
    if (last == nullptr) {
      routed_[0][own] -= amount;
      for (int s = 1; s <= S; ++s) input_[0][s][own] -= amount;
    }
    if (abstraction.modus == 3 || abstraction.modus == 6) FeedInternInflow(abstractionNumbers_[k], handOver[0]);
  }
  // 8. Reservoirs in order, each taking the outflow of the one before.
  for (int m = 1; m <= reservoirCount; ++m) {
    SP_class& reservoir = *reservoirs_[m];
    handOver[0] = ConvertMMToM3s(routed_[0][own], area, dt_);
    for (int t = 1; t <= tracerCount_; ++t) handOver[t] = routed_[t][own];
    double irrigationVolume = 0.0, abstractionVolume = 0.0;  // m3
    if (m == reservoirCount && dated) {
      if (irrigationZones_ != nullptr && maxirrigFromReservoirs_ != nullptr)
        irrigationVolume = dt_ * 60.0 * ConvertMMToM3s(maxirrigFromReservoirs_[0][own], area, dt_);
      abstractionVolume = dt_ * 60.0 * ConvertMMToM3s(stepAbstraction_, area, dt_);
    }
    reservoir.SpeicherTimestep(delayLines_, routed_, handOver.data(), abstractions_, dt_, irrigationVolume,
                               abstractionVolume, date);
    std::vector<double>& driven = work2_;
    for (int k = 1; k <= counts_.abstractions; ++k) {
      AL_class& abstraction = *abstractions_[k];
      if (abstraction.modus != 8) continue;
      driven[0] = abstraction.value;
      for (int t = 1; t <= tracerCount_; ++t) driven[t] = reservoir.Content()[t];
      FeedInternInflow(abstractionNumbers_[k], driven[0]);
      if (date.year > 0) abstraction.BufferAblaufRow(date, driven[0], driven.data());
    }
    routed_[0][own] = ConvertM3sToMM(reservoir.outflow, area, dt_);
    for (int t = 1; t <= tracerCount_; ++t) routed_[t][own] = reservoir.Content()[t];
    for (int t = 0; t <= tracerCount_; ++t)
      for (int s = 1; s <= S; ++s) input_[t][s][own] = routed_[t][own];
    if (dated) {
      if (m == reservoirCount && maxirrigFromReservoirs_ != nullptr) {
        maxirrigFromReservoirs_[0][own] = ConvertM3sToMM(reservoir.Content()[0] / 60.0 / dt_, area, dt_);
        for (int t = 1; t <= tracerCount_; ++t) maxirrigFromReservoirs_[t][own] = reservoir.Content()[t];
      }
      reservoir.WriteSpeicherRow(date);
    }
  }
}

void routingclass::FillRiverflowTable() {
  if (riverflowTable_ == nullptr) return;
  for (int i = 1; i <= counts_.singles + counts_.joined; ++i) {
    const RoutingChannel& channel = channels_[static_cast<std::size_t>(i)];
    ForEachSubbasin(i, [&](std::int32_t code) {
      const std::int32_t y = ZoneIndex(code);
      riverflow_table& record = riverflowTable_[y];
      for (int t = 0; t <= tracerCount_; ++t) record.flow_mm[t] = routed_ != nullptr ? routed_[t][y] : 0.0;
      record.reinfiltration = 0.0;
      record.reinfiltration_sum = 0.0;
      record.flowm3s = ConvertMMToM3s(record.flow_mm[0], record.area_km2, dt_);
      record.speed = channel.table.v[static_cast<std::size_t>(WQTableRow(i, record.flow_mm[0]))];
    });
  }
  OfferSoilWater();
}
