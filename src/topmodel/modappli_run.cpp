// The time loop of the TOPMODEL program: the Ctrl-C menu between steps, the
// road of one step through every component and the end test.

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "app/runparts.h"
#include "app/specout.h"
#include "evaporation/intercep.h"
#include "evaporation/verdunst.h"
#include "framework/bufferedrows.h"
#include "framework/diaglog.h"
#include "meteo/expokorr.h"
#include "meteo/meteoint.h"
#include "meteo/precicor.h"
#include "meteo/regsuper.h"
#include "routing/dataassim.h"
#include "snow/snowmod.h"
#include "topmodel/infilt.h"
#include "topmodel/modappli.h"

namespace topmodel {

namespace {

constexpr std::int64_t kNoDate = -9999;
// Time step for the land-use parameter update without evapotranspiration.
constexpr std::int32_t kDayMinutes = 1440;

constexpr std::int32_t kCommandGoOn = 0;
// The value of commandState_ that calls up the menu, whereas the 1 below is an answer given in it.
constexpr std::int32_t kCtrlCPressed = 1;
constexpr std::int32_t kCommandFinish = 1;
constexpr std::int32_t kCommandStopNow = 2;
constexpr std::int32_t kCommandFlush = 3;
constexpr std::int32_t kCommandFinishing = 99;
constexpr int kStoppedWithoutSaving = 98;
// The menu's input buffer held this many characters with its end.
constexpr std::size_t kLongestMenuWord = 299;

}  // namespace

// The number is taken from the start of the word and the rest is ignored: "2x" gives 2. "x2" has
// no leading digits and "7" is out of range, so both give 0.
std::int32_t ReadMenuWord(std::FILE* in) {
  int c = std::fgetc(in);
  while (c != EOF && std::isspace(c)) c = std::fgetc(in);
  std::string word;
  while (c != EOF && !std::isspace(c)) {
    word.push_back(static_cast<char>(c));
    c = std::fgetc(in);
  }
  if (word.empty() || word.size() > kLongestMenuWord) return kCommandGoOn;
  // strtol sets errno on overflow but does not clear it, so an old ERANGE would turn a good answer
  // into 0.
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(word.c_str(), &end, 10);
  if (end == word.c_str() || errno == ERANGE || value < kCommandGoOn || value > kCommandFlush) return kCommandGoOn;
  return static_cast<std::int32_t>(value);
}

// Signals are looked at only between steps, so they do not cut a step short. SIGTERM is tested
// first and wins over a waiting Ctrl-C.
int ModellApplication::run() {
  try {
    while (finished_ == 0) {
      if (terminationRequested_.load()) {
        *log_ << "WARNING: program killed by SIGTERM, cancelled now without saving buffers![end-entry]";
        throw kStoppedWithoutSaving;
      }
      if (commandState_.load() == kCtrlCPressed) AnswerCtrlC();
      TakeStepDate();
      StepComponents();
      dailyRowWrites_.AfterStep(stepDate_.year, stepDate_.month, stepDate_.day);
      TestEndOfRun();
    }
    return commandState_.load();
  } catch (int) {
    *log_ << "FATAL: Exception in Modellapplication::run() caught!" << "[end-entry]";
    throw;
  }
}

void ModellApplication::AnswerCtrlC() {
  commandState_ = kCommandGoOn;
  *log_ << "SKIP: \nCtrl-C: cancel the model? \n0 = no (continue)\n1 = cancel with next interval (writing all "
           "grids and buffers)\n2 = cancel now without saving buffers!\n3 = flush buffers and go on with "
           "simulation\n\nchoose one of the above options: "
        << "[end-entry]";
  switch (ReadMenuWord(stdin)) {
    case kCommandFinish:
      for (std::int32_t i = 1; i <= meteoInputCount_; ++i) meteoInputs_[i]->StopAtCurrentDate();
      // TakeStepDate has not run yet, so stepDate_ still holds the step before. Fetching the
      // current record date first puts the end dates on the step about to run, which is still
      // computed.
      if (meteoInputCount_ > 0) {
        ModelDate& d = stepDate_;
        meteoInputs_[1]->CurrentRecordDate(d.minute, d.hour, d.day, d.month, d.year);
      }
      SetEndDatesToStepDate();
      commandState_ = kCommandFinishing;
      break;
    case kCommandStopNow:
      *log_ << "WARNING: program manually killed by pressing Ctrl-C and selecting 2![end-entry]";
      throw kStoppedWithoutSaving;
    case kCommandFlush:
      FlushOnCommand();
      commandState_ = kCommandGoOn;
      break;
    default:
      commandState_ = kCommandGoOn;
      break;
  }
  // Reached after answers 0, 1 and 3; answer 2 leaves by its exception.
  InstallCtrlCHandler();
}

// No pointer is tested, so this needs a complete build. The date goes in from year to minute, the
// reverse of the order in the step calls.
void ModellApplication::SetEndDatesToStepDate() {
  const ModelDate& d = stepDate_;
  modelobject* const components[] = {radiationCorrection_.get(), superposition_.get(), evapotranspiration_.get(),
                                     snow_.get(),                interception_.get(),   soil_.get(),
                                     routing_.get(),             defaults_.get(),       specialOutput_.get()};
  for (modelobject* component : components) component->SetEndDate(d.year, d.month, d.day, d.hour, d.minute);
}

// Runs before TakeStepDate, so the date given to the special output is that of the last step
// completed.
void ModellApplication::FlushOnCommand() {
  for (std::int32_t i = 1; i <= meteoInputCount_; ++i) meteoInputs_[i]->FlushStatistics();
  superposition_->FlushStatistics();
  evapotranspiration_->FlushStatistics();
  snow_->FlushStatistics();
  interception_->FlushStatistics();
  soil_->FlushStatistics();
  routing_->FlushStatistics();
  const ModelDate& d = stepDate_;
  specialOutput_->SetEndDate(d.year, d.month, d.day, d.hour, d.minute);
  defaults_->FinishGridStatistics();
}

// The first input sets the clock for the whole model; the dates of the others are not looked at
// here.
void ModellApplication::TakeStepDate() {
  ModelDate& d = stepDate_;
  if (meteoInputCount_ > 0)
    meteoInputs_[1]->CurrentRecordDate(d.minute, d.hour, d.day, d.month, d.year);
  else
    d = ModelDate{kNoDate, kNoDate, kNoDate, kNoDate, kNoDate};
}

void ModellApplication::StepComponents() {
  // The binding follows the member order of ModelDate, so reordering the members there would
  // silently swap the parts here.
  const auto [minute, hour, day, month, year] = stepDate_;
  InterpolateInputs(meteoInputs_, meteoInputCount_, *superposition_, *precipitationCorrection_, stepDate_);
  const std::int32_t timeStep =
      evapotranspiration_->IsModuleActive() != 0 ? evapotranspiration_->GetTimeStepMinutes() : kDayMinutes;
  defaults_->UpdatePeriodicGrids(minute, hour, day, month, year, timeStep);
  defaults_->UpdateLanduseParameterGridsNoTheta(stepDate_, timeStep, rootZoneOld_, saturatedPartition_,
                                                inactiveCapacity_, inactiveMoisture_);
  // Stands before the inputs write their result grids, so that whatever the assimilation changes
  // in them also shows in the output.
  dataAssimilation_->AssimilateTimestep(minute, hour, day, month, year);
  for (std::int32_t i = 1; i <= meteoInputCount_; ++i) meteoInputs_[i]->WriteResultGrid();
  superposition_->WriteOutput();
  radiationCorrection_->CalcRadiationCorrection(minute, hour, day, month, year);
  evapotranspiration_->CalcPotentialET(minute, hour, day, month, year);
  evapotranspiration_->CalcSnowEvaporation(minute, hour, day, month, year);
  if (interceptionFirst_) {
    interception_->CalcInterception(minute, hour, day, month, year);
    snow_->SnowTimestep(minute, hour, day, month, year);
    snow_->SnowEndOfStep(minute, hour, day, month, year);
  } else {
    snow_->SnowTimestep(minute, hour, day, month, year);
    snow_->SnowEndOfStep(minute, hour, day, month, year);
    interception_->CalcInterception(minute, hour, day, month, year);
  }
  // The order matters: real evapotranspiration draws on the root-zone store that the soil model
  // has just updated, and the routing takes the soil model's runoff of this step.
  soil_->InfiltrationTimestep(minute, hour, day, month, year);
  evapotranspiration_->CalcRealET(minute, hour, day, month, year);
  routing_->RouteTimestep(minute, hour, day, month, year);
  defaults_->WriteStandardGrids(minute, hour, day, month, year);
  defaults_->WriteVariableGrids(minute, hour, day, month, year);
  // The reset has to precede the accumulation; the other way round it could wipe the values of
  // this step before they are written.
  defaults_->ResetGridStatistics();
  defaults_->AccumulateGridStatistics();
  defaults_->WriteGridStatistics(minute, hour, day, month, year);
  specialOutput_->SampleSpecialOutputs(minute, hour, day, month, year, 0, 0);
}

void ModellApplication::TestEndOfRun() {
  for (std::int32_t i = 1; i <= meteoInputCount_; ++i) meteoInputs_[i]->ReadNextDate();
  // Without input the run has exactly one step.
  finished_ = 1;
  // One input with data left keeps the run going: end flags 1, 1 and 0 set finished_ back to 0.
  // The run ends only when all inputs are at their end, which is why each has read its next date
  // first.
  for (std::int32_t i = 1; i <= meteoInputCount_; ++i)
    if (meteoInputs_[i]->AtEndOfData() == 0) finished_ = 0;
}

}  // namespace topmodel
