// Channel values, water level-discharge tables and their files.
#include <cmath>
#include <cstdio>
#include <new>

#include "framework/diaglog.h"
#include "routing/abfluss_element.h"

// Stores the values of channel i, builds its water level-discharge table and sizes its state
// arrays from that table; returns the table's number of storage elements. The order matters: the
// table is built from kh and kv as constants, and only afterwards are they replaced by factors.
std::int32_t routingclass::SetChannelParams(std::int32_t i, std::int32_t code,
                                            const std::vector<std::int32_t>& extraCodes,
                                            std::int32_t splitCount, std::int32_t comparisonFlag,
                                            double kh, double kv, double mainWidth, double floodWidth,
                                            double mainDepth, double mainManning, double floodManning,
                                            double slope, double length, double area, double qmin,
                                            double qmax, double rowCount,
                                            std::int32_t subbasinChannel) {
  RoutingChannel& channel = channels_[static_cast<std::size_t>(i)];
  channel.code = code;
  if (IsJoined(i)) channel.extraCodes = extraCodes;
  splitCount_ = splitCount;
  comparisonFlag_ = comparisonFlag;
  // Without these the table is NaN or infinite and poisons every step.
  if (!(qmin > 0.0) || !(qmax > 0.0) || !(rowCount > 0.0)) {
    // The negated comparisons also refuse NaN, which a test for <= 0.0 would let through.
    log_ << "FATAL: routing: channel " << i << " (code " << code << ") of subbasin " << code_
         << ": the specific discharges and the interval count of the water level-discharge table "
            "must be positive (qmin " << qmin << ", qmax " << qmax << ", n " << rowCount
         << "; first line of [routing_model])" << "[end-entry]";
    throw 17;
  }
  // Only a warning, since the lookup still works; equal values pass silently.
  if (qmax < qmin) {
    log_ << "WARNING: routing: channel " << i << " (code " << code << ") of subbasin " << code_
         << ": qmax " << qmax << " is below qmin " << qmin
         << ", every discharge is looked up in the first row of the water level-discharge table"
         << "[end-entry]";
  }
  channel.values = ChannelValuesWithDefaults(kh, kv, mainWidth, floodWidth, mainDepth, mainManning,
                                             floodManning, slope, length, area, qmin, qmax, rowCount);
  const std::size_t tracerSlots = static_cast<std::size_t>(tracerCount_) + 1;
  const std::size_t subSteps = static_cast<std::size_t>(splitCount_) + 1;
  // Made once per element, together with its first channel, when splitCount_ is already set.
  if (i == 1) CreateStepSeries();
  AllocateNumbered(1018, [&] {
    channel.table = BuildWQTable(channel.values, dt_, subbasinChannel == 1 ? shareFactor_ : 1.0, splitCount_);
  });
  // Checked before the state arrays are sized, because their size comes from the table's
  // sub-channel count.
  if (!channel.table.delaysHeld) {
    const WQTable& w = channel.table;
    log_ << "FATAL: routing: channel " << i << " (code " << code << ") of subbasin " << code_
         << ": travel times of " << w.t[1] << " h (smallest discharge) to " << w.t[static_cast<std::size_t>(w.LastRow())]
         << " h (largest) give more sub-channels or delays than can be held; check the channel's values"
         << (subbasinChannel == 1 ? " and the second value of the TG line" : "") << "[end-entry]";
    throw 17;
  }
  AllocateNumbered(1030, [&] {
    // Two more than the sub-channels: 3 sub-channels give slots 0..4. With splitCount_ 4 each
    // slot's state vector holds 6 values, 0..5.
    const std::size_t slots = static_cast<std::size_t>(channel.table.subChannels) + 2;
    channel.states.assign(slots, std::vector<double>(subSteps + 1, 0.0));
    channel.writePosition.assign(slots, 0);
    channel.floodPlainShare.assign(slots, 0.0);
    channel.tracerValues.assign(tracerSlots, std::vector<double>(slots, 0.0));
  });
  // From here on kh and kv hold the factor exp(-1/k) instead of the constant: 10 becomes about
  // 0.905, 1 about 0.368. Later users of channel.values, such as WQTableRow and WriteWQTables, see
  // the factors.
  channel.values.kh = std::exp(-1.0 / channel.values.kh);
  channel.values.kv = std::exp(-1.0 / channel.values.kv);
  return channel.table.storageElements;
}

// Works from the channel's values and the time step, not from the stored table.
std::int32_t routingclass::WQTableRow(std::int32_t i, double q_mm) {
  return WQTableRowOf(channels_[static_cast<std::size_t>(i)].values, dt_, q_mm);
}

namespace {
// Both numbers are always passed; a format with a single %d ignores the second, so callers give 0
// there. Text beyond 199 characters is cut off.
std::string Formatted(const char* format, int a, int b) {
  char text[200];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}
}  // namespace

void routingclass::WriteWQTables() {
  for (int i = 1; i <= ChannelCount(); ++i) {
    const RoutingChannel& channel = channels_[static_cast<std::size_t>(i)];
    char name[101];
    // Inflow files are named by the channel's code, the others by the zone index, although the
    // titles show the code. Numbers are padded to three digits: index 7 gives wq_table.007.
    if (IsInflow(i))
      std::snprintf(name, sizeof name, "wq_tabZL.%.3d", channel.code);
    else
      std::snprintf(name, sizeof name, "wq_table.%.3d", ZoneIndex(channel.code));
    std::string title;
    if (IsInflow(i)) {
      title = Formatted("waterlevel-discharge-table for the channel of inflow %d to the outlet of subbasin %d\n",
                        channel.code, code_);
    } else if (IsJoined(i) && !channel.extraCodes.empty()) {
      // The last extra code is kept for the "and", so code 3 with extra codes 5 and 8 reads
      // "subbasins 3, 5 and 8". With one extra code the loop does not run; back() needs the test
      // above that the list is not empty.
      title = Formatted("waterlevel-discharge-table for the channel of subbasins %d", channel.code, 0);
      for (std::size_t k = 0; k + 1 < channel.extraCodes.size(); ++k)
        title += Formatted(", %d", channel.extraCodes[k], 0);
      title += Formatted(" and %d to the outlet of subbasin %d\n", channel.extraCodes.back(), code_);
    } else if (IsJoined(i)) {
      title = Formatted("waterlevel-discharge-table for the channel of subbasins %d to the outlet of subbasin %d\n",
                        channel.code, code_);
    } else {
      title = Formatted("waterlevel-discharge-table for the channel of subbasin %d to the outlet of subbasin %d\n",
                        channel.code, code_);
    }
    CFile file(std::fopen(name, "wt"));
    if (!file) {
      log_ << "FATAL: error opening file " << name << " (check user rights or disk space)" << "[end-entry]";
      // A file that cannot be opened costs only its own table: nothing is thrown and the next
      // channel is written.
      continue;
    }
    const std::string text = title + FormatWQTableBody(channel.values, channel.table, splitCount_);
    std::fputs(text.c_str(), file.get());
  }
}
