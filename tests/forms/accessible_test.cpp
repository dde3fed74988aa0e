// What screen readers are told about controls and windows, asked the way the
// accessibility bridge asks (through Qt's accessible interfaces), and the
// keys that stand in for the mouse: Enter on a button, F10 for the menu,
// Escape in a message box.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>

#include "application.h"
#include "bitmap.h"
#include "dialogs.h"
#include "extctrls.h"
#include "forms.h"
#include "menus.h"
#include "stdctrls.h"

namespace {

// Builds controls and windows, then compares the role, name and description that Qt reports for
// their widgets with expected values held in a Told. Ask reads the three values from a widget and
// ExpectTold checks them one by one, labelling a failure with the case it belongs to. Tests of
// modal windows queue a zero-delay timer before the blocking call; its lambda runs inside the
// window's own event loop, copies what it sees into locals and closes the window, and most checks
// follow once the call has returned. The keyboard tests hand key events straight to a widget, or
// trigger the shortcut's action.
struct Told {
  QAccessible::Role role;
  std::string name, description;
};

// The interface belongs to Qt's accessibility cache and must not be deleted here. A widget without
// one yields NoRole and a marker name, so a comparison fails with readable text instead of a null
// dereference.
Told Ask(QWidget* widget) {
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
  if (!iface) return {QAccessible::NoRole, "(no interface)", ""};
  return {iface->role(), iface->text(QAccessible::Name).toStdString(),
          iface->text(QAccessible::Description).toStdString()};
}

// The null check leaves only this helper, not the calling test, so a loop over cases goes on to
// the next one.
void ExpectTold(QWidget* widget, const Told& expected, const std::string& what) {
  ASSERT_NE(widget, nullptr) << what;
  const Told got = Ask(widget);
  EXPECT_EQ(got.role, expected.role) << what;
  EXPECT_EQ(got.name, expected.name) << what;
  EXPECT_EQ(got.description, expected.description) << what;
}

TEST(Accessible, EachKindOfControlHasItsRoleNameAndDescription) {
  auto form = std::make_unique<TForm>(nullptr);
  // Runs of spaces used for layout are read as one: 7 letters, 65 spaces and the rest must come
  // out as "Vistrel Designed by Jemsor". The panel below expects the same text from 26 spaces.
  form->SetCaption("Vistrel" + std::string(65, ' ') + "Designed by Jemsor");
  auto* panel = new TPanel(form.get());
  panel->SetParent(form.get());
  panel->SetCaption("Vistrel" + std::string(26, ' ') + "Designed by Jemsor");
  auto* blank = new TPanel(form.get());
  blank->SetParent(form.get());
  auto* label = new TLabel(form.get());
  label->SetParent(form.get());
  label->SetCaption("Vistrel V1.0");
  auto* image = new TImage(form.get());
  image->SetParent(panel);
  // An image has no caption to be named by, so its name is set here; the description "No picture"
  // is expected without being set.
  image->SetAccessibleName("Picture taken");
  auto* button = new TButton(form.get());
  button->SetParent(form.get());
  button->SetCaption("Take Picture");
  auto* named = new TButton(form.get());
  named->SetParent(form.get());
  named->SetCaption("...");
  // A name set apart wins over the caption: "..." must not be read out.
  named->SetAccessibleName("Choose a folder");
  // Makes the widgets of the form and its children. Before this the controls have no widget, and
  // the null check in ExpectTold would fail.
  form->HandleNeeded();

  const struct {
    const char* what;
    TControl* control;
    Told told;
  } cases[] = {
      {"form", form.get(), {QAccessible::Window, "Vistrel Designed by Jemsor", ""}},
      {"panel", panel, {QAccessible::Pane, "Vistrel Designed by Jemsor", ""}},
      {"panel without caption", blank, {QAccessible::Pane, "", ""}},
      {"label", label, {QAccessible::StaticText, "Vistrel V1.0", ""}},
      {"image", image, {QAccessible::Graphic, "Picture taken", "No picture"}},
      {"button", button, {QAccessible::Button, "Take Picture", ""}},
      {"button named apart", named, {QAccessible::Button, "Choose a folder", ""}},
  };
  for (const auto& c : cases) ExpectTold(c.control->Widget(), c.told, c.what);

  // A form without a title is named by its layout.
  form->SetCaption("");
  // The widget is already there, so clearing the caption and setting the name must both reach it
  // without the form being made again.
  form->SetAccessibleName("About Jemsor");
  ExpectTold(form->Widget(), {QAccessible::Window, "About Jemsor", ""}, "form named apart");
}

TEST(Accessible, NamesAndDescriptionsFollowCaptionsAndPictures) {
  auto form = std::make_unique<TForm>(nullptr);
  auto* label = new TLabel(form.get());
  label->SetParent(form.get());
  auto* image = new TImage(form.get());
  image->SetParent(form.get());
  // The widgets are made before the changes below, so what is tested is the update of a live
  // widget and not its first setup.
  form->HandleNeeded();

  label->SetCaption("Ostrevo");
  EXPECT_EQ(Ask(label->Widget()).name, "Ostrevo");
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetSize(640, 480);
  // The picture takes over the bitmap; the local pointer is empty afterwards.
  image->Picture()->SetGraphic(std::move(bitmap));
  EXPECT_EQ(Ask(image->Widget()).description, "640 by 480 pixels");
  // A bitmap that was never given a size counts as no picture, so the description goes back from
  // "640 by 480 pixels".
  image->Picture()->SetGraphic(std::make_unique<TBitmap>());
  EXPECT_EQ(Ask(image->Widget()).description, "No picture");
}

TEST(Accessible, AFormShownModallyIsAModalDialog) {
  auto form = std::make_unique<TForm>(nullptr);
  form->SetAccessibleName("About Jemsor");
  Told during{};
  bool modal = false;
  // Must be queued before ShowModal, which does not return until the form closes. Without the
  // Close in the lambda the test would hang.
  QTimer::singleShot(0, [&] {
    during = Ask(form->Widget());
    modal = QAccessible::queryAccessibleInterface(form->Widget())->state().modal;
    form->Close();
  });
  form->ShowModal();
  EXPECT_EQ(during.role, QAccessible::Dialog);
  EXPECT_TRUE(modal);
  EXPECT_EQ(during.name, "About Jemsor");
  // The dialog role belongs to the modal display and not to the form: the same widget is a plain
  // window again afterwards.
  EXPECT_EQ(Ask(form->Widget()).role, QAccessible::Window) << "after the modal display";
}

TEST(Accessible, AMessageBoxIsAnAlertThatEscapeCloses) {
  Told told{}, icon{};
  bool modal = false;
  QTimer::singleShot(0, [&] {
    QWidget* box = QApplication::activeModalWidget();
    ASSERT_NE(box, nullptr);
    told = Ask(box);
    modal = QAccessible::queryAccessibleInterface(box)->state().modal;
    // The message text may sit in a QLabel too; the one that carries a pixmap is the icon.
    for (QLabel* label : box->findChildren<QLabel*>())
      if (!label->pixmap().isNull()) icon = Ask(label);
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // sendEvent delivers at once, so the event can live on the stack, and the box has handled the
    // key when the call returns.
    QApplication::sendEvent(box, &escape);
  });
  const int answer = dialogs_internal::ShowBox(dialogs_testing::BoxKind::Error, "Vistrel",
                                               "Cannot open file C://img.BMP.",
                                               dialogs_testing::BoxIcon::Error, {IDOK});
  // Escape answers with IDOK here, where OK is the sole button.
  EXPECT_EQ(answer, IDOK);
  EXPECT_EQ(told.role, QAccessible::AlertMessage);
  EXPECT_EQ(told.name, "Vistrel");
  EXPECT_EQ(told.description, "Cannot open file C://img.BMP.");
  EXPECT_TRUE(modal);
  EXPECT_EQ(icon.role, QAccessible::Graphic);
  EXPECT_EQ(icon.name, "Error") << "the icon reads as what it means";
}

TEST(Keyboard, EnterAndSpacePressTheFocusedButton) {
  auto form = std::make_unique<TForm>(nullptr);
  auto* button = new TButton(form.get());
  button->SetParent(form.get());
  int clicks = 0;
  button->OnClick.Code = [&](TObject*) { ++clicks; };
  form->HandleNeeded();
  // Sends the press and the release as a pair, because a Qt button clicks when Space is let go: a
  // press alone would leave that case at 0 clicks.
  auto send = [&](int key, Qt::KeyboardModifiers mods) {
    QKeyEvent press(QEvent::KeyPress, key, mods, key == Qt::Key_Space ? " " : "");
    QApplication::sendEvent(button->Widget(), &press);
    QKeyEvent release(QEvent::KeyRelease, key, mods, key == Qt::Key_Space ? " " : "");
    QApplication::sendEvent(button->Widget(), &release);
  };
  // Enter on the keypad carries KeypadModifier by nature and must still click, whereas Return with
  // Shift or Control must not.
  const struct {
    int key;
    Qt::KeyboardModifiers mods;
    int clicks;
  } cases[] = {
      {Qt::Key_Return, Qt::NoModifier, 1},      {Qt::Key_Enter, Qt::KeypadModifier, 1},
      {Qt::Key_Space, Qt::NoModifier, 1},       {Qt::Key_Return, Qt::ShiftModifier, 0},
      {Qt::Key_Return, Qt::ControlModifier, 0},
  };
  for (const auto& c : cases) {
    // Reset for each case, so that the count is that of a single press and release.
    clicks = 0;
    send(c.key, c.mods);
    EXPECT_EQ(clicks, c.clicks) << "key " << c.key << " with modifiers " << c.mods;
  }
}

TEST(Keyboard, F10OpensTheFirstMenuOnItsFirstEntry) {
  auto form = std::make_unique<TForm>(nullptr);
  auto* menu = new TMainMenu(form.get());
  auto* top = new TMenuItem(form.get());
  top->SetCaption("Menu");
  auto* about = new TMenuItem(form.get());
  about->SetCaption("About Jemsor");
  auto* exit = new TMenuItem(form.get());
  exit->SetCaption("Exit");
  top->Add(about);
  top->Add(exit);
  menu->Items()->Add(top);
  form->SetMenu(menu);
  // The window has to be on screen for the popup to count as visible later on.
  form->Show();

  // The shortcut is looked up as an action on the form's own widget, so it has to be registered
  // there to be found.
  QAction* f10 = nullptr;
  for (QAction* a : form->Widget()->actions())
    if (a->shortcut() == QKeySequence(Qt::Key_F10)) f10 = a;
  ASSERT_NE(f10, nullptr) << "no F10 on the window";
  f10->trigger();
  auto* bar = form->Widget()->findChild<QMenuBar*>();
  ASSERT_NE(bar, nullptr);
  ASSERT_NE(bar->activeAction(), nullptr);
  EXPECT_EQ(bar->activeAction()->text(), "Menu");
  QMenu* popup = bar->activeAction()->menu();
  ASSERT_NE(popup, nullptr);
  EXPECT_TRUE(popup->isVisible());
  // An open popup is not enough: its first entry must be current, so that the arrow keys and Enter
  // work from there.
  ASSERT_NE(popup->activeAction(), nullptr);
  EXPECT_EQ(popup->activeAction()->text(), "About Jemsor");
  popup->close();
  form->Hide();
}

}  // namespace
