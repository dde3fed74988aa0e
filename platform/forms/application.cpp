/*
 * Runs the program's forms on top of Qt: Initialize makes sure there is a QApplication, Run shows
 * the main form and blocks in a local event loop, and Terminate ends that loop. Exceptions that
 * leave event handlers are caught in CallNotify and CallGuarded and shown by HandleException, so
 * they do not unwind into Qt's event dispatch. A post routine destroys the remaining forms when
 * the QApplication goes down.
 */
#include "application.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>

#include "dialogs.h"
#include "display_platform.h"

namespace {

bool g_teardownHooked = false;

// Runs while the QApplication is being destroyed: the forms go while Qt is
// still whole.
void destroyForms() {
  // Qt drops its post routines once they have run, so a later QApplication needs hooking again.
  g_teardownHooked = false;
  if (Application) Application->DestroyComponents();
}

}  // namespace

TApplication* Application = new TApplication();

TApplication::TApplication() : TComponent(nullptr) {}

TApplication::~TApplication() {
  DestroyComponents();
  if (Application == this) Application = nullptr;
}

void TApplication::hookTeardown() {
  if (g_teardownHooked) return;
  g_teardownHooked = true;
  qAddPostRoutine(destroyForms);
}

void TApplication::Initialize() {
  if (!QCoreApplication::instance()) {
    // The display platform goes in as "-platform NAME", so that child
    // processes still see the user's own environment.
    static std::string platform = DisplayPlatformFromEnvironment();
    static char name[] = "vistrel";
    static char option[] = "-platform";
    static char* argv[] = {name, option, platform.data(), nullptr};
    static int argc = platform.empty() ? 1 : 3;
    if (platform.empty()) argv[1] = nullptr;
    new QApplication(argc, argv);  // lives as long as the process
  }
  // Otherwise closing the last window would make Qt quit and end the loop in Run without
  // Terminate.
  QGuiApplication::setQuitOnLastWindowClosed(false);
  hookTeardown();
  for (const char* path : {":/MAINICON.ico", ":/MAINICON.png", ":/resources/MAINICON.png"}) {
    if (QFile::exists(QString::fromLatin1(path))) {
      SetIcon(QIcon(QString::fromLatin1(path)));
      break;
    }
  }
}

std::string TApplication::GetTitle() const {
  if (FTitleSet) return FTitle;
  if (QCoreApplication::instance())
    return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName().toStdString();
  return {};
}

void TApplication::SetTitle(const std::string& title) {
  FTitle = title;
  FTitleSet = true;
}

void TApplication::SetIcon(const QIcon& icon) {
  QApplication::setWindowIcon(icon);
}

QIcon TApplication::Icon() const {
  return QApplication::windowIcon();
}

void TApplication::Run() {
  hookTeardown();
  if (FTerminated) return;
  if (FMainForm) FMainForm->Show();
  // Showing the form can run handlers that call Terminate. FRunLoop is still null then, so nothing
  // would stop a loop started after it.
  if (FTerminated) return;
  QEventLoop loop;
  FRunLoop = &loop;
  loop.exec();
  FRunLoop = nullptr;
}

void TApplication::Terminate() {
  FTerminated = true;
  if (FRunLoop) FRunLoop->quit();
}

void TApplication::ProcessMessages() {
  QCoreApplication::processEvents();
}

std::string ExceptionBoxText(const std::string& message) {
  // "Failed" becomes "Failed." and "Really?" becomes "Really?.", while "Done!" stays, as '!' sorts
  // before '.'. The unsigned cast makes the bytes of non-ASCII UTF-8 letters sort after '.' too.
  if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
  return message;
}

void TApplication::ShowException(const Exception& e) {
  dialogs_internal::ShowBox(dialogs_testing::BoxKind::Error, GetTitle(),
                            ExceptionBoxText(e.Message()), dialogs_testing::BoxIcon::Error, {IDOK});
}

void TApplication::HandleException(TObject*) {
  std::exception_ptr current = std::current_exception();
  // Null when no exception is being handled; rethrowing it would be undefined.
  if (!current) return;
  try {
    std::rethrow_exception(current);
  } catch (const Exception& e) {
    ShowException(e);
  } catch (...) {
    ShowException(Exception(std::string()));
  }
}

int TApplication::MessageBox(const std::string& text, const std::string& caption, unsigned flags) {
  return dialogs_internal::ShowMessageBox(text, caption, flags);
}

void TApplication::FormDestroyed(TForm* form) {
  // The main form gone, a new main form starts a new run.
  if (form == FMainForm) {
    FMainForm = nullptr;
    FTerminated = false;
  }
}

void CallGuarded(const std::function<void()>& code, TObject* sender) {
  try {
    code();
  } catch (...) {
    // During teardown Application can already be null; the exception then ends here without a box.
    if (Application) Application->HandleException(sender);
  }
}

void CallNotify(const TNotifyEvent& handler, TObject* sender) {
  if (!handler) return;
  try {
    handler(sender);
  } catch (...) {
    if (Application) Application->HandleException(sender);
  }
}
