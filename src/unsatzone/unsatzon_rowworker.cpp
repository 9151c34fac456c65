// The row worker of a sub-step: every selected cell of a row takes its
// column out of the state stacks, runs its inner steps (surface budget,
// root water uptake, base flow, Richards iteration, groundwater table and
// recharge) and goes back with its results in the grids of the sub-step.

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <string>

#include "control/derived.h"
#include "framework/diaglog.h"
#include "framework/exchange.h"
#include "framework/gridpool.h"
#include "tables/irrigtab.h"
#include "tables/soilrecord.h"
#include "unsatzone/rowworker.h"
#include "unsatzone/snowlayers.h"
#include "unsatzone/unsatzon.h"

namespace {

constexpr int kInvalidRiverLink = 199;
constexpr int kCloseAfterDumpCode = 199;
constexpr int kWorkArrayAllocation = 81;
// Excess ice (mm) over its density gives the pore volume it takes (m).
constexpr double kIceDensityShare = 0.918;
// Depth code of IntegrateColumnRange for the whole column.
constexpr double kWholeColumn = 9999.0;

}  // namespace

void unsatzonmodellklasse::BindRowWorkerGrids() {
  if (rowGrids_) return;
  auto grids = std::make_unique<RowGrids>();
  GridPoolEntry* pool = GridPoolArray();
  const auto required = [&](const char* name) { return pool[RequireGrid(name)].data; };
  grids->soilTypes = required("soil_types");
  grids->slopeRadians = required("tangens_beta");
  grids->downwardFlux = pool[RequireGrid("q_down")].stack;
  grids->sb2 = required("SB_2_grid");
  grids->root = required("ROOTgrid");
  grids->meanSuction = required("MeanThetaInRootZone");
  if (permafrostThawDepthSlot_ > 0) grids->thawDepth = pool[permafrostThawDepthSlot_].data;
  if (clayParameter_ == 1) grids->clayDepth = required("clay_depth");
  if (drainageParameter_ == 1) {
    grids->drainageDistance = required("drainage_distance");
    grids->drainageLevel = required("drainage_level");
    grids->drainage = required("drainage_flow");
  }
  grids->directflow = required("directflow");
  grids->interflow = required("interflow");
  grids->recharge = required("groundwater_recharge");
  grids->percolation = required("Percolation");
  grids->capillaryRise = required("Capillar_Uprise");
  if (moduleMethod_ == 3) grids->innerSteps = required("number_of_substeps");
  grids->riverInfiltration = riverInfiltration_.grid;
  grids->riverExfiltration = riverExfiltration_.grid;
  if (irrigationTable_ != nullptr) {
    const auto optional = [&](const char* name) -> double** {
      const int slot = FindGrid(name, true);
      return slot != 0 ? pool[slot].data : nullptr;
    };
    grids->irrigation = optional("irrigation_amounts");
    grids->irrigationCodes = optional("irrigation_codes");
  }
  if (groundwaterActive_) grids->groundwater = groundwaterExchange_;
  BindSoilFeedGrids(grids->feed, grids->options);
  rowGrids_ = std::move(grids);
  if (heat_.on > 0 && soilTemperature_ != nullptr) BindHeatGrids();
}

void unsatzonmodellklasse::RunRowWorkers(const StepDate& date, std::int32_t subStep, int firstRow, int lastRow,
                                         bool skipSentLinkCells) {
  BindRowWorkerGrids();
  PrepareControlPointRows();
  if (dumpMode_ != 0) PrepareColumnDumps();
  const auto [heldFirst, heldLast] = HeldRows();
  sentCells_.clear();
  if (skipSentLinkCells && riverLinks_.sendLists != nullptr) {
    const auto width = static_cast<std::size_t>(ncols_ + 1);
    sentCells_.assign(static_cast<std::size_t>(heldLast - heldFirst + 1) * width, 0);
    for (const auto& cells : *riverLinks_.sendLists)
      for (const RiverLinkCell& cell : cells)
        if (cell.regionProcess == processNumber_ && cell.row >= heldFirst && cell.row <= heldLast &&
            cell.column >= 1 && cell.column <= ncols_)
          sentCells_[static_cast<std::size_t>(cell.row - heldFirst) * width + static_cast<std::size_t>(cell.column)] = 1;
  }

  RowLoop shared;
  shared.date = date;
  shared.subStep = subStep;
  shared.melt.Reset(firstRow, lastRow);
  const richards::Settings settings = RichardsSettings();
  const int landuseLayers = landuseLayerCount_;
  const bool riverCells = TakesRiverWater();
  if (riverCells) {
    shared.pass = RowLoop::kOffTheRivers;
    PrepareReinfiltrationSums();
  }
  const auto threads = static_cast<std::size_t>(std::max(omp_get_max_threads(), 1));
  if (rowWorks_.size() < threads) rowWorks_.resize(threads);
  const int rowCount = std::max(lastRow - firstRow + 1, 0);
  OrderRowsByCost(firstRow, rowCount);
#pragma omp parallel
  {
    std::unique_ptr<RowWork>& work = rowWorks_[static_cast<std::size_t>(omp_get_thread_num())];
    if (work && !work->MadeFor(settings, landuseLayers, tracerCount_)) work.reset();
    if (!work) {
      try {
        work = std::make_unique<RowWork>(settings, landuseLayers, *this);
      } catch (const std::bad_alloc&) {
#pragma omp critical(DiagnosticsLog)
        log_ << "FATAL: memory allocation error in " << moduleName_ << " (column arrays of the row worker)"
             << "[end-entry]";
        shared.errors.Record(kWorkArrayAllocation);
      }
    }
#pragma omp for schedule(runtime)
    for (int k = 0; k < rowCount; ++k) {
      const int r = rowOrder_[static_cast<std::size_t>(k)];
      const double start = omp_get_wtime();
      if (work) UnsatRowWorker(shared, r, *work);
      rowSeconds_[static_cast<std::size_t>(r - firstRow)] = omp_get_wtime() - start;
    }
    // The end of the region waits for the river cells.
#pragma omp single nowait
    if (riverCells && work) {
      shared.pass = RowLoop::kRiverCells;
      for (int r = firstRow; r <= lastRow && !shared.errors.Failed(); ++r) UnsatRowWorker(shared, r, *work);
    }
  }
  subStepSnowMelt_ = shared.melt.Total();
  if (heat_.on > 0) ReportHeatSolveFault();
  const bool closeAfterDump = dumpMode_ != 0 && FinishColumnDumps();
  // A process ending the run aborts the others: none may go before every
  // process has written its dump files.
  if (dumpMode_ != 0) exchange::Barrier();
  shared.errors.Raise();
  if (closeAfterDump) throw kCloseAfterDumpCode;
}

// Rows differ in cost (cells, snow, frozen soil): the dearest rows of the
// last loop go out first, so that the loop ends on cheap rows instead of
// threads waiting for one that took a dear row last. A cell's results do
// not depend on the thread or the order, nor do the row sums.
void unsatzonmodellklasse::OrderRowsByCost(int firstRow, int rowCount) {
  const auto rows = static_cast<std::size_t>(rowCount);
  if (rowOrderFirst_ != firstRow || rowOrder_.size() != rows) {
    rowOrderFirst_ = firstRow;
    rowOrder_.resize(rows);
    rowSeconds_.assign(rows, 0.0);
    for (std::size_t k = 0; k < rows; ++k) rowOrder_[k] = firstRow + static_cast<int>(k);
    return;
  }
  // One thread takes every row anyway, best in the order of the grids.
  if (omp_get_max_threads() == 1) return;
  std::stable_sort(rowOrder_.begin(), rowOrder_.end(), [&](int a, int b) {
    return rowSeconds_[static_cast<std::size_t>(a - firstRow)] > rowSeconds_[static_cast<std::size_t>(b - firstRow)];
  });
}

void unsatzonmodellklasse::UnsatRowWorker(RowLoop& shared, int r, RowWork& work) {
  const RowGrids& g = *rowGrids_;
  const std::int32_t entries = std::max(soilTable_[0].code, 0);
  const bool ghostRow = r == firstOwnRow_ - 1;
  // The column ranges cover rows 1..nrows; a ghost row above them is worked
  // over every column, or over its river-link cells while they are swapped
  // in (columns 0..C - 1 in link order).
  const bool ranged = rowColumnRange_ != nullptr && r >= 1 && r <= nrows_;
  int firstColumn = ranged ? std::max(rowColumnRange_[r].first, 1) : 1;
  int lastColumn = ranged ? std::min(rowColumnRange_[r].last, ncols_) : ncols_;
  if (ghostRow && GhostColumns() > 0) {
    firstColumn = 0;
    lastColumn = GhostColumns() - 1;
  }
  const auto [heldFirst, heldLast] = HeldRows();
  for (int c = firstColumn; c <= lastColumn; ++c) {
    if (shared.errors.Failed()) return;
    if (!(soilZoneGrid_[r][c] > nodata_)) continue;
    const bool glacier = glacierGrid_ != nullptr && std::clamp(glacierGrid_[r][c], 0.0, 1.0) >= 1.0;
    if (responseUnitSwitch_ != 0 && masterResponseUnitGrid_ != nullptr && masterResponseUnitGrid_[r][c] == nodata_)
      continue;
    if (!ghostRow && processRegionGrid_ != nullptr && static_cast<int>(processRegionGrid_[r][c]) != processNumber_)
      continue;
    if (!ghostRow && !sentCells_.empty() && r >= heldFirst && r <= heldLast &&
        sentCells_[static_cast<std::size_t>(r - heldFirst) * static_cast<std::size_t>(ncols_ + 1) +
                   static_cast<std::size_t>(c)] != 0)
      continue;
    if (shared.pass != RowLoop::kEveryCell &&
        (riverLinkCodes_[r][c] > 0.0) != (shared.pass == RowLoop::kRiverCells))
      continue;
    if (glacier) {
      // No soil under the glacier: the sub-step's part of the rain and melt
      // runs off, for the surface routing that takes the cells' runoff.
      if (!ghostRow && !glacierSnowCover_) {
        g.directflow[r][c] = g.feed.waterInput[r][c] / std::max(subStepCount_, 1);
        g.interflow[r][c] = 0.0;
      }
      continue;
    }
    const std::int32_t entry = EntryIndexOf(g.soilTypes[r][c], entries);
    if (entry == 0) continue;
    AdvanceCell(shared, r, c, entry, work);
  }
}

double unsatzonmodellklasse::GroundwaterIrrigation(int r, int c) const {
  const RowGrids& g = *rowGrids_;
  if (g.irrigation == nullptr || g.irrigationCodes == nullptr || g.irrigationCodes[r][c] == nodata_) return 0.0;
  const std::int32_t entry = EntryIndexOf(g.irrigationCodes[r][c], std::max(irrigationTable_[0].code, 0));
  if (entry == 0 || irrigationTable_[entry].origin != 1) return 0.0;
  return std::max(g.irrigation[r][c], 0.0);
}

bool unsatzonmodellklasse::AdvanceCell(RowLoop& shared, int r, int c, int soilType, RowWork& work) {
  const RowGrids& g = *rowGrids_;
  const SoilRecord& soil = soilTable_[soilType];
  const int n = soilLayerCount_;
  richards::Column& col = work.column;
  work.column.soilType = soilType;
  const double nodata = nodata_;

  // Set-up: the results of the sub-step start from 0.
  for (double** grid : {g.directflow, g.interflow, g.recharge, g.percolation, g.capillaryRise, g.drainage,
                        g.innerSteps, g.riverInfiltration, g.riverExfiltration, g.feed.macropore, g.feed.excess,
                        g.feed.infiltration})
    if (grid != nullptr) grid[r][c] = 0.0;
  // The pond's ways out are the whole step's, for the lakes.
  if (shared.subStep <= 1)
    for (double** grid : {g.feed.pondTranspiration, g.feed.pondSeepage, g.feed.pondOverflow})
      if (grid != nullptr) grid[r][c] = 0.0;
  const int s = SubbasinOf(r, c);

  richards::Cell cell;
  cell.soil = &soil;
  cell.row = r;
  cell.column = c;
  cell.channelDensity = subbasins_.channelDensity[static_cast<std::size_t>(s)];
  cell.tanBeta = g.slopeRadians[r][c];
  cell.cellsize = cellsize_;
  cell.drainage = g.drainageDistance != nullptr;
  if (cell.drainage) {
    cell.drainageDistance = g.drainageDistance[r][c];
    cell.drainageLayer = static_cast<int>(g.drainageLevel[r][c]);
  }
  if (g.thawDepth != nullptr && g.thawDepth[r][c] > nodata) {
    cell.permafrost = true;
    cell.thawDepth = g.thawDepth[r][c];
  }
  if (excessIce_ != nullptr) cell.excessIce = excessIce_[r][c];

  // The column out of the stacks.
  const double* geodetic = geodeticHeads_[r][c];
  const double* theta = theta_[r][c];
  const double* heads = hydraulicHeads_[r][c];
  col.bottoms[0] = geodetic[0];
  col.heads[0] = heads[0];
  col.theta[0] = theta[0];
  for (int j = 1; j <= n; ++j) {
    const auto k = static_cast<std::size_t>(j);
    col.thickness[j] = soil.thickness[k];
    col.bottoms[j] = geodetic[j];
    col.theta[j] = theta[j];
    col.heads[j] = heads[j];
    col.thetaResLocal[j] = col.thetaSatLocal[j] = -1.0;
    col.thetaMax[j] = soil.theta_sat[k];
    col.thetaMin[j] = soil.theta_res[k];
  }
  if (arcVeg_.on > 0 && excessIce_ != nullptr) {
    // Excess ice takes its volume out of the pore space of the layer.
    for (int j = 1; j <= n; ++j) {
      const double e = excessIce_[r][c][j];
      if (e == nodata && !soil.isArcVegType) continue;
      const double ice = e == nodata ? 0.0 : e;
      const auto k = static_cast<std::size_t>(j);
      const double d = std::max(col.bottoms[j - 1] - col.bottoms[j], soil.thickness[k]);
      const double share = (d - ice / kIceDensityShare / 1000.0) / d;
      col.thickness[j] = d;
      col.thetaMin[j] = col.thetaResLocal[j] = soil.theta_res[k] * share;
      col.thetaMax[j] = col.thetaSatLocal[j] = soil.theta_sat[k] * share + ice / 1000.0 / d;
    }
  }
  if (g.clayDepth != nullptr) {
    double depth = 0.0;
    for (int j = 1; j <= n; ++j) {
      depth += col.thickness[j];
      if (depth >= g.clayDepth[r][c]) {
        cell.clayLayer = j;
        break;
      }
    }
  }

  // Heat runs where the column state carries temperatures.
  const bool heatColumn = heat_.on > 0 && soilTemperature_ != nullptr;
  col.useLiquid = false;
  const bool snowColumn = heatColumn && SnowColumnOn();
  if (snowColumn) {
    cell.snow = &snow_.types[1];
    cell.topIndex = LoadSnowColumn(r, c, col, work.heat, work.snow.data());
  }
  if (heatColumn && !BeginColumnHeat(shared, r, c, soilType, cell.topIndex, col, work.heat)) return false;

  // Inner steps.
  const double subStepSeconds = timeStep_ * 60.0 / std::max(subStepCount_, 1);
  const bool withInput = g.feed.waterInput[r][c] != 0.0;
  const int startLevel = static_cast<int>(groundwaterLevel_[r][c]);
  int nw = moduleMethod_ == 3 ? rowworker::DynamicInnerSteps(soil, col, startLevel, withInput, subStepSeconds,
                                                              minimumDynamicStep_)
                              : 1;
  if (heatColumn) nw = CoupleHeatSteps(work.heat, nw, subStepSeconds);
  if (g.innerSteps != nullptr) g.innerSteps[r][c] = nw;
  const double dt = subStepSeconds / nw;
  const double f = dt * 1000.0;

  soilfeed::CellStep feedStep;
  feedStep.row = r;
  feedStep.column = c;
  feedStep.soil = &soil;
  feedStep.snowRunoffFraction = subbasins_.snowRunoffFraction[static_cast<std::size_t>(s)];
  feedStep.innerSteps = nw;
  feedStep.dt = dt;
  feedStep.deepestTaker = n;

  CellStep hook;
  hook.row = r;
  hook.column = c;
  hook.soilType = soilType;
  hook.innerSteps = nw;
  hook.dt = dt;
  hook.soil = &col;
  hook.cell = &cell;
  hook.date = &shared.date;
  hook.heat = heatColumn ? &work.heat : nullptr;
  hook.subStep = shared.subStep;
  // A link cell in the ghost row is the control point when its own cell is.
  const bool ghostCell = GhostColumns() > 0 && r == firstOwnRow_ - 1;
  const bool pointCell = ghostCell ? controlRow_ == reinfiltration_.cells[static_cast<std::size_t>(c)].row &&
                                         controlColumn_ == reinfiltration_.cells[static_cast<std::size_t>(c)].column
                                   : controlRow_ == r && controlColumn_ == c;
  hook.snowLayers = snowColumn ? work.snow.data() : nullptr;

  const bool baseflowFromTable = !groundwaterActive_ && !externalGroundwaterTable_;
  const double baseflowReduction = subbasins_.baseflowReduction[static_cast<std::size_t>(s)];
  const double inverseKelsqlat = subbasins_.kelsqlat[static_cast<std::size_t>(s)];
  double rootDepth = 0.0;
  double baseflowOfInnerSteps = 0.0;
  // The groundwater's hand-over (m/s) and what the column did not give of
  // it or pumped for irrigation over the sub-step (mm).
  const double handedOver = baseflow_[r][c];
  double notGiven = 0.0, pumpedForIrrigation = 0.0;
  for (int step = 1; step <= nw; ++step) {
    hook.innerStep = step;
    if (dumpMode_ != 0) SnapshotColumnForDump(hook);
    feedStep.snowLayersOnCell = cell.topIndex < 0;
    const soilfeed::Prepared prepared = work.feed.Prepare(g.feed, rowGrids_->options, feedStep, col);
    rootDepth = prepared.rootDepth;
    hook.rootedLayers = prepared.rootedLayers;
    hook.inputRate = prepared.rate;
    col.StartInnerStep(cell);
    work.feed.ApplySinks(feedStep, col);

    // Base flow and the groundwater layers.
    if (baseflowFromTable)
      baseflow_[r][c] = baseflowReduction * std::exp(inverseKelsqlat * groundwaterDistance_[r][c]) /
                        (static_cast<double>(subStepCount_) * f * nw);
    const double b = baseflow_[r][c];
    int level = static_cast<int>(groundwaterLevel_[r][c]);
    if (groundwaterActive_) {
      level = rowworker::LowestUnsaturatedLayer(col, n);
      if (level == 0) level = 1;
    }
    if (tracerCount_ > 0) work.tracers.KeepSinks(col.loss.Indexed());
    // The step's irrigation from the groundwater leaves the column with the
    // base flow of the step's first inner step, from the state its pumping
    // room was measured on, which therefore holds it.
    const double pumpedNow = shared.subStep <= 1 && step == 1 ? GroundwaterIrrigation(r, c) : 0.0;  // mm
    const double pumped = pumpedNow / 1000.0 / dt;
    const rowworker::BaseflowExchange exchange =
        rowworker::ExchangeBaseflow(soil, col, n, b + pumped, dt, level);
    if (tracerCount_ > 0) work.tracers.KeepBaseflowExchange(col.gain.Indexed(), col.loss.Indexed());
    thetaAtGroundwater_[r][c] = exchange.thetaAtLevel;
    if (exchange.moved) groundwaterLevel_[r][c] = exchange.level;
    baseflow_[r][c] -= exchange.notGiven;
    // Once short, the column is asked only what it gave in later inner
    // steps: each of them falls short of the hand-over by as much.
    notGiven += (handedOver - baseflow_[r][c]) * f;
    pumpedForIrrigation += pumpedNow;

    cell.groundwaterLayer = static_cast<int>(groundwaterLevel_[r][c]);
    cell.tableHeight = groundwaterDistance_[r][c] + col.bottoms[0];
    double drainage = 0.0, exfiltration = 0.0, reinfiltration = 0.0;
    const richards::IterationResult iteration =
        col.Iterate(cell, prepared.rate, dt, drainage, exfiltration, reinfiltration);
    hook.meanSuction = iteration.meanSuction;

    // The pack as the iteration saw it: its top took the input, its layers
    // gave interflow.
    const int iterationTop = cell.topIndex;
    double meltInfiltration = 0.0, meltRunoff = 0.0;
    if (layeredSnow_.on > 0 && heat_.on > 0) {
      const double melt = SnowLayerMelt(hook);
      shared.melt.Add(r, melt);
      meltRunoff = SnowMeltOntoSoil(col, melt);
      meltInfiltration = melt - meltRunoff;
    }
    if (snowColumn) cell.topIndex = snowlayers::TopIndex(snow_.layers, col.theta.Indexed());
    if (heat_.on > 0) RunHeatSubSteps(hook);
    if (dumpMode_ != 0 && CheckColumnForDump(hook)) return true;
    // The river record holds rates over the whole sub-step: an inner step's
    // rate counts for its share of it, or the river pays once per step.
    if (groundwaterActive_ && interactionParameter_ >= 2 && riverLinkCodes_ != nullptr && riverflowTable_ &&
        riverLinkCodes_[r][c] > 0.0 && !BookRiverLink(shared, r, c, reinfiltration / nw))
      return false;
    richards::NoteLongIteration(log_, shared.errors, processNumber_, iteration, static_cast<int>(shared.date.day),
                                static_cast<int>(shared.date.month), static_cast<int>(shared.date.hour), r, c);

    // The new groundwater table and the recharge of the step.
    const int oldLayer = std::max(cell.groundwaterLayer, 1);
    const rowworker::GroundwaterTable table = rowworker::FindGroundwaterTable(soil, col, n);
    groundwaterLevel_[r][c] = table.level;
    thetaAtGroundwater_[r][c] =
        table.layer < oldLayer ? rowworker::FieldCapacity(soil, col, table.layer) : col.theta[table.layer];
    groundwaterDistance_[r][c] = table.height - col.bottoms[0];
    const double recharge = GroundwaterRecharge(oldLayer, cell.tableHeight, table.layer, table.height, dt,
                                                baseflow_[r][c], col.theta.Indexed(), col.theta0.Indexed(),
                                                col.thetaMax.Indexed(), col.thickness.Indexed(),
                                                col.bottoms.Indexed(), col.flux.Indexed(), reinfiltration,
                                                exfiltration);
    g.recharge[r][c] += recharge;
    baseflowOfInnerSteps += baseflow_[r][c];
    (recharge >= 0.0 ? g.percolation : g.capillaryRise)[r][c] += recharge;

    // What the soil did not take, and the column's outflows.
    const soilsurface::Infiltration infiltration = work.feed.Book(
        g.feed, feedStep, prepared, col.flux[iterationTop], col.flux[0], meltInfiltration, meltRunoff);
    if (tracerCount_ > 0) TransportColumnSolutes(hook, work, exfiltration, infiltration.excess);
    double lateral = 0.0;
    for (int j = iterationTop + 1; j <= n; ++j) lateral += col.interflow[j];
    g.interflow[r][c] += lateral * f;
    g.directflow[r][c] += infiltration.excess + exchange.returnFlow * f;
    if (g.drainage != nullptr) g.drainage[r][c] += drainage * f;
    if (g.riverInfiltration != nullptr) g.riverInfiltration[r][c] += reinfiltration * f;
    if (g.riverExfiltration != nullptr) g.riverExfiltration[r][c] += exfiltration * f;
    if (pointCell) AddControlPointStep(hook, work.feed);
  }

  // Tail of the cell.
  if (g.groundwater.notGiven != nullptr) {
    g.groundwater.notGiven[r][c] = notGiven;
    g.groundwater.pumped[r][c] = pumpedForIrrigation;
  }
  // The law gives each inner step its own rate: the sub-step's base flow is
  // their mean, so that the step's sums hold what the column gave.
  if (baseflowFromTable) baseflow_[r][c] = baseflowOfInnerSteps / nw;
  const int level = std::max(static_cast<int>(groundwaterLevel_[r][c]), 1);
  if (groundwaterStorageCoeff_ != nullptr) {
    const double content = level > std::max(startLevel, 1) ? rowworker::FieldCapacity(soil, col, level)
                                                           : col.theta[level];
    groundwaterStorageCoeff_[r][c] = std::max(rowworker::kLeastStorageCoefficient, col.thetaMax[level] - content);
  }
  const double* contents = col.theta.Indexed();
  // The irrigation compares SB_1 with contents of layer 2, so it stays a
  // water content as at set-up, not a share of saturation.
  const double rootZoneContent = RootZoneContent(soil, contents, rootDepth);
  sb1Grid_[r][c] = rootZoneContent;
  g.meanSuction[r][c] =
      soil.SuctionAtWaterContent(1, rootZoneContent, col.thetaResLocal[1], col.thetaSatLocal[1]);
  g.sb2[r][c] = 1000.0 * IntegrateColumnRange(soil, contents, 0.0, kWholeColumn, 1);
  g.root[r][c] = 1000.0 * rootDepth;
  if (heatColumn) FinishColumnHeat(r, c, soilType, col, work.heat);
  if (snowColumn) StoreSnowColumn(r, c, cell.topIndex, col, work.heat, work.snow.data());

  double* thetaOut = theta_[r][c];
  double* headsOut = hydraulicHeads_[r][c];
  double* fluxOut = g.downwardFlux[r][c];
  for (int j = 1; j <= n; ++j) {
    thetaOut[j] = col.theta[j];
    headsOut[j] = col.heads[j];
    fluxOut[j] = col.flux[j];
  }
  fluxOut[0] = col.flux[0];
  if (pointCell) BufferControlPointRow(hook);
  return true;
}

bool unsatzonmodellklasse::TakesRiverWater() const {
  return groundwaterActive_ && interactionParameter_ >= 2 && riverLinkCodes_ != nullptr && riverflowTable_;
}

bool unsatzonmodellklasse::BookRiverLink(RowLoop& shared, int r, int c, double reinfiltration) {
  const double code = riverLinkCodes_[r][c];
  const long link = std::lround(code);
  const int s = link >= 1 && link <= soilZoneMaxCode_ ? soilZoneIndex_[link] : 0;
  if (s < 1 || s > soilZoneMaxCode_) {
#pragma omp critical(DiagnosticsLog)
    log_ << "FATAL: \n\n -------- error! ---------------------------------------------\n\nThere is a river link "
         << "\"" << static_cast<long long>(link) << "\""
         << " from the river link grid\nwhich is not valid for the current routing structure -> there is no routing "
            "\ndescription for a river with code "
         << static_cast<long long>(link) << "\n"
         << "Please check your River link grid if there are cells defined as routing link "
         << static_cast<long long>(link) << " and replace those values by nodata (-9999).\n"
         << "-------------------------------------------------------------\n\n"
         << "[end-entry]";
    shared.errors.Record(kInvalidRiverLink);
    return false;
  }
  // One thread works the river cells, in a fixed order (RunRowWorkers): the
  // record's running sum, which limits the next cells of the sub-step, and
  // the step's exact sum need no lock.
  const double taken = cellsize_ * cellsize_ * reinfiltration;
  riverflowTable_[s].reinfiltration += taken;
  reinfiltrationSums_[static_cast<std::size_t>(s)] += taken;
  return true;
}

double unsatzonmodellklasse::GroundwaterRecharge(int oldLayer, double oldTableHeight, int newLayer,
                                                 double newTableHeight, double dt, double baseflow,
                                                 const double* theta, const double* theta0, const double* thetaSat,
                                                 const double* thickness, const double* bottoms, const double* flux,
                                                 double riverExchange, double exfiltration) {
  const double f = dt * 1000.0;
  if (externalGroundwaterTable_) return newLayer < 2 ? 0.0 : -f * flux[newLayer - 1];
  const double w = oldTableHeight;
  const double a = newTableHeight;
  // Change of storage of the layers the table passed.
  const auto passed = [&](int from, int to) {
    double sum = 0.0;
    for (int j = from + 1; j < to; ++j) sum += (theta[j] - theta0[j]) * thickness[j] * 1000.0;
    return sum;
  };
  double r0 = 0.0;
  if (newLayer == oldLayer) {
    const int j = newLayer;
    const double table = a <= w ? a : w;
    const double content = a <= w ? theta[j] : theta0[j];
    const double unsaturated = bottoms[j - 1] - table;
    if (unsaturated != 0.0) {
      const double thetaU = (content * thickness[j] - thetaSat[j] * (table - bottoms[j])) / unsaturated;
      r0 = (thetaSat[j] - thetaU) * (a - w) * 1000.0;
    }
  } else if (newLayer > oldLayer) {
    r0 = (thetaSat[oldLayer] - theta[oldLayer]) * (bottoms[oldLayer] - w) * 1000.0 + passed(oldLayer, newLayer);
  } else {
    const int j = newLayer;
    const double before = theta[j] - dt * (flux[j] - flux[j - 1]) / thickness[j];
    r0 = passed(newLayer, oldLayer) + (thetaSat[j] - before) * (a - bottoms[j]) * 1000.0;
  }
  double rate = baseflow + flux[0];
  if (groundwaterActive_) rate += riverExchange - exfiltration;
  return r0 + f * rate;
}
