// The video control on the virtual webcam: a real device, real frames.
#include "Video.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include "bitmap.h"
#include "paths.h"

namespace {

// Runs the event loop until |done| or a few seconds have passed.
template <class Pred>
bool WaitFor(Pred done) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

TEST(VideoOnVirtualCamera, PreviewsAndSavesFramesOfTheImageSize) {
  TVideo video(nullptr);
  ASSERT_EQ(video.DrvCount(), 1);
  EXPECT_EQ(video.GetInstalledDrivers()->Strings(0), "Vistrel Virtual Camera");
  int frames = 0;
  struct Counter {
    void Frame(LPBYTE, DWORD) { ++*count; }
    int* count;
  } counter{&frames};
  video.SetOnFrame(TVideoFrameEvent::Bind<Counter, &Counter::Frame>(&counter));

  video.SetEnable(true);
  ASSERT_TRUE(video.Enabled());
  EXPECT_EQ(video.GetVideoWidth(), 640);
  EXPECT_EQ(video.GetVideoHeight(), 480);
  EXPECT_EQ(video.Width(), 640);
  EXPECT_EQ(video.Height(), 480);
  EXPECT_TRUE(video.hasVideoSourceDlg());
  EXPECT_TRUE(WaitFor([&] { return frames >= 3; })) << frames;

  video.SaveFrameToFile("C://img.BMP");
  TBitmap frame;
  frame.LoadFromFile("C://img.BMP");
  EXPECT_EQ(frame.Width(), 640);
  EXPECT_EQ(frame.Height(), 480);
  // The first bar is white.
  const std::uint8_t* px = frame.ScanLine(10) + 3 * 10;
  EXPECT_GT(px[0], 230);
  EXPECT_GT(px[1], 230);
  EXPECT_GT(px[2], 230);
}

}  // namespace
