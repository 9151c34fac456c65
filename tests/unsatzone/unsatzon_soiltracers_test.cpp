// Solutes in the row worker: the water input's tracer on the surface, the
// contents in `concstor`, the runoff concentrations, decay over the inner
// steps and the independence of the thread count.

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <string>
#include <vector>

#include "worker_fixture.h"

namespace {

using unsattest::kNodata;
using unsattest::Section;
using unsattest::Subbasin;
using unsattest::UnsatProbe;
using unsattest::WorkerRun;

constexpr unsattest::VanGenuchten kSand{0.045, 0.43, 14.5, 2.68, 8.25e-5};

TracerDescriptor Solute(bool evaporating, double soil, double groundwater) {
  TracerDescriptor row = unsattest::Tracer(evaporating ? "eva" : "non");
  row.evaporating = evaporating ? 1 : 0;
  row.max_conc = 1e9;
  row.soilini = soil;
  row.gwini = groundwater;
  return row;
}

// A worker model whose tracers enter with the water input at the
// concentrations of the grids flux[t].
struct SoluteRun : WorkerRun {
  SoluteRun(const unsattest::UnsatSection& section, SoilRecord soil, std::vector<TracerDescriptor> tracers,
            int rows = unsattest::kRows, int columns = unsattest::kColumns)
      : WorkerRun(section, std::move(soil), rows, columns), descriptors(std::move(tracers)) {
    descriptors.insert(descriptors.begin(), TracerDescriptor{});
    for (std::size_t t = 1; t < descriptors.size(); ++t)
      flux.push_back(Add("concflux_tracer_" + std::to_string(t) + "_input",
                         [this](int r, int c) { return domain.Inside(r, c) ? 0.0 : kNodata; }));
    flux.insert(flux.begin(), nullptr);
  }
  // Once the columns are set: the tracers' initial contents follow them.
  void StartTracers() {
    Model();
    ASSERT_EQ(InitTracers(descriptors), 0) << Console();
  }
  double* Contents(int t, int r, int c) { return model->tracers_[static_cast<std::size_t>(t)].storage[r][c]; }
  double Concentration(const char* kind, int t, int r, int c) const {
    return domain.Grid(std::string(kind) + std::to_string(t) + "_")[r][c];
  }
  std::vector<TracerDescriptor> descriptors;
  std::vector<double**> flux;
};

TEST(UnsatSoluteTransport, WithoutTracersOnlyRangeAndFractionsAreComputed) {
  WorkerRun run(Section(2), unsattest::UniformSoil(kSand, 4, 0.1));
  UnsatProbe& m = run.Model();
  std::vector<double> q{-3e-5, -2e-5, -1e-6, -1e-6, 0}, theta(6, 0.2), theta0(6, 0.01), thetaSat(6, 0.43),
      d(6, 0.1), B{500, 499.9, 499.8, 499.7, 499.6, 0}, zero(6, 0.0), I(6, 0.0), A(6, -1.0), f(6, -1.0),
      Is(6, -1.0), Ds(6, -1.0), Rs(6, -1.0), qs(6, -1.0), Wb(2, 7.0), Wx(2, 7.0), column(6, 3.0);
  I[1] = 1e-5;
  std::vector<double> start = column;
  double* M[2] = {column.data(), column.data()};
  double* M0[2] = {start.data(), start.data()};
  const std::vector<unsigned char> before = unsattest::CellBits(run.domain, 2, 4);
  m.TransportLayerTracers(2, 4, 3, M, M0, 0.0, 900.0, 900000.0, q.data(), theta.data(), B.data(), zero.data(),
                          zero.data(), zero.data(), theta0.data(), thetaSat.data(), A.data(), d.data(), I.data(),
                          zero.data(), f.data(), Is.data(), Ds.data(), Rs.data(), qs.data(), Wb.data(), Wx.data(),
                          nullptr, 0.0, 1e-5);
  // Layer 1 gives more than it holds: limited.
  EXPECT_DOUBLE_EQ(A[1], 0.01 * 0.1 / 900.0);
  EXPECT_DOUBLE_EQ(f[1], A[1] / 3e-5);
  EXPECT_DOUBLE_EQ(Is[1], f[1] * 1e-5);
  EXPECT_EQ(f[2], 1.0);
  for (double value : column) EXPECT_EQ(value, 3.0);
  EXPECT_EQ(start, std::vector<double>(6, 3.0));
  EXPECT_EQ(Wb[1], 7.0);
  EXPECT_EQ(Wx[1], 7.0);
  EXPECT_EQ(unsattest::CellBits(run.domain, 2, 4), before);
}

// The surface holds the input's tracer for the water that reaches the soil
// top; what infiltrates goes to layer 1, the rest leaves with the direct
// runoff. A column without tracer takes nothing further down in the step.
TEST(UnsatSoluteTransport, FirstLayerGainsWhatTheSurfaceLoses) {
  SoluteRun run(Section(2), unsattest::UniformSoil(unsattest::kLoam, 10, 0.1),
                {Solute(false, 0.0, 0.0), Solute(true, 0.0, 0.0)});
  run.SetDryColumn(2, 4, 5.0);
  run.StartTracers();
  run.input[2][4] = 50.0;  // far beyond what the loam takes in an hour
  run.flux[1][2][4] = 3.0;
  run.flux[2][2][4] = 3.0;
  run.SubStep();
  const double infiltrated = run.Result("total_infiltration", 2, 4);
  const double excess = run.Result("infiltration_excess", 2, 4);
  ASSERT_GT(infiltrated, 0.0);
  ASSERT_GT(excess, 0.0);
  EXPECT_NEAR(run.Contents(1, 2, 4)[1], 3.0 * infiltrated, 1e-12 * infiltrated);
  for (int j = 2; j <= 10; ++j) EXPECT_EQ(run.Contents(1, 2, 4)[j], 0.0);
  EXPECT_NEAR(run.Concentration("_CONC_QD_", 1, 2, 4), 3.0 * excess, 1e-12 * excess);
  // The evaporating tracer: the concentration of layer 1's new water.
  const double water = 1000.0 * 0.1 * run.model->theta_[2][4][1];
  EXPECT_NEAR(run.Contents(2, 2, 4)[1], 3.0 * infiltrated / water, 1e-12 * infiltrated / water);
  EXPECT_EQ(run.Concentration("_CONC_QD_", 2, 2, 4), 3.0);
}

// With no tracer entering, decay commutes with the transport: after one
// sub-step of one half-life a radioactive tracer's column is the stable
// tracer's column halved, however many inner steps the sub-step took (to
// the 1e-10 by which the set-up's 1.442695041111 differs from 1 / ln 2).
TEST(UnsatSoluteTransport, RadioactiveTracerHalvesOverOneHalfLifeWhateverTheInnerSteps) {
  for (const int method : {2, 3}) {
    SCOPED_TRACE("method " + std::to_string(method));
    TracerDescriptor decaying = Solute(false, 2.0, 5.0);
    decaying.radioactive = 1;
    decaying.half_time = unsattest::kStepMinutes / 60.0 / 24.0;
    SoluteRun run(Section(method), unsattest::UniformSoil(kSand, 10, 0.1),
                  {decaying, Solute(false, 2.0, 5.0), Solute(true, 2.0, 5.0), Solute(true, 2.0, 5.0)});
    run.descriptors[3].radioactive = 1;
    run.descriptors[3].half_time = decaying.half_time;
    run.SetDryColumn(2, 4, 0.5);
    run.input[2][4] = 20.0;
    run.StartTracers();
    run.SubStep();
    if (method == 3) { EXPECT_GT(run.Result("number_of_substeps", 2, 4), 1.0); }
    double halved = 0.0, stable = 0.0;
    for (int j = 1; j <= 10; ++j) {
      SCOPED_TRACE(j);
      EXPECT_NEAR(run.Contents(1, 2, 4)[j], 0.5 * run.Contents(2, 2, 4)[j], 1e-9 * run.Contents(2, 2, 4)[j]);
      // An evaporating tracer's concentrations halve as well.
      EXPECT_NEAR(run.Contents(3, 2, 4)[j], 0.5 * run.Contents(4, 2, 4)[j], 1e-9 * run.Contents(4, 2, 4)[j]);
      halved += run.Contents(1, 2, 4)[j];
      stable += run.Contents(2, 2, 4)[j];
    }
    EXPECT_NEAR(halved / stable, 0.5, 1e-9);
  }
}

std::vector<unsigned char> PoolBits(const unsattest::UnsatDomain& domain) {
  std::vector<unsigned char> bits;
  for (int r = 1; r <= domain.Rows(); ++r)
    for (int c = 1; c <= domain.Columns(); ++c) {
      const std::vector<unsigned char> cell = unsattest::CellBits(domain, r, c);
      bits.insert(bits.end(), cell.begin(), cell.end());
    }
  return bits;
}

// Every cell keeps its own column: the tracer contents and the runoff
// concentrations come out the same, bit for bit, with 1 and 4 threads.
TEST(UnsatSoluteTransport, ContentsAreTheSameWithOneAndFourThreads) {
  const unsattest::ThreadSettings restore;
  const auto run = [](int threads) {
    omp_set_num_threads(threads);
    omp_set_schedule(omp_sched_dynamic, 1);
    SoluteRun w(Section(3), unsattest::UniformSoil(unsattest::kLoam, 8, 0.15),
                {Solute(false, 1.0, 4.0), Solute(true, 2.0, 0.5)}, 30, 20);
    for (int r = 2; r < 30; ++r)
      for (int c = 2; c < 20; ++c) w.SetDryColumn(r, c, 0.2 + 0.05 * ((r * 7 + c * 3) % 40));
    w.StartTracers();
    for (int r = 2; r < 30; ++r)
      for (int c = 2; c < 20; ++c) {
        w.input[r][c] = (r * 13 + c * 5) % 9 * 4.5;
        w.potentialEvaporation[r][c] = 0.01 * ((r * c) % 4);
        w.flux[1][r][c] = 0.5 * ((r + c) % 7);
        w.flux[2][r][c] = 0.25 * ((r * c) % 5);
      }
    for (int j = 1; j <= 3; ++j) w.SubStep(j);
    return PoolBits(w.domain);
  };
  const std::vector<unsigned char> serial = run(1);
  const std::vector<unsigned char> parallel = run(4);
  EXPECT_TRUE(serial == parallel);
}

}  // namespace
