#pragma once
// A routing element over a small zone table: subbasin codes 4, 5, 6 and 7
// are zone indices 1 to 4 of a 100 km2 model (relative areas 0.1 to 0.4);
// inflows use the pseudo indices 5 and up.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "framework/diaglog.h"
#include "framework/diaglog_test_util.h"
#include "routing/abfluss_element.h"
#include "support/test_support.h"

// Closes log; whether one of its entries holds text (newlines stand as ';').
inline bool LogHolds(DiagnosticsLog& log, const std::string& text) {
  log.Close();
  std::string expected = text;
  std::replace(expected.begin(), expected.end(), '\n', ';');
  for (const auto& entry : diaglogtest::FileEntries(testsupport::ReadFile("diag.xml")))
    if (entry.description.find(expected) != std::string::npos) return true;
  return false;
}

class ElementProbe : public routingclass {
 public:
  using routingclass::routingclass;
  using routingclass::area_;
  using routingclass::channels_;
  using routingclass::abstractions_;
  using routingclass::abstractionNumbers_;
  using routingclass::inflowNumbers_;
  using routingclass::routed_;
  using routingclass::delayLines_;
  using routingclass::inflowModi_;
  using routingclass::reservoirs_;
  using routingclass::inflowValues_;
};

// The routing model's arrays that an element reads and writes: routed
// [tracer][zone], the sub-step input [tracer][sub-step][zone] and the delay
// lines [tracer][zone], over zone and pseudo indices 0..slots - 1.
class RoutingArrays {
 public:
  RoutingArrays(int tracerCount, int splitCount, int slots)
      : splitCount_(splitCount),
        routedData_(tracerCount + 1, std::vector<double>(slots, 0.0)),
        inputData_(tracerCount + 1, std::vector<std::vector<double>>(splitCount + 1, std::vector<double>(slots, 0.0))),
        lineData_(tracerCount + 1, std::vector<double*>(slots, nullptr)) {
    for (auto& row : routedData_) routed_.push_back(row.data());
    for (auto& tracer : inputData_) {
      inputRows_.emplace_back();
      for (auto& row : tracer) inputRows_.back().push_back(row.data());
    }
    for (auto& rows : inputRows_) input_.push_back(rows.data());
    for (auto& row : lineData_) lines_.push_back(row.data());
  }
  double** routed() { return routed_.data(); }
  double*** input() { return input_.data(); }
  double*** lines() { return lines_.data(); }
  double& In(int t, int s, int z) { return inputData_[t][s][z]; }
  double& Routed(int t, int z) { return routedData_[t][z]; }
  double* Line(int t, int z) { return lineData_[t][z]; }
  // Every sub-step of zone z gets value (tracer t).
  void Fill(int t, int z, double value) {
    for (int s = 1; s <= splitCount_; ++s) inputData_[t][s][z] = value;
  }

 private:
  int splitCount_;
  std::vector<std::vector<double>> routedData_;
  std::vector<std::vector<std::vector<double>>> inputData_;
  std::vector<std::vector<double*>> inputRows_;
  std::vector<double**> input_;
  std::vector<std::vector<double*>> lineData_;
  std::vector<double*> routed_;
  std::vector<double**> lines_;
};

// One channel's description values, in the order of SetChannelParams.
struct ChannelSpec {
  std::int32_t code = 4;
  std::vector<std::int32_t> extraCodes;
  double kh = 2.0, kv = 5.0, mainWidth = 10.0, floodWidth = 50.0, mainDepth = 5.0;
  double mainManning = 30.0, floodManning = 15.0, slope = 0.001, length = 2000.0, area = 10.0;
  double qmin = 1.0, qmax = 1000.0, rowCount = 3.0;
};

class ElementTest : public ::testing::Test {
 public:
  static constexpr double kTotalArea = 100.0;  // km2
  static constexpr int kZones = 4;

  ElementTest() : log_(std::make_unique<DiagnosticsLog>("diag.xml", 4)) {
    for (int z = 1; z <= kZones; ++z) relativeAreas_[z] = 0.1 * z;
    relativeAreas_[0] = kTotalArea;
    zoneAreas_[0] = relativeAreas_.data();
    zoneAreas_[1] = shareFactors_.data();
    zones_.zoneAreas = zoneAreas_;
    zones_.zoneIndexByCode = indexByCode_.data();
    zones_.maxZoneCode = 7;
    zones_.zoneCount = kZones;
  }

  // An element of subbasin code with the given channels: counts.singles OL
  // channels first, then counts.joined SUMTRIB, then the inflows.
  std::unique_ptr<ElementProbe> Build(std::int32_t code, double area, double shareFactor,
                                      const RoutingElementCounts& counts,
                                      const std::vector<ChannelSpec>& channels, double dt = 60.0,
                                      std::int32_t splitCount = 4, std::int32_t comparisonFlag = 0) {
    std::int32_t error = -1;
    auto element = std::make_unique<ElementProbe>(error, *log_, domain_, dt, area, shareFactor, counts,
                                                  code, zones_, 0, 0);
    EXPECT_EQ(error, 0);
    for (std::size_t k = 0; k < channels.size(); ++k) {
      const ChannelSpec& c = channels[k];
      const int i = static_cast<int>(k) + 1;
      const int subbasinChannel = i <= counts.singles + counts.joined ? 1 : 0;
      element->SetChannelParams(i, c.code, c.extraCodes, splitCount, comparisonFlag, c.kh, c.kv, c.mainWidth,
                                c.floodWidth, c.mainDepth, c.mainManning, c.floodManning, c.slope,
                                c.length, c.area, c.qmin, c.qmax, c.rowCount, subbasinChannel);
    }
    return element;
  }

  // Closes the log; its entries.
  std::vector<diaglogtest::FileEntry> Entries() {
    log_->Close();
    return diaglogtest::FileEntries(testsupport::ReadFile("diag.xml"));
  }
  bool Logged(const std::string& text) {
    for (const auto& entry : Entries())
      if (entry.description.find(text) != std::string::npos) return true;
    return false;
  }

  diaglogtest::ConsoleCapture console_;
  std::unique_ptr<DiagnosticsLog> log_;
  SubmodelSettings domain_;
  std::vector<double> relativeAreas_ = std::vector<double>(kZones + 4, 0.0);
  std::vector<double> shareFactors_ = std::vector<double>(kZones + 4, 1.0);
  double* zoneAreas_[2] = {nullptr, nullptr};
  std::vector<std::int32_t> indexByCode_{0, 0, 0, 0, 1, 2, 3, 4};
  RoutingZoneLinks zones_;
};
