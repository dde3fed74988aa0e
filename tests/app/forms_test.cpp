// The program's own windows as their compiled-in layouts build them, and the
// main window's handlers, against a scripted capture driver.
#include <QApplication>
#include <QWidget>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Unit1.h"
#include "Unit2.h"
#include "WinMain.h"
#include "application.h"
#include "dialogs.h"
#include "registry.h"
#include "scripted_driver.h"
#include "test_support.h"

namespace {

using capture_testing::ScriptedDriver;
using dialogs_testing::BoxKind;
using dialogs_testing::Recorder;
using testing_support::TempDir;

// Each test gets its own private data folder, so no frame file is found
// unless the test writes one.
class MainWindowTest : public ::testing::Test {
 protected:
  // The fixture's members are constructed before this runs, so the folder already exists when its
  // path goes into the environment. The last argument, 1, makes setenv replace the path that the
  // previous test left there.
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    Application->SetTitle("Vistrel");
  }
  // Full paths of everything below the data folder, subfolders included, in whatever order the
  // iterator yields them. The result is for comparing the folder with its own earlier state.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(data.path()))
      names.push_back(e.path().string());
    return names;
  }
  TempDir data;
  ScriptedDriver driver;
};

TEST_F(MainWindowTest, CompiledInLayoutsBuildTheMainWindow) {
  struct Case {
    unsigned drivers;
    int drvCount, drvIndex;
  };
  // Without a driver the count is 0 and the index -1, meaning nothing is selected. With three
  // drivers the first one, index 0, is selected.
  for (const Case c : {Case{0, 0, -1}, Case{3, 3, 0}}) {
    SCOPED_TRACE(c.drivers);
    driver.drivers.clear();
    for (unsigned i = 0; i < c.drivers; ++i) driver.drivers[i] = "Camera " + std::to_string(i);
    TForm1 form(nullptr);

    EXPECT_EQ(form.Panel1->Caption(), "Vistrel" + std::string(26, ' ') + "Designed by Jemsor");
    EXPECT_EQ(form.Video1->DrvCount(), c.drvCount);
    EXPECT_EQ(form.Video1->DrvIndex(), c.drvIndex);
    EXPECT_TRUE(form.Video1->GetAutoSize());
    EXPECT_EQ(form.Video1->FrameRate(), 15);
    EXPECT_FALSE(form.Video1->Enabled());
    // Building the form may list the drivers, but it must not create a capture yet.
    EXPECT_TRUE(driver.createCalls.empty());

    ASSERT_EQ(form.MainMenu1->Items()->Count(), 1);
    EXPECT_EQ(form.MainMenu1->Items()->Items(0), form.Menu1);
    EXPECT_EQ(form.Menu1->Caption(), "Menu");
    ASSERT_EQ(form.Menu1->Count(), 2);
    EXPECT_EQ(form.Menu1->Items(0)->Caption(), "About Jemsor");
    EXPECT_EQ(form.Menu1->Items(1)->Caption(), "Exit");

    const TOpenOptions defaults{TOpenOption::ofHideReadOnly, TOpenOption::ofEnableSizing};
    EXPECT_EQ(form.SaveDialog1->DefaultExt(), ".jpg");
    EXPECT_EQ(form.SaveDialog1->Filter(), "JPEG|*.jpg");
    EXPECT_EQ(form.SaveDialog1->FilterIndex(), 1);
    EXPECT_EQ(form.SaveDialog1->Options(), defaults);
    EXPECT_EQ(form.SaveDialog1->Title(), "");
    EXPECT_EQ(form.SaveDialog1->FileName(), "");
    EXPECT_EQ(form.OpenDialog1->Title(), "Attach File");
    EXPECT_EQ(form.OpenDialog1->Filter(), "All Files|*.*");
    EXPECT_EQ(form.OpenDialog1->DefaultExt(), "*");

    // The Tab key walks the four buttons, and only them, in this order.
    form.HandleNeeded();
    // Keyed by widget pointer, so the walk can turn each tab stop back into a button name. The
    // pointers are taken after HandleNeeded().
    const std::map<QWidget*, std::string> buttons = {{form.Button1->Widget(), "Start Cam"},
                                                     {form.Button2->Widget(), "Source"},
                                                     {form.Button3->Widget(), "Take Picture"},
                                                     {form.Button4->Widget(), "Save Picture"}};
    std::vector<std::string> walk;
    QWidget* w = form.Button3->Widget();
    // The focus chain is a ring, so the walk ends when it is back at Button3. The test stands at
    // the bottom because the walk also starts there. The limit of ten names stops a walk that
    // keeps meeting buttons without getting back.
    do {
      // Only the tab bit counts: a widget that takes focus by click alone is passed over, while
      // Qt::StrongFocus contains the bit.
      if (w->focusPolicy() & Qt::TabFocus) {
        ASSERT_TRUE(buttons.count(w)) << "a tab stop that is no button";
        walk.push_back(buttons.at(w));
      }
      w = w->nextInFocusChain();
    } while (w != form.Button3->Widget() && walk.size() < 10);
    EXPECT_EQ(walk,
              (std::vector<std::string>{"Take Picture", "Source", "Start Cam", "Save Picture"}));
  }
}

TEST_F(MainWindowTest, CancelledSaveDialogWritesAndChangesNothing) {
  TForm1 form(nullptr);
  Recorder boxes;  // no answer queued: the dialog is cancelled
  const std::vector<std::string> before = Files();
  form.Button4->Click();
  ASSERT_EQ(boxes.Files.size(), 1u);
  EXPECT_TRUE(boxes.Files[0].Save);
  EXPECT_TRUE(boxes.Boxes.empty());
  EXPECT_EQ(Files(), before);
  EXPECT_EQ(form.SaveDialog1->FileName(), "");
  EXPECT_EQ(form.Image1->Picture()->Graphic(), nullptr);
}

TEST_F(MainWindowTest, TakePictureWithoutAFrameFileShowsTheOpenError) {
  TForm1 form(nullptr);
  Recorder boxes;
  form.Button3->Click();
  ASSERT_EQ(boxes.Boxes.size(), 1u);
  EXPECT_EQ(boxes.Boxes[0].Kind, BoxKind::Error);
  EXPECT_EQ(boxes.Boxes[0].Caption, "Vistrel");
  // The message carries the drive path as the program spells it, not the Linux path it maps to.
  EXPECT_EQ(boxes.Boxes[0].Text, "Cannot open file C://img.BMP.");
  EXPECT_EQ(form.Image1->Picture()->Graphic(), nullptr);
}

// A panel that cannot be made, with a throw of something that is no Exception.
class TThrowingPanel : public TPanel {
 public:
  // The base panel is complete when the throw happens, so unwinding destroys it. An int carries no
  // message text, which is why the box is expected to be empty.
  explicit TThrowingPanel(TComponent* owner) : TPanel(owner) { throw 42; }
};

TEST_F(MainWindowTest, StartUpFailingWithAForeignThrowShowsAnEmptyBoxAndEndsWithZero) {
  // A copy, not the pointer, because the next line registers another class under the same name.
  const TClassInfo saved = *FindClassInfo("TPanel");
  RegisterClass<TThrowingPanel>("TPanel", "TWinControl");
  Recorder boxes;
  ::testing::internal::CaptureStderr();
  const int code = WinMain(nullptr, nullptr, nullptr, 1);
  const std::string err = ::testing::internal::GetCapturedStderr();
  // Puts the real panel back for later tests in this process. It comes before the checks because a
  // failing ASSERT returns from the test and would skip it.
  registry_detail::Define("TPanel", saved.BaseName) = saved;

  // A failed start still ends with status 0; the box and the line on standard error are what tell
  // of it.
  EXPECT_EQ(code, 0);
  ASSERT_EQ(boxes.Boxes.size(), 1u);
  EXPECT_EQ(boxes.Boxes[0].Kind, BoxKind::Error);
  EXPECT_EQ(boxes.Boxes[0].Caption, "Vistrel");
  EXPECT_EQ(boxes.Boxes[0].Text, "");
  EXPECT_EQ(Form1, nullptr);
  for (QWidget* top : QApplication::topLevelWidgets()) EXPECT_FALSE(top->isVisible());
  EXPECT_THAT(err, ::testing::HasSubstr("Unit1 line 15:"));
}

}  // namespace
