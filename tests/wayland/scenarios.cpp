// The real program on a Wayland compositor (headless Weston), driven from
// inside its own process and checked on the compositor's screenshots:
//
//   native    Wayland alone: the program runs on Qt's Wayland platform; main
//             window, live picture, Take Picture, Save Picture's dialog and a
//             save that fails (error box), the Source dialog, the About box,
//             Exit.
//   busy      Wayland alone, the camera busy: the plain message box of a
//             failed Start Cam.
//   xwayland  Wayland with XWayland: the program runs on X11 (xcb), and its
//             windows show on the compositor's screen.
//
// Usage: wayland_scenarios SCENARIO WORKDIR. Exit code 0 when every check
// passed. The compositor is started by run.sh.
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QWindow>

#include <cstdio>
#include <string>

#include "Unit1.h"
#include "Unit2.h"
#include "WinMain.h"
#include "application.h"
#include "desktop_identity.h"
#include "screen.h"
#include "script.h"

namespace {

QString g_work;
Script* g_script = nullptr;
bool g_sawMaximised = false;

void check(bool ok, const std::string& what) {
  if (!ok) g_script->Fail(what);
}

bool shownAndExposed(QWidget* w) {
  return w && w->isVisible() && w->windowHandle() && w->windowHandle()->isExposed();
}

QWidget* mainWindow() {
  return Form1 ? Form1->Widget()->window() : nullptr;
}

// A posted left click in the middle of a widget.
void click(QWidget* w) {
  Script::Post(w, [w] { QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center()); });
}

// A posted menu command of the main window.
void menuCommand(const QString& text) {
  for (QAction* a : mainWindow()->findChildren<QAction*>()) {
    if (a->text() == text) {
      Script::Post(a, [a] { a->trigger(); });
      return;
    }
  }
  g_script->Fail("no menu entry " + text.toStdString());
}

QPushButton* buttonIn(QWidget* window, const QString& text) {
  for (QPushButton* b : window->findChildren<QPushButton*>())
    if (b->text().remove('&') == text) return b;
  return nullptr;
}

template <class T>
T* modal() {
  return qobject_cast<T*>(QApplication::activeModalWidget());
}

// The colour at (x,y) of a widget as it renders itself.
QRgb rendered(QWidget* w, int x, int y) {
  return w->grab().toImage().pixel(x, y);
}

// Whether |window| shows whole in a screenshot taken now (kept as NAME.png).
// The compositor may show a window a moment after Qt has painted it, so the
// steps that look ask again until it does.
bool showsOnScreen(const QString& name, QWidget* window) {
  const QImage screen = TakeScreenshot(g_work, name);
  if (screen.isNull()) return false;
  const QImage own = window->grab().toImage();
  const auto at = Locate(screen, own);
  if (!at) return false;
  std::fprintf(stderr, "     %s.png: window %dx%d at %d,%d\n", name.toLocal8Bit().constData(),
               own.width(), own.height(), at->x(), at->y());
  return true;
}

// The screen's colour at a point of a widget, its window located at |at|.
QRgb onScreen(const QImage& screen, QPoint at, QWidget* w, int x, int y) {
  const QPoint p = at + w->mapTo(w->window(), QPoint(x, y));
  return screen.pixel(p);
}

// The row at which the checks read the test pattern's bars (256 x 192: bars
// in rows 0..143): below rows 6..17, where a black square moves over the
// first bars, so that a still picture reads the same whichever frame it is.
constexpr int kBarRow = 60;

// Every window carries the program's icon.
void checkIcon(QWidget* w, const std::string& what) {
  check(!w->windowIcon().isNull(), what + ": no window icon");
}

void mainWindowShown(Script& s, const char* platform) {
  s.Then("main window shown", [] { return shownAndExposed(mainWindow()); })
      .Do("on the expected platform",
          [platform] {
            check(QGuiApplication::platformName() == platform,
                  "platform " + QGuiApplication::platformName().toStdString());
            check(QGuiApplication::desktopFileName() == VISTREL_APP_ID, "desktop file name");
            checkIcon(mainWindow(), "main window");
          })
      .Then("main window on the screen", [] { return showsOnScreen("main", mainWindow()); });
}

void aboutBox(Script& s) {
  s.Do("open the About box", [] { menuCommand("About Jemsor"); })
      .Then("About box shown", [] { return shownAndExposed(Form2->Widget()->window()); })
      .Then("About box on the screen",
            [] {
              QWidget* box = Form2->Widget()->window();
              if (!showsOnScreen("about", box)) return false;
              check(QApplication::activeModalWidget() == box, "About box not modal");
              checkIcon(box, "About box");
              click(buttonIn(box, "Close"));
              return true;
            })
      .Then("About box closed", [] { return !Form2->Widget()->window()->isVisible(); });
}

void exitByMenu(Script& s) {
  s.Do("Exit", [] { menuCommand("Exit"); });
}

void nativeScenario(Script& s) {
  const QString out = g_work + "/out";
  QFile::remove(out + "/snapshot.jpg");
  mainWindowShown(s, "wayland");
  s.Do("Start Cam", [] { click(Form1->Button1->Widget()); })
      .Then("live picture",
            [] {
              // The test pattern's first bar is white, the second yellow.
              QWidget* v = Form1->Video1->Widget();
              return Near(rendered(v, 16, kBarRow), qRgb(255, 255, 255)) &&
                     Near(rendered(v, 48, kBarRow), qRgb(255, 255, 0));
            })
      .Then("live picture on the screen",
            [] {
              // White, yellow and blue bars where the window shows the video.
              const QImage screen = TakeScreenshot(g_work, "preview");
              const auto at = Locate(screen, mainWindow()->grab().toImage());
              QWidget* v = Form1->Video1->Widget();
              return at && Near(onScreen(screen, *at, v, 16, kBarRow), qRgb(255, 255, 255)) &&
                     Near(onScreen(screen, *at, v, 48, kBarRow), qRgb(255, 255, 0)) &&
                     Near(onScreen(screen, *at, v, 208, kBarRow), qRgb(0, 0, 255));
            })
      .Do("Take Picture", [] { click(Form1->Button3->Widget()); })
      .Then("picture taken",
            [] { return Near(rendered(Form1->Image1->Widget(), 16, kBarRow), qRgb(255, 255, 255)); })
      .Then("picture on the screen", [] {
        const QImage screen = TakeScreenshot(g_work, "taken");
        const auto at = Locate(screen, mainWindow()->grab().toImage());
        QWidget* i = Form1->Image1->Widget();
        return at && Near(onScreen(screen, *at, i, 16, kBarRow), qRgb(255, 255, 255)) &&
               Near(onScreen(screen, *at, i, 80, kBarRow), qRgb(0, 255, 255));
      });

  // Save Picture: a name typed into the dialog, then Enter.
  auto save = [&s](const QString& target, const std::string& what) {
    s.Do("Save Picture (" + what + ")", [] { click(Form1->Button4->Widget()); })
        .Then("save dialog shown", [] { return shownAndExposed(modal<QFileDialog>()); })
        .Then("save dialog on the screen",
              [what] {
                QFileDialog* dlg = modal<QFileDialog>();
                if (!showsOnScreen(QString::fromStdString("save-dialog-" + what), dlg))
                  return false;
                checkIcon(dlg, "save dialog");
                return true;
              })
        .Then("name typed",
              [target, ticks = 0]() mutable {
                // Typed as a user types it, in place of the name the dialog
                // proposes; again while the dialog, still reading its folder,
                // puts its own proposal back.
                auto* name = modal<QFileDialog>()->findChild<QLineEdit*>("fileNameEdit");
                if (!name) {
                  g_script->Fail("no file name field");
                  return true;
                }
                if (name->text() == target) return true;
                if (ticks++ % 10 == 0) {
                  name->setFocus();
                  name->clear();
                  QTest::keyClicks(name, target);
                }
                return false;
              })
        .Then("save dialog closed by Enter", [ticks = 0]() mutable {
          // Enter every half second until the dialog closes: a completion
          // list that popped up under the name field takes the first one.
          QFileDialog* dlg = modal<QFileDialog>();
          if (!dlg || !dlg->isVisible()) return true;
          if (ticks++ % 10 == 0) {
            QWidget* to = QApplication::activePopupWidget();
            if (!to) to = dlg->findChild<QLineEdit*>("fileNameEdit");
            Script::Post(to, [to] { QTest::keyClick(to, Qt::Key_Return); });
          }
          return false;
        });
  };
  save(out + "/snapshot.jpg", "jpeg");
  s.Then("JPEG written", [out] {
    QFile f(out + "/snapshot.jpg");
    return !modal<QFileDialog>() && f.open(QIODevice::ReadOnly) && f.size() > 1000 &&
           f.read(3) == QByteArray("\xff\xd8\xff", 3);
  });
  save(out + "/plain/file.jpg", "failing");
  s.Then("error box shown", [] { return shownAndExposed(modal<QMessageBox>()); })
      .Then("error box on the screen",
            [out] {
              QMessageBox* box = modal<QMessageBox>();
              if (!showsOnScreen("error-box", box)) return false;
              check(box->windowTitle() == "Vistrel", "error box caption");
              check(box->text() == "Cannot create file " + out + "/plain/file.jpg.",
                    "error box text: " + box->text().toStdString());
              check(box->icon() == QMessageBox::Critical, "error box icon");
              checkIcon(box, "error box");
              click(box->button(QMessageBox::Ok));
              return true;
            })
      .Then("error box closed", [] { return !modal<QMessageBox>(); });

  s.Do("Source", [] { click(Form1->Button2->Widget()); })
      .Then("Source dialog shown", [] { return shownAndExposed(modal<QDialog>()); })
      .Then("Source dialog on the screen",
            [] {
              QDialog* dlg = modal<QDialog>();
              if (!showsOnScreen("source-dialog", dlg)) return false;
              checkIcon(dlg, "Source dialog");
              Script::Post(dlg, [dlg] { dlg->reject(); });
              return true;
            })
      .Then("Source dialog closed", [] { return !modal<QDialog>(); });
  // The window decorations that Qt draws on Wayland offer maximising whatever
  // the window's hints say; the main window goes back to its size.
  s.Do("maximise request", [] {
     QWidget* w = mainWindow();
     w->setProperty("sizeBefore", w->size());
     QObject::connect(w->windowHandle(), &QWindow::windowStateChanged, [](Qt::WindowState st) {
       if (st == Qt::WindowMaximized) g_sawMaximised = true;
     });
     Script::Post(w, [w] { w->windowHandle()->showMaximized(); });
   }).Then("maximised, then back to its size", [] {
    QWidget* w = mainWindow();
    return g_sawMaximised && !(w->windowState() & Qt::WindowMaximized) &&
           w->size() == w->property("sizeBefore").toSize();
  });
  aboutBox(s);
  exitByMenu(s);
}

void busyScenario(Script& s) {
  mainWindowShown(s, "wayland");
  s.Do("Start Cam", [] { click(Form1->Button1->Widget()); })
      .Then("message box shown", [] { return shownAndExposed(modal<QMessageBox>()); })
      .Then("message box on the screen",
            [] {
              QMessageBox* box = modal<QMessageBox>();
              if (!showsOnScreen("message-box", box)) return false;
              check(box->windowTitle() == "Vistrel", "message box caption");
              check(box->text() == "Error: Unable to open video stream.",
                    "message box text: " + box->text().toStdString());
              checkIcon(box, "message box");
              click(box->button(QMessageBox::Ok));
              return true;
            })
      .Then("message box closed", [] { return !modal<QMessageBox>(); });
  exitByMenu(s);
}

void xwaylandScenario(Script& s) {
  mainWindowShown(s, "xcb");
  aboutBox(s);
  exitByMenu(s);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s native|busy|xwayland WORKDIR\n", argv[0]);
    return 2;
  }
  const std::string scenario = argv[1];
  g_work = QString::fromLocal8Bit(argv[2]);

  // As the program starts, with the script waiting for the event loop.
  SetDesktopIdentity();
  Application->Initialize();
  Script script;
  g_script = &script;
  if (scenario == "native")
    nativeScenario(script);
  else if (scenario == "busy")
    busyScenario(script);
  else if (scenario == "xwayland")
    xwaylandScenario(script);
  else
    return 2;
  script.OnGiveUp = [] {
    QWidget* m = QApplication::activeModalWidget();
    std::fprintf(stderr, "     modal window: %s \"%s\"; screen in give-up.png\n",
                 m ? m->metaObject()->className() : "none",
                 m ? m->windowTitle().toLocal8Bit().constData() : "");
    TakeScreenshot(g_work, "give-up");
  };
  script.Start();
  const int code = WinMain(nullptr, nullptr, nullptr, 1);
  check(code == 0, "exit code " + std::to_string(code));
  check(script.Finished(), "the program ended before the script");
  const int failures = script.Failures();
  delete Application;
  std::fprintf(stderr, "%s: %d failed check(s)\n", scenario.c_str(), failures);
  return failures == 0 ? 0 : 1;
}
