#pragma once
// `ModellApplication`: one model run. `init` builds and wires every component
// of the run from its control file, `run` steps it, `ClearMemory` writes what
// is left and releases everything.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "app/modapuzr_sync.h"
#include "app/runparts.h"
#include "app/steptimes.h"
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
class siltingupclass;
class unsatzonmodellklasse;
class surfaceroutingclass;
class irrigationclass;
class gwflowclass;
class data_assimilation;
class tracer_ini_class;
class SpecialOutputClass;

namespace richards {

// The dump options of the command line, handed to the unsaturated zone, the
// snow model and the surface routing.
struct DumpOptions {
  std::int32_t dumpMode = 0;
  std::int32_t closeAfterDump = 0;
  std::int32_t repairAfterDump = 0;
  std::int64_t maxDumpFiles = 0;
};

// One scan of arguments 1..argc-1. A maximum after ':' that is no number or
// lies outside 64 bits is logged and thrown as 1061.
DumpOptions ReadDumpOptions(DiagnosticsLog& log, int argc, char** argv);

// True when any argument starts with "-mode:"; the word after it is not read.
bool IsRoutingOnlyRun(int argc, char** argv);

// Shared with the TOPMODEL application (runparts.h).
using ::BindInterceptionFirst;
using ::FindFreeSlotForInput;

// The menu answer: the first character after white space, as its digit
// value; anything but a digit, and the end of the input, give 0.
std::int32_t ReadMenuAnswer(std::FILE* in);

// Collective: the maximum over all processes, as process 0 sees it, handed
// to every process.
std::int32_t CombineByMaximum(std::int32_t value);

class ModellApplication : public SignalTarget {
 public:
  ModellApplication();
  // Frees what is left without writing: after a completed run nothing is.
  virtual ~ModellApplication();
  ModellApplication(const ModellApplication&) = delete;
  ModellApplication& operator=(const ModellApplication&) = delete;

  // Builds the run of argument index. Throws the code of the failing step;
  // the half-built components are then discarded without writing.
  void init(DiagnosticsLog& log, int argc, char** argv, int index);
  // The time loop (modapuzr_run.cpp); returns the command state: 0, or 99
  // after command 1. Command 2 ends the process with status 98.
  virtual int run();
  // Busy-waits until the processor clock has advanced by ticks; returns the
  // clock value reached.
  static std::clock_t Delay(std::clock_t ticks);
  // Flushes, writes the storage state and releases every component.
  virtual void ClearMemory();

  // Process 0 of a coupled run: waits until the file opens for reading,
  // looking every interval milliseconds, and takes the command word of its
  // first line. Ctrl-C during the wait opens a menu; its answer 2 throws 98.
  // Returns 1.
  virtual int WaitForFile(const std::string& fileName, std::int64_t intervalMilliseconds);
  // The answer for the coupled model, written whole under a temporary name
  // and then renamed to target. A failure is logged and the run goes on.
  void WriteCommandFile(const std::string& target, const std::string& text);

  std::int32_t Status() const { return status_; }
  bool IsRoutingOnly() const { return routingOnly_; }
  const std::string& ControlFileName() const { return controlFileName_; }
  bool IsInterceptionFirst() const { return interceptionFirst_; }
  std::int32_t InterceptionMethod() const { return interceptionMethod_; }
  std::int32_t SubStepCount() const { return subStepCount_; }
  const DumpOptions& Dump() const { return dumpOptions_; }
  std::int32_t CommandState() const { return commandState_.load(); }
  const ModelDate& StepDate() const { return stepDate_; }

  // Signal context (signals.cpp).
  std::atomic<std::int32_t>& CommandStateFlag() noexcept override { return commandState_; }
  bool MarkFloatingPointError() noexcept override;
  std::atomic<bool>& TerminationFlag() noexcept override { return terminationRequested_; }

  // Every sub-model of the run, null where none is built; for a look at
  // their state.
  std::vector<teilmodellklasse*> Submodels() const;

 protected:
  // The control-file object of the run; a test puts a stand-in here.
  virtual std::unique_ptr<defaultini> CreateDefaults(std::int32_t& error, DiagnosticsLog& log,
                                                     const std::string& controlFileName,
                                                     StatisticsRegistryEntry* registry,
                                                     std::int32_t capacity, GridPoolEntry** pool);
  // One meteorological input; a test puts a stand-in here.
  virtual std::unique_ptr<meteointerpol> CreateMeteoInput(std::int32_t& error, DiagnosticsLog& log,
                                                          StatisticsRegistryEntry* registry,
                                                          std::int32_t capacity, const std::string& name,
                                                          std::int32_t poolSlot, double minToIntEnd,
                                                          const SubmodelSettings& settings);

 private:
  // The time loop's parts (modapuzr_run.cpp).
  void RunTemperaturePreSpinUp();
  void PollCommandState();
  void TakeStepDate();
  // The pre-SpinUp leaves the data assimilation out of the commands.
  enum class WithDataAssimilation { kNo, kYes };
  void ApplyCommand(WithDataAssimilation assimilation);
  void SetEndDatesToStepDate(WithDataAssimilation assimilation);
  void FlushOnCommand(WithDataAssimilation assimilation);
  // Ends every process of the run with 98, no buffer written; the log's
  // WARNING names what asked for it: the menu answer 2 or SIGTERM.
  enum class StopRequest { kMenuAnswer, kTermination };
  [[noreturn]] void StopWithoutSaving(StopRequest request);
  void StepComponents();
  void TestEndOfRun();
  void LogStepTimes();
  // Coupling with an external model before and after the step.
  void SynchroniseWithCoupledModel();
  void WriteCouplingOutput();

  // Steps of init after the control-file object, in their order.
  void BuildMeteoInputs();
  void BuildForcingAndCanopy();
  void BuildSoilAndRunoff(int argc, char** argv);
  // Ends the run at once when the state it reads was written with another
  // process count.
  void RefuseStateOfOtherProcessCount() const;
  void BuildRoutingAndOutputs();
  // What every component constructor takes, from the settings handed over.
  void FillSubmodelSettings();
  // Flushes of an initialised run, in the end-of-run order.
  void FlushAll();
  // Statuses to 0: released components then write no state or final output.
  void ClearStatuses();
  void ReleaseComponents();
  // Statuses to 0 and every component destroyed without Release.
  void DiscardComponents();
  void DestroyComponents();

  DiagnosticsLog* log_ = nullptr;
  std::int32_t status_ = 0;
  // Written by the Ctrl-C handler at any moment.
  std::atomic<std::int32_t> commandState_{0};
  // A Ctrl-C came while the processes compared their states and no menu was
  // shown; the next poll takes it.
  bool ctrlCDuringPoll_ = false;
  // Set by the SIGTERM handler and never cleared: no store to the command
  // state can lose the request before a poll sees it.
  std::atomic<bool> terminationRequested_{false};
  std::int16_t finished_ = 0;
  ModelDate stepDate_;  // date of the step in progress
  StepTimes stepTimes_;  // of every process model, over the steps of the run
  DailyRowWrites dailyRowWrites_;
  CouplingDate lastCouplingDate_;  // of the last synchronisation; -1 before the first
  bool routingOnly_ = false;
  // A point series samples the surface routing's flux or velocity stack
  // after every sub-step: each sub-step has to write them.
  bool surfaceStacksSampled_ = true;
  std::string controlFileName_;
  std::string expandedControlFileName_;

  GridPool gridPool_;
  StatisticsRegistry registry_;
  ApplicationDefaults settings_;

  std::int32_t spinUpMode_ = 0;
  std::int32_t preSpinUp_ = 0;
  std::int32_t spinUpRunCount_ = 0;
  HruList hydrologicResponseUnits_;

  SubmodelSettings submodelSettings_;
  RiverLinkLists riverLinks_;
  DumpOptions dumpOptions_;
  std::int32_t subStepCount_ = 1;
  std::int32_t interceptionMethod_ = 0;
  bool interceptionFirst_ = false;
  std::int32_t tracerCount_ = 0;
  TracerDescriptor* tracerTable_ = nullptr;  // rows of the tracer settings, not owned
  ReservoirList reservoirs_;                  // the routing's reservoirs, not owned
  std::int64_t* lakeRecords_ = nullptr;       // the routing's, not owned

  // Inputs and their names at 1..n; element 0 stays empty.
  std::int32_t meteoInputCount_ = 0;
  std::vector<std::string> meteoNames_;
  std::vector<std::unique_ptr<meteointerpol>> meteoInputs_;
  std::vector<meteointerpol*> meteoInputPointers_;  // the same, for the precipitation correction

  std::unique_ptr<defaultini> defaults_;
  std::unique_ptr<tracer_ini_class> tracerSettings_;
  std::unique_ptr<RegionalSuperposition> superposition_;
  std::unique_ptr<precicorrclass> precipitationCorrection_;
  std::unique_ptr<expokorrklasse> radiationCorrection_;
  std::unique_ptr<verdunstungsmodellklasse> evapotranspiration_;
  std::unique_ptr<schneemodellklasse> snow_;
  std::unique_ptr<interzeptionsmodellklasse> interception_;
  std::unique_ptr<siltingupclass> siltingUp_;
  std::unique_ptr<unsatzonmodellklasse> unsatZone_;
  std::unique_ptr<surfaceroutingclass> surfaceRouting_;
  std::unique_ptr<irrigationclass> irrigation_;
  std::unique_ptr<gwflowclass> groundwater_;
  std::unique_ptr<abflussmodellklasse> routing_;
  std::unique_ptr<SpecialOutputClass> specialOutput_;
  std::unique_ptr<data_assimilation> dataAssimilation_;
};

// The application of the run in progress, read by the signal handlers; null
// before the first run is built and after a run's application is gone.
void SetCurrentApplication(ModellApplication* application);
ModellApplication* CurrentApplication();

}  // namespace richards
