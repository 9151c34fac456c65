// One sub-step of the unsaturated zone's row worker over a domain of the
// example basin's size (30 x 40 cells of 100 m) and its loam of ten layers
// (2 x 0.1, 4 x 0.2, 4 x 0.3 m), with rain on half of the cells and
// transpiration on all of them.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "control/riverlink.h"
#include "framework/apphooks.h"
#include "framework/diaglog.h"
#include "framework/gridpool.h"
#include "tables/landuse.h"
#include "tables/soilrecord.h"
#include "unsatzone/unsatzon.h"

namespace {

constexpr int kRows = 30;
constexpr int kColumns = 40;
constexpr double kNodata = -9999.0;
constexpr const char* kControlFile = "bench_unsat.ctl";

// The outermost rows and columns are nodata, so 28 x 38 = 1064 cells of the 30 x 40 are computed.
// The item count in BM_UnsatSubStep repeats this border as kRows - 2 and kColumns - 2 and must
// change with it.
bool Inside(int r, int c) { return r > 1 && r < kRows && c > 1 && c < kColumns; }

// The vectors hold eleven entries for ten layers: layers count from 1, and entry 0 repeats the top
// horizon's values. With the horizon chosen by k, layers 1 to 2 are 0.1 m thick, 3 to 6 are 0.2 m
// and 7 to 10 are 0.3 m, a column of 0.2 + 0.8 + 1.2 = 2.2 m.
SoilRecord BasinLoam() {
  SoilRecord soil(1);
  soil.layers = 10;
  const std::size_t size = 11;
  for (auto* v : {&soil.thickness, &soil.theta_sat, &soil.theta_res, &soil.alpha, &soil.Par_n, &soil.Par_m,
                  &soil.Par_tau, &soil.psi_FC, &soil.ksat})
    v->assign(size, 0.0);
  for (std::size_t k = 0; k < size; ++k) {
    const int horizon = k <= 2 ? 0 : (k <= 6 ? 1 : 2);
    soil.thickness[k] = (const double[]){0.1, 0.2, 0.3}[horizon];
    soil.ksat[k] = (const double[]){5.0e-6, 3.0e-6, 1.0e-6}[horizon];
    soil.theta_sat[k] = (const double[]){0.43, 0.41, 0.39}[horizon];
    soil.theta_res[k] = (const double[]){0.078, 0.07, 0.06}[horizon];
    soil.alpha[k] = (const double[]){3.6, 3.0, 2.5}[horizon];
    soil.Par_n[k] = (const double[]){1.56, 1.50, 1.45}[horizon];
    // The usual van Genuchten-Mualem coupling of the two shape parameters: n = 1.56 in the top
    // horizon gives m = 0.359. A changed n carries its m along.
    soil.Par_m[k] = 1.0 - 1.0 / soil.Par_n[k];
    soil.Par_tau[k] = 0.5;
    soil.psi_FC[k] = 3.45;
  }
  soil.maxratio = 1000;
  soil.AllocateTables();
  return soil;
}

// The section is plain text told apart by position, not by keys. The loops add 16 statistics
// lines, then 24 pairs of a grid name line and a line with 0, then six text file names; a line
// added or dropped shifts all that follow it.
std::string SectionText() {
  std::string text = "[output_interval]\n1\n\n[unsatzon_model]\n1\n60\n2\n0\n0\n0\n0\n1e-8\n2\n";
  for (const char* name : {"qdrain", "gwstand", "gwn", "sb1", "sb2", "root", "infex", "pond", "qd", "qi", "qb", "qg",
                           "gwin", "gwex", "macro", "infilt"})
    text += std::string("bench_") + name + ".sta 0\n";
  for (int pair = 1; pair <= 24; ++pair) text += "bench_grid" + std::to_string(pair) + ".asc\n0\n";
  text += "0 0\n";
  for (const char* name : {"qbottom", "theta", "hhyd", "other", "etr", "interflow"})
    text += std::string("bench_") + name + ".txt\n";
  return text + "1\n1\n3\n0.5\n4\n0.8\n0\n0\nbench_state.txt\n\n";
}

// The pool, tables and model of one run.
class SubStepRun {
 public:
  // The order matters: the pool and the registry are allocated before grids are entered, and the
  // control file is written and closed before the model is constructed with its name. The model
  // comes last, when the grids, tables and settings it is handed are filled.
  SubStepRun() {
    pool_.Allocate();
    registry_.Allocate();
    if (std::FILE* file = std::fopen(kControlFile, "w")) {
      std::fputs(SectionText().c_str(), file);
      std::fclose(file);
    }
    Add("zone_grid", [](int r, int c) { return Inside(r, c) ? 1.0 : kNodata; });
    Add("elevation_model", [](int r, int c) { return Inside(r, c) ? 500.0 + 2.0 * r : kNodata; });
    Add("zonegrid_soilmodel", [](int r, int c) { return Inside(r, c) ? 1.0 : kNodata; });
    Add("soil_types", [](int r, int c) { return Inside(r, c) ? 1.0 : kNodata; });
    Add("slope_angle", [](int r, int c) { return Inside(r, c) ? 5.0 : kNodata; });
    // A checkerboard of rain: cell (2, 2) has an even sum and gets 0, its neighbour (2, 3) gets 6,
    // so wet and dry columns alternate along each row.
    Add("precipitation", [](int r, int c) { return Inside(r, c) ? ((r + c) % 2) * 6.0 : kNodata; });
    Add("potential_evaporation", [](int r, int c) { return Inside(r, c) ? 0.05 : kNodata; });
    Add("real_evaporation", [](int r, int c) { return Inside(r, c) ? 0.0 : kNodata; });
    Add("landuse1", [](int r, int c) { return Inside(r, c) ? 1.0 : kNodata; });
    Add("root_depth1", [](int r, int c) { return Inside(r, c) ? 0.5 : kNodata; });
    Add("vegetation_coverage_degree1", [](int r, int c) { return Inside(r, c) ? 0.8 : kNodata; });
    Add("pot_transpiration1", [](int r, int c) { return Inside(r, c) ? 0.2 : kNodata; });
    Add("real_transpiration1", [](int r, int c) { return Inside(r, c) ? 0.0 : kNodata; });
    for (const char* name : {"leaf_area_index1", "SurfaceCanopyResistance1", "SurfaceIntercepResistance1",
                             "RoughnessLength1", "pot_transpiration0", "real_transpiration0",
                             "SurfaceEvaporationResistance", "albedo"})
      Add(name, [](int r, int c) { return Inside(r, c) ? 0.0 : kNodata; });
    soils_.emplace_back();
    soils_[0].code = 1;
    soils_.push_back(BasinLoam());
    landuse_.emplace_back(1);
    landuse_.emplace_back(1);
    landuse_[1].SetHReduDry(100.0);
    landuse_[1].SetTReduWet(0.95);
    landuse_[1].SetLimitReduWet(0.5);

    SubmodelSettings s;
    // The settings take raw pointers to this object's arrays and, further down, to the buffers of
    // soils_ and landuse_. Those vectors must be complete by then, because a later push_back could
    // move their records and leave the pointers dangling.
    s.zoneIndexByCode = zoneIndex_;
    s.zoneTable = zones_;
    s.zoneCount = 1;
    s.maxZoneCode = 1;
    s.ncols = kColumns;
    s.nrows = kRows;
    s.firstOwnRow = 1;
    s.lastOwnRow = kRows;
    s.cellsize = 100.0;
    s.nodata = kNodata;
    s.endDate = {0, 0, 1, 1, 2001};
    s.gridPool = pool_.Handle();
    s.subStepCount = 1;
    s.objectSettings.controlFileName = kControlFile;
    s.soilTable = soils_.data();
    s.landuseTable = landuse_.data();
    std::int32_t error = 0;
    model_ = std::make_unique<unsatzonmodellklasse>(error, log_, registry_.Entries(), registry_.Capacity(),
                                                    "unsatzon_model", 1,
                                                    RiverLinkLists{&links_, &cells_, &cells_}, s);
    ok_ = error == 0;
  }
  // Release runs while the log, pool, grids and tables still exist, since members are destroyed
  // only after this body.
  ~SubStepRun() {
    if (model_) model_->Release();
  }
  bool ok() const { return ok_; }
  // Covers rows 1 to kRows in a single call, border rows included, with the same date and time on
  // each call.
  void SubStep() { model_->RunRowWorkers({0, 12, 1, 6, 2001}, 1, 1, kRows); }

 private:
  template <typename Value>
  void Add(const std::string& name, Value value) {
    // Rows and columns count from 1, so the block has 31 x 41 = 1271 cells, and row 0 and column 0
    // stay nodata. Growing grids_ or rows_ moves the inner vectors but keeps their heap buffers,
    // so the row pointers and the pool entries of earlier grids stay valid.
    grids_.emplace_back(static_cast<std::size_t>((kRows + 1) * (kColumns + 1)), kNodata);
    rows_.emplace_back(static_cast<std::size_t>(kRows + 1), nullptr);
    std::vector<double>& cells = grids_.back();
    std::vector<double*>& rows = rows_.back();
    for (int r = 0; r <= kRows; ++r) rows[static_cast<std::size_t>(r)] = &cells[static_cast<std::size_t>(r * (kColumns + 1))];
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kColumns; ++c) rows[static_cast<std::size_t>(r)][c] = value(r, c);
    GridPoolEntry& entry = pool_.Entries()[FirstFreeGridSlot(pool_.Entries())];
    entry.fileName = name;
    entry.shortName = name;
    entry.data = rows.data();
    entry.firstRow = 1;
    entry.lastRow = kRows;
  }

  DiagnosticsLog log_{"bench_unsat_diag.xml", 0};
  GridPool pool_;
  StatisticsRegistry registry_;
  std::vector<std::vector<double>> grids_;
  std::vector<std::vector<double*>> rows_;
  std::vector<SoilRecord> soils_;
  std::vector<LanduseRecord> landuse_;
  const std::int32_t zoneIndex_[2] = {0, 1};
  ZoneRecord zones_[2] = {{0, 0, 1, 1, 0}, {0, 0, 1, 1, 0}};
  RiverLinkList links_;
  RiverLinkCellLists cells_;
  // Declared after everything it is given pointers or references to, so it is destroyed before
  // them. Keep it below those members.
  std::unique_ptr<unsatzonmodellklasse> model_;
  bool ok_ = false;
};

// The set-up stays outside the timed loop, and one run object serves all iterations. Items are
// inner cells, so the reported rate is cells per second.
void BM_UnsatSubStep(benchmark::State& state) {
  SubStepRun run;
  if (!run.ok()) {
    state.SkipWithError("the unsaturated zone could not be set up");
    return;
  }
  for (auto _ : state) run.SubStep();
  state.SetItemsProcessed(state.iterations() * (kRows - 2) * (kColumns - 2));
}
BENCHMARK(BM_UnsatSubStep)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
