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
  // Each test starts with no camera settings kept, in a configuration folder
  // of its own (never the user's).
  class FreshConfig : public ::testing::EmptyTestEventListener {
   public:
    explicit FreshConfig(std::string root) : root_(std::move(root)) {}
    void OnTestStart(const ::testing::TestInfo&) override {
      setenv("XDG_CONFIG_HOME", (root_ + "/config-" + std::to_string(++count_)).c_str(), 1);
    }

   private:
    std::string root_;
    int count_ = 0;
  };
  ::testing::UnitTest::GetInstance()->listeners().Append(new FreshConfig(tmpl));
  const int rc = RUN_ALL_TESTS();
  std::system((std::string("rm -rf ") + tmpl).c_str());
  return rc;
}
