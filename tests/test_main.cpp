// Test entry point: one QApplication for the whole test binary, on the
// offscreen platform unless the caller chose another, and a private data folder
// so tests never touch the user's files.
#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <unistd.h>

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // Tests see the cameras they make themselves (the virtual webcam), never a
  // desktop's PipeWire cameras; PipeWire tests choose their way themselves.
  setenv("VISTREL_CAPTURE", "v4l2", 0);
  char tmpl[] = "/tmp/vistrel-test-XXXXXX";
  if (const char* dir = mkdtemp(tmpl)) setenv("XDG_DATA_HOME", dir, 1);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  const int rc = RUN_ALL_TESTS();
  std::system((std::string("rm -rf ") + tmpl).c_str());
  return rc;
}
