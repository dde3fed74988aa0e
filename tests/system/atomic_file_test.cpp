/*
 * Checks on real files that an atomic write either replaces the whole content or fails with the
 * target unchanged, and that neither outcome leaves an extra file behind. Both of those tests work
 * in a temporary folder of their own and count its entries at the end. The bitmap test stays in
 * memory and checks chosen bytes of a tiny encoded picture.
 */
#include "atomic_file.h"
#include "dib_writer.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "test_support.h"

namespace {

using testing_support::ReadBytes;
using testing_support::TempDir;
using testing_support::WriteBytes;

TEST(AtomicFile, ReplacesContentAndLeavesNoTemporaryFile) {
  TempDir dir;
  const std::string path = dir.file("out.bin");
  WriteBytes(path, {1, 2, 3, 4, 5});
  const char data[] = "new";
  // The length 3 leaves out the literal's NUL, and the five old bytes must shrink to three.
  ASSERT_TRUE(sys::WriteFileAtomic(path, data, 3));
  EXPECT_EQ(ReadBytes(path), (std::vector<unsigned char>{'n', 'e', 'w'}));
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(AtomicFile, FailuresLeaveTheOldFileAlone) {
  TempDir dir;
  const std::string readOnly = dir.file("ro.jpg");
  WriteBytes(readOnly, {9, 9});
  ::chmod(readOnly.c_str(), 0444);
  std::filesystem::create_directory(dir.file("folder"));
  for (const std::string& target :
       {readOnly, dir.file("missing/x.jpg"), dir.file("folder")}) {
    EXPECT_FALSE(sys::WriteFileAtomic(target, "abc", 3)) << target;
  }
  EXPECT_EQ(ReadBytes(readOnly), (std::vector<unsigned char>{9, 9}));
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  // These are the read-only file and the folder.
  EXPECT_EQ(entries, 2);
}

TEST(DibWriter, OddWidthRowsArePaddedAndStoredBottomUp) {
  // 3 x 2 pixels, top row red, bottom row blue (BGR order in memory).
  const std::uint8_t px[] = {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0,
                             0,                                     // stride pad
                             255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 0, 0};
  auto file = sys::EncodeDib24(px, 3, 2, 12);
  // A row's 3 * 3 = 9 bytes round up to 12, so the file has 78 bytes.
  ASSERT_EQ(file.size(), 14u + 40u + 2 * 12u);
  EXPECT_EQ(file[0], 'B');
  EXPECT_EQ(file[1], 'M');
  EXPECT_EQ(file[10], 54);  // pixel offset
  EXPECT_EQ(file[28], 24);  // bits per pixel
  // First stored row is the bottom (blue) row, padded with zeros to 12 bytes.
  EXPECT_EQ(file[54], 255);
  EXPECT_EQ(file[56], 0);
  EXPECT_EQ(file[54 + 9], 0);
  // The second stored row starts at 66; its first red byte is at 68.
  EXPECT_EQ(file[54 + 12 + 2], 255);
}

}  // namespace
