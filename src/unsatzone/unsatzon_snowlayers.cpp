// The layered snow model of the unsaturated zone: its settings section, the
// snow types, the stacks of the snow layers with their first state and first
// temperatures, and the water balance of a column's snow layers.

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include "control/ctrllines.h"
#include "framework/diaglog.h"
#include "framework/gridpool.h"
#include "tables/soilrecord.h"
#include "tables/soiltable.h"
#include "tables/tabletext.h"
#include "unsatzone/rowworker.h"
#include "unsatzone/snowlayers.h"
#include "unsatzone/soilheat.h"
#include "unsatzone/unsatzon.h"

namespace {

// Keeps a snow pack as a stack of layers on top of each soil column. Settings and snow types are
// read first, since BindLayeredSnowGrids takes the layer count N from the types before it creates
// or loads the stacks; InitSnowLayerRows derives first temperatures. For a step, LoadSnowColumn
// copies a cell into the work column, SnowLayerMelt changes it there and StoreSnowColumn writes it
// back. The stacks count i from 1 at the top to N at the soil, the work column uses j = i - N, so
// snow ends at 0 and soil begins at 1.
constexpr int kSnowTableFailure = 30;
// Thrown when the layered snow model is switched on without heat transfer.
constexpr int kNoHeatTransfer = 1041;

struct SnowPrompt {
  const char* name;
  const char* code;
};

// Row k is paired with layeredSnow_.outputs[k], so the rows must keep the order of the SnowOutput
// enumerators. A row too few would compile and leave null prompts.
constexpr SnowPrompt kSnowPrompts[unsatzonmodellklasse::kSnowOutputCount] = {
    {"name of the SWES-stack in ", "Writecode swes-stack in "},
    {"name of the SWEL-stack in ", "Writecode swel-stack in "},
    {"name of the temperSnow-stack in ", "Writecode temperSnow-stack in "},
    {"name of the thetaSnow-stack in ", "Writecode thetaSnow-stack in "},
    {"name of the hhydSnow-stack in ", "Writecode hhydSnow-stack in "},
    {"name of the hgeoSnow-stack in ", "Writecode hgeoSnow-stack in "},
    {"name of the quSnow-stack in ", "Writecode quSnow-stack in "},
    {"name of the thickSnow-stack in ", "Writecode thickSnow-stack in "},
    {"name of the densSnow-stack in ", "Writecode densSnow-stack in "},
    {"name of the upperIndexSnow_grid in ", "Writecode upperIndexSnow_writegrid in "},
};

}  // namespace

// The section is optional: the switch is cleared first, so a control file without it leaves the
// model off. The heat transfer settings must already have been read, because heat_.on is tested
// here.
void unsatzonmodellklasse::ReadLayeredSnowModel() {
  layeredSnow_.on = 0;
  ReopenControlFile();
  if (SeekSection("[LayeredSnowModel]", false)) {
    std::FILE* file = controlFile_.get();
    std::string& rest = controlLine_;
    LayeredSnowSettings& s = layeredSnow_;
    ReadControlValue(file, "%d", s.on, "", rest);
    // With the switch at 0 or below, the rest of the section is not read and the other settings
    // keep their values.
    if (s.on > 0) {
      if (heat_.on <= 0) {
        log_ << "ERROR:\n-----------------\n Error in model configuration: when using [LayeredSnowModel], "
                "[heat_transfer] must be used as well.\n"
             << "It is currently not implemented to rout water through the snow without accounting\n"
             << "for the temperature of the snow pack. So you need to either switch heat_transfer on or "
                "LayeredSnowModel off\n-----------------\n"
             << "[end-entry]";
        throw kNoHeatTransfer;
      }
      ReadControlValue(file, "%d", s.method, " method of layered snow model ", rest);
      // Two successive lines carry the same label; their order alone decides which entry of
      // maxDensity each one fills.
      ReadControlValue(file, "%lf", s.maxDensity[0], " dLayeredSnowMaxDensity", rest);
      ReadControlValue(file, "%lf", s.maxDensity[1], " dLayeredSnowMaxDensity", rest);
      ReadControlValue(file, "%lf", s.freshSnowTemperatureOffset, " dTOffsetFreshSnow", rest);
      ReadControlValue(file, "%lf", s.drainageDensity, " dDrainageDensitiySnow", rest);
      ReadControlValue(file, "%lf", s.waterHoldingCapacity, " dWaterHoldingCapacity", rest);
      ReadControlValue(file, "%lf", s.seEffectiveness, " dSEeffectiveness", rest);
      ReadControlValue(file, "%lf", s.seEffectivenessSoil, " dSEeffectivenessSoil", rest);
      for (int k = 0; k < kSnowOutputCount; ++k) {
        ReadControlValue(file, "%s", s.outputs[k].fileName, kSnowPrompts[k].name, rest);
        ReadControlValue(file, "%d", s.outputs[k].code, kSnowPrompts[k].code, rest);
      }
    }
  }
  CloseControlFile();
}

// Reads the types in a pass of its own over the control file. It has to come before
// BindLayeredSnowGrids, which sizes the stacks by the layer count found here.
void unsatzonmodellklasse::ReadLayeredSnowProperties() {
  ReopenControlFile();
  SeekSection("[LayeredSnowProperties]", true);
  std::FILE* file = controlFile_.get();
  std::int32_t count = 0;
  ReadControlValue(file, "%d", count, "number of snow types in [LayeredSnowProperties]", controlLine_);
  if (count < 1) {
    log_ << "FATAL: [LayeredSnowProperties] must hold at least one snow type (the number of snow types is "
         << count << ")\n\n" << "[end-entry]";
    throw kSnowTableFailure;
  }
  // Grown entry by entry, so that a count beyond the entries given does not
  // allocate at once.
  std::vector<SoilRecord>& types = snow_.types;
  // Entry 0 is built from the count and is not a snow type; the types occupy 1 to count, so a
  // type's number is its index.
  types.assign(1, SoilRecord{count});
  std::string text;
  for (int k = 1; k <= count; ++k) {
    types.emplace_back(k);
    // The reference holds until the next emplace_back, which may move the vector. Earlier types
    // are therefore reached by index.
    SoilRecord& type = types.back();
    // A failed read empties the text, so that the test below rejects the entry instead of parsing
    // the previous one again.
    if (!ReadTableLinePiece(file, text)) text.clear();
    // One of the three marks in the first piece is enough to accept the entry.
    if (text.find("MultipleHorizons") == std::string::npos && text.find("method") == std::string::npos &&
        text.find('{') == std::string::npos) {
      log_ << "FATAL: entries in [LayeredSnowProperties] must use the MultipleHorizons syntax, i.e. no "
              "very-old-style soil table entries are allowed here\n\n"
           << "[end-entry]";
      throw kSnowTableFailure;
    }
    CompleteTableBlock(file, text);
    ParseSoilBlock(type, log_, text, controlFileName_ + ", [LayeredSnowProperties]", true);
    // Each type is compared with the one before it, which makes all of them equal. This is needed
    // because a single layer count serves every cell.
    if (k >= 2 && type.layers != types[static_cast<std::size_t>(k) - 1].layers) {
      const SoilRecord& previous = types[static_cast<std::size_t>(k) - 1];
      log_ << "FATAL: the numbers of snow layers has to be equal for all snow types\n(here: snow type " << type.code
           << ": " << type.layers << " layers, but snow type " << previous.code << ": " << previous.layers
           << " layers)\n\n" << "[end-entry]";
      throw kSnowTableFailure;
    }
  }
  CloseControlFile();
  for (int k = 1; k <= count; ++k) AdaptRecordForHeat(types[static_cast<std::size_t>(k)]);
  // Taken last, because growing the vector could move its storage and leave this pointer dangling.
  // The vector must not be resized afterwards.
  snowTypeTable_ = types.data();
}

// Looks up the grids the snow model shares with others, then sets up its own stacks, either from
// the saved state or as a pack without snow. The temperature stack exists only with heat transfer
// on.
void unsatzonmodellklasse::BindLayeredSnowGrids() {
  SnowLayerState& s = snow_;
  GridPoolEntry* pool = GridPoolArray();
  const auto optional = [&](const char* name) -> double** {
    // A grid that is not found gives a null pointer, so users of these members have to test them.
    const int slot = FindGrid(name);
    return slot > 0 ? pool[slot].data : nullptr;
  };
  s.surfaceTemperature = optional("surftemp");
  s.surfaceTemperatureGlacier = optional("surftemp_onGlacier");
  s.energyBalance = optional("EnergyBalance");
  s.energyBalanceGlacier = optional("EnergyBalance_onGlacier");
  s.rainFraction = optional("rain_fraction");
  s.solidStorage = optional("snowstorage_solid");
  s.liquidStorage = optional("snowstorage_liquid");
  s.totalStorage = optional("snow_storage_total");
  s.melt = optional("melt_from_snowcover");
  NextStateSlot();  // none free ends with 12 before anything is registered

  int n = 0;
  // Starts at 1 because entry 0 is no snow type.
  for (std::size_t k = 1; k < s.types.size(); ++k) n = std::max(n, s.types[k].layers);
  s.layers = n;
  s.types[0].layers = n;
  const auto& out = layeredSnow_.outputs;
  const bool withHeat = heat_.on > 0;
  // Plain ints: some compilers do not let lambdas capture structured bindings.
  const std::pair<int, int> held = HeldRows();
  const int first = held.first, last = held.second;

  // Every index 0..N of a stack: value(r, c, k) on the own cells, nodata
  // elsewhere.
  const auto fill = [&](double*** stack, auto value) {
    for (int r = first; r <= last; ++r)
      for (int c = 1; c <= ncols_; ++c) {
        // Each entry of a foreign cell gets nodata, index 0 included, and value is not called
        // there, so it may read the soil arrays of its own cell.
        const bool own = IsOwnSoilCell(r, c);
        for (int k = 0; k <= n; ++k) stack[r][c][k] = own ? value(r, c, k) : nodata_;
      }
  };
  const auto stackOf = [&](const char* name, SnowOutput line) {
    return NewStateStack(name, out[line].fileName, out[line].code, n);
  };

  // States 1 and 3 take over a saved pack; with other values the pack is built from snow type 1.
  if (startFromState_ == 1 || startFromState_ == 3) {
    const char* heading = "FATAL: wrong number of snow levels in stack ";
    const auto read = [&](const char* name, SnowOutput line) {
      double*** const stack = stackOf(name, line);
      ReadLayerStackInto(out[line].fileName, stack, n, " level, it must be ", "", heading);
      // The lambda holds heading by reference, so only the first stack is reported with the words
      // "snow levels".
      heading = "FATAL: wrong number of levels in stack ";
      return stack;
    };
    s.theta = read("theta_Snow", kSnowThetaStack);
    s.heights = read("geodetic_height_Snow", kSnowHeightStack);
    s.heads = read("hydraulic_heads_Snow", kSnowHeadStack);
    s.solid = read("SnowWaterEquivalentSolid", kSweSolidStack);
    s.liquid = read("SnowWaterEquivalentLiquid", kSweLiquidStack);
    s.thickness = read("SnowLayerThickness", kSnowThicknessStack);
    s.density = read("SnowDensity", kSnowDensityStack);
    s.upperIndex = ReadStateGrid("upperIndexSnow", out[kUpperSnowIndexGrid]);
    if (withHeat) s.temperature = read("Temperature_Stack_Snow", kSnowTemperatureStack);
    s.temperaturesPending = false;
  } else {
    // The fresh start uses type 1 for every cell.
    const SoilRecord& type = s.types[1];
    const auto table = [](const std::vector<double>& values, int k) { return values[static_cast<std::size_t>(k)]; };
    s.heights = stackOf("geodetic_height_Snow", kSnowHeightStack);
    // Stacked up from the soil surface; the topmost boundary adds entry 0,
    // which mirrors layer 1.
    fill(s.heights, [&](int r, int c, int) { return geodeticHeads_[r][c][0]; });
    // The fill above put the soil surface height into every entry; entry N keeps it and the loop
    // adds thicknesses going up. With N = 3, 0.1 in each entry and the surface at 500, the entries
    // 3 to 0 become 500, 500.1, 500.2 and 500.3.
    for (int r = first; r <= last; ++r)
      for (int c = 1; c <= ncols_; ++c)
        if (IsOwnSoilCell(r, c))
          for (int l = n - 1; l >= 0; --l) s.heights[r][c][l] = s.heights[r][c][l + 1] + table(type.thickness, l);
    s.theta = stackOf("theta_Snow", kSnowThetaStack);
    // Layers start at their residual water content. The heads below are computed from these values
    // and from the heights, so both stacks must be filled first.
    fill(s.theta, [&](int, int, int k) { return k == 0 ? 0.0 : table(type.theta_res, k); });
    s.heads = stackOf("hydraulic_heads_Snow", kSnowHeadStack);
    fill(s.heads, [&](int r, int c, int k) {
      if (k == 0) return 0.0;
      const double* h = s.heights[r][c];
      // Layer k lies between the boundaries k - 1 and k; its head is the middle height less the
      // suction at its water content.
      return (h[k - 1] + h[k]) / 2.0 - type.SuctionAtWaterContent(k, s.theta[r][c][k], -1.0, -1.0);
    });
    // Entry 0 is derived from layer 1, which the fill reaches only after index 0, hence the second
    // pass. It lies half a layer thickness above the head of layer 1.
    for (int r = first; r <= last; ++r)
      for (int c = 1; c <= ncols_; ++c)
        if (IsOwnSoilCell(r, c) && n >= 1) s.heads[r][c][0] = s.heads[r][c][1] + 0.5 * table(type.thickness, 1);
    s.solid = stackOf("SnowWaterEquivalentSolid", kSweSolidStack);
    fill(s.solid, [](int, int, int) { return 0.0; });
    s.liquid = stackOf("SnowWaterEquivalentLiquid", kSweLiquidStack);
    fill(s.liquid, [](int, int, int) { return 0.0; });
    // Marks a layer without snow. Thickness, density and temperature get it, while the two water
    // stacks start at 0.
    const auto empty = [](int, int, int) { return snowlayers::kEmpty; };
    s.thickness = stackOf("SnowLayerThickness", kSnowThicknessStack);
    fill(s.thickness, empty);
    s.density = stackOf("SnowDensity", kSnowDensityStack);
    fill(s.density, empty);
    s.upperIndex = NewStateGrid("upperIndexSnow", out[kUpperSnowIndexGrid].fileName, out[kUpperSnowIndexGrid].code);
    for (int r = first; r <= last; ++r)
      for (int c = 1; c <= ncols_; ++c) s.upperIndex[r][c] = IsOwnSoilCell(r, c) ? n : nodata_;
    if (withHeat) {
      s.temperature = stackOf("Temperature_Stack_Snow", kSnowTemperatureStack);
      fill(s.temperature, empty);
      // The stack holds nothing but the empty marker at this point. The flag records that the
      // temperatures still have to be derived, which is the work of InitSnowLayerRows.
      s.temperaturesPending = true;
    }
  }
  // Never read: it starts from no flow.
  s.flux = stackOf("q_down_Snow", kSnowFluxStack);
  fill(s.flux, [](int, int, int) { return 0.0; });
}

// Derives the first temperatures and the upper index of the pack. It requires the temperature
// stack, so heat transfer must be on, and soil temperatures that are already set.
void unsatzonmodellklasse::InitSnowLayerRows() {
  // Must come first, as the air temperature pointer below is taken from the grids it binds.
  BindHeatGrids();
  const SnowLayerState& s = snow_;
  double** const air = heatGrids_->airTemperature;
  const int n = s.layers;
#pragma omp parallel for schedule(runtime)
  // Each pass writes only to the cells of its own row, so the rows can be shared out among
  // threads.
  for (int r = firstOwnRow_; r <= lastOwnRow_; ++r)
    for (int c = 1; c <= ncols_; ++c) {
      double* temperature = s.temperature[r][c];
      // Here the index grid gets nodata but the temperatures get the empty marker.
      if (!IsOwnSoilCell(r, c)) {
        s.upperIndex[r][c] = nodata_;
        for (int k = 0; k <= n; ++k) temperature[k] = snowlayers::kEmpty;
        continue;
      }
      // Works from the stored solid water, thicknesses and heights, with the temperature of the
      // first soil layer and that of the air. It fills the temperature array and returns the upper
      // index.
      s.upperIndex[r][c] = snowlayers::FirstProfile(n, s.solid[r][c], s.thickness[r][c], s.heights[r][c],
                                                    soilTemperature_[r][c][1], air[r][c], temperature);
    }
}

// Bundles the model settings with one column's arrays for the layer routine. The arrays follow two
// numberings, as SnowLayerMelt passes them: solid, liquid and density run from 1 to N, the others
// use the column index from 1 - N to 0.
double unsatzonmodellklasse::SnowLayerWater(double* solid, double* liquid, double* theta, double* thetaSat,
                                            double* thickness, double* liquidFraction, double* temperature,
                                            double* density) {
  snowlayers::Settings settings;
  // Without snow types the layer count is 0 and the type pointer below stays null.
  settings.layers = snow_.types.empty() ? 0 : snow_.layers;
  settings.holdingCapacity = layeredSnow_.waterHoldingCapacity;
  settings.freezingFactor = heat_.factor;
  settings.cWater = heat_.cWater;
  settings.cIce0 = heat_.cIce0;
  settings.snow = settings.layers > 0 ? &snow_.types[1] : nullptr;
  return snowlayers::LayerWater(settings, {solid, liquid, theta, thetaSat, thickness, liquidFraction, temperature,
                                           density})
      .drained;
}

// Copies one cell's pack into the work arrays and returns the index that tells where the pack
// ends, in the numbering of the column. The caller's layers buffer must hold 3 * (N + 1) numbers.
int unsatzonmodellklasse::LoadSnowColumn(int r, int c, richards::Column& col, soilheat::Work& heat, double* layers) {
  const SnowLayerState& s = snow_;
  const SoilRecord& type = s.types[1];
  const int n = s.layers;
  // Three blocks of N + 1 numbers lie behind each other: with N = 3 they begin at 0, 4 and 8.
  // StoreSnowColumn and SnowLayerMelt use the same layout. Entry 0 of each block is not set.
  double* const solid = layers;
  double* const liquid = layers + (n + 1);
  double* const density = layers + 2 * (n + 1);
  double* const T = heat.temperature();
  // Heights from the soil surface up through the layers the snow model
  // filled: its thicknesses are the state.
  double bottom = col.bottoms[0];
  // Runs from the soil upwards, because each layer's bottom is the top of the occupied layers
  // beneath it.
  for (int i = n; i >= 1; --i) {
    const int j = i - n;
    const auto e = static_cast<std::size_t>(i);
    solid[i] = s.solid[r][c][i];
    liquid[i] = s.liquid[r][c][i];
    density[i] = s.density[r][c][i];
    T[j] = s.temperature[r][c][i];
    const double dz = s.thickness[r][c][i];
    const double water = solid[i] + liquid[i];
    // Both conditions are needed: they keep the two divisions below from dividing by zero. Empty
    // layers add no height either.
    const bool occupied = dz > 0.0 && water > 0.0;
    col.thickness[j] = dz;
    col.bottoms[j] = bottom;
    if (occupied) bottom += dz;
    // Water is in millimetres and thickness in metres, hence the 1000. With 25 solid and 5 liquid
    // in 0.1 m, the content is 30 / 100 = 0.3 and the liquid share 5 / 30.
    col.theta[j] = occupied ? water / (1000.0 * dz) : snowlayers::kEmpty;
    // Without snow in it, index 0 is the soil's surface entry, which the
    // soil reads when its groundwater layer is 0.
    col.heads[j] = j == 0 && !occupied ? hydraulicHeads_[r][c][0] : s.heads[r][c][i];
    col.thetaMax[j] = type.theta_sat[e];
    col.thetaMin[j] = type.theta_res[e];
    col.thetaResLocal[j] = col.thetaSatLocal[j] = -1.0;
    col.liquid[j] = occupied ? liquid[i] / water : 0.0;
  }
  // There is one boundary more than there are layers; this one is the top of the pack.
  col.bottoms[-n] = bottom;
  return snowlayers::TopIndex(n, col.theta.Indexed());
}

// Counterpart of LoadSnowColumn, with the same layers layout. topIndex must describe the column as
// it is now, since the heights and the stored upper index depend on it.
void unsatzonmodellklasse::StoreSnowColumn(int r, int c, int topIndex, const richards::Column& col,
                                           soilheat::Work& heat, const double* layers) {
  const SnowLayerState& s = snow_;
  const int n = s.layers;
  const double* const solid = layers;
  const double* const liquid = layers + (n + 1);
  const double* const density = layers + 2 * (n + 1);
  const double* const T = heat.temperature();
  for (int i = 1; i <= n; ++i) {
    const int j = i - n;
    s.solid[r][c][i] = solid[i];
    s.liquid[r][c][i] = liquid[i];
    s.density[r][c][i] = density[i];
    s.thickness[r][c][i] = col.thickness[j];
    s.temperature[r][c][i] = T[j];
    s.theta[r][c][i] = col.theta[j];
    // Without snow at index 0 the column carries the soil's surface head there. The test keeps
    // that value out of the snow stack.
    if (j < 0 || col.theta[j] >= 0.0) s.heads[r][c][i] = col.heads[j];
    s.flux[r][c][i] = col.flux[j];
  }
  // Heights of the pack as it stands: index N the soil surface.
  double height = col.bottoms[0];
  s.heights[r][c][n] = height;
  for (int i = n; i >= 1; --i) {
    // Only layers with an index above topIndex are filled. With N = 3, topIndex = -1, the soil at
    // 500 and 0.2 of snow, entry 3 is 500 and the entries 2, 1 and 0 all hold 500.2.
    if (i - n > topIndex) height += col.thickness[i - n];
    s.heights[r][c][i - 1] = height;
  }
  // Converts back to the numbering of the stacks. With N = 3, a topIndex of -1 gives 3, the lowest
  // layer, -3 gives 1, a full stack, and 0 gives 4, no snow at all.
  s.upperIndex[r][c] = n + 1 + topIndex;
}

// Runs the layer water balance on the loaded column and returns the water that drained out of the
// pack. It changes the work arrays only; StoreSnowColumn has to follow to keep the result. A step
// without snow layers yields 0.
double unsatzonmodellklasse::SnowLayerMelt(const CellStep& step) {
  if (step.snowLayers == nullptr) return 0.0;
  richards::Column& col = *step.soil;
  const int n = snow_.layers;
  double* const layers = step.snowLayers;
  const double drained =
      SnowLayerWater(layers, layers + (n + 1), col.theta.Indexed(), col.thetaMax.Indexed(), col.thickness.Indexed(),
                     col.liquid.Indexed(), step.heat->temperature(), layers + 2 * (n + 1));
  // The next water step sees the pack as it now stands.
  for (int j = 0; j > -n; --j) col.bottoms[j - 1] = col.bottoms[j] + (col.theta[j] >= 0.0 ? col.thickness[j] : 0.0);
  // If the lowest layer has lost its snow, index 0 becomes the soil's surface entry again, as in
  // LoadSnowColumn.
  if (col.theta[0] < 0.0) col.heads[0] = hydraulicHeads_[step.row][step.column][0];
  return drained;
}

// Returns the part of the melt that the first soil layer cannot take. For a maximum content of
// 0.45, a content of 0.40 and a thickness of 0.1 m the room is 5 mm: of 8 mm melt, 5 enter and 3
// are returned.
double unsatzonmodellklasse::SnowMeltOntoSoil(richards::Column& col, double melt) {
  // Written as a negation so that nan also ends here and does not reach the soil water.
  if (!(melt > 0.0)) return 0.0;
  // The water that left the pack reaches the soil surface: the first soil
  // layer takes what its pores hold, the rest runs off.
  const double room = std::max((col.thetaMax[1] - col.theta[1]) * col.thickness[1] * 1000.0, 0.0);
  const double taken = std::min(melt, room);
  // Turns millimetres back into a volume share: 5 mm in 0.1 m raise the content by 0.05. A layer
  // that is already full has no room and stays unchanged.
  col.theta[1] += taken / (1000.0 * col.thickness[1]);
  return melt - taken;
}
