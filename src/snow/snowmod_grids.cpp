// The snow model's grids and zone statistics tables.

#include "snow/snowmod.h"

void schneemodellklasse::CreateStatisticsTables(StatisticsRegistryEntry*, std::int32_t) {}
void schneemodellklasse::BindLanduseGrids() {}
void schneemodellklasse::BindMethodGrids() {}
void schneemodellklasse::RegisterSnowGrids() {}
