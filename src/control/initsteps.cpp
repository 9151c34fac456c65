// `defaultini::RunDefaultsInitStep`: the staged initialisation, one step per
// call. The steps after the preprocessor come with the readers and grid
// builders they call.

#include "control/defltuzr.h"

#include "framework/diaglog.h"
#include "framework/exchange.h"

std::int32_t defaultini::RunDefaultsInitStep(bool& done) {
  done = false;
  switch (stepCounter_) {
    case 0: {
      // Process 0 writes the expanded copy; every process then reads it.
      expandedName_ = controlFileName_;
      if (exchange::Rank() == 0) {
        CompileControlFileSymbols(*expandedName_, controlFileName_);
        *expandedName_ = controlFileName_;
      } else {
        *expandedName_ += ".intern";
        controlFileName_ = *expandedName_;
      }
      exchange::Barrier();
      ReadOutputSettings();
      minToIntEndHours_ = minToIntEndMinutes_ / 60.0;
      break;
    }
    default:
      NotAvailable("RunDefaultsInitStep (steps 1 to 22)");
  }
  return ++stepCounter_;
}

void defaultini::ReadSpinUp(std::int32_t&, std::int32_t&, std::int32_t&, HruList&) {
  NotAvailable("ReadSpinUp");
}
