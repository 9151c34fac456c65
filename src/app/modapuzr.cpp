/*
 * Builds, wires, saves and tears down one model run, and reads the command-line switches it needs.
 * init turns the control file into settings, then constructs the components in a fixed order,
 * since later ones take grids, tables and flags from earlier ones. Constructors report through an
 * error code that is thrown as an int; init catches it, discards what exists and rethrows.
 * ClearMemory is the regular end: flush, write the storage state, release, destroy. Component
 * statuses and the module-active switches decide what is linked and written, and the grid pool and
 * statistics registry are shared by the components.
 */
#include "app/modapuzr.h"

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <new>
#include <string_view>

#include "app/runparts.h"
#include "app/specout.h"
#include "control/tracerini.h"
#include "evaporation/intercep.h"
#include "evaporation/verdunst.h"
#include "framework/ctrlread.h"
#include "framework/diaglog.h"
#include "framework/storagefile.h"
#include "groundwater/gwflow.h"
#include "meteo/expokorr.h"
#include "meteo/meteoint.h"
#include "meteo/precicor.h"
#include "meteo/regsuper.h"
#include "routing/dataassim.h"
#include "routing/irrigat.h"
#include "snow/snowmod.h"
#include "surface/siltup.h"
#include "surface/surfrout.h"
#include "unsatzone/unsatzon.h"

namespace richards {

namespace {

// Atomic because signal handlers read it while the main thread may be replacing it.
std::atomic<ModellApplication*> currentApplication{nullptr};

// Handed to the control-file object, which is thereby told which soil model it serves.
constexpr std::int32_t kSoilModelKindRichards = 2;
// One section name for both the evapotranspiration and the snow model, so that both set up their
// lakes from the same control-file section.
const std::string kLakeSection = "[lake_model]";

// A constructor reports through its error argument; the run ends with it.
void ThrowIfFailed(std::int32_t error) {
  if (error != 0) throw error;
}

// The null test lets one pass over the members serve a complete run as well as one whose init
// stopped halfway.
template <typename Component>
void SetStatusIfBuilt(const std::unique_ptr<Component>& component, std::int32_t status) {
  if (component) component->SetStatus(status);
}

template <typename Component>
void ReleaseIfBuilt(const std::unique_ptr<Component>& component) {
  if (component) component->Release();
}

template <typename Component>
void ReleaseTracerGridsIfBuilt(const std::unique_ptr<Component>& component) {
  if (component) component->ReleaseTracerGrids();
}

}  // namespace

// Call it with null before the application is destroyed, or the handlers keep a pointer to a dead
// object.
void SetCurrentApplication(ModellApplication* application) {
  currentApplication.store(application);
  SetSignalTarget(application);
}
ModellApplication* CurrentApplication() { return currentApplication.load(); }

bool IsRoutingOnlyRun(int argc, char** argv) {
  // Argument 0 is the program name and is skipped. The match is a case-sensitive prefix: "-mode:x"
  // counts, "-mode" without the colon does not.
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]).substr(0, 6) == "-mode:") return true;
  return false;
}

// Unlike "-mode:", the dump options are found anywhere within an argument. The tests form one
// chain, so an argument containing "-dumpmode" is not searched for the other two.
DumpOptions ReadDumpOptions(DiagnosticsLog& log, int argc, char** argv) {
  DumpOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string_view argument(argv[i]);
    if (argument.find("-dumpmode") != std::string_view::npos) {
      options.dumpMode = 1;
      auto colon = argument.find(':');
      // Without a colon dumping is on and the maximum keeps its value, 0 unless an earlier
      // argument set one. "-dumpmode:25" gives dumpMode 1 and maxDumpFiles 25.
      if (colon == std::string_view::npos) continue;
      const char* text = argv[i] + colon + 1;
      char* end = nullptr;
      // strtoll sets errno on overflow but does not clear it on success, so a leftover ERANGE
      // would otherwise reject a valid number.
      errno = 0;
      long long maximum = std::strtoll(text, &end, 10);
      // end equals text when no digits could be converted, as in "-dumpmode:"; ERANGE marks a
      // value outside 64 bits.
      if (end == text || errno == ERANGE) {
        log << "FATAL: Error in argument list: invalid number of max dumpfiles given in argument "
            << argv[i] << "[end-entry]";
        throw 1061;
      }
      options.maxDumpFiles = maximum;
      log << "INFO: max dumpfiles given in argument " << argv[i] << " read as " << maximum
          << "(counted in 64 bits, at most " << std::numeric_limits<std::int64_t>::max() << ")"
          << "[end-entry]";
    } else if (argument.find("-closeAfterDump") != std::string_view::npos) {
      options.closeAfterDump = 1;
    } else if (argument.find("-repairAfterDump") != std::string_view::npos) {
      options.repairAfterDump = 1;
    }
  }
  return options;
}

// Constructor and destructor are defined here, not in the header, because the unique_ptr members
// need the complete component types, which the header only declares forward.
ModellApplication::ModellApplication() = default;

// After ClearMemory the component pointers are already null; after a failed or abandoned run this
// frees the rest without writing any state.
ModellApplication::~ModellApplication() { DiscardComponents(); }

std::unique_ptr<meteointerpol> ModellApplication::CreateMeteoInput(
    std::int32_t& error, DiagnosticsLog& log, StatisticsRegistryEntry* registry, std::int32_t capacity,
    const std::string& name, std::int32_t poolSlot, double minToIntEnd, const SubmodelSettings& settings) {
  return std::make_unique<meteointerpol>(error, log, registry, capacity, name, poolSlot, minToIntEnd,
                                         settings);
}

// Returns true only when this call set the flags. It returns false when no unsaturated zone exists
// or its flag is still set, so repeated errors before the next report are marked once.
bool ModellApplication::MarkFloatingPointError() noexcept {
  // The unsaturated zone's flag stands for all eight until it is reported.
  if (!unsatZone_ || unsatZone_->FloatingPointErrorFlag() != 0) return false;
  // A fixed array on the stack: this runs in signal context, where the heap allocation of a
  // vector, as in Submodels, must be avoided.
  teilmodellklasse* const marked[] = {radiationCorrection_.get(), evapotranspiration_.get(), snow_.get(),
                                      interception_.get(),        unsatZone_.get(),          irrigation_.get(),
                                      groundwater_.get(),         routing_.get()};
  for (teilmodellklasse* component : marked)
    if (component != nullptr) component->SignalFloatingPointError();
  return true;
}

// The meteorological inputs, the precipitation correction, the tracer settings and the
// control-file object are not in this list. The pointers are borrowed and end with
// DestroyComponents.
std::vector<teilmodellklasse*> ModellApplication::Submodels() const {
  return {superposition_.get(), radiationCorrection_.get(), evapotranspiration_.get(), snow_.get(),
          interception_.get(),  siltingUp_.get(),           unsatZone_.get(),          surfaceRouting_.get(),
          irrigation_.get(),    groundwater_.get(),         routing_.get(),            specialOutput_.get(),
          dataAssimilation_.get()};
}

std::unique_ptr<defaultini> ModellApplication::CreateDefaults(std::int32_t& error, DiagnosticsLog& log,
                                                              const std::string& controlFileName,
                                                              StatisticsRegistryEntry* registry,
                                                              std::int32_t capacity, GridPoolEntry** pool) {
  return std::make_unique<defaultini>(error, log, controlFileName, registry, capacity, kSoilModelKindRichards,
                                      pool);
}

// index must be the position of a control file in argv. The order of the Build calls is binding:
// each one dereferences components that an earlier one created.
void ModellApplication::init(DiagnosticsLog& log, int argc, char** argv, int index) {
  log_ = &log;
  try {
    log << "file " << "modapuzr" << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
    commandState_ = 0;
    finished_ = 0;
    // Kept whole, whatever its length: the open decides.
    controlFileName_ = argv[index];
    routingOnly_ = IsRoutingOnlyRun(argc, argv);

    // The handler at the end takes int codes only, so an allocation failure is turned into code 1
    // to pass through the same discarding.
    try {
      gridPool_.Allocate();
    } catch (const std::bad_alloc&) {
      log << "FATAL: no free memory for creating grids " << "[end-entry]";
      throw 1;
    }
    registry_.Allocate();

    std::int32_t error = 0;
    defaults_ = CreateDefaults(error, log, controlFileName_, registry_.Entries(), registry_.Capacity(),
                               gridPool_.Handle());
    ThrowIfFailed(error);
    // The control-file object reads its defaults in steps and sets done itself; the settings are
    // copied out only after the last step.
    for (bool done = false; !done;) defaults_->RunDefaultsInitStep(done);
    defaults_->CreateGridStatistics();
    defaults_->CopyDefaultsToApplication(settings_);
    expandedControlFileName_ = settings_.expandedControlFileName;
    meteoInputCount_ = settings_.meteoInputCount;
    meteoNames_ = settings_.meteoNames;
    riverLinks_ = defaults_->RiverLinks();
    defaults_->SetStatus(1);

    // A routing-only run builds no meteorological inputs and skips the spin-up settings, which
    // then stay at their initial values.
    if (routingOnly_) meteoInputCount_ = 0;
    else {
      hydrologicResponseUnits_.clear();
      defaults_->ReadSpinUp(spinUpMode_, preSpinUp_, spinUpRunCount_, hydrologicResponseUnits_);
    }
    // Must follow ReadSpinUp, because the spin-up mode and the unit list go into the settings that
    // the constructors receive.
    FillSubmodelSettings();
    BuildMeteoInputs();
    BuildForcingAndCanopy();
    BuildSoilAndRunoff(argc, argv);
    BuildRoutingAndOutputs();

    log << "end of initialization reached..." << "[end-entry]";
    // Set only once everything is built: ClearMemory flushes outputs when it finds 1 and otherwise
    // clears the component statuses first.
    status_ = 1;
  } catch (int code) {
    log << "FATAL: exceptions in ModellApplication::init() caught!" << "[end-entry]";
    // Statuses and components go before the rethrow, so the caller gets the original code and an
    // object that holds no half-built parts.
    DiscardComponents();
    throw;
  }
}

void ModellApplication::FillSubmodelSettings() {
  SubmodelSettings& s = submodelSettings_;
  // This assignment replaces the whole record, so the run's own values have to be put in after it.
  // The substep count and the tracer fields are filled in again later, once they are known.
  s = MakeSubmodelSettings(settings_, gridPool_, expandedControlFileName_);
  // Element 0 of the unit list is the empty record.
  s.objectSettings.responseUnitSwitch = hydrologicResponseUnits_.size() > 1 ? 1 : 0;
  s.routingOnly = routingOnly_;
  s.subStepCount = subStepCount_;
  s.spinUpMode = spinUpMode_;
}

void ModellApplication::BuildMeteoInputs() {
  DiagnosticsLog& log = *log_;
  const SubmodelSettings& s = submodelSettings_;
  std::int32_t error = 0;
  meteoInputs_.clear();
  // One element more than the count, because inputs are numbered from 1. With a count of 0 a
  // single null element remains and the loop below does not run.
  meteoInputs_.resize(static_cast<std::size_t>(meteoInputCount_) + 1);
  meteoInputPointers_.assign(static_cast<std::size_t>(meteoInputCount_) + 1, nullptr);
  for (std::int32_t i = 1; i <= meteoInputCount_; ++i) {
    // Looked up anew for each input, after the previous input has been constructed.
    const int slot = FindFreeSlotForInput(log, gridPool_.Entries());
    const std::string& name = meteoNames_[static_cast<std::size_t>(i)];
    // Its constructor throws its code as well as storing it.
    meteoInputs_[i] = CreateMeteoInput(error, log, registry_.Entries(), registry_.Capacity(), name, slot,
                                       settings_.minToIntEnd, s);
    ThrowIfFailed(error);
    meteointerpol& input = *meteoInputs_[i];
    // A borrowed pointer beside the owning one; both vectors have to be filled and cleared
    // together.
    meteoInputPointers_[i] = &input;
    input.SetStationWarnings(settings_.stationWarningSwitch);
    // Minutes to hours: 90 becomes 1.5. The constructor above received the value in minutes.
    input.SetMinToIntEndHours(settings_.minToIntEnd / 60.0);
    // Irrigation amounts are missing at most stations by nature.
    if (name.find("irrigation_amounts") != std::string::npos) input.SetStationWarnings(0);
    input.SetStatus(1);
  }

  // Supplies the tracer count and table, which the settings record could not yet contain when it
  // was filled. They are copied into it below, before the next components are built from it.
  tracerSettings_ = std::make_unique<tracer_ini_class>(error, log, expandedControlFileName_, tracerCount_,
                                                       tracerTable_, s.objectSettings);
  ThrowIfFailed(error);
  tracerSettings_->SetStatus(1);
  submodelSettings_.tracerCount = tracerCount_;
  submodelSettings_.tracerTable = tracerTable_;
}

void ModellApplication::BuildForcingAndCanopy() {
  DiagnosticsLog& log = *log_;
  const SubmodelSettings& s = submodelSettings_;
  StatisticsRegistryEntry* registry = registry_.Entries();
  const std::int32_t capacity = registry_.Capacity();
  std::int32_t error = 0;

  // The leading :: selects the free function; without it the name would find this member. It fills
  // the six owning pointers passed in and returns whether interception comes first, which later
  // sets the water input of the silting-up model, the soil model and the lake cells.
  interceptionFirst_ = ::BuildForcingAndCanopy(
      {superposition_, precipitationCorrection_, radiationCorrection_, evapotranspiration_, snow_, interception_},
      log, registry, capacity, s, meteoInputPointers_, meteoNames_, meteoInputCount_,
      defaults_->GetMaximumElevation(), interceptionMethod_);

  siltingUp_ = std::make_unique<siltingupclass>(error, log, registry, capacity, "SiltingUpModel", s);
  ThrowIfFailed(error);
  siltingUp_->SetSiltingUpInputOrder(interceptionFirst_ ? 1 : 0);
}

void ModellApplication::BuildSoilAndRunoff(int argc, char** argv) {
  DiagnosticsLog& log = *log_;
  StatisticsRegistryEntry* registry = registry_.Entries();
  const std::int32_t capacity = registry_.Capacity();
  std::int32_t error = 0;
  const std::int32_t first = interceptionFirst_ ? 1 : 0;

  // Read before the constructors below, which take the count as an argument. The copy in the
  // settings record is renewed too, since it was filled with the earlier value.
  subStepCount_ = defaults_->ReadGroundwaterSubsteps();
  submodelSettings_.subStepCount = subStepCount_;
  const SubmodelSettings& s = submodelSettings_;

  unsatZone_ = std::make_unique<unsatzonmodellklasse>(error, log, registry, capacity, "unsatzon_model",
                                                      subStepCount_, riverLinks_, s);
  ThrowIfFailed(error);
  // Needs the soil model, which knows the start switch and the file name, and comes before the
  // rest is built, so a state that does not fit ends the run early.
  RefuseStateOfOtherProcessCount();
  unsatZone_->FillablePoreVolume();
  unsatZone_->SelectWaterInput(first);

  // An invalid maximum throws 1061 here, and init then discards what has been built so far.
  dumpOptions_ = ReadDumpOptions(log, argc, argv);
  const DumpOptions& d = dumpOptions_;
  unsatZone_->SetDumpOptions(d.dumpMode, d.closeAfterDump, d.repairAfterDump, d.maxDumpFiles);

  evapotranspiration_->InitLakes(kLakeSection);
  snow_->LinkSnowLakes(kLakeSection);

  // The snow model was built before the soil model, so the soil's heat and layering switches and
  // its snow table can only be handed over now.
  snow_->SetHeatTransferFlag(unsatZone_->IsHeatTransferOn() > 0);
  snow_->BindSoilSnowStacks(unsatZone_->IsLayeredSnowOn() > 0, unsatZone_->GetSnowTypeTable(),
                            unsatZone_->GetFreshSnowTemperatureOffset());
  snow_->SetDumpOptions(d.dumpMode, d.closeAfterDump, d.repairAfterDump, d.maxDumpFiles);

  surfaceRouting_ = std::make_unique<surfaceroutingclass>(error, log, registry, capacity,
                                                          "SurfaceRoutingModel", subStepCount_, s);
  ThrowIfFailed(error);
  surfaceRouting_->SetDumpOptions(d.dumpMode, d.closeAfterDump, d.repairAfterDump, d.maxDumpFiles);

  // Both work on the soil model's subbasins, not on the domain's zones.
  const ZoneTableView& soilZones = unsatZone_->GetSoilModelZones();
  irrigation_ = std::make_unique<irrigationclass>(error, log, registry, capacity, "irrigation", soilZones, s);
  ThrowIfFailed(error);
  groundwater_ = std::make_unique<gwflowclass>(error, log, registry, capacity, "groundwater_flow",
                                               subStepCount_, soilZones, s);
  ThrowIfFailed(error);

  // These links need both sides to exist: the soil model learns whether groundwater is active, and
  // the groundwater model receives the soil's exchange data.
  evapotranspiration_->SetSubStepCount(subStepCount_);
  unsatZone_->SetGroundwaterActive(groundwater_->IsModuleActive() != 0);
  groundwater_->SetSoilExchange(unsatZone_->GetGroundwaterExchange());

  // Tracer setup comes after all constructors of this step. Interception, silting-up, soil and
  // surface routing get status 1 right after it; irrigation, snow and groundwater wait for
  // BuildRoutingAndOutputs, where their remaining links are made.
  auto setUpTracers = [&](teilmodellklasse& component) {
    std::int32_t err = 0;
    component.InitModuleTracers(err, tracerCount_, tracerTable_, registry, capacity);
    ThrowIfFailed(err);
  };
  setUpTracers(*irrigation_);
  setUpTracers(*snow_);
  setUpTracers(*interception_);
  interception_->SetStatus(1);
  setUpTracers(*siltingUp_);
  siltingUp_->SetStatus(1);
  setUpTracers(*groundwater_);
  setUpTracers(*unsatZone_);
  unsatZone_->SetStatus(1);
  setUpTracers(*surfaceRouting_);
  surfaceRouting_->SetStatus(1);
}

void ModellApplication::RefuseStateOfOtherProcessCount() const {
  // A routing-only run never reads the state; switches 1 and 3 read it.
  const std::int32_t startFromState = unsatZone_->GetStartFromState();
  // A copy, because the prefixing below works on the string and the soil model's stored name has
  // to stay as it is for later readers.
  std::string path = unsatZone_->GetStorageFileName();
  if (routingOnly_ || (startFromState != 1 && startFromState != 3) || path.empty()) return;
  if (!PrefixDefaultPath(settings_.inputDirectory, path)) return;  // the readers report the name
  storagefile::RequireStateOfThisProcessCount(*log_, path);
}

void ModellApplication::BuildRoutingAndOutputs() {
  DiagnosticsLog& log = *log_;
  const SubmodelSettings& s = submodelSettings_;
  StatisticsRegistryEntry* registry = registry_.Entries();
  const std::int32_t capacity = registry_.Capacity();
  std::int32_t error = 0;

  // A routing-only run routes a former run's runoff over the domain's zones
  // and never starts from the soil model's state.
  const ZoneTableView domainZones{settings_.zoneTable, settings_.zoneIndexByCode, settings_.zoneCount,
                                  settings_.maxZoneCode};
  const std::int32_t startFromState = unsatZone_->GetStartFromState();
  HoldLakeGridsWholeOnRoot(*unsatZone_);
  // The routing object is built even when its module is switched off; later steps ask it for
  // arrays and lake data regardless. A routing-only run gives it the domain's zones, start switch
  // 0 and no glacier grid.
  routing_ = std::make_unique<abflussmodellklasse>(
      error, log, registry, capacity, "routing_model",
      routingOnly_ ? domainZones : unsatZone_->GetSoilModelZones(), routingOnly_ ? 0 : startFromState, s,
      routingOnly_ ? nullptr : unsatZone_->GlacierShareGrid());
  ThrowIfFailed(error);

  const bool routingOn = routing_->IsModuleActive() != 0;
  const std::string& storageFileName = unsatZone_->GetStorageFileName();
  // An active surface routing stands between soil and channel: it takes the soil's arrays, and the
  // routing then reads its runoff. Otherwise the routing reads the soil model's runoff directly.
  if (surfaceRouting_->IsModuleActive() > 0) {
    surfaceRouting_->SetQBbArrays(unsatZone_->GetQBbArrays());
    surfaceRouting_->SetKelsqdArray(unsatZone_->GetKelsqdArray());
    surfaceRouting_->SetKelsqiArray(unsatZone_->GetKelsqiArray());
    surfaceRouting_->ReadSurfaceRoutingStorage(storageFileName, startFromState);
    unsatZone_->SetCouplingFlag(1);
    if (routingOn) routing_->SetRoutingInput(surfaceRouting_->GetQgArrays());
  } else if (routingOn) {
    routing_->SetRoutingInput(unsatZone_->GetQgArrays());
  }

  routing_->InitLakeCells(interceptionFirst_ ? 1 : 0);
  if (routingOn) {
    routing_->InitRoutingNetwork();
    routing_->SetZoneTable(irrigation_->GetZoneTable());
    groundwater_->SetRiverflowTable(unsatZone_->GetRiverflowTable());
    routing_->SetRiverflowTable(unsatZone_->GetRiverflowTable());
    routing_->ReadRoutingStorage(storageFileName, startFromState);
    routing_->SetStatus(1);
  }
  if (!routingOnly_) routing_->SpreadStoredLakes(storageFileName, startFromState);

  irrigation_->SetRiverflowTable(unsatZone_->GetRiverflowTable());
  irrigation_->SetQgArrays(unsatZone_->GetQgArrays());
  irrigation_->BindIrrigationTracers();
  // These arrays belong to the routing, so irrigation can be completed only after the routing has
  // been constructed. Its status goes to 1 once all links are set.
  irrigation_->SetMaxIrrigationArrays(routing_->GetMaxIrrigationArray(),
                                      routing_->GetMaxIrrigationFromReservoirsArray());
  irrigation_->SetRoutingTargetArray(routing_->GetRoutingTargetArray());
  irrigation_->SetAbfrelArray(routing_->GetAbfrelArray());
  irrigation_->SetStatus(1);

  groundwater_->SetQgArrays(unsatZone_->GetQgArrays());
  groundwater_->SetStatus(1);

  // An inactive snow model gets neither links nor stored state, and its status is not raised here.
  if (snow_->IsModuleActive() != 0) {
    snow_->SetQgArrays(unsatZone_->GetQgArrays());
    // The surface routing receives an address obtained from the snow model, so it must not outlive
    // that model; DestroyComponents resets it first.
    if (surfaceRouting_->IsModuleActive() > 0) surfaceRouting_->SetGlacierOutflow(&snow_->GlacierRiverInflow());
    snow_->ReadSnowStorage(storageFileName, startFromState);
    snow_->SetStatus(1);
  }
  // Start switches 1 and 3 read the state, as in RefuseStateOfOtherProcessCount; keep the two
  // tests alike, or a state could be read without its process count having been checked.
  if (!routingOnly_ && (startFromState == 1 || startFromState == 3)) {
    defaults_->ReadLanduseState(storageFileName);
    defaults_->ReadCarriedGrids(storageFileName);
    if (radiationCorrection_) radiationCorrection_->ReadState(storageFileName);
    if (evapotranspiration_) evapotranspiration_->ReadState(storageFileName);
    if (interception_) interception_->ReadState(storageFileName);
  }

  specialOutput_ = std::make_unique<SpecialOutputClass>(error, log, registry, capacity, "special_output",
                                                        subStepCount_, s);
  ThrowIfFailed(error);
  // The member starts as true, so it is recomputed from false: a single point series on either the
  // flux or the velocity stack turns it on.
  surfaceStacksSampled_ = false;
  for (const auto id : {surfaceroutingclass::kFluxes, surfaceroutingclass::kVelocity})
    surfaceStacksSampled_ = surfaceStacksSampled_ || specialOutput_->SamplesEverySubStep(surfaceRouting_->GridSlot(id));

  // Reservoirs and lake records must be collected before the data assimilation is constructed,
  // which takes both. Without lakes the record pointer is null.
  if (routingOn) routing_->CollectReservoirs(reservoirs_);
  lakeRecords_ = routing_->GetLakeCount() != 0 ? routing_->GetLakeRecords() : nullptr;

  dataAssimilation_ = std::make_unique<data_assimilation>(error, log, registry, capacity, "data_assimilation",
                                                          subStepCount_, settings_.startDate, reservoirs_,
                                                          lakeRecords_, s);
  ThrowIfFailed(error);

  if (unsatZone_->IsModuleActive() != 0) {
    log << "initializing re-infiltration in-order-processing..." << "[end-entry]";
    unsatZone_->prepareMPIReinfiltration();
  }
  defaults_->BindCouplingGrids(registry, capacity);
}

// Each step depends on the one before: outputs are flushed while the components still hold their
// data, and objects are destroyed only after release. A failure code skips the remaining steps and
// is rethrown; the destructor then frees what is left.
void ModellApplication::ClearMemory() {
  try {
    *log_ << "reached end of simulation sucessfully" << "[end-entry]";
    if (status_ == 1) FlushAll();
    else ClearStatuses();
    ReleaseComponents();
    // The pool goes before the component objects here because they have been released already.
    // DiscardComponents skips the release and therefore destroys the objects first.
    gridPool_.Free();
    controlFileName_.clear();
    controlFileName_.shrink_to_fit();
    expandedControlFileName_.clear();
    expandedControlFileName_.shrink_to_fit();
    settings_ = ApplicationDefaults{};
    *log_ << "o.k.\n" << "[end-entry]";
    *log_ << "deleting modules..." << "[end-entry]";
    DestroyComponents();
    registry_.Free();
    hydrologicResponseUnits_.clear();
  } catch (int) {
    *log_ << "FATAL: Exception in Modellapplication::ClearMemory() caught!" << "[end-entry]";
    throw;
  }
}

// Also copes with components that were not built. The control-file object comes last and closes
// the grid statistics after the others have flushed.
void ModellApplication::FlushAll() {
  for (std::int32_t i = 1; i < static_cast<std::int32_t>(meteoInputs_.size()); ++i)
    if (meteoInputs_[i]) meteoInputs_[i]->FlushStatistics();
  if (superposition_) superposition_->FlushStatistics();
  if (evapotranspiration_) evapotranspiration_->FlushStatistics();
  if (snow_) snow_->FlushStatistics();
  if (interception_) interception_->FlushStatistics();
  if (irrigation_) irrigation_->FlushStatistics();
  if (siltingUp_) siltingUp_->FlushStatistics();
  if (unsatZone_) unsatZone_->WriteControlPointRows();
  if (surfaceRouting_) surfaceRouting_->FlushStatistics();
  if (groundwater_) groundwater_->FlushOutputs();
  if (routing_) routing_->FlushStatistics();
  if (specialOutput_) specialOutput_->FlushSpecialOutputs();
  if (dataAssimilation_) dataAssimilation_->FlushStatistics();
  if (defaults_) defaults_->FinishGridStatistics();
}

// Status 0 is what keeps a later release from writing: ReleaseComponents, for one, takes no state
// file name from a soil model whose status is 0.
void ModellApplication::ClearStatuses() {
  for (auto& input : meteoInputs_) SetStatusIfBuilt(input, 0);
  SetStatusIfBuilt(superposition_, 0);
  SetStatusIfBuilt(evapotranspiration_, 0);
  SetStatusIfBuilt(snow_, 0);
  SetStatusIfBuilt(interception_, 0);
  SetStatusIfBuilt(irrigation_, 0);
  SetStatusIfBuilt(surfaceRouting_, 0);
  SetStatusIfBuilt(unsatZone_, 0);
  SetStatusIfBuilt(siltingUp_, 0);
  SetStatusIfBuilt(groundwater_, 0);
  SetStatusIfBuilt(routing_, 0);
  SetStatusIfBuilt(radiationCorrection_, 0);
  SetStatusIfBuilt(precipitationCorrection_, 0);
  SetStatusIfBuilt(tracerSettings_, 0);
  SetStatusIfBuilt(specialOutput_, 0);
  SetStatusIfBuilt(dataAssimilation_, 0);
  SetStatusIfBuilt(defaults_, 0);
}

// Saves the state and releases in one pass, since a component's state must be written while its
// grids still exist. Most steps run through keep, which holds back a thrown code so that the
// following steps still run.
void ModellApplication::ReleaseComponents() {
  // A component whose release fails (a storage state that cannot be
  // written) does not stop the others: the first code is raised at the end.
  ReleaseSequence keep;
  // Before any component releases the grids it leaves to the next step.
  if (defaults_) keep([&] { defaults_->KeepCarriedGrids(); });
  // Runs backwards and leaves out element 0: size 4 visits 3, 2, 1. For size 0 the test 0 > 1
  // fails at once, so the unsigned wrap of i does no harm.
  for (std::size_t i = meteoInputs_.size(); i-- > 1;) keep([&] { ReleaseIfBuilt(meteoInputs_[i]); });
  meteoNames_.clear();

  keep([&] { ReleaseTracerGridsIfBuilt(snow_); });
  keep([&] { ReleaseTracerGridsIfBuilt(interception_); });
  keep([&] { ReleaseTracerGridsIfBuilt(siltingUp_); });
  keep([&] { ReleaseTracerGridsIfBuilt(irrigation_); });
  keep([&] { ReleaseTracerGridsIfBuilt(groundwater_); });
  keep([&] { ReleaseTracerGridsIfBuilt(superposition_); });
  keep([&] { ReleaseTracerGridsIfBuilt(dataAssimilation_); });

  // The routing creates the storage state file; every later section is
  // appended once a module before it has written. The sections go to a side
  // file that replaces the state file only once the last is whole.
  storagefile::StateFiles stateFiles;
  // The unsaturated zone names the file; its release forgets the name.
  const std::string stateFileName =
      unsatZone_ && unsatZone_->IsModuleActive() != 0 && unsatZone_->Status() != 0 && !routingOnly_
          ? unsatZone_->GetStorageFileName()
          : std::string();
  // Points the four components that write state during their own release at the side-file set, or
  // with null detaches them from it.
  const auto writeStateInto = [&](storagefile::StateFiles* files) {
    if (routing_) routing_->WriteStateInto(files);
    if (unsatZone_) unsatZone_->WriteStateInto(files);
    if (surfaceRouting_) surfaceRouting_->WriteStateInto(files);
    if (snow_) snow_->WriteStateInto(files);
  };
  writeStateInto(&stateFiles);
  // Tells each writer whether the file has been started. With the routing off and the soil model
  // on, the soil model gets false and creates the file, and the surface routing then gets true and
  // appends.
  bool append = false;
  if (routing_) {
    append = routing_->IsModuleActive() != 0;
    keep([&] { routing_->Release(); });
  }
  if (unsatZone_) {
    keep([&] { unsatZone_->FinishUnsatModel(append); });
    if (unsatZone_->IsModuleActive() != 0) append = true;
  }
  keep([&] { ReleaseIfBuilt(siltingUp_); });
  if (surfaceRouting_) keep([&] { surfaceRouting_->FinishSurfaceRouting(append); });
  // Written before the release on the next step, which gives up the grids. An empty name, as in a
  // routing-only run or with an inactive soil model, skips this and the other sections written by
  // name.
  if (interception_ && !stateFileName.empty())
    keep([&] { interception_->WriteState(stateFileName, &stateFiles); });
  keep([&] { ReleaseIfBuilt(interception_); });
  keep([&] { ReleaseIfBuilt(irrigation_); });
  keep([&] { ReleaseIfBuilt(snow_); });
  if (defaults_ && !stateFileName.empty())
    keep([&] { defaults_->WriteLanduseState(stateFileName, &stateFiles); });
  if (evapotranspiration_ && !stateFileName.empty())
    keep([&] { evapotranspiration_->WriteState(stateFileName, &stateFiles); });
  if (defaults_ && !stateFileName.empty())
    keep([&] { defaults_->WriteCarriedGrids(stateFileName, &stateFiles); });
  if (radiationCorrection_ && !stateFileName.empty())
    keep([&] { radiationCorrection_->WriteState(stateFileName, &stateFiles); });
  // Comes after the last section and before the remaining releases. The returned code is thrown
  // inside keep, so a failed commit is remembered like any other failure and the releases below
  // still run.
  keep([&] {
    if (const int code = stateFiles.Commit(*log_); code != 0) throw code;
  });
  // stateFiles is a local object; without this the components would hold a dangling pointer after
  // the return.
  writeStateInto(nullptr);
  keep([&] { ReleaseIfBuilt(evapotranspiration_); });
  keep([&] { ReleaseIfBuilt(radiationCorrection_); });
  keep([&] { ReleaseIfBuilt(superposition_); });
  keep([&] { ReleaseIfBuilt(precipitationCorrection_); });
  keep([&] { ReleaseIfBuilt(groundwater_); });
  keep([&] { ReleaseIfBuilt(tracerSettings_); });
  keep([&] { ReleaseIfBuilt(specialOutput_); });
  keep([&] { ReleaseIfBuilt(dataAssimilation_); });
  // The control-file object is released last, after every component that was built from its
  // settings.
  keep([&] { ReleaseIfBuilt(defaults_); });
  // Throws only now, when every release has been tried; ClearMemory logs the failure and passes
  // the code on.
  keep.RaiseFirstCode();
}

// Can be called on a partly built or already emptied run, since resetting a null pointer does
// nothing. The borrowed tracer table and lake records are nulled along with their owners.
void ModellApplication::DestroyComponents() {
  for (std::size_t i = meteoInputs_.size(); i-- > 1;) meteoInputs_[i].reset();
  meteoInputs_.clear();
  meteoInputPointers_.clear();
  meteoNames_.clear();
  tracerSettings_.reset();
  tracerTable_ = nullptr;
  tracerCount_ = 0;
  routing_.reset();
  groundwater_.reset();
  irrigation_.reset();
  siltingUp_.reset();
  surfaceRouting_.reset();
  unsatZone_.reset();
  interception_.reset();
  snow_.reset();
  evapotranspiration_.reset();
  radiationCorrection_.reset();
  superposition_.reset();
  precipitationCorrection_.reset();
  specialOutput_.reset();
  dataAssimilation_.reset();
  defaults_.reset();
  lakeRecords_ = nullptr;
}

// Called from init after a failure and again from the destructor, so each step must bear
// repetition. The reservoir list is emptied because its entries belong to the routing just
// destroyed.
void ModellApplication::DiscardComponents() {
  ClearStatuses();
  DestroyComponents();
  reservoirs_.clear();
  gridPool_.Free();
  registry_.Free();
}

}  // namespace richards
