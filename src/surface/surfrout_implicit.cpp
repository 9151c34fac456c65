// Flow-path method 6: the surface water level of every cell is solved
// implicitly in each sub time step, with the channel cells held at their
// level. A non-finite head is reported on the console with a dump file of
// what the cell saw, or, without dump mode, by one error per step.

#include <omp.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <string>
#include <typeinfo>
#include <utility>

#include "framework/colourwave.h"
#include "framework/diaglog.h"
#include "framework/exchange.h"
#include "framework/wholefile.h"
#include "surface/surfrout.h"

namespace sh = surfacehead;

namespace {

constexpr int kCloseAfterDumpCode = 199;
// A head solve iterates at least this often, whatever the change.
constexpr int kMinimumHeadIterations = 3;

bool SameDate(const ModelDate& a, const ModelDate& b) {
  return a.minute == b.minute && a.hour == b.hour && a.day == b.day && a.month == b.month && a.year == b.year;
}

}  // namespace

sh::HeadGrids surfaceroutingclass::HeadSolverGrids() const {
  sh::HeadGrids g;
  g.nrows = nrows_;
  g.ncols = ncols_;
  g.nodata = nodata_;
  g.cellsize = cellsize_;
  g.sameZoneOnly = moduleOn_ == 3;
  g.elevation = elevation_;
  g.zone = domainZoneGrid_;
  g.regions = processRegionGrid_;
  g.processNumber = processNumber_;
  g.head = grids_[kHead].rows;
  g.headOld = grids_[kHeadOld].rows;
  g.roughnessX = grids_[kRoughnessX].rows;
  g.roughnessY = grids_[kRoughnessY].rows;
  g.manning = grids_[kManning].rows;
  g.riverDepth = riverDepth_;
  g.riverWidth = riverWidth_;
  g.cellSizeX = cellSizeX_;
  g.cellSizeY = cellSizeY_;
  g.velocity = grids_[kVelocity].stack;
  g.fluxes = grids_[kFluxes].stack;
  g.velocityGrid = grids_[kVelocity].rows;
  g.fluxGrid = grids_[kFluxes].rows;
  return g;
}

void surfaceroutingclass::FaceConductances() {
  // New conductances: the fluxes can no longer take the solve's stencils.
  stencilsOfSolvedHeads_ = false;
  sh::FaceConductances(HeadSolverGrids(), firstOwnRow_, lastOwnRow_);
}

// One colour, the other colour's halo, then the other colour.
double surfaceroutingclass::IterateHead(int iteration, double dt) {
  const sh::HeadGrids g = HeadSolverGrids();
  sh::NonFiniteRows* records = nullptr;
  if (dumpMode_ != 0) {
    nonFiniteRows_.resize(static_cast<std::size_t>(nrows_) + 1);
    records = &nonFiniteRows_;
  }
  // Called on its own, an iteration fixes its own stencils.
  if (!stencilsFixed_) sh::FixStencils(g, firstOwnRow_, lastOwnRow_, dt, fixedStencils_);
  std::int64_t nonFinite = 0;
  auto colour = [&](int c) {
    return headsPacked_ ? sh::IterateHeadColour(fixedStencils_, packedHeads_, firstOwnRow_, lastOwnRow_, c, nonFinite)
                        : sh::IterateHeadColour(g, fixedStencils_, firstOwnRow_, lastOwnRow_, c, dt, records, nonFinite);
  };
  const double even = colour(0);
  ExchangeHeads();
  const double odd = colour(1);
  if (nonFinite != 0) ReportNonFiniteHeads(iteration, nonFinite);
  return std::max(even, odd);
}

// In row, then column order, whatever the threads and colours.
void surfaceroutingclass::ReportNonFiniteHeads(int iteration, std::int64_t count) {
  if (dumpMode_ == 0) {
    if (!nonFiniteErrorLogged_ || !SameDate(nonFiniteErrorDate_, subStepDate_)) {
      log_ << "ERROR: non-finite surface routing head in " << static_cast<long long>(count) << " cell(s) at "
           << static_cast<long long>(subStepDate_.year) << "-" << static_cast<long long>(subStepDate_.month) << "-"
           << static_cast<long long>(subStepDate_.day) << " " << static_cast<long long>(subStepDate_.hour)
           << "h; the routing goes on with it (use the dump mode for details)" << "[end-entry]";
      nonFiniteErrorDate_ = subStepDate_;
      nonFiniteErrorLogged_ = true;
    }
    return;
  }
  const std::string date = std::to_string(subStepDate_.year) + std::to_string(subStepDate_.month) +
                           std::to_string(subStepDate_.day) + std::to_string(subStepDate_.hour);
  for (std::size_t r = 0; r < nonFiniteRows_.size(); ++r) {
    std::vector<sh::NonFiniteHead>& row = nonFiniteRows_[r];
    std::sort(row.begin(), row.end(),
              [](const sh::NonFiniteHead& a, const sh::NonFiniteHead& b) { return a.column < b.column; });
    for (const sh::NonFiniteHead& cell : row) {
      if (nonFiniteHeads_ < maxDumpFiles_ || maxDumpFiles_ == 0) {
        std::cout << "NaN or Inf found for HEAD[" << r << "][" << cell.column << "] (value: " << cell.record[31]
                  << ") in rank " << processNumber_ << "\n"
                  << "writing dump file...\n"
                  << std::flush;
        const std::string name = "surfrout_dump_row_" + std::to_string(r) + "_col_" + std::to_string(cell.column) +
                                 "_iteration_" + std::to_string(iteration) + "_" + date + ".dmp";
        std::string bytes(sizeof(double) * cell.record.size(), '\0');
        std::memcpy(bytes.data(), cell.record.data(), bytes.size());
        if (const int error = WriteFileWhole(name, bytes))
          log_ << "WARNING: surface routing: the dump file " << name << " could not be written: "
               << std::strerror(error) << "[end-entry]";
      }
      ++nonFiniteHeads_;
    }
    // Cleared, not freed: the next iteration reuses the room.
    row.clear();
  }
  if (closeAfterDump_ != 0) {
    log_ << "FATAL: \n\n -------- command line option -closeAfterDump active! "
            "---------------------------------------------\n\n"
         << " a dumpfile has been written and Tarvel aborts now.\n"
         << "-------------------------------------------------------------\n\n"
         << "[end-entry]";
    throw kCloseAfterDumpCode;
  }
}

// At least three iterations; then on while the largest change of all
// processes exceeds the tolerance and the step limit is not reached.
bool surfaceroutingclass::SolvesInOnePass() const {
  const bool builtIn = keepsBuiltInHeadIteration_ || typeid(*this) == typeid(surfaceroutingclass);
  return processCount_ <= 1 && builtIn && dumpMode_ == 0;
}

void surfaceroutingclass::SolveHeads(double dt) {
  // The heads are packed in the same pass, unless the dump records read the
  // neighbours' heads in the grid.
  sh::PackedHeads* const packed = dumpMode_ == 0 ? &packedHeads_ : nullptr;
  const bool raise = headsAwaitGround_;
  headsAwaitGround_ = false;
  if (SolvesInOnePass()) {
    SolveHeadsInOneRegion(dt, raise);
    return;
  }
  FaceConductances();
  ExchangeHaloStrips(grids_[kRoughnessX].slot, grids_[kRoughnessX].rows);
  ExchangeHaloStrips(grids_[kRoughnessY].slot, grids_[kRoughnessY].rows);
  sh::FixStencils(HeadSolverGrids(), firstOwnRow_, lastOwnRow_, dt, fixedStencils_, packed);
  stencilsFixed_ = true;
  stencilsOfSolvedHeads_ = true;
  struct Unfix {
    bool& fixed;
    bool& packed;
    ~Unfix() { fixed = packed = false; }
  } unfix{stencilsFixed_, headsPacked_};
  // The old heads stay as they are while the solve iterates.
  ExchangeHaloStrips(grids_[kHeadOld].slot, grids_[kHeadOld].rows);
  headsPacked_ = dumpMode_ == 0;
  double change = 0.0;
  int j = 0;
  do {
    ++j;
    ExchangeHeads();
    change = IterateHead(j, dt);
    // Only the iterations whose change is tested wait for the largest change
    // of all processes.
    if (j >= kMinimumHeadIterations) exchange::ReduceToAll(&change, 1, exchange::Reduction::kMax);
  } while (j < kMinimumHeadIterations || (j < velocityMaxSteps_ && change > velocityMaxError_));
  if (headsPacked_) sh::UnpackHeads(HeadSolverGrids(), firstOwnRow_, lastOwnRow_, packedHeads_);
}

// SolveHeads without other processes to exchange with: the stencils fixed
// in the conductances' pass (no faces to exchange), the iterations (see
// colourwave.h) and the heads written back, all in one parallel region; the
// heads and the iteration count are those of the colour passes one after
// the other.
void surfaceroutingclass::SolveHeadsInOneRegion(double dt, bool raise) {
  const int team = HeadSolveTeam();
  PrepareHeadSolve(dt, raise, team);
#pragma omp parallel num_threads(team)
  HeadSolveOfThread();
  FinishHeadSolve();
}

void surfaceroutingclass::HeadChange::Merge(const HeadChange& other) {
  largest = std::max(largest, other.largest);
  nonFinite += other.nonFinite;
}

// The team the last solve's iterated cells keep busy; they change little
// from one solve to the next.
int surfaceroutingclass::HeadSolveTeam() {
  const int first = firstOwnRow_, lastRow = lastOwnRow_;
  if (!fixedStencils_.Fits(first, lastRow, ncols_)) {
    fixedStencils_.iteratedCells.assign(static_cast<std::size_t>(std::max(lastRow - first + 1, 0)), ncols_);
  }
  return colourwave::TeamSize(first, lastRow, fixedStencils_.iteratedCells, headSolveWorkPerThread_);
}

void surfaceroutingclass::PrepareHeadSolve(double dt, bool raise, int team) {
  HeadSolve& solve = headSolve_;
  solve.dt = dt;
  solve.raise = raise;
  sh::SizeStencilsWithConductances(HeadSolverGrids(), firstOwnRow_, lastOwnRow_, fixedStencils_, &packedHeads_);
  stencilsOfSolvedHeads_ = true;
  // The sub time steps take the face fluxes of the heads right after the
  // solve: they are taken in its region, as HeadFluxesAndVelocities takes
  // them without other processes.
  solve.faces = facesFollowSolve_;
  solve.wait = solve.faces && facesMayWait_;
  // Of the waiting faces, the crossings between subbasins read only those of
  // their border cells; only the first sub time step takes the velocities
  // of all cells, for the sub time step.
  solve.crossingsOnly = solve.wait && facesOfCrossingsOnly_;
  if (solve.wait) {
    sh::SizeFaceValues(fixedStencils_, faceValues_);
    ListBorderColumns();
  }
  if (solve.faces) facesWaiting_ = solve.wait;
  // Once the sub time step is known, the levels are stored in the region
  // too, each row's after its faces.
  solve.store = solve.faces && storeFollowsSolve_ && (solve.crossingsOnly || !solve.wait);
  solve.last = storeLast_;
  solve.raiseStored = solve.store && PrepareHeldHeadToStorage(solve.last);
  // The last stored levels are the water after routing: each row's is
  // summed after its levels.
  solve.addWater = solve.store && solve.last && waterSumFollowsSolve_;
  // The first iterations go on whatever their change: the team meets only
  // from the last of them on. Before them, each block makes the stencils of
  // its rows and hands its edges over (stage 1: its conductances, which the
  // stencils of the next block's first row read; stage 2: its stencils and
  // packed heads), without a barrier.
  solve.wave.emplace(team, kMinimumHeadIterations - 1, 2);
  // The blocks go by the last solve's cells: the stencils rewrite them.
  solve.blockWork = fixedStencils_.iteratedCells;
  solve.shortest.assign(static_cast<std::size_t>(std::max(team, 1)), 1e36);
  solve.reportIteration = 0;
  solve.reportCount = 0;
}

void surfaceroutingclass::HeadSolveOfThread() {
  HeadSolve& solve = headSolve_;
  colourwave::Wave<HeadChange>& wave = *solve.wave;
  const sh::HeadGrids g = HeadSolverGrids();
  const int first = firstOwnRow_, lastRow = lastOwnRow_;
  const double dt = solve.dt;
  const bool raise = solve.raise, wait = solve.wait, store = solve.store, last = solve.last;
  const bool raiseStored = solve.raiseStored, crossingsOnly = solve.crossingsOnly, addWater = solve.addWater;
  const std::vector<std::int64_t>& blockWork = solve.blockWork;
  const auto [from, to] = wave.Block(first, lastRow, blockWork);
  sh::FixBlockStencilsWithConductances(g, first, from, to, dt, fixedStencils_, &packedHeads_, raise);
  wave.Reach(1);
  if (from <= to) {
    wave.Await(first, lastRow, blockWork, -1, 1);
    sh::FixBlockFirstStencils(g, first, from, dt, fixedStencils_, &packedHeads_, raise);
  }
  wave.Reach(2);
  wave.Run(
      first, lastRow, blockWork,
      [this](int, int colour, int r, HeadChange& change) {
        sh::IterateHeadRow(fixedStencils_, packedHeads_, r, colour, change.largest, change.nonFinite);
      },
      [&](int j, const HeadChange& total, bool lead) {
        // Without the dump mode only the first report of a date is logged.
        if (lead && total.nonFinite != 0 && solve.reportIteration == 0) {
          solve.reportIteration = j;
          solve.reportCount = total.nonFinite;
        }
        return j < kMinimumHeadIterations || (j < velocityMaxSteps_ && total.largest > velocityMaxError_);
      });
  // Every pass is done: the packed rows are final. The faces of a row
  // read the heads of the rows beside it, which they take from the packed
  // ones while other threads unpack them.
  if (!solve.faces) {
#pragma omp for schedule(runtime) nowait
    for (int r = first; r <= lastRow; ++r) sh::UnpackHeadRow(g, r, packedHeads_);
    return;
  }
  // One thread alone unpacks every row first and reads the grid.
  const bool alone = omp_get_num_threads() == 1;
  if (alone)
    for (int r = first; r <= lastRow; ++r) sh::UnpackHeadRow(g, r, packedHeads_);
  sh::HeadsAround around;
  double shortest = 1e36;
  // Waiting faces leave the stacks to the last sub time step, whose held
  // cells read their neighbours' faces there.
#pragma omp for schedule(runtime) nowait
  for (int r = first; r <= lastRow; ++r) {
    if (!alone) sh::UnpackHeadRow(g, r, packedHeads_);
    const sh::HeadGrids heads = alone ? g : around.Of(g, r, packedHeads_);
    if (wait) {
      const std::size_t at = static_cast<std::size_t>(r - first);
      const std::size_t begin = borderColumnStarts_[at], end = borderColumnStarts_[at + 1];
      sh::CrossingFaceFluxRowOfSolve(heads, fixedStencils_, r, borderColumns_.data() + begin, end - begin,
                                     faceValues_, crossingsOnly ? nullptr : &shortest);
      // The crossings of a row read the faces of its own cells alone.
      if (store) HeldHeadToStorageRow(r, dt, last, raiseStored);
      if (addWater) AddSurfaceWaterRow(r, true);
    } else {
      sh::CellFaceFluxRowOfSolve(heads, fixedStencils_, r, shortest);
    }
  }
  if (!wait) {
    // The held cells read the faces of the rows beside them.
#pragma omp barrier
#pragma omp for schedule(runtime) nowait
    for (int r = first; r <= lastRow; ++r) sh::HeldCellFaceFluxRowOfSolve(g, fixedStencils_, r, shortest);
    // The levels raised here are read by no face, and the crossings read
    // the faces of the cells that are not held.
    if (store) {
#pragma omp for schedule(runtime) nowait
      for (int r = first; r <= lastRow; ++r) {
        HeldHeadToStorageRow(r, dt, last, raiseStored);
        if (addWater) AddSurfaceWaterRow(r, true);
      }
    }
  }
  const auto t = static_cast<std::size_t>(omp_get_thread_num());
  if (t < solve.shortest.size()) solve.shortest[t] = shortest;
}

void surfaceroutingclass::FinishHeadSolve() {
  HeadSolve& solve = headSolve_;
  if (solve.store) {
    FinishHeldHeadToStorage();
    storeOfSolveTaken_ = true;
  }
  if (solve.faces) {
    // As HeadFluxesAndVelocities leaves them.
    facesOfSolveTaken_ = true;
    shortestPassage_ = *std::min_element(solve.shortest.begin(), solve.shortest.end());
    passageOfVelocities_ = !solve.crossingsOnly;
  }
  if (solve.reportCount != 0) ReportNonFiniteHeads(solve.reportIteration, solve.reportCount);
}

// With packed heads, the cells sent go to the grid first and the cells
// received come back from it, so each process sees the same values as with
// the grid alone.
void surfaceroutingclass::ExchangeHeads() {
  const ProcessDivision division = headsPacked_ ? Division() : ProcessDivision{};
  const sh::HeadGrids g = HeadSolverGrids();
  if (division.haloSend != nullptr)
    for (const StripRecord& run : *division.haloSend)
      sh::CopyHeadRun(g, packedHeads_, run.row, run.firstColumn, run.count, true);
  ExchangeHaloStrips(grids_[kHead].slot, grids_[kHead].rows);
  if (division.haloReceive != nullptr)
    for (const StripRecord& run : *division.haloReceive)
      sh::CopyHeadRun(g, packedHeads_, run.row, run.firstColumn, run.count, false);
}

void surfaceroutingclass::HeadFluxesAndVelocities(double) {
  const sh::HeadGrids g = HeadSolverGrids();
  // The stencils of the solve also list its held cells.
  const bool fixed = stencilsOfSolvedHeads_;
  stencilsOfSolvedHeads_ = false;
  if (std::exchange(facesOfSolveTaken_, false)) return;
  facesWaiting_ = false;
  if (fixed && facesMayWait_ && processCount_ <= 1 && dumpMode_ == 0 &&
      fixedStencils_.Fits(firstOwnRow_, lastOwnRow_, ncols_)) {
    // The held cells read their neighbours' faces in the stacks: they wait
    // too. Their velocities are those of their neighbours' faces, so the
    // shortest passage time is that of the moving cells.
    shortestPassage_ = sh::CellFaceFluxes(g, fixedStencils_, firstOwnRow_, lastOwnRow_, faceValues_);
    passageOfVelocities_ = true;
    facesWaiting_ = true;
    return;
  }
  const double moving = fixed ? sh::CellFaceFluxes(g, fixedStencils_, firstOwnRow_, lastOwnRow_)
                              : sh::CellFaceFluxes(g, firstOwnRow_, lastOwnRow_);
  ExchangeStackHaloStrips(grids_[kFluxes].slot, 0, grids_[kFluxes].stack);
  ExchangeStackHaloStrips(grids_[kVelocity].slot, 0, grids_[kVelocity].stack);
  const double held = fixed ? sh::HeldCellFaceFluxes(g, fixedStencils_, firstOwnRow_, lastOwnRow_)
                            : sh::HeldCellFaceFluxes(g, firstOwnRow_, lastOwnRow_);
  // Every own cell's velocities were just written: their shortest passage
  // time is the stable sub time step's, until the velocities change.
  shortestPassage_ = std::min(moving, held);
  passageOfVelocities_ = true;
}

void surfaceroutingclass::FacesToStacks() {
  if (!facesWaiting_) return;
  facesWaiting_ = false;
  const sh::HeadGrids g = HeadSolverGrids();
  sh::FaceValuesToStacks(g, fixedStencils_, faceValues_, firstOwnRow_, lastOwnRow_);
  ExchangeStackHaloStrips(grids_[kFluxes].slot, 0, grids_[kFluxes].stack);
  ExchangeStackHaloStrips(grids_[kVelocity].slot, 0, grids_[kVelocity].stack);
  sh::HeldCellFaceFluxes(g, fixedStencils_, firstOwnRow_, lastOwnRow_);
}

// River grids that hold 0 instead of nodata off the rivers hold every cell.
void surfaceroutingclass::WarnWithoutIteratedCells() {
  if (moduleMethod_ != 6) return;
  for (int r = firstOwnRow_; r <= lastOwnRow_; ++r)
    for (int c = 1; c <= ncols_; ++c)
      if (IsOwnCell(r, c) && (riverWidth_[r][c] == nodata_ || riverDepth_[r][c] == nodata_)) return;
  log_ << "WARNING: surface routing method 6: every own cell has a value in \"river_width\" and \"river_depth\", "
          "so every cell is held at its level and no water moves; the river grids must be nodata off the rivers"
       << "[end-entry]";
}
