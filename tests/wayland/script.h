// A scripted user inside the program's own process, for displays where no
// input can be sent from outside (a Wayland compositor). Steps run in order
// on the GUI thread, each polled every 50 ms until it reports done or its
// time is up (E2E_TIMEOUT seconds, 30 unless set, as for the X11
// scenarios: a step ends as soon as its state comes, so a loaded machine
// only needs the bound). Actions that open a modal window are posted, so the
// script keeps running inside the modal window's own event loop.
#pragma once

#include <QObject>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

class Script : public QObject {
 public:
  // A step: done when it returns true. It may record failures with Fail.
  using Step = std::function<bool()>;

  // A step and its bound; 0 for the default bound.
  Script& Then(std::string what, Step step, int timeoutMs = 0);
  // A step that does something once and is done.
  Script& Do(std::string what, std::function<void()> action);
  // Starts the first step once the event loop runs.
  void Start();

  // Records a failed check; the script goes on.
  void Fail(const std::string& message);
  int Failures() const { return FFailures; }
  // True once every step is done. A step that times out ends the process
  // with code 1.
  bool Finished() const { return FFinished; }

  // Called before the process ends on a step that timed out.
  std::function<void()> OnGiveUp;

  // Runs |action| from the event loop, outside the current step; not at
  // all once |context| is gone.
  static void Post(const QObject* context, std::function<void()> action);

  // The default bound of a step in milliseconds.
  static int DefaultTimeoutMs();

 private:
  void tick();
  struct Entry {
    std::string What;
    Step Run;
    int TimeoutMs;
  };
  std::vector<Entry> FSteps;
  size_t FNext = 0;
  qint64 FStepStarted = 0;
  int FFailures = 0;
  bool FFinished = false;
  QTimer FTimer;
};
