// The routing network at work: the hand-overs with the soil model and the
// irrigation, the start of the network with its warm-up, the step over all
// elements in routing order, the comparison with observed discharge and the
// routed-discharge and tracer tables.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "framework/diaglog.h"
#include "framework/modtracer.h"
#include "routing/abfluss.h"
#include "routing/abfluss_element.h"

namespace {

// 1 mm on 1 km2 is 1000 m3, and 1000 / 60 s gives this number; divided by the step in minutes it
// yields m3/s.
constexpr double kMmToM3sFactor = 16.6666667;
// The window of observed rows runs from 0 to 20, so ten rows lie on either side of this one, which
// stands for no time shift.
constexpr int kWindowShiftZeroRow = 10;
constexpr int kObservedWindowLastRow = 20;
// The observed end counter: above this the file has ended.
constexpr std::int32_t kObservedEndLimit = 9;
constexpr std::int32_t kInflowModusIntern = 3;
// This is 1 / ln 2: the half-life times it is the time after which a share of 1/e is left.
constexpr double kHalfLifeToMeanLife = 1.442695041111;
constexpr double kMinutesPerDay = 1440.0;

// Abstractions of these three kinds deliver into another element and therefore need an internal
// inflow with the same number; BindInternInflows enforces it.
bool IsInternalAbstraction(std::int32_t modus) {
  return modus == AL_class::kIntern || modus == AL_class::kInternWithRule ||
         modus == AL_class::kInternWithRuleFromReservoir;
}

// Years below 1000 are read as years of the 1900s ("98" is 1998).
std::int64_t FullYear(std::int64_t year) { return year < 1000 ? year + 1900 : year; }

const char* const kInternConnectionHead =
    "FATAL: \n ---> Error in connecting internal abstractions with internal inflows:\n";

}  // namespace

// Sizes the value buffers by tracer, sub-step and slot and builds pointer tables over them. The
// elements are handed these tables, so the vectors must keep their sizes afterwards; calling this
// again sets all values to 0 and makes former row pointers invalid.
void abflussmodellklasse::AllocateWorkingCopy() {
  // Zones take the slots from 1 and the inflows follow directly: with 10 zones and 2 inflows, the
  // zones are 1 to 10 and the inflows 11 and 12.
  const std::size_t slots =
      static_cast<std::size_t>(zoneCount_ + totals_.inflows + totals_.abstractions) + 3;
  const std::size_t tracerSlots = static_cast<std::size_t>(tracerCount_) + 1;
  const std::size_t parts = static_cast<std::size_t>(splitCount_) + 1;
  tracerBuffers_.assign(tracerSlots, std::vector<double>(slots, 0.0));
  tracerSplitBuffers_.assign(tracerSlots, std::vector<std::vector<double>>(parts, std::vector<double>(slots, 0.0)));
  delayLineTable_.assign(tracerSlots, std::vector<double*>(slots, nullptr));
  workingRows_.clear();
  splitRowTable_.assign(tracerSlots, std::vector<double*>(parts, nullptr));
  splitRows_.clear();
  delayLineRows_.clear();
  for (std::size_t t = 0; t < tracerSlots; ++t) {
    workingRows_.push_back(tracerBuffers_[t].data());
    for (std::size_t s = 0; s < parts; ++s) splitRowTable_[t][s] = tracerSplitBuffers_[t][s].data();
    splitRows_.push_back(splitRowTable_[t].data());
    delayLineRows_.push_back(delayLineTable_[t].data());
  }
}

// A null qg is accepted only in routing-only mode, where InitRoutingOnlyMode has to provide the
// input. If routingInput_ is still null at the end, the run stops with code 43.
void abflussmodellklasse::SetRoutingInput(double** qg) {
  if (moduleOn_ == 0) return;
  if (!routingOnly_ || qg != nullptr)
    routingInput_ = qg;
  else
    InitRoutingOnlyMode();
  AllocateWorkingCopy();
  if (routingInput_ == nullptr) NoInputError();
}

void abflussmodellklasse::NoInputError() {
  log_ << "FATAL: No valid discharges for discharge routing!\nYou have to run the model including at least "
          "precipitation interpolation and soil model\nif discharges are wished."
       << "[end-entry]";
  throw 43;
}

// The elements must exist already; each one gets its own number along with the table.
void abflussmodellklasse::SetRiverflowTable(riverflow_table* table) {
  if (moduleOn_ == 0) return;
  riverflowTable_ = table;
  for (std::size_t k = 1; k < elements_.size(); ++k)
    elements_[k]->SetRiverflowTable(table, static_cast<std::int32_t>(k));
}

void abflussmodellklasse::SetZoneTable(ZoneRecord* table) {
  if (moduleOn_ == 0) return;
  irrigationZones_ = table;
  for (std::size_t k = 1; k < elements_.size(); ++k) elements_[k]->SetZoneTable(table);
  // Comes after the elements know the table, since OfferRiverWater calls them at once. Only
  // process 0 routes, so only it has water to offer.
  if (processNumber_ == 0) OfferRiverWater();
}

// Gives each sub-step the value of the whole step as its start. Only zones and inflows are copied;
// the slots behind them keep their content, and so does sub-step row 0, as sub-steps count from 1.
void abflussmodellklasse::FillSplitBuffers() {
  const std::size_t last = static_cast<std::size_t>(zoneCount_ + totals_.inflows);
  for (std::size_t t = 0; t < tracerBuffers_.size(); ++t)
    for (std::int32_t s = 1; s <= splitCount_; ++s)
      std::copy(tracerBuffers_[t].begin() + 1, tracerBuffers_[t].begin() + static_cast<std::ptrdiff_t>(last) + 1,
                tracerSplitBuffers_[t][static_cast<std::size_t>(s)].begin() + 1);
}

// Fills the buffers with the initial discharges and hands their rows to the elements, then binds
// the internal inflows and sets up the sub-channel states. Warm-up comes last because it already
// routes through all of this; a nonzero startFromState_ skips it.
void abflussmodellklasse::InitRoutingNetwork() {
  if (moduleOn_ == 0) return;
  if (workingRows_.empty()) AllocateWorkingCopy();
  for (std::size_t t = 0; t < tracerBuffers_.size(); ++t) {
    std::vector<double>& working = tracerBuffers_[t];
    for (std::int32_t i = 1; i <= zoneCount_; ++i)
      working[static_cast<std::size_t>(i)] = routingInput_ != nullptr ? routingInput_[t][i] : 0.0;
    for (std::int32_t k = 1; k <= totals_.inflows; ++k) working[static_cast<std::size_t>(zoneCount_ + k)] = 0.0;
  }
  // The elements look observations up by subbasin code.
  observedColumnsByCode_.assign(static_cast<std::size_t>(std::max(maxZoneCode_, 0)) + 1, 0);
  // ZoneIndexOf is used directly as an index, so for codes without a zone it must also stay within
  // 0 to zoneCount_. Index 0 yields column 0, meaning no observation.
  for (std::int32_t code = 0; code <= maxZoneCode_; ++code)
    observedColumnsByCode_[static_cast<std::size_t>(code)] = observedColumns_[static_cast<std::size_t>(ZoneIndexOf(code))];
  // CompareObserved moves the window by copying values between rows, not by exchanging the rows,
  // so this address continues to hold the row of shift zero.
  const double* observedRow = observedOpen_ ? observedWindow_[kWindowShiftZeroRow].data() : nullptr;
  for (std::size_t k = 1; k < elements_.size(); ++k)
    elements_[k]->InitChannelBuffers(workingRows_.data(), splitRows_.data(), delayLineRows_.data(), observedRow,
                                     observedColumnsByCode_.data());
  FillSplitBuffers();
  BindInternInflows();
  for (std::size_t k = 1; k < elements_.size(); ++k) elements_[k]->InitSubChannelStates();
  if (startFromState_ == 0) WarmUp();
}

// Does not return: it logs the text under the common head and throws the given code.
void abflussmodellklasse::InternConnectionError(std::int32_t code, const std::string& text) {
  log_ << kInternConnectionHead << text << "[end-entry]";
  throw code;
}

// Looks up, for each internal inflow, the internal abstraction with the same number in all other
// elements and points it at the inflow's element. Errors throw 300 for a second abstraction with
// that number, 301 if both are in one element, 302 for an inflow without a partner and 303 for an
// abstraction without one.
void abflussmodellklasse::BindInternInflows() {
  log_ << "checking connection of internal inflows and abstractions" << "[end-entry]";
  const std::size_t count = elements_.size();
  // One flag per abstraction, at its 1-based index; the last loop reads them to find abstractions
  // that no inflow has claimed.
  std::vector<std::vector<bool>> bound(count);
  for (std::size_t o = 1; o < count; ++o)
    bound[o].assign(static_cast<std::size_t>(elements_[o]->AbstractionCount()) + 1, false);
  for (std::size_t k = 1; k < count; ++k) {
    routingclass& element = *elements_[k];
    for (std::int32_t j = 1; j <= element.InflowCount(); ++j) {
      if (element.InflowModus(j) != kInflowModusIntern) continue;
      const std::int32_t number = element.InflowNumber(j);
      bool found = false;
      // The search goes on after a hit, because only a full pass can show that the number occurs a
      // second time.
      for (std::size_t o = 1; o < count; ++o) {
        routingclass& other = *elements_[o];
        for (std::int32_t a = 1; a <= other.AbstractionCount(); ++a) {
          AL_class& abstraction = other.Abstraction(a);
          if (!IsInternalAbstraction(abstraction.modus) || other.AbstractionNumber(a) != number) continue;
          if (found)
            InternConnectionError(300, "in routing description " + std::to_string(o) + " for TG " +
                                           std::to_string(other.Code()) + ":\nInflow " + std::to_string(number) +
                                           " is already connected to an internal abstraction.\nEach abstaction "
                                           "(AL-element) must be conencted to exactly one internal inflow(ZL-element)\n");
          if (o == k)
            InternConnectionError(301, "Abstraction AL " + std::to_string(number) + " from routing description " +
                                           std::to_string(o) + " and inflow ZL " + std::to_string(number) +
                                           " are both defined for the same routing-subbasin TG " +
                                           std::to_string(element.Code()) + ".\nthis is not allowed\n");
          // The target's flow is in mm over the element's area divided by its
          // share factor, as the element's own outlet values are.
          abstraction.SetAblaufTarget(ZoneIndexOf(element.Code()), element.FirstSingleTributaryZone(),
                                      element.Area() / element.ShareFactor());
          bound[o][static_cast<std::size_t>(a)] = true;
          found = true;
        }
      }
      if (!found)
        InternConnectionError(302, "in routing description " + std::to_string(k) + " for TG " +
                                       std::to_string(element.Code()) + ":\nInternal Inflow ZL " +
                                       std::to_string(number) + " has no conenction to an internal abstraction.\n"
                                       "this is not allowed\n");
    }
  }
  // Needs the finished flags of all elements, so it cannot be merged into the loop above.
  for (std::size_t l = 1; l < count; ++l) {
    routingclass& element = *elements_[l];
    for (std::int32_t a = 1; a <= element.AbstractionCount(); ++a)
      if (IsInternalAbstraction(element.Abstraction(a).modus) && !bound[l][static_cast<std::size_t>(a)])
        InternConnectionError(303, "in routing description " + std::to_string(l) + " for TG " +
                                       std::to_string(element.Code()) + ":\nInternal abstraction AL " +
                                       std::to_string(element.AbstractionNumber(a)) +
                                       " is not connected to any internal inflow.\n");
  }
}

// Repeats the routing with the unchanged initial discharges until water could have passed all
// elements one after the other, so that the channels start filled and not empty.
void abflussmodellklasse::WarmUp() {
  double hours = 0.0;
  for (std::size_t k = 1; k < elements_.size(); ++k) hours += elements_[k]->LargestFlowTime();
  // The flow times are in hours and the step in minutes: 3.7 h in all with a step of 60 give 4
  // passes. At least one pass is made even if all flow times are 0.
  const auto routings = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(hours / timeStep_ * 60.0)));
  log_ << "routing the initialization discharges (" << routings << " times)";
  const ModelDate& start = settings_.startDate;
  std::vector<std::vector<double>> saved;
  for (std::int64_t r = 0; r < routings; ++r) {
    // Routing overwrites the zone values, so they are kept here and put back after the pass;
    // otherwise each pass would route the outflow of the one before.
    saved = tracerBuffers_;
    FillSplitBuffers();
    for (std::size_t k = 1; k < elements_.size(); ++k)
      elements_[k]->RouteChannels(0, start.month, start.day, start.hour, 0);
    log_ << ".";
    // The inflows keep what the routing left in them.
    for (std::size_t t = 0; t < tracerBuffers_.size(); ++t)
      std::copy(saved[t].begin() + 1, saved[t].begin() + zoneCount_ + 1, tracerBuffers_[t].begin() + 1);
  }
  log_ << "[end-entry]";
}

// Turns the sums of each zone into the demand still open for river water and stores it back into
// valueSum. Since it overwrites its own input, it may run only once per step on freshly filled
// records.
void abflussmodellklasse::PrepareIrrigationLimits() {
  for (std::int32_t i = 1; i <= zoneCount_; ++i) {
    for (auto& row : maxirrig_) row[static_cast<std::size_t>(i)] = 0.0;
    ZoneRecord& record = irrigationZones_[i];
    // A valueSum of 12 over a weight of 4 is a demand of 3; if reservoirs already gave 1, 2
    // remain. Without weight the demand is 0, and a surplus from reservoirs is cut to 0, not
    // carried on.
    const double demand = record.factorWeightedSum > 0.0 ? record.valueSum / record.factorWeightedSum : 0.0;
    record.valueSum = std::max(0.0, demand - maxirrigFromReservoirs_[0][static_cast<std::size_t>(i)]);
  }
}

// The two offers are independent: soil water needs the riverflow table, river water the irrigation
// zones, and a table that is not set skips only its own part.
void abflussmodellklasse::OfferRiverWater() {
  if (riverflowTable_ != nullptr)
    for (std::size_t k = 1; k < elements_.size(); ++k) elements_[k]->OfferSoilWater();
  if (irrigationZones_ == nullptr) return;
  for (std::size_t k = 1; k < elements_.size(); ++k) elements_[k]->OfferRiverWater();
}

// Factor from mm per step to m3/s for zone i. A zone of 36 km2, a step of 60 minutes and a share
// factor of 1 give 36 * 16.6666667 / 60 = 10.
double abflussmodellklasse::CubicMetresPerMillimetre(std::int32_t i) const {
  const double area = relativeAreas_[static_cast<std::size_t>(i)] * statisticsZones_[0].relativeArea;  // km2
  const std::int32_t element = elementOfZone_[static_cast<std::size_t>(i)];
  const double t = element > 0 ? elements_[static_cast<std::size_t>(element)]->ShareFactor() : 1.0;
  return area * kMmToM3sFactor / (timeStep_ * t);
}

// Adds this step's routed discharge to the sums of the fit criteria, once per time shift, and then
// moves the window of observed rows on by one. It reads tracerBuffers_, so it must follow the
// routing of the step.
void abflussmodellklasse::CompareObserved() {
  if (!observedOpen_) return;
  // Drops row 0 and moves the others down by one; row 20 keeps its old values until the caller
  // fills it.
  auto shiftWindow = [&] {
    for (int r = 0; r < kObservedWindowLastRow; ++r)
      std::copy(observedWindow_[static_cast<std::size_t>(r) + 1].begin(),
                observedWindow_[static_cast<std::size_t>(r) + 1].end(), observedWindow_[static_cast<std::size_t>(r)].begin());
  };
  // Past the end of the file the step is neither counted nor compared; the window only moves on
  // and takes in zeros.
  if (observedEndCounter_ > kObservedEndLimit) {
    const ModelDate& d = stepDate_;
    log_ << "INFO: observed runoff: actual date " << d.day << "." << d.month << "." << d.year << " " << d.hour
         << "h not found (end of discharge file at " << observedDate_.day << "." << observedDate_.month << "."
         << observedDate_.year << ", " << observedDate_.hour << "h)" << "[end-entry]";
    shiftWindow();
    std::fill(observedWindow_[kObservedWindowLastRow].begin(), observedWindow_[kObservedWindowLastRow].end(), 0.0);
    return;
  }
  // Counted before the test against rSquareOffset_: with an offset of 24, step 25 is the first to
  // enter the sums.
  ++comparedSteps_;
  const int mode = dischargeTable_ ? dischargeTable_->Mode() : -1;
  const std::int32_t firstListed =
      zoneOutputCount_ > 0 && zoneOutputCodes_ != nullptr ? ZoneIndexOf(zoneOutputCodes_[1]) : -1;
  const std::size_t zones = static_cast<std::size_t>(zoneCount_) + 1;
  for (std::int32_t i = 1; i <= zoneCount_; ++i) {
    const std::int32_t c = observedColumns_[static_cast<std::size_t>(i)];
    // Row 11 turns into the row of shift zero when shiftWindow runs at the end of this method.
    const double nextObserved = observedWindow_[kWindowShiftZeroRow + 1][static_cast<std::size_t>(c)];
    if (dischargeTable_ && dischargeTableEntry_ >= 0) {
      std::vector<double>& observed = dischargeTable_->ObservedValues();
      // Modes 2 and 4 hold one observed value per zone; modes 5 and 6 have a single one in slot 1,
      // taken from the first zone of the output list.
      if (mode == 2 || mode == 4)
        observed[static_cast<std::size_t>(i)] = nextObserved;
      else if ((mode == 5 || mode == 6) && i == firstListed)
        observed[1] = nextObserved;
    }
    if (c <= 0 || comparedSteps_ <= rSquareOffset_) continue;
    const double toM3s = CubicMetresPerMillimetre(i);
    // The simulated value stays the same for all shifts; only the observed row changes, and row 10
    // is the comparison without a shift.
    for (int j = 0; j < routstatistic::kShifts; ++j) {
      double obs = observedWindow_[static_cast<std::size_t>(j)][static_cast<std::size_t>(c)];
      // Zeros and negative values count as missing, and NaN fails this test too. It also makes the
      // logarithm of obs below valid.
      if (!(obs > 0.0)) continue;
      double sim = tracerBuffers_[0][static_cast<std::size_t>(i)];
      // Up to moduleOn_ 2 the observed values are in mm like the simulated ones, so both are
      // converted or neither. Above that they are in m3/s, and one side is adapted: with a factor
      // of 10, a sim of 0.5 and an obs of 4 are compared as 5 and 4 in unit 1, otherwise as 0.5
      // and 0.4.
      if (moduleOn_ <= 2) {
        if (dischargeUnit_ == 1) {
          sim *= toM3s;
          obs *= toM3s;
        }
      } else if (dischargeUnit_ == 1) {
        sim *= toM3s;
      } else {
        obs /= toM3s;
      }
      // With 3 zones, zones is 4, and shift 1 of zone 2 starts at (1 * 4 + 2) * 6 = 36.
      const std::size_t at = (static_cast<std::size_t>(j) * zones + static_cast<std::size_t>(i)) * 6;
      auto add = [&](std::vector<double>& sums, double s, double o) {
        const double error = s - o;
        // Count, sum and squared sum, first of the error and then of the observed value: enough to
        // form means and variances at the end without storing the series.
        const double terms[6] = {1.0, error, error * error, 1.0, o, o * o};
        for (int f = 0; f < 6; ++f) sums[at + static_cast<std::size_t>(f)] += terms[f];
      };
      add(linearSums_, sim, obs);
      // A dry simulated channel has no logarithm, so the logarithmic sums may hold fewer values
      // than the linear ones; their own count takes care of that.
      if (sim > 0.0) add(logarithmicSums_, std::log(sim), std::log(obs));
    }
  }
  // The shift must come before the read: the new row goes into row 20, whose old values have to be
  // in row 19 by then.
  shiftWindow();
  ReadObservedRow(kObservedWindowLastRow);
  // On failure observedDate_ keeps the date of the last row found, which the message at the top of
  // this method reports from then on.
  if (!AdvanceObserved(observedRowsRead_, false)) {
    log_ << "INFO: end of discharge file reached!" << "[end-entry]";
    return;
  }
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
  observedReader_.RowDate(year, month, day, hour, minute);
  observedDate_ = {minute, hour, day, month, FullYear(year)};
}

// Writes the routed values of the step into the tables with a weight of 1, so each zone's value
// enters as it is. Discharge is converted to m3/s if dischargeUnit_ is 1; tracer values stay
// unconverted.
void abflussmodellklasse::StoreStepStatistics() {
  const ModelDate& d = stepDate_;
  if (dischargeTable_) {
    dischargeTable_->ResetZones();
    for (std::int32_t i = 1; i <= zoneCount_; ++i) {
      double value = tracerBuffers_[0][static_cast<std::size_t>(i)];
      if (dischargeUnit_ == 1) value *= CubicMetresPerMillimetre(i);
      dischargeTable_->AddValue(0, 0, i, value, 1.0);
    }
    dischargeTable_->Accumulate(d.year, d.month, d.day, d.hour, d.minute);
  }
  // The second condition covers a tracer table that is empty or shorter than tracerCount_; entries
  // without statistics are skipped below.
  for (std::int32_t t = 1; t <= tracerCount_ && static_cast<std::size_t>(t) < tracerTable_.size(); ++t) {
    zonalstatistic* table = tracerTable_[static_cast<std::size_t>(t)].statistics.get();
    if (table == nullptr) continue;
    table->ResetZones();
    for (std::int32_t i = 1; i <= zoneCount_; ++i)
      table->AddValue(0, 0, i, tracerBuffers_[static_cast<std::size_t>(t)][static_cast<std::size_t>(i)], 1.0);
    table->StoreLine(d.year, d.month, d.day, d.hour, d.minute, 0);
  }
}

void abflussmodellklasse::RouteTimestep(std::int64_t minute, std::int64_t hour, std::int64_t day,
                                        std::int64_t month, std::int64_t year) {
  stepDate_ = {minute, hour, day, month, year};
  progressText_.clear();
  // In routing-only mode the progress text appears only in the first step of a day.
  if (routingOnly_ && day != lastProgressDay_) {
    char text[255];
    std::snprintf(text, sizeof text, "routing only for day %.04d-%.02d-%.02d", static_cast<int>(year),
                  static_cast<int>(month), static_cast<int>(day));
    progressText_ = text;
    lastProgressDay_ = day;
  }
  const bool lakes = lakeSwitch_ != 0 && routingModelled_ > 0;
  // Gathering and scattering the lake cells stand outside the branch for process 0 because the
  // other processes take part in them. Both depend on the same flag, so one never runs without the
  // other.
  if (lakes) GatherLakeCells();
  if (processNumber_ == 0 && moduleOn_ != 0) {
    if (routingInput_ == nullptr || workingRows_.empty()) NoInputError();
    if (!omp_in_parallel()) LogModuleStep(minute, hour, day, month, year, nullptr, progressText_.c_str());
    if (irrigationZones_ != nullptr) PrepareIrrigationLimits();
    // The last step left its routed values in the zone slots, so the input is copied anew;
    // routingInput_ itself stays untouched.
    for (std::size_t t = 0; t < tracerBuffers_.size(); ++t)
      for (std::int32_t i = 1; i <= zoneCount_; ++i)
        tracerBuffers_[t][static_cast<std::size_t>(i)] = routingInput_[t][i];
    for (std::size_t k = 1; k < elements_.size(); ++k) elements_[k]->ReadInflows(minute, hour, day, month, year);
    // Has to follow the copy of the zones and ReadInflows, since the sub-steps take their start
    // values from both.
    FillSplitBuffers();
    // The order of the elements is the routing order: an element can use the outflow of those
    // before it, so this loop cannot be reordered or run in parallel.
    for (std::size_t k = 1; k < elements_.size(); ++k) {
      elements_[k]->RouteChannels(year, month, day, hour, minute);
      if (riverflowTable_ != nullptr) elements_[k]->FillRiverflowTable();
    }
    // Comes after the whole loop, so that the offers rest on the final flows of the step in all
    // elements.
    OfferRiverWater();
    CompareObserved();
    StoreStepStatistics();
  }
  if (lakes) ScatterLakeCells();
}

// Exceptions do not leave this method: an int code is returned in err, anything else as 103.
// tracerCount_ set here sizes the buffers of AllocateNetworkArrays and AllocateWorkingCopy, so it
// has to run before them.
void abflussmodellklasse::InitModuleTracers(std::int32_t& err, std::int32_t count, TracerDescriptor* rows,
                                            StatisticsRegistryEntry* registry, std::int32_t capacity) {
  err = 0;
  if (moduleOn_ == 0) return;
  try {
    tracerCount_ = std::max(count, 0);
    tracerRows_ = rows;
    // The factors start at 0 and stay there for tracers that are not radioactive and for a
    // half-life of 0 or less.
    stepDecayFactors_.assign(static_cast<std::size_t>(tracerCount_) + 1, 0.0);
    splitDecayFactors_.assign(static_cast<std::size_t>(tracerCount_) + 1, 0.0);
    if (tracerCount_ == 0) return;
    if (rows == nullptr) {
      log_ << "FATAL: no tracer descriptors given to " << moduleName_ << " for " << count << " tracers"
           << "[end-entry]";
      throw 103;
    }
    tracerTable_ = std::vector<ModuleTracer>(static_cast<std::size_t>(tracerCount_) + 1);
    for (std::int32_t i = 1; i <= tracerCount_; ++i) {
      TracerDescriptor& row = rows[i];
      const std::size_t t = static_cast<std::size_t>(i);
      if (row.radioactive == 1) {
        const double tau = row.half_time * kHalfLifeToMeanLife;
        if (row.half_time > 0.0) {
          // With a half-life of 1 day and a step of 1440 minutes the step factor is 0.5; split in
          // 4 parts, each sub-step has 0.5^(1/4), about 0.841, and four of them give 0.5 again.
          stepDecayFactors_[t] = std::exp(-(timeStep_ / kMinutesPerDay) / tau);
          splitDecayFactors_[t] = std::exp(-(timeStep_ / splitCount_ / kMinutesPerDay) / tau);
        }
        // The shared row keeps one factor: the later write stays.
        row.decay_factor = stepDecayFactors_[t];
        row.decay_factor = splitDecayFactors_[t];
      }
      ModuleTracer& tracer = tracerTable_[t];
      tracer.decayFactor = stepDecayFactors_[t];
      // Each tracer gets its own copy of the zone records, index 0 included, so that its sums do
      // not mix with those of zoneTable_ or of other tracers.
      tracer.zoneRecords.assign(zoneTable_, zoneTable_ + zoneCount_ + 1);
      for (ZoneRecord& record : tracer.zoneRecords) record.weightSum = record.valueSum = record.factorWeightedSum = 0.0;
      // Points into zoneRecords, which must not grow or shrink while the statistics use it.
      tracer.zones = tracer.zoneRecords.data();
      tracer.statisticsFileName = TracerFileName(row.path, row.name, moduleName_, row.statext);
      std::int32_t failure = 0;
      tracer.statistics = std::make_unique<zonalstatistic>(
          failure, log_, registry, capacity, nullptr, nrows_, ncols_, tracer.zones, zoneCount_, row.statcode,
          kTracerStatisticsPrecision, tracer.statisticsFileName, outputDirectory_, zoneOutputCount_,
          zoneOutputCodes_, timeStep_ < 60.0);
      // The constructor reports failure through its first argument; the code is thrown here only
      // to reach the handler below, which puts it into err.
      if (failure != 0) throw static_cast<int>(failure);
      tracer.statistics->WriteHeader("tracer concentration for tracer " + std::to_string(i) + " (" + row.name + ") ",
                                     moduleName_, registry, capacity);
    }
  } catch (int code) {
    err = code;
  } catch (...) {
    err = 103;
  }
}

// The table keeps its length and loses only its contents, so later loops find null statistics and
// skip them. The statistics go first, as they were built on the zone records.
void abflussmodellklasse::ReleaseTracerGrids() {
  if (moduleOn_ == 0) return;
  for (ModuleTracer& tracer : tracerTable_) {
    if (tracer.statistics) tracer.statistics->Release();
    tracer.statistics.reset();
    tracer.statisticsFileName.clear();
    // Swapping with an empty vector gives the memory back, which clear() would not do.
    std::vector<ZoneRecord>().swap(tracer.zoneRecords);
    tracer.zones = nullptr;
  }
}

void abflussmodellklasse::FlushStatistics() {
  if (moduleOn_ == 0) return;
  if (dischargeTable_) dischargeTable_->WriteLines();
  for (ModuleTracer& tracer : tracerTable_)
    if (tracer.statistics) tracer.statistics->WriteLines();
  for (std::size_t k = 1; k < elements_.size(); ++k) elements_[k]->FlushElementOutputs();
}

// Works in order of dependence: the state is written while elements and buffers still exist, the
// criteria before their table goes, the elements before the buffers they point into, and the base
// class last.
void abflussmodellklasse::Release() {
  int storageCode = 0;
  if (moduleOn_ != 0) {
    // Without a completed initialisation neither a state nor criteria are written, but whatever
    // was allocated is still released.
    const bool initialised = status_ != 0;
    // A lost state ends the run with its code after the release.
    if (initialised) try {
        WriteRoutingStorage();
      } catch (int code) {
        storageCode = code;
      }
    ReleaseTracerGrids();
    if (initialised && observedOpen_ && processNumber_ == 0 && dischargeTable_) {
      // Values per shift, as laid out in ReadDescriptions: with 3 zones 24, so shift 2 starts at
      // 48.
      const std::size_t block = static_cast<std::size_t>(zoneCount_ + 1) * 6;
      routstatistic::CriteriaSums linear[routstatistic::kShifts];
      routstatistic::CriteriaSums logarithmic[routstatistic::kShifts];
      for (int j = 0; j < routstatistic::kShifts; ++j) {
        linear[j] = linearSums_.data() + static_cast<std::size_t>(j) * block;
        logarithmic[j] = logarithmicSums_.data() + static_cast<std::size_t>(j) * block;
      }
      dischargeTable_->WriteCriteria(linear, logarithmic);
    }
    observedReader_.FreeBuffers();
    observedOpen_ = false;
    if (dischargeTable_) dischargeTable_->Release();
    dischargeTable_.reset();
    // A slot can still be null if the run stopped before all descriptions were turned into
    // elements.
    for (std::size_t k = 1; k < elements_.size(); ++k)
      if (elements_[k]) elements_[k]->Release();
    elements_.clear();
    tracerBuffers_.clear();
    tracerSplitBuffers_.clear();
    workingRows_.clear();
    splitRowTable_.clear();
    splitRows_.clear();
    delayLineTable_.clear();
    delayLineRows_.clear();
  }
  // Stands outside the test of moduleOn_. routingInput_ is cleared only here, where it comes from
  // the former run's reader and not from the caller.
  if (formerRunReader_) {
    formerRunReader_->FreeBuffers();
    formerRunReader_.reset();
    routingInput_ = nullptr;
  }
  FreeFormerRunName();
  formerRunInput_.clear();
  formerRunRows_.clear();
  // The pointer and the slot are reset after freeing, so a second call passes this block by.
  if (precipitationOnLakes_ != nullptr) {
    FreeMatrix(precipitationOnLakes_, precipitationOnLakesRows_.first, precipitationOnLakesRows_.second, 1, ncols_);
    precipitationOnLakes_ = nullptr;
    if (precipitationOnLakesSlot_ > 0) ReleaseGrid(precipitationOnLakesSlot_);
    precipitationOnLakesSlot_ = 0;
  }
  teilmodellklasse::Release();
  // Thrown only now, so that a failed state file still ends the run with its code but leaves
  // nothing unreleased.
  if (storageCode != 0) throw storageCode;
}
