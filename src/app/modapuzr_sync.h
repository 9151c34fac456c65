#pragma once
// The rules of the coupling with an external model that need no run: when a
// synchronisation is due, when a coupling interval ends, the pause between
// two looks for the synchronisation file and the command word in it.

#include <time.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "framework/modelobj.h"

namespace richards {

// The temporary name of every answer file, in the working directory; the
// coupled model never sees it, only the renamed file.
inline constexpr const char* kTemporarySemaphoreFile = "Tarvel_Lum_temporary_semaphore.file";
inline constexpr const char* kFinishCommand = "Command=Finish;";
// The first line of a synchronisation file is read up to this many characters.
inline constexpr std::size_t kSemaphoreLineLimit = 2399;

// Hour, day, month and year of the step of the last synchronisation; -1
// before the first, so that the first step always synchronises.
struct CouplingDate {
  std::int64_t hour = -1, day = -1, month = -1, year = -1;
};
CouplingDate CouplingDateOf(const ModelDate& date);

// Which parts of a date differ from the last synchronisation.
struct CouplingDateChanges {
  bool hour = false, day = false, month = false, year = false;
};
CouplingDateChanges CompareWithLastCoupling(const ModelDate& date, const CouplingDate& last);

// Before a step: 'I' always; 'H', 'D', 'M', 'Y' when the hour, day, month
// or year of the step differs from the last synchronisation; any other code
// never.
bool IsSynchronisationDue(char code, const ModelDate& step, const CouplingDate& last);
// After a step, with the date of the next record: as the due test, and
// always once the run is finished.
bool IsCouplingIntervalEnd(char code, bool finished, const ModelDate& next, const CouplingDate& last);
// The four flags handed over at the end of an interval: the part differs,
// or the run is finished.
CouplingDateChanges CouplingIntervalFlags(bool finished, const ModelDate& next, const CouplingDate& last);

// The pause of one look: whole seconds and the rest in nanoseconds.
timespec CouplingPollInterval(std::int64_t milliseconds);

// The first line of the file without its line end, cut after
// kSemaphoreLineLimit characters.
std::string ReadSemaphoreLine(std::FILE* file);
// The command state after a synchronisation line: the word after the first
// "Command=" (letters, digits, '_') searched for "SaveAndContinue" (3),
// "Continue" (0), "Finish" (1), "StopWithoutSaving" (2) in this order; no
// "Command=" or none of the words keeps current.
std::int32_t CommandFromSemaphoreLine(std::string_view line, std::int32_t current);

}  // namespace richards
