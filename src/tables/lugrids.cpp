/*
 * Fills the land-use parameter grids at the start of a run and keeps them current. Both the set-up
 * and the daily update look up each layer's entry, evaluate its masked parameters and then apply
 * limits. The set-up also prepares the vegetation start, stop and duration that the daily update
 * and the step counter build on, so it has to run first. With soil grids, the daily update
 * compares the root depth before and after a cell's evaluation and rescales its soil store. Codes
 * thrown by queries are collected per loop and raised once it has ended.
 */
#include "tables/lugrids.h"

#include <algorithm>

#include "framework/diaglog.h"

namespace {

constexpr double kMinimumRootDepth = 0.01;  // m
constexpr double kMinimumRoughness = 0.01;  // m

using Mask = LanduseRecord;

// Albedo and evaporation resistance exist once per cell, not per layer, so only layer 1 may clear
// them. The flags let a caller leave the albedo or the duration as it stands.
void SetLayerNodata(const LanduseGridSet& g, int l, int r, int c, bool albedoToo, bool durationToo) {
  const LanduseLayerGrids& layer = g.layers[static_cast<std::size_t>(l)];
  const double nd = g.nodata;
  layer.rootDepth[r][c] = nd;
  layer.vegetationCover[r][c] = nd;
  layer.leafAreaIndex[r][c] = nd;
  layer.canopyResistance[r][c] = nd;
  layer.interceptionResistance[r][c] = nd;
  layer.roughnessLength[r][c] = nd;
  layer.vegetationStart[r][c] = nd;
  layer.vegetationStop[r][c] = nd;
  if (durationToo) layer.vegetationDuration[r][c] = nd;
  if (l == 1) {
    g.evaporationResistance[r][c] = nd;
    if (albedoToo) g.albedo[r][c] = nd;
  }
}

// The mask-selected parameters of one cell and layer at the date; t is its
// day of year.
void EvaluateCell(DiagnosticsLog& log, const LanduseGridSet& g, const LanduseRecord& e, int l, int r, int c,
                  const LanduseDate& d, int t) {
  const LanduseLayerGrids& layer = g.layers[static_cast<std::size_t>(l)];
  const double h = g.elevation[r][c];
  if (l == 1) {
    // A parameter whose mask bit is off keeps what its grid already holds, and the callers' limits
    // then act on that value.
    if (e.TestParameterMask(Mask::kMaskAlbedo)) g.albedo[r][c] = e.AlbedoAtDay(log, t, l, r, c, h);
    if (e.TestParameterMask(Mask::kMaskRsEvaporation))
      g.evaporationResistance[r][c] = e.RsEvaporationAtDate(log, d.day, d.month, d.year, l, h, r, c);
  }
  if (e.TestParameterMask(Mask::kMaskRootDepth)) layer.rootDepth[r][c] = e.RootDepthAtDay(log, t, l, r, c, h);
  if (e.TestParameterMask(Mask::kMaskLAI)) layer.leafAreaIndex[r][c] = e.LAIAtDay(log, t, l, r, c, h);
  if (e.TestParameterMask(Mask::kMaskVCF)) layer.vegetationCover[r][c] = e.VCFAtDay(log, t, l, r, c, h);
  // The date forms take the altitude before row and column, the day forms after them; a mix-up
  // would still compile, since int and double convert silently.
  if (e.TestParameterMask(Mask::kMaskRsc))
    layer.canopyResistance[r][c] = e.RscAtDate(log, d.day, d.month, d.year, l, h, r, c);
  if (e.TestParameterMask(Mask::kMaskRsInterception))
    layer.interceptionResistance[r][c] = e.RsInterceptionAtDate(log, d.day, d.month, d.year, l, h, r, c);
  if (e.TestParameterMask(Mask::kMaskZ0)) layer.roughnessLength[r][c] = e.Z0AtDay(log, t, l, r, c, h);
}

}  // namespace

void InitialiseLanduseParameterCells(DiagnosticsLog& log, const LanduseGridSet& g,
                                     std::span<const LanduseRecord> table, const LanduseDate& d,
                                     int firstRow, int lastRow) {
  // Done before the loop, so a date that fails here throws with no grid touched.
  const int t = LanduseRecord::DayOfYear(d.day, d.month, d.year);
  const int layerCount = static_cast<int>(g.layers.size()) - 1;
  const int ncols = g.ncols;
  FirstCode failure;
#pragma omp parallel for schedule(runtime)
  for (int r = firstRow; r <= lastRow; ++r)
    for (int c = 1; c <= ncols; ++c)
      for (int l = 1; l <= layerCount; ++l) {
        const LanduseLayerGrids& layer = g.layers[static_cast<std::size_t>(l)];
        if (!IsOwnBasinCell(g, r, c)) {
          SetLayerNodata(g, l, r, c, false, true);
          continue;
        }
        const LanduseRecord* e = CellLanduseEntry(g, layer, table, r, c);
        if (e == nullptr) {
          SetLayerNodata(g, l, r, c, true, true);
          continue;
        }
        // An exception must not leave an OpenMP loop body, so the code is kept for Raise.
        // Parameters after the failing query hold their former values, and the limits below still
        // apply to them.
        try {
          EvaluateCell(log, g, *e, l, r, c, d, t);
          // A start above 0 that is already in the grid is kept; 0, a negative value or nodata
          // asks the entry.
          if (layer.vegetationStart[r][c] <= 0)
            layer.vegetationStart[r][c] = e->VegetationStartAtDay(log, t, l, r, c, g.elevation[r][c]);
        } catch (int code) {
          failure.Record(code);
        }
        layer.vegetationDuration[r][c] = 0;
        // The negative stop makes the first daily update ask for the stop day.
        layer.vegetationStop[r][c] = -1;
        // The set-up limits: every resistance at least 0, lengths at least 1 cm.
        layer.rootDepth[r][c] = std::max(layer.rootDepth[r][c], kMinimumRootDepth);
        layer.vegetationCover[r][c] = std::clamp(layer.vegetationCover[r][c], 0.0, 1.0);
        layer.leafAreaIndex[r][c] = std::max(layer.leafAreaIndex[r][c], 0.0);
        layer.canopyResistance[r][c] = std::max(layer.canopyResistance[r][c], 0.0);
        layer.interceptionResistance[r][c] = std::max(layer.interceptionResistance[r][c], 0.0);
        layer.roughnessLength[r][c] = std::max(layer.roughnessLength[r][c], kMinimumRoughness);
        if (l == 1) g.evaporationResistance[r][c] = std::max(g.evaporationResistance[r][c], 0.0);
      }
  failure.Raise();
}

namespace {

// The daily update of one basin cell of this process, every layer.
void UpdateCell(DiagnosticsLog& log, const LanduseGridSet& g, std::span<const LanduseRecord> table,
                const LanduseDate& d, int t, int r, int c, FirstCode& failure) {
  const int layerCount = static_cast<int>(g.layers.size()) - 1;
  for (int l = 1; l <= layerCount; ++l) {
    const LanduseLayerGrids& layer = g.layers[static_cast<std::size_t>(l)];
    const LanduseRecord* e = CellLanduseEntry(g, layer, table, r, c);
    if (e == nullptr) {
      // The duration stays untouched here; with the start at nodata, a negative value, the step
      // counter does not advance it.
      SetLayerNodata(g, l, r, c, true, false);
      continue;
    }
    const double h = g.elevation[r][c];
    try {
      EvaluateCell(log, g, *e, l, r, c, d, t);
      // The reset has to precede the two queries below: it turns both days negative, so the same
      // call already asks for the new period's start and stop.
      if (t == e->GetJDVegetationResetForBalance()) {
        layer.vegetationStart[r][c] = -1;
        layer.vegetationStop[r][c] = -1;
        layer.vegetationDuration[r][c] = 0;
      }
      if (layer.vegetationStart[r][c] <= 0)
        layer.vegetationStart[r][c] = e->VegetationStartAtDay(log, t, l, r, c, h);
      // A stop of 0 is kept, whereas a start of 0 is asked for again.
      if (layer.vegetationStop[r][c] < 0) layer.vegetationStop[r][c] = e->VegetationStopAtDay(log, t, l, r, c, h);
    } catch (int code) {
      failure.Record(code);
    }
    // The daily limits differ from the set-up: the canopy and soil
    // resistances stay as the table gives them.
    layer.rootDepth[r][c] = std::max(layer.rootDepth[r][c], kMinimumRootDepth);
    layer.vegetationCover[r][c] = std::clamp(layer.vegetationCover[r][c], 0.0, 1.0);
    layer.leafAreaIndex[r][c] = std::max(layer.leafAreaIndex[r][c], 0.0);
    layer.interceptionResistance[r][c] = std::max(layer.interceptionResistance[r][c], 0.0);
    // Only 0 or less is replaced: a roughness of 0.005 m stays here, while the set-up raises it to
    // 0.01 m.
    if (layer.roughnessLength[r][c] <= 0) layer.roughnessLength[r][c] = kMinimumRoughness;
  }
}

}  // namespace

void UpdateLanduseParameterCells(DiagnosticsLog& log, const LanduseGridSet& g,
                                 std::span<const LanduseRecord> table, const LanduseDate& d,
                                 int firstRow, int lastRow, const TopmodelSoilGrids* soil) {
  const int t = LanduseRecord::DayOfYear(d.day, d.month, d.year);
  const int ncols = g.ncols;
  const double nodata = g.nodata;
  FirstCode failure;
#pragma omp parallel for schedule(runtime)
  for (int r = firstRow; r <= lastRow; ++r)
    for (int c = 1; c <= ncols; ++c) {
      if (!IsOwnBasinCell(g, r, c)) continue;
      int deepestLayer = 1;
      // Must be read before UpdateCell, which overwrites the root depths; it also fixes the layer
      // to compare.
      const double oldDepth = soil != nullptr ? DeepestRootDepth(g, r, c, deepestLayer) : 0.0;
      UpdateCell(log, g, table, d, t, r, c, failure);
      if (soil == nullptr) continue;
      // Read from the layer that was deepest before the update, even if another is deeper now, so
      // that both depths belong to the same layer.
      const double newDepth = g.layers[static_cast<std::size_t>(deepestLayer)].rootDepth[r][c];
      // A cell without any land use has no root depth to follow.
      if (!(oldDepth > nodata) || !(newDepth > nodata) || newDepth == 0) continue;
      RootZoneState cell{soil->available[r][c], soil->soilStorage[r][c], soil->extraVolume[r][c],
                         soil->extraStorage[r][c], soil->deficit[r][c]};
      // A cell without a soil store is left alone; the negated comparison also turns away nan.
      if (!(cell.available > nodata)) continue;
      const RootZoneState next = RescaleRootZone(cell, cell.available * oldDepth / newDepth);
      soil->available[r][c] = next.available;
      soil->soilStorage[r][c] = next.storage;
      soil->storage[r][c] = next.storage;
      soil->extraVolume[r][c] = next.extraVolume;
      soil->extraStorage[r][c] = next.extraStorage;
      soil->deficit[r][c] = next.deficit;
    }
  failure.Raise();
}

void AdvanceVegetationDuration(const LanduseGridSet& g, int firstRow, int lastRow) {
  const int layerCount = static_cast<int>(g.layers.size()) - 1;
  const int ncols = g.ncols;
#pragma omp parallel for schedule(runtime)
  for (int r = firstRow; r <= lastRow; ++r)
    for (int c = 1; c <= ncols; ++c) {
      const bool ownRegion =
          g.processRegion == nullptr || static_cast<int>(g.processRegion[r][c]) == g.processNumber;
      if (!ownRegion) continue;
      // Unlike the other loops, this one visits this process's cells outside the basin too, to set
      // their duration to nodata.
      const bool basin = g.zone[r][c] > g.nodata;
      for (int l = 1; l <= layerCount; ++l) {
        // In the basin, start 100 with stop -1 raises a duration of 5 to 6; a start of -1 or a
        // stop of 250 leaves it at 5.
        const LanduseLayerGrids& layer = g.layers[static_cast<std::size_t>(l)];
        if (!basin)
          layer.vegetationDuration[r][c] = g.nodata;
        else if (layer.vegetationStart[r][c] >= 0 && layer.vegetationStop[r][c] <= 0)
          layer.vegetationDuration[r][c] += 1;
      }
    }
}

// Storage and deficit are shares of a capacity, so they must be converted whenever the capacity
// changes. With an equal capacity no branch applies and the cell comes back with its values kept.
// newAvailable must not be 0, as the deficit is divided by it.
RootZoneState RescaleRootZone(const RootZoneState& cell, double newAvailable) {
  RootZoneState out = cell;
  const double a = cell.available, a2 = newAvailable;
  const double s = cell.storage, v = cell.extraVolume, w = cell.extraStorage;
  // Example: A 100, S 0.4, V 100, W 0.2 shrunk to 50 gives V 150 and W (20 + 20) / 150 = 0.267. S
  // stays 0.4, because the part given up had the same share.
  if (a2 < a) {
    // The capacity given up joins the volume beyond it with its water.
    out.extraStorage = (v * w + (a - a2) * s) / (v + a - a2);
    out.extraVolume = v + (a - a2);
  } else if (a2 > a && v + a < a2) {
    // More than the whole volume moves in: its empty space is kept.
    out.storage = (a2 + (s - 1) * a + (w - 1) * v) / a2;
    // Example: A 100, S 0.4, V 50, W 0.2 grown to 200 has 60 + 40 = 100 of empty space, so S
    // becomes (200 - 100) / 200 = 0.5; the 50 beyond the old total count as full.
    out.extraVolume = 0;
    out.extraStorage = 1;
  } else if (a2 > a) {
    // Example: A 100, S 0.4, V 100, W 0.2 grown to 150 takes in 50 at share 0.2, so S is (40 + 10)
    // / 150 = 0.333 and V falls to 50 with W unchanged.
    out.storage = (s * a + (a2 - a) * w) / a2;
    out.extraVolume = v - (a2 - a);
  }
  // Keeps (1 - P) * A constant: P 0.9 at A 100 stands for 10, and at A 50 becomes 0.8, again 10.
  out.deficit = (cell.deficit - 1) * a / a2 + 1;
  out.available = a2;
  return out;
}

double DeepestRootDepth(const LanduseGridSet& g, int r, int c, int& layer) {
  const int layerCount = static_cast<int>(g.layers.size()) - 1;
  layer = 1;
  // Layer 1 is taken without a land-use test, so the result can be nodata, which the caller checks
  // for.
  double deepest = g.layers[1].rootDepth[r][c];
  for (int l = 2; l <= layerCount; ++l) {
    const LanduseLayerGrids& grids = g.layers[static_cast<std::size_t>(l)];
    if (!(grids.landuse[r][c] > g.nodata)) continue;
    // The strict comparison keeps the upper layer in a tie.
    if (grids.rootDepth[r][c] > deepest) {
      deepest = grids.rootDepth[r][c];
      layer = l;
    }
  }
  return deepest;
}
