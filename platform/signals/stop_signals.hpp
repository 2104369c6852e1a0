#pragma once

#include <functional>
#include <string>

namespace quorrel::signals {

// SIGTERM and SIGINT handed to a thread of their own instead of ending the process, so that
// whatever they interrupt can be finished in order; SIGHUP, by custom the request to reopen log
// files after they were rotated, is taken by the same thread and never ends the process.
//
// Install it first thing in main, before any other thread starts: it blocks both signals in the
// calling thread, every thread started later inherits that block, and only the watcher thread
// takes them. A SIGINT that the process inherited as ignored (a background job of a shell
// without job control) stays ignored, as is customary.
class StopSignals {
 public:
  // Runs on the watcher thread with the signal and how many stop signals came so far (1 for
  // the first). It should return promptly: a later signal waits for it.
  using Handler = std::function<void(int signal, int count)>;

  // The process's one instance, installed on the first call; it lives as long as the process.
  static StopSignals& Install();

  // What signals do from now on. Signals that came while no handler was set are handed to the
  // first one set, in order. A handler that throws is reported on standard error
  // ("[signals] <signal> handler failed: <what>") and the watcher goes on watching; this holds
  // for the hangup handler too.
  virtual void OnSignal(Handler handler) = 0;
  // What SIGHUP does from now on (on the watcher thread). One that came while none was set is
  // dropped: whatever it would reopen was opened after it.
  virtual void OnHangup(std::function<void()> handler) = 0;

 protected:
  virtual ~StopSignals() = default;
};

// "SIGTERM", "SIGINT", or "signal N".
std::string SignalName(int signal);

}  // namespace quorrel::signals
