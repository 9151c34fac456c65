#pragma once
// The row worker's test model: one soil, land use 1 on every basin cell,
// the inputs of a step, and the columns the tests give the cells.

#include <gtest/gtest.h>

#include <omp.h>

#include <cstring>
#include <string>
#include <vector>

#include "column_harness.h"
#include "tables/landuse.h"
#include "unsat_fixture.h"
#include "unsatzone/soilcolumn.h"

namespace unsattest {

// Carsel & Parrish (1988) loam with Ks 2.889e-6 m/s.
inline constexpr VanGenuchten kLoam{0.078, 0.43, 3.6, 1.56, 2.889e-6};
inline constexpr double kStepMinutes = 60.0;

// A loam of 8 layers of 0.15 m whose thermal values the heat settings give
// (dry conductivity 0.58).
inline SoilRecord ThermalLoam() {
  SoilRecord soil = UniformSoil(kLoam, 8, 0.15);
  for (auto* values : {&soil.DryDensity, &soil.DryHeatCapacity, &soil.DryThermalConduct})
    values->assign(static_cast<std::size_t>(soil.layers) + 1, -1.0);
  return soil;
}

// Puts the thread count and schedule back when a test ends.
class ThreadSettings {
 public:
  ThreadSettings() : threads_(omp_get_max_threads()) { omp_get_schedule(&kind_, &chunk_); }
  ~ThreadSettings() {
    omp_set_num_threads(threads_);
    omp_set_schedule(kind_, chunk_);
  }

 private:
  int threads_;
  omp_sched_t kind_{};
  int chunk_ = 0;
};

// The subbasin table of one subbasin (code 1): kelsqd, kelsqi (h), channel
// density, kelsqlat, QB-Red.Faktor, SnowRunoff_fraction.
struct Subbasin {
  double density = 0.5;
  double kelsqlat = 4.0;
  double baseflow = 0.8;
};

inline UnsatSection Section(int method, const Subbasin& subbasin = {}) {
  UnsatSection section = DefaultSection(method, 1, 1);
  section.table = {"1", "1", "3", std::to_string(subbasin.density), std::to_string(subbasin.kelsqlat),
                   std::to_string(subbasin.baseflow), "0"};
  if (method == 3) section.storage[2] = "60   minimum step";
  return section;
}

// "[heat_transfer]" on with the given method and its default values; no
// statistics file, no written grids.
inline std::string HeatTransfer(int method, const std::string& nFactorFreezing = "1") {
  return "[heat_transfer]\n1   switch\n" + std::to_string(method) +
         "   method\n0\n0\n12\n-0.007\n800\n1500\n0.58\n1e-10\n0.5562\n2.33\n4187\n1940\n2090\n334000\n1000\n1.22\n"
         "0.5\n60\n1800\n" + nFactorFreezing + "\n1\ntemperature.txt\ntemper.sta 0\ntemper.stk\n0\nthaw.asc\n0\nse.stk\n0\n\n";
}

// A model on a domain of rows x columns with one soil, land use 1 on every
// basin cell and the inputs of a step; grids the tests change are held.
// codes[i] is the subbasin of basin column i + 2 (repeated along the row).
struct WorkerRun : UnsatRun {
  WorkerRun(const UnsatSection& section, SoilRecord soil, int rows = kRows,
            int columns = kColumns, const std::vector<std::string>& regions = {},
            const std::vector<int>& codes = {1})
      : UnsatRun(codes, regions, rows, columns) {
    section.Write();
    domain.soilTable[1] = std::move(soil);
    domain.landuseTable.emplace_back(1);
    domain.landuseTable.emplace_back(1);
    LanduseRecord& entry = domain.landuseTable[1];
    entry.SetRootDist(0.0);
    entry.SetHReduDry(100.0);
    entry.SetTReduWet(1.0);
    entry.SetLimitReduWet(1.0);
    const auto inside = [this](double value) {
      return [this, value](int r, int c) { return domain.Inside(r, c) ? value : kNodata; };
    };
    input = Add("precipitation", inside(0.0));
    potentialEvaporation = Add("potential_evaporation", inside(0.0));
    realEvaporation = Add("real_evaporation", inside(0.0));
    Add("landuse1", inside(1.0));
    rootDepth = Add("root_depth1", inside(0.3));
    Add("vegetation_coverage_degree1", inside(1.0));
    potentialTranspiration = Add("pot_transpiration1", inside(0.0));
    realTranspiration = Add("real_transpiration1", inside(0.0));
  }
  double** Add(const std::string& name, auto value) {
    domain.AddGrid(name, name, value);
    return domain.Grid(name);
  }
  UnsatProbe& Model() {
    if (!model) {
      Build();
      EXPECT_EQ(error, 0) << Console();
    }
    return *model;
  }
  const SoilRecord& Soil() const { return domain.soilTable[1]; }
  int Layers() const { return Soil().layers; }

  // The column of a cell: its contents, the hydraulic heads they give, and
  // the groundwater table in layer level at the given distance.
  void SetColumn(int r, int c, const std::vector<double>& contents, int level, double distance) {
    UnsatProbe& m = Model();
    double* theta = m.theta_[r][c];
    for (int j = 1; j <= Layers(); ++j) theta[j] = contents[static_cast<std::size_t>(j - 1)];
    soilcolumn::HydraulicHeads(Soil(), m.geodeticHeads_[r][c], theta, m.hydraulicHeads_[r][c]);
    m.groundwaterLevel_[r][c] = level;
    m.groundwaterDistance_[r][c] = distance;
  }
  // Unsaturated at the content of a suction down to the table at the column
  // bottom (level L).
  void SetDryColumn(int r, int c, double suction) {
    std::vector<double> contents;
    for (int j = 1; j <= Layers(); ++j) contents.push_back(Soil().WaterContentAtSuction(j, suction, -1.0, -1.0));
    const double* geodetic = Model().geodeticHeads_[r][c];
    SetColumn(r, c, contents, Layers(), geodetic[Layers()] - geodetic[0]);
  }
  double Water(int r, int c) {
    double sum = 0.0;
    for (int j = 1; j <= Layers(); ++j)
      sum += 1000.0 * model->theta_[r][c][j] * Soil().thickness[static_cast<std::size_t>(j)];
    return sum;
  }
  double Result(const char* name, int r, int c) const { return domain.Grid(name)[r][c]; }

  // One sub-step of the process's own rows.
  void SubStep(std::int32_t subStep = 1, bool skipSent = false) {
    UnsatProbe& m = Model();
    m.RunRowWorkers({0, 12, 1, 6, 2001}, subStep, m.firstOwnRow_, m.lastOwnRow_, skipSent);
  }

  double** input = nullptr;
  double** potentialEvaporation = nullptr;
  double** realEvaporation = nullptr;
  double** rootDepth = nullptr;
  double** potentialTranspiration = nullptr;
  double** realTranspiration = nullptr;
};

// The named grids, and the stacks that come with them, of two domains at a
// cell, bit for bit.
template <typename Names>
void ExpectSameCell(const UnsatDomain& a, const UnsatDomain& b, const Names& names, int r, int c) {
  for (const char* name : names) {
    SCOPED_TRACE(testing::Message() << name << " r " << r << " c " << c);
    const GridPoolEntry* x = a.Entry(name);
    const GridPoolEntry* y = b.Entry(name);
    ASSERT_NE(x, nullptr);
    ASSERT_NE(y, nullptr);
    // A stack's companion grid may hold no rows.
    ASSERT_EQ(x->data[r] != nullptr, y->data[r] != nullptr);
    if (x->data[r] != nullptr) {
      EXPECT_EQ(std::memcmp(&x->data[r][c], &y->data[r][c], sizeof(double)), 0);
    }
    if (x->stack != nullptr) {
      EXPECT_EQ(std::memcmp(x->stack[r][c], y->stack[r][c], sizeof(double) * (x->layerCount + 1)), 0);
    }
  }
}

// Every value of every grid and stack of the pool at a cell, bit for bit.
inline std::vector<unsigned char> CellBits(const unsattest::UnsatDomain& domain, int r, int c) {
  std::vector<unsigned char> bits;
  const auto add = [&](double value) {
    unsigned char raw[sizeof value];
    std::memcpy(raw, &value, sizeof value);
    bits.insert(bits.end(), raw, raw + sizeof value);
  };
  for (int slot = 1; slot <= kGridPoolLastSlot; ++slot) {
    const GridPoolEntry& entry = domain.Pool()[slot];
    if (!entry.shortName) continue;
    if (entry.data != nullptr && entry.data[r] != nullptr) add(entry.data[r][c]);
    if (entry.stack != nullptr)
      for (int k = 0; k <= entry.layerCount; ++k) add(entry.stack[r][c][k]);
  }
  return bits;
}

}  // namespace unsattest
