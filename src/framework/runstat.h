#pragma once
// Running statistics of cell values, kept by every model object and filled
// by the binary grid writer in the same order.

// One value of weight w into the running sums, as AddToStatistics adds it;
// floor is the threshold + 1. Kept apart so that whole rows are summed in
// registers.
inline void AccumulateStatistic(double value, double weight, double floor, double& count, double& sum,
                                double& sumOfSquares, double& minimum, double& maximum, bool& hasExtremes) {
  if (!(value > floor)) return;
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

// Weighted count, sum and sum of squares of the values above threshold + 1,
// and their minimum and maximum.
struct RunningStatistics {
  double count = 0.0, minimum = 0.0, maximum = 0.0, sum = 0.0, sumOfSquares = 0.0, threshold = 0.0;
  bool hasExtremes = false;  // a value has set minimum and maximum

  void Add(double value, double weight) {
    AccumulateStatistic(value, weight, threshold + 1.0, count, sum, sumOfSquares, minimum, maximum, hasExtremes);
  }
  // Adds values[first..last] one after the other, each with weights[c], or
  // with weight 1 when weights is null.
  void AddRange(const double* values, const double* weights, int first, int last) {
    const double floor = threshold + 1.0;
    double n = count, s = sum, s2 = sumOfSquares, lo = minimum, hi = maximum;
    bool seen = hasExtremes;
    if (weights != nullptr)
      for (int c = first; c <= last; ++c) AccumulateStatistic(values[c], weights[c], floor, n, s, s2, lo, hi, seen);
    else
      for (int c = first; c <= last; ++c) AccumulateStatistic(values[c], 1.0, floor, n, s, s2, lo, hi, seen);
    count = n, sum = s, sumOfSquares = s2, minimum = lo, maximum = hi, hasExtremes = seen;
  }
};
