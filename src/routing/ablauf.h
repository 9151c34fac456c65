#pragma once
// `AL_class`: one abstraction of a routing element. What the element calls;
// the abstraction rules fill in the bodies.

#include <cstdint>

#include "framework/modelobj.h"

class AL_class {
 public:
  virtual ~AL_class() = default;
  // After the element's area was corrected to the zone grid: the minimum flow
  // and the largest abstraction (mm per step over the area) are scaled by
  // factor, the area becomes area.
  virtual void RescaleToArea(double factor, double area);
  // The water abstracted in the step, mm over the element's area; may change
  // the step's abstraction total and the water still available (mm).
  virtual double ComputeAblauf(double** routed, double& abstractionTotal, double& available,
                               const ModelDate& date);
  // Keeps one output row: the amount (mm) and the hand-over values (m3/s,
  // then concentrations).
  virtual void BufferAblaufRow(const ModelDate& date, double amount, const double* handOver);
  // Writes the buffered output rows.
  virtual void FlushAblaufBuffer();

  std::int32_t modus = 0;  // 3 and 6 feed an intern inflow; 8 is driven by the reservoir
  double value = 0.0;      // m3/s a reservoir-driven abstraction hands on
  double Qmin = 0.0;       // mm per step
  double Qmax = 0.0;       // mm per step
  double area = 0.0;       // km2
};
