/*
 * Checks the rules for saving files against a real file system: sys::WriteFileAtomic must replace
 * a file whole or leave it as it was, and sys::SaveUserFile must also keep symbolic links, mode
 * and owner. The file tests set up a TempDir, make the call, then compare bytes and, in several
 * cases, count folder entries, so that a leftover temporary file shows as one too many. A forked
 * child supplies the case of a folder that takes no new file. The last test checks the bitmap
 * bytes built in memory by sys::EncodeDib24.
 */
#include "atomic_file.h"
#include "dib_writer.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>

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
  // The length 3 leaves out the array's terminating zero, and content shorter than the old five
  // bytes proves that no old tail survives.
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
  // Three targets that must be refused: a file of mode 0444 although its folder is writable, a
  // path whose parent folder does not exist, and a path that is itself a folder.
  for (const std::string& target : {readOnly, dir.file("missing/x.jpg"), dir.file("folder")}) {
    EXPECT_FALSE(sys::WriteFileAtomic(target, "abc", 3)) << target;
  }
  EXPECT_EQ(ReadBytes(readOnly), (std::vector<unsigned char>{9, 9}));
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 2);
}

std::vector<unsigned char> Bytes(const char* text) {
  return {text, text + std::strlen(text)};
}

TEST(SaveUserFile, LinksAreFollowedAndStay) {
  TempDir dir;
  TempDir other;
  const std::string real = dir.file("real.jpg");
  ::symlink("real.jpg", dir.file("relative.jpg").c_str());
  ::symlink(real.c_str(), other.file("absolute.jpg").c_str());
  ::symlink("relative.jpg", dir.file("chain.jpg").c_str());
  struct Case {
    std::string link;
    std::string target;
  } cases[] = {
      {dir.file("relative.jpg"), real},
      {other.file("absolute.jpg"), real},
      {dir.file("chain.jpg"), real},
      // A dangling link makes its target, as opening it for writing would.
      {dir.file("dangling.jpg"), dir.file("made.jpg")},
  };
  ::symlink("made.jpg", dir.file("dangling.jpg").c_str());
  for (const Case& c : cases) {
    WriteBytes(real, Bytes("old"));
    ASSERT_TRUE(sys::SaveUserFile(c.link, "new", 3)) << c.link;
    struct stat st {};
    // lstat looks at the link itself; stat would follow it and report a plain file even when the
    // link had survived.
    ASSERT_EQ(::lstat(c.link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << c.link << " was replaced by a plain file";
    EXPECT_EQ(ReadBytes(c.target), Bytes("new")) << c.link;
  }
  // A loop of links is refused and writes nothing.
  ::symlink("loop2", dir.file("loop1").c_str());
  ::symlink("loop1", dir.file("loop2").c_str());
  // Cleared so that an ELOOP left by an earlier call cannot satisfy the check below.
  errno = 0;
  EXPECT_FALSE(sys::SaveUserFile(dir.file("loop1"), "x", 1));
  EXPECT_EQ(errno, ELOOP);
}

TEST(SaveUserFile, KeepsModeOwnerAndGroup) {
  TempDir dir;
  const std::string path = dir.file("private.jpg");
  WriteBytes(path, Bytes("old"));
  ::chmod(path.c_str(), 0640);
  // Giving a file to another owner needs root, so ownership is checked in root runs alone; mode
  // and content are checked either way.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  }
  ASSERT_TRUE(sys::SaveUserFile(path, "new", 3));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
  }
  EXPECT_EQ(ReadBytes(path), Bytes("new"));
}

// Runs |write| in a child process that may not create files in |folder|:
// as an unprivileged user (when the tests run as root) or with the folder
// made read-only. Answers the child's result (1: written, 0: refused).
int InFolderWithoutWriteAccess(const std::string& folder, const std::function<bool()>& write) {
  // Root passes folder permission checks, so in that case the child drops to id 65534, for which
  // 0755 allows entry but no new files. Besides 0 and 1 the answer can be 2, when dropping root
  // failed, or -1, when the child did not exit normally; neither matches an expected value.
  const bool root = ::geteuid() == 0;
  if (root) {
    ::chmod(folder.c_str(), 0755);
  } else {
    ::chmod(folder.c_str(), 0555);
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The group goes first, because after setuid the process may no longer change it. _exit ends
    // the child without running the exit handlers or flushing the output buffers it inherited from
    // the parent.
    if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    ::_exit(write() ? 1 : 0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::chmod(folder.c_str(), 0755);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SaveUserFile, WritableFileInAFolderThatTakesNoNewFile) {
  TempDir dir;
  const std::string writable = dir.file("shared.jpg");
  const std::string readOnly = dir.file("locked.jpg");
  const std::string frame = dir.file("frame.bmp");
  struct Case {
    const char* what;
    std::function<bool()> write;
    int expected;
    std::string file;
    const char* content;
  } cases[] = {
      {"user file written in place", [&] { return sys::SaveUserFile(writable, "new", 3); }, 1,
       writable, "new"},
      {"new file cannot be made",
       [&] { return sys::SaveUserFile(dir.file("fresh.jpg"), "new", 3); }, 0, "", nullptr},
      {"read-only file refused", [&] { return sys::SaveUserFile(readOnly, "new", 3); }, 0, readOnly,
       "old"},
      {"frame file keeps its replace-only write",
       [&] { return sys::WriteFileAtomic(frame, "new", 3, false); }, 0, frame, "old"},
  };
  for (const Case& c : cases) {
    // The cases share these files, so every round resets them. The first chmod reopens locked.jpg,
    // left at 0444 by the preceding round; the second undoes the umask on newly made files, so
    // that the child's other user may write them.
    for (const std::string& f : {writable, readOnly, frame}) {
      ::chmod(f.c_str(), 0666);
      WriteBytes(f, Bytes("old"));
      ::chmod(f.c_str(), 0666);
    }
    ::chmod(readOnly.c_str(), 0444);
    EXPECT_EQ(InFolderWithoutWriteAccess(dir.path(), c.write), c.expected) << c.what;
    // The case that names no file has null content, which Bytes would pass to strlen.
    if (!c.file.empty()) {
      EXPECT_EQ(ReadBytes(c.file), Bytes(c.content)) << c.what;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("fresh.jpg"))) << c.what;
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path()))
      ++entries;
    EXPECT_EQ(entries, 3) << c.what << ": a temporary file was left behind";
  }
}

TEST(DibWriter, OddWidthRowsArePaddedAndStoredBottomUp) {
  // 3 x 2 pixels, top row red, bottom row blue (BGR order in memory).
  const std::uint8_t px[] = {0,   0, 255, 0,   0, 255, 0,   0, 255, 0, 0,
                             0,  // stride pad
                             255, 0, 0,   255, 0, 0,   255, 0, 0,   0, 0, 0};
  auto file = sys::EncodeDib24(px, 3, 2, 12);
  ASSERT_EQ(file.size(), 14u + 40u + 2 * 12u);
  EXPECT_EQ(file[0], 'B');
  EXPECT_EQ(file[1], 'M');
  EXPECT_EQ(file[10], 54);  // pixel offset
  EXPECT_EQ(file[28], 24);  // bits per pixel
  // First stored row is the bottom (blue) row, padded with zeros to 12 bytes.
  EXPECT_EQ(file[54], 255);
  EXPECT_EQ(file[56], 0);
  EXPECT_EQ(file[54 + 9], 0);
  // Offset 68 is the red byte of the first pixel in the second stored row, the picture's top row.
  EXPECT_EQ(file[54 + 12 + 2], 255);
}

}  // namespace
