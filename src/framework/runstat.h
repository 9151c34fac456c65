#pragma once
// Running statistics of cell values, kept by every model object and filled
// by the binary grid writer in the same order.

// Weighted count, sum and sum of squares of the values above threshold + 1,
// and their minimum and maximum.
struct RunningStatistics {
  double count = 0.0, minimum = 0.0, maximum = 0.0, sum = 0.0, sumOfSquares = 0.0, threshold = 0.0;
  bool hasExtremes = false;  // a value has set minimum and maximum

  void Add(double value, double weight) {
    if (!(value > threshold + 1.0)) return;
    count += weight;
    sum += value * weight;
    sumOfSquares += value * value * weight;
    // Grid writers pass cell areas as weights, so the weight total says
    // nothing about which value came first.
    if (!(weight > 0.0)) return;
    if (!hasExtremes) {
      minimum = maximum = value;
      hasExtremes = true;
    } else if (value < minimum) {
      minimum = value;
    } else if (value > maximum) {
      maximum = value;
    }
  }
};
