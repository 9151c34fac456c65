/*
 * Sets up one routing element, settles its areas, passes calls on to its reservoirs and
 * abstractions, and releases them. The constructor sizes the containers from the counts and turns
 * thrown failure codes into its error argument. Channels, abstractions and reservoirs are numbered
 * from 1; channel 0 is the routing subbasin. CheckSubbasinArea writes the element's summed area
 * back into the shared zone table, where elements further down read it for their tributaries, so
 * upstream elements have to go first.
 */
#include "routing/abfluss_element.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "framework/diaglog.h"

namespace {
constexpr double kM3sToMmFactor = 0.06;          // 60 s * 1e-6 km2/m2 * 1e3 mm/m
constexpr double kMmToM3sFactor = 16.6666667;    // 1 / 0.06
constexpr double kAreaTolerance = 0.001;         // km2 between description and zone grid
// Share by which a channel's declared area may differ from the cells that
// drain to it before the set-up warns: its tables are then built for
// another discharge than it carries.
constexpr double kChannelAreaShare = 0.05;
}  // namespace

// Turns std::bad_alloc into a logged message and a thrown int 1. The constructor catches that int;
// CreateStepSeries lets it pass on to its caller. The number only serves to find the array in the
// log.
void routingclass::AllocateNumbered(int number, const std::function<void()>& allocate) {
  try {
    allocate();
  } catch (const std::bad_alloc&) {
    // Numbers from 1000 on are the tables'.
    log_ << (number < 1000 ? "FATAL: routing: memory allocation error " : "FATAL: memory allocation error ")
         << number << " " << "[end-entry]";
    throw 1;
  }
}

routingclass::routingclass(std::int32_t& error, DiagnosticsLog& log, const SubmodelSettings& domain,
                           double dt, double area, double shareFactor,
                           const RoutingElementCounts& counts, std::int32_t code,
                           const RoutingZoneLinks& zones, std::int32_t lakeSwitch,
                           std::int32_t lakeStartSwitch, double** lakeGlacierShares)
    : modelobject(log, domain.objectSettings),
      code_(code),
      area_(area),
      shareFactor_(shareFactor),
      dt_(dt),
      counts_(counts),
      zones_(zones),
      tracerCount_(domain.tracerCount),
      tracers_(domain.tracerTable),
      lakeSwitch_(lakeSwitch),
      lakeStartSwitch_(lakeStartSwitch),
      lakeGlacierShares_(lakeGlacierShares) {
  error = 0;
  SetModuleName("routingmodel");
  ncols_ = domain.ncols;
  nrows_ = domain.nrows;
  firstOwnRow_ = domain.firstOwnRow;
  lastOwnRow_ = domain.lastOwnRow;
  rowColumnRange_ = domain.rowColumnRange;
  xllcorner_ = domain.xllcorner;
  yllcorner_ = domain.yllcorner;
  cellsize_ = domain.cellsize;
  nodata_ = domain.nodata;
  startDate_ = domain.startDate;
  SetGridPool(domain.gridPool);
  try {
    // One slot per tracer index 0..tracerCount_, hence the extra one.
    const std::size_t tracerSlots = static_cast<std::size_t>(tracerCount_) + 1;
    AllocateNumbered(0, [&] {
      for (auto* work : {&work1_, &work2_, &work3_, &work4_}) work->assign(tracerSlots, 0.0);
    });
    // The extra entry is channel 0, so this vector is never empty once allocated, even for an
    // element without tributaries. Release relies on that.
    AllocateNumbered(2, [&] { channels_.resize(static_cast<std::size_t>(ChannelCount()) + 1); });
    channels_[0].code = code_;
    channels_[0].share = zones_.zoneAreas[0][ZoneIndex(code_)];
    if (counts_.inflows > 0) {
      AllocateNumbered(14, [&] {
        const std::size_t n = static_cast<std::size_t>(counts_.inflows) + 1;
        inflowReaders_.resize(n);
        // Entry 0 gets an object too, although the loops over the numbered entries start at 1.
        for (auto& reader : inflowReaders_) reader = std::make_unique<TimeSeriesReader>();
        inflowNumbers_.assign(n, 0);
        inflowModi_.assign(n, 0);
        inflowValues_.assign(tracerSlots, std::vector<double>(n, 0.0));
      });
    }
    if (counts_.abstractions > 0) {
      AllocateNumbered(15, [&] {
        const std::size_t n = static_cast<std::size_t>(counts_.abstractions) + 1;
        abstractionNumbers_.assign(n, 0);
        abstractions_.resize(n);
        for (auto& abstraction : abstractions_) abstraction = std::make_unique<AL_class>();
      });
      for (int k = 1; k <= counts_.abstractions; ++k)
        abstractions_[static_cast<std::size_t>(k)]->InitAblauf(
            log_, tracers_, tracerCount_, code_, area_, shareFactor_, dt_, domain.minToIntEnd / 60.0,
            domain.objectSettings.inputDirectory, domain.objectSettings.outputDirectory);
    }
    if (counts_.reservoirs > 0) {
      AllocateNumbered(16, [&] {
        const std::size_t n = static_cast<std::size_t>(counts_.reservoirs) + 1;
        reservoirNumbers_.assign(n, 0);
        reservoirs_.resize(n);
        for (auto& reservoir : reservoirs_) reservoir = std::make_unique<SP_class>();
      });
      InitReservoirs(domain);
    }
  } catch (int code) {
    // Codes thrown by InitReservoirs end up here as well. The constructor then returns normally
    // with a partly built object, so the caller has to look at error before using it.
    error = code;
  }
}

// The arrays are sized from splitCount_, so it must be set before this runs. assign also resets
// earlier contents to 0.
void routingclass::CreateStepSeries() {
  AllocateNumbered(1017, [&] {
    const std::size_t tracerSlots = static_cast<std::size_t>(tracerCount_) + 1;
    const std::size_t subSteps = static_cast<std::size_t>(splitCount_) + 1;
    ownInput_.assign(tracerSlots, std::vector<double>(subSteps, 0.0));
    series_.assign(tracerSlots, std::vector<double>(subSteps, 0.0));
  });
}

std::int32_t routingclass::ZoneIndex(std::int32_t code) const {
  // A missing table and a code outside 0..maxZoneCode both give index 0, so the lookup never reads
  // past the table.
  if (zones_.zoneIndexByCode == nullptr || code < 0 || code > zones_.maxZoneCode) return 0;
  return zones_.zoneIndexByCode[code];
}

void routingclass::SetZoneTable(ZoneRecord* table) { irrigationZones_ = table; }

void routingclass::SetRiverflowTable(riverflow_table* table, std::int32_t elementNumber) {
  riverflowTable_ = table;
  if (table == nullptr) return;
  // Inflow channels are left out because their code is an inflow number, not a subbasin. If two
  // channels name the same zone, the later one's record stands.
  for (int i = 1; i <= counts_.singles + counts_.joined; ++i)
    ForEachSubbasin(i, [&](std::int32_t code) {
      riverflow_table& record = table[ZoneIndex(code)];
      record.routing_description = elementNumber;
      record.routing_element = i;
      // The area the zone's mm refer to, whatever the channel declares: the
      // soil's take, converted back with it, is what the river loses.
      record.area_km2 = ZoneAreaKm2(ZoneIndex(code));
    });
  FillRiverflowTable();
}

double routingclass::LargestFlowTime() const {
  double largest = 0.0;
  for (int i = 1; i <= ChannelCount(); ++i) {
    const std::vector<double>& hours = channels_[static_cast<std::size_t>(i)].table.t;
    // Row 0 of the table is spare, so the search starts at 1.
    for (std::size_t row = 1; row < hours.size(); ++row) largest = std::max(largest, hours[row]);
  }
  return largest;
}

// The result is never below atLeast, so the maximum over several elements can be found by passing
// each result on to the next call.
std::int32_t routingclass::MaxStorageElements(std::int32_t atLeast) {
  std::int32_t largest = atLeast;
  for (int i = 1; i <= ChannelCount(); ++i) largest = std::max(largest, channels_[i].table.storageElements);
  return largest;
}

double routingclass::MaxOfSubSteps(const double* values) {
  double largest = values[1];
  for (int s = 2; s <= splitCount_; ++s) largest = std::max(largest, values[s]);
  return largest;
}

double routingclass::GetStepAbstraction() { return stepAbstraction_; }
double routingclass::MultiplyValues(double a, double b) { return a * b; }

double routingclass::MixByWeights(double c1, double c2, double w1, double w2) {
  // The magnitudes keep weights of opposite sign from cancelling: c1 = 2, c2 = 4, w1 = 1, w2 = -3
  // give (2 + 12) / 4 = 3.5.
  const double weight = std::fabs(w1) + std::fabs(w2);
  if (weight == 0.0) return 0.0;
  return (std::fabs(w1) * c1 + std::fabs(w2) * c2) / weight;
}

// For a = 2, b = 5, c = 1 the result is 10 / 4 = 2.5. Equal b and c give 0 instead of a division
// by zero.
double routingclass::ScaleByDifference(double a, double b, double c) {
  if (b == c) return 0.0;
  return a * b / (b - c);
}

void routingclass::FlushElementOutputs() {
  for (int k = 1; k <= counts_.abstractions; ++k) abstractions_[k]->FlushAblaufBuffer();
  for (int k = 1; k <= counts_.reservoirs; ++k) reservoirs_[k]->FlushSpeicher(1);
}

void routingclass::ReadReservoirRules(std::FILE* controlFile) {
  for (int k = 1; k <= counts_.reservoirs; ++k) reservoirs_[k]->ReadSpeicherRules(controlFile);
}

void routingclass::RegisterLakes(LakeRegistry& registry) {
  for (int k = 1; k <= counts_.reservoirs; ++k) reservoirs_[k]->RegisterLake(registry);
}

void routingclass::RegisterLastConnection(HydraulicConnectionTable* table) {
  // A null table is kept too; it just enters no connection.
  connections_ = table;
  if (counts_.reservoirs > 0 && table != nullptr) reservoirs_[counts_.reservoirs]->RegisterConnection(*table);
}

// Every element has entered its lakes by now, so a connection's target can
// be checked before the first outflow needs its level.
void routingclass::InitReservoirOutflows() {
  // The first balance is made without abstractions, so an empty list is passed.
  std::vector<std::unique_ptr<AL_class>> none;
  for (int k = 1; k <= counts_.reservoirs; ++k) {
    SP_class& reservoir = *reservoirs_[k];
    reservoir.CheckConnectionTarget();
    const double first = reservoir.SpeicherBalance(delayLines_, none, startDate_, 0.0, dt_, MinToIntEndHours());
    // Volume in m3 over the step's seconds limits the outflow in m3/s: 900 m3 and a step of 60
    // minutes allow at most 900 / 3600 = 0.25 m3/s.
    reservoir.outflow = std::min(first, reservoir.Content()[0] / (60.0 * dt_));
  }
}
void routingclass::ReadAbstractionRules(std::FILE* controlFile) {
  for (int k = 1; k <= counts_.abstractions; ++k) abstractions_[static_cast<std::size_t>(k)]->ReadAblaufRules(controlFile);
}

// Turns the relative zone areas into channel shares, then replaces the own zone's entry by the sum
// of everything routed into it. Because the table is changed in place, a second call would add the
// tributaries again. Inflow channels take no part.
void routingclass::CheckSubbasinArea() {
  double** const areas = zones_.zoneAreas;
  const std::int32_t own = ZoneIndex(code_);
  channels_[0].share = areas[0][own];
  for (int i = 1; i <= counts_.singles + counts_.joined; ++i) {
    RoutingChannel& channel = channels_[i];
    const std::int32_t z = ZoneIndex(channel.code);
    if (IsJoined(i)) {
      channel.share = areas[0][z];
      for (std::int32_t extra : channel.extraCodes) channel.share += areas[0][ZoneIndex(extra)];
    } else {
      // A tributary in the routing subbasin's own zone adds no area of its own.
      channel.share = z == own ? 0.0 : areas[0][z];
    }
  }
  // The shares are scaled to add up to shareFactor_, which needs a sum other than 0. With 0.2 for
  // the own zone, 0.3 for one tributary and a factor of 1 the sum is 0.5 and the shares become 0.4
  // and 0.6.
  double sum = 0.0;
  for (int i = 0; i <= counts_.singles + counts_.joined; ++i) sum += channels_[i].share;
  for (int i = 0; i <= counts_.singles + counts_.joined; ++i)
    channels_[i].share = channels_[i].share / sum * shareFactor_;
  // From here on the own zone stands for the whole catchment down to this outlet, which is what an
  // element further down finds when this subbasin is its tributary.
  areas[0][own] = sum;
  areas[1][own] = shareFactor_;

  const double total = areas[0][0];  // km2
  for (int i = 1; i <= counts_.singles + counts_.joined && total > 0.0; ++i) {
    const RoutingChannel& channel = channels_[i];
    // The own zone's entry now holds the whole element's area, so comparing such a tributary with
    // it would say nothing about the channel.
    if (!IsJoined(i) && ZoneIndex(channel.code) == own) continue;
    double drained = 0.0;
    // The tolerance is relative to the draining cells: with 100 km2 of them a declared 106 km2
    // warns and 104 km2 does not. The declared value stays in use either way.
    ForEachSubbasin(i, [&](std::int32_t code) { drained += ZoneAreaKm2(ZoneIndex(code)); });
    if (std::fabs(channel.values.area - drained) > kChannelAreaShare * drained)
      log_ << "WARNING: routing element TG " << code_ << ", channel " << (IsJoined(i) ? "SUMTRIB " : "OL ")
           << channel.code << ": declared area AE = " << channel.values.area << " km2, but " << drained
           << " km2 of cells drain to it; its water level-discharge table is built for AE, the water it exchanges "
           << "with the soil is taken over the draining cells" << "[end-entry]";
  }
  // A model of 500 km2 and a sum of 0.5 give 250 km2. The share factor does not enter here.
  const double gridArea = total * sum;
  if (total > 0.0 && std::fabs(area_ - gridArea) > kAreaTolerance) {
    log_ << "INFO: Basin " << code_ << ": area in contr.file: " << area_ << " <-> zone-grid "
         << gridArea << " (adjusted to the latter)" << "[end-entry]";
    // This must come before area_ is overwritten, since the ratio needs the declared value: 251
    // km2 against 250 km2 in the grid gives 1.004.
    for (int k = 1; k <= counts_.abstractions; ++k) abstractions_[k]->RescaleToArea(area_ / gridArea, gridArea);
    area_ = gridArea;
  }
}

// Dividing by the share factor undoes the part the zone counts for: a relative area of 0.3 with
// factor 0.5 in a model of 1000 km2 gives 600 km2. A factor of 0 or less gives 0. The result
// depends on whether CheckSubbasinArea has already run for the zone's element.
double routingclass::ZoneAreaKm2(std::int32_t zoneIndex) const {
  double** const areas = zones_.zoneAreas;
  const double share = areas[1][zoneIndex];
  return share > 0.0 ? areas[0][zoneIndex] / share * areas[0][0] : 0.0;
}

double routingclass::ManningVelocity(double discharge, double width, double& depth, double& radius,
                                     double& velocity, double manning, double rootOfSlope,
                                     double tolerance, std::int32_t limit) {
  // velocity goes in as well as out, so the caller has to set it before the call; depth and radius
  // are only written.
  const ManningFlow flow = ManningIteration(discharge, width, velocity, manning, rootOfSlope, tolerance, limit);
  depth = flow.depth;
  radius = flow.radius;
  velocity = flow.velocity;
  return flow.velocity;
}


void routingclass::SetIrrigationLimits(double** maxirrig, double** maxirrigFromReservoirs) {
  maxirrig_ = maxirrig;
  maxirrigFromReservoirs_ = maxirrigFromReservoirs;
}

double routingclass::ConvertM3sToMM(double discharge, double area, double dt) {
  // 1 m3/s during 60 minutes over 3.6 km2 is 0.06 * 60 / 3.6 = 1 mm. The area must not be 0.
  return discharge * kM3sToMmFactor * dt / area;
}

double routingclass::ConvertMMToM3s(double depth, double area, double dt) {
  // The inverse of ConvertM3sToMM. Its factor is rounded, so converting there and back changes a
  // value by about 2e-9 of its size.
  return depth * area * kMmToM3sFactor / dt;
}

void routingclass::AppendReservoirs(ReservoirList& reservoirs) {
  // The list gets plain pointers; the element keeps ownership, and they dangle once Release has
  // cleared reservoirs_.
  for (int k = 1; k <= counts_.reservoirs; ++k) reservoirs.push_back(reservoirs_[k].get());
}

// One entry lists what is freed; the base's "deleting module" line is left
// out, the routing model logs its own.
void routingclass::Release() {
  if (channels_.empty()) return;  // released before
  log_ << " free memory TG " << code_;
  for (int i = 1; i <= ChannelCount(); ++i) {
    // The code of an inflow channel is no subbasin, so none is printed; the inflow numbers follow
    // below.
    if (IsInflow(i)) {
      log_ << ", (only ZL's)";
      continue;
    }
    log_ << ", OL " << i << " (Subb. " << channels_[i].code;
    for (std::int32_t extra : channels_[i].extraCodes) log_ << ", " << extra;
    log_ << ")";
  }
  if (counts_.inflows > 0) {
    log_ << ", --> ZLs...";
    for (int k = 1; k <= counts_.inflows; ++k) log_ << " " << inflowNumbers_[k] << ",";
  }
  if (counts_.abstractions > 0) {
    log_ << ", --> ALs...";
    for (int k = 1; k <= counts_.abstractions; ++k) {
      // Flushing has to happen while the objects still exist; they are destroyed further down.
      abstractions_[k]->FlushAblaufBuffer();
      log_ << " " << abstractionNumbers_[k] << ",";
    }
  }
  if (counts_.reservoirs > 0) {
    log_ << ", --> SPs...";
    for (int k = 1; k <= counts_.reservoirs; ++k) {
      reservoirs_[k]->FlushSpeicher(1);
      log_ << " " << k << " ";
    }
  }
  log_ << " Rest...";
  // The routing model's table points into lineStorage_, so the entries are set to null before that
  // storage is freed. Only slots this element created are touched; without any, delayLines_ is not
  // read.
  for (const auto& [t, z] : lineSlots_) delayLines_[t][z] = nullptr;
  lineSlots_.clear();
  lineStorage_.clear();
  inflowReaders_.clear();
  abstractions_.clear();
  reservoirs_.clear();
  channels_.clear();
  ownInput_.clear();
  series_.clear();
  inflowValues_.clear();
  log_ << " ok" << "[end-entry]";
}
