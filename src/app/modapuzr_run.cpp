// The time loop of a run: the Ctrl-C poll and the commands between steps,
// the road of one time step through every component, the end test, the
// temperature pre-SpinUp and the SpinUp repetitions.

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/cmdline.h"
#include "app/modapuzr.h"
#include "app/runparts.h"
#include "app/specout.h"
#include "evaporation/intercep.h"
#include "evaporation/verdunst.h"
#include "framework/bufferedrows.h"
#include "framework/diaglog.h"
#include "framework/exchange.h"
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

constexpr std::int64_t kNoDate = -9999;
constexpr std::int32_t kMethodRegressionFromStations1 = 10;
constexpr std::int32_t kMethodRegressionFromStations2 = 11;
// Time step for the land-use parameter update without evapotranspiration.
constexpr std::int32_t kDayMinutes = 1440;

constexpr std::int32_t kCommandGoOn = 0;
constexpr std::int32_t kCommandFinish = 1;
constexpr std::int32_t kCommandStopNow = 2;
constexpr std::int32_t kCommandFlush = 3;
constexpr std::int32_t kCommandFinishing = 99;
// What a process that was asked to terminate puts into the combination of
// the poll: above every command state, so the maximum carries it to all.
constexpr std::int32_t kTerminationRequested = 1000;
constexpr int kStatusStoppedWithoutSaving = 98;
// No other message is under way when the run's loop has ended.
constexpr int kStepTimesTag = 7001;

}  // namespace

std::int32_t CombineByMaximum(std::int32_t value) {
  std::int64_t combined = value;
  exchange::ReduceToRoot(&combined, 1, exchange::Reduction::kMax);
  std::int32_t shared = static_cast<std::int32_t>(combined);
  exchange::Broadcast(&shared, 1);
  return shared;
}

std::int32_t ReadMenuAnswer(std::FILE* in) {
  int c = std::fgetc(in);
  while (c != EOF && std::isspace(c)) c = std::fgetc(in);
  if (c == EOF || !std::isdigit(c)) return kCommandGoOn;
  return c - '0';
}

std::clock_t ModellApplication::Delay(std::clock_t ticks) {
  const std::clock_t start = std::clock();
  std::clock_t now = start;
  while (now - start < ticks) now = std::clock();
  return now;
}

int ModellApplication::run() {
  try {
    const int rank = exchange::Rank();
    (void)rank;
    if (!routingOnly_ && spinUpMode_ > 0) {
      if (preSpinUp_ > 0) RunTemperaturePreSpinUp();
      if (spinUpRunCount_ < 1) {
        finished_ = 1;
        return commandState_.load();
      }
    }
    if (finished_ != 0) return commandState_.load();

    std::int32_t repetition = 1;
    while (finished_ == 0) {
      PollCommandState();
      TakeStepDate();
      if (!routingOnly_ && defaults_->IsExternalCouplingOn()) SynchroniseWithCoupledModel();
      ApplyCommand(WithDataAssimilation::kYes);
      StepComponents();
      dailyRowWrites_.AfterStep(stepDate_.year, stepDate_.month, stepDate_.day);
      TestEndOfRun();
      if (!routingOnly_ && defaults_->IsExternalCouplingOn()) WriteCouplingOutput();

      if (spinUpMode_ == 1 && finished_ != 0 && !routingOnly_ && repetition < spinUpRunCount_) {
        *log_ << "INFO: SpinUp reached end of defined time range for run #" << repetition
              << ", resetting inputs and starting again now (repetition " << repetition + 1 << " of "
              << spinUpRunCount_ << ")" << "[end-entry]";
        ++repetition;
        finished_ = 0;
        for (std::int32_t i = 1; i <= meteoInputCount_; ++i) {
          meteoInputs_[i]->RewindInputs();
          meteoInputs_[i]->ReadNextDate();
        }
      }
    }
    LogStepTimes();
    return commandState_.load();
  } catch (int) {
    *log_ << "FATAL: Exception in Modellapplication::run() caught!" << "[end-entry]";
    throw;
  }
}

// Process 0 logs its own times, then those of the other processes: where
// their cells cost the same, a difference is their cores'.
void ModellApplication::LogStepTimes() {
  *log_ << "DEBUG: time of the model steps, " << stepTimes_.Summary() << "[end-entry]";
  const int processes = exchange::Size();
  if (processes < 2) return;
  StepTimes::ModelSeconds seconds = stepTimes_.Seconds();
  const int count = static_cast<int>(seconds.size());
  if (exchange::Rank() != 0) {
    exchange::Send(seconds.data(), count, 0, kStepTimesTag);
    return;
  }
  for (int p = 1; p < processes; ++p) {
    exchange::Receive(seconds.data(), count, p, kStepTimesTag);
    *log_ << "DEBUG: time of the model steps of process " << p << ", "
          << StepTimes::Summary(stepTimes_.Steps(), seconds) << "[end-entry]";
  }
}

// Steps the temperature alone through the period, so that the unsaturated
// zone can set its soil temperatures from it; then the temperature starts
// again at its first record. The other inputs are not touched.
void ModellApplication::RunTemperaturePreSpinUp() {
  if (meteoInputCount_ < 1 || meteoNames_.size() < 2 || meteoNames_[1] != "temperature") {
    *log_ << "FATAL: temperature interpolation not found. This is required for pre-SpinUp! (no regions should be "
             "used for pre-SpinUp)"
          << "[end-entry]";
    throw 1035;
  }
  meteointerpol& temperature = *meteoInputs_[1];
  while (finished_ == 0) {
    PollCommandState();
    ApplyCommand(WithDataAssimilation::kNo);
    TakeStepDate();
    const auto [minute, hour, day, month, year] = stepDate_;
    const std::int32_t method = temperature.method();
    if (method == kMethodRegressionFromStations1 || method == kMethodRegressionFromStations2)
      temperature.RegressFromStations(0);
    // One line per model day: at the step that ends the day.
    if ((static_cast<double>(minute) + settings_.minToIntEnd) / 60.0 + static_cast<double>(hour) == 24.0) {
      *log_ << "temperature pre-SpinUp " << day << "." << month << "." << year << " " << hour << ":" << minute
            << " h " << "[end-entry]";
    }
    temperature.Interpolate(minute, hour, day, month, year);
    temperature.WriteResultGrid();
    unsatZone_->AccumulatePreSpinUp(minute, hour, day, month, year);
    temperature.ReadNextDate();
    if (temperature.AtEndOfData() != 0) finished_ = 1;
  }
  *log_ << "INFO: pre-SpinUp reached end of defined time range. Soil-temperatures are going to be set now."
        << "[end-entry]";
  unsatZone_->FinishPreSpinUp();
  finished_ = 0;
  temperature.RewindInputs();
  temperature.ReadNextDate();
}

void ModellApplication::PollCommandState() {
  if (ctrlCDuringPoll_) {
    ctrlCDuringPoll_ = false;
    std::int32_t idle = kCommandGoOn;
    commandState_.compare_exchange_strong(idle, kCommandFinish);
  }
  std::int32_t seen = commandState_.load();
  const std::int32_t combined = CombineByMaximum(terminationRequested_.load() ? kTerminationRequested : seen);
  if (combined == kTerminationRequested) StopWithoutSaving(StopRequest::kTermination);
  // Anything but a menu answer goes to 0; so does a 99 left by command 1
  // (SpinUp repetitions).
  std::int32_t answer = kCommandGoOn;
  if (combined == kCommandFinish && exchange::Rank() == 0) {
    *log_ << "SKIP: \n\nCtrl-C: cancel the model? \n0 = no (continue)\n1 = cancel with next interval "
             "(writing all grids and buffers)\n2 = cancel now without saving buffers!\n3 = flush buffers "
             "and go on\n\nchoose one of the above options: "
          << "[end-entry]";
    answer = ReadMenuAnswer(stdin);
  }
  const std::int32_t result = CombineByMaximum(answer);
  // Every process: the Ctrl-C may have come to any of them, and its handler
  // ignores SIGINT until installed again, also after the answer 0.
  if (combined == kCommandFinish) InstallCtrlCHandler();
  // The handler turns a 0 into 1 at any moment, also while the processes
  // wait for each other here. Taking that 1 as the result would finish this
  // process alone, and overwriting it would lose the request while SIGINT
  // stays ignored; the menu of this poll answers it, or the next poll shows one.
  if (!commandState_.compare_exchange_strong(seen, result)) {
    ctrlCDuringPoll_ = combined != kCommandFinish;
    commandState_ = result;
  }
}

void ModellApplication::TakeStepDate() {
  ModelDate& d = stepDate_;
  if (routingOnly_) {
    routing_->GetReaderDate(d.minute, d.hour, d.day, d.month, d.year);
  } else if (meteoInputCount_ > 0) {
    meteoInputs_[1]->CurrentRecordDate(d.minute, d.hour, d.day, d.month, d.year);
  } else {
    d = ModelDate{kNoDate, kNoDate, kNoDate, kNoDate, kNoDate};
  }
}

void ModellApplication::ApplyCommand(WithDataAssimilation assimilation) {
  const std::int32_t command = commandState_.load();
  // After 0 the handler stays as the poll or the last file operation left it.
  if (command <= kCommandGoOn) return;
  switch (command) {
    case kCommandFinish:
      for (std::int32_t i = 1; i <= meteoInputCount_; ++i) meteoInputs_[i]->StopAtCurrentDate();
      if (meteoInputCount_ > 0) {
        ModelDate& d = stepDate_;
        meteoInputs_[1]->CurrentRecordDate(d.minute, d.hour, d.day, d.month, d.year);
      }
      SetEndDatesToStepDate(assimilation);
      commandState_ = kCommandFinishing;
      break;
    case kCommandStopNow:
      StopWithoutSaving(StopRequest::kMenuAnswer);
    case kCommandFlush:
      FlushOnCommand(assimilation);
      commandState_ = kCommandGoOn;
      break;
    default:
      commandState_ = kCommandGoOn;
      break;
  }
  InstallCtrlCHandler();
}

void ModellApplication::SetEndDatesToStepDate(WithDataAssimilation assimilation) {
  const ModelDate& d = stepDate_;
  modelobject* const components[] = {
      radiationCorrection_.get(), superposition_.get(), evapotranspiration_.get(), snow_.get(),
      interception_.get(),        siltingUp_.get(),     irrigation_.get(),         unsatZone_.get(),
      surfaceRouting_.get(),      groundwater_.get(),   routing_.get(),            defaults_.get(),
      specialOutput_.get()};
  for (modelobject* component : components) component->SetEndDate(d.year, d.month, d.day, d.hour, d.minute);
  if (assimilation == WithDataAssimilation::kYes)
    dataAssimilation_->SetEndDate(d.year, d.month, d.day, d.hour, d.minute);
}

// Not the end-of-run order: kept as the flush command has always run it.
void ModellApplication::FlushOnCommand(WithDataAssimilation assimilation) {
  for (std::int32_t i = 1; i <= meteoInputCount_; ++i) meteoInputs_[i]->FlushStatistics();
  superposition_->FlushStatistics();
  evapotranspiration_->FlushStatistics();
  snow_->FlushStatistics();
  interception_->FlushStatistics();
  siltingUp_->FlushStatistics();
  irrigation_->FlushStatistics();
  unsatZone_->WriteControlPointRows();
  surfaceRouting_->FlushStatistics();
  groundwater_->FlushOutputs();
  routing_->FlushStatistics();
  defaults_->FinishGridStatistics();
  specialOutput_->FlushSpecialOutputs();
  if (assimilation == WithDataAssimilation::kYes) dataAssimilation_->FlushStatistics();
}

void ModellApplication::StopWithoutSaving(StopRequest request) {
  if (request == StopRequest::kTermination)
    *log_ << "WARNING: program killed by SIGTERM, cancelled now without saving buffers!" << "[end-entry]";
  else
    *log_ << "WARNING: program manually killed by pressing Ctrl-C and selecting 2!" << "[end-entry]";
  // The rows of the steps done are written; nothing else is.
  WriteAllBufferedRowsBeforeExit();
  log_->Close();
  // No other buffer is written. Every process gets here in the same step.
  // Ended one by one, the launcher kills the others as soon as one has gone:
  // the log and console of process 0 could be cut off, and the launcher
  // report that signal instead of 98. So all wait for the closed log, then
  // process 0 ends them together.
  exchange::Barrier();
  EndAllProcessesAfterProcessZero(kStatusStoppedWithoutSaving);
}

void ModellApplication::StepComponents() {
  const auto [minute, hour, day, month, year] = stepDate_;
  using enum StepModel;
  stepTimes_.BeginStep();
  InterpolateInputs(meteoInputs_, meteoInputCount_, *superposition_, *precipitationCorrection_, stepDate_);
  stepTimes_.Charge(kMeteo);
  if (!routingOnly_) {
    const std::int32_t timeStep =
        evapotranspiration_->IsModuleActive() != 0 ? evapotranspiration_->GetTimeStepMinutes() : kDayMinutes;
    defaults_->UpdatePeriodicGrids(minute, hour, day, month, year, timeStep);
    defaults_->UpdateLanduseParameterGrids(stepDate_, timeStep);
  }
  dataAssimilation_->AssimilateTimestep(minute, hour, day, month, year);
  stepTimes_.Charge(kParameters);
  for (std::int32_t i = 1; i <= meteoInputCount_; ++i) meteoInputs_[i]->WriteResultGrid();
  superposition_->WriteOutput();
  stepTimes_.Charge(kOutput);
  radiationCorrection_->CalcRadiationCorrection(minute, hour, day, month, year);
  stepTimes_.Charge(kRadiation);
  evapotranspiration_->CalcPotentialET(minute, hour, day, month, year);
  stepTimes_.Charge(kEvapotranspiration);
  irrigation_->CalcIrrigation(minute, hour, day, month, year);
  stepTimes_.Charge(kIrrigation);
  evapotranspiration_->CalcSnowEvaporation(minute, hour, day, month, year);
  stepTimes_.Charge(kEvapotranspiration);
  if (interceptionFirst_) {
    interception_->CalcInterception(minute, hour, day, month, year);
    stepTimes_.Charge(kInterception);
    snow_->SnowTimestep(minute, hour, day, month, year);
    stepTimes_.Charge(kSnow);
  } else {
    snow_->SnowTimestep(minute, hour, day, month, year);
    stepTimes_.Charge(kSnow);
    interception_->CalcInterception(minute, hour, day, month, year);
    stepTimes_.Charge(kInterception);
  }
  siltingUp_->SiltingUpTimestep(minute, hour, day, month, year);
  stepTimes_.Charge(kSiltingUp);
  unsatZone_->UnsatStepBegin(minute, hour, day, month, year, 0);
  stepTimes_.Charge(kUnsatZone);
  surfaceRouting_->SurfaceRoutingStepBegin(minute, hour, day, month, year, 0);
  stepTimes_.Charge(kSurfaceRouting);
  evapotranspiration_->BeginRealETStep(minute, hour, day, month, year, 0);
  stepTimes_.Charge(kEvapotranspiration);
  groundwater_->BeginStep(minute, hour, day, month, year, 0);
  stepTimes_.Charge(kGroundwater);
  const std::int32_t subSteps = unsatZone_->GetSubStepCount();
  for (std::int32_t j = 1; j <= subSteps; ++j) {
    unsatZone_->UnsatSubStep(minute, hour, day, month, year, j);
    stepTimes_.Charge(kUnsatZone);
    if (j < subSteps && !surfaceStacksSampled_) surfaceRouting_->LeaveStacksToLaterSubStep();
    surfaceRouting_->SurfaceRoutingSubStep(minute, hour, day, month, year, j);
    stepTimes_.Charge(kSurfaceRouting);
    evapotranspiration_->RealETSubStep(minute, hour, day, month, year, j);
    stepTimes_.Charge(kEvapotranspiration);
    groundwater_->SolveHeads(minute, hour, day, month, year, j);
    stepTimes_.Charge(kGroundwater);
    specialOutput_->SampleSpecialOutputs(minute, hour, day, month, year, 1, j);
    stepTimes_.Charge(kOutput);
  }
  snow_->SnowEndOfStep(minute, hour, day, month, year);
  stepTimes_.Charge(kSnow);
  unsatZone_->FillablePoreVolume();
  unsatZone_->UnsatStepEnd(minute, hour, day, month, year, 0);
  stepTimes_.Charge(kUnsatZone);
  surfaceRouting_->RouteSubbasinOutflow(minute, hour, day, month, year, 0);
  stepTimes_.Charge(kSurfaceRouting);
  evapotranspiration_->EndRealETStep(minute, hour, day, month, year, 0);
  stepTimes_.Charge(kEvapotranspiration);
  groundwater_->EndStep(minute, hour, day, month, year, 0);
  stepTimes_.Charge(kGroundwater);
  routing_->RouteTimestep(minute, hour, day, month, year);
  stepTimes_.Charge(kRouting);
  if (!routingOnly_) {
    defaults_->WriteStandardGrids(minute, hour, day, month, year);
    defaults_->WriteVariableGrids(minute, hour, day, month, year);
    defaults_->ResetGridStatistics();
    defaults_->AccumulateGridStatistics();
    defaults_->WriteGridStatistics(minute, hour, day, month, year);
  }
  specialOutput_->SampleSpecialOutputs(minute, hour, day, month, year, 0, 0);
  stepTimes_.Charge(kOutput);
}

void ModellApplication::TestEndOfRun() {
  if (routingOnly_) {
    finished_ = routing_->IsReaderAtModelDate() ? 1 : 0;
    routing_->ReadFormerRunRow();
    return;
  }
  // Without input the run has exactly one step.
  finished_ = 1;
  for (std::int32_t i = 1; i <= meteoInputCount_; ++i) meteoInputs_[i]->ReadNextDate();
  for (std::int32_t i = 1; i <= meteoInputCount_; ++i)
    if (meteoInputs_[i]->AtEndOfData() == 0) {
      finished_ = 0;
      break;
    }
}

}  // namespace richards
