#pragma once
// One dissolved substance (tracer) carried through the water balance, as
// declared in [substance_transport]. The rows are read once and shared by
// every sub-model that carries tracers.

#include <cstddef>
#include <cstdint>
#include <string>

// At most this many tracers at one time: each one needs its own grids in
// every sub-model.
constexpr std::int32_t kMaxTracerCount = 9;
// The path and the two file extensions hold at most this many characters.
constexpr std::size_t kMaxTracerTextLength = 299;

struct TracerDescriptor {
  std::string name;                // three characters: lower-case, "_"-padded
  std::int32_t radioactive = 0;    // 1: decays with half_time
  std::int32_t evaporating = 0;    // 1: stays behind when water evaporates
  double min_conc = 0.0;
  double max_conc = 0.0;
  double half_time = 0.0;          // days; -9999 when not radioactive
  double gwini = 0.0;              // initial concentration of the groundwater
  double soilini = 0.0;            // initial concentration of the soil water
  // Per-step decay; 0 as read, written by each sub-model's tracer set-up, so
  // the value left is that of the sub-model set up last. Sub-models decay
  // with the factor of their own tracer record (ModuleTracer::decayFactor).
  double decay_factor = 0.0;
  std::string path;                // prefix of the tracer's statistics and grid files
  std::string statext;             // extension of its statistics files
  std::string gridext;             // extension of its grid files
  std::int32_t statcode = 0;       // statistics code of its zone tables
  std::int32_t gridcode = 0;       // write code of its storage grids
};
