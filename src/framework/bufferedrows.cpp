#include "framework/bufferedrows.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

std::mutex& RegistryMutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<BufferedRows*>& Registry() {
  static std::vector<BufferedRows*> tables;
  return tables;
}

void Enter(BufferedRows* table) {
  const std::lock_guard lock(RegistryMutex());
  Registry().push_back(table);
}

void Leave(BufferedRows* table) {
  const std::lock_guard lock(RegistryMutex());
  std::vector<BufferedRows*>& tables = Registry();
  tables.erase(std::remove(tables.begin(), tables.end(), table), tables.end());
}

// A copy: a writer may make or drop tables while it writes.
std::vector<BufferedRows*> EnteredTables() {
  const std::lock_guard lock(RegistryMutex());
  return Registry();
}

}  // namespace

BufferedRows::BufferedRows() { Enter(this); }
BufferedRows::BufferedRows(const BufferedRows&) { Enter(this); }
BufferedRows::~BufferedRows() { Leave(this); }

void WriteAllBufferedRows() {
  int firstCode = 0;
  for (BufferedRows* table : EnteredTables()) {
    try {
      table->WriteBufferedRows();
    } catch (int code) {
      if (firstCode == 0) firstCode = code;
    }
  }
  if (firstCode != 0) throw firstCode;
}

void WriteAllBufferedRowsBeforeExit() noexcept {
  for (BufferedRows* table : EnteredTables()) {
    try {
      table->WriteBufferedRows();
    } catch (...) {
      // Logged by the writer; the rows of the other tables still count.
    }
  }
}

void DailyRowWrites::AfterStep(std::int64_t year, std::int64_t month, std::int64_t day) {
  const std::int64_t today = (year * 100 + month) * 100 + day;
  if (started_ && today == lastDay_) return;
  // The first step of the run starts the first day; nothing is due yet.
  const bool first = !started_;
  started_ = true;
  lastDay_ = today;
  if (!first) WriteAllBufferedRows();
}
