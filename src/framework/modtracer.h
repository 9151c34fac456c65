#pragma once
// What a sub-model keeps per tracer: its zone statistics table of the
// storage concentration and its storage and flux concentration grids,
// registered in the grid pool under "concstor_tracer_%d_%s" and
// "concflux_tracer_%d_%s" so that the sub-models find each other's grids.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/zonerecord.h"
#include "framework/zonestat.h"

// Statistics tables of tracer concentrations carry this many decimals.
constexpr std::int32_t kTracerStatisticsPrecision = 99;

// Pool name of tracer j's storage or flux grid in the module.
std::string TracerStorageGridName(std::int32_t tracer, const std::string& moduleName);
std::string TracerFluxGridName(std::int32_t tracer, const std::string& moduleName);
// path + first 3 characters of the tracer name + first 5 of the module name
// + "." + first 3 of the extension; the files of earlier runs are named so.
std::string TracerFileName(const std::string& path, const std::string& tracerName,
                           const std::string& moduleName, const std::string& extension);
// exp(-(step / 1440) / (1.442695041111 * halfTime)): applied once per step, a
// concentration halves in halfTime. Step in minutes, halfTime in days.
double TracerDecayFactor(double stepMinutes, double halfTimeDays);

// A grid with the rows it was allocated with; freeing needs those bounds,
// which differ between processes for a grid read with halo rows.
struct TracerGrid {
  double** rows = nullptr;
  int firstRow = 0;
  int lastRow = -1;
};

struct ModuleTracer {
  // The module's zone table with the sums cleared; the statistics table
  // reads it through `zones`, so neither may move while the table lives.
  std::vector<ZoneRecord> zoneRecords;
  ZoneRecord* zones = nullptr;
  std::unique_ptr<zonalstatistic> statistics;
  std::string statisticsFileName;
  std::string storageFileName;
  std::int32_t storageSlot = 0;  // 0: not registered
  std::int32_t fluxSlot = 0;
  TracerGrid storage;
  TracerGrid flux;
  // This module's per-step decay (0 for a stable tracer); the descriptor row
  // holds only the factor of the module set up last.
  double decayFactor = 0.0;
  // Left null by the base set-up; filled by the sub-models that take a
  // tracer's concentration from or hand it to another module.
  double** incomingConcentration = nullptr;
  double** outgoingConcentration = nullptr;
  // A module of stacked layers keeps one record per layer here (from index
  // 1, sized once), each with its zone records, table and storage grid; the
  // tracer's own record then holds the flux grid and the decay factor.
  std::vector<ModuleTracer> layers;

  // Records 0..zoneCount with the codes and relative areas of the zone
  // table (none when it is null) and empty sums.
  void TakeZones(const ZoneRecord* zoneTable, std::int32_t zoneCount) {
    OwnedZoneTable taken;
    taken.TakeZones(zoneTable, zoneCount);
    zoneRecords = std::move(taken.records);
    zones = zoneRecords.data();
  }
};
