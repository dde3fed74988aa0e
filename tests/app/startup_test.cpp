// Start-up that fails while the windows are built: one error box captioned
// with the title, no window shown, and still the exit code 0. This binary
// carries no layouts, so building the main window fails.
#include "WinMain.h"

#include <QApplication>

#include <gtest/gtest.h>

#include "Unit1.h"
#include "application.h"
#include "dialogs.h"

namespace {

TEST(StartUp, AFailureWhileBuildingTheWindowsIsReportedAndEndsWithZero) {
  dialogs_testing::Recorder boxes;
  EXPECT_EQ(WinMain(nullptr, nullptr, nullptr, 1), 0);
  ASSERT_EQ(boxes.Boxes.size(), 1u);
  EXPECT_EQ(boxes.Boxes[0].Kind, dialogs_testing::BoxKind::Error);
  EXPECT_EQ(boxes.Boxes[0].Caption, "Vistrel");
  EXPECT_EQ(boxes.Boxes[0].Text, "Layout Unit1 not found.");
  EXPECT_EQ(Form1, nullptr);
  for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_FALSE(w->isVisible());
}

}  // namespace
