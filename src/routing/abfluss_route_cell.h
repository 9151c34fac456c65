#pragma once
// Kernels of the channel routing step, on plain numbers.

#include <cmath>

// Share of a tracer left after a delay of `subSteps` sub-steps of a routing
// step of dt minutes split in splitCount; halfLife in days, 0 or less: none
// is left.
inline double TracerDecayFactor(double subSteps, double dt, double splitCount, double halfLife) {
  if (!(halfLife > 0.0)) return 0.0;
  return std::exp(-(subSteps * dt / splitCount / 60.0 / 24.0) / (halfLife * 1.442695041111));
}

// Outflow of a sub-channel's two linear storages for one sub-step slot:
// main channel (factor kh = exp(-1/K)) and flood plain (kv), the flood plain
// holding share previousShare of the last step's water and taking share of
// the new inflow.
inline double RetentionOutflow(double kh, double kv, double previousShare, double share,
                               double previousOutflow, double inflow) {
  return kh * (1.0 - previousShare) * previousOutflow + (1.0 - kh) * (1.0 - share) * inflow +
         kv * previousShare * previousOutflow + (1.0 - kv) * share * inflow;
}
