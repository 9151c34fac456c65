#pragma once
// The row worker's soil column with the river exchange of the unsaturated
// zone: every conductivity pass asks the module for the column's bed
// drainage and river infiltration, which come on top of the withdrawals and
// base-flow exchange the row worker set for the inner step.

#include <vector>

#include "unsatzone/richards.h"

class unsatzonmodellklasse;

class RiverExchangeColumn : public richards::Column {
 public:
  RiverExchangeColumn(const richards::Settings& settings, unsatzonmodellklasse& model);
  int soilType = 0;  // entry of the soil table of the cell in work
  // Of the river water that infiltrated last, per tracer 1..9.
  const double* TracerConcentrations() const { return tracerConcentrations_.data(); }
  // The river's shares of gain and loss of the last pass (m/s per layer
  // 1..n): river infiltration and bed drainage.
  const double* RiverInflow() const { return riverGain_.data() + first_; }
  const double* RiverOutflow() const { return riverLoss_.data() + first_; }

  void StartInnerStep(const richards::Cell& cell) override;

 protected:
  void RiverSoilExchange(const richards::Cell& cell, double dt, double& exfiltration,
                         double& riverInfiltration) override;
  double* RiverGain() override { return riverGain_.data() + first_; }
  double* RiverLoss() override { return riverLoss_.data() + first_; }

 private:
  unsatzonmodellklasse& model_;
  std::vector<double> tracerConcentrations_;  // per tracer 1..9 of the infiltrating river water
  // Over the column indices -N .. n + 1 (element first_ + j for index j): the
  // river's rates, and the row worker's gain and loss of the soil layers as
  // they stood before the first pass of the inner step.
  std::size_t first_ = 0;
  std::vector<double> riverGain_, riverLoss_, stepGain_, stepLoss_;
  bool stepRatesKept_ = false;
};
