// The regional superposition as a sub-model: its section, the entities it
// owns and their steps.

#include "meteo/regsuper.h"

#include <cstdio>
#include <cstdlib>

#include "framework/diaglog.h"

// An int code thrown while building is stored in error, and since the handler of a constructor
// cannot swallow an exception, it is thrown on when the handler ends. Anything else reaches the
// caller as 103. Members already built, including finished entities, are destroyed before either
// handler runs.
RegionalSuperposition::RegionalSuperposition(std::int32_t& error, DiagnosticsLog& log,
                                             StatisticsRegistryEntry* registry, std::int32_t registryCapacity,
                                             const std::string& sectionName, const SubmodelSettings& settings) try
    : teilmodellklasse(log, sectionName, settings.objectSettings.controlFileName, settings, false) {
  error = 0;
  regionIndexByCode_ = settings.regionIndexByCode;
  regionCount_ = regionIndexByCode_ != nullptr ? settings.regionCount : 0;
  maxRegionCode_ = settings.maxRegionCode;
  // Switching the module off here makes the constructor return before the section is read, so
  // entities_ stays empty and Run, WriteOutput and FlushStatistics do nothing.
  if (routingOnly_) {
    moduleOn_ = 0;
    controlFile_.reset();
  }
  if (moduleOn_ == 0) return;
  Division();  // binds "MPIRegions" and "MPIHelper" where they exist
  ReadSection(registry, registryCapacity);
  CloseControlFile();
} catch (int code) {
  error = code;  // and thrown on
} catch (...) {
  error = 103;
  throw 103;
}

void RegionalSuperposition::ReadSection(StatisticsRegistryEntry* registry, std::int32_t registryCapacity) {
  std::string line;
  const bool read = ReadLine(line);
  if (!read || line.find("NumberOfEntities") == std::string::npos) {
    log_ << "FATAL: could not read \"NumberOfEntities\" keyword in section [" << moduleName_ << "]\n\n"
         << "[end-entry]";
    throw 133;
  }
  // "NumberOfEntities = n;": the number between the first "=" and the first ";".
  const std::size_t equals = line.find('=');
  const std::size_t semicolon = line.find(';');
  long count = 0;
  if (equals != std::string::npos) {
    const std::string number =
        line.substr(equals + 1, semicolon == std::string::npos || semicolon < equals ? std::string::npos
                                                                                     : semicolon - equals - 1);
    // Text that is no number gives 0, and then no entity is read.
    count = std::strtol(number.c_str(), nullptr, 10);
  }
  for (long k = 1; k <= count; ++k) {
    std::string block;
    // Lines are gathered up to and including the one with the closing brace, so the next entity
    // has to begin on a new line.
    while (block.find('}') == std::string::npos) {
      // An unclosed entity at the end of the file would be read for ever.
      if (!ReadLine(line)) ControlFileKeyMissing("[" + moduleName_ + "]", "(EOF)");
      block += line + "\n";
    }
    entities_.push_back(std::make_unique<cSuperposition>(*this, block, registry, registryCapacity));
  }
}

// A line longer than the buffer is put together from several chunks. An empty line returns true
// with empty text, and so does a last line without a line end if it holds text.
bool RegionalSuperposition::ReadLine(std::string& line) {
  line.clear();
  char chunk[512];
  bool any = false;
  while (std::fgets(chunk, sizeof chunk, controlFile_.get()) != nullptr) {
    any = true;
    line += chunk;
    if (!line.empty() && line.back() == '\n') break;
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return any;
}

void RegionalSuperposition::CloseControlFile() {
  // release() gives up ownership first, so the file is not closed a second time when controlFile_
  // is destroyed.
  if (std::fclose(controlFile_.release()) != 0) {
    log_ << "FATAL: error closing control file " << controlFileName_ << "[end-entry]";
    throw 11;
  }
}

void RegionalSuperposition::Run(std::int64_t minute, std::int64_t hour, std::int64_t day, std::int64_t month,
                                std::int64_t year) {
  currentDate_ = {minute, hour, day, month, year};
  if (moduleOn_ == 0) return;
  for (auto& entity : entities_) entity->Superpose(minute, hour, day, month, year);
}

void RegionalSuperposition::WriteOutput() {
  if (moduleOn_ == 0) return;
  for (auto& entity : entities_) entity->WriteOutput();
}

void RegionalSuperposition::FlushStatistics() {
  if (moduleOn_ == 0) return;
  for (auto& entity : entities_) entity->FlushStatistics();
}

void RegionalSuperposition::Release() {
  if (moduleOn_ != 0) {
    // The entities go before the base class part, because they return their pool slots and
    // matrices through this object.
    for (auto& entity : entities_) entity->Release();
    entities_.clear();
  }
  teilmodellklasse::Release();
}
