/*
 * Checks how drive-letter paths are turned into paths below the private root, while other paths
 * pass through unchanged, and that the drive folder exists with owner-only access.
 */
#include "paths.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(Paths, DrivePathsMapIntoThePrivateFolder) {
  const std::string root = sys::DriveRoot();
  struct Case {
    const char* in;
    std::string out;
  } cases[] = {
      {"C://img.BMP", root + "/drive_c/img.BMP"},
      {"C:\\img.BMP", root + "/drive_c/img.BMP"},
      {"c:/a\\\\b//c.jpg", root + "/drive_c/a/b/c.jpg"},
      {"D:x.jpg", root + "/drive_d/x.jpg"},
      {"C:/../../etc/passwd", root + "/drive_c/etc/passwd"},
      {"C:/a/./b/../c", root + "/drive_c/a/c"},
      {"/tmp/plain.jpg", "/tmp/plain.jpg"},
      {"relative/x.bmp", "relative/x.bmp"},
      {"", ""},
  };
  // A ".." at the top of a drive is dropped, so "C:/../../etc/passwd" stays inside drive_c.
  for (const auto& c : cases) EXPECT_EQ(sys::MapPath(c.in), c.out) << c.in;
}

TEST(Paths, DriveFolderIsPrivate) {
  const std::string drive = sys::MapPath("C:/");
  struct stat st{};
  ASSERT_EQ(::stat(drive.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The mask drops the file type bits.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
