#include "app/modapuzr.h"

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <new>
#include <string_view>

#include "framework/diaglog.h"

namespace richards {

namespace {

std::atomic<ModellApplication*> currentApplication{nullptr};

constexpr std::int32_t kSoilModelKindRichards = 2;

}  // namespace

void SetCurrentApplication(ModellApplication* application) { currentApplication.store(application); }
ModellApplication* CurrentApplication() { return currentApplication.load(); }

bool IsRoutingOnlyRun(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]).substr(0, 6) == "-mode:") return true;
  return false;
}

DumpOptions ReadDumpOptions(DiagnosticsLog& log, int argc, char** argv) {
  DumpOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string_view argument(argv[i]);
    if (argument.find("-dumpmode") != std::string_view::npos) {
      options.dumpMode = 1;
      auto colon = argument.find(':');
      if (colon == std::string_view::npos) continue;
      const char* text = argv[i] + colon + 1;
      char* end = nullptr;
      errno = 0;
      long long maximum = std::strtoll(text, &end, 10);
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

int FindFreeSlotForInput(DiagnosticsLog& log, const GridPoolEntry* pool) {
  for (int slot = 1; slot <= kGridPoolLastSlot; ++slot)
    if (!pool[slot].shortName || pool[slot].shortName->empty()) return slot;
  log << "FATAL: no more free grids in memeory, (max. " << kGridPoolFullSlot << ")!" << "[end-entry]";
  throw 12;
}

ModellApplication::ModellApplication() = default;

ModellApplication::~ModellApplication() { DiscardComponents(); }

void ModellApplication::init(DiagnosticsLog& log, int argc, char** argv, int index) {
  log_ = &log;
  try {
    log << "file " << "modapuzr" << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
    commandState_ = 0;
    finished_ = 0;
    // Kept whole, whatever its length: the open decides.
    controlFileName_ = argv[index];
    routingOnly_ = IsRoutingOnlyRun(argc, argv);

    try {
      gridPool_.Allocate();
    } catch (const std::bad_alloc&) {
      log << "FATAL: no free memory for creating grids " << "[end-entry]";
      throw 1;
    }
    registry_.Allocate();

    std::int32_t error = 0;
    defaults_ = std::make_unique<defaultini>(error, log, controlFileName_, registry_.Entries(),
                                             registry_.Capacity(), kSoilModelKindRichards,
                                             gridPool_.Handle());
    if (error != 0) throw error;
    for (bool done = false; !done;) defaults_->RunDefaultsInitStep(done);
    defaults_->CreateGridStatistics();
    defaults_->CopyDefaultsToApplication(settings_);
    expandedControlFileName_ = settings_.expandedControlFileName;
    defaults_->SetStatus(1);

    if (!routingOnly_) {
      hydrologicResponseUnits_.clear();
      defaults_->ReadSpinUp(spinUpMode_, preSpinUp_, spinUpRunCount_, hydrologicResponseUnits_);
    }

    log << "end of initialization reached..." << "[end-entry]";
    status_ = 1;
  } catch (int code) {
    log << "FATAL: exceptions in ModellApplication::init() caught!" << "[end-entry]";
    DiscardComponents();
    throw;
  }
}

int ModellApplication::run() {
  *log_ << "FATAL: ModellApplication::run is not part of this build" << "[end-entry]";
  throw 1;
}

void ModellApplication::ClearMemory() {
  try {
    *log_ << "reached end of simulation sucessfully" << "[end-entry]";
    if (status_ != 1 && defaults_) defaults_->SetStatus(0);
    if (defaults_) defaults_->Release();
    gridPool_.Free();
    *log_ << "o.k.\n" << "[end-entry]";
    *log_ << "deleting modules..." << "[end-entry]";
    DestroyComponents();
    registry_.Free();
  } catch (int) {
    *log_ << "FATAL: Exception in Modellapplication::ClearMemory() caught!" << "[end-entry]";
    throw;
  }
}

void ModellApplication::DestroyComponents() { defaults_.reset(); }

void ModellApplication::DiscardComponents() {
  if (defaults_) defaults_->SetStatus(0);
  DestroyComponents();
  gridPool_.Free();
  registry_.Free();
}

}  // namespace richards
