#pragma once
// `ModellApplication`: one model run. `init` builds and wires every component
// of the run from its control file, `run` steps it, `ClearMemory` writes what
// is left and releases everything.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "control/defltuzr.h"
#include "framework/apphooks.h"
#include "framework/gridpool.h"

class DiagnosticsLog;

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

// The first pool slot from 1 whose short name is empty; slots 1..999 all
// taken is logged and thrown as 12.
int FindFreeSlotForInput(DiagnosticsLog& log, const GridPoolEntry* pool);

class ModellApplication {
 public:
  ModellApplication();
  // Frees what is left without writing: after a completed run nothing is.
  virtual ~ModellApplication();
  ModellApplication(const ModellApplication&) = delete;
  ModellApplication& operator=(const ModellApplication&) = delete;

  // Builds the run of argument index. Throws the code of the failing step;
  // the half-built components are then discarded without writing.
  void init(DiagnosticsLog& log, int argc, char** argv, int index);
  // The time loop; returns the run result.
  virtual int run();
  // Flushes, writes the storage state and releases every component.
  virtual void ClearMemory();

  std::int32_t Status() const { return status_; }
  bool IsRoutingOnly() const { return routingOnly_; }
  const std::string& ControlFileName() const { return controlFileName_; }

 private:
  // Statuses to 0 and every component destroyed without Release.
  void DiscardComponents();
  void DestroyComponents();

  DiagnosticsLog* log_ = nullptr;
  std::int32_t status_ = 0;
  std::int32_t commandState_ = 0;
  std::int16_t finished_ = 0;
  bool routingOnly_ = false;
  std::string controlFileName_;
  std::string expandedControlFileName_;

  GridPool gridPool_;
  StatisticsRegistry registry_;
  ApplicationDefaults settings_;

  std::int32_t spinUpMode_ = 0;
  std::int32_t preSpinUp_ = 0;
  std::int32_t spinUpRunCount_ = 0;
  HruList hydrologicResponseUnits_;

  std::unique_ptr<defaultini> defaults_;
};

// The application of the run in progress, read by the signal handlers; null
// before the first run is built and after a run's application is gone.
void SetCurrentApplication(ModellApplication* application);
ModellApplication* CurrentApplication();

}  // namespace richards
