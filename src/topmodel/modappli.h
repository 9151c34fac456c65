#pragma once
// `ModellApplication` of the TOPMODEL program: one run of one control file.
// The constructor builds the meteorological inputs, the forcing corrections,
// evapotranspiration, snow, interception, the TOPMODEL soil and infiltration
// model and the channel routing; `run` steps them; `ClearMemory` writes what
// is left and releases everything. No groundwater, surface routing,
// silting-up, irrigation, sub-steps, SpinUp or coupling.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "control/defltuzr.h"
#include "framework/apphooks.h"
#include "framework/bufferedrows.h"
#include "framework/gridpool.h"
#include "framework/teilmod.h"
#include "routing/abfluss.h"

class DiagnosticsLog;
class meteointerpol;
class precicorrclass;
class RegionalSuperposition;
class expokorrklasse;
class verdunstungsmodellklasse;
class schneemodellklasse;
class interzeptionsmodellklasse;
class infiltrationsmodellklasse;
class data_assimilation;
class tracer_ini_class;
class SpecialOutputClass;

namespace topmodel {

// The menu answer: one white-space delimited word of in, taken as a decimal
// number. No word, no number, a number outside 0..3 and a word of more than
// 299 characters give 0. The whole word is consumed, so that no later read
// sees the rest of it.
std::int32_t ReadMenuWord(std::FILE* in);

class ModellApplication : public SignalTarget {
 public:
  // Builds the run of the control file argv[index]. Throws the code of the
  // failing step after "FATAL: exceptions in ModellApplication::init()
  // caught!"; the half-built components are then discarded without writing.
  ModellApplication(DiagnosticsLog& log, int argc, char** argv, int index);
  // Frees what is left without writing: after ClearMemory nothing is.
  virtual ~ModellApplication();
  ModellApplication(const ModellApplication&) = delete;
  ModellApplication& operator=(const ModellApplication&) = delete;

  // The time loop; returns the command state: 0, or 99 after menu answer 1.
  // Answer 2 and SIGTERM throw 98.
  virtual int run();
  // Flushes, writes the storage state file (routing, soil model, snow) and
  // releases every component. A code raised by one release is thrown after
  // the last release.
  virtual void ClearMemory();

  std::int32_t Status() const { return status_; }
  std::int32_t CommandState() const { return commandState_.load(); }
  bool IsInterceptionFirst() const { return interceptionFirst_; }
  const ModelDate& StepDate() const { return stepDate_; }

  // Signal context.
  std::atomic<std::int32_t>& CommandStateFlag() noexcept override { return commandState_; }
  // The program installs no floating-point handler.
  bool MarkFloatingPointError() noexcept override { return false; }
  // Set by SIGTERM; the next step's poll stops the run as the answer 2 does.
  std::atomic<bool>& TerminationFlag() noexcept override { return terminationRequested_; }

 protected:
  // The control-file object of the run; a test puts a stand-in here.
  virtual std::unique_ptr<defaultini> CreateDefaults(std::int32_t& error, DiagnosticsLog& log,
                                                     const std::string& controlFileName,
                                                     StatisticsRegistryEntry* registry,
                                                     std::int32_t capacity, GridPoolEntry** pool);

 private:
  void Build(char** argv, int index);
  void BuildMeteoInputs();
  void BuildForcingAndCanopy();
  void BuildSoilModel();
  void BuildRoutingAndOutputs();

  // The time loop's parts (modappli_run.cpp).
  void AnswerCtrlC();
  void TakeStepDate();
  void SetEndDatesToStepDate();
  void FlushOnCommand();
  void StepComponents();
  void TestEndOfRun();

  void FlushAll();
  void ClearStatuses();
  void ReleaseComponents();
  void DestroyComponents();
  void DiscardComponents();

  DiagnosticsLog* log_ = nullptr;
  std::int32_t status_ = 0;
  std::atomic<std::int32_t> commandState_{0};
  std::atomic<bool> terminationRequested_{false};
  DailyRowWrites dailyRowWrites_;
  std::int16_t finished_ = 0;
  ModelDate stepDate_;
  std::string controlFileName_;
  std::string expandedControlFileName_;

  GridPool gridPool_;
  StatisticsRegistry registry_;
  ApplicationDefaults settings_;
  SubmodelSettings submodelSettings_;

  std::int32_t interceptionMethod_ = 0;
  bool interceptionFirst_ = false;
  std::int32_t tracerCount_ = 0;
  TracerDescriptor* tracerTable_ = nullptr;  // rows of the tracer settings, not owned
  ReservoirList reservoirs_;                  // the routing's reservoirs, not owned

  // The soil model's grids for the land-use update without theta, null when
  // the soil model is off.
  double** rootZoneOld_ = nullptr;
  double** saturatedPartition_ = nullptr;
  double** inactiveCapacity_ = nullptr;
  double** inactiveMoisture_ = nullptr;

  // Inputs and their names at 1..n; element 0 stays empty.
  std::int32_t meteoInputCount_ = 0;
  std::vector<std::string> meteoNames_;
  std::vector<std::unique_ptr<meteointerpol>> meteoInputs_;
  std::vector<meteointerpol*> meteoInputPointers_;

  std::unique_ptr<defaultini> defaults_;
  std::unique_ptr<tracer_ini_class> tracerSettings_;
  std::unique_ptr<RegionalSuperposition> superposition_;
  std::unique_ptr<precicorrclass> precipitationCorrection_;
  std::unique_ptr<expokorrklasse> radiationCorrection_;
  std::unique_ptr<verdunstungsmodellklasse> evapotranspiration_;
  std::unique_ptr<schneemodellklasse> snow_;
  std::unique_ptr<interzeptionsmodellklasse> interception_;
  std::unique_ptr<infiltrationsmodellklasse> soil_;
  std::unique_ptr<abflussmodellklasse> routing_;
  std::unique_ptr<SpecialOutputClass> specialOutput_;
  std::unique_ptr<data_assimilation> dataAssimilation_;
};

}  // namespace topmodel
