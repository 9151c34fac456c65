#pragma once
// A soil model that exchanges water with rivers, and the river links that
// order its river cells.

#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "worker_fixture.h"

namespace unsattest {

// A model with the groundwater model and river interaction on, its river
// grids and records bound; tracers names the tracers of its set-up.
struct RiverRun : WorkerRun {
  explicit RiverRun(const char* interaction = "2", int layers = 5, double thickness = 0.2,
                    const std::vector<std::string>& regions = {}, const std::vector<std::string>& tracers = {})
      : RiverRun(Section(interaction), UniformSoil(kLoam, layers, thickness), regions, tracers) {}
  RiverRun(const UnsatSection& section, SoilRecord soil, const std::vector<std::string>& regions = {},
           const std::vector<std::string>& tracers = {})
      : WorkerRun(section, std::move(soil), kRows, kColumns, regions) {
    AddGroundwaterGrids(domain, true);
    UnsatProbe& m = Model();
    m.SetGroundwaterActive(true);
    std::vector<TracerDescriptor> rows(1);
    for (const std::string& name : tracers) {
      rows.push_back(Tracer(name));
      domain.AddGrid("flux", "concflux_tracer_" + std::to_string(rows.size() - 1) + "_input",
                     [this](int r, int c) { return domain.Inside(r, c) ? 0.0 : kNodata; });
    }
    EXPECT_EQ(InitTracers(rows), 0) << Console();
  }
  static UnsatSection Section(const char* interaction, int method = 2) {
    UnsatSection section = unsattest::Section(method);
    section.head[1] = std::string(interaction) + "   interaction";
    return section;
  }
  void River(int r, int c, double depth, double width, double conductance, double link = 1.0) {
    domain.Grid("river_depth")[r][c] = depth;
    domain.Grid("river_width")[r][c] = width;
    domain.Grid("kolmation")[r][c] = conductance;
    domain.Grid("river_links")[r][c] = link;
  }
  riverflow_table& Record() { return Model().GetRiverflowTable()[1]; }

  // One link held by process holder, its cells {row, column, owner} from
  // the highest down; the send and receive lists of this process follow.
  void Link(int id, int holder, const std::vector<std::array<int, 3>>& cells) {
    const int self = exchange::Rank();
    const auto processes = static_cast<std::size_t>(exchange::Size());
    auto link = std::make_shared<RiverLink>(id, holder);
    domain.SendLists().resize(processes);
    domain.ReceiveLists().resize(processes);
    for (std::size_t i = 0; i < cells.size(); ++i) {
      const auto [row, column, owner] = cells[i];
      RiverLinkCell cell;
      cell.row = row;
      cell.column = column;
      cell.linkId = id;
      cell.regionProcess = owner;
      cell.linkProcess = holder;
      cell.elevation = 500.0 - static_cast<double>(i);
      cell.indexInLink = static_cast<int>(i);
      link->AppendCell(cell);
      if (owner == self) domain.SendLists()[static_cast<std::size_t>(holder)].push_back(cell);
      if (holder == self) domain.ReceiveLists()[static_cast<std::size_t>(owner)].push_back(cell);
    }
    domain.Links().push_back(link);
  }
};

}  // namespace unsattest
