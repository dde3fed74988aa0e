// Numbered pictures from the command line (--count, --interval) and the
// command line's libraries: name patterns and options as read, and the real
// program run as a process without a display against the virtual webcam
// (pictures decoded; a camera unplugged between pictures; SIGTERM in the
// middle of a series), and checked for GUI libraries with the dynamic
// loader's own log.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "command_line.h"
#include "jpeg_codec.h"
#include "picture_names.h"
#include "test_support.h"

// Tests numbered pictures on two levels. The name pattern and the option parser are called
// directly with tables of cases. The other tests start the real program through Process and judge
// it from outside, by its exit status, its standard error and the files it leaves in a TempDir.
// Process needs VISTREL_APP and VISTREL_VCAM_LIB in the test's own environment. LoadedLibraries
// builds on Process: it switches on the loader's log for a run and returns the text, which the
// last two tests search for library names.
extern char** environ;

namespace {

using testing_support::ReadText;
using testing_support::TempDir;

TEST(NamePattern, AcceptsOneNumberAndPercentSigns) {
  struct Case {
    const char* pattern;
    unsigned count;
    bool ok;
    const char* name7;  // picture 7's name, when accepted
  };
  // The count decides as much as the pattern: "shot.jpg" is accepted for one picture and refused
  // for two, since the second would get the same name. An escaped "%%" is no number, so
  // "100%%.jpg" is refused for two pictures as well.
  const Case cases[] = {
      {"shot%d.jpg", 3, true, "shot7.jpg"},
      {"shot%03d.jpg", 3, true, "shot007.jpg"},
      {"shot%3d.jpg", 3, true, "shot  7.jpg"},
      {"%d", 2, true, "7"},
      {"100%%-%d.jpg", 2, true, "100%-7.jpg"},
      {"shot.jpg", 1, true, "shot.jpg"},  // one picture needs no number
      {"50%%.jpg", 1, true, "50%.jpg"},
      {"shot.jpg", 2, false, nullptr},  // no number for several pictures
      {"100%%.jpg", 2, false, nullptr},
      {"%d-%d.jpg", 2, false, nullptr},  // two numbers
      {"%s.jpg", 2, false, nullptr},     // nothing that reads memory
      {"%n%d.jpg", 2, false, nullptr},
      {"%x%d.jpg", 2, false, nullptr},
      {"%ld.jpg", 2, false, nullptr},
      {"%-3d.jpg", 2, false, nullptr},
      {"%.3d.jpg", 2, false, nullptr},
      {"%*d.jpg", 2, false, nullptr},
      {"%1$d.jpg", 2, false, nullptr},
      {"%99999999999d.jpg", 2, false, nullptr},  // no width past 20
      {"shot%", 1, false, nullptr},              // a per-cent sign at the end
      {"%s.jpg", 1, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    std::string error;
    EXPECT_EQ(CheckNamePattern(c.pattern, c.count, &error), c.ok) << error;
    // Only accepted patterns are formatted, so name7 may be null in the refused rows.
    if (c.ok) {
      EXPECT_EQ(NumberedName(c.pattern, 7), c.name7);
    } else {
      // A refusal has to explain itself; error is declared inside the loop, so no message is left
      // over from an earlier row.
      EXPECT_FALSE(error.empty());
    }
  }
  EXPECT_EQ(NumberedName("%02d.jpg", 123), "123.jpg");  // wider numbers are not cut
}

TEST(SeriesOptions, AreReadWithSnapshotOnly) {
  // In the refused rows count and intervalMs are mere fillers and are not compared.
  struct Case {
    std::vector<std::string> args;
    bool ok;
    unsigned count;
    int intervalMs;
  };
  // Intervals are given in seconds and kept in milliseconds, so "0.25" becomes 250; without
  // --interval the value is 0. "1e3" is refused although strtod would read it as 1000. An interval
  // without a count still makes a series, of one picture.
  const Case cases[] = {
      {{"--snapshot", "s%d.jpg", "--count", "30", "--interval", "1"}, true, 30, 1000},
      {{"--snapshot", "s%d.jpg", "--count=2", "--interval=0.25"}, true, 2, 250},
      {{"--snapshot", "s%d.jpg", "--count", "5"}, true, 5, 0},
      {{"--snapshot", "s%d.jpg", "--count", "5", "--interval", "0"}, true, 5, 0},
      {{"--snapshot", "s.jpg", "--interval", "2"}, true, 1, 2000},
      {{"--snapshot", "s%d.jpg", "--count", "0"}, false, 0, 0},
      {{"--snapshot", "s%d.jpg", "--count", "-1"}, false, 0, 0},
      {{"--snapshot", "s%d.jpg", "--count", "2x"}, false, 0, 0},
      {{"--snapshot", "s%d.jpg", "--interval", "-1"}, false, 0, 0},
      {{"--snapshot", "s%d.jpg", "--interval", "1e3"}, false, 0, 0},
      {{"--snapshot", "s.jpg", "--count", "2"}, false, 0, 0},
      {{"--snapshot", "-", "--count", "2"}, false, 0, 0},
      {{"--count", "2"}, false, 0, 0},
      {{"--list", "--interval", "1"}, false, 0, 0},
  };
  for (const Case& c : cases) {
    std::vector<std::string> words = {"vistrel"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    std::string joined;
    for (const std::string& w : c.args) joined += w + " ";
    SCOPED_TRACE(joined);
    // The pointers lead into the strings of words, which must not change from here on. The closing
    // null mirrors main's argv and is not counted in the size passed to the parser.
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    CommandLine line;
    std::string error;
    // A wrong verdict ends the whole test, because the fields checked below mean nothing after a
    // failed parse.
    ASSERT_EQ(ParseCommandLine(static_cast<int>(words.size()), argv.data(), &line, &error), c.ok)
        << error;
    if (!c.ok) continue;
    EXPECT_TRUE(line.series);
    EXPECT_EQ(line.count, c.count);
    EXPECT_EQ(line.intervalMs, c.intervalMs);
  }
}

// The program as a process in a clean environment (no display, no PipeWire
// daemon), on the virtual webcam configured by |camera|.
class Process {
 public:
  // Starts the program and returns without waiting for it. If the start fails, the failure is
  // recorded and pid_ stays -1, so Wait returns -1 and the destructor does nothing. ADD_FAILURE is
  // used because the ASSERT macros cannot be used in a constructor.
  Process(const TempDir& dir, const std::vector<std::string>& args, const std::string& camera,
          const std::vector<std::string>& extraEnv = {})
      : dir_(dir) {
    const char* app = std::getenv("VISTREL_APP");
    const char* vcam = std::getenv("VISTREL_VCAM_LIB");
    if (!app || !vcam) {
      ADD_FAILURE() << "VISTREL_APP and VISTREL_VCAM_LIB name the program and the virtual webcam";
      return;
    }
    ::mkdir(dir.file("run").c_str(), 0700);
    // Built from nothing rather than inherited, so DISPLAY and WAYLAND_DISPLAY are unset for the
    // program. XDG_RUNTIME_DIR is the "run" directory, where a test may already have placed a
    // socket; mkdir failing because the directory exists is therefore harmless.
    std::vector<std::string> env = {
        "PATH=/usr/bin:/bin", "HOME=" + dir.path(), "XDG_RUNTIME_DIR=" + dir.file("run"),
        std::string("LD_PRELOAD=") + vcam, "VISTREL_VIRTUALCAM=" + camera};
    const char* asan = std::getenv("ASAN_OPTIONS");
    // The preloaded webcam library comes ahead of AddressSanitizer's runtime, which a sanitized
    // program would otherwise refuse at its start. The option is appended last so that it wins
    // over the same option set by the caller.
    env.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0");
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<std::string> argv = {app};
    argv.insert(argv.end(), args.begin(), args.end());
    // These arrays only point into argv and env, so both vectors must be complete before this and
    // outlive the posix_spawn call.
    std::vector<char*> cargv, cenv;
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    for (std::string& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Output goes to files, so the program cannot block on a full pipe while the test waits.
    // Truncating matters when several runs share a directory: each one starts with empty files.
    posix_spawn_file_actions_addopen(&actions, 1, dir.file("stdout").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, dir.file("stderr").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int spawned = posix_spawn(&pid_, app, &actions, nullptr, cargv.data(), cenv.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, hence strerror on the result and not on errno.
    if (spawned != 0) {
      ADD_FAILURE() << "cannot start " << app << ": " << std::strerror(spawned);
      pid_ = -1;
    }
  }
  ~Process() {
    // Still set only if Wait was not called, for instance after a failed ASSERT; the program is
    // then killed and reaped so that it does not outlive the test.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  // The exit status, or 128 + the signal.
  int Wait() {
    // Without this check a second call would pass -1 to waitpid, which means any child.
    if (pid_ <= 0) return -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Once reaped, the number may be given to another process, so the destructor must not signal
    // it.
    pid_ = -1;
    // A program killed by SIGKILL (9) gives 137, which cannot be mistaken for the statuses 0, 1
    // and 2 that the tests expect.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  // Complete only after Wait, since the program may write until it exits.
  std::string err() const { return ReadText(dir_.file("stderr")); }

 private:
  // Held by reference: the directory must be declared before the Process and outlive it.
  const TempDir& dir_;
  pid_t pid_ = -1;
};

// Names beginning with a dot are left out, which covers "." and ".." as well as hidden files. The
// order is whatever readdir gives, and a directory that cannot be opened looks like an empty one.
std::vector<std::string> FilesIn(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(path.c_str())) {
    while (const dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    ::closedir(d);
  }
  return names;
}

// Whether |path| is a whole JPEG file of |width| x |height|.
bool WholeJpeg(const std::string& path, int width, int height) {
  const std::vector<unsigned char> bytes = testing_support::ReadBytes(path);
  sys::DibImage image;
  // The size is checked first so that the last two bytes exist. The end marker is checked
  // separately because a decoder may tolerate a file that was cut short.
  if (bytes.size() < 4 || bytes[bytes.size() - 2] != 0xFF || bytes[bytes.size() - 1] != 0xD9)
    return false;  // no end marker
  return sys::DecodeJpeg(bytes.data(), bytes.size(), &image) == 0 && image.width == width &&
         image.height == height;
}

// Must give the same names as the pattern "p%02d.jpg" passed to the program: 7 becomes "p07.jpg".
std::string Numbered(unsigned n) {
  char name[32];
  std::snprintf(name, sizeof name, "p%02u.jpg", n);
  return name;
}

TEST(SnapshotSeries, TakesEveryPictureFromOneStart) {
  TempDir dir;
  ::mkdir(dir.file("out").c_str(), 0700);
  Process p(dir, {"--snapshot", dir.file("out/p%02d.jpg"), "--count", "4", "--skip", "0"},
            "0:formats=YUYV,sizes=320x240");
  ASSERT_EQ(p.Wait(), 0) << p.err();
  EXPECT_EQ(p.err(), "");
  // Together with the loop this proves that the files are exactly p01 to p04, with nothing left
  // beside them.
  EXPECT_EQ(FilesIn(dir.file("out")).size(), 4u);
  for (unsigned n = 1; n <= 4; ++n)
    EXPECT_TRUE(WholeJpeg(dir.file("out/" + Numbered(n)), 320, 240)) << n;
}

TEST(SnapshotSeries, NameWithoutNumberIsRefusedBeforeTheCamera) {
  TempDir dir;
  Process p(dir, {"--snapshot", dir.file("p.jpg"), "--count", "3"}, "0:formats=YUYV");
  // Status 2 stands for a refused command line, while a camera lost in mid-series ends with 1.
  EXPECT_EQ(p.Wait(), 2);
  EXPECT_NE(p.err().find("--count 3 needs a file name with %d"), std::string::npos) << p.err();
  EXPECT_FALSE(std::ifstream(dir.file("p.jpg")).good());
}

TEST(SnapshotSeries, CameraUnpluggedBetweenPicturesKeepsThoseTaken) {
  TempDir dir;
  ::mkdir(dir.file("out").c_str(), 0700);
  Process p(dir,
            {"--snapshot", dir.file("out/p%02d.jpg"), "--count", "20", "--interval", "0.2",
             "--skip", "0"},
            "0:formats=YUYV,sizes=320x240,unplug_after=12");
  EXPECT_EQ(p.Wait(), 1);
  const std::string err = p.err();
  const std::size_t at = err.find("(/dev/video0) went away after ");
  ASSERT_NE(at, std::string::npos) << err;
  // The text searched for is 30 characters long, so this points at the first digit after it. The
  // count is read from the message because it depends on timing how many pictures are finished
  // before the camera goes.
  const unsigned taken = static_cast<unsigned>(std::atoi(err.c_str() + at + 30));
  EXPECT_NE(err.find("after " + std::to_string(taken) + " of 20 pictures\n"), std::string::npos)
      << err;
  EXPECT_GE(taken, 1u) << err;
  EXPECT_LT(taken, 20u) << err;
  // The reported count must equal the files on disk, so the picture that failed may leave nothing
  // behind.
  EXPECT_EQ(FilesIn(dir.file("out")).size(), taken);
  for (unsigned n = 1; n <= taken; ++n)
    EXPECT_TRUE(WholeJpeg(dir.file("out/" + Numbered(n)), 320, 240)) << n;
}

TEST(SnapshotSeries, SigtermLeavesOnlyWholePictures) {
  TempDir dir;
  ::mkdir(dir.file("out").c_str(), 0700);
  // Large pictures, one after another, so the signal likely comes while one
  // is being written.
  Process p(dir, {"--snapshot", dir.file("out/p%02d.jpg"), "--count", "99", "--skip", "0"},
            "0:formats=YUYV,sizes=1920x1080");
  // Bounds the wait if pictures never appear; the check for at least three files below then
  // reports it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (FilesIn(dir.file("out")).size() < 3 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(::kill(p.pid(), SIGTERM), 0);
  // The program must handle the signal and end normally; dying from SIGTERM (15) would give 143
  // here.
  EXPECT_EQ(p.Wait(), 0) << p.err();
  const std::vector<std::string> files = FilesIn(dir.file("out"));
  ASSERT_GE(files.size(), 3u);
  // Fewer than 99 files shows that the signal really cut the series short.
  EXPECT_LT(files.size(), 99u);
  EXPECT_NE(p.err().find("stopped after " + std::to_string(files.size()) + " of 99 pictures"),
            std::string::npos)
      << p.err();
  for (unsigned n = 1; n <= files.size(); ++n)  // numbered 1.., nothing half written
    EXPECT_TRUE(WholeJpeg(dir.file("out/" + Numbered(n)), 1920, 1080)) << n;
}

// The libraries the dynamic loader opened for a run, from its log (one file
// per process: the command hands over to another program).
std::string LoadedLibraries(const TempDir& dir, const std::vector<std::string>& args) {
  // The loader adds a dot and the process ID to this name, as in "ld.1234".
  const std::string log = dir.file("ld");
  {
    // The inner block ends the run before its logs are read, so they are complete.
    Process p(dir, args, "0:formats=YUYV,sizes=320x240",
              {"LD_DEBUG=libs", "LD_DEBUG_OUTPUT=" + log});
    EXPECT_EQ(p.Wait(), 0) << p.err();
  }
  std::string all;
  for (const std::string& name : FilesIn(dir.path()))
    if (name.rfind("ld.", 0) == 0) {
      // Each log is deleted once read; otherwise a later run in the same directory would be blamed
      // for libraries loaded by an earlier one.
      all += ReadText(dir.file(name));
      ::unlink(dir.file(name).c_str());
    }
  return all;
}

// The GUI's libraries, none of which the command line may load.
constexpr const char* kGuiLibraries[] = {"libQt6Gui", "libQt6Widgets", "libxcb",
                                         "libX11",    "libwayland",    "libEGL",
                                         "libGL",     "libfontconfig", "libfreetype"};

TEST(CommandLine, LoadsNoGuiLibraryAndOnV4l2NoQt) {
  TempDir dir;
  const std::vector<std::vector<std::string>> runs = {
      {"--version"},
      {"--help"},
      {"--list"},
      {"--snapshot", dir.file("x.jpg"), "--skip", "0"},
      {"--snapshot", dir.file("x%d.bmp"), "--count", "2", "--skip", "0"}};
  for (const std::vector<std::string>& args : runs) {
    SCOPED_TRACE(args[0]);
    const std::string log = LoadedLibraries(dir, args);
    // The checks below look for absent names and would all pass on an empty log, so a library that
    // is certain to be loaded is looked for first.
    ASSERT_NE(log.find("libc.so"), std::string::npos) << "no loader log";
    for (const char* gui : kGuiLibraries)
      EXPECT_EQ(log.find(gui), std::string::npos) << gui << " loaded";
    // No PipeWire daemon's socket: the cameras are V4L2 devices, reached
    // without any Qt library (nor PipeWire's, nor D-Bus).
    for (const char* library : {"libQt6", "libpipewire", "libdbus"})
      EXPECT_EQ(log.find(library), std::string::npos) << library << " loaded";
  }
}

TEST(CommandLine, WithPipeWireSocketLoadsQtCoreButNoGuiLibrary) {
  TempDir dir;
  // A daemon's socket with nobody answering behind it.
  ASSERT_EQ(::mkdir(dir.file("run").c_str(), 0700), 0);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Process sets XDG_RUNTIME_DIR to this "run" directory, so this is where the program finds the
  // socket.
  const std::string socketPath = dir.file("run/pipewire-0");
  // Strictly less, to leave room for the terminating null that strcpy writes.
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socketPath.c_str());
  // Binding creates the socket's file; without listen, a connection to it is refused.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The command program that reaches PipeWire cameras lists the V4L2 camera too.
  const std::string log = LoadedLibraries(dir, {"--list"});
  ::close(fd);
  ::unlink(socketPath.c_str());
  // These two show that the run really took the PipeWire way, which gives the missing GUI
  // libraries below their meaning.
  EXPECT_NE(log.find("libQt6Core"), std::string::npos);
  EXPECT_NE(log.find("libpipewire"), std::string::npos);
  for (const char* gui : kGuiLibraries)
    EXPECT_EQ(log.find(gui), std::string::npos) << gui << " loaded";
}

}  // namespace
