#pragma once
// The surface routing's test harness, on the silting-up model's domain (4 x 6
// cells, column 1 nodata, subbasins 1 to 8): the grids the unsaturated zone
// and the control file hand the component are registered directly, and a
// "[SurfaceRoutingModel]" section is written line by line.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "siltup_fixture.h"
#include "surface/surfrout.h"
#include "tables/landuse.h"

namespace surftest {

using silttest::kColumns;
using silttest::kNodata;
using silttest::kRows;
using silttest::kSubbasins;

// The lines after the time step, with values every check accepts: method 3,
// the four runoff tables off, both stacks unwritten, sub time steps that
// divide the 600 s soil sub-step, fresh start, the storage table off.
struct RoutingSection {
  enum Line : int {
    kMethod, kDirectRunoffTable, kInterflowTable, kBaseflowTable, kTotalRunoffTable, kVelocityName,
    kVelocityCode, kFluxesName, kFluxesCode, kANlError, kANlSteps, kVelocityError, kVelocitySteps,
    kMinimumStep, kMaximumStep, kCropDepth, kConcentrationFactor, kReadSwitch, kStorageTable, kLineCount
  };
  std::vector<std::string> lines = {"3     method", "qdsr.sta 0", "qisr.sta 0", "qbsr.sta 0", "qgsr.sta 0",
                                    "velocity.stk", "0", "fluxes.stk", "0", "0.001", "20", "0.002", "30",
                                    "10", "100", "0.05", "1.5", "0", "storage.sta 0"};
  std::string stepLine = "60";

  std::string Text(const std::string& switchLine = "1") const {
    std::string text = "[output_interval]\n1\n\n[SurfaceRoutingModel]\n" + switchLine + "   module switch\n" +
                       stepLine + "   time step in minutes\n";
    for (const std::string& line : lines) text += line + "\n";
    return text;
  }
  void Write(const std::string& switchLine = "1") const {
    testsupport::WriteShared(silttest::kControlFile, Text(switchLine));
  }
  // Drops the lines from the given one on.
  void CutAt(int line) { lines.resize(static_cast<std::size_t>(line)); }
};

// The component's protected state.
class SurfaceRoutingProbe : public surfaceroutingclass {
 public:
  // Its IterateHead is the built-in one.
  template <class... Args>
  explicit SurfaceRoutingProbe(Args&&... args) : surfaceroutingclass(std::forward<Args>(args)...) {
    keepsBuiltInHeadIteration_ = true;
  }
  using surfaceroutingclass::aNlMaxError_;
  using surfaceroutingclass::aNlMaxSteps_;
  using surfaceroutingclass::concentrationFactor_;
  using surfaceroutingclass::directRunoffConcentration_;
  using surfaceroutingclass::fluxesStack_;
  using surfaceroutingclass::grids_;
  using surfaceroutingclass::leftWaterPassedOn_;
  using surfaceroutingclass::qdd_;
  using surfaceroutingclass::qg_;
  using surfaceroutingclass::qii_;
  using surfaceroutingclass::ResetAndShiftZones;
  using surfaceroutingclass::outflowShareRounds_;
  using surfaceroutingclass::sharedOutflows_;
  using surfaceroutingclass::storageClips_;
  using surfaceroutingclass::storageFile_;
  using surfaceroutingclass::storageFileName_;
  using surfaceroutingclass::zoneFZT_QI_;
  using surfaceroutingclass::interflowConcentration_;
  using surfaceroutingclass::kelsqd_;
  using surfaceroutingclass::maxSubTimeStep_;
  using surfaceroutingclass::maxzeit_;
  using surfaceroutingclass::minCropFlowDepth_;
  using surfaceroutingclass::minSubTimeStep_;
  using surfaceroutingclass::moduleMethod_;
  using surfaceroutingclass::qbb_;
  using surfaceroutingclass::readStorageFlag_;
  using surfaceroutingclass::storageConcentration_;
  using surfaceroutingclass::storageConcentrationFromPool_;
  using surfaceroutingclass::subStepDate_;
  using surfaceroutingclass::surfaceStorage_;
  using surfaceroutingclass::IsOwnCell;
  using surfaceroutingclass::tableOutputs_;
  using surfaceroutingclass::tables_;
  using surfaceroutingclass::tracerTable_;
  using surfaceroutingclass::velocityMaxError_;
  using surfaceroutingclass::velocityMaxSteps_;
  using surfaceroutingclass::velocityStack_;
  using surfaceroutingclass::zoneFZT_QD_;
  using surfaceroutingclass::borderInflow_;
  using surfaceroutingclass::subbasinCells_;
  // The phases of a soil sub-step, for checks between its sub time steps.
  using surfaceroutingclass::balanceRecords_;
  using surfaceroutingclass::ExchangeSurfaceHalos;
  using surfaceroutingclass::FlowPathsAndVelocities;
  using surfaceroutingclass::IsChannelCell;
  using surfaceroutingclass::LoadSurfaceWater;
  using surfaceroutingclass::passageOfVelocities_;
  using surfaceroutingclass::UpdateSurfaceStorages;
};

// One construction with its domain and log; the component is finished at the end.
struct SurfaceRoutingRun {
  explicit SurfaceRoutingRun(const std::vector<std::string>& regions = {}, bool undivided = false,
                             silttest::Shape shape = {})
      : domain(regions, undivided, shape), log(std::make_unique<DiagnosticsLog>("diag.xml", 4)) {
    // What the unsaturated zone and the control file register before.
    for (const char* name : {"directflow", "interflow", "river_depth", "river_width", "river_links"})
      domain.AddZoneCellGrid(name);
  }
  ~SurfaceRoutingRun() { Finish(); }

  SurfaceRoutingProbe* Build(bool routingOnly = false, std::int32_t subSteps = 6) {
    error = -1;
    SubmodelSettings settings = domain.Settings(routingOnly);
    settings.objectSettings.writeNetcdfGrids = netcdf;
    model = std::make_unique<SurfaceRoutingProbe>(error, *log, domain.Registry().Entries(),
                                                  domain.Registry().Capacity(), "SurfaceRoutingModel", subSteps,
                                                  settings);
    return model.get();
  }
  // The base tracer set-up of count tracers; the unsaturated zone's
  // concentration grids are registered first (those of the interflow only
  // when asked).
  std::int32_t InitTracers(int count, bool interflowConcentrations = true) {
    tracers.assign(static_cast<std::size_t>(count) + 1, TracerDescriptor{});
    for (int j = 1; j <= count; ++j) {
      TracerDescriptor& row = tracers[static_cast<std::size_t>(j)];
      row.name = "cl_";
      row.path = "trc_";
      row.gridext = "asc";
      row.statext = "sta";
      row.gridcode = 7;
      domain.AddZoneCellGrid("_CONC_QD_" + std::to_string(j) + "_", 0.5);
      if (interflowConcentrations) domain.AddZoneCellGrid("_CONC_QI_" + std::to_string(j) + "_", 0.25);
    }
    std::int32_t err = -1;
    try {
      model->InitModuleTracers(err, count, tracers.data(), domain.Registry().Entries(), domain.Registry().Capacity());
    } catch (int code) {
      EXPECT_EQ(code, err);
    }
    return err;
  }
  void Finish() {
    if (model) model->FinishSurfaceRouting(false);
    model.reset();
  }
  double** Grid(const std::string& name) {
    const int slot = domain.Slot(name);
    return slot != 0 ? domain.Entry(slot).data : nullptr;
  }
  std::string Console() const { return console.Text(); }
  bool ConsoleHas(const std::string& text) const { return Console().find(text) != std::string::npos; }

  silttest::SiltingUpDomain domain;
  diaglogtest::ConsoleCapture console;
  std::unique_ptr<DiagnosticsLog> log;
  std::vector<TracerDescriptor> tracers;
  std::int32_t error = -1;
  std::unique_ptr<SurfaceRoutingProbe> model;
  bool netcdf = false;  // grids and stacks are written as netCDF
};

// Land-use entry 1 without crop roughness, 2 with residue and 3 with stems,
// spread over the cells (with a calendar for the dated values).
inline void SetRoughLanduse(SurfaceRoutingRun& run) {
  run.domain.landuse = {LanduseRecord(3), LanduseRecord(1), LanduseRecord(2), LanduseRecord(3)};
  for (int e = 1; e <= 3; ++e) {
    LanduseRecord& record = run.domain.landuse[static_cast<std::size_t>(e)];
    record.SetMethod(2);
    record.SetJulDays(std::vector<int>{1, 180, 366});
    record.SetSRResidCovrg(std::vector<double>{0.2, 0.6, 0.2});
    record.SetSRStemDiameter(std::vector<double>{0.004, 0.008, 0.004});
    record.SetSRCultivation(e - 1);
    record.SetSRKST(10.0 + 5.0 * e);
    record.SetSRRoughCoeff1({0.0, 2.0, 0.3, 0.25});
    record.SetSRRoughCoeff2({0.0, 1.5, 0.2, 0.1});
    record.SetSRCropDistX(0.2);
    record.SetSRCropDistY(0.15);
    record.SetSRCWR(1.1);
  }
  double** landuse = run.Grid("landuse1");
  const auto [first, last] = run.domain.GridRows();
  for (int r = first; r <= last; ++r)
    for (int c = 2; c <= run.domain.Columns(); ++c) landuse[r][c] = 1.0 + (r + c) % 3;
}

// Water on most basin cells of the held rows, and a date inside the calendar.
inline void Wet(SurfaceRoutingRun& run) {
  double** head = run.model->grids_[surfaceroutingclass::kHead].rows;
  const auto [first, last] = run.domain.HeldRows();
  for (int r = first; r <= last; ++r)
    for (int c = 2; c <= run.domain.Columns(); ++c)
      if (head[r][c] != kNodata) head[r][c] = 0.002 * ((3 * r + 5 * c) % 7);
  run.model->subStepDate_ = {0, 12, 15, 5, 2001};
}

}  // namespace surftest
