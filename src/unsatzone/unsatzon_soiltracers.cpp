// The solutes of the soil column in the row worker: each inner step takes
// the cell's tracer contents out of `concstor`, puts the water input's
// tracer on the surface, moves everything with the water of the step and
// books the contents and the runoff concentrations back into the grids.
//
// The surface (element 0 of a tracer column) holds the tracer of the water
// that reaches the soil top in the inner step: what infiltrates and what
// stays as infiltration excess. Its concentration is that of the water
// input ("concflux_tracer_%d_..." of the interception, snow, irrigation or
// input) mixed with the silting-up model's runoff by their amounts; a
// non-evaporating tracer holds it as the load of that water (concentration
// times mm), an evaporating one as the concentration. Macropore water and
// water a pond keeps enter the soil without tracer. What the surface holds
// after the transport leaves with the direct runoff.

#include <algorithm>
#include <cmath>

#include "unsatzone/richards.h"
#include "unsatzone/rowworker.h"
#include "unsatzone/soiltracers.h"
#include "unsatzone/unsatzon.h"

namespace {

struct ReportContext {
  unsatzonmodellklasse* model;
  int row, column, tracer;
};

}  // namespace

void unsatzonmodellklasse::TransportLayerTracers(int row, int column, int g, double** M, double** M0, double E,
                                                 double dt, double /*c: dt * 1000*/, const double* q,
                                                 const double* theta, const double* B, const double* U,
                                                 const double* G, const double* R, const double* theta0,
                                                 const double* thetaSat, double* A, const double* d,
                                                 const double* I, const double* Dg, double* f, double* Is,
                                                 double* Ds, double* Rs, double* qs, double* Wb, double* Wx,
                                                 const double* Cr, double Hd, double It) {
  const int n = soilLayerCount_;
  const int T = tracerCount_;
  if (n >= 0 && T >= 1)
    for (int t = 1; t <= T; ++t) std::copy(M[t], M[t] + n + 1, M0[t]);
  const soiltracers::Water water{n, q, theta, theta0, thetaSat, d, B, I, U, Dg, G, R};
  const soiltracers::Fractions fractions{A, f, Is, Ds, Rs, qs};
  const int K = soiltracers::ActiveRange(water, std::max(g, 1));
  soiltracers::OutflowFractions(water, K, dt, fractions);
  if (T < 1) return;

  soiltracers::Cell cell;
  cell.g = g;
  cell.dt = dt;
  cell.exfiltration = E;
  cell.directFlow = Hd;
  cell.interflow = It;
  cell.baseflow = baseflow_[row][column];
  cell.coupled = couplingFlag_ != 0;
  cell.aquiferThickness = aquiferThickness_ != nullptr ? aquiferThickness_[row][column] : 0.0;
  // The floating-point flag is only read here: it changes when a trap was
  // taken, and then the report runs one thread at a time.
  const auto report = [](void* context, int layer, const soiltracers::LayerLoads& loads) {
    auto* where = static_cast<ReportContext*>(context);
    if (where->model->FloatingPointErrorFlag() == 0) return;
#pragma omp critical(DiagnosticsLog)
    where->model->ReportFloatingPointError(where->row, where->column, layer, where->tracer, loads.in, loads.out,
                                           loads.interflow, loads.baseflow, loads.river);
  };
  const double subStep = timeStep_ * 60.0 / std::max(subStepCount_, 1);
  for (int t = 1; t <= T; ++t) {
    const TracerRecord& record = tracers_[static_cast<std::size_t>(t)];
    const TracerDescriptor& descriptor = tracerDescriptors_[t];
    soiltracers::Tracer tracer;
    tracer.evaporating = descriptor.evaporating == 1;
    tracer.maxConc = descriptor.max_conc;
    tracer.riverConc = Cr != nullptr ? Cr[t] : 0.0;
    double* aquifer = cell.coupled && record.groundwaterLayer1 != nullptr ? &record.groundwaterLayer1[row][column]
                                                                          : nullptr;
    ReportContext context{this, row, column, t};
    const soiltracers::Sums sums =
        soiltracers::TransportTracer(water, fractions, cell, tracer, K, M[t], M0[t], aquifer, report, &context);
    if (record.interflowConcentration != nullptr) record.interflowConcentration[row][column] = sums.interflow;
    Wb[t] = sums.baseflow;
    Wx[t] = sums.river;
  }
  // The factor is the sub-step's; a sub-step of several inner steps takes
  // its share in each, so that the tracer halves once per half-life.
  for (int t = 1; t <= T; ++t) {
    const TracerRecord& record = tracers_[static_cast<std::size_t>(t)];
    if (tracerDescriptors_[t].radioactive != 1 || !(record.decayFactor > 0.0)) continue;
    const double factor = std::pow(record.decayFactor, dt / subStep);
    for (int j = 0; j <= n; ++j) M[t][j] *= factor;
  }
}

void unsatzonmodellklasse::TransportColumnSolutes(const CellStep& step, RowWork& work, double exfiltration,
                                                  double excess) {
  using W = soiltracers::Work;
  const int r = step.row, c = step.column, n = soilLayerCount_, T = tracerCount_;
  const richards::Column& col = *step.soil;
  soiltracers::Work& tw = work.tracers;
  const double dt = step.dt, mm = dt * 1000.0;

  double* U = tw.Array(W::kFilling);
  double* Dg = tw.Array(W::kDraining);
  double* G = tw.Array(W::kRiverIn);
  double* R = tw.Array(W::kRiverOut);
  // The river's rates of the last pass, apart from the base flow's.
  const bool river = groundwaterActive_ && interactionParameter_ >= 1;
  const double* riverIn = work.column.RiverInflow();
  const double* riverOut = work.column.RiverOutflow();
  for (int j = 1; j <= n; ++j) {
    G[j] = river ? riverIn[j] : 0.0;
    R[j] = river ? riverOut[j] : 0.0;
  }
  // The surface has water at the start of the step only under snow layers.
  double* theta0 = tw.Array(W::kTheta0);
  theta0[0] = step.cell->topIndex < 0 ? col.theta0[0] : 0.0;
  for (int j = 1; j <= n; ++j) theta0[j] = col.theta0[j];

  const soilfeed::Grids& feed = rowGrids_->feed;
  const double share = static_cast<double>(std::max(subStepCount_, 1)) * step.innerSteps;
  const double input = std::max(feed.waterInput[r][c] / share, 0.0);
  const double sealed = feed.sealedRunoff != nullptr ? std::max(feed.sealedRunoff[r][c] / share, 0.0) : 0.0;
  const double Hd = excess / mm;
  // Water at the soil top in the step, mm: the excess and the infiltration.
  const double surfaceWater = excess + std::max(-col.flux[0], 0.0) * mm;
  double interflow = 0.0;
  for (int j = 1; j <= n; ++j) interflow += col.interflow[j];
  const double interflowBefore = rowGrids_->interflow[r][c];

  double** M = tw.Amounts();
  double* qiBefore = tw.Tracers(W::kInterflowBefore);
  for (int t = 1; t <= T; ++t) {
    TracerRecord& record = tracers_[static_cast<std::size_t>(t)];
    if (step.innerStep == 1) {
      if (record.directRunoffConcentration != nullptr) record.directRunoffConcentration[r][c] = 0.0;
      if (record.interflowConcentration != nullptr) record.interflowConcentration[r][c] = 0.0;
    }
    qiBefore[t] = record.interflowConcentration != nullptr ? record.interflowConcentration[r][c] : 0.0;
    const double* stored = record.storage[r][c];
    for (int j = 1; j <= n; ++j) M[t][j] = stored[j];
    const double cin = record.inputFlux != nullptr ? record.inputFlux[r][c] : 0.0;
    const double csu = record.siltingUpFlux != nullptr ? record.siltingUpFlux[r][c] : 0.0;
    const double amount = input + sealed;
    const double concentration = amount > 0.0 ? (cin * input + csu * sealed) / amount : 0.0;
    M[t][0] = tracerDescriptors_[t].evaporating == 1 ? concentration : concentration * surfaceWater;
  }

  const int g = std::max(static_cast<int>(groundwaterLevel_[r][c]), 1);
  TransportLayerTracers(r, c, g, M, tw.StartAmounts(), exfiltration, dt, mm, col.flux.Indexed(),
                        col.theta.Indexed(), col.bottoms.Indexed(), U, G, R, theta0, col.thetaMax.Indexed(),
                        tw.Array(W::kAvailable), col.thickness.Indexed(), col.interflow.Indexed(), Dg,
                        tw.Array(W::kFraction), tw.Array(W::kInterflow), tw.Array(W::kScaledDraining),
                        tw.Array(W::kScaledRiverOut), tw.Array(W::kScaledFlux), tw.Tracers(W::kBaseflow), tw.Tracers(W::kRiver),
                        work.column.TracerConcentrations(), Hd, interflow);

  for (int t = 1; t <= T; ++t) {
    TracerRecord& record = tracers_[static_cast<std::size_t>(t)];
    const bool evaporating = tracerDescriptors_[t].evaporating == 1;
    double* stored = record.storage[r][c];
    for (int j = 1; j <= n; ++j) stored[j] = M[t][j];
    // The sub-step's runoff: loads add up; concentrations mix by water.
    if (double** qi = record.interflowConcentration; qi != nullptr && !evaporating) {
      qi[r][c] += qiBefore[t];
    } else if (qi != nullptr) {
      const double now = interflow * mm, total = interflowBefore + now;
      qi[r][c] = total > 0.0 ? (qiBefore[t] * interflowBefore + qi[r][c] * now) / total : 0.0;
    }
    if (double** qd = record.directRunoffConcentration; qd != nullptr) {
      if (!evaporating)
        qd[r][c] += M[t][0];
      else if (excess > 0.0)
        qd[r][c] = M[t][0];
    }
  }
}
