// The application object: forms it owns, its event loop, and error reports of
// exceptions that leave event handlers.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <memory>
#include <string>
#include <vector>

#include "application.h"
#include "dialogs.h"
#include "forms.h"
#include "stdctrls.h"

namespace {

using dialogs_testing::BoxIcon;
using dialogs_testing::BoxKind;
using dialogs_testing::Recorder;

// Drives the global Application object through its forms, its event loop and its reports of
// exceptions. Since that object outlives a single test, the fixture sets the title and empties
// g_log beforehand and destroys the owned forms afterwards. LoggedForm writes its caption to g_log
// as it dies, which turns the order of destruction into a list that can be compared. Message boxes
// are collected by a Recorder, and tests of the loop queue a timer before Run so that their clicks
// and closes happen inside it.
std::vector<std::string> g_log;

class LoggedForm : public TForm {
 public:
  explicit LoggedForm(TComponent* owner) : TForm(owner) {}
  // The caption can still be read here, because the TForm part is destroyed only after this body
  // has run.
  ~LoggedForm() override { g_log.push_back(Caption()); }
};

class ApplicationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log.clear();
    Application->SetTitle("Vistrel");
  }
  // Removes forms a test left behind. It also resets MainForm to null, so the first form created
  // by the next test becomes the main form again.
  void TearDown() override { Application->DestroyComponents(); }
};

// The last character decides: "abc" and "9" gain a full stop, "x)" and "x!" stay as they are, and
// an empty message stays empty.
TEST_F(ApplicationTest, ShowExceptionAddsAFullStopAfterLettersAndDigits) {
  const struct {
    const char* message;
    const char* shown;
  } cases[] = {
      {"", ""},
      {"abc", "abc."},
      {"abc.", "abc."},
      {"x)", "x)"},
      {"x!", "x!"},
      {"9", "9."},
      {"Cannot open file C://img.BMP", "Cannot open file C://img.BMP."},
  };
  Recorder rec;
  for (const auto& c : cases) Application->ShowException(Exception(c.message));
  ASSERT_EQ(rec.Boxes.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].message);
    EXPECT_EQ(rec.Boxes[i].Text, cases[i].shown);
    EXPECT_EQ(rec.Boxes[i].Caption, "Vistrel");
    EXPECT_EQ(rec.Boxes[i].Kind, BoxKind::Error);
    EXPECT_EQ(rec.Boxes[i].Icon, BoxIcon::Error);
    EXPECT_EQ(rec.Boxes[i].Buttons, std::vector<int>{IDOK});
  }
}

TEST_F(ApplicationTest, HandlerExceptionsAreReportedAndTheLoopGoesOn) {
  TForm* form = nullptr;
  Application->CreateForm(form);
  auto* button = new TButton(form);
  button->SetParent(form);
  int calls = 0;
  button->OnClick.Code = [&](TObject*) {
    ++calls;
    if (calls == 1) throw EFOpenError("Cannot open file C://img.BMP");
    if (calls == 2) throw 42;  // not an Exception: shown with an empty text
    // Not an Exception either: its text "std" is dropped and the box is empty, as for the thrown
    // 42.
    if (calls == 3) throw std::runtime_error("std");
    form->Close();  // ends Run
  };
  Recorder rec;
  // Fires once Run handles events. An exception escaping from one click would cut this loop short,
  // so reaching calls == 4 shows that each was caught inside its click.
  QTimer::singleShot(0, qApp, [&] {
    auto* b = static_cast<QPushButton*>(button->Widget());
    for (int i = 0; i < 4; ++i) b->click();  // a real Qt click each time
  });
  Application->Run();
  EXPECT_EQ(calls, 4);
  // Four calls but three boxes, as the last call closes the form without throwing.
  ASSERT_EQ(rec.Boxes.size(), 3u);
  EXPECT_EQ(rec.Boxes[0].Text, "Cannot open file C://img.BMP.");
  EXPECT_EQ(rec.Boxes[1].Text, "");
  EXPECT_EQ(rec.Boxes[2].Text, "");
  EXPECT_EQ(rec.Boxes[1].Caption, "Vistrel");
  EXPECT_TRUE(Application->Terminated());
}

TEST_F(ApplicationTest, CreateFormFillsTheReferenceAndTheFirstIsTheMainForm) {
  LoggedForm* first = nullptr;
  LoggedForm* second = nullptr;
  Application->CreateForm(first);
  first->SetCaption("first");
  Application->CreateForm(second);
  second->SetCaption("second");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(Application->MainForm(), first);
  EXPECT_EQ(first->Owner(), Application);
  first->HandleNeeded();
  // Kept by value, because first points to a deleted form after DestroyComponents.
  HWND h = first->Handle();

  Application->DestroyComponents();
  EXPECT_EQ(g_log, (std::vector<std::string>{"second", "first"}));  // newest first
  EXPECT_EQ(Application->MainForm(), nullptr);
  EXPECT_FALSE(IsWindow(h));
}

TEST_F(ApplicationTest, ClosingAnotherFormDoesNotEndTheLoop) {
  TForm* main = nullptr;
  TForm* other = nullptr;
  Application->CreateForm(main);
  Application->CreateForm(other);
  bool otherClosedWhileRunning = false;
  QTimer::singleShot(0, qApp, [&] {
    other->Show();
    other->Close();
    // Waits for a later turn of the loop. Had closing the other form ended Run, this lambda would
    // not have run inside it and the flag would still be false.
    QTimer::singleShot(0, qApp, [&] {
      otherClosedWhileRunning = !other->Visible();
      main->Widget()->close();  // the frame's close button of the main window
    });
  });
  Application->Run();
  EXPECT_TRUE(otherClosedWhileRunning);
  EXPECT_FALSE(main->Visible());
}

TEST_F(ApplicationTest, ShowMessageIsAPlainBoxCaptionedWithTheTitle) {
  Recorder rec;
  ShowMessage("Error: Unable to open video stream.");
  ASSERT_EQ(rec.Boxes.size(), 1u);
  EXPECT_EQ(rec.Boxes[0].Kind, BoxKind::Message);
  EXPECT_EQ(rec.Boxes[0].Caption, "Vistrel");
  EXPECT_EQ(rec.Boxes[0].Text, "Error: Unable to open video stream.");
  EXPECT_EQ(rec.Boxes[0].Icon, BoxIcon::None);
  EXPECT_EQ(rec.Boxes[0].Buttons, std::vector<int>{IDOK});
}

}  // namespace
