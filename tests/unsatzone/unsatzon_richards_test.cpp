// The settings the unsaturated zone hands its soil column solver.

#include <gtest/gtest.h>

#include "unsat_fixture.h"
#include "unsatzone/richards.h"

namespace {

using unsattest::DefaultSection;
using unsattest::UnsatRun;

TEST(UnsatRichardsSettings, TakenFromTheSections) {
  auto section = DefaultSection(2, 1, 8);
  // One key is written without blanks around the equals sign and one with them, so both spellings
  // must reach the settings.
  section.tail = "[unsatzon_tuning]\nmax_error=1e-6\nmax_iterations = 50\n\n";
  section.Write();
  UnsatRun run;
  run.Build();
  // A failed set-up ends the test here, before the model is used, and prints its console output.
  ASSERT_EQ(run.error, 0) << run.Console();
  // Switched on before the settings are fetched, because groundwaterActive is expected to be true
  // in them.
  run.model->SetGroundwaterActive(true);
  const richards::Settings settings = run.model->RichardsSettings();
  EXPECT_EQ(settings.soilLayers, 3);
  EXPECT_EQ(settings.snowLayers, 0);
  EXPECT_EQ(settings.maxError, 1e-6);
  EXPECT_EQ(settings.maxIterations, 50);
  EXPECT_EQ(settings.clayKsat, 1e-8);
  EXPECT_EQ(settings.reducedKsat, 1e-9);
  EXPECT_EQ(settings.seEffectiveness, 0.0);
  EXPECT_EQ(settings.seEffectivenessSoil, 1.0);
  EXPECT_FALSE(settings.excessIce);
  EXPECT_TRUE(settings.groundwaterActive);
  EXPECT_EQ(settings.interactionParameter, 0);
}

}  // namespace
