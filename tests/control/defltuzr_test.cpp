// The control-file object: construction, hand-over, the groundwater sub-step
// count and the release of what it owns.
#include "control/defltuzr.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "framework/diaglog.h"
#include "framework/diaglog_test_util.h"
#include "framework/gridpool.h"
#include "support/test_support.h"

namespace {

using testsupport::WriteFile;

// Test-only stand-in for the parts still to come: the land-use table reader
// only seeks its section and builds empty entries, and the stack write at
// release records the name it was given.
class StandInDefaults : public defaultini {
 public:
  using defaultini::defaultini;

  void ReadLanduseTable(int) override {
    SeekSection("[landuse_table]", true);
    int count = 0;
    if (std::fscanf(controlFile_.get(), "%d", &count) != 1) ControlFileKeyMissing("[landuse_table]", "count");
    landuseTableStore_.assign(static_cast<std::size_t>(count) + 1, LanduseRecord());
    landuseTable_ = landuseTableStore_.data();
  }
  void OpenControlFile() { controlFile_.reset(std::fopen(controlFileName_.c_str(), "r")); }
  std::string& ExpandedName() { return *expandedName_; }
  void SetIrrigationTable(IrrigationEntry* table) { irrigationTable_ = table; }
  void SetGeometry(int ncols, int nrows) {
    ncols_ = ncols;
    nrows_ = nrows;
  }
  // A grid of the object's own in the first free pool position.
  void RegisterOwnGrid(const std::string& fileName) {
    double** data = matrix(1, nrows_, 1, ncols_, nrows_);
    RegisterGrid(FirstFreeGridSlot(GridPoolArray()), fileName, data, nullptr, 0, "g", 0, 1, nrows_);
    ++gridCount_;
  }
  void MakePhenologyStack(int position, int layerCount) {
    phenologyStackPosition_ = position;
    phenologyLayerCount_ = layerCount;
    phenologyStack_.assign(2, nullptr);
    phenologyStack_[1] = Alloc3DMatrix(0, layerCount, 1, nrows_, ncols_, layerCount);
  }

  std::string writtenStack;

 protected:
  void WritePhenologyEndStack(const std::string& fileName) override { writtenStack = fileName; }
};

class DefaultsTest : public ::testing::Test {
 protected:
  DefaultsTest() { pool.Allocate(); }

  std::unique_ptr<StandInDefaults> Make(const std::string& controlFile = "run.ctl", int kind = 2) {
    std::int32_t status = -1;
    auto object = std::make_unique<StandInDefaults>(status, log, controlFile, nullptr, 200, kind, pool.Handle());
    EXPECT_EQ(status, 0);
    return object;
  }

  diaglogtest::ConsoleCapture console;
  DiagnosticsLog log{"diag.xml", 4};
  GridPool pool;
};

TEST_F(DefaultsTest, ConstructsNamedDefaultsWithBannerAndEmptyNameBuffer) {
  auto object = Make();
  EXPECT_EQ(object->ModuleName(), "defaults");
  EXPECT_EQ(object->ControlFileName(), "run.ctl");
  EXPECT_TRUE(object->HasExpandedNameBuffer());
  EXPECT_EQ(object->GridCount(), 0);
  EXPECT_NE(console.Text().find("file defltuzr, compiled at "), std::string::npos) << console.Text();
  object->Release();
}

TEST_F(DefaultsTest, OverlongControlFileNameIsAStatusNotAThrow) {
  std::int32_t status = 0;
  StandInDefaults object(status, log, std::string(2401, 'c'), nullptr, 200, 2, pool.Handle());
  EXPECT_EQ(status, 1);
}

TEST_F(DefaultsTest, ReadsGroundwaterSubsteps) {
  const struct {
    const char* control;
    std::int32_t count;
    int code;
  } cases[] = {
      {"[model_time]\n1\n", 1, 0},
      {"[soil_surface_groundwater_substeps]\n4 # sub steps\n", 4, 0},
      {"[soil_surface_groundwater_substeps]\nfour\n", 0, 17},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.control);
    WriteFile("run.ctl.intern", c.control);
    auto object = Make("run.ctl.intern");
    try {
      EXPECT_EQ(object->ReadGroundwaterSubsteps(), c.count);
      EXPECT_EQ(c.code, 0);
    } catch (int code) {
      EXPECT_EQ(code, c.code);
    }
    object->Release();
  }
  EXPECT_NE(console.Text().find("error in control file, sub step counter from "
                                "[soil_surface_groundwater_substeps] not found"),
            std::string::npos)
      << console.Text();
}

TEST_F(DefaultsTest, GroundwaterSubstepsWithoutControlFileIsCode28) {
  auto object = Make("absent.ctl.intern");
  try {
    object->ReadGroundwaterSubsteps();
    FAIL() << "no error";
  } catch (int code) {
    EXPECT_EQ(code, 28);
  }
  EXPECT_NE(console.Text().find("Error opening absent.ctl.intern\n"), std::string::npos);
  object->Release();
}

TEST_F(DefaultsTest, SlotThirtyEightLeavesTheObjectOnTheExpandedCopy) {
  WriteFile("run.ctl", "$set $n = 3\n[soil_surface_groundwater_substeps]\n$n\n");
  auto object = Make();
  std::string name = object->ControlFileName();
  object->CompileControlFileSymbols(object->ControlFileName(), name);
  EXPECT_EQ(name, "run.ctl.intern");
  EXPECT_EQ(testsupport::ReadFile("run.ctl.intern"), "[soil_surface_groundwater_substeps]\n3\n");
  object->Release();
}

TEST_F(DefaultsTest, HandOverFreesTheNameBufferAndASecondCallCopiesEmpty) {
  auto object = Make();
  object->ExpandedName() = "run.ctl.intern";
  ApplicationDefaults first, second;
  object->CopyDefaultsToApplication(first);
  EXPECT_EQ(first.expandedControlFileName, "run.ctl.intern");
  EXPECT_FALSE(object->HasExpandedNameBuffer());
  second.expandedControlFileName = "stale";
  object->CopyDefaultsToApplication(second);
  EXPECT_EQ(second.expandedControlFileName, "");
  object->Release();
}

TEST_F(DefaultsTest, HandsOverTheIrrigationTableOnlyForSoilModelKind2) {
  // Only the address matters to the hand-over.
  alignas(8) static unsigned char storage[64];
  auto* table = reinterpret_cast<IrrigationEntry*>(storage);
  for (int kind : {1, 2}) {
    SCOPED_TRACE(kind);
    auto object = Make("run.ctl", kind);
    object->SetIrrigationTable(table);
    ApplicationDefaults out;
    object->CopyDefaultsToApplication(out);
    EXPECT_EQ(out.irrigationTable, kind == 2 ? table : nullptr);
    object->SetIrrigationTable(nullptr);
    object->Release();
  }
}

TEST_F(DefaultsTest, TableSlotsSeekTheirSectionsAsRequired) {
  WriteFile("run.ctl", "[landuse_table]\n2\n[other]\n");
  auto object = Make();
  object->OpenControlFile();
  object->ReadLanduseTable(2);
  ApplicationDefaults out;
  object->CopyDefaultsToApplication(out);
  EXPECT_NE(out.landuseTable, nullptr);
  try {
    object->ReadSoilTable(2);
    FAIL() << "no error";
  } catch (int code) {
    EXPECT_EQ(code, 17);
  }
  EXPECT_NE(console.Text().find("error in control file, [soil_table]; (EOF)not found!"), std::string::npos)
      << console.Text();
  object->Release();
}

// Run under AddressSanitizer: everything the object made is freed once.
TEST_F(DefaultsTest, ReleaseFreesPoolGridsAndWritesTheFullEndStackName) {
  auto object = Make();
  object->SetGeometry(4, 3);
  object->RegisterOwnGrid("zones.asc");
  object->RegisterOwnGrid("dhm.asc");
  const std::string longName = "/data/" + std::string(320, 'p') + "/phenology_state.stack";
  object->RegisterOwnGrid(longName);
  object->MakePhenologyStack(3, 2);
  object->Release();
  EXPECT_EQ(object->writtenStack, longName + "_End");
  for (int position = 1; position <= 3; ++position) {
    SCOPED_TRACE(position);
    EXPECT_FALSE(pool.Entries()[position].fileName.has_value());
    EXPECT_EQ(pool.Entries()[position].data, nullptr);
  }
}

}  // namespace
