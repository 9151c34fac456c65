#pragma once
// What the framework needs of the application shell before that shell
// exists: the statistics registry and the Ctrl-C handler hooks. The
// application allocates the registry and registers its own SIGINT handler.

#include <atomic>
#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

// A zone statistics table as entered in the registry when its header is
// written, so that the external coupling finds its latest values by name.
// The arrays belong to the table.
struct StatisticsRegistryEntry {
  // Zero when entered and never read.
  std::int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0;
  std::int64_t columnCount = 0;             // zone columns, plus the total where the table has one
  double* lastLineValues = nullptr;         // null: the entry is free
  double* secondValues = nullptr;           // per column, used by the coupling
  double* relativeAreas = nullptr;          // per column, 1.0 for the total
  const std::string* internalName = nullptr;
  std::int64_t* zoneCodes = nullptr;        // per column
};

constexpr int kStatisticsRegistryCapacity = 200;

// The application's registry: capacity + 1 cleared entries.
class StatisticsRegistry {
 public:
  void Allocate() { entries_.assign(kStatisticsRegistryCapacity + 1, StatisticsRegistryEntry{}); }
  void Free() { std::vector<StatisticsRegistryEntry>().swap(entries_); }
  StatisticsRegistryEntry* Entries() { return entries_.empty() ? nullptr : entries_.data(); }
  int Size() const { return static_cast<int>(entries_.size()); }
  int Capacity() const { return kStatisticsRegistryCapacity; }

 private:
  std::vector<StatisticsRegistryEntry> entries_;
};

// The first entry below capacity, scanning from 0 while entries are filled,
// whose name with every blank read as '_' contains wantedName. The entry's
// own name is never changed. -1 when none matches.
std::int32_t FindStatisticsRegistryEntry(const StatisticsRegistryEntry* registry,
                                         std::int32_t capacity, const std::string& wantedName);

// What the signal handlers reach of the run in progress. Everything here is
// called from signal context: flags only, no allocation, no locks.
class SignalTarget {
 public:
  // Command state of the time loop: 0 go on, 1 Ctrl-C pressed, ...
  virtual std::atomic<std::int32_t>& CommandStateFlag() noexcept = 0;
  // Marks a floating-point error in the sub-models that report it; false
  // when an earlier mark is still unreported (nothing is changed then).
  virtual bool MarkFloatingPointError() noexcept = 0;
  // Set for good once the process is asked to terminate (SIGTERM).
  virtual std::atomic<bool>& TerminationFlag() noexcept = 0;

 protected:
  ~SignalTarget() = default;
};
static_assert(std::atomic<std::int32_t>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

// The target of the handlers; null between runs. Cleared before the target
// is destroyed.
void SetSignalTarget(SignalTarget* target) noexcept;
SignalTarget* CurrentSignalTarget() noexcept;

// SIGINT: ignores further SIGINTs; a target in state 0 goes to state 1 and
// "\nCntr-C pressed! please wait...\n\n" goes to standard output.
void OnCtrlC(int signalNumber);
// SIGTERM: sets the target's termination flag; the time loop's next poll (or
// the wait for the synchronisation file) ends the run as the menu answer 2
// does. SIGTERM goes back to its default action first, so a second one ends
// the process at once; so does the first while there is no target.
void OnTerminationRequest(int signalNumber);
// SIGFPE: marks the target's sub-models and writes "floating point error\n"
// to standard output. A trap raised by an instruction resets SIGFPE to its
// default first: returning would run the instruction, and trap, again.
void OnFloatingPointError(int signalNumber, siginfo_t* info, void* context);
// Registers and installs OnCtrlC for SIGINT and installs OnTerminationRequest
// for SIGTERM; with floatingPoint also installs OnFloatingPointError for
// SIGFPE.
void InstallRunSignalHandlers(bool floatingPoint);

using CtrlCHandler = void (*)(int);
// The application's SIGINT handler, installed by InstallCtrlCHandler from
// then on. It must touch only volatile std::sig_atomic_t or lock-free atomics
// and print with write(2). Null forgets it.
void RegisterCtrlCHandler(CtrlCHandler handler);
// Installs the registered handler as the SIGINT action (the default action
// while none is registered); returns the action in force before.
struct sigaction InstallCtrlCHandler();
// Sets the SIGINT action back to the default (the program ends on Ctrl-C);
// returns the action in force before.
struct sigaction RestoreCtrlCHandler();
