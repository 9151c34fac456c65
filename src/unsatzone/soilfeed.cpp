/*
 * Turns a cell's surface water and evaporative demand into a top inflow rate and withdrawals per
 * soil layer, then closes the water balance once the flow is solved. Surface water covers
 * transpiration first, macropores come next, and roots and evaporation draw on the contents left
 * after that. The per-layer sums stay in the object between Prepare and ApplySinks, while the
 * surface terms travel in the returned Prepared, so one object must finish a cell's inner step
 * before it starts another.
 */
#include "unsatzone/soilfeed.h"

#include <algorithm>

#include "tables/landuse.h"
#include "tables/soilrecord.h"
#include "unsatzone/rootuptake.h"

namespace soilfeed {

namespace {

// Pond depth (mm) from which a lake cell counts as ponded.
constexpr double kPondedLake = 1.0;
constexpr double kMillimetre = 1e-3;  // m

// Returns null for a land-use layer that is absent in the cell or whose code lies outside the
// table, and callers skip such a layer. The negated comparison also catches NaN before the cast;
// entry 0 is rejected because the table starts at 1.
const LanduseRecord* LayerEntry(const Grids& grids, const Options& options, int l, int r, int c) {
  const double value = grids.layers[static_cast<std::size_t>(l)].landuse[r][c];
  if (!(value > grids.nodata)) return nullptr;
  const auto index = static_cast<long>(value);
  if (index < 1 || index >= static_cast<long>(options.landuse.size())) return nullptr;
  return &options.landuse[static_cast<std::size_t>(index)];
}

}  // namespace

// Every array has one extra element so that layer numbers index it directly. supplied_ takes its
// size from demand_, which works because demand_ is declared first.
ColumnFeed::ColumnFeed(int soilLayers, int landuseLayers)
    : n_(soilLayers),
      m_(landuseLayers),
      demand_(static_cast<std::size_t>(landuseLayers) + 1, 0.0),
      supplied_(demand_.size(), 0.0),
      uptake_((static_cast<std::size_t>(landuseLayers) + 1) * (static_cast<std::size_t>(soilLayers) + 1), 0.0) {
  for (auto* v : {&share_, &weight_, &evaporation_, &evaporationSum_, &accumulated_, &capacity_, &filled_})
    v->assign(static_cast<std::size_t>(soilLayers) + 1, 0.0);
}

// Macropores are off under layered snow. With lake switch 0 they work everywhere else, with 1
// everywhere but in lake cells holding at least 1 mm of pond, and with other values nowhere.
bool ColumnFeed::MacroporesWork(const Grids& grids, const Options& options, const CellStep& cell) const {
  if (options.surface.layeredSnow && cell.snowLayersOnCell) return false;
  if (options.lakeSwitch == 0) return true;
  if (options.lakeSwitch != 1) return false;
  const int r = cell.row, c = cell.column;
  const bool lake = grids.lakeCodes != nullptr && grids.lakeCodes[r][c] != grids.nodata;
  const bool ponded = grids.pond != nullptr && !(grids.pond[r][c] < kPondedLake);
  return !(lake && ponded);
}

Prepared ColumnFeed::Prepare(const Grids& grids, const Options& options, const CellStep& cell,
                             richards::Column& column) {
  const int r = cell.row, c = cell.column;
  // Converts between m/s and mm per inner step: with dt = 60 s, f is 60000, so 0.6 mm corresponds
  // to 1e-5 m/s.
  const double f = cell.dt * 1000.0;
  // Inner steps per model step, used to split the mm per step of the demand grids: 4 sub-steps of
  // 3 inner steps turn 6 mm into 0.5 mm. Both counts must be above 0.
  const double share = static_cast<double>(options.surface.subSteps) * static_cast<double>(cell.innerSteps);
  Prepared p;

  // Demands of the inner step; the lowest land-use layer also carries the
  // soil evaporation, so that it is taken once.
  int lowest = 0;
  for (int l = 1; l <= m_; ++l) {
    supplied_[static_cast<std::size_t>(l)] = 0.0;
    const bool used = LayerEntry(grids, options, l, r, c) != nullptr;
    demand_[static_cast<std::size_t>(l)] =
        used ? grids.layers[static_cast<std::size_t>(l)].potentialTranspiration[r][c] / share : 0.0;
    if (used) lowest = l;
  }

  soilsurface::SurfaceInput in;
  in.input = grids.waterInput[r][c];
  in.sealedRunoff = grids.sealedRunoff != nullptr ? grids.sealedRunoff[r][c] : 0.0;
  in.snowBound = grids.solidSnow != nullptr;
  if (in.snowBound) in.solidSnow = grids.solidSnow[r][c];
  in.snowRunoffFraction = cell.snowRunoffFraction;
  in.pondActive = grids.pond != nullptr && grids.pondCapacity != nullptr && grids.pondCapacity[r][c] > 0.0;
  if (in.pondActive) in.pond = grids.pond[r][c];
  p.surface =
      soilsurface::SurfaceBudget(options.surface, in, cell.innerSteps, f, {m_, demand_.data(), supplied_.data()});
  if (in.pondActive) {
    // Roots and macropores come after this pond value; Book later replaces it with the final
    // storage.
    grids.pond[r][c] = p.surface.pond;
    for (int l = 1; l <= m_; ++l) p.pondTranspired += supplied_[static_cast<std::size_t>(l)];
    if (grids.pondTranspiration != nullptr) grids.pondTranspiration[r][c] += p.pondTranspired;
  }

  p.rate = p.surface.rate;
  std::fill(filled_.begin(), filled_.end(), 0.0);
  if (MacroporesWork(grids, options, cell))
    p.macropore =
        soilsurface::MacroporeInfiltration(p.rate, *cell.soil, n_, column.thickness.Indexed(), capacity_.data(),
                                           column.thetaMax.Indexed(), f, column.theta.Indexed(), filled_.data());

  // The view points into the column's own arrays and is read after the macropore step, so the
  // roots see the contents that step has raised.
  rootuptake::ColumnView view;
  view.layers = n_;
  view.thickness = column.thickness.Indexed();
  view.thetaSat = column.thetaMax.Indexed();
  view.thetaRes = column.thetaMin.Indexed();
  view.theta = column.theta.Indexed();
  view.liquid = column.useLiquid ? column.liquid.Indexed() : nullptr;
  view.bottoms = column.bottoms.Indexed();
  // These sums are cleared once per call, not per land-use layer, because all layers of the cell
  // add to them. Clearing the whole uptake table makes LayerUptake return 0 for layers that are
  // skipped below.
  std::fill(accumulated_.begin(), accumulated_.end(), 0.0);
  std::fill(evaporationSum_.begin(), evaporationSum_.end(), 0.0);
  std::fill(uptake_.begin(), uptake_.end(), 0.0);
  for (int l = 1; l <= m_; ++l) {
    const LanduseRecord* entry = LayerEntry(grids, options, l, r, c);
    if (entry == nullptr) continue;
    const LanduseLayerGrids& g = grids.layers[static_cast<std::size_t>(l)];
    const rootuptake::VegetationParameters vegetation{entry->GetRootDist(), entry->GetHReduDry(), entry->GetTReduWet(),
                                                      entry->GetLimitReduWet()};
    rootuptake::Demand demand;
    // Only the demand that the surface water left open goes to the roots, otherwise the same
    // transpiration would be taken twice.
    demand.transpiration = demand_[static_cast<std::size_t>(l)] - supplied_[static_cast<std::size_t>(l)];
    demand.evaporation = l == lowest ? grids.potentialEvaporation[r][c] / share : 0.0;
    demand.cover = g.cover[r][c];
    demand.depth = cell.soil->EvapMaxDepth;
    demand.factor = kMillimetre;
    demand.deepestTaker = cell.deepestTaker;
    // A local copy, so the root depth grid keeps its value whatever the uptake does with it.
    double rootDepth = g.rootDepth[r][c];
    std::fill(evaporation_.begin(), evaporation_.end(), 0.0);
    double* uptake = &uptake_[Offset(l)];
    p.rootedLayers =
        rootuptake::RootWaterUptake(*cell.soil, vegetation, demand, view, rootDepth,
                                    {share_.data(), uptake, evaporation_.data(), accumulated_.data(), weight_.data()});
    p.rootDepth = std::max(p.rootDepth, rootDepth);

    double taken = 0.0, evaporated = 0.0;
    for (int j = 1; j <= n_; ++j) {
      taken += uptake[j];
      evaporated += evaporation_[static_cast<std::size_t>(j)];
      evaporationSum_[static_cast<std::size_t>(j)] += evaporation_[static_cast<std::size_t>(j)];
    }
    // The surface water that covered the demand was transpired too.
    g.realTranspiration[r][c] += taken + supplied_[static_cast<std::size_t>(l)];
    grids.realEvaporation[r][c] += evaporated;
    p.uptake += taken;
    p.evaporation += evaporated;
  }
  return p;
}

// Dividing mm by f gives m/s, so 0.3 mm with dt = 60 s becomes 5e-6 m/s. The rates are added to
// loss, which keeps withdrawals already entered there; a second call for the same Prepare would
// count them twice.
void ColumnFeed::ApplySinks(const CellStep& cell, richards::Column& column) const {
  const double f = cell.dt * 1000.0;
  for (int j = 1; j <= n_; ++j)
    column.loss[j] += (accumulated_[static_cast<std::size_t>(j)] + evaporationSum_[static_cast<std::size_t>(j)]) / f;
}

soilsurface::Infiltration ColumnFeed::Book(const Grids& grids, const CellStep& cell, const Prepared& prepared,
                                           double topFlux, double soilFlux, double meltInfiltration,
                                           double meltRunoff) const {
  const int r = cell.row, c = cell.column;
  soilsurface::Pond pond;
  // Must stay the same condition as in Prepare, since the pond terms in prepared.surface were
  // formed under it.
  pond.active = grids.pond != nullptr && grids.pondCapacity != nullptr && grids.pondCapacity[r][c] > 0.0;
  if (pond.active) pond.capacity = grids.pondCapacity[r][c];
  soilsurface::Infiltration b = soilsurface::BookInfiltration(prepared.surface, prepared.rate, topFlux, soilFlux,
                                                              cell.dt * 1000.0, pond);
  // Seepage and overflow are booked before the melt water joins the excess below; otherwise melt
  // runoff would lower the seepage and raise the overflow. With 5 mm offered, 1 mm of excess and 3
  // mm still ponded, 1 mm seeped; if 0.4 mm of the excess is sealed runoff, the overflow is 0.6
  // mm.
  if (pond.active && grids.pondSeepage != nullptr) {
    // The pond offered surface.input (the step's input share and what it
    // held, less the transpiration it covered); what did not come back as
    // excess entered the soil, by the matrix or the macropores.
    grids.pondSeepage[r][c] += prepared.surface.input - (b.excess + b.pond);
    grids.pondOverflow[r][c] += b.excess - prepared.surface.sealed;
  }
  b.infiltration += meltInfiltration;
  b.excess += meltRunoff;
  if (pond.active) grids.pond[r][c] = b.pond;
  if (grids.excess != nullptr) grids.excess[r][c] += b.excess;
  if (grids.infiltration != nullptr) grids.infiltration[r][c] += b.infiltration;
  if (grids.macropore != nullptr) grids.macropore[r][c] += prepared.macropore;
  return b;
}

}  // namespace soilfeed
