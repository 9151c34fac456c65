// Tracer set-up of a sub-model: pool slots and names of the storage and flux
// grids, decay factors, the statistics tables, failures and the release.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/apphooks.h"
#include "framework/diaglog.h"
#include "framework/gridpool.h"
#include "framework/modtracer.h"
#include "submodel_probe.h"

namespace {

constexpr double kNodata = -9999.0;
constexpr int kRows = 4, kColumns = 3;

// Opens the protected tracer state to the tests and can make grid reading fail with an exception
// that is not an int code. Otherwise the override passes all arguments on, so the real reader is
// tested.
class TracerProbe : public ProbeSubmodel {
 public:
  using ProbeSubmodel::ProbeSubmodel;
  using teilmodellklasse::readStorageFlag_;
  using teilmodellklasse::tracerCount_;
  using teilmodellklasse::tracerRows_;
  using teilmodellklasse::tracerTable_;

  // Set: the next grid read fails with something other than an int code.
  bool failReading = false;
  void ReadGrid(const char* name, double*** grid, int fillMode, bool allocate, bool verbose, double fillValue,
                bool reportHoles, bool keepWholeOnRoot, bool rootAlone, bool haloRows) override {
    if (failReading) throw std::runtime_error("disk gone");
    teilmodellklasse::ReadGrid(name, grid, fillMode, allocate, verbose, fillValue, reportHoles, keepWholeOnRoot,
                               rootAlone, haloRows);
  }
};

// Builds a non-radioactive descriptor. The default statistics code 2001 is above 1000 and so asks
// for a table, and the grid code 21 splits into the digits 2 and 1 of the pool entry.
TracerDescriptor Tracer(const std::string& name, std::int32_t statcode = 2001, std::int32_t gridcode = 21) {
  TracerDescriptor row;
  row.name = name;
  row.half_time = -9999.0;
  row.path = "results/";
  row.statext = "sta";
  row.gridext = "grd";
  row.statcode = statcode;
  row.gridcode = gridcode;
  return row;
}

// The half-life is given in days, while the time step of a model is in minutes.
TracerDescriptor Radioactive(const std::string& name, double halfTimeDays) {
  TracerDescriptor row = Tracer(name);
  row.radioactive = 1;
  row.half_time = halfTimeDays;
  return row;
}

// A 4 x 3 domain of one zone (code 5) whose zone grid, in pool slot 1, has
// nodata in the corners; pool slots 1..usedSlots are taken.
class TracerSetUp : public ::testing::Test {
 protected:
  TracerSetUp() {
    std::filesystem::create_directory("results");
    pool_.Allocate();
    registry_.Allocate();
    // Row and column indexes start at 1, so each dimension has one unused element in front.
    zoneCells_.assign(kRows + 1, std::vector<double>(kColumns + 1, 5.0));
    zoneCells_[1][1] = zoneCells_[4][3] = kNodata;
    // These pointers lead into the vectors' own storage, so zoneCells_ must not be resized once
    // they are set.
    for (int r = 1; r <= kRows; ++r) zoneRows_[r] = zoneCells_[r].data();
    TakeSlots(1, 40);
  }
  // Releases the grids while the pool and the registry still exist, since the members are
  // destroyed only after this body has run. A test that has already released its model is not
  // harmed by the second call.
  ~TracerSetUp() override {
    for (auto& model : models_) model->ReleaseTracerGrids();
  }

  void TakeSlots(int first, int last) {
    for (int slot = first; slot <= last; ++slot) {
      GridPoolEntry& entry = pool_.Entries()[slot];
      entry.fileName = "file" + std::to_string(slot);
      entry.shortName = "grid" + std::to_string(slot);
      // All filled slots share the zone grid's rows. The tests need these slots only to be taken,
      // and slot 1 to hold the zones.
      entry.data = zoneRows_;
    }
  }

  TracerProbe& Model(const std::string& module = "snow_model", double step = 1440.0,
                     std::vector<std::int32_t> list = {}) {
    // Each call overwrites the control file with a single section for this module, whose third
    // line is the time step in minutes. A model must therefore take its step during construction,
    // or a later call would remove its section.
    testsupport::WriteFile("run.ctl.intern", "[" + module + "]\n1\n" + std::to_string(step) + "\n");
    // Kept in a member because the settings hold only a raw pointer to it. The next call replaces
    // the list, so an earlier model must not rely on its own codes after that.
    list_ = ListWithCount(list);
    SubmodelSettings settings = TestSubmodelSettings();
    settings.gridPool = pool_.Handle();
    settings.zoneTable = zones_.data();
    settings.cellsize = 10.0;
    // The count leaves out the leading element of the list, while the pointer passed below starts
    // at that element.
    settings.outputListCount = static_cast<std::int32_t>(list.size());
    settings.outputListCodes = list.empty() ? nullptr : list_.data();
    ::testing::internal::CaptureStdout();
    models_.push_back(std::make_unique<TracerProbe>(log_, module, "run.ctl.intern", settings, true));
    ::testing::internal::GetCapturedStdout();
    return *models_.back();
  }

  // err of the set-up and what it logged.
  std::pair<std::int32_t, std::string> Init(TracerProbe& model, std::vector<TracerDescriptor>& rows) {
    // Starting from -1 exposes a set-up that returns without writing its result.
    std::int32_t err = -1;
    ::testing::internal::CaptureStdout();
    // Row 0 is a placeholder and tracers are numbered from 1, so the count passed is one less than
    // the number of rows.
    model.InitModuleTracers(err, static_cast<std::int32_t>(rows.size()) - 1, rows.data(), registry_.Entries(),
                            registry_.Capacity());
    return {err, ::testing::internal::GetCapturedStdout()};
  }

  // Puts the number of codes in front of them: {99} becomes {1, 99}.
  static std::vector<std::int32_t> ListWithCount(const std::vector<std::int32_t>& codes) {
    std::vector<std::int32_t> list{static_cast<std::int32_t>(codes.size())};
    list.insert(list.end(), codes.begin(), codes.end());
    return list;
  }

  const GridPoolEntry& Slot(int slot) const { return pool_.Entries()[slot]; }

  DiagnosticsLog log_{"", 4};
  GridPool pool_;
  StatisticsRegistry registry_;
  // Record 0 is a placeholder and record 1 is the zone with code 5 and relative area 1. Its other
  // fields start at 7, so that a copy which fails to clear the sums is noticed.
  std::vector<ZoneRecord> zones_{{0, 0, 1, 1, 0}, {7, 7, 5, 1.0, 7}};
  std::vector<std::vector<double>> zoneCells_;
  double* zoneRows_[kRows + 1] = {nullptr};
  std::vector<std::int32_t> list_;
  // Declared last and so destroyed first, while the log, the pool, the zones and the code list
  // that the models were given still exist.
  std::vector<std::unique_ptr<TracerProbe>> models_;
};

TEST_F(TracerSetUp, CountZeroMakesNoTableAndNoGrids) {
  TracerProbe& model = Model();
  // With the placeholder row alone the count passed is 0.
  std::vector<TracerDescriptor> rows(1);
  EXPECT_EQ(Init(model, rows).first, 0);
  EXPECT_TRUE(model.tracerTable_.empty());
  EXPECT_EQ(model.tracerCount_, 0);
  EXPECT_FALSE(Slot(41).fileName.has_value());
  EXPECT_EQ(registry_.Entries()[0].lastLineValues, nullptr);
  model.ReleaseTracerGrids();
  // A release without any tracers must leave the slots of other owners alone.
  EXPECT_EQ(Slot(40).shortName, "grid40");
}

TEST_F(TracerSetUp, TwoTracersTakeTheNextFourSlotsUnderTheirNames) {
  TracerProbe& model = Model("snow_model");
  // Each tracer takes two slots, storage before flux: with 40 slots used, tracer 1 gets 41 and 42
  // and tracer 2 gets 43 and 44.
  std::vector<TracerDescriptor> rows{{}, Tracer("chl", 2001, 21), Tracer("no3", 2001, 1)};
  ASSERT_EQ(Init(model, rows).first, 0);
  const struct {
    int slot;
    const char* name;
    int tracer;
    bool storage;
  } expected[] = {{41, "concstor_tracer_1_snow_model", 1, true},
                  {42, "concflux_tracer_1_snow_model", 1, false},
                  {43, "concstor_tracer_2_snow_model", 2, true},
                  {44, "concflux_tracer_2_snow_model", 2, false}};
  for (const auto& e : expected) {
    SCOPED_TRACE(e.name);
    const ModuleTracer& tracer = model.tracerTable_[static_cast<std::size_t>(e.tracer)];
    EXPECT_EQ(Slot(e.slot).shortName, e.name);
    EXPECT_EQ(model.FindGrid(e.name), e.slot);
    // Both grids of a tracer are entered under the storage file name, so only the short name tells
    // them apart.
    EXPECT_EQ(Slot(e.slot).fileName, tracer.storageFileName);
    // The pool entry points at the tracer's own rows rather than at a copy, so a change made
    // through either is seen by both.
    EXPECT_EQ(Slot(e.slot).data, e.storage ? tracer.storage.rows : tracer.flux.rows);
    EXPECT_EQ(e.storage ? tracer.storageSlot : tracer.fluxSlot, e.slot);
  }
  // The name joins the path, three characters of the tracer and five of the module, then the
  // extension: chl and snow_ give chlsnow_.grd.
  EXPECT_EQ(model.tracerTable_[1].storageFileName, "results/chlsnow_.grd");
  EXPECT_EQ(model.tracerTable_[2].statisticsFileName, "results/no3snow_.sta");
  // The storage grid takes the tracer's write code, the flux grid none.
  EXPECT_EQ(Slot(41).unitsDigit, 1);
  EXPECT_EQ(Slot(41).tensDigit, 2);
  EXPECT_EQ(Slot(42).unitsDigit, 0);
  EXPECT_EQ(Slot(42).tensDigit, 0);
  EXPECT_FALSE(Slot(45).fileName.has_value());
  // The set-up leaves both concentration pointers null, so they must be assigned before use.
  EXPECT_EQ(model.tracerTable_[1].incomingConcentration, nullptr);
  EXPECT_EQ(model.tracerTable_[1].outgoingConcentration, nullptr);
}

TEST(TracerNames, FileNamesCutTracerModuleAndExtension) {
  EXPECT_EQ(TracerFileName("results/", "chl", "unsatzon_model", "grd"), "results/chlunsat.grd");
  // A module name shorter than five characters is used as it is, without padding, while the
  // extension is cut to three.
  EXPECT_EQ(TracerFileName("", "c__", "gw", "stat"), "c__gw.sta");
  EXPECT_EQ(TracerFileName("/data/", "chloride", "snow_model", ""), "/data/chlsnow_.");
  // Grid names keep the whole module name; only file names are shortened. Modules whose names
  // agree in the first five characters would still get different grid names.
  EXPECT_EQ(TracerStorageGridName(3, "unsatzon_model"), "concstor_tracer_3_unsatzon_model");
  EXPECT_EQ(TracerFluxGridName(9, "snow_model"), "concflux_tracer_9_snow_model");
}

TEST_F(TracerSetUp, FluxGridSkipsASlotThatIsAlreadyTaken) {
  // Leaves slot 41 free but blocks 42, so the two grids of the first tracer cannot be neighbours.
  // Code that assumes the flux slot is the storage slot plus one would overwrite a foreign grid.
  TakeSlots(42, 42);
  TracerProbe& model = Model();
  std::vector<TracerDescriptor> rows{{}, Tracer("chl"), Tracer("no3")};
  ASSERT_EQ(Init(model, rows).first, 0);
  EXPECT_EQ(Slot(42).shortName, "grid42");
  EXPECT_EQ(Slot(42).data, zoneRows_);
  EXPECT_EQ(Slot(41).shortName, "concstor_tracer_1_snow_model");
  EXPECT_EQ(Slot(43).shortName, "concflux_tracer_1_snow_model");
  EXPECT_EQ(Slot(44).shortName, "concstor_tracer_2_snow_model");
  EXPECT_EQ(Slot(45).shortName, "concflux_tracer_2_snow_model");
}

TEST_F(TracerSetUp, DecayFactorHalvesTheConcentrationOverTheHalfLife) {
  // Reference factors: exp(-step_days / (1.442695041111 * half_time)).
  const struct {
    // A factor of -1 means that no reference value is given, and the case is then checked by the
    // decay law alone.
    double step, halfTime, factor;
  } cases[] = {{1440.0, 1.0, 0.5000000000533391}, {60.0, 1.0, 0.9715319411579243}, {15.0, 30.0, -1.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    TracerProbe& model = Model("snow_model", c.step);
    std::vector<TracerDescriptor> rows{{}, Radioactive("cs_", c.halfTime), Tracer("chl")};
    ASSERT_EQ(Init(model, rows).first, 0);
    const double factor = model.tracerTable_[1].decayFactor;
    if (c.factor > 0) {
      EXPECT_DOUBLE_EQ(factor, c.factor);
    }
    // The factor is also written back into the caller's descriptor row.
    EXPECT_EQ(rows[1].decay_factor, factor);
    // Radioactive decay law: applied half_time / step times, the factor
    // gives one half (to 1e-9, as 1.442695041111 only approximates 1/ln 2).
    EXPECT_NEAR(std::pow(factor, c.halfTime * 1440.0 / c.step), 0.5, 1e-9);
    // A tracer not marked radioactive gets 0 here, whatever its half-life field holds.
    EXPECT_EQ(model.tracerTable_[2].decayFactor, 0.0);
    EXPECT_EQ(rows[2].decay_factor, 0.0);
    // Gives the slots back, so that the next case, with the same module name, does not meet grids
    // of the same name in the pool.
    model.ReleaseTracerGrids();
  }
}

TEST_F(TracerSetUp, EachModuleDecaysWithItsOwnStep) {
  std::vector<TracerDescriptor> rows{{}, Radioactive("cs_", 1.0)};
  TracerProbe& daily = Model("snow_model", 1440.0);
  // Both models exist before either set-up runs, so each must use the step it read for itself and
  // not the one now in the control file.
  TracerProbe& hourly = Model("unsatzon_model", 60.0);
  ASSERT_EQ(Init(daily, rows).first, 0);
  ASSERT_EQ(Init(hourly, rows).first, 0);
  EXPECT_DOUBLE_EQ(daily.tracerTable_[1].decayFactor, 0.5000000000533391);
  EXPECT_DOUBLE_EQ(hourly.tracerTable_[1].decayFactor, 0.9715319411579243);
  // The shared row keeps the factor of the module set up last.
  EXPECT_EQ(rows[1].decay_factor, hourly.tracerTable_[1].decayFactor);
  // The first module still holds slots 41 and 42, so the second one starts at 43.
  EXPECT_EQ(Slot(43).shortName, "concstor_tracer_1_unsatzon_model");
}

TEST_F(TracerSetUp, StorageGridHoldsNodataOutsideTheDomainAndZeroInside) {
  TracerProbe& model = Model();
  std::vector<TracerDescriptor> rows{{}, Tracer("chl")};
  ASSERT_EQ(Init(model, rows).first, 0);
  double** storage = model.tracerTable_[1].storage.rows;
  double** flux = model.tracerTable_[1].flux.rows;
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kColumns; ++c) {
      SCOPED_TRACE(std::to_string(r) + "," + std::to_string(c));
      EXPECT_EQ(storage[r][c], zoneCells_[r][c] == kNodata ? kNodata : 0.0);
      // The flux grid is zero everywhere, also in the corners where the storage grid holds nodata.
      EXPECT_EQ(flux[r][c], 0.0);
    }
}

TEST_F(TracerSetUp, StorageGridIsReadWithItsHolesFilledWhenAsked) {
  // Cell (2,2) is a hole inside the domain; the corners lie outside it.
  testsupport::WriteFile("results/chlsnow_.grd",
                         "ncols 3\nnrows 4\nxllcorner 0\nyllcorner 0\ncellsize 10\nNODATA_value -9999\n"
                         "-9999 2 3\n4 -9999 6\n7 8 9\n10 11 -9999\n");
  TracerProbe& model = Model();
  // With this flag set, the storage grid comes from its file instead of being initialised to zero.
  model.readStorageFlag_ = 1;
  std::vector<TracerDescriptor> rows{{}, Tracer("chl")};
  const auto [err, console] = Init(model, rows);
  ASSERT_EQ(err, 0) << console;
  // Only the hole inside the domain is counted; the two nodata corners belong to no zone and stay
  // as they are.
  EXPECT_NE(console.find("1 nodata values replaced!"), std::string::npos) << console;
  const ModuleTracer& chl = model.tracerTable_[1];
  EXPECT_EQ(Slot(41).data, chl.storage.rows);
  EXPECT_EQ(Slot(41).fileName, "results/chlsnow_.grd");
  EXPECT_EQ(chl.storage.firstRow, 1);
  EXPECT_EQ(chl.storage.lastRow, kRows);
  // The ring search takes the cell straight above the hole first.
  const double expected[kRows + 1][kColumns + 1] = {
      {}, {0, kNodata, 2, 3}, {0, 4, 2, 6}, {0, 7, 8, 9}, {0, 10, 11, kNodata}};
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kColumns; ++c) EXPECT_EQ(chl.storage.rows[r][c], expected[r][c]) << r << "," << c;
}

TEST_F(TracerSetUp, UnreadableStorageFileGivesTheCodeOfTheReader) {
  // The header breaks off after its third line, so reading fails before a grid can be entered in
  // the pool.
  testsupport::WriteFile("results/chlsnow_.grd", "ncols 2\nnrows 1\nxllcorner 0\n");
  TracerProbe& model = Model();
  model.readStorageFlag_ = 1;
  std::vector<TracerDescriptor> rows{{}, Tracer("chl")};
  const auto [err, console] = Init(model, rows);
  // The reader's own int code reaches the caller unchanged.
  EXPECT_EQ(err, 22) << console;
  EXPECT_FALSE(Slot(41).fileName.has_value());
  EXPECT_EQ(model.tracerTable_[1].storage.rows, nullptr);
}

TEST_F(TracerSetUp, FailureThatIsNoCodeEndsWith103) {
  TracerProbe& model = Model();
  model.readStorageFlag_ = 1;
  model.failReading = true;
  std::vector<TracerDescriptor> rows{{}, Tracer("chl")};
  // Any exception that is not an int must not leave the set-up; here the runtime_error becomes
  // 103.
  EXPECT_EQ(Init(model, rows).first, 103);
}

TEST_F(TracerSetUp, StatisticsTableCopiesTheZonesAndEntersTheRegistry) {
  TracerProbe& model = Model("snow_model", 30.0);
  std::vector<TracerDescriptor> rows{{}, Tracer("chl", 2001), Tracer("no3", 1000)};
  ASSERT_EQ(Init(model, rows).first, 0);
  const ModuleTracer& chl = model.tracerTable_[1];
  ASSERT_EQ(chl.zoneRecords.size(), 2u);
  // The raw pointer leads into the tracer's own vector and not to the shared zone table, so its
  // sums are kept apart from those of other tables.
  EXPECT_EQ(chl.zones, chl.zoneRecords.data());
  const ZoneRecord& zone = chl.zoneRecords[1];
  EXPECT_EQ(zone.code, 5.0);
  EXPECT_EQ(zone.relativeArea, 1.0);
  // The source record holds 7 in its sums, so zero here proves that they are cleared and not just
  // copied.
  EXPECT_EQ(zone.weightSum + zone.valueSum + zone.factorWeightedSum, 0.0);
  EXPECT_TRUE(chl.statistics->IsOn());
  // Steps below an hour get the minutes column.
  const std::string table = testsupport::ReadFile("results/chlsnow_.sta");
  EXPECT_EQ(table.rfind("YY\tMM\tDD\tHH\tmm\t\"5\"\ttot_average\n"
                        "tracer concentration for tracer 1 (chl) _submodel:snow_model\n",
                        0),
            0u)
      << table;
  EXPECT_EQ(*registry_.Entries()[0].internalName, "tracer concentration for tracer 1 (chl) _submodel:snow_model");
  // A code of 1000 or less: no table, no header, no registry entry, but grids.
  EXPECT_FALSE(model.tracerTable_[2].statistics->IsOn());
  EXPECT_FALSE(testsupport::FileExists("results/no3snow_.sta"));
  EXPECT_EQ(registry_.Entries()[1].lastLineValues, nullptr);
  EXPECT_EQ(Slot(43).shortName, "concstor_tracer_2_snow_model");
}

TEST(TracerMixing, MixingAndEnrichmentFollowTheMassBalance) {
  DiagnosticsLog log("", 4);
  testsupport::WriteFile("run.ctl.intern", "[snow_model]\n0\n60\n");
  ::testing::internal::CaptureStdout();
  ProbeSubmodel model(log, "snow_model", "run.ctl.intern", TestSubmodelSettings(), true);
  ::testing::internal::GetCapturedStdout();
  // Mixing weights by amount: (2*3 + 8*1) / (3 + 1) = 3.5, and a total amount of zero gives 0
  // instead of a division. Evaporation keeps the mass in the water left: 2*10 / (10 - 5) = 4. If
  // all the water goes the result is 0, but 12 out of 10 gives 20 / -2 = -10, so callers must
  // limit the evaporation themselves.
  const struct {
    const char* what;
    double result, expected;
  } cases[] = {
      {"mix with clean water", model.MixConcentration(10, 0, 1, 1), 5},
      {"mix without water", model.MixConcentration(3, 7, 0, 0), 0},
      {"mix weighted", model.MixConcentration(2, 8, 3, 1), 3.5},
      {"mix of opposite amounts", model.MixConcentration(2, 8, 2, -2), 0},
      {"half evaporates", model.EnrichByEvaporation(2, 10, 5), 4},
      {"all evaporates", model.EnrichByEvaporation(2, 10, 10), 0},
      {"more than all evaporates, unclamped", model.EnrichByEvaporation(2, 10, 12), -10},
      {"nothing evaporates", model.EnrichByEvaporation(2, 10, 0), 2},
      {"mass", model.TracerMass(3, 0.5), 1.5},
  };
  for (const auto& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;
}

TEST_F(TracerSetUp, FullPoolEndsWithCode12AndTheMessage) {
  // Fills the pool up to its last slot, so that even the first storage grid finds no place.
  TakeSlots(41, kGridPoolLastSlot);
  TracerProbe& model = Model();
  std::vector<TracerDescriptor> rows{{}, Tracer("chl")};
  const auto [err, console] = Init(model, rows);
  EXPECT_EQ(err, 12);
  EXPECT_NE(console.find("no free grid left. Please contact the author to set the number of available "
                         "grids to a larger value 1000\n"),
            std::string::npos)
      << console;
  EXPECT_EQ(model.tracerTable_[1].storage.rows, nullptr);
}

TEST_F(TracerSetUp, NoSlotLeftForTheFluxGridEndsWithCode12) {
  // Only slot 41 stays free: the storage grid takes it and the search for the flux grid then
  // fails, with another message than a pool that was full from the start.
  TakeSlots(42, kGridPoolLastSlot);
  TracerProbe& model = Model();
  std::vector<TracerDescriptor> rows{{}, Tracer("chl")};
  const auto [err, console] = Init(model, rows);
  EXPECT_EQ(err, 12);
  EXPECT_NE(console.find("no free grid in memory,(max. 1000)!"), std::string::npos) << console;
  // What was made stays registered until the release, which frees it.
  EXPECT_EQ(Slot(41).shortName, "concstor_tracer_1_snow_model");
  // The release must cope with a tracer that was only half set up, and must free its storage slot
  // without touching the foreign slot 42.
  model.ReleaseTracerGrids();
  EXPECT_FALSE(Slot(41).fileName.has_value());
  EXPECT_EQ(Slot(42).shortName, "grid42");
}

TEST_F(TracerSetUp, FailedStatisticsTableEndsWithCode1) {
  // The output list names a zone code the domain does not have.
  TracerProbe& model = Model("snow_model", 1440.0, {99});
  std::vector<TracerDescriptor> rows{{}, Tracer("chl", 5001)};
  const auto [err, console] = Init(model, rows);
  EXPECT_EQ(err, 1);
  EXPECT_NE(console.find("there is a code in the output list which no zone exists for (99)"), std::string::npos)
      << console;
  // The statistics table fails before a grid is entered, so slot 41 is still free.
  EXPECT_FALSE(Slot(41).fileName.has_value());
}

TEST_F(TracerSetUp, MissingDescriptorTableEndsWithCode103) {
  TracerProbe& model = Model();
  std::int32_t err = 0;
  ::testing::internal::CaptureStdout();
  // A count of 2 with a null descriptor table must end in an error code and not in a crash.
  model.InitModuleTracers(err, 2, nullptr, registry_.Entries(), registry_.Capacity());
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(err, 103);
}

TEST_F(TracerSetUp, ReleaseEmptiesTheSlotsAndTheRegistryAndKeepsTheRecords) {
  TracerProbe& model = Model();
  std::vector<TracerDescriptor> rows{{}, Tracer("chl"), Tracer("no3")};
  ASSERT_EQ(Init(model, rows).first, 0);
  ASSERT_NE(registry_.Entries()[1].lastLineValues, nullptr);
  // A buffered line of the tracer table is written by the release.
  zonalstatistic& table = *model.tracerTable_[1].statistics;
  // The zones are reset first, so the stored line holds nothing but the one value added next.
  table.ResetZones();
  table.AddValue(2, 2, 1, 0.25, 1.0);
  table.StoreLine(2001, 3, 4, 5, 0, 0);
  // Read before the release, so that its length can be used to cut the header off and leave just
  // the lines the release wrote.
  const std::string header = testsupport::ReadFile("results/chlsnow_.sta");
  model.ReleaseTracerGrids();
  const std::string lines = testsupport::ReadFile("results/chlsnow_.sta").substr(header.size());
  // The zone value and the total average are both 0.25, because the only zone has relative area 1.
  // With a daily step there is no minutes column.
  EXPECT_EQ(lines.rfind("2001\t 3\t 4\t 5\t0.25\t0.25\n", 0), 0u) << lines;
  for (int slot = 41; slot <= 44; ++slot) {
    EXPECT_FALSE(Slot(slot).fileName.has_value()) << slot;
    EXPECT_FALSE(Slot(slot).shortName.has_value()) << slot;
    EXPECT_EQ(Slot(slot).data, nullptr) << slot;
  }
  EXPECT_EQ(Slot(40).shortName, "grid40");
  EXPECT_EQ(registry_.Entries()[0].lastLineValues, nullptr);
  EXPECT_EQ(registry_.Entries()[1].lastLineValues, nullptr);
  // The count and the table keep their size and only the grids and statistics inside the records
  // go, so code that runs after a release must test the pointers and not the count.
  EXPECT_EQ(model.tracerCount_, 2);
  ASSERT_EQ(model.tracerTable_.size(), 3u);
  EXPECT_EQ(model.tracerTable_[1].storage.rows, nullptr);
  EXPECT_EQ(model.tracerTable_[1].statistics, nullptr);
  // A second release finds nothing left to free.
  model.ReleaseTracerGrids();
}

}  // namespace
