#include <cmath>

#include "framework/modelobj.h"

namespace {

constexpr double kNoStatistic = -9999.0;

}  // namespace

void modelobject::ResetStatistics(double threshold) {
  statThreshold_ = threshold;
  statCount_ = statMinimum_ = statMaximum_ = statSum_ = statSumOfSquares_ = 0.0;
  statHasExtremes_ = false;
}

void modelobject::AddToStatistics(double value, double weight) {
  if (!(value > statThreshold_ + 1.0)) return;
  statCount_ += weight;
  statSum_ += value * weight;
  statSumOfSquares_ += value * value * weight;
  // Grid writers pass cell areas as weights, so the weight total says nothing
  // about which value came first.
  if (!(weight > 0.0)) return;
  if (!statHasExtremes_) {
    statMinimum_ = statMaximum_ = value;
    statHasExtremes_ = true;
  } else if (value < statMinimum_) {
    statMinimum_ = value;
  } else if (value > statMaximum_) {
    statMaximum_ = value;
  }
}

void modelobject::GetStatistics(double& count, double& minimum, double& maximum, double& sum,
                                double& mean, double& standardDeviation) const {
  count = statCount_;
  minimum = statMinimum_;
  maximum = statMaximum_;
  sum = statSum_;
  mean = count > 0.0 ? sum / count : kNoStatistic;
  if (count > 2.0) {
    const double variance = (statSumOfSquares_ - sum * sum / count) / (count - 1.0);
    standardDeviation = variance > 0.0 ? std::sqrt(variance) : variance;
  } else {
    standardDeviation = kNoStatistic;
  }
}
