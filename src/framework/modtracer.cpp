/*
 * Sets up and tears down the tracer state of a submodel and supplies the small concentration and
 * decay formulas that go with it. For each tracer, InitModuleTracers derives the decay factor,
 * opens the zone statistics, and then creates and registers a storage grid and a flux grid in the
 * shared grid pool. Failures inside that loop are thrown and turned into an error code at its end,
 * leaving the tracers built so far in the table. ReleaseTracerGrids walks the same table to give
 * back grids, pool slots and statistics, and copes with records that were only partly filled.
 */
#include "framework/modtracer.h"

#include <cmath>
#include <exception>
#include <new>

#include "framework/apphooks.h"
#include "framework/diaglog.h"
#include "framework/gridpool.h"
#include "framework/teilmod.h"

namespace {

// Kept at this value rather than 1 / ln 2: decay must match earlier runs.
constexpr double kHalfLifeToMeanLife = 1.442695041111;
constexpr double kMinutesPerDay = 1440.0;

// Text shorter than the length is returned whole.
std::string Prefix(const std::string& text, std::size_t length) { return text.substr(0, length); }

bool HasShortName(const GridPoolEntry& entry) { return entry.shortName && !entry.shortName->empty(); }

// First slot from `from` to 999 without a short name; the pool-full slot
// when there is none (registering there is the pool-full error).
int FreeSlotFrom(const GridPoolEntry* pool, int from) {
  // Without a pool there is nothing to search, so the starting slot is returned unchecked.
  if (pool == nullptr) return from;
  for (int slot = from; slot <= kGridPoolLastSlot; ++slot)
    if (!HasShortName(pool[slot])) return slot;
  return kGridPoolFullSlot;
}

}  // namespace

std::string TracerStorageGridName(std::int32_t tracer, const std::string& moduleName) {
  return "concstor_tracer_" + std::to_string(tracer) + "_" + moduleName;
}

std::string TracerFluxGridName(std::int32_t tracer, const std::string& moduleName) {
  return "concflux_tracer_" + std::to_string(tracer) + "_" + moduleName;
}

// Example: path "out/", tracer "chloride", module "soilmodel" and extension "grid" give
// "out/chlsoilm.gri". The path is joined as it stands, so it must bring its own separator.
std::string TracerFileName(const std::string& path, const std::string& tracerName,
                           const std::string& moduleName, const std::string& extension) {
  return path + Prefix(tracerName, 3) + Prefix(moduleName, 5) + "." + Prefix(extension, 3);
}

// The step is in minutes and the half-life in days. A step of 1440 with a half-life of 1 gives
// exp(-1 / 1.4427), about 0.5: half the tracer is left after one half-life.
double TracerDecayFactor(double stepMinutes, double halfTimeDays) {
  return std::exp(-(stepMinutes / kMinutesPerDay) / (kHalfLifeToMeanLife * halfTimeDays));
}

double teilmodellklasse::TracerMass(double c, double q) const { return c * q; }

// Mean weighted by the amounts: c1 = 2 with q1 = 3 and c2 = 6 with q2 = 1 give 12 / 4 = 3. A total
// of zero yields 0 instead of a division by zero.
double teilmodellklasse::MixConcentration(double c1, double c2, double q1, double q2) const {
  const double total = q1 + q2;
  if (total == 0.0) return 0.0;
  return (c1 * q1 + c2 * q2) / total;
}

// The tracer mass stays behind in the remaining water: c = 2, q = 10 and e = 5 give 20 / 5 = 4.
// When nothing remains the result is 0.
double teilmodellklasse::EnrichByEvaporation(double c, double q, double e) const {
  const double left = q - e;
  if (left == 0.0) return 0.0;
  return c * q / left;
}

// err is 0 on success, 12 when no pool slot is free, 81 when memory runs out, 103 for missing
// descriptors or an unexpected exception, and otherwise the code reported by the statistics
// object.
void teilmodellklasse::InitModuleTracers(std::int32_t& err, std::int32_t count, TracerDescriptor* rows,
                                         StatisticsRegistryEntry* registry, std::int32_t capacity) {
  err = 0;
  tracerCount_ = count;
  if (count <= 0) return;
  try {
    if (rows == nullptr) {
      log_ << "FATAL: no tracer descriptors given to " << moduleName_ << " for " << count << " tracers"
           << "[end-entry]";
      throw 103;
    }
    tracerRows_ = rows;
    // One extra element lets the table share the 1-based index of the descriptor rows; element 0
    // is not used.
    tracerTable_ = std::vector<ModuleTracer>(static_cast<std::size_t>(count) + 1);
    for (std::int32_t j = 1; j <= count; ++j) {
      TracerDescriptor& row = rows[j];
      ModuleTracer& tracer = tracerTable_[static_cast<std::size_t>(j)];

      if (row.radioactive == 1) {
        tracer.decayFactor = TracerDecayFactor(timeStep_, row.half_time);
        // Still written for whoever reads the shared row.
        row.decay_factor = tracer.decayFactor;
      }

      // Must come before the statistics object is built, which is given tracer.zones.
      tracer.TakeZones(zoneTable_, zoneCount_);

      tracer.statisticsFileName = TracerFileName(row.path, row.name, moduleName_, row.statext);
      std::int32_t failure = 0;
      tracer.statistics = std::make_unique<zonalstatistic>(
          failure, log_, registry, capacity, relCellArea_, nrows_, ncols_, tracer.zones, zoneCount_,
          row.statcode, kTracerStatisticsPrecision, tracer.statisticsFileName, outputDirectory_,
          zoneOutputCount_, zoneOutputCodes_, timeStep_ < 60.0);
      // The constructor reports through failure; throwing the value carries it into err. The
      // object is already held by the tracer, so the release finds it.
      if (failure != 0) throw static_cast<int>(failure);
      tracer.statistics->WriteHeader(
          "tracer concentration for tracer " + std::to_string(j) + " (" + row.name + ") ", moduleName_,
          registry, capacity);

      const GridPoolEntry* pool = GridPoolArray();
      const int storageSlot = FreeSlotFrom(pool, 1);
      // Checked before any grid is read or allocated. A null pool is exempt because FreeSlotFrom
      // then simply returned 1.
      if (pool != nullptr && storageSlot == kGridPoolFullSlot) {
        log_ << "FATAL: no free grid left. Please contact the author to set the number of available "
                "grids to a larger value "
             << kGridPoolFullSlot << "[end-entry]";
        throw 12;
      }
      tracer.storageFileName = TracerFileName(row.path, row.name, moduleName_, row.gridext);
      if (readStorageFlag_ == 1) {
        double** read = nullptr;
        // Process 0 keeps the whole grid, the others their rows and one halo
        // row on each side.
        ReadGrid(tracer.storageFileName.c_str(), &read, 1, true, true, 0.0, true, true, false, true);
        tracer.storage.rows = read;
        // The rows the reader allocated are the ones with a row pointer.
        int first = 1;
        while (first <= nrows_ && read[first] == nullptr) ++first;
        // With rows 4 to 8 allocated, first stops at 4 and last at 8. The rows must be contiguous,
        // as the scan ends at the first gap. ReleaseTracerRecord passes these bounds to
        // FreeMatrix.
        int last = first;
        while (last < nrows_ && read[last + 1] != nullptr) ++last;
        tracer.storage.firstRow = first;
        tracer.storage.lastRow = last;
      } else {
        tracer.storage = {matrix(1, nrows_, 1, ncols_, nrows_), 1, nrows_};
      }
      RegisterGrid(storageSlot, tracer.storageFileName, tracer.storage.rows, nullptr, 0,
                   TracerStorageGridName(j, moduleName_), row.gridcode, 1, nrows_);
      // Noted only after registering has returned, because the release takes a positive slot as
      // one to give back.
      tracer.storageSlot = storageSlot;
      // Storage that was read keeps its values; a new grid starts at 0, with nodata where the zone
      // grid has nodata.
      if (readStorageFlag_ != 1) {
        double** storage = tracer.storage.rows;
        double** zone = domainZoneGrid_;
        const double nodata = nodata_;
        const int ncols = ncols_;
#pragma omp parallel for schedule(runtime)
        // Only this process's own rows are set. Each iteration writes a single row, so the threads
        // do not collide.
        for (int r = firstOwnRow_; r <= lastOwnRow_; ++r) {
          const double* zoneRow = zone != nullptr ? zone[r] : nullptr;
          for (int c = 1; c <= ncols; ++c)
            storage[r][c] = zoneRow != nullptr && zoneRow[c] == nodata ? nodata : 0.0;
        }
      }

      tracer.flux = {matrix(1, nrows_, 1, ncols_, nrows_), 1, nrows_};
      // The next free slot: the one after the storage grid may be taken.
      const int fluxSlot = FreeSlotFrom(GridPoolArray(), storageSlot + 1);
      // The flux grid is registered under the storage grid's file name, but with its own pool name
      // and a code of 0 instead of the row's gridcode.
      RegisterGrid(fluxSlot, tracer.storageFileName, tracer.flux.rows, nullptr, 0,
                   TracerFluxGridName(j, moduleName_), 0, 1, nrows_);
      tracer.fluxSlot = fluxSlot;
    }
  } catch (int code) {
    err = code;
  } catch (const std::bad_alloc&) {
    log_ << "FATAL: memory allocation error in " << moduleName_ << " (tracers)" << "[end-entry]";
    err = 81;
  } catch (...) {
    err = 103;
  }
}

void teilmodellklasse::ReleaseTracerGrids() {
  // The count is stored before the table is built, so after an early failure it can be positive
  // while the table is still empty.
  if (tracerTable_.empty()) return;
  for (std::int32_t j = 1; j <= tracerCount_; ++j) ReleaseTracerRecord(tracerTable_[static_cast<std::size_t>(j)]);
}

void teilmodellklasse::ReleaseTracerRecord(ModuleTracer& tracer) {
  // Works through pointers so that the tracer's own fields are reset. With the slot back at 0, a
  // repeated call does not release the same pool slot twice.
  for (auto [grid, slot] : {std::pair{&tracer.storage, &tracer.storageSlot}, std::pair{&tracer.flux, &tracer.fluxSlot}}) {
    FreeMatrix(grid->rows, grid->firstRow, grid->lastRow, 1, ncols_);
    *grid = TracerGrid{};
    if (*slot > 0) ReleaseGrid(*slot);
    *slot = 0;
  }
  tracer.storageFileName.clear();
  // May be null when the setup failed before this tracer's statistics were created.
  if (tracer.statistics) {
    tracer.statistics->Release();
    tracer.statistics.reset();
  }
  tracer.statisticsFileName.clear();
  // Swapping with an empty temporary gives the memory back, whereas clear() would keep the
  // capacity.
  std::vector<ZoneRecord>().swap(tracer.zoneRecords);
  tracer.zones = nullptr;
}
