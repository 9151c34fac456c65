// Station data files: the header, the search for the start record, the
// read-ahead buffer and every record up to the end date, then the distances
// between the stations. The first byte chooses 0 to 2 additional columns.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "meteo/meteoint.h"

namespace {

class StationInput : public meteointerpol {
 public:
  StationInput(DiagnosticsLog& log, const SubmodelSettings& settings, int additionalColumns)
      : meteointerpol(log, "temperature", settings) {
    stationFiles_[0].name = "stations.txt";
    stationFiles_[0].additionalColumns = additionalColumns;
    method_ = 1;
    stationFileCount_ = 1;
  }

  void ReadAll() {
    AnalyzeStationFile(0);
    ReadStationValues(0);
    CalcStationDistances();
    // A record per hour from the start to the end date, and a few more.
    for (int record = 0; record < 100 && AtEndOfData() == 0; ++record) NextStationRecord(0);
    RewindInputs();
    NextStationRecord(0);
  }
};

SubmodelSettings Settings() {
  SubmodelSettings settings;
  settings.startDate = {0, 1, 1, 6, 2020};
  settings.endDate = {0, 0, 3, 6, 2020};
  settings.timeStepMinutes = 60;
  return settings;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  DiagnosticsLog& log = fuzzsupport::QuietLog();
  fuzzsupport::WriteInput("stations.txt", data + 1, size - 1);
  try {
    StationInput input(log, Settings(), data[0] % 3);
    input.ReadAll();
  } catch (int) {
    // Refused with its FATAL entry.
  }
  return 0;
}
