#pragma once
// One zone of a zone table: five doubles, in this order, exchanged between
// processes as plain arrays of doubles (fields 1, 2 and 5 are sums that the
// processes combine; 3 and 4 describe the zone).

struct ZoneRecord {
  double weightSum = 0.0;
  double valueSum = 0.0;
  double code = 0.0;
  double relativeArea = 0.0;
  double factorWeightedSum = 0.0;
};
static_assert(sizeof(ZoneRecord) == 5 * sizeof(double), "zone records travel as five doubles");
