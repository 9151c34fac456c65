// Coupling with an external model around a time step: the waiting for the
// synchronisation file before the step and the answer after it.

#include "app/modapuzr.h"

namespace richards {

void ModellApplication::SynchroniseWithCoupledModel() {}

void ModellApplication::WriteCouplingOutput() {}

}  // namespace richards
