// The superposed grids and their zone statistics do not depend on the
// division: gathered on process 0 the grid equals bit for bit that of one
// undivided superposition, the zone means within 1e-9.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "../superposition_run.h"
#include "framework/exchange.h"
#include "support/test_support.h"

namespace {

void VaryingRegions(Superposed& s) {
  for (int r = 1; r <= 7; ++r)
    for (int c = 1; c <= 9; ++c) {
      s.Set("regression_regions", r, c, 1 + (r + c) % 2);
      s.Set("regression_weights1", r, c, 0.1 * c);
      s.Set("regression_regions2", r, c, (r * c) % 3);  // 0 on some cells
      s.Set("regression_weights2", r, c, 1 - 0.1 * c);
      s.Set("tin", r, c, r * 1.5 - c);
    }
}

// The zone means of the last line of a statistics table.
std::vector<double> LastLineValues(const std::string& file) {
  std::istringstream in(testsupport::ReadFile(file));
  std::string line, last;
  while (std::getline(in, line))
    if (!line.empty()) last = line;
  std::istringstream fields(last);
  std::vector<double> values;
  for (double v; fields >> v;) values.push_back(v);
  return values;
}

TEST(SuperpositionDivision, GatheredGridAndZoneMeansEqualTheUndividedOnes) {
  const std::string components =
      "  entityinputgrid = tin; regions = 1, 2; weights = 0.3, 0.7;\n"
      "  entityinputgrid = tin2; regions = 1, 2; weights = 1.5, 0.5;\n";
  Superposed divided(SuperpositionSection(1, EntityBlock("divided", components, "2001")), VaryingRegions, {},
                     exchange::Size());
  Superposed whole(SuperpositionSection(1, EntityBlock("whole", components, "2001")), VaryingRegions, {}, 1);
  ASSERT_EQ(divided.code, 0) << divided.console.Text();
  ASSERT_EQ(whole.code, 0);
  for (Superposed* run : {&divided, &whole}) {
    run->Step();
    run->model->WriteOutput();
    run->model->FlushStatistics();
  }
  divided.pool->HoldWholeOnRoot(divided.model->Entity(0).OutputSlot());
  if (exchange::Rank() != 0) return;
  double** gathered = divided.Grid("divided");
  double** expected = whole.Grid("whole");
  for (int r = 1; r <= 7; ++r)
    for (int c = 1; c <= 9; ++c)
      if (whole.pool->InBasin(r, c)) { EXPECT_EQ(gathered[r][c], expected[r][c]) << r << "," << c; }
  const std::vector<double> means = LastLineValues("divided_stat.txt");
  const std::vector<double> reference = LastLineValues("whole_stat.txt");
  ASSERT_EQ(means.size(), reference.size());
  ASSERT_GT(means.size(), 5u);  // the date, the zones and the total
  for (std::size_t k = 0; k < means.size(); ++k)
    EXPECT_NEAR(means[k], reference[k], 1e-9 * std::fabs(reference[k])) << k;
}

}  // namespace
