// File dialogs and message boxes, through the test responder and for real.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>

#include <string>
#include <vector>

#include "application.h"
#include "dialogs.h"
#include "test_support.h"

namespace {

using dialogs_testing::Recorder;

// Checks file dialogs and message boxes in two ways. With a Recorder in scope, requests are
// answered from it and their settings are kept in Files and Boxes for comparison. Without one, the
// real Qt dialog opens and blocks, so a timer queued beforehand finds it as the active modal
// widget, copies its state into locals and closes it. The conversions of filters and default
// extensions into Qt's form are also tested on their own, from tables.
TEST(SaveDialog, RemembersThePathAndDoesNotAskBeforeReplacing) {
  TSaveDialog dlg(nullptr);
  dlg.SetDefaultExt(".jpg");
  dlg.SetFilter("JPEG|*.jpg");
  Recorder rec;
  // Used up in order, one for each Execute; nullopt stands for a cancelled dialog.
  rec.FileAnswers = {"/tmp/a/shot.jpg", std::nullopt, "/tmp/b/other.jpg"};

  EXPECT_TRUE(dlg.Execute());
  EXPECT_EQ(dlg.FileName(), "/tmp/a/shot.jpg");
  EXPECT_FALSE(dlg.Execute());  // cancelled: the name stays
  EXPECT_EQ(dlg.FileName(), "/tmp/a/shot.jpg");
  EXPECT_TRUE(dlg.Execute());

  ASSERT_EQ(rec.Files.size(), 3u);
  // Refers into rec.Files, to which the Execute at the end adds a record, so it should not be read
  // after that call.
  const auto& first = rec.Files[0];
  EXPECT_TRUE(first.Save);
  EXPECT_FALSE(first.ConfirmOverwrite);
  EXPECT_EQ(first.DefaultSuffix, "jpg");
  EXPECT_EQ(first.NameFilters, std::vector<std::string>{"JPEG (*.jpg)"});
  EXPECT_EQ(first.SelectedFilter, "JPEG (*.jpg)");
  EXPECT_EQ(first.InitialSelection, "");
  EXPECT_EQ(rec.Files[1].InitialSelection, "/tmp/a/shot.jpg");
  // The second run was cancelled and left the name alone, so the third starts from the first path
  // as well.
  EXPECT_EQ(rec.Files[2].InitialSelection, "/tmp/a/shot.jpg");
  EXPECT_EQ(dlg.FileName(), "/tmp/b/other.jpg");

  dlg.SetOptions(TOpenOptions{TOpenOption::ofOverwritePrompt});
  // The three answers are spent by now; only the recorded request matters, not the result.
  dlg.Execute();
  EXPECT_TRUE(rec.Files.back().ConfirmOverwrite);
}

TEST(FileDialog, FilterAndDefaultExtensionInQtsTerms) {
  // Filters come as pairs of name and patterns split by bars. Semicolons become spaces, "*.*"
  // becomes "*", and a last name without patterns, such as "Odd", is dropped.
  const struct {
    const char* filter;
    std::vector<std::string> expected;
  } filters[] = {
      {"JPEG|*.jpg", {"JPEG (*.jpg)"}},
      {"All Files|*.*", {"All Files (*)"}},
      {"Pictures|*.bmp;*.jpg|All|*", {"Pictures (*.bmp *.jpg)", "All (*)"}},
      {"", {}},
      {"Dangling|*.x|Odd", {"Dangling (*.x)"}},
  };
  for (const auto& f : filters) EXPECT_EQ(QtNameFilters(f.filter), f.expected) << f.filter;

  // Just one leading dot is removed, so "..jpg" keeps its second one, and "*" means no suffix at
  // all.
  const struct {
    const char* ext;
    const char* suffix;
  } exts[] = {{".jpg", "jpg"}, {"jpg", "jpg"}, {"*", ""}, {"", ""}, {"..jpg", ".jpg"}};
  for (const auto& e : exts) EXPECT_EQ(QtDefaultSuffix(e.ext), e.suffix) << e.ext;
}

TEST(OpenDialog, TitleFilterIndexAndMustExist) {
  TOpenDialog dlg(nullptr);
  dlg.SetTitle("Attach File");
  dlg.SetFilter("JPEG|*.jpg|All Files|*.*");
  // The index counts from 1, so 2 picks "All Files|*.*", expected below as "All Files (*)".
  dlg.SetFilterIndex(2);
  dlg.SetOptions(TOpenOptions{TOpenOption::ofFileMustExist});
  Recorder rec;
  // With no answers supplied the dialog counts as cancelled, yet the request is still recorded.
  EXPECT_FALSE(dlg.Execute());
  ASSERT_EQ(rec.Files.size(), 1u);
  EXPECT_FALSE(rec.Files[0].Save);
  EXPECT_EQ(rec.Files[0].Title, "Attach File");
  EXPECT_EQ(rec.Files[0].SelectedFilter, "All Files (*)");
  EXPECT_TRUE(rec.Files[0].MustExist);
}

// The real Qt widgets, driven from inside their own event loop.
TEST(RealDialogs, SaveDialogReplacesAnExistingFileWithoutAQuestion) {
  testing_support::TempDir dir;
  const std::string existing = dir.file("shot.jpg");
  // The file must be there already, or there would be nothing to ask about replacing.
  testing_support::WriteBytes(existing, {1, 2, 3});
  TSaveDialog dlg(nullptr);
  dlg.SetDefaultExt(".jpg");
  dlg.SetFilter("JPEG|*.jpg");
  dlg.SetFileName(existing);

  QString shownName;
  QString suffix;
  bool confirmOff = false;
  bool questionAsked = false;
  QTimer::singleShot(0, qApp, [&] {
    auto* fd = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(fd, nullptr);
    suffix = fd->defaultSuffix();
    confirmOff = fd->testOption(QFileDialog::DontConfirmOverwrite);
    // The edit field shows the bare name "shot.jpg", although the dialog was given the full path.
    if (auto* edit = fd->findChild<QLineEdit*>("fileNameEdit")) shownName = edit->text();
    // Should a question box come up, answer it and remember that it did.
    QTimer::singleShot(0, qApp, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        questionAsked = true;
        box->accept();
      }
    });
    // accept is protected in QFileDialog but public in QDialog, hence the cast; being virtual, it
    // still runs the file dialog's version. A question box would block inside this call, which is
    // why the timer that answers it is set first.
    static_cast<QDialog*>(fd)->accept();
  });
  EXPECT_TRUE(dlg.Execute());
  EXPECT_EQ(dlg.FileName(), existing);
  EXPECT_EQ(shownName.toStdString(), "shot.jpg");
  EXPECT_EQ(suffix.toStdString(), "jpg");
  EXPECT_TRUE(confirmOff);
  EXPECT_FALSE(questionAsked);
}

TEST(RealDialogs, SaveDialogAddsTheDefaultExtensionToATypedName) {
  testing_support::TempDir dir;
  TSaveDialog dlg(nullptr);
  dlg.SetDefaultExt(".jpg");
  dlg.SetInitialDir(dir.path());
  QTimer::singleShot(0, qApp, [&] {
    auto* fd = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(fd, nullptr);
    // Typed without a suffix: "jpg" is appended and the initial directory put in front, which
    // gives the path of typed.jpg in the temporary folder.
    fd->findChild<QLineEdit*>("fileNameEdit")->setText("typed");
    static_cast<QDialog*>(fd)->accept();
  });
  ASSERT_TRUE(dlg.Execute());
  EXPECT_EQ(dlg.FileName(), dir.file("typed.jpg"));
}

TEST(RealDialogs, ShowMessageIsAQtBoxWithTheTitleNoIconAndOneButton) {
  Application->SetTitle("Vistrel");
  QString title;
  QString text;
  // Starts with a value the box must not have, so that NoIcon at the end was really read from the
  // box.
  QMessageBox::Icon icon = QMessageBox::Warning;
  qsizetype buttons = 0;
  QTimer::singleShot(0, qApp, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    title = box->windowTitle();
    text = box->text();
    icon = box->icon();
    buttons = box->buttons().size();
    // Closes the box; ShowMessage would not return otherwise.
    box->button(QMessageBox::Ok)->click();
  });
  ShowMessage("Error: Unable to open video stream.");
  EXPECT_EQ(title, "Vistrel");
  EXPECT_EQ(text, "Error: Unable to open video stream.");
  EXPECT_EQ(icon, QMessageBox::NoIcon);
  EXPECT_EQ(buttons, 1);
}

TEST(RealDialogs, ErrorBoxHasTheCriticalIcon) {
  Application->SetTitle("Vistrel");
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QString text;
  QTimer::singleShot(0, qApp, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    icon = box->icon();
    text = box->text();
    box->button(QMessageBox::Ok)->click();
  });
  // The real box shows the completed text too: the message ends in a letter, so a full stop is
  // added.
  Application->ShowException(EInvalidGraphic("Bitmap image is not valid"));
  EXPECT_EQ(icon, QMessageBox::Critical);
  EXPECT_EQ(text, "Bitmap image is not valid.");
}

TEST(MessageBox, FlagsChooseButtonsAndIconAndTheAnswerComesBack) {
  Recorder rec;
  // No answer is given to the Recorder, so IDYES is what it returns by itself for this pair of
  // buttons.
  EXPECT_EQ(Application->MessageBox("Replace?", "Vistrel", MB_YESNO | MB_ICONQUESTION), IDYES);
  ASSERT_EQ(rec.Boxes.size(), 1u);
  EXPECT_EQ(rec.Boxes[0].Buttons, (std::vector<int>{IDYES, IDNO}));
  EXPECT_EQ(rec.Boxes[0].Icon, dialogs_testing::BoxIcon::Question);
  EXPECT_EQ(rec.Boxes[0].Caption, "Vistrel");
}

}  // namespace
