#pragma once
// `SP_class`: one reservoir of a routing element. What the element calls; the
// reservoir model fills in the bodies.

#include <cstdint>
#include <memory>
#include <vector>

#include "framework/modelobj.h"
#include "routing/ablauf.h"

// Flag per routing subbasin code: a set flag means the subbasin's channel is
// hydraulically connected to a reservoir and is not routed.
using HydraulicConnectionTable = std::vector<std::int32_t>;

class SP_class {
 public:
  virtual ~SP_class() = default;
  // One routing step of the reservoir. inflow: m3/s, then concentrations;
  // irrigationVolume and abstractionVolume in m3 taken in the step.
  virtual void SpeicherTimestep(double*** delayLines, double** routed, const double* inflow,
                                std::vector<std::unique_ptr<AL_class>>& abstractions, double dt,
                                double irrigationVolume, double abstractionVolume, const ModelDate& date);
  // Writes the row of the step.
  virtual void WriteSpeicherRow(const ModelDate& date);
  // Writes the buffered rows.
  virtual void FlushSpeicher();

  double volume = 0.0;   // m3
  double outflow = 0.0;  // m3/s
  std::vector<double> concentrations;  // per tracer index 1..T (entry 0 unused)
};
