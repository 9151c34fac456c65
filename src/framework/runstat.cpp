/*
 * Resets, feeds and reads out the running sums of the model object. Mean and deviation are derived
 * from the sums at each request, so reading changes nothing and adding can go on afterwards.
 */
#include <cmath>

#include "framework/modelobj.h"

namespace {

constexpr double kNoStatistic = -9999.0;

}  // namespace

void modelobject::ResetStatistics(double threshold) { statistics_ = RunningStatistics{0.0, 0.0, 0.0, 0.0, 0.0, threshold}; }

void modelobject::AddToStatistics(double value, double weight) { statistics_.Add(value, weight); }

void modelobject::GetStatistics(double& count, double& minimum, double& maximum, double& sum,
                                double& mean, double& standardDeviation) const {
  count = statistics_.count;
  minimum = statistics_.minimum;
  maximum = statistics_.maximum;
  sum = statistics_.sum;
  mean = count > 0.0 ? sum / count : kNoStatistic;
  if (count > 2.0) {
    // The values 2, 3 and 4 of weight 1 give (29 - 81 / 3) / 2 = 1.
    const double variance = (statistics_.sumOfSquares - sum * sum / count) / (count - 1.0);
    standardDeviation = variance > 0.0 ? std::sqrt(variance) : variance;
  } else {
    standardDeviation = kNoStatistic;
  }
}
