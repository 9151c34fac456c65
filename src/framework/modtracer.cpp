#include "framework/teilmod.h"

// The module's tracer grids and statistics tables are not built yet: the
// set-up keeps the count and the shared rows so the module knows its tracers.
void teilmodellklasse::InitModuleTracers(std::int32_t& err, std::int32_t count, TracerDescriptor* rows,
                                         StatisticsRegistryEntry* /*registry*/,
                                         std::int32_t /*capacity*/) {
  err = 0;
  tracerCount_ = count;
  if (count <= 0) return;
  tracerRows_ = rows;
}

void teilmodellklasse::ReleaseTracerGrids() {}
