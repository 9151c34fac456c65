#pragma once
// `AL_class`: one abstraction of a routing element. Only what the element
// needs before the abstractions are modelled.

#include <cstdint>

class AL_class {
 public:
  virtual ~AL_class() = default;
  // After the element's area was corrected to the zone grid: the minimum flow
  // and the largest abstraction (mm per step over the area) are scaled by
  // factor, the area becomes area.
  virtual void RescaleToArea(double factor, double area);
  // Writes the buffered output rows.
  virtual void FlushAblaufBuffer();

  double Qmin = 0.0;  // mm per step
  double Qmax = 0.0;  // mm per step
  double area = 0.0;  // km2
};
