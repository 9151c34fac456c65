/*
 * Builds one model run, winds it down and destroys it. Building follows the data: the grid pool
 * and statistics registry come first, then the control-file object whose settings the later
 * constructors receive, then inputs, canopy, soil and routing. A failing step becomes a thrown
 * int, and a half-built run is discarded without writing. An ordinary end flushes the statistics,
 * writes the storage state while the components still hold it, and only then frees the pool, the
 * objects and the registry.
 */
#include "topmodel/modappli.h"

#include <new>

#include "app/runparts.h"
#include "app/specout.h"
#include "control/tracerini.h"
#include "evaporation/intercep.h"
#include "evaporation/verdunst.h"
#include "framework/diaglog.h"
#include "framework/storagefile.h"
#include "meteo/expokorr.h"
#include "meteo/meteoint.h"
#include "meteo/precicor.h"
#include "meteo/regsuper.h"
#include "routing/dataassim.h"
#include "snow/snowmod.h"
#include "topmodel/infilt.h"

namespace topmodel {

namespace {

// The control-file object reads the TOPMODEL form of the soil table and
// derives the soil grids of the TOPMODEL soil model.
constexpr std::int32_t kSoilModelKindTopmodel = 1;
// The program has no sub-steps.
constexpr std::int32_t kOneSubStep = 1;
const std::string kLakeSection = "[lake_model]";

// The constructors used here report failure through an error argument. This turns a non-zero code
// into the int that the application's constructor catches; 0 passes through.
void ThrowIfFailed(std::int32_t error) {
  if (error != 0) throw error;
}

// A build can stop halfway: when the soil model reports an error, soil_ is already set but
// routing_ is still null. The test lets the cleanup run over such a partly filled set.
template <typename Component>
void SetStatusIfBuilt(const std::unique_ptr<Component>& component, std::int32_t status) {
  if (component) component->SetStatus(status);
}

template <typename Component>
void ReleaseIfBuilt(const std::unique_ptr<Component>& component) {
  if (component) component->Release();
}

// Looks through slots 1 to kGridPoolLastSlot inclusive, passes over unnamed ones and returns the
// first exact match. An unknown name gives null, not an error. The rows stay the pool's property.
double** PoolGrid(const GridPoolEntry* pool, const char* shortName) {
  for (int slot = 1; slot <= kGridPoolLastSlot; ++slot)
    if (pool[slot].shortName && *pool[slot].shortName == shortName) return pool[slot].data;
  return nullptr;
}

}  // namespace

std::unique_ptr<defaultini> ModellApplication::CreateDefaults(std::int32_t& error, DiagnosticsLog& log,
                                                              const std::string& controlFileName,
                                                              StatisticsRegistryEntry* registry,
                                                              std::int32_t capacity, GridPoolEntry** pool) {
  return std::make_unique<defaultini>(error, log, controlFileName, registry, capacity, kSoilModelKindTopmodel,
                                      pool);
}

// C++ does not run the destructor of an object whose constructor throws, so the catch block has to
// discard the components itself.
ModellApplication::ModellApplication(DiagnosticsLog& log, int /*argc*/, char** argv, int index) : log_(&log) {
  try {
    Build(argv, index);
  } catch (int) {
    log << "FATAL: exceptions in ModellApplication::init() caught!" << "[end-entry]";
    DiscardComponents();
    throw;
  }
}

ModellApplication::~ModellApplication() { DiscardComponents(); }

void ModellApplication::Build(char** argv, int index) {
  DiagnosticsLog& log = *log_;
  log << "file " << "modappli" << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
  commandState_ = 0;
  finished_ = 0;
  // Kept whole, whatever its length: the open decides.
  controlFileName_ = argv[index];

  try {
    gridPool_.Allocate();
  } catch (const std::bad_alloc&) {
    log << "FATAL: no free grid found in memory(1) \n" << "[end-entry]";
    throw 1;
  }
  registry_.Allocate();

  std::int32_t error = 0;
  defaults_ = CreateDefaults(error, log, controlFileName_, registry_.Entries(), registry_.Capacity(),
                             gridPool_.Handle());
  ThrowIfFailed(error);
  // The call sets done through its reference. The settings may be copied out only after the last
  // of these steps.
  for (bool done = false; !done;) defaults_->RunDefaultsInitStep(done);
  defaults_->CreateGridStatistics();
  defaults_->CopyDefaultsToApplication(settings_);
  expandedControlFileName_ = settings_.expandedControlFileName;
  meteoInputCount_ = settings_.meteoInputCount;
  meteoNames_ = settings_.meteoNames;
  defaults_->SetStatus(1);

  submodelSettings_ = MakeSubmodelSettings(settings_, gridPool_, expandedControlFileName_);
  submodelSettings_.subStepCount = kOneSubStep;
  BuildMeteoInputs();
  BuildForcingAndCanopy();
  BuildSoilModel();
  BuildRoutingAndOutputs();
  // Set only when the whole build has succeeded: ClearMemory flushes on 1 and merely clears the
  // component statuses otherwise.
  status_ = 1;
}

// Inputs are numbered from 1, so both vectors get one element more than there are inputs: 3 inputs
// give size 4, with element 0 left null. With no input the size is 1 and the loop does not run.
void ModellApplication::BuildMeteoInputs() {
  DiagnosticsLog& log = *log_;
  const SubmodelSettings& s = submodelSettings_;
  std::int32_t error = 0;
  meteoInputs_.clear();
  meteoInputs_.resize(static_cast<std::size_t>(meteoInputCount_) + 1);
  meteoInputPointers_.assign(static_cast<std::size_t>(meteoInputCount_) + 1, nullptr);
  for (std::int32_t i = 1; i <= meteoInputCount_; ++i) {
    const int slot = FindFreeSlotForInput(log, gridPool_.Entries());
    meteoInputs_[i] = std::make_unique<meteointerpol>(error, log, registry_.Entries(), registry_.Capacity(),
                                                      meteoNames_[static_cast<std::size_t>(i)], slot,
                                                      settings_.minToIntEnd, s);
    ThrowIfFailed(error);
    meteointerpol& input = *meteoInputs_[i];
    meteoInputPointers_[i] = &input;
    input.SetStationWarnings(settings_.stationWarningSwitch);
    // The divisor is floating point to keep part hours: 90 minutes become 1.5, not 1.
    input.SetMinToIntEndHours(settings_.minToIntEnd / 60.0);
    input.SetStatus(1);
  }

  tracerSettings_ = std::make_unique<tracer_ini_class>(error, log, expandedControlFileName_, tracerCount_,
                                                       tracerTable_, s.objectSettings);
  ThrowIfFailed(error);
  // No component of this program carries tracers.
  tracerCount_ = 0;
  tracerSettings_->SetStatus(1);
  // submodelSettings_ was made before the tracer settings were read, so the zero count and the
  // table are entered here, ahead of the components built next.
  submodelSettings_.tracerCount = 0;
  submodelSettings_.tracerTable = tracerTable_;
}

void ModellApplication::BuildForcingAndCanopy() {
  // The leading :: picks the shared function, which the member of the same name would otherwise
  // hide. It returns whether interception comes before snow, an order that the soil model, the
  // routing and the time loop all have to follow.
  interceptionFirst_ = ::BuildForcingAndCanopy(
      {superposition_, precipitationCorrection_, radiationCorrection_, evapotranspiration_, snow_, interception_},
      *log_, registry_.Entries(), registry_.Capacity(), submodelSettings_, meteoInputPointers_, meteoNames_,
      meteoInputCount_, defaults_->GetMaximumElevation(), interceptionMethod_,
      // The real evapotranspiration draws on the soil model's root-zone store.
      [](verdunstungsmodellklasse& evapotranspiration) { evapotranspiration.BindSoilStorage(); });
}

void ModellApplication::BuildSoilModel() {
  DiagnosticsLog& log = *log_;
  const SubmodelSettings& s = submodelSettings_;
  StatisticsRegistryEntry* registry = registry_.Entries();
  const std::int32_t capacity = registry_.Capacity();
  std::int32_t error = 0;

  soil_ = std::make_unique<infiltrationsmodellklasse>(error, log, registry, capacity, "infiltration_model", s);
  ThrowIfFailed(error);
  // Passes on the canopy order: 1 when interception runs before snow, 0 when snow runs first. It
  // must agree with the branch in StepComponents, which tests the same flag.
  soil_->SelectWaterInput(interceptionFirst_ ? 1 : 0);

  auto setUpTracers = [&](teilmodellklasse& component) {
    std::int32_t err = 0;
    component.InitModuleTracers(err, tracerCount_, tracerTable_, registry, capacity);
    ThrowIfFailed(err);
  };
  // Interception and soil get their status right after this set-up. The snow model's is set in
  // BuildRoutingAndOutputs, once it has the runoff matrix and its stored contents.
  setUpTracers(*snow_);
  setUpTracers(*interception_);
  interception_->SetStatus(1);
  setUpTracers(*soil_);
  soil_->SetStatus(1);

  evapotranspiration_->InitLakes(kLakeSection);
  snow_->LinkSnowLakes(kLakeSection);

  // The soil model has to be built before its grids can be found. The names must match the pool's
  // letter for letter, since a mismatch yields a null pointer without any message.
  const GridPoolEntry* pool = gridPool_.Entries();
  rootZoneOld_ = PoolGrid(pool, "soil_storage_old");
  saturatedPartition_ = PoolGrid(pool, "saturated_soil_partition");
  inactiveCapacity_ = PoolGrid(pool, "inaktive_field_capacity");
  inactiveMoisture_ = PoolGrid(pool, "inaktive_soil_moisture");
}

void ModellApplication::BuildRoutingAndOutputs() {
  DiagnosticsLog& log = *log_;
  const SubmodelSettings& s = submodelSettings_;
  StatisticsRegistryEntry* registry = registry_.Entries();
  const std::int32_t capacity = registry_.Capacity();
  std::int32_t error = 0;

  // The routing routes the soil model's runoff matrix, whose columns are the
  // soil model's subbasins. Without the soil model there is no runoff, which
  // a switched-on routing reports.
  const ZoneTableView domainZones{settings_.zoneTable, settings_.zoneIndexByCode, settings_.zoneCount,
                                  settings_.maxZoneCode};
  const bool soilOn = soil_->IsModuleActive() != 0;
  const std::int32_t startFromState = soil_->StartFromStateFlag();
  std::int32_t soilSwitch = 0;
  const std::string* storageName = soil_->GetStorageFileName(soilSwitch);
  const std::string storageFileName = storageName != nullptr ? *storageName : std::string();
  double** runoff = soil_->GetSubbasinRunoff();

  HoldLakeGridsWholeOnRoot(*soil_);
  // Built even when the routing is switched off, because the calls below and the time loop use
  // routing_ without a null test. The zones are the soil model's subbasins when it is on, else
  // those of the control file.
  routing_ = std::make_unique<abflussmodellklasse>(error, log, registry, capacity, "routing_model",
                                                   soilOn ? soil_->GetSubbasinZones() : domainZones,
                                                   startFromState, s);
  ThrowIfFailed(error);
  routing_->InitLakeCells(interceptionFirst_ ? 1 : 0);
  const bool routingOn = routing_->IsModuleActive() != 0;
  if (routingOn) {
    routing_->SetRoutingInput(runoff);
    routing_->InitRoutingNetwork();
    routing_->SetRiverflowTable(nullptr);
    routing_->ReadRoutingStorage(storageFileName, startFromState);
    routing_->SetStatus(1);
  }
  // The lakes stand as the stored contents leave them, not as the ponding
  // grid read at the start holds them.
  if (soilOn) routing_->SpreadStoredLakes(storageFileName, startFromState);

  if (snow_->IsModuleActive() != 0) {
    snow_->SetQgArrays(runoff);
    snow_->ReadSnowStorage(storageFileName, startFromState);
    snow_->SetStatus(1);
  }
  // The soil model names the state file, so these reads need that model as well as the start flag.
  if (soilOn && startFromState != 0) {
    defaults_->ReadLanduseState(storageFileName);
    defaults_->ReadCarriedGrids(storageFileName);
    if (radiationCorrection_) radiationCorrection_->ReadState(storageFileName);
    evapotranspiration_->ReadState(storageFileName);
    interception_->ReadState(storageFileName);
  }

  specialOutput_ = std::make_unique<SpecialOutputClass>(error, log, registry, capacity, "special_output",
                                                        kOneSubStep, s);
  ThrowIfFailed(error);
  // Has to come before the data assimilation is built, which takes the list. With the routing off
  // the list stays empty.
  if (routingOn) routing_->CollectReservoirs(reservoirs_);
  std::int64_t* lakeRecords = routing_->GetLakeCount() != 0 ? routing_->GetLakeRecords() : nullptr;

  dataAssimilation_ = std::make_unique<data_assimilation>(error, log, registry, capacity, "data_assimilation",
                                                          kOneSubStep, settings_.startDate, reservoirs_,
                                                          lakeRecords, s);
  ThrowIfFailed(error);
}

void ModellApplication::ClearMemory() {
  try {
    if (log_ != nullptr) {
      *log_ << "end of simulation reached successfully!" << "[end-entry]";
      *log_ << "free memory ..." << "[end-entry]";
    }
    // Clearing the statuses also holds back the state: ReleaseComponents asks the soil model for
    // the file name only if its status is not 0, and an empty name skips the sections written by
    // name.
    if (status_ == 1) FlushAll();
    else ClearStatuses();
    ReleaseComponents();
  } catch (int) {
    if (log_ != nullptr) *log_ << "FATAL: Exception in Modellapplication::ClearMemory() caught!" << "[end-entry]";
    throw;
  }
}

void ModellApplication::FlushAll() {
  for (std::size_t i = 1; i < meteoInputs_.size(); ++i)
    if (meteoInputs_[i]) meteoInputs_[i]->FlushStatistics();
  if (evapotranspiration_) evapotranspiration_->FlushStatistics();
  if (snow_) snow_->FlushStatistics();
  if (interception_) interception_->FlushStatistics();
  if (soil_) soil_->FlushStatistics();
  if (routing_) routing_->FlushStatistics();
  if (superposition_) superposition_->FlushStatistics();
  if (specialOutput_) specialOutput_->FlushSpecialOutputs();
  if (dataAssimilation_) dataAssimilation_->FlushStatistics();
  if (defaults_) defaults_->FinishGridStatistics();
}

void ModellApplication::ClearStatuses() {
  for (auto& input : meteoInputs_) SetStatusIfBuilt(input, 0);
  SetStatusIfBuilt(evapotranspiration_, 0);
  SetStatusIfBuilt(snow_, 0);
  SetStatusIfBuilt(interception_, 0);
  SetStatusIfBuilt(soil_, 0);
  SetStatusIfBuilt(routing_, 0);
  SetStatusIfBuilt(radiationCorrection_, 0);
  SetStatusIfBuilt(superposition_, 0);
  SetStatusIfBuilt(precipitationCorrection_, 0);
  SetStatusIfBuilt(specialOutput_, 0);
  SetStatusIfBuilt(dataAssimilation_, 0);
  SetStatusIfBuilt(defaults_, 0);
}

void ModellApplication::ReleaseComponents() {
  // A release that fails (a storage section that cannot be written) does
  // not keep the others from releasing: its code is raised after the last.
  ReleaseSequence keep;
  // Before any component releases the grids it leaves to the next step.
  if (defaults_) keep([&] { defaults_->KeepCarriedGrids(); });
  // The test compares before it decrements: size 4 visits 3, 2 and 1, then stops at 1 > 1, leaving
  // out the empty element 0. Size 0 fails the first test.
  for (std::size_t i = meteoInputs_.size(); i-- > 1;) keep([&] { ReleaseIfBuilt(meteoInputs_[i]); });
  meteoNames_.clear();
  if (log_ != nullptr) *log_ << "meteointerpolators are freed..." << "[end-entry]";

  keep([&] { if (snow_) snow_->ReleaseTracerGrids(); });
  keep([&] { if (interception_) interception_->ReleaseTracerGrids(); });
  keep([&] { if (soil_) soil_->ReleaseTracerGrids(); });

  // The first writer of the storage state file creates it, the later ones
  // append: the routing when it is on, else the soil model; the snow model
  // always comes after the soil model, which owns the file name. The
  // sections go to a side file that replaces the state file only once the
  // last is whole.
  storagefile::StateFiles stateFiles;
  // The soil model names the file; its release forgets the name.
  std::int32_t soilSwitch = 0;
  // With no soil model, or one of status 0, the name stays empty, and interception, land use,
  // evapotranspiration, carried grids and radiation correction write no section below.
  const std::string* soilStateName = soil_ && soil_->Status() != 0 ? soil_->GetStorageFileName(soilSwitch) : nullptr;
  const std::string stateFileName = soilStateName != nullptr ? *soilStateName : std::string();
  // Hands the writers the set of files they share. The set is a local of this function, so the
  // lambda is called again with null after the commit to take the pointer away.
  const auto writeStateInto = [&](storagefile::StateFiles* files) {
    if (routing_) routing_->WriteStateInto(files);
    if (soil_) soil_->WriteStateInto(files);
    if (snow_) snow_->WriteStateInto(files);
  };
  writeStateInto(&stateFiles);
  // True when the routing is active: released just below, it then begins the file and the soil
  // model adds to it. False leaves the beginning to the soil model.
  if (soil_) soil_->AppendStorageSection(routing_ && routing_->IsModuleActive() != 0);
  keep([&] { ReleaseIfBuilt(routing_); });
  keep([&] { ReleaseIfBuilt(soil_); });
  if (interception_ && !stateFileName.empty())
    keep([&] { interception_->WriteState(stateFileName, &stateFiles); });
  keep([&] { ReleaseIfBuilt(interception_); });
  keep([&] { ReleaseIfBuilt(snow_); });
  if (defaults_ && !stateFileName.empty())
    keep([&] { defaults_->WriteLanduseState(stateFileName, &stateFiles); });
  if (evapotranspiration_ && !stateFileName.empty())
    keep([&] { evapotranspiration_->WriteState(stateFileName, &stateFiles); });
  if (defaults_ && !stateFileName.empty())
    keep([&] { defaults_->WriteCarriedGrids(stateFileName, &stateFiles); });
  if (radiationCorrection_ && !stateFileName.empty())
    keep([&] { radiationCorrection_->WriteState(stateFileName, &stateFiles); });
  // Stands after the last section, as the commit puts the side file in place of the state file.
  // Throwing inside keep lets the releases below still run when the commit fails.
  keep([&] {
    if (const int code = stateFiles.Commit(*log_); code != 0) throw code;
  });
  writeStateInto(nullptr);
  keep([&] { ReleaseIfBuilt(evapotranspiration_); });
  keep([&] { ReleaseIfBuilt(radiationCorrection_); });
  keep([&] { ReleaseIfBuilt(superposition_); });
  keep([&] { ReleaseIfBuilt(precipitationCorrection_); });
  keep([&] { ReleaseIfBuilt(tracerSettings_); });
  keep([&] { ReleaseIfBuilt(specialOutput_); });
  keep([&] { ReleaseIfBuilt(dataAssimilation_); });
  keep([&] { ReleaseIfBuilt(defaults_); });

  // These point into the pool and would dangle after Free.
  rootZoneOld_ = saturatedPartition_ = inactiveCapacity_ = inactiveMoisture_ = nullptr;
  gridPool_.Free();
  controlFileName_.clear();
  controlFileName_.shrink_to_fit();
  expandedControlFileName_.clear();
  expandedControlFileName_.shrink_to_fit();
  if (log_ != nullptr) *log_ << "o.k." << "[end-entry]" << "now removing modules...";
  DestroyComponents();
  registry_.Free();
  settings_ = ApplicationDefaults{};
  status_ = 0;
  if (log_ != nullptr) *log_ << "o.k.\n\nthe end." << "[end-entry]";
  // Raised as the last statement, when everything is already freed, so the destructor that follows
  // finds no component left.
  keep.RaiseFirstCode();
}

// routing_ goes before soil_, whose runoff matrix it was given. tracerTable_ is cleared along with
// the object that holds its rows.
void ModellApplication::DestroyComponents() {
  for (std::size_t i = meteoInputs_.size(); i-- > 1;) meteoInputs_[i].reset();
  meteoInputs_.clear();
  meteoInputPointers_.clear();
  meteoNames_.clear();
  tracerSettings_.reset();
  tracerTable_ = nullptr;
  tracerCount_ = 0;
  routing_.reset();
  soil_.reset();
  interception_.reset();
  snow_.reset();
  evapotranspiration_.reset();
  radiationCorrection_.reset();
  superposition_.reset();
  precipitationCorrection_.reset();
  specialOutput_.reset();
  dataAssimilation_.reset();
  defaults_.reset();
}

// Unlike ReleaseComponents, this calls no Release and commits no state file. reservoirs_ is
// emptied because its entries belong to the routing, which has just been destroyed.
void ModellApplication::DiscardComponents() {
  ClearStatuses();
  DestroyComponents();
  reservoirs_.clear();
  gridPool_.Free();
  registry_.Free();
}

}  // namespace topmodel
