// Coupling with an external model around a time step: the waiting for the
// synchronisation file before the step and the answer after it.

#include <time.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "app/modapuzr.h"
#include "framework/diaglog.h"
#include "framework/exchange.h"
#include "meteo/meteoint.h"
#include "unsatzone/unsatzon.h"

namespace richards {

namespace {

// The states are the digits a user types at the Ctrl-C menu, so ReadMenuAnswer needs no
// translation. Their order matters too: SynchroniseWithCoupledModel shares the largest state, so a
// 2 on process 0 outranks the 0 of the others.
constexpr std::int32_t kCommandGoOn = 0;
constexpr std::int32_t kCommandFinish = 1;
constexpr std::int32_t kCommandStopNow = 2;
constexpr std::int32_t kCommandFlush = 3;
constexpr int kStatusStoppedWithoutSaving = 98;

// 'I' couples at every step. An unknown code never makes a synchronisation due, and then only the
// end of the run ends an interval.
bool PartDiffers(char code, const CouplingDateChanges& changes) {
  switch (code) {
    case 'I': return true;
    case 'H': return changes.hour;
    case 'D': return changes.day;
    case 'M': return changes.month;
    case 'Y': return changes.year;
    default: return false;
  }
}

// Plain ASCII ranges, so the result depends neither on the locale nor on the sign of char.
bool IsWordCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

// The minute is dropped: steps within the same hour count as the same coupling date.
CouplingDate CouplingDateOf(const ModelDate& date) { return {date.hour, date.day, date.month, date.year}; }

CouplingDateChanges CompareWithLastCoupling(const ModelDate& date, const CouplingDate& last) {
  return {date.hour != last.hour, date.day != last.day, date.month != last.month, date.year != last.year};
}

bool IsSynchronisationDue(char code, const ModelDate& step, const CouplingDate& last) {
  return PartDiffers(code, CompareWithLastCoupling(step, last));
}

// Here the date is that of the record after the step. With code 'D' and a last coupling on the
// 5th, the step at 23 h ends the interval when the next record is 0 h on the 6th.
bool IsCouplingIntervalEnd(char code, bool finished, const ModelDate& next, const CouplingDate& last) {
  return finished || PartDiffers(code, CompareWithLastCoupling(next, last));
}

// With a last coupling at 23 h on 31 March and the next record at 0 h on 1 April, hour, day and
// month are set, year is not. The end of the run sets all four, whatever the dates say.
CouplingDateChanges CouplingIntervalFlags(bool finished, const ModelDate& next, const CouplingDate& last) {
  CouplingDateChanges changes = CompareWithLastCoupling(next, last);
  if (finished) changes = {true, true, true, true};
  return changes;
}

// nanosleep rejects a tv_nsec of a full second or more, hence the split: 2500 ms become 2 s and
// 500000000 ns.
timespec CouplingPollInterval(std::int64_t milliseconds) {
  timespec pause{};
  pause.tv_sec = static_cast<time_t>(milliseconds / 1000);
  pause.tv_nsec = static_cast<long>((milliseconds % 1000) * 1000000);
  return pause;
}

// An empty file gives an empty line, which leaves the command state as it is. The limit bounds the
// line when no line break comes.
std::string ReadSemaphoreLine(std::FILE* file) {
  std::string line;
  for (int c = std::fgetc(file); c != EOF && c != '\n' && line.size() < kSemaphoreLineLimit; c = std::fgetc(file))
    line.push_back(static_cast<char>(c));
  return line;
}

// Without the key, or with a word that holds none of the four commands, the current state is kept.
// "Command=Finish;" is cut at the semicolon and gives 1; a blank right after the equals sign
// leaves an empty word and so changes nothing.
std::int32_t CommandFromSemaphoreLine(std::string_view line, std::int32_t current) {
  constexpr std::string_view kKey = "Command=";
  const std::size_t at = line.find(kKey);
  if (at == std::string_view::npos) return current;
  std::string_view word = line.substr(at + kKey.size());
  std::size_t length = 0;
  while (length < word.size() && IsWordCharacter(word[length])) ++length;
  word = word.substr(0, length);
  // "SaveAndContinue" holds "Continue": it is looked for first.
  struct Command {
    std::string_view word;
    std::int32_t state;
  };
  constexpr Command kCommands[] = {{"SaveAndContinue", kCommandFlush},
                                   {"Continue", kCommandGoOn},
                                   {"Finish", kCommandFinish},
                                   {"StopWithoutSaving", kCommandStopNow}};
  for (const Command& command : kCommands)
    if (word.find(command.word) != std::string_view::npos) return command.state;
  return current;
}

// Runs on process 0 alone while the others wait at the barrier in SynchroniseWithCoupledModel.
// There is no time limit: it returns 1 once the file opens, and otherwise ends by an exception or
// by StopWithoutSaving.
int ModellApplication::WaitForFile(const std::string& fileName, std::int64_t intervalMilliseconds) {
  try {
    // The entry is completed once the file is there.
    *log_ << "waiting for external synchronisation file " << fileName << "...";
    const timespec pause = CouplingPollInterval(intervalMilliseconds);
    CFile file(std::fopen(fileName.c_str(), "r"));
    while (!file) {
      // The poll of the run loop is not reached during the wait, so a termination request has to
      // be looked for here.
      if (terminationRequested_.load()) StopWithoutSaving(StopRequest::kTermination);
      if (commandState_.load() != kCommandGoOn) {
        commandState_ = kCommandGoOn;
        *log_ << "SKIP: \n\nCtrl-C pressed while waiting for " << fileName
              << "\nCancel the model? \n0 = no (continue)\n2 = cancel now without saving buffers!\n\nchoose one "
                 "of the above options: "
              << "[end-entry]";
        const std::int32_t answer = ReadMenuAnswer(stdin);
        // Digits above 3 count as 0, that is, go on waiting.
        commandState_ = answer <= kCommandFlush ? answer : kCommandGoOn;
        // The handler below logs this int and throws it on to run(), which does the same.
        if (answer == kCommandStopNow) throw kStatusStoppedWithoutSaving;
        InstallCtrlCHandler();
      }
      // A Ctrl-C cuts the pause short; the next look then opens the menu.
      nanosleep(&pause, nullptr);
      // After one Ctrl-C the signal stays ignored until the handler is installed again, so this is
      // done in every round.
      InstallCtrlCHandler();
      file.reset(std::fopen(fileName.c_str(), "r"));
    }
    *log_ << "found it! [end-entry]";
    const std::string line = ReadSemaphoreLine(file.get());
    // A command word in the file replaces a state set by Ctrl-C during the last pause; without one
    // that state stays.
    commandState_ = CommandFromSemaphoreLine(line, commandState_.load());
  } catch (int) {
    *log_ << "FATAL: Exception in Modellapplication::WaitForFile() caught!" << "[end-entry]";
    throw;
  }
  return 1;
}

// Writes under a temporary name and renames, so that the coupled model, watching for the target,
// never opens a half-written answer. Failures are logged and the run goes on.
void ModellApplication::WriteCommandFile(const std::string& target, const std::string& text) {
  // The coupled model would wait for ever for a missing answer: say why.
  const auto report = [&](const std::string& action, int error) {
    *log_ << "ERROR: " << action << " " << target << ": " << std::string(std::strerror(error))
          << (error == EXDEV ? " (the answer file must lie on the file system of the working directory)" : "")
          << "; the coupled model gets no answer" << "[end-entry]";
  };
  const std::string temporary = kTemporarySemaphoreFile;
  std::FILE* file = std::fopen(temporary.c_str(), "w");
  if (file == nullptr) {
    report("cannot open " + temporary + " for the answer file", errno);
    return;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // Saved at once, because fclose may change errno.
  int error = written ? 0 : errno;
  // Buffered write errors show at the close.
  if (std::fclose(file) != 0 && error == 0) error = errno;
  if (!written || error != 0) {
    // A short write may leave errno at 0; EIO then stands for the reason.
    report("cannot write " + temporary + " for the answer file", error != 0 ? error : EIO);
    return;
  }
  if (std::rename(temporary.c_str(), target.c_str()) != 0)
    report("cannot rename " + temporary + " to the answer file", errno);
}

// Runs between TakeStepDate and ApplyCommand, so a command from the file already acts on this
// step.
void ModellApplication::SynchroniseWithCoupledModel() {
  // All processes must decide alike here: one that returned early would miss the barrier and the
  // combination below.
  if (!IsSynchronisationDue(defaults_->GetCouplingIntervalCode(), stepDate_, lastCouplingDate_)) return;
  if (exchange::Rank() == 0) WaitForFile(defaults_->GetSemaphoreFileName(), defaults_->GetCouplingWaitInterval());
  // The other processes learn the command word here.
  exchange::Barrier();
  std::int32_t seen = commandState_.load();
  const std::int32_t combined = CombineByMaximum(seen);
  // The exchange fails if the Ctrl-C handler has changed the state since it was loaded.
  if (!commandState_.compare_exchange_strong(seen, combined)) {
    // A Ctrl-C during the combination: all processes go on alike, and the
    // next poll shows its menu.
    ctrlCDuringPoll_ = true;
    commandState_ = combined;
  }
  // Holds the first step of the interval; WriteCouplingOutput compares the next record with it to
  // find the end.
  lastCouplingDate_ = CouplingDateOf(stepDate_);
  const auto [minute, hour, day, month, year] = stepDate_;
  defaults_->ReadExternalGrids(year, month, day, hour);
  if (defaults_->HasExternalGroundwaterTable())
    unsatZone_->BindGroundwaterStorageCoeff(defaults_->GetExternalTimeStep());
}

void ModellApplication::WriteCouplingOutput() {
  // After the end test the first input stands at the next record.
  if (meteoInputCount_ > 0) {
    // Overwriting the step date does no harm to the loop, since TakeStepDate sets it again before
    // the next step.
    ModelDate& d = stepDate_;
    meteoInputs_[1]->CurrentRecordDate(d.minute, d.hour, d.day, d.month, d.year);
  }
  const bool finished = finished_ != 0;
  if (!IsCouplingIntervalEnd(defaults_->GetCouplingIntervalCode(), finished, stepDate_, lastCouplingDate_)) {
    defaults_->AccumulateExternalOutputGrids();
    return;
  }
  const CouplingDateChanges flags = CouplingIntervalFlags(finished, stepDate_, lastCouplingDate_);
  const auto [minute, hour, day, month, year] = stepDate_;
  // The date passed on is that of the next record, not of the step just calculated.
  defaults_->WriteExternalOutputs(hour, day, month, year, flags.hour, flags.day, flags.month, flags.year);
  // The answer follows the outputs, since its appearance tells the coupled model to go on.
  if (exchange::Rank() == 0) {
    const std::string target = defaults_->GetInformSemaphoreFileName();
    if (finished) {
      WriteCommandFile(target, kFinishCommand);
      WriteCommandFile(target + "_Done", kFinishCommand);
    } else {
      WriteCommandFile(target, defaults_->GetSemaphoreContent());
    }
  }
  // Holds the other processes until process 0 has written the answer.
  exchange::Barrier();
}

}  // namespace richards
