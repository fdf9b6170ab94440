#pragma once
#include <functional>

#include "platform/dispatch/dispatch.h"

// The main thread's queue: all controller state and interface work live there.
namespace orvanta {

bool isMainThread();

// Queued to the main thread; never runs inline, also when called from it.
void mainAsync(std::function<void()> fn);

// One-shot on the main thread after a delay. Qt timers also fire inside
// QDialog::exec and menus, like timers in the common run-loop modes.
void mainAfter(double seconds, std::function<void()> fn);

// Runs fn on the main thread and waits; inline when already there.
void mainSync(std::function<void()> fn);

// The executor delays are scheduled on. Tests install a ManualExecutor to
// drive time by hand; nullptr restores the Qt one.
Executor& mainExecutor();
void setMainExecutorForTesting(Executor* executor);

}  // namespace orvanta
