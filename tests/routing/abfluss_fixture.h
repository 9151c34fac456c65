#pragma once
// The routing model built from a "[routing_model]" section over a zone grid
// of the subbasin codes 0 to 7 (zone indices 1 to 8, 12.5 km2 each of a
// 100 km2 model), starting 1999-01-01 01:00.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/apphooks.h"
#include "framework/diaglog.h"
#include "framework/gridpool.h"
#include "framework/submodel_probe.h"
#include "framework/zonerecord.h"
#include "routing/abfluss.h"
#include "support/test_support.h"

class RoutingModelProbe : public abflussmodellklasse {
 public:
  using abflussmodellklasse::abflussmodellklasse;
  using abflussmodellklasse::comparisonFlag_;
  using abflussmodellklasse::dischargeTable_;
  using abflussmodellklasse::tracerBuffers_;
  using abflussmodellklasse::dischargeUnit_;
  using abflussmodellklasse::elements_;
  using abflussmodellklasse::moduleOn_;
  using abflussmodellklasse::observedColumns_;
  using abflussmodellklasse::observedDate_;
  using abflussmodellklasse::observedEndCounter_;
  using abflussmodellklasse::observedWindow_;
  using abflussmodellklasse::rSquareOffset_;
  using abflussmodellklasse::splitCount_;
  using abflussmodellklasse::routingInput_;
  using abflussmodellklasse::lakeSwitch_;
  using abflussmodellklasse::startFromState_;
  using abflussmodellklasse::GatherLakeCells;
  using abflussmodellklasse::ScatterLakeCells;
};

// One channel's ten "=" values.
inline const char* kChannelValues = "kh=2 kv=5 Bm=10 Bv=50 Tm=5 Mm=30 Mv=15 I=0.001 L=2000 AE=12.5";

// The parts of a control file the routing model reads.
struct RoutingSection {
  std::string switchValue = "1";
  std::string interval = "60";  // minutes of the routing step
  std::string firstLine = "1.0 1000.0 3 4";
  std::string statistics = "qstat.txt 2001";
  std::string observed = "observed.txt";
  std::string columns = "0";  // the count line and the descriptor lines
  std::string descriptions;   // each line ending with a newline
  std::string unit = "0";
  std::string offset = "0";  // steps the efficiency criteria leave out
  std::string after = "END of the routing descriptions\n";
};

class RoutingModelTest : public ::testing::Test {
 public:
  static constexpr int kZones = 8;

  RoutingModelTest() {
    pool_.Allocate();
    registry_.Allocate();
    records_.resize(kZones + 1);
    records_[0].relativeArea = 100.0;
    for (int z = 1; z <= kZones; ++z) {
      records_[z].code = z - 1;
      records_[z].relativeArea = 1.0 / kZones;
      indexByCode_[static_cast<std::size_t>(z - 1)] = z;
    }
    zones_ = {records_.data(), indexByCode_.data(), kZones, kZones - 1};
    settings_ = TestSubmodelSettings();
    settings_.gridPool = pool_.Handle();
    settings_.startDate = {0, 1, 1, 1, 1999};
    settings_.objectSettings.controlFileName = "run.ctl.intern";
  }

  static std::string ControlText(const RoutingSection& s) {
    return "[output_interval]\n1 progress\n60 step\n" + s.unit + " unit of routed discharge\n0 min_to_int_end\n\n"
           "[routing_model]\n" + s.switchValue + " switch\n" + s.interval + " time interval\n" + s.firstLine + "\n" +
           s.statistics + "\n" + s.observed + "\n" + s.columns + "\n" + s.offset + " offset\n" + s.descriptions + s.after;
  }

  // Builds the model; the console text is kept in console_.
  std::unique_ptr<RoutingModelProbe> Build(const RoutingSection& section, std::int32_t& error,
                                           std::int32_t startFromState = 0, double** lakeGlacierShares = nullptr) {
    testsupport::WriteFile("run.ctl.intern", ControlText(section));
    log_ = std::make_unique<DiagnosticsLog>("diag.xml", 4);
    error = -1;
    ::testing::internal::CaptureStdout();
    auto model = std::make_unique<RoutingModelProbe>(error, *log_, registry_.Entries(), registry_.Capacity(),
                                                     "routing_model", zones_, startFromState, settings_,
                                                     lakeGlacierShares);
    console_ = ::testing::internal::GetCapturedStdout();
    return model;
  }

  // Releases the model and closes the log; the console text of the release
  // is appended to console_.
  void Release(std::unique_ptr<RoutingModelProbe>& model) {
    ::testing::internal::CaptureStdout();
    model->Release();
    model.reset();
    log_.reset();
    console_ += ::testing::internal::GetCapturedStdout();
  }

  bool ConsoleHas(const std::string& text) const { return console_.find(text) != std::string::npos; }

  GridPool pool_;
  StatisticsRegistry registry_;
  std::vector<ZoneRecord> records_;
  std::vector<std::int32_t> indexByCode_ = std::vector<std::int32_t>(kZones, 0);
  ZoneTableView zones_;
  SubmodelSettings settings_;
  std::unique_ptr<DiagnosticsLog> log_;
  std::string console_;
};
