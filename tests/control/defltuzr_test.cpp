// The control-file object: construction, hand-over, the groundwater sub-step
// count and the release of what it owns.
#include "control/defltuzr.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "framework/diaglog.h"
#include "framework/diaglog_test_util.h"
#include "framework/gridpool.h"
#include "support/test_support.h"
#include "tables/irrigtab.h"
#include "tables/multilayer.h"

namespace {

using testsupport::WriteFile;

// Test access to the object's protected state.
class StandInDefaults : public defaultini {
 public:
  using defaultini::defaultini;

  // A failed open leaves controlFile_ null. The table readers are tested on a file opened here,
  // whereas ReadGroundwaterSubsteps is called without this step and reports a failed open itself.
  void OpenControlFile() { controlFile_.reset(std::fopen(controlFileName_.c_str(), "r")); }
  std::string& ExpandedName() { return *expandedName_; }
  // Stores a bare pointer in the object's own table field. A test that passes storage not made by
  // the object has to set the field back to null before Release.
  void SetIrrigationTable(IrrigationEntry* table) { irrigationTable_ = table; }
  // Has to run before RegisterOwnGrid and MakePhenologyStack, because both size their arrays from
  // these two fields. Mind the order: columns come first here, rows first in the allocation calls.
  void SetGeometry(int ncols, int nrows) {
    ncols_ = ncols;
    nrows_ = nrows;
  }
  // A grid of the object's own in the first free pool position.
  void RegisterOwnGrid(const std::string& fileName) {
    double** data = matrix(1, nrows_, 1, ncols_, nrows_);
    // The slot is searched anew on each call, so consecutive calls on an empty pool fill positions
    // 1, 2, 3. The release test counts on that when it passes position 3 to MakePhenologyStack.
    RegisterGrid(FirstFreeGridSlot(GridPoolArray()), fileName, data, nullptr, 0, "g", 0, 1, nrows_);
    ++gridCount_;
  }
  // The position names the pool entry whose file name becomes the base of the end-state file, so
  // that grid must already be registered. Element 0 of the stack stays null and the layers hang on
  // element 1.
  void MakePhenologyStack(int position, int layerCount) {
    phenologyStackPosition_ = position;
    phenologyLayerCount_ = layerCount;
    phenologyStack_.assign(2, nullptr);
    phenologyStack_[1] = Alloc3DMatrix(1, nrows_, 1, ncols_, layerCount, nrows_);
  }
};

// Every test gets its own console capture, log and pool. Objects from Make are locals of the test
// body, so they are gone before the pool and log they were given, and the tests call Release on
// them explicitly.
class DefaultsTest : public ::testing::Test {
 protected:
  DefaultsTest() { pool.Allocate(); }

  std::unique_ptr<StandInDefaults> Make(const std::string& controlFile = "run.ctl", int kind = 2) {
    // Starts at -1 so that the check for 0 below proves the constructor wrote the status, instead
    // of passing on a value left from before.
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

// The 3000 characters must come back unchanged from ControlFileName. Status 0 for a name without a
// file behind it also shows that construction does not need the control file to exist.
TEST_F(DefaultsTest, KeepsOverlongControlFileNameWhole) {
  std::int32_t status = 0;
  const std::string name(3000, 'c');
  StandInDefaults object(status, log, name, nullptr, 200, 2, pool.Handle());
  EXPECT_EQ(status, 0);
  EXPECT_EQ(object.ControlFileName(), name);
  object.Release();
}

TEST_F(DefaultsTest, ReadsGroundwaterSubsteps) {
  // A code of 0 means that the call returns and count is compared. With any other code the call is
  // expected to throw, and the count of 0 in that row is never looked at. The first row shows that
  // a missing section yields 1 and no error.
  const struct {
    const char* control;
    std::int32_t count;
    int code;
  } cases[] = {
      {"[model_time]\n1\n", 1, 0},
      {"[soil_surface_groundwater_substeps]\n4 # sub steps\n", 4, 0},
      {"[soil_surface_groundwater_substeps]\nfour\n", 0, 17},
      // At most one sub-step per second of a day, the longest step.
      {"[soil_surface_groundwater_substeps]\n86400\n", 86400, 0},
      {"[soil_surface_groundwater_substeps]\n86401\n", 0, 17},
      {"[soil_surface_groundwater_substeps]\n1000000000\n", 0, 17},
      {"[soil_surface_groundwater_substeps]\n0\n", 0, 17},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.control);
    // Each case overwrites the same file before a new object is made, so no object sees the text
    // of an earlier case.
    WriteFile("run.ctl.intern", c.control);
    auto object = Make("run.ctl.intern");
    try {
      EXPECT_EQ(object->ReadGroundwaterSubsteps(), c.count);
      // Reached only if the call above returned. It makes a row that expects 17 fail when nothing
      // is thrown; the catch block covers the reverse, a throw in a row that expects 0.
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
  // The console text gathers over the whole loop, which is why both messages are searched after
  // it. This one quotes the value 1000000000, so it can come only from that row and not from 86401
  // or 0.
  EXPECT_NE(console.Text().find("run.ctl.intern, [soil_surface_groundwater_substeps], sub step counter: "
                                "1000000000 is outside 1 to 86400"),
            std::string::npos)
      << console.Text();
}

// The object is made without complaint although the file is absent; the error appears at the first
// read. Its code 28 tells a file that cannot be opened from bad content, which gives 17.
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
  // A copy, because the call below takes the source name and also writes the resulting name into
  // its second argument. The $set line defines $n as 3 and is itself dropped from the expanded
  // file.
  std::string name = object->ControlFileName();
  object->CompileControlFileSymbols(object->ControlFileName(), name);
  EXPECT_EQ(name, "run.ctl.intern");
  EXPECT_EQ(testsupport::ReadFile("run.ctl.intern"), "[soil_surface_groundwater_substeps]\n3\n");
  object->Release();
}

TEST_F(DefaultsTest, HandOverFreesTheNameBufferAndASecondCallCopiesEmpty) {
  auto object = Make();
  // Fills the name buffer by hand, so the hand-over can be tested without expanding a control file
  // first.
  object->ExpandedName() = "run.ctl.intern";
  ApplicationDefaults first, second;
  object->CopyDefaultsToApplication(first);
  EXPECT_EQ(first.expandedControlFileName, "run.ctl.intern");
  EXPECT_FALSE(object->HasExpandedNameBuffer());
  // The old value proves that the second hand-over really assigns an empty string, rather than
  // leaving the target untouched once the buffer is gone.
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
    // The storage is static and does not belong to the object, so the pointer is taken back before
    // Release frees what the object owns.
    object->SetIrrigationTable(nullptr);
    object->Release();
  }
}

TEST_F(DefaultsTest, TableSlotsReadTheirSectionsFromTheControlFile) {
  WriteFile("run.ctl",
            "[landuse_table]\n1\n"
            "5 grass method = VariableDayCount { RootDist = 1; TReduWet = 0.9; HReduDry = 2; JulDays = 100;\n"
            "  Albedo = 0.2; rsc = 60; LAI = 2; Z0 = 0.02; VCF = 0.8; RootDepth = 0.3; AltDep = 0; }\n"
            "[multilayer_landuse]\n1\n21 meadow { Landuse_Layers = 5; }\n"
            "[irrigation]\n1\n[irrigation_table]\n1\n13 drip 3 1 10 3.45\n"
            "[soil_table]\n1\n12 sand 25 35 1e-5 300 1 0.43 0.045 14.5 2.68 10 0.3 800 0.5\n");
  auto object = Make();
  // The four readers below share this one open file, each looking for its own section in it.
  object->OpenControlFile();
  object->ReadLanduseTable(2);
  object->ReadMultilayerLanduse(2);
  object->ReadIrrigationTable(2);
  object->ReadSoilTable(2);
  ApplicationDefaults out;
  object->CopyDefaultsToApplication(out);
  ASSERT_NE(out.landuseTable, nullptr);
  // Element 0 of a table is a header whose code field holds the number of entries, here 1. Real
  // entries start at index 1, which is why the record with code 5 is found there.
  EXPECT_EQ(out.landuseTable[0].GetRecordCode(), 1);
  EXPECT_EQ(out.landuseTable[1].GetRecordCode(), 5);
  ASSERT_NE(out.multilayerLanduseTable, nullptr);
  EXPECT_EQ(out.multilayerLanduseTable[1].code, 21);
  EXPECT_EQ(out.multilayerLanduseTable[1].layerCodes[1], 5);
  ASSERT_NE(out.irrigationTable, nullptr);
  EXPECT_EQ(out.irrigationTable[1].code, 13);
  EXPECT_EQ(out.irrigationTable[1].method, 3);
  object->Release();
}

TEST_F(DefaultsTest, MissingTableSectionsAreOptionalOnlyForMultilayerLanduse) {
  WriteFile("run.ctl", "[irrigation]\n1\n[other]\n");
  auto object = Make();
  object->OpenControlFile();
  // Must return without throwing although its section is absent; the null table after the
  // hand-over is how a caller sees that there is none.
  object->ReadMultilayerLanduse(2);
  ApplicationDefaults out;
  object->CopyDefaultsToApplication(out);
  EXPECT_EQ(out.multilayerLanduseTable, nullptr);
  // Each of these sections has to stop with 17 and name itself in the message, so a reader that
  // reports another section's name fails.
  for (const char* section : {"[landuse_table]", "[soil_table]", "[irrigation_table]"}) {
    SCOPED_TRACE(section);
    try {
      if (std::string(section) == "[landuse_table]") object->ReadLanduseTable(2);
      if (std::string(section) == "[soil_table]") object->ReadSoilTable(2);
      if (std::string(section) == "[irrigation_table]") object->ReadIrrigationTable(2);
      ADD_FAILURE() << "no error";
    } catch (int code) {
      EXPECT_EQ(code, 17);
    }
    EXPECT_NE(console.Text().find(std::string("error in control file, ") + section + "; (EOF)not found!"),
              std::string::npos)
        << console.Text();
  }
  object->Release();
}

// Run under AddressSanitizer: everything the object made is freed once.
TEST_F(DefaultsTest, ReleaseFreesPoolGridsAndWritesTheFullEndStackName) {
  auto object = Make();
  object->SetGeometry(4, 3);
  object->RegisterOwnGrid("zones.asc");
  object->RegisterOwnGrid("dhm.asc");
  // Longer than any one path component may be, so nothing may cut the name.
  std::string directory = "out";
  // Each level adds a slash and 100 equal letters, so the directory has 3 + 4 * 101 = 407
  // characters. With the file name and "_End" the path reaches 433, while each single component
  // stays short enough to be created.
  for (int level = 0; level < 4; ++level) directory += "/" + std::string(100, static_cast<char>('a' + level));
  std::filesystem::create_directories(directory);
  const std::string longName = directory + "/phenology_state.stack";
  object->RegisterOwnGrid(longName);
  // Position 3 is the grid registered last, the one with the long name, so Release must write the
  // two layers to that name plus "_End".
  object->MakePhenologyStack(3, 2);
  object->Release();
  // An assertion that ends the test, because file_size on the next line throws if the file does
  // not exist.
  ASSERT_TRUE(std::filesystem::exists(longName + "_End"));
  EXPECT_GT(std::filesystem::file_size(longName + "_End"), 0u);
  for (int position = 1; position <= 3; ++position) {
    SCOPED_TRACE(position);
    EXPECT_FALSE(pool.Entries()[position].fileName.has_value());
    EXPECT_EQ(pool.Entries()[position].data, nullptr);
  }
}

}  // namespace
