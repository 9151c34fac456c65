#pragma once
// The row worker's soil column with the river exchange of the unsaturated
// zone: every conductivity pass asks the module for the column's bed
// drainage and river infiltration.

#include <vector>

#include "unsatzone/richards.h"

class unsatzonmodellklasse;

class RiverExchangeColumn : public richards::Column {
 public:
  RiverExchangeColumn(const richards::Settings& settings, unsatzonmodellklasse& model);
  int soilType = 0;  // entry of the soil table of the cell in work
  // Of the river water that infiltrated last, per tracer 1..9.
  const double* TracerConcentrations() const { return tracerConcentrations_.data(); }

 protected:
  void RiverSoilExchange(const richards::Cell& cell, double dt, double& exfiltration,
                         double& riverInfiltration) override;

 private:
  unsatzonmodellklasse& model_;
  std::vector<double> tracerConcentrations_;  // per tracer 1..9 of the infiltrating river water
};
