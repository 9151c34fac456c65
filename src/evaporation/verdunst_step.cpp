// The potential evapotranspiration of a step.

#include "evaporation/verdunst.h"

void verdunstungsmodellklasse::CalcPotentialET(std::int64_t, std::int64_t, std::int64_t, std::int64_t,
                                               std::int64_t) {}
