/*
 * Runs queued steps one after another from a repeating timer. Then and Do append entries, Start
 * arms the timer, and tick calls the entry at FNext until it returns true. At least one step must
 * be queued before Start, since tick reads that entry at once.
 */
#include "script.h"

#include <QDateTime>

#include <cstdio>
#include <cstdlib>

// Read once: later changes to E2E_TIMEOUT have no effect. A value of 5 gives 5000; unset,
// non-numeric or negative gives 30000.
int Script::DefaultTimeoutMs() {
  static const int ms = [] {
    const char* s = std::getenv("E2E_TIMEOUT");
    const int seconds = s ? std::atoi(s) : 0;
    return (seconds > 0 ? seconds : 30) * 1000;
  }();
  return ms;
}

Script& Script::Then(std::string what, Step step, int timeoutMs) {
  FSteps.push_back({std::move(what), std::move(step), timeoutMs > 0 ? timeoutMs : DefaultTimeoutMs()});
  return *this;
}

Script& Script::Do(std::string what, std::function<void()> action) {
  return Then(std::move(what), [action = std::move(action)] {
    action();
    return true;
  });
}

void Script::Start() {
  FTimer.setInterval(50);
  connect(&FTimer, &QTimer::timeout, this, [this] { tick(); });
  FStepStarted = QDateTime::currentMSecsSinceEpoch();
  FTimer.start();
}

void Script::Fail(const std::string& message) {
  ++FFailures;
  // After the last step FNext equals the size, so the label is empty.
  const char* step = FNext < FSteps.size() ? FSteps[FNext].What.c_str() : "";
  std::fprintf(stderr, "FAIL [%s]: %s\n", step, message.c_str());
}

void Script::Post(const QObject* context, std::function<void()> action) {
  QTimer::singleShot(0, context, std::move(action));
}

void Script::tick() {
  if (FFinished) return;
  // One step per tick: a step's action may open a window that later steps
  // wait for.
  Entry& step = FSteps[FNext];
  if (step.Run()) {
    std::fprintf(stderr, "ok   %s\n", step.What.c_str());
    FStepStarted = QDateTime::currentMSecsSinceEpoch();
    if (++FNext == FSteps.size()) {
      FFinished = true;
      FTimer.stop();
    }
    return;
  }
  if (QDateTime::currentMSecsSinceEpoch() - FStepStarted > step.TimeoutMs) {
    // The program may be stuck in a window that nothing closes now: give up.
    Fail("not done within " + std::to_string(step.TimeoutMs) + " ms");
    if (OnGiveUp) OnGiveUp();
    std::fflush(stderr);
    // Ends without unwinding a nested event loop or running exit handlers, hence the flush first.
    std::_Exit(1);
  }
}
