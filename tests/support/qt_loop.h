#pragma once
// Waiting on the Qt loop in tests of real processes, sockets and threads.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>

namespace orvanta::test {

// Runs the Qt loop until `pred` holds, false once `ms` have passed. `eachRound`
// runs after every round (a manual clock's due tasks, say).
template <class Pred, class Round>
bool runLoopUntil(Pred pred, int ms, Round eachRound,
                  QEventLoop::ProcessEventsFlags flags = QEventLoop::AllEvents, int roundMs = 20) {
  QDeadlineTimer deadline(ms);
  while (!pred()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(flags, roundMs);
    eachRound();
  }
  return true;
}

// The same, sleeping in the loop until events come (a child process's output, say).
template <class Pred, class Round>
bool waitForEventsUntil(Pred pred, int ms, Round eachRound) {
  return runLoopUntil(pred, ms, eachRound, QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents, 50);
}

}  // namespace orvanta::test
