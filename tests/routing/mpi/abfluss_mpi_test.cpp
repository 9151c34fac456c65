// The routing runs on process 0: the other processes keep the module off and
// remember the section's switch for the lake-cell exchange.
#include <mpi.h>

#include "framework/exchange.h"
#include "routing/abfluss_fixture.h"

TEST_F(RoutingModelTest, OnlyProcessZeroBuildsTheNetwork) {
  RoutingSection section;
  section.switchValue = "2";
  section.descriptions = std::string("TG 1 (AE=25, AT=1)\nOL 2 (") + kChannelValues + ")\n";
  if (exchange::Rank() == 0) testsupport::WriteFile("run.ctl.intern", ControlText(section));
  MPI_Barrier(MPI_COMM_WORLD);
  log_ = std::make_unique<DiagnosticsLog>("diag.xml", 4);
  std::int32_t error = -1;
  auto model = std::make_unique<RoutingModelProbe>(error, *log_, registry_.Entries(), registry_.Capacity(),
                                                   "routing_model", zones_, 0, settings_);
  EXPECT_EQ(error, 0);
  if (exchange::Rank() == 0) {
    EXPECT_EQ(model->IsModuleActive(), 2);
    EXPECT_EQ(model->RoutingModelledFlag(), 1);
    EXPECT_EQ(model->elements_.size(), 2u);
  } else {
    EXPECT_EQ(model->IsModuleActive(), 0);
    EXPECT_EQ(model->RoutingModelledFlag(), 2);
    EXPECT_TRUE(model->elements_.empty());
    EXPECT_EQ(model->GetRoutingTargetArray(), nullptr);
  }
  model->Release();
  model.reset();
  log_.reset();
  MPI_Barrier(MPI_COMM_WORLD);
  if (exchange::Rank() == 0) {
    const std::string own = testsupport::ReadFile("diag_0.xml");
    EXPECT_NE(own.find("file abfluss, compiled at "), std::string::npos);
    EXPECT_NE(own.find("reading routing description 1"), std::string::npos);
    for (int rank = 1; rank < exchange::Size(); ++rank) {
      const std::string other = testsupport::ReadFile("diag_" + std::to_string(rank) + ".xml");
      EXPECT_EQ(other.find("file abfluss"), std::string::npos) << rank;
      EXPECT_EQ(other.find("reading routing description"), std::string::npos) << rank;
    }
  }
}
