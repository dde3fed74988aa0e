// The video control against a scripted capture driver: the exact messages it
// sends, its state, and what it shows the user.
#include "Video.h"

#include <QAccessible>
#include <QApplication>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dialogs.h"
#include "extctrls.h"
#include "forms.h"
#include "layout_reader.h"
#include "layout_writer.h"
#include "scripted_driver.h"

namespace {

using capture_testing::ScriptedDriver;
using dialogs_testing::Recorder;

// Expected when enabling or changing the driver fails; a restart caused by the overlay setting
// fails without it.
constexpr const char* kFailure = "Error: Unable to open video stream.";
// Stands in for the list of names when the scan finds no driver, and is also the line kept in the
// stored layout further down.
constexpr const char* kNoDrivers = "[ no video capture device drivers installed ]";

const UINT CONNECT = WM_CAP_DRIVER_CONNECT;
const UINT DISCONNECT = WM_CAP_DRIVER_DISCONNECT;
const UINT CAPS = WM_CAP_DRIVER_GET_CAPS;
const UINT OVERLAY = WM_CAP_SET_OVERLAY;
const UINT RATE = WM_CAP_SET_PREVIEWRATE;
const UINT PREVIEW = WM_CAP_SET_PREVIEW;
const UINT CALLBACK = WM_CAP_SET_CALLBACK_FRAME;
const UINT STATUS = WM_CAP_GET_STATUS;

// The keys are driver indexes from 0 to n - 1 without gaps; the enumeration test builds its own
// map where it needs a gap.
std::map<unsigned, std::string> Cameras(unsigned n) {
  std::map<unsigned, std::string> m;
  for (unsigned i = 0; i < n; ++i) m[i] = "Camera " + std::to_string(i);
  return m;
}

std::vector<std::string> Lines(TStringList* list) {
  return list->Items();
}

// The messages sent after the last connect.
std::vector<UINT> AfterConnect(const ScriptedDriver& d) {
  // Walks back from the newest message to the last connect and inserts at the front, which
  // restores the sending order. DISCONNECT, CONNECT, CAPS, OVERLAY gives CAPS, OVERLAY. A connect
  // that was the last message gives an empty list.
  std::vector<UINT> seq = d.Sequence();
  std::vector<UINT> out;
  for (auto it = seq.rbegin(); it != seq.rend() && *it != CONNECT; ++it)
    out.insert(out.begin(), *it);
  return out;
}

class VideoTest : public ::testing::Test {
 protected:
  // One camera with a 320 x 240 image. The control itself starts at 160 x 120, so a test can tell
  // whether the image size was taken over.
  VideoTest() {
    driver.drivers = Cameras(1);
    driver.status.uiImageWidth = 320;
    driver.status.uiImageHeight = 240;
    driver.caps.fHasDlgVideoSource = 1;
  }
  // The new control is built before the old one is destroyed, so a message from the old one's
  // destruction can land in the log after construction. References from an earlier call are dead
  // afterwards.
  TVideo& Make() {
    video = std::make_unique<TVideo>(nullptr);
    return *video;
  }

  // Members are destroyed in reverse order: the control goes first, while the driver and the box
  // recorder that its last messages may reach are still there.
  ScriptedDriver driver;
  Recorder boxes;
  std::unique_ptr<TVideo> video;
};

// ---- starting the capture ----

struct StartCase {
  const char* name;
  // The first two script the driver: whether the window can be made and whether it accepts the
  // connection. overlayIn is what the control is asked for before it starts.
  bool created, connected, overlayIn;
  // What the capabilities claim, kept apart from overlayAccepted because a driver may report
  // overlay and still refuse it.
  BOOL overlayReported;
  LRESULT overlayAccepted, previewAccepted;
  // Compared only when the connection succeeds, so it stays empty in the rows without one.
  std::vector<UINT> afterConnect;
  // overlayAfter keeps the requested value when the start ends before the overlay is tried, and
  // turns false once the control has fallen back to preview.
  bool enabledAfter, overlayAfter;
};

// The rows follow one decision path. If overlay is asked for, the capabilities are read, and only
// a reported overlay is requested. Without overlay, or after its refusal, the rate is set and
// preview is tried. Success installs the frame callback and asks for the image size; a refused
// preview disconnects. So "overlay refused" sends CAPS, OVERLAY, RATE, PREVIEW, CALLBACK, STATUS.
TEST_F(VideoTest, StartOutcomes) {
  const StartCase cases[] = {
      {"no window", false, false, false, 0, 0, 1, {}, false, false},
      {"no window, overlay asked", false, false, true, 0, 0, 1, {}, false, true},
      {"connection refused", true, false, true, 1, 1, 1, {}, false, true},
      {"preview", true, true, false, 0, 0, 1, {RATE, PREVIEW, CALLBACK, STATUS}, true, false},
      {"preview refused", true, true, false, 0, 0, 0, {RATE, PREVIEW, DISCONNECT}, false, false},
      {"overlay", true, true, true, 1, 1, 1, {CAPS, OVERLAY, CALLBACK, STATUS}, true, true},
      {"no overlay reported",
       true,
       true,
       true,
       0,
       1,
       1,
       {CAPS, RATE, PREVIEW, CALLBACK, STATUS},
       true,
       false},
      {"overlay refused",
       true,
       true,
       true,
       1,
       0,
       1,
       {CAPS, OVERLAY, RATE, PREVIEW, CALLBACK, STATUS},
       true,
       false},
      {"overlay refused, preview refused",
       true,
       true,
       true,
       1,
       0,
       0,
       {CAPS, OVERLAY, RATE, PREVIEW, DISCONNECT},
       false,
       false},
      {"no overlay, preview refused",
       true,
       true,
       true,
       0,
       1,
       0,
       {CAPS, RATE, PREVIEW, DISCONNECT},
       false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row has its own driver and recorder, so no answers, messages or boxes carry over. The
    // control is declared after them and so is destroyed before them.
    ScriptedDriver d;
    d.drivers = Cameras(1);
    d.status.uiImageWidth = 320;
    d.status.uiImageHeight = 240;
    d.failCreate = !c.created;
    d.answer(CONNECT, c.connected ? 1 : 0);
    d.caps.fHasOverlay = c.overlayReported;
    d.answer(OVERLAY, c.overlayAccepted);
    d.answer(PREVIEW, c.previewAccepted);
    Recorder rec;
    TVideo v(nullptr);
    v.SetUseOverlay(c.overlayIn);
    v.SetEnable(true);

    if (c.connected) {
      EXPECT_EQ(AfterConnect(d), c.afterConnect);
      // Falling back from overlay to preview stays on the same connection.
      EXPECT_EQ(d.Count(CONNECT), 1);
    } else {
      EXPECT_EQ(d.Count(DISCONNECT), 0);
      // With a window, the refused connect is the one message; without a window there is nothing
      // to send to. In neither case does a disconnect follow, as nothing was connected.
      EXPECT_EQ(d.messages.size(), c.created ? 1u : 0u);
    }
    EXPECT_EQ(v.Enabled(), c.enabledAfter);
    EXPECT_EQ(v.UseOverlay(), c.overlayAfter);
    if (c.enabledAfter) {
      EXPECT_TRUE(rec.Boxes.empty());
      EXPECT_EQ(d.Callback(v.CaptureWindow()), &FrameCallback);
    } else {
      // One box for the whole attempt, even where overlay and preview were both refused.
      ASSERT_EQ(rec.Boxes.size(), 1u);
      EXPECT_EQ(rec.Boxes[0].Text, kFailure);
      EXPECT_EQ(rec.Boxes[0].Icon, dialogs_testing::BoxIcon::None);
      EXPECT_EQ(rec.Boxes[0].Buttons, std::vector<int>{IDOK});
    }
    if (!c.created) {
      EXPECT_EQ(v.CaptureWindow(), nullptr);
    }
    // A connected window keeps its window even when refused; a refused connection too.
    if (c.created) {
      EXPECT_TRUE(IsWindow(v.CaptureWindow()));
    }
  }
}

// The capture window is made before the image size is known, so it gets the control's 160 x 120.
// The status query after the connection then brings 320 x 240, which is applied to the control
// alone.
TEST_F(VideoTest, CaptureWindowIsAChildAtTheControlsSize) {
  TVideo& v = Make();
  v.SetEnable(true);
  ASSERT_EQ(driver.createCalls.size(), 1u);
  const auto& call = driver.createCalls[0];
  EXPECT_EQ(call.windowName, "");
  EXPECT_EQ(call.style, WS_CHILD | WS_VISIBLE);
  EXPECT_EQ(std::vector<int>({call.x, call.y, call.width, call.height}),
            std::vector<int>({0, 0, 160, 120}));
  EXPECT_EQ(call.parent, v.Handle());
  EXPECT_EQ(call.id, 0);
  // The control takes the image size; the capture window keeps its own.
  EXPECT_EQ(v.Width(), 320);
  EXPECT_EQ(v.Height(), 240);
  EXPECT_EQ(v.GetVideoWidth(), 320);
  EXPECT_EQ(v.GetVideoHeight(), 240);
  EXPECT_EQ(window::WidgetOf(v.CaptureWindow())->size(), QSize(160, 120));
  // The first message is the connect, and its wParam selects the driver.
  EXPECT_EQ(driver.messages[0].wParam, 0u);  // driver index 0
}

TEST_F(VideoTest, EnableTransitions) {
  TVideo& v = Make();
  v.SetEnable(true);
  // Kept so that the halted window can be told from its successor after the restart.
  HWND first = v.CaptureWindow();
  driver.Clear();

  v.SetEnable(true);  // already running
  EXPECT_TRUE(driver.messages.empty());

  v.SetEnable(false);  // halted: one disconnect, the window stays
  EXPECT_EQ(driver.Sequence(), std::vector<UINT>{DISCONNECT});
  EXPECT_FALSE(v.Enabled());
  EXPECT_TRUE(IsWindow(first));

  driver.Clear();
  v.SetEnable(true);  // a new window, connected; the halted one is released
  EXPECT_NE(v.CaptureWindow(), first);
  EXPECT_FALSE(IsWindow(first));
  // Asking for the sequence of one window leaves out messages sent to the other, so this shows
  // that the new window's life begins with the connect.
  EXPECT_EQ(driver.Sequence(v.CaptureWindow()).front(), CONNECT);
  EXPECT_EQ(driver.Count(DISCONNECT), 0);  // no disconnect: the stop already sent one
  EXPECT_TRUE(v.Enabled());
}

// Having no driver is not treated as a failure: enabling leaves the control off without a window,
// a message or a box, unlike a refused connection.
TEST_F(VideoTest, NoDriverMeansNothingHappens) {
  driver.drivers.clear();
  TVideo& v = Make();
  v.SetEnable(true);
  v.SetEnable(false);
  EXPECT_FALSE(v.Enabled());
  EXPECT_TRUE(driver.createCalls.empty());
  EXPECT_TRUE(driver.messages.empty());
  EXPECT_TRUE(boxes.Boxes.empty());
}

// Screen readers: the control stands for the live picture until a capture
// window shows it (and tells its state itself).
TEST_F(VideoTest, StandsForThePictureUntilACaptureWindowShowsIt) {
  // The widget must exist before its accessible interface can be queried, hence HandleNeeded
  // first. Name and description are joined so that one comparison covers both.
  auto told = [](TVideo& v) {
    v.HandleNeeded();
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(v.Widget());
    return iface->text(QAccessible::Name).toStdString() + ": " +
           iface->text(QAccessible::Description).toStdString();
  };
  TVideo& v = Make();
  EXPECT_EQ(told(v), "Camera preview: No camera started");
  v.SetEnable(true);
  // Just the separator is left: both texts are empty once the capture window is there.
  EXPECT_EQ(told(v), ": ");

  driver.drivers.clear();
  // The drivers are cleared before this because the constructor already scans them. Make also
  // destroys the earlier control, so v must not be used from here on.
  TVideo& none = Make();
  none.SetEnable(true);
  EXPECT_EQ(told(none), "Camera preview: No camera found");
}

TEST_F(VideoTest, UseOverlayChangedWhileCapturing) {
  struct Case {
    const char* name;
    bool value;
    bool failRestart;                // the new window's connection is refused
    // Also empty for the refused restart, where the connect is the last message and nothing comes
    // after it.
    std::vector<UINT> afterConnect;  // on the new window; empty: no restart
    bool enabledAfter;
  };
  const Case cases[] = {
      {"unchanged", false, false, {}, true},
      {"overlay on", true, false, {CAPS, OVERLAY, CALLBACK}, true},
      {"restart refused", true, true, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    driver.Clear();
    // Set before the first start too, but that start does not ask for overlay, so the capability
    // has no effect until the setting changes.
    driver.caps.fHasOverlay = 1;
    // Undoes the refusal that an earlier row may have scripted; otherwise the first start would
    // fail as well.
    driver.answer(CONNECT, 1);
    TVideo& v = Make();
    v.SetEnable(true);
    HWND first = v.CaptureWindow();
    const int width = v.Width();
    driver.Clear();
    driver.status.uiImageWidth = 640;  // a size query would resize the control
    if (c.failRestart) driver.answer(CONNECT, 0);
    boxes.Boxes.clear();

    v.SetUseOverlay(c.value);

    const bool restarted = v.CaptureWindow() != first;
    // The control starts with overlay off, so asking for true is a change and asking for false is
    // not.
    EXPECT_EQ(restarted, c.value != false);
    if (!restarted) {
      EXPECT_TRUE(driver.messages.empty());
    } else {
      // The old window is disconnected once and gets nothing else; the rest goes to the new
      // window.
      EXPECT_EQ(driver.Sequence(first), std::vector<UINT>{DISCONNECT});
      EXPECT_EQ(AfterConnect(driver), c.afterConnect);
    }
    EXPECT_EQ(driver.Count(STATUS), 0);  // no resizing after this restart
    EXPECT_EQ(v.Width(), width);
    EXPECT_EQ(v.Enabled(), c.enabledAfter);
    EXPECT_TRUE(boxes.Boxes.empty());  // not even for the failed restart
    // Puts back the fixture's width, because the next row starts a new control that takes its size
    // from the status.
    driver.status.uiImageWidth = 320;
  }
}

TEST_F(VideoTest, ResizingToTheImageIsTwoChangesWidthFirst) {
  TVideo& v = Make();
  std::vector<std::pair<int, int>> resizes;
  TNotifyEvent onResize;
  onResize.Code = [&](TObject*) { resizes.emplace_back(v.Width(), v.Height()); };
  v.SetOnResize(onResize);
  v.SetEnable(true);
  // The handler runs between the two changes and sees the half-finished size: 160 x 120 becomes
  // 320 x 120, then 320 x 240. Setting both at once would report a single resize.
  EXPECT_EQ(resizes, (std::vector<std::pair<int, int>>{{320, 120}, {320, 240}}));
}

// Without a capture window the queries answer false on their own and the save request is dropped,
// so none of these calls reaches the driver.
TEST_F(VideoTest, AfterAFailedCreationNothingIsSent) {
  driver.failCreate = true;
  TVideo& v = Make();
  v.SetEnable(true);
  ASSERT_EQ(boxes.Boxes.size(), 1u);
  EXPECT_EQ(v.CaptureWindow(), nullptr);
  // Drops what the failed start recorded, so that the final check covers just the calls below.
  driver.Clear();
  EXPECT_FALSE(v.hasVideoSourceDlg());
  EXPECT_FALSE(v.hasVideoFormatDlg());
  EXPECT_FALSE(v.hasVideoDisplayDlg());
  v.SaveFrameToFile("C://img.BMP");
  EXPECT_TRUE(driver.messages.empty());
}

// ---- drivers ----

TEST_F(VideoTest, Enumeration) {
  // The scan begins at index 0 and covers at most ten indexes: twelve cameras yield the first ten.
  // Nothing at index 0 means an empty result, even with drivers at 1 and 2.
  struct Case {
    const char* name;
    std::map<unsigned, std::string> drivers;
    std::vector<std::string> lines;
    int count, index;
  } cases[] = {
      {"none", {}, {kNoDrivers}, 0, -1},
      {"one", Cameras(1), {"Camera 0"}, 1, 0},
      {"twelve",
       Cameras(12),
       {"Camera 0", "Camera 1", "Camera 2", "Camera 3", "Camera 4", "Camera 5", "Camera 6",
        "Camera 7", "Camera 8", "Camera 9"},
       10,
       0},
      {"gap at 0", {{1, "Camera 1"}, {2, "Camera 2"}}, {kNoDrivers}, 0, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Must be set before the control is made, because its constructor scans the drivers.
    driver.drivers = c.drivers;
    driver.Clear();
    TVideo v(nullptr);
    EXPECT_EQ(Lines(v.GetInstalledDrivers()), c.lines);
    EXPECT_EQ(v.DrvCount(), c.count);
    EXPECT_EQ(v.DrvIndex(), c.index);
    // Two scans of up to ten indexes each: one by the constructor, one by reading the list.
    EXPECT_LE(driver.describeCalls.size(), 2u * 10u);
    EXPECT_TRUE(driver.messages.empty());
    EXPECT_TRUE(driver.createCalls.empty());
  }
  driver.drivers.clear();
  TVideo none(nullptr);
  // With no drivers there is no valid index to clamp to, so -1 stays.
  none.SetDriverIndex(3);
  EXPECT_EQ(none.DrvIndex(), -1);
}

TEST_F(VideoTest, DriverIndexIsClampedAndRestartsARunningCapture) {
  driver.drivers = Cameras(3);
  TVideo& v = Make();
  // Three drivers allow 0 to 2, so 99 becomes 2 and -7 becomes 0. The last pair leaves the index
  // at 2, which the running capture below starts from.
  const std::pair<int, int> clamps[] = {{99, 2}, {-7, 0}, {1, 1}, {3, 2}};
  for (auto [in, out] : clamps) {
    v.SetDriverIndex(in);
    EXPECT_EQ(v.DrvIndex(), out) << in;
  }
  EXPECT_TRUE(driver.messages.empty());

  v.SetEnable(true);
  driver.Clear();
  v.SetDriverIndex(7);  // clamps to the current value: nothing
  EXPECT_TRUE(driver.messages.empty());

  v.SetDriverIndex(0);  // a new window on driver 0
  ASSERT_EQ(driver.createCalls.size(), 1u);
  // The old window is disconnected before the new one connects, so the connect is the second
  // message, and its wParam 0 is the new driver index.
  EXPECT_EQ(driver.Sequence().front(), DISCONNECT);
  EXPECT_EQ(driver.Sequence(v.CaptureWindow()).front(), CONNECT);
  EXPECT_EQ(driver.messages[1].wParam, 0u);
  // Another driver may have another image size, so this restart ends with a status query, unlike
  // the one after an overlay change.
  EXPECT_EQ(driver.Sequence().back(), STATUS);

  driver.answer(CONNECT, 0);  // the next driver refuses
  v.SetDriverIndex(2);
  // The chosen index is kept although its driver refused; the capture is off and the user is told
  // once.
  EXPECT_EQ(v.DrvIndex(), 2);
  EXPECT_FALSE(v.Enabled());
  ASSERT_EQ(boxes.Boxes.size(), 1u);
  EXPECT_EQ(boxes.Boxes[0].Text, kFailure);
}

// Reading the list while capturing can move the index, here from 5 to 2 as six drivers shrink to
// three. The running capture is left as it is, with no restart and no message.
TEST_F(VideoTest, EnumerationClampsWithoutRestarting) {
  driver.drivers = Cameras(6);
  TVideo& v = Make();
  v.SetDriverIndex(5);
  v.SetEnable(true);
  driver.drivers = Cameras(3);
  driver.Clear();
  // This pointer serves for one edit below and must not be used after the second read, which
  // replaces the list.
  TStringList* first = v.GetInstalledDrivers();
  EXPECT_EQ(v.DrvIndex(), 2);
  EXPECT_EQ(v.DrvCount(), 3);
  EXPECT_TRUE(driver.messages.empty());
  EXPECT_TRUE(driver.createCalls.empty());
  EXPECT_TRUE(v.Enabled());
  // A second read makes a new list in place of the first.
  first->Add("scribble");
  TStringList* second = v.GetInstalledDrivers();
  EXPECT_EQ(Lines(second), (std::vector<std::string>{"Camera 0", "Camera 1", "Camera 2"}));
  // Assigning to the read-only properties changes nothing.
  TStringList other;
  other.Add("x");
  v.SetInstalledDrivers(&other);
  v.SetDriverCount(9);
  EXPECT_EQ(v.DrvCount(), 3);
  EXPECT_EQ(Lines(v.GetInstalledDrivers()),
            (std::vector<std::string>{"Camera 0", "Camera 1", "Camera 2"}));
}

// ---- properties ----

TEST_F(VideoTest, FrameRatePeriods) {
  TVideo& v = Make();
  // The accepted range is 1 to 30; values outside move to the nearer end.
  const std::pair<int, int> rates[] = {{0, 1},   {-5, 1},  {1, 1},  {7, 7},
                                       {15, 15}, {30, 30}, {31, 30}};
  for (auto [in, out] : rates) {
    v.SetFrameRate(in);  // no window yet: stored, nothing sent
    EXPECT_EQ(v.FrameRate(), out) << in;
  }
  EXPECT_TRUE(driver.messages.empty());

  v.SetEnable(true);
  driver.Clear();
  // The message carries the time per frame in milliseconds, 1000 divided by the clamped rate
  // without remainder: 1000 / 7 gives 142, 1000 / 15 gives 66, and 31 counts as 30 and gives 33.
  const std::pair<int, WPARAM> periods[] = {{0, 1000}, {-5, 1000}, {1, 1000}, {7, 142},
                                            {15, 66},  {15, 66},   {30, 33},  {31, 33}};
  for (auto [in, period] : periods) {
    v.SetFrameRate(in);
    // Guards the calls to back() below, which are undefined on an empty list.
    ASSERT_FALSE(driver.messages.empty());
    EXPECT_EQ(driver.messages.back().msg, RATE);
    EXPECT_EQ(driver.messages.back().wParam, period) << in;
  }
  EXPECT_EQ(driver.Count(RATE), 8);  // also for an unchanged value

  v.SetEnable(false);  // a disconnected window still gets the message
  v.SetFrameRate(15);
  EXPECT_EQ(driver.messages.back().msg, RATE);
}

TEST_F(VideoTest, AutoSize) {
  TVideo& v = Make();
  v.SetAutoSize(true);  // no window: nothing changes
  EXPECT_EQ(v.Width(), 160);
  EXPECT_TRUE(driver.messages.empty());

  v.SetEnable(true);
  // Changed after the start, so any further status query would show up as a new size.
  driver.status.uiImageWidth = 640;
  driver.status.uiImageHeight = 480;
  v.SetAutoSize(false);
  EXPECT_EQ(driver.Count(STATUS), 1);  // only the one after the start
  EXPECT_EQ(v.Width(), 320);
  // The video size is the one last taken over, not a live query: it still says 320 while the
  // driver already reports 640.
  EXPECT_EQ(v.GetVideoWidth(), 320);
  v.ExecuteFormatDlg();  // accepted, but AutoSize is off
  EXPECT_EQ(v.GetVideoWidth(), 320);

  // Switching on asks for the size at once, without waiting for a restart or a dialog.
  v.SetAutoSize(true);
  EXPECT_EQ(v.Width(), 640);
  EXPECT_EQ(v.Height(), 480);

  driver.status.uiImageWidth = 1280;
  driver.answer(WM_CAP_DLG_VIDEOFORMAT, 0);  // cancelled: size kept
  v.ExecuteFormatDlg();
  EXPECT_EQ(v.Width(), 640);
  // The format dialog leads to a new size only if it was accepted and AutoSize is on; the steps
  // above cover each condition failing alone.
  driver.answer(WM_CAP_DLG_VIDEOFORMAT, 1);
  v.ExecuteFormatDlg();
  EXPECT_EQ(v.Width(), 1280);

  driver.answer(STATUS, 0);  // an unanswered status query changes nothing
  v.SetAutoSize(true);
  EXPECT_EQ(v.Width(), 1280);
}

TEST_F(VideoTest, DialogQueriesAndFrameFile) {
  TVideo& v = Make();
  EXPECT_FALSE(v.hasVideoSourceDlg());
  v.ExecuteSourceDlg();
  v.SaveFrameToFile("C://img.BMP");
  EXPECT_TRUE(driver.messages.empty());

  v.SetEnable(true);
  // Clears the source dialog flag set by the fixture, so that the three queries have different
  // answers to tell apart.
  driver.caps = {};
  driver.caps.fHasDlgVideoFormat = 1;
  driver.caps.fHasDlgVideoDisplay = 1;
  driver.Clear();
  EXPECT_FALSE(v.hasVideoSourceDlg());
  EXPECT_TRUE(v.hasVideoFormatDlg());
  EXPECT_TRUE(v.hasVideoDisplayDlg());
  EXPECT_EQ(driver.Count(CAPS), 3);  // asked afresh every time
  // The capabilities query passes the size of the structure to be filled.
  EXPECT_EQ(driver.messages[0].wParam, sizeof(CAPDRIVERCAPS));
  // The structure still claims a format dialog, but an unanswered query counts as no.
  driver.answer(CAPS, 0);
  EXPECT_FALSE(v.hasVideoFormatDlg());

  driver.Clear();
  // The request goes out although the capabilities deny a source dialog: the execute calls do not
  // check them first.
  v.ExecuteSourceDlg();
  v.ExecuteDisplayDlg();
  v.SaveFrameToFile("");
  v.SaveFrameToFile("C://img.BMP");
  EXPECT_EQ(driver.Sequence(), (std::vector<UINT>{WM_CAP_DLG_VIDEOSOURCE, WM_CAP_DLG_VIDEODISPLAY,
                                                  WM_CAP_FILE_SAVEDIB, WM_CAP_FILE_SAVEDIB}));
  EXPECT_FALSE(driver.messages[2].nullName);
  // An empty name is passed on as an empty string, not as null, and the other path arrives exactly
  // as given.
  EXPECT_EQ(driver.messages[2].fileName, "");
  EXPECT_EQ(driver.messages[3].fileName, "C://img.BMP");

  v.SetEnable(false);  // a disconnected window still gets the request
  driver.Clear();
  v.SaveFrameToFile("C://img.BMP");
  EXPECT_EQ(driver.Count(WM_CAP_FILE_SAVEDIB), 1);
}

// ---- frames ----

struct FrameSink {
  // Keeps the pointer itself, so a test can see that the handler gets the delivered buffer and not
  // a copy.
  void OnFrame(LPBYTE buffer, DWORD size) {
    lastBuffer = buffer;
    lastSize = size;
    ++calls;
  }
  LPBYTE lastBuffer = nullptr;
  DWORD lastSize = 0;
  int calls = 0;
};

// The frame handler is shared by all controls: setting it through one shows in the others, and
// constructing another control clears it for everyone. A handler must therefore be set after the
// last control is made.
TEST_F(VideoTest, OneHandlerSlotForAllInstances) {
  FrameSink sink;
  TVideo first(nullptr);
  TVideo second(nullptr);
  first.SetOnFrame(TVideoFrameEvent::Bind<FrameSink, &FrameSink::OnFrame>(&sink));
  EXPECT_EQ(second.GetOnFrame().Data, &sink);
  EXPECT_NE(second.GetOnFrame().Code, nullptr);

  // Frames of both instances reach the one handler, with the buffer's length.
  first.SetEnable(true);
  second.SetEnable(true);
  BYTE frame[64] = {};
  EXPECT_EQ(driver.DeliverFrame(first.CaptureWindow(), frame, 64, 10), 1);
  EXPECT_EQ(sink.lastBuffer, frame);
  // The handler is given 64, the buffer's length, and not the 10 passed next to it.
  EXPECT_EQ(sink.lastSize, 64u);
  EXPECT_EQ(driver.DeliverFrame(second.CaptureWindow(), frame + 8, 32, 10), 1);
  EXPECT_EQ(sink.calls, 2);

  {
    TVideo third(nullptr);  // a new instance empties the slot for all
    EXPECT_EQ(first.GetOnFrame().Code, nullptr);
    EXPECT_EQ(first.GetOnFrame().Data, nullptr);
  }
  // With the slot empty the frame is still answered with 1, but the count of calls stays at 2.
  EXPECT_EQ(driver.DeliverFrame(first.CaptureWindow(), frame, 64), 1);
  EXPECT_EQ(sink.calls, 2);

  // Destroying an instance leaves the slot alone.
  first.SetOnFrame(TVideoFrameEvent::Bind<FrameSink, &FrameSink::OnFrame>(&sink));
  const TVideoFrameEvent handler = first.GetOnFrame();
  {
    TVideo fourth(nullptr);
    // Needed because constructing this control has just emptied the slot; the copy taken before
    // puts the same handler back.
    fourth.SetOnFrame(handler);
  }
  EXPECT_EQ(second.GetOnFrame().Data, &sink);
}

// ---- destruction ----

TEST_F(VideoTest, DestructionOrder) {
  for (bool enabled : {true, false}) {
    SCOPED_TRACE(enabled);
    driver.Clear();
    std::vector<std::string> events;
    // Only watches: returning nullopt leaves the answer to the script.
    driver.onMessage = [&](const ScriptedDriver::Message& m) -> std::optional<LRESULT> {
      if (m.msg == DISCONNECT) events.push_back("disconnect");
      return std::nullopt;
    };
    auto v = std::make_unique<TVideo>(nullptr);
    v->SetEnable(true);
    if (!enabled) v->SetEnable(false);
    HWND capture = v->CaptureWindow();
    // Drops the disconnect that switching off has already sent, so just the events of the
    // destruction are compared.
    events.clear();
    QObject::connect(window::WidgetOf(capture), &QObject::destroyed,
                     [&] { events.push_back("window"); });
    QObject::connect(v->Widget(), &QObject::destroyed, [&] { events.push_back("control"); });
    v.reset();
    // A running capture is disconnected while its window still exists, then the capture window
    // goes, then the control. A halted one is not disconnected a second time.
    const std::vector<std::string> expected =
        enabled ? std::vector<std::string>{"disconnect", "window", "control"}
                : std::vector<std::string>{"window", "control"};
    EXPECT_EQ(events, expected);
    EXPECT_FALSE(IsWindow(capture));
    // The hook refers to this round's local list, so it must be gone before that list is.
    driver.onMessage = nullptr;
  }
}

TEST_F(VideoTest, ControlWindowDestroyedFirst) {
  TVideo& v = Make();
  v.SetEnable(true);
  HWND capture = v.CaptureWindow();
  // The capture window is a child of the control's window and is destroyed with it, while the
  // control object lives on.
  DestroyWindow(v.Handle());
  EXPECT_FALSE(IsWindow(capture));
  driver.Clear();

  // The flag is not tied to the window: it still says enabled. Each call after this must notice
  // the dead window and send nothing, and the size stays at the last one known.
  EXPECT_TRUE(v.Enabled());
  EXPECT_FALSE(v.hasVideoSourceDlg());
  v.SetFrameRate(10);
  v.SaveFrameToFile("C://img.BMP");
  v.ExecuteFormatDlg();
  v.SetAutoSize(true);
  v.SetEnable(false);
  EXPECT_TRUE(driver.messages.empty());
  EXPECT_EQ(v.Width(), 320);
  video.reset();  // no disconnect to a dead window
  EXPECT_TRUE(driver.messages.empty());
}

// ---- stored layouts ----

class Host : public TForm {
 public:
  explicit Host(TComponent* owner) : TForm(owner) {}
  // Starts as null, so a test can tell whether the reader has filled it through the field binding.
  TVideo* Video1 = nullptr;
};

// Loading a layout scans the drivers but starts no capture unless Enabled is stored.
TEST_F(VideoTest, LoadsFromAStoredLayout) {
  driver.drivers = Cameras(2);
  driver.Clear();
  Host form(nullptr);
  ReadLayout(form, R"(object Host: TForm
  object Video1: TVideo
    Left = 8
    Top = 8
    Width = 297
    Height = 297
    InstalledDrivers.Strings = (
      '[ no video capture device drivers installed ]')
    DrvIndex = -1
    AutoSize = True
    FrameRate = 15
  end
end
)",
             "Host", Bindings<Host>().Field("Video1", &Host::Video1));
  ASSERT_NE(form.Video1, nullptr);
  TVideo& v = *form.Video1;
  // The stored width holds even with AutoSize on, since without a capture there is no image size
  // to take.
  EXPECT_EQ(v.Width(), 297);
  EXPECT_EQ(v.DrvCount(), 2);
  // The stored -1 is replaced by 0, because this machine has drivers.
  EXPECT_EQ(v.DrvIndex(), 0);
  EXPECT_FALSE(v.Enabled());
  EXPECT_EQ(v.FrameRate(), 15);
  EXPECT_TRUE(v.GetAutoSize());
  // The list holds the stored line until it is read again.
  EXPECT_EQ(v.DriverList()->Items(), std::vector<std::string>{kNoDrivers});
  EXPECT_EQ(Lines(v.GetInstalledDrivers()), (std::vector<std::string>{"Camera 0", "Camera 1"}));
  // Each scan asks for indexes 0, 1 and 2, the last being the miss that ends it.
  EXPECT_EQ(driver.describeCalls.size(), 3u * 3u);  // constructor, stored list, this read
  EXPECT_TRUE(driver.createCalls.empty());
  EXPECT_TRUE(driver.messages.empty());
}

TEST_F(VideoTest, StoredListHoldsTheStoredLinesAndEnabledStarts) {
  driver.drivers = Cameras(2);
  Host form(nullptr);
  ReadLayout(form, R"(object Host: TForm
  object Video1: TVideo
    InstalledDrivers.Strings = (
      'stored line')
    Enabled = True
  end
end
)",
             "Host", Bindings<Host>().Field("Video1", &Host::Video1));
  TVideo& v = *form.Video1;
  EXPECT_TRUE(v.Enabled());
  EXPECT_EQ(driver.createCalls.size(), 1u);
  // The stored Enabled = True ran a full start, including the change to the image size.
  EXPECT_EQ(v.Width(), 320);
  const std::string written = WriteLayout(form);
  // Writing reads the property, which lists the drivers afresh.
  EXPECT_NE(written.find("'Camera 1')"), std::string::npos) << written;
  EXPECT_NE(written.find("Enabled = True"), std::string::npos) << written;
}

TEST_F(VideoTest, WriterOmitsDefaultsAndAutoSizeComesBackTrue) {
  Host form(nullptr);
  ReadLayout(form, "object Host: TForm\n  object Video1: TVideo\n  end\nend\n", "Host",
             Bindings<Host>().Field("Video1", &Host::Video1));
  // The changed value does not appear in the written text, so a form read from that text has
  // AutoSize on again.
  form.Video1->SetAutoSize(false);
  const std::string written = WriteLayout(form);
  for (const char* absent : {"AutoSize", "Enabled", "UseOverlay", "DrvIndex"})
    EXPECT_EQ(written.find(absent), std::string::npos) << absent << "\n" << written;
  // The frame rate and the driver list are written even though this form never set them.
  EXPECT_NE(written.find("FrameRate = 15"), std::string::npos) << written;
  EXPECT_NE(written.find("InstalledDrivers.Strings"), std::string::npos) << written;
  const auto order = {"Width", "InstalledDrivers", "FrameRate"};
  // Each name must be found further on than the one before, which fixes the order of the
  // properties in the text.
  size_t last = 0;
  for (const char* name : order) {
    const size_t at = written.find(name);
    ASSERT_NE(at, std::string::npos) << name;
    EXPECT_GT(at, last) << name;
    last = at;
  }

  Host again(nullptr);
  ReadLayout(again, written, "Host", Bindings<Host>().Field("Video1", &Host::Video1));
  EXPECT_TRUE(again.Video1->GetAutoSize());
  EXPECT_EQ(again.Video1->FrameRate(), 15);
}

// A form with a handler for every event a video control publishes.
class EventHost : public TForm {
 public:
  explicit EventHost(TComponent* owner) : TForm(owner) {}
  TPanel* Panel1 = nullptr;
  TVideo* Video1 = nullptr;
  // One log for all handlers, so a test can compare the order of different events as well as their
  // arguments.
  std::vector<std::string> calls;

  void Video1MouseDown(TObject*, TMouseButton b, TShiftState s, int x, int y) {
    calls.push_back("down " + std::to_string(static_cast<int>(b)) + " " + std::to_string(x) + "," +
                    std::to_string(y) + (s.Contains(TShiftStateKind::ssLeft) ? " left" : ""));
  }
  void Video1MouseMove(TObject*, TShiftState, int x, int y) {
    calls.push_back("move " + std::to_string(x) + "," + std::to_string(y));
  }
  void Video1MouseUp(TObject*, TMouseButton, TShiftState, int x, int y) {
    calls.push_back("up " + std::to_string(x) + "," + std::to_string(y));
  }
  void Video1DragDrop(TObject*, TObject*, int, int) { calls.push_back("drop"); }
  // This handler and the next record nothing: they are there to be bound by name and written back.
  void Video1DragOver(TObject*, TObject*, int, int, TDragState, bool&) {}
  void Video1EndDrag(TObject*, TObject*, int, int) {}
  void Video1Frame(LPBYTE, DWORD size) { calls.push_back("frame " + std::to_string(size)); }
  void Video1Click(TObject*) { calls.push_back("click"); }

  // The names given here must match those in the layout text, since the reader finds fields and
  // handlers by name.
  static Bindings<EventHost> bindings() {
    return std::move(Bindings<EventHost>()
                         .Field("Panel1", &EventHost::Panel1)
                         .Field("Video1", &EventHost::Video1)
                         .Handler("Video1MouseDown", &EventHost::Video1MouseDown)
                         .Handler("Video1MouseMove", &EventHost::Video1MouseMove)
                         .Handler("Video1MouseUp", &EventHost::Video1MouseUp)
                         .Handler("Video1DragDrop", &EventHost::Video1DragDrop)
                         .Handler("Video1DragOver", &EventHost::Video1DragOver)
                         .Handler("Video1EndDrag", &EventHost::Video1EndDrag)
                         .Handler("Video1Frame", &EventHost::Video1Frame)
                         .Handler("Video1Click", &EventHost::Video1Click));
  }
};

// The events are deliberately listed in another order than the writer uses: here OnDragOver comes
// before OnEndDrag, while the written text has them the other way round.
const char* const kEveryProperty = R"(object Host: TForm
  ShowHint = True
  object Panel1: TPanel
    Width = 305
    Height = 305
    object Video1: TVideo
      Left = 8
      Top = 8
      Width = 160
      Height = 120
      Cursor = crCross
      Hint = 'Live picture'
      HelpType = htKeyword
      HelpKeyword = 'preview'
      HelpContext = 7
      Anchors = [akLeft, akTop, akRight, akBottom]
      OnClick = Video1Click
      OnMouseDown = Video1MouseDown
      OnMouseMove = Video1MouseMove
      OnMouseUp = Video1MouseUp
      OnDragDrop = Video1DragDrop
      OnDragOver = Video1DragOver
      OnEndDrag = Video1EndDrag
      OnFrame = Video1Frame
    end
  end
end
)";

TEST_F(VideoTest, EveryPublishedPropertyLoadsActsAndIsWrittenBack) {
  EventHost form(nullptr);
  ReadLayout(form, kEveryProperty, "Host", EventHost::bindings());
  TVideo& v = *form.Video1;
  // Creates the widget, whose cursor and tooltip are examined below.
  v.HandleNeeded();
  QWidget* w = v.Widget();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(v.HelpType(), THelpType::htKeyword);
  EXPECT_EQ(v.HelpKeyword(), "preview");
  EXPECT_EQ(v.HelpContext(), 7);
  EXPECT_EQ(w->cursor().shape(), Qt::CrossCursor);
  EXPECT_EQ(w->toolTip().toStdString(), "Live picture");
  form.SetShowHint(false);  // the hint shows only while the form shows hints
  EXPECT_TRUE(w->toolTip().isEmpty());
  form.SetShowHint(true);

  // Mouse input reaches the handlers in the control's coordinates, also over
  // the capture window, which takes none itself.
  v.SetEnable(true);
  QWidget* capture = window::WidgetOf(v.CaptureWindow());
  ASSERT_NE(capture, nullptr);
  // The capture window sits at the control's origin, so a point in one has the same coordinates in
  // the other.
  const QPointF at(5, 6);
  QMouseEvent press(QEvent::MouseButtonPress, at, capture->mapToGlobal(at), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QMouseEvent move(QEvent::MouseMove, QPointF(7, 9), capture->mapToGlobal(QPointF(7, 9)),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(7, 9),
                      capture->mapToGlobal(QPointF(7, 9)), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(capture, &press);
  QApplication::sendEvent(capture, &move);
  QApplication::sendEvent(capture, &release);
  BYTE frame[48] = {};
  driver.DeliverFrame(v.CaptureWindow(), frame, 48);
  // The release produces two entries, with the click before the mouse-up. The left button is
  // logged as 0.
  EXPECT_EQ(form.calls, (std::vector<std::string>{"down 0 5,6 left", "move 7,9", "click", "up 7,9",
                                                  "frame 48"}));

  // Anchored on all sides, the control follows the panel's size.
  v.SetAutoSize(false);
  // Starting the capture had resized the control to 320 x 240, so the size is put back with
  // AutoSize off before the anchors are tried.
  v.SetBounds(8, 8, 160, 120);
  form.Panel1->SetBounds(0, 0, 405, 355);
  // The panel grows from 305 x 305 to 405 x 355, and the control by the same 100 and 50: 160
  // becomes 260 and 120 becomes 170, with the top left corner in place.
  EXPECT_EQ(std::vector<int>({v.Left(), v.Top(), v.Width(), v.Height()}),
            std::vector<int>({8, 8, 260, 170}));

  const std::string written = WriteLayout(form);
  for (const char* line :
       {"Cursor = crCross", "Hint = 'Live picture'", "HelpType = htKeyword",
        "HelpKeyword = 'preview'", "HelpContext = 7",
        "Anchors = [akLeft, akTop, akRight, akBottom]", "OnMouseDown = Video1MouseDown",
        "OnMouseMove = Video1MouseMove", "OnMouseUp = Video1MouseUp", "OnDragDrop = Video1DragDrop",
        "OnDragOver = Video1DragOver", "OnEndDrag = Video1EndDrag", "OnFrame = Video1Frame"})
    EXPECT_NE(written.find(line), std::string::npos) << line << "\n" << written;
  const size_t endDrag = written.find("OnEndDrag"), dragOver = written.find("OnDragOver"),
               onFrame = written.find("OnFrame");
  // The writer uses its own fixed order, not the order in which the layout was read.
  EXPECT_TRUE(endDrag < dragOver && dragOver < onFrame) << written;

  // A handler of another signature does not fit an event.
  EventHost other(nullptr);
  // A click handler takes just the sender, while OnMouseDown also passes button, shift state and
  // position. Loading must stop with an error that names the form, the line, the handler and the
  // event; reaching the next statement is a failure.
  try {
    ReadLayout(other,
               "object Host: TForm\n object Video1: TVideo\n  OnMouseDown = Video1Click\n end\nend",
               "Host", EventHost::bindings());
    ADD_FAILURE() << "a click handler was bound to OnMouseDown";
  } catch (const ELayoutError& e) {
    EXPECT_EQ(e.Message(),
              "Host line 3: handler 'Video1Click' does not fit event 'OnMouseDown' of TVideo");
  }
}

TEST_F(VideoTest, AlignedToTheClientAreaTheControlFollowsItsParent) {
  EventHost form(nullptr);
  ReadLayout(form, R"(object Host: TForm
  object Panel1: TPanel
    Width = 305
    Height = 305
    object Video1: TVideo
      Align = alClient
      AutoSize = False
    end
  end
end
)",
             "Host",
             Bindings<EventHost>()
                 .Field("Panel1", &EventHost::Panel1)
                 .Field("Video1", &EventHost::Video1));
  TVideo& v = *form.Video1;
  // The control fills the whole panel without any stored bounds, and follows when the panel
  // changes to 200 x 150.
  EXPECT_EQ(std::vector<int>({v.Left(), v.Top(), v.Width(), v.Height()}),
            std::vector<int>({0, 0, 305, 305}));
  form.Panel1->SetBounds(0, 0, 200, 150);
  EXPECT_EQ(std::vector<int>({v.Left(), v.Top(), v.Width(), v.Height()}),
            std::vector<int>({0, 0, 200, 150}));
}

}  // namespace
