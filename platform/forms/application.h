// The application object: owns the forms, runs the event loop until the main
// form closes, and reports exceptions that leave event handlers.
//
// The program's main() makes the QApplication first (Initialize makes one when
// there is none). When the QApplication goes away, the application object
// destroys the forms it still owns, newest first.
#pragma once

#include <QIcon>

#include <functional>
#include <string>

#include "classes.h"
#include "forms.h"

class QEventLoop;

class TApplication : public TComponent {
 public:
  TApplication();
  ~TApplication() override;
  const char* ClassName() const override { return "TApplication"; }

  // Makes the QApplication when there is none and loads the "MAINICON" icon.
  void Initialize();

  // Captions message boxes and error boxes; defaults to the program's name.
  std::string GetTitle() const;
  void SetTitle(const std::string& title);

  void SetIcon(const QIcon& icon);
  QIcon Icon() const;

  // Makes a form owned by the application and stores it in |ref|; the first
  // form made becomes the main form.
  template <class T>
  void CreateForm(T*& ref) {
    hookTeardown();
    ref = new T(this);
    if (!FMainForm) FMainForm = ref;
  }
  TForm* MainForm() const { return FMainForm; }

  // Shows the main form and processes events until Terminate (closing the
  // main form terminates).
  void Run();
  void Terminate();
  bool Terminated() const { return FTerminated; }
  // Handles the events that are waiting, then returns.
  void ProcessMessages();

  // Shows |e|'s message in a modal error box captioned with the title; a
  // message whose last character sorts after '.' gets a '.' appended.
  void ShowException(const Exception& e);
  // Reports the exception being handled (call it inside a catch block): an
  // Exception through ShowException, anything else as an empty Exception.
  void HandleException(TObject* sender);

  // A message box with the given flags (MB_* in dialogs.h); answers the
  // button pressed (ID*).
  int MessageBox(const std::string& text, const std::string& caption, unsigned flags);

  // Called by a form that is being destroyed.
  void FormDestroyed(TForm* form);

 private:
  void hookTeardown();
  std::string FTitle;
  bool FTitleSet = false;
  bool FTerminated = false;
  TForm* FMainForm = nullptr;
  QEventLoop* FRunLoop = nullptr;
};

// The one application object.
extern TApplication* Application;

// The text an error box shows for |message| (the full-stop rule).
std::string ExceptionBoxText(const std::string& message);

// Calls an event handler; an exception leaving it goes to
// Application->HandleException and does not travel further.
void CallNotify(const TNotifyEvent& handler, TObject* sender);
void CallGuarded(const std::function<void()>& code, TObject* sender = nullptr);
