#pragma once
// What the soil columns made of the groundwater model's last hand-over
// ("baseflow"), per cell of the held rows, indexed as the pool's grids. The
// unsaturated zone owns and writes it in every sub-step while the
// groundwater model is on; the groundwater model books it in its budget in
// the same sub-step and clears the cells it has booked.

struct SoilGroundwaterExchange {
  // mm of the sub-step: the part of the hand-over that the column did not
  // give (it holds nothing above field capacity), and the water pumped from
  // the column's groundwater for irrigation.
  double** notGiven = nullptr;
  double** pumped = nullptr;
};
