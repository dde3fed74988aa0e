// The scripted driver that other tests use in place of the V4L2 driver.
#include "scripted_driver.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

using capture_testing::ScriptedDriver;

TEST(ScriptedDriver, ListsItsDriversThroughTheCaptureApi) {
  ScriptedDriver d;
  d.drivers = {{0, "Cam A"}, {2, "A rather long camera name"}};
  char name[80], version[80];
  EXPECT_TRUE(capGetDriverDescriptionA(0, name, 80, version, 80));
  EXPECT_STREQ(name, "Cam A");
  EXPECT_FALSE(capGetDriverDescriptionA(1, name, 80, version, 80));
  char small[8];
  EXPECT_TRUE(capGetDriverDescriptionA(2, small, sizeof small, version, 80));
  EXPECT_STREQ(small, "A rathe");  // cut to the buffer, still terminated
  // The refused index 1 is in the list as well, so the driver records a description query before
  // it knows whether it can answer it.
  EXPECT_EQ(d.describeCalls, (std::vector<unsigned>{0, 1, 2}));
}

TEST(ScriptedDriver, RecordsMessagesAndAnswersAsScripted) {
  ScriptedDriver d;
  auto parent = std::make_unique<QWidget>();
  HWND parentHwnd = window::Attach(parent.get());
  HWND cap = capCreateCaptureWindowA("", WS_CHILD | WS_VISIBLE, 0, 0, 160, 120, parentHwnd, 0);
  ASSERT_TRUE(IsWindow(cap));
  EXPECT_EQ(window::WidgetOf(cap)->parentWidget(), parent.get());
  ASSERT_EQ(d.createCalls.size(), 1u);
  EXPECT_EQ(d.createCalls[0].width, 160);

  // Scripts the result of one message: connecting now answers 0. WM_CAP_DRIVER_GET_CAPS has no
  // scripted answer here, so it succeeds with 1 and copies d.caps into the caller's structure.
  d.answer(WM_CAP_DRIVER_CONNECT, 0);
  d.caps.fHasDlgVideoSource = 1;
  d.status.uiImageWidth = 320;
  EXPECT_EQ(SendMessageA(cap, WM_CAP_DRIVER_CONNECT, 3, 0), 0);
  CAPDRIVERCAPS caps{};
  EXPECT_EQ(SendMessageA(cap, WM_CAP_DRIVER_GET_CAPS, sizeof caps, reinterpret_cast<LPARAM>(&caps)),
            1);
  EXPECT_EQ(caps.fHasDlgVideoSource, 1);
  d.answer(WM_CAP_GET_STATUS, 0);
  CAPSTATUS status{};
  EXPECT_EQ(SendMessageA(cap, WM_CAP_GET_STATUS, sizeof status, reinterpret_cast<LPARAM>(&status)),
            0);
  EXPECT_EQ(status.uiImageWidth, 0u) << "a refused query fills nothing";
  SendMessageA(cap, WM_CAP_FILE_SAVEDIB, 0, reinterpret_cast<LPARAM>(""));

  // The refused connect and status queries appear too: messages are recorded in the order sent,
  // whatever they answer. That is why index 3 below is the WM_CAP_FILE_SAVEDIB message.
  EXPECT_EQ(d.Sequence(), (std::vector<UINT>{WM_CAP_DRIVER_CONNECT, WM_CAP_DRIVER_GET_CAPS,
                                             WM_CAP_GET_STATUS, WM_CAP_FILE_SAVEDIB}));
  EXPECT_EQ(d.messages[0].wParam, 3u);
  EXPECT_EQ(d.messages[3].fileName, "");
  EXPECT_FALSE(d.messages[3].nullName);

  parent.reset();  // children go with their parent
  EXPECT_FALSE(IsWindow(cap));
  EXPECT_EQ(d.destroyedWindows, (std::vector<HWND>{cap}));
}

TEST(ScriptedDriver, FailedCreationAnswersNull) {
  ScriptedDriver d;
  d.failCreate = true;
  EXPECT_EQ(capCreateCaptureWindowA("", WS_CHILD, 0, 0, 10, 10, nullptr, 0), nullptr);
  ASSERT_EQ(d.createCalls.size(), 1u);
  EXPECT_EQ(d.createCalls[0].result, nullptr);
  EXPECT_TRUE(d.createdWindows.empty());
}

// The frame callback is a plain function pointer without a context argument, so what it saw has to
// go through a global. The header is copied by value, which lets the test read it after
// DeliverFrame has returned.
VIDEOHDR g_lastCopy;
LRESULT Remember(HWND, LPVIDEOHDR hdr) {
  g_lastCopy = *hdr;
  // An unusual value, so the test can tell that DeliverFrame passes on the callback's own result
  // and not a fixed success code.
  return 7;
}

TEST(ScriptedDriver, DeliversFramesToTheRegisteredCallback) {
  ScriptedDriver d;
  HWND cap = capCreateCaptureWindowA("", 0, 0, 0, 10, 10, nullptr, 0);
  BYTE frame[16] = {};
  EXPECT_EQ(d.DeliverFrame(cap, frame, sizeof frame), 0) << "no callback yet";
  SendMessageA(cap, WM_CAP_SET_CALLBACK_FRAME, 0, reinterpret_cast<LPARAM>(&Remember));
  // The last argument becomes dwBytesUsed, while dwBufferLength stays the full 16 bytes. lpData
  // must be the caller's own pointer, not a copy.
  EXPECT_EQ(d.DeliverFrame(cap, frame, sizeof frame, 5), 7);
  EXPECT_EQ(g_lastCopy.lpData, frame);
  EXPECT_EQ(g_lastCopy.dwBufferLength, 16u);
  EXPECT_EQ(g_lastCopy.dwBytesUsed, 5u);
  DestroyWindow(cap);
  EXPECT_EQ(d.DeliverFrame(cap, frame, sizeof frame), 0) << "dead window";
}

TEST(ScriptedDriver, WindowsOutlivingTheDriverAnswerZero) {
  // Declared outside the block so that the handle is still at hand after the driver's destructor
  // has run at the closing brace.
  HWND cap;
  {
    ScriptedDriver d;
    cap = capCreateCaptureWindowA("", 0, 0, 0, 10, 10, nullptr, 0);
  }
  EXPECT_TRUE(IsWindow(cap));
  EXPECT_EQ(SendMessageA(cap, WM_CAP_DRIVER_CONNECT, 0, 0), 0);
  DestroyWindow(cap);
}

}  // namespace
