/*
 * Checks the slot bookkeeping of the grid pool: registering grids under short names, finding them
 * again, and releasing them. The fixture ties one component to a freshly allocated pool through
 * the pool's handle, so a test can act through the component and then read or alter the raw
 * entries behind it. Look-ups walk the slots upwards from 1 and end at the first free one, which
 * is why many tests turn on the order in which slots are filled and released. Refusals are checked
 * by their numeric code, in several tests also by the console text, and by the slot staying empty.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "framework/gridpool.h"
#include "model_object_probe.h"
#include "support/test_support.h"

namespace {

// Redeclares ncols_ as public so that the fixture can set the column count directly. RegisterGrid
// receives only a row range, so the width of the aggregates it allocates has to come from the
// component.
class PoolObject : public modelobject {
 public:
  using modelobject::modelobject;
  using modelobject::ncols_;
};

ModelObjectSettings Settings() {
  ModelObjectSettings settings;
  settings.controlFileName = "run.ctl.intern";
  return settings;
}

// A component on a fresh pool over a 4 x 3 domain, with a data grid to
// register.
class GridPoolTest : public ::testing::Test {
 protected:
  // The module name set here is the one the error texts quote as snow_model. The column count must
  // be in place before the first registration that asks for aggregates, and the pool must be
  // allocated and attached before a slot can be used.
  GridPoolTest() : object(log, Settings()) {
    object.SetModuleName("snow_model");
    object.ncols_ = kColumns;
    pool.Allocate();
    object.SetGridPool(pool.Handle());
    data = object.matrix(1, kRows, 1, kColumns, 0);
  }
  // Releasing a slot gives back what registration allocated for it but not the registered grid
  // itself. Many slots can therefore share the one data matrix, which is freed once, after the
  // last slot has let go of it. The body runs before the members are destroyed, so the pool and
  // the component are both still alive here.
  ~GridPoolTest() override {
    for (int slot = 1; slot <= kGridPoolFullSlot; ++slot) object.ReleaseGrid(slot);
    object.FreeMatrix(data, 1, kRows, 1, kColumns);
  }
  // Reaches the entry itself, past the range checks and naming rules of the component, so tests
  // can also build states that registration would refuse.
  GridPoolEntry& Slot(int k) { return pool.Entries()[k]; }
  void Register(int slot, const std::string& name, int code = 0) {
    object.RegisterGrid(slot, name + ".asc", data, nullptr, 0, name, code, 1, kRows);
  }

  static constexpr int kRows = 4;
  static constexpr int kColumns = 3;
  // Must stay declared before object, because members are constructed in declaration order and the
  // component is built on this log.
  DiagnosticsLog log{"", 4};
  PoolObject object;
  GridPool pool;
  double** data = nullptr;
};

// Slots 1 to 999 take grids. Once they are full, the search for a free slot answers 1000, which
// serves as the "pool full" result and is itself refused by RegisterGrid.
TEST_F(GridPoolTest, Slot1000IsPoolFullWithCode12AndChangesNothing) {
  for (int slot = 1; slot <= kGridPoolLastSlot; ++slot) Register(slot, "g" + std::to_string(slot));
  EXPECT_EQ(FirstFreeGridSlot(pool.Entries()), kGridPoolFullSlot);
  EXPECT_EQ(object.FindGrid("g999"), 999);
  EXPECT_EQ(object.FindGrid("g1"), 1);

  // Code 1253 would ask for several aggregates, so the null periodAggregate below shows that the
  // slot number is refused before anything is allocated.
  auto [console, code] = ConsoleAndCode([&] { Register(1000, "late", 1253); });
  EXPECT_EQ(code, 12);
  EXPECT_EQ(console, "no free grid in memory,(max. 1000)!\n");
  EXPECT_FALSE(Slot(1000).fileName);
  EXPECT_FALSE(Slot(1000).shortName);
  EXPECT_FALSE(Slot(1000).outputName);
  EXPECT_EQ(Slot(1000).periodAggregate, nullptr);

  // Even when something sits in slot 1000, look-ups never reach it.
  Slot(1000).fileName = "x.asc";
  // The entry is filled by hand because RegisterGrid refuses this slot. It has a file name, a
  // short name and data, so only its position keeps it from being found.
  Slot(1000).shortName = "x";
  Slot(1000).data = data;
  EXPECT_EQ(object.FindGrid("x"), 0);
  // RequireGrid prints its message before it throws, so the capture starts inside the lambda and
  // is collected after the throw to keep the text out of the test output.
  EXPECT_EQ(ThrownCode([&] { ::testing::internal::CaptureStdout(); object.RequireGrid("x"); }), 33);
  ::testing::internal::GetCapturedStdout();
  // Puts back an empty entry, so that the fixture's destructor does not meet the hand-made one
  // when it releases slot 1000.
  Slot(1000) = GridPoolEntry{};
}

// Registration accepts a name that is already in use. The upward search then decides which slot
// answers: "zones" sits in 1 and 3 and resolves to 1.
TEST_F(GridPoolTest, NameRegisteredTwiceIsFoundAtItsLowerSlot) {
  Register(1, "zones");
  Register(2, "temperature");
  Register(3, "zones");
  EXPECT_EQ(object.FindGrid("zones"), 1);
  EXPECT_EQ(object.RequireGrid("zones"), 1);
  EXPECT_EQ(object.FindGrid(std::string("temperature")), 2);
  // Exact, case-sensitive, whole-key comparison.
  EXPECT_EQ(object.FindGrid("Zones"), 0);
  EXPECT_EQ(object.FindGrid("zone"), 0);
  // A null name is a valid question that finds nothing, which the look-ups with several
  // alternatives rely on.
  EXPECT_EQ(object.FindGrid(nullptr), 0);
}

// The slots are laid out as grid, stack only, grid, neither, grid, free, grid. Looking for "later"
// without passEmptyData passes slot 2 but ends at slot 4 and gives 0; with the flag it goes on to
// slot 5. No flag carries the search over free slot 6, so "beyond" in slot 7 stays out of reach.
TEST_F(GridPoolTest, FindGridPassesStackOnlySlotsAndStopsAtSlotsWithoutDataUnlessPassEmptyData) {
  double*** stack = object.Alloc3DMatrix(1, 2, 1, kRows, kColumns, 0);
  Register(1, "zones");
  object.RegisterGrid(2, "mst1.stk", nullptr, stack, 2, "MultipleStartTimes1", 0, 1, kRows);
  Register(3, "temperature");
  // A grid this process does not hold: a file name, no data, no stack.
  object.RegisterGrid(4, "notheld.asc", nullptr, nullptr, 0, "notheld", 0, 1, kRows);
  Register(5, "later");
  Register(7, "beyond");  // slot 6 stays free
  const struct {
    const char* name;
    bool passEmptyData;
    int slot;
  } cases[] = {
      {"zones", false, 1},
      {"temperature", false, 3},  // past the stack-only slot
      {"temperature", true, 3},
      {"MultipleStartTimes1", false, 0},  // never handed out without data
      {"MultipleStartTimes1", true, 2},
      {"notheld", false, 0},
      {"notheld", true, 4},
      {"later", false, 0},  // the slot without data or stack ends the search
      {"later", true, 5},
      {"beyond", false, 0},  // the free slot ends both
      {"beyond", true, 0},
      {"missing", true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.passEmptyData ? " pass" : " stop"));
    EXPECT_EQ(object.FindGrid(c.name, c.passEmptyData), c.slot);
  }
  // The required look-ups do not care about data.
  EXPECT_EQ(object.RequireGrid("later"), 5);
  // The stack belongs to the test. The slot is released first so that the pool no longer refers to
  // the memory when it is freed.
  object.ReleaseGrid(2);
  object.Free3DMatrix(stack, 1, 2);
}

// Slot 1 is an exception to the rule of the test above: a stack-only grid there is found by the
// plain look-up, whereas one in slot 2 needed passEmptyData.
TEST_F(GridPoolTest, StackOnlySlot1IsComparedWithoutTheDataTest) {
  double*** stack = object.Alloc3DMatrix(1, 2, 1, kRows, kColumns, 0);
  object.RegisterGrid(1, "s1.stk", nullptr, stack, 2, "stack1", 0, 1, kRows);
  Register(2, "grid2");
  EXPECT_EQ(object.FindGrid("stack1"), 1);
  EXPECT_EQ(object.FindGrid("grid2"), 2);
  object.ReleaseGrid(1);
  object.Free3DMatrix(stack, 1, 2);
}

// The missing short name alone ends the search, even though slot 1 still has its file name and
// data. The intact "dem" in slot 2 is then unreachable for FindGrid and RequireGrid alike.
TEST_F(GridPoolTest, SlotWithoutShortNameEndsEverySearchEvenAtSlot1) {
  Register(1, "zones");
  Register(2, "dem");
  Slot(1).shortName.reset();
  EXPECT_EQ(object.FindGrid("dem"), 0);
  EXPECT_EQ(ThrownCode([&] { ::testing::internal::CaptureStdout(); object.RequireGrid("dem"); }), 33);
  ::testing::internal::GetCapturedStdout();
}

// Releasing slot 3 leaves a gap that hides slots 4 to 6 without changing them. Filling the gap
// makes them reachable again, as "g5" at slot 5 shows. Code that releases a slot in the middle
// must expect the later names to vanish until then.
TEST_F(GridPoolTest, AfterReleaseNamesAboveTheSlotAreNoLongerFound) {
  for (int slot = 1; slot <= 5; ++slot) Register(slot, "g" + std::to_string(slot));
  Register(6, "g2");
  object.ReleaseGrid(3);
  EXPECT_EQ(FirstFreeGridSlot(pool.Entries()), 3);
  EXPECT_EQ(object.FindGrid("g3"), 0);
  EXPECT_EQ(object.FindGrid("g4"), 0);
  EXPECT_EQ(object.FindGrid("g5"), 0);
  EXPECT_EQ(object.FindGrid("g2"), 2);  // the name's slot below the released one
  EXPECT_EQ(object.FindGrid("g1"), 1);
  // The released slot is reused by the next registration.
  Register(FirstFreeGridSlot(pool.Entries()), "again");
  EXPECT_EQ(object.FindGrid("again"), 3);
  EXPECT_EQ(object.FindGrid("g5"), 5);
  object.ReleaseGrid(1001);  // ignored
  object.ReleaseGrid(-1);
}

TEST_F(GridPoolTest, RequireGridOnEmptyPoolNamesGridAndModuleWithCode33) {
  auto [console, code] = ConsoleAndCode([&] { object.RequireGrid("x"); });
  EXPECT_EQ(code, 33);
  EXPECT_EQ(console,
            "\n---------------- !!! ERROR !!!  --------------------------\n"
            "x not found in memory,\nThese data are needed within snow_model \n"
            "if they are interpolated data, please specify an interpolator for\n"
            "x in the control file or read it in as a standardfile,\n"
            "-----------------------------------------------------------\n\n");
  // The entry is a FATAL one in the diagnostics file.
  log.Close();
  // The log is closed first so that the entry is in the file by the time it is read.
  EXPECT_NE(testsupport::ReadFile("Tarvel_Diag.xml").find("<line level=\"0\" description= \";"),
            std::string::npos);
}

// The order of the arguments decides, not the order of the slots: "c" lies in slot 2 below "b" in
// slot 3, yet asking for a, b, c gives 3 and asking for c, b, a gives 2. Null names are passed
// over.
TEST_F(GridPoolTest, RequireOneOfThreeTriesTheNamesInPriorityOrder) {
  Register(1, "zones");
  Register(2, "c");
  Register(3, "b");
  EXPECT_EQ(object.RequireOneOfThreeGrids("a", "b", "c"), 3);
  EXPECT_EQ(object.RequireOneOfThreeGrids("c", "b", "a"), 2);
  EXPECT_EQ(object.RequireOneOfThreeGrids(nullptr, nullptr, "b"), 3);
  Register(4, "d");
  EXPECT_EQ(object.RequireOneOfFourGrids("a", nullptr, "x", "d"), 4);
  EXPECT_EQ(object.RequireOneOfFourGrids("a", "b", "c", "d"), 3);
}

TEST_F(GridPoolTest, RequireOneOfThreeWithNonePresentListsTheNamesWithCode33) {
  Register(1, "zones");
  auto [console, code] = ConsoleAndCode([&] { object.RequireOneOfThreeGrids("a", "b", "c"); });
  EXPECT_EQ(code, 33);
  EXPECT_EQ(console,
            "\n---------------- !!! ERROR !!!  ------------------------------------\n"
            "Wether a, b or c \nwhere found in memory,\n"
            "One of these data sets has to be present within snow_model \n"
            "If the data are to be interpolated, please specify an interpolatior for\n"
            "a, b or c in the control file,\nor read it as a standard grid \n" +
                std::string(71, '-') + "\n\n");
  // The variant with four names is compared only at the two places where the names are listed.
  auto [four, fourCode] = ConsoleAndCode([&] { object.RequireOneOfFourGrids("a", "b", "c", "d"); });
  EXPECT_EQ(fourCode, 33);
  EXPECT_NE(four.find("Wether a, b, c or d \nwhere"), std::string::npos) << four;
  EXPECT_NE(four.find("interpolatior for\na, b, c or d in the control file"), std::string::npos) << four;
}

// Every aggregate that the digits ask for must exist, be zero and cover the
// registered rows and columns 1..ncols (the sanitizer run checks the bounds).
void ExpectZeroGrid(double** grid, int firstRow, int lastRow, int columns) {
  // A fatal assertion needs a function returning void and leaves only that function, so a null
  // grid ends this helper before the loop dereferences it, while the calling test goes on.
  ASSERT_NE(grid, nullptr);
  for (int r = firstRow; r <= lastRow; ++r)
    for (int c = 1; c <= columns; ++c) EXPECT_EQ(grid[r][c], 0.0) << r << "," << c;
}

// The code is read digit by digit: 1253 gives thousands 1, hundreds 2, tens 5 and units 3. The
// hundreds digit becomes two flags: 1 asks for the minimum, 2 for the maximum, 3 for both, while 0
// and 4 ask for neither. A nonzero tens digit brings the period aggregate and a nonzero thousands
// digit the vegetation aggregate.
TEST_F(GridPoolTest, WriteCodeDigitsDecideTheAggregates) {
  const struct {
    int code;
    int thousands, tens, units, minimumFlag, maximumFlag;
  } cases[] = {
      {1253, 1, 5, 3, 0, 1},  // vegetation sum, maximum only, run mean, end date
      {12345, 2, 4, 5, 1, 1},  // read as 2345
      {0, 0, 0, 0, 0, 0},     {100, 0, 0, 0, 1, 0}, {2390, 2, 9, 0, 1, 1},
      {401, 0, 0, 1, 0, 0},   // hundreds 4: no extremes
  };
  // Each case registers again into the used slot, which must give the old
  // aggregates back (the sanitizer run reports them otherwise).
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // Rows 2 to 4 are registered instead of the full range, so that an aggregate wrongly starting
    // at row 1 would show up.
    object.RegisterGrid(7, "out/et.asc", data, nullptr, 0, "et", c.code, 2, 4);
    const GridPoolEntry& e = Slot(7);
    EXPECT_EQ(e.thousandsDigit, c.thousands);
    EXPECT_EQ(e.tensDigit, c.tens);
    EXPECT_EQ(e.unitsDigit, c.units);
    EXPECT_EQ(e.minimumFlag, c.minimumFlag);
    EXPECT_EQ(e.maximumFlag, c.maximumFlag);
    EXPECT_EQ(e.firstRow, 2);
    EXPECT_EQ(e.lastRow, 4);
    EXPECT_EQ(e.periodAggregate != nullptr, c.tens != 0);
    EXPECT_EQ(e.minimum != nullptr, c.minimumFlag == 1);
    EXPECT_EQ(e.maximum != nullptr, c.maximumFlag == 1);
    EXPECT_EQ(e.vegetationAggregate != nullptr, c.thousands != 0);
    for (double** grid : {e.periodAggregate, e.minimum, e.maximum, e.vegetationAggregate})
      if (grid != nullptr) ExpectZeroGrid(grid, 2, 4, kColumns);
    if (e.periodAggregate != nullptr) {
      EXPECT_EQ(e.periodAggregate[1], nullptr);  // below the rows
    }
    EXPECT_EQ(e.aggregateName, c.tens != 0 ? "out/et.asc" : "");
    EXPECT_EQ(e.maximumName, c.maximumFlag ? "out/et.asc" : "");
    EXPECT_EQ(e.vegetationName, c.thousands != 0 ? "out/et.asc" : "");
  }
  // With no output name set beforehand, registration derives it from the file name and marks it as
  // owned by the slot, so that release knows to free it.
  EXPECT_EQ(*Slot(7).outputName, "out/et.asc");
  EXPECT_EQ(Slot(7).outputNameOwned, 1);
}

// Release resets only part of the entry. The units digit and the call count return to 0, but the
// tens and thousands digits, the extreme flags and the dated output state survive until something
// overwrites them. A null aggregate pointer, not a zero digit, therefore tells that a released
// slot holds no aggregate.
TEST_F(GridPoolTest, ReleaseFreesAggregatesAndKeepsDigitsFlagsAndDatedCounter) {
  Register(1, "zones");
  object.RegisterGrid(2, "et.asc", data, nullptr, 0, "et", 1253, 1, kRows);
  // Values other than zero are planted here so that the fields that survive can be told from those
  // that are reset.
  Slot(2).datedOutputCount = 3;
  Slot(2).lastDatedOutput = {2000, 1, 2, 3, 4};
  Slot(2).callCount = 5;
  object.ReleaseGrid(2);
  const GridPoolEntry& e = Slot(2);
  EXPECT_FALSE(e.fileName);
  EXPECT_FALSE(e.shortName);
  EXPECT_FALSE(e.outputName);  // made by registration, so freed
  EXPECT_EQ(e.data, nullptr);
  EXPECT_EQ(e.periodAggregate, nullptr);
  EXPECT_EQ(e.maximum, nullptr);
  EXPECT_EQ(e.vegetationAggregate, nullptr);
  EXPECT_EQ(e.aggregateName, "");
  EXPECT_EQ(e.unitsDigit, 0);
  EXPECT_EQ(e.callCount, 0.0);
  EXPECT_EQ(e.tensDigit, 5);
  EXPECT_EQ(e.thousandsDigit, 1);
  EXPECT_EQ(e.maximumFlag, 1);
  EXPECT_EQ(e.minimumFlag, 0);
  EXPECT_EQ(e.datedOutputCount, 3);
  EXPECT_EQ(e.lastDatedOutput[0], 2000);
  EXPECT_EQ(FirstFreeGridSlot(pool.Entries()), 2);
  object.ReleaseGrid(2);  // a second release frees nothing twice
}

// An output name that is present before registration is left alone and marked as not owned, so
// neither a new registration nor a release replaces or frees it. The second registration has code
// 0 and drops the period aggregate that code 11 had created.
TEST_F(GridPoolTest, OutputNameSetBeforeRegistrationStaysWithItsOwner) {
  Slot(1).outputName = "results/zones_out.asc";
  Register(1, "zones", 11);
  EXPECT_EQ(*Slot(1).outputName, "results/zones_out.asc");
  EXPECT_EQ(Slot(1).outputNameOwned, 0);
  // Registering again keeps whatever output name the slot has.
  object.RegisterGrid(1, "other.asc", data, nullptr, 0, "zones", 0, 1, kRows);
  EXPECT_EQ(*Slot(1).outputName, "results/zones_out.asc");
  EXPECT_EQ(Slot(1).periodAggregate, nullptr);
  object.ReleaseGrid(1);
  EXPECT_EQ(*Slot(1).outputName, "results/zones_out.asc");
}

// The limits are inclusive: 100 characters for the short name and 2400 for the file name are
// accepted, one more is refused. The refused cases use code 10, whose tens digit asks for an
// aggregate, so the null pointer shows that the checks come before the allocation.
TEST_F(GridPoolTest, RefusesOverLongNamesAndBadRowRangesWithCode1) {
  Register(1, "zones");
  const std::string name100(100, 'n');
  Register(2, name100);
  EXPECT_EQ(object.FindGrid(name100), 2);
  const struct {
    std::string file;
    std::string name;
    int firstRow, lastRow;
    const char* message;
  } cases[] = {
      {"f.asc", std::string(101, 'n'), 1, kRows, "grid name longer than 100 characters"},
      {std::string(2401, 'f'), "long", 1, kRows, "file name longer than 2400 characters"},
      {"f.asc", "rows", 3, 2, "invalid row range 3 to 2 for grid rows"},
      {"f.asc", "rows", -1, 2, "invalid row range -1 to 2 for grid rows"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto [console, code] =
        ConsoleAndCode([&] { object.RegisterGrid(3, c.file, data, nullptr, 0, c.name, 10, c.firstRow, c.lastRow); });
    EXPECT_EQ(code, 1);
    EXPECT_NE(console.find(c.message), std::string::npos) << console;
    EXPECT_FALSE(Slot(3).fileName);
    EXPECT_EQ(Slot(3).periodAggregate, nullptr);
  }
  object.RegisterGrid(3, std::string(2400, 'f'), data, nullptr, 0, "long", 0, 1, kRows);
  EXPECT_EQ(object.FindGrid("long"), 3);
  // Slot 0 is refused with the same code as slot 1000, which leaves 1 to 999 as the range for
  // registration.
  auto [console, code] = ConsoleAndCode([&] { Register(0, "zero"); });
  EXPECT_EQ(code, 12);
  EXPECT_FALSE(Slot(0).fileName);
}

// Integer division and remainder keep the sign in C++, so a negative code would yield negative
// digits: -10 has units 0 but tens -1. The whole code is refused before the slot is touched, which
// lets the loop try slot 2 again each time.
TEST_F(GridPoolTest, RefusesNegativeWriteCodesWithCode17AndLeavesTheSlotFree) {
  Register(1, "zones");
  // -9999 has the tens digit -9; 2147483648 read by "%d" becomes INT_MIN.
  for (const int code : {-1, -10, -9999, INT32_MIN}) {
    SCOPED_TRACE(code);
    auto [console, thrown] = ConsoleAndCode([&] { Register(2, "etp", code); });
    EXPECT_EQ(thrown, 17);
    EXPECT_NE(console.find("error in control file, write code " + std::to_string(code) +
                           " of grid etp in snow_model is negative"),
              std::string::npos)
        << console;
    EXPECT_FALSE(Slot(2).fileName);
    EXPECT_EQ(Slot(2).periodAggregate, nullptr);
    EXPECT_EQ(object.FindGrid("etp"), 0);
  }
}

// The loop starts at entry 0, which exists and is cleared like the others, although the search for
// a free slot begins at 1.
TEST(GridPool, AllocatesClearedEntriesAndFreesThem) {
  GridPool pool;
  EXPECT_EQ(pool.Entries(), nullptr);
  pool.Allocate();
  GridPoolEntry* entries = pool.Entries();
  ASSERT_NE(entries, nullptr);
  EXPECT_EQ(*pool.Handle(), entries);
  for (int slot = 0; slot < kGridPoolEntries; ++slot) {
    EXPECT_FALSE(entries[slot].fileName);
    EXPECT_EQ(entries[slot].data, nullptr);
    EXPECT_EQ(entries[slot].unitsDigit, 0);
    EXPECT_EQ(entries[slot].datedOutputCount, 0);
  }
  EXPECT_EQ(FirstFreeGridSlot(entries), 1);
  pool.Free();
  EXPECT_EQ(pool.Entries(), nullptr);
}

// No SetGridPool call is made here. A look-up then answers 0 as for an unknown name, registration
// fails with the code used for a full pool, and release does nothing.
TEST(GridPool, ObjectWithoutPoolFindsNothingAndCannotRegister) {
  DiagnosticsLog log("", 4);
  PoolObject object(log, Settings());
  EXPECT_EQ(object.FindGrid("zones"), 0);
  auto [console, code] =
      ConsoleAndCode([&] { object.RegisterGrid(1, "z.asc", nullptr, nullptr, 0, "zones", 0, 1, 1); });
  EXPECT_EQ(code, 12);
  object.ReleaseGrid(1);
}

}  // namespace
