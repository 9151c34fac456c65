#pragma once
// Parts of the names of the dump files that the models write for a cell
// that left its physical range.

#include <cstdint>
#include <string>

// "MPI_<process>_": builds without process exchange write process 0.
std::string DumpNamePrefix(int process);

// The year as it is, then month, day and hour with two digits each.
std::string DumpDateStamp(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour);
