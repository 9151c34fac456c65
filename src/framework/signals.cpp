// The run's signal handlers. They run on whichever thread the signal hits,
// possibly inside stdio or malloc, so they use only atomics, sigaction and
// write(2).

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cerrno>

#include "framework/apphooks.h"

namespace {

std::atomic<SignalTarget*> signalTarget{nullptr};
static_assert(std::atomic<SignalTarget*>::is_always_lock_free);

constexpr char kCtrlCMessage[] = "\nCntr-C pressed! please wait...\n\n";
constexpr char kFloatingPointMessage[] = "floating point error\n";

void WriteToStandardOutput(const char* text, std::size_t length) {
  while (length > 0) {
    ssize_t written = write(STDOUT_FILENO, text, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text += written;
    length -= static_cast<std::size_t>(written);
  }
}

void SetAction(int signalNumber, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(signalNumber, &action, nullptr);
}

}  // namespace

void SetSignalTarget(SignalTarget* target) noexcept { signalTarget.store(target); }
SignalTarget* CurrentSignalTarget() noexcept { return signalTarget.load(); }

void OnCtrlC(int signalNumber) {
  const int savedErrno = errno;
  // Once per request: the time loop installs the handler again after the menu.
  SetAction(signalNumber, SIG_IGN);
  if (SignalTarget* target = signalTarget.load()) {
    std::int32_t expected = 0;
    if (target->CommandStateFlag().compare_exchange_strong(expected, 1))
      WriteToStandardOutput(kCtrlCMessage, sizeof kCtrlCMessage - 1);
  }
  errno = savedErrno;
}

void OnTerminationRequest(int signalNumber) {
  const int savedErrno = errno;
  SetAction(signalNumber, SIG_DFL);
  if (SignalTarget* target = signalTarget.load()) {
    // The command state is left alone: taken between the poll and the
    // commands, a stop there would end this process without the others.
    target->TerminationFlag().store(true);
  } else {
    // Nothing would ever look at the request.
    raise(signalNumber);
  }
  errno = savedErrno;
}

void OnFloatingPointError(int signalNumber, siginfo_t* info, void*) {
  const int savedErrno = errno;
  // si_code > 0: the kernel raised it for a trapping instruction, which
  // would trap again on return; raise and kill give SI_USER or below.
  if (info != nullptr && info->si_code > 0) SetAction(signalNumber, SIG_DFL);
  if (SignalTarget* target = signalTarget.load()) {
    if (target->MarkFloatingPointError())
      WriteToStandardOutput(kFloatingPointMessage, sizeof kFloatingPointMessage - 1);
  }
  errno = savedErrno;
}

void InstallRunSignalHandlers(bool floatingPoint) {
  RegisterCtrlCHandler(OnCtrlC);
  InstallCtrlCHandler();
  SetAction(SIGTERM, OnTerminationRequest);
  if (!floatingPoint) return;
  struct sigaction action {};
  action.sa_sigaction = OnFloatingPointError;
  sigemptyset(&action.sa_mask);
  // Stays installed after each signal.
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigaction(SIGFPE, &action, nullptr);
}
