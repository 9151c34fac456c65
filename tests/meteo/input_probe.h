/*
 * Lifts members of the interpolation class into public scope, so that a test can set parameters,
 * call UpdateScenarios and look at the station file states directly. The using-declarations name
 * the base's own members and copy nothing, so what a test writes through the probe is what the
 * base's methods read.
 */
#pragma once
// A meteorological input built without reading anything, over the pool
// fixture's domain, its section read from the fixture's control file.

#include <string>

#include "meteo/meteoint.h"
#include "support/meteokit/pool_fixture.h"

class InputProbe : public meteointerpol {
 public:
  // Takes the base constructor without error code and pool slot, unlike the one CorrectionOverPool
  // calls for its inputs.
  InputProbe(DiagnosticsLog& log, const SubmodelSettings& settings, const std::string& name = "temperature")
      : meteointerpol(log, name, settings) {}
  using meteointerpol::anisotropyRatio_;
  using meteointerpol::anisotropySlope_;
  using meteointerpol::idwWeight_;
  using meteointerpol::method_;
  using meteointerpol::SzenMeth_;
  using meteointerpol::SzenNum_;
  using meteointerpol::SzenUse_;
  using meteointerpol::UpdateScenarios;
  using meteointerpol::endOfData_;
  using meteointerpol::gifThreshold_;
  using meteointerpol::gridName_;
  using meteointerpol::clusterRange_;
  using meteointerpol::lapseRate_;
  using meteointerpol::lowerInversion_;
  using meteointerpol::overlap_;
  using meteointerpol::regressionFiles_;
  using meteointerpol::tolerance_;
  using meteointerpol::maxDistance_;
  using meteointerpol::nodataValue_;
  using meteointerpol::pType_;
  using meteointerpol::regressionFileName_;
  using meteointerpol::scenarioGridName_;
  using meteointerpol::scenarioTable_;
  using meteointerpol::stationFileCount_;
  using meteointerpol::stationFiles_;
  using meteointerpol::upperInversion_;
  using meteointerpol::upperLapseRate_;
  using meteointerpol::xmax_;
  using meteointerpol::xmin_;
  using meteointerpol::ymax_;
  using meteointerpol::ymin_;

  // The index goes in as it is, with no offset and no range check; a negative f would become a
  // huge index in the cast.
  StationFileState& File(int f) { return stationFiles_[static_cast<std::size_t>(f)]; }
};
