// Forms: outer size and client area, frame buttons, titles, menus, modal display.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <QWindow>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "application.h"
#include "extctrls.h"
#include "forms.h"
#include "menus.h"
#include "stdctrls.h"

namespace {

// Runs |f| from inside the next event loop (the modal one).
void Queue(std::function<void()> f) {
  // The timer fires only once an event loop runs, so work queued just before ShowModal is executed
  // inside its loop. Whatever |f| captures by reference must still be alive by then.
  QTimer::singleShot(0, qApp, std::move(f));
}

// The stored size is the outer one, and the client area is worked out from it. The test checks
// that relation in both directions, first with the default frame and then with the real one.
TEST(FormSize, OuterSizeMapsToTheClientAreaThroughTheFrame) {
  TForm form(nullptr);
  form.SetBounds(261, 150, 621, 393);
  const TFrameExtents f = TForm::kDefaultFrame;
  // Before the window manager has said anything, the default frame is used.
  EXPECT_FALSE(form.FrameKnown());
  EXPECT_EQ(form.ClientWidth(), 621 - f.Left - f.Right);
  EXPECT_EQ(form.ClientHeight(), 393 - f.Top - f.Bottom);

  TMainMenu menu(&form);
  auto* item = new TMenuItem(&form);
  item->SetCaption("Menu");
  menu.Items()->Add(item);
  form.SetMenu(&menu);
  // The bar takes its height out of the client area. The outer height stays 393 when the menu is
  // attached.
  const int bar = form.MenuBarHeight();
  EXPECT_GT(bar, 0);
  EXPECT_EQ(form.ClientHeight(), 393 - f.Top - f.Bottom - bar);

  // Setting a client size works the other way round: the outer size grows to fit. A client height
  // of 200 gives an outer height of 200 plus the top and bottom frame plus the bar.
  form.SetClientWidth(300);
  form.SetClientHeight(200);
  EXPECT_EQ(form.Width(), 300 + f.Left + f.Right);
  EXPECT_EQ(form.Height(), 200 + f.Top + f.Bottom + bar);

  // Once shown, the frame the platform reports replaces the default; the
  // outer size stays and the client area follows.
  form.SetBounds(261, 150, 621, 393);
  form.Show();
  // The frame is reported through window system events, so they have to be handled before
  // FrameKnown is asked.
  QApplication::processEvents();
  EXPECT_TRUE(form.FrameKnown());
  const QMargins m = form.Widget()->windowHandle()->frameMargins();
  const TFrameExtents real = form.FrameExtents();
  EXPECT_EQ(real, (TFrameExtents{m.left(), m.top(), m.right(), m.bottom()}));
  // If the platform's frame happened to equal the default, the checks below could not tell whether
  // it had been taken over.
  EXPECT_NE(real, TForm::kDefaultFrame);
  EXPECT_EQ(form.Width(), 621);
  EXPECT_EQ(form.Height(), 393);
  const int cw = 621 - real.Left - real.Right;
  const int ch = 393 - real.Top - real.Bottom - bar;
  // The Qt widget covers the menu bar and the client area but not the frame, so its height is ch +
  // bar and the client widget starts at y = bar.
  EXPECT_EQ(form.Widget()->size(), QSize(cw, ch + bar));
  EXPECT_EQ(form.ClientWidget()->geometry(), QRect(0, bar, cw, ch));
  EXPECT_EQ(form.ClientWidth(), cw);
  EXPECT_EQ(form.ClientHeight(), ch);
  form.Hide();
}

// Resizing the QWindow bypasses the form's setters, so the new size can reach the form only
// through Qt's events. The 400 by 280 given there excludes the frame, which has to be added again
// for the stored size.
TEST(FormSize, UserResizeUpdatesTheStoredSize) {
  TForm form(nullptr);
  form.SetBounds(0, 0, 300, 200);
  int resized = 0;
  form.OnResize.Code = [&](TObject*) { ++resized; };
  form.Show();
  QApplication::processEvents();
  // A resize made by the window system (the user dragging the frame).
  form.Widget()->windowHandle()->resize(400, 280);
  QApplication::processEvents();
  const TFrameExtents f = form.FrameExtents();
  EXPECT_EQ(form.Width(), 400 + f.Left + f.Right);
  EXPECT_EQ(form.Height(), 280 + f.Top + f.Bottom);
  // A lower bound, because the counter is already connected while the form is being shown and may
  // count resizes from that too.
  EXPECT_GE(resized, 1);
  form.Hide();
}

// The window flags expected for a set of icons. The close field stands for both the close button
// and the system menu, which come and go together.
struct IconCase {
  TBorderIcons icons;
  bool close, minimize, maximize;
};

TEST(FormBorderIcons, BecomeWindowFlags) {
  using enum TBorderIcon;
  const IconCase cases[] = {
      {{biSystemMenu, biMinimize, biMaximize}, true, true, true},
      {{biSystemMenu, biMinimize}, true, true, false},  // the main window
      {{}, false, false, false},                        // the About box
      {{biMinimize, biMaximize}, false, false, false},  // no system menu, no buttons
  };
  for (const IconCase& c : cases) {
    TForm form(nullptr);
    form.SetBorderIcons(c.icons);
    // Creates the window without showing it, which is enough to read its flags.
    form.HandleNeeded();
    const Qt::WindowFlags f = form.Widget()->windowFlags();
    SCOPED_TRACE(c.icons.Bits());
    EXPECT_TRUE(f & Qt::CustomizeWindowHint);  // only the buttons asked for
    EXPECT_TRUE(f & Qt::WindowTitleHint);
    EXPECT_EQ(bool(f & Qt::WindowCloseButtonHint), c.close);
    EXPECT_EQ(bool(f & Qt::WindowSystemMenuHint), c.close);
    EXPECT_EQ(bool(f & Qt::WindowMinimizeButtonHint), c.minimize);
    EXPECT_EQ(bool(f & Qt::WindowMaximizeButtonHint), c.maximize);
  }
}

TEST(FormBorderIcons, ChangeOnAShownFormKeepsItShown) {
  TForm form(nullptr);
  form.Show();
  // Qt hides a visible widget when its window flags change, so the form has to show it again
  // afterwards.
  form.SetBorderIcons({TBorderIcon::biSystemMenu});
  EXPECT_TRUE(form.Widget()->isVisible());
  EXPECT_FALSE(form.Widget()->windowFlags() & Qt::WindowMaximizeButtonHint);
  form.Hide();
}

TEST(FormBorderIcons, WithoutMaximizeTheWindowDoesNotStayMaximised) {
  // The run with biMaximize is the control: it shows that the state is undone because the icon is
  // missing and not on every form.
  for (bool maximize : {false, true}) {
    TForm form(nullptr);
    TBorderIcons icons{TBorderIcon::biSystemMenu, TBorderIcon::biMinimize};
    if (maximize) icons.Include(TBorderIcon::biMaximize);
    form.SetBorderIcons(icons);
    form.Show();
    form.Widget()->setWindowState(Qt::WindowMaximized);  // as a window manager might
    QApplication::processEvents();
    // A second round lets through whatever the form posted in answer to the state change handled
    // in the first.
    QApplication::processEvents();
    EXPECT_EQ(bool(form.Widget()->windowState() & Qt::WindowMaximized), maximize);
    form.Hide();
  }
}

TEST(FormBorderIcons, WithoutSystemMenuTheFrameCannotCloseTheForm) {
  TForm form(nullptr);
  form.SetBorderIcons({});
  form.Show();
  form.Widget()->close();  // a close button that the window manager shows anyway
  EXPECT_TRUE(form.Visible());
  form.Close();  // the form's own Close still works
  EXPECT_FALSE(form.Visible());
}

TEST(FormCaption, IsTheWindowTitleExactly) {
  // The run of 65 blanks must be neither trimmed nor collapsed. The empty caption is tried after
  // "x" has been set, so it passes only if it really replaces a title.
  const std::string longCaption = "Vistrel" + std::string(65, ' ') + "Designed by Jemsor";
  for (const std::string& caption : {longCaption, std::string()}) {
    TForm form(nullptr);
    form.SetCaption("x");
    form.Show();
    form.SetCaption(caption);
    EXPECT_EQ(form.Widget()->windowTitle().toStdString(), caption);
    form.Hide();
  }
}

TEST(FormClose, FrameCloseButtonHidesTheForm) {
  TForm form(nullptr);
  int closed = 0;
  form.OnClose.Code = [&](TObject*) { ++closed; };
  form.Show();
  form.Widget()->close();  // what the frame's close button does
  EXPECT_FALSE(form.Visible());
  EXPECT_FALSE(form.Widget()->isVisible());
  // The handler must run once for the whole sequence, not again when the close leads to hiding the
  // form.
  EXPECT_EQ(closed, 1);
  EXPECT_NE(form.Widget(), nullptr);  // hidden, not destroyed
}

// Ways of ending a modal display, each run from inside the nested loop.
struct ModalEnd {
  // The expected result also decides how the test sets up the button: mrYes gives it that
  // ModalResult, and mrCancel gives it a click handler that closes the form.
  const char* name;
  std::function<void(TForm&, TButton&)> end;
  TModalResult expected;
};

TEST(FormShowModal, RunsANestedLoopUntilTheFormCloses) {
  // A form that is closed or hidden without a result yields mrCancel, while a result set on the
  // form or by the button is returned as it is.
  const ModalEnd ends[] = {
      {"Close", [](TForm& f, TButton&) { f.Close(); }, mrCancel},
      {"Hide", [](TForm& f, TButton&) { f.Hide(); }, mrCancel},
      {"ModalResult", [](TForm& f, TButton&) { f.SetModalResult(mrOk); }, mrOk},
      {"button with ModalResult", [](TForm&, TButton& b) { b.Click(); }, mrYes},
      {"handler calls Close", [](TForm&, TButton& b) { b.Click(); }, mrCancel},
  };
  TForm other(nullptr);
  other.Show();
  for (const ModalEnd& e : ends) {
    SCOPED_TRACE(e.name);
    TForm form(nullptr);
    auto* button = new TButton(&form);
    button->SetParent(&form);
    if (e.expected == mrYes) button->SetModalResult(mrYes);
    if (e.expected == mrCancel) button->OnClick.Code = [&](TObject*) { form.Close(); };
    bool wasModal = false;
    QWidget* modalWidget = nullptr;
    // Modal() and the active modal widget have to be sampled while the loop runs, since both are
    // reset by the time ShowModal returns. The captured locals outlive the lambda because
    // ShowModal waits for it to end the display.
    Queue([&] {
      wasModal = form.Modal();
      modalWidget = QApplication::activeModalWidget();
      e.end(form, *button);
    });
    EXPECT_EQ(form.ShowModal(), e.expected);
    EXPECT_TRUE(wasModal);
    // While it ran, the form blocked every other window.
    EXPECT_EQ(modalWidget, form.Widget());
    EXPECT_FALSE(form.Visible());
    EXPECT_FALSE(form.Modal());
    // Left modal, the form would block the other windows the next time it was shown with plain
    // Show.
    EXPECT_EQ(form.Widget()->windowModality(), Qt::NonModal);
  }
  other.Hide();
}

TEST(FormShowModal, CanBeOpenedAgainAndRefusesAVisibleForm) {
  TForm form(nullptr);
  for (int i = 0; i < 2; ++i) {
    // The closing call is queued first because ShowModal does not return until something ends it.
    Queue([&] { form.Close(); });
    EXPECT_EQ(form.ShowModal(), mrCancel);
  }
  form.Show();
  // Nothing is queued here, so the call must throw before it enters a loop that no one would end.
  EXPECT_THROW(form.ShowModal(), EInvalidOperation);
  form.Hide();
}

TEST(FormMenu, ShowsTheMainMenuAsAMenuBarAndClicksReachTheHandlers) {
  TForm form(nullptr);
  auto* menu = new TMainMenu(&form);
  auto* top = new TMenuItem(&form);
  top->SetCaption("Menu");
  auto* about = new TMenuItem(&form);
  about->SetCaption("About Jemsor");
  auto* exit = new TMenuItem(&form);
  // Qt takes a single & in an action's text as the mark of an access key and && as a literal one,
  // so the caption has to be doubled on its way into the menu.
  exit->SetCaption("E&xit");
  menu->Items()->Add(top);
  top->Add(about);
  top->Add(exit);
  std::vector<std::string> clicked;
  about->OnClick.Code = [&](TObject*) { clicked.push_back("about"); };
  exit->OnClick.Code = [&](TObject*) { clicked.push_back("exit"); };
  form.SetMenu(menu);
  form.HandleNeeded();

  auto* bar = form.Widget()->findChild<QMenuBar*>();
  ASSERT_NE(bar, nullptr);
  ASSERT_EQ(bar->actions().size(), 1);
  EXPECT_EQ(bar->actions()[0]->text(), "Menu");
  QMenu* sub = bar->actions()[0]->menu();
  ASSERT_NE(sub, nullptr);
  ASSERT_EQ(sub->actions().size(), 2);
  EXPECT_EQ(sub->actions()[0]->text(), "About Jemsor");
  EXPECT_EQ(sub->actions()[1]->text(), "E&&xit");  // shown literally, no access key
  // Triggered in reverse order, so the recorded list shows that each action reaches its own item's
  // handler.
  sub->actions()[1]->trigger();
  sub->actions()[0]->trigger();
  EXPECT_EQ(clicked, (std::vector<std::string>{"exit", "about"}));

  // Removing an entry rebuilds the bar; destroying the menu removes it.
  delete about;
  // Looked up afresh because the rebuild may have replaced the bar that the old pointer refers to.
  bar = form.Widget()->findChild<QMenuBar*>();
  ASSERT_NE(bar, nullptr);
  ASSERT_EQ(bar->actions()[0]->menu()->actions().size(), 1);
  delete menu;
  EXPECT_EQ(form.Menu(), nullptr);
  EXPECT_EQ(form.Widget()->findChild<QMenuBar*>(), nullptr);
  EXPECT_EQ(form.MenuBarHeight(), 0);
  EXPECT_EQ(form.ClientWidget()->y(), 0);
}

TEST(FormTabOrder, FollowsTabOrderNotCreationOrder) {
  TForm form(nullptr);
  std::vector<TButton*> buttons;
  const int orders[] = {2, 3, 4,
                        5};  // created as "Take Picture", "Source", "Start Cam", "Save Picture"
  auto* panel = new TPanel(&form);  // no tab stop
  panel->SetParent(&form);
  panel->SetTabOrder(0);
  for (int order : orders) {
    auto* b = new TButton(&form);
    b->SetParent(&form);
    b->SetTabOrder(order);
    buttons.push_back(b);
  }
  // The orders asked for are now 6, 3, 4 and 5, so the walk below should meet buttons 1, 2, 3 and
  // then 0.
  buttons[0]->SetTabOrder(6);  // now last
  form.Show();
  std::vector<QWidget*> chain;
  QWidget* w = buttons[1]->Widget();
  for (int i = 0; i < 4; ++i) {
    chain.push_back(w);
    // Qt's focus chain is a ring through all widgets of the window, including the panel and the
    // window itself. Those without tab focus and hidden ones are stepped over, as the Tab key
    // does.
    do w = w->nextInFocusChain();
    while (!(w->focusPolicy() & Qt::TabFocus) || !w->isVisible());
  }
  EXPECT_EQ(chain, (std::vector<QWidget*>{buttons[1]->Widget(), buttons[2]->Widget(),
                                          buttons[3]->Widget(), buttons[0]->Widget()}));
  EXPECT_EQ(panel->Widget()->focusPolicy(), Qt::NoFocus);
  form.Hide();
}

}  // namespace
