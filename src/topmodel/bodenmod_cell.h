#pragma once
// The cell kernel of the TOPMODEL soil step: plain numbers in, plain numbers
// out. Depths in mm, flows in mm per step, shares as fractions of 1.

// The state of one cell, carried from step to step.
struct TopmodelCellState {
  double deficit = 0.0;             // SD, local saturation deficit (recomputed each step)
  double rootZone = 0.0;            // SB, filling of the usable field capacity
  double drainageStore = 0.0;       // SUZ
  double interflowStore = 0.0;      // SIF
  double inactiveMoisture = 0.0;    // SBia, filling of the inactive store
  double inactiveCapacity = 0.0;    // nFKia, capacity of the inactive store
  double saturatedPartition = 0.0;  // SSP
  double rootZoneOld = 0.0;         // SBold, SB after the previous step's input
};

// What the cell reads besides its state.
struct TopmodelCellInput {
  double deficitMean = 0.0;       // SD mean of the subbasin
  double topographic = 0.0;       // m (lambda - lambda mean), mm
  double rootDepth = 0.0;         // m
  double fillablePorosity = 0.0;  // n_a of the soil type
  double fieldCapacity = 0.0;     // nFK
  double conductivity = 0.0;      // K, mm per step
  double waterInput = 0.0;        // P
  bool snowCover = false;         // solid snow storage above 10 mm
  double infiltrationExcess = 0.0;
};

// The subbasin's parameters as stored at set-up.
struct TopmodelCellParameters {
  double m = 0.0;               // mm
  double kkorr = 0.0;
  double shMax = 0.0;           // mm
  double interflowFactor = 0.0; // exp(-dt / k_ELS_QI)
  double pGrenz = 0.0;          // per step
  double rRueck = 0.0;
  double qdSnow = 0.0;
  double alpha = 0.0;           // per step
  bool delayedBaseFlow = false; // method 2
};

struct TopmodelCellFlows {
  double snowShare = 0.0;  // P_snow, taken off the water input
  double interflow = 0.0;  // QI
  double directFlow = 0.0; // QD_c
  double drainage = 0.0;   // Dr to the saturated zone
  double recharge = 0.0;   // delayed base-flow recharge R (method 2)
  bool noRootZone = false; // nFK <= 0: the cell has no root-zone store
};

// One step of a cell that is neither lake nor glacier.
TopmodelCellFlows TopmodelCellStep(TopmodelCellState& cell, const TopmodelCellInput& in,
                                   const TopmodelCellParameters& p);

// Infinite-slope factor of safety (SINMAP form): -1 where the slope, the
// depth or the density leave it undefined.
double FactorOfSafety(double deficit,           // SD, mm
                      double fillablePorosity,  // n_a
                      double soilDepth,         // D, m
                      double density,           // wet soil density, kg/m3
                      double cohesion,          // root plus soil cohesion, N/m2
                      double frictionAngle,     // radians
                      double slopeDegrees);
