// The command line as a user runs it: the real program started as a process
// with no DISPLAY and no WAYLAND_DISPLAY, no PipeWire daemon to reach and an
// empty PipeWire configuration folder (so the library would complain if it
// were set up), against the virtual webcam; and against the PipeWire test
// camera in the private test session. Pictures are checked by decoding them.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bitmap.h"
#include "jpeg.h"
#include "picture_checks.h"
#include "pipewire_test_support.h"
#include "test_support.h"

// Starts the program as a child process for each check and judges the run by its exit status, its
// two output streams and the picture it wrote. Program builds the child's arguments and
// environment, waits for the child and collects a Result; Picture decodes the bytes and reads
// single pixels, from which the colour bars and the frame number are checked. Most tests walk a
// table of cases through this path. The PipeWire fixture uses the same Program but points it at
// the session's runtime folder and bus. Runs of one Program share its folder, including the files
// that catch the output, so they must follow one another.
extern char** environ;

namespace {

using picture_checks::Rgb;
using testing_support::ReadText;
using testing_support::TempDir;

struct Result {
  // Stays -1 when the program could not be started, a value no finished run gives. A run ended by
  // SIGABRT (6) reads 134.
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Runs the program with |args| in a clean environment: only what is listed
// here, plus |extra| ("NAME=value"; "NAME" alone takes NAME away), reaches it. |closedOutput|:
// standard output is a pipe nobody reads.
class Program {
 public:
  // The folders the environment of Run points to. "run" stays empty, so no PipeWire socket is
  // found there, and HOME lies inside the test's folder, so the settings of whoever runs the tests
  // play no part. "home/data" is not made here.
  Program() {
    ::mkdir(dir_.file("run").c_str(), 0700);
    ::mkdir(dir_.file("pipewire-config").c_str(), 0700);
    ::mkdir(dir_.file("home").c_str(), 0700);
  }
  const TempDir& dir() const { return dir_; }

  // Blocks until the program has ended and sets no time limit of its own. The output goes through
  // two files in the folder, which are cut to nothing at the next run, while the Result keeps its
  // own copies. With |closedOutput| the file for standard output is not opened, so |out| says
  // nothing about that run.
  Result Run(const std::vector<std::string>& args, const std::vector<std::string>& extra = {},
             const std::string& runtimeDir = "", bool closedOutput = false) const {
    const char* app = std::getenv("VISTREL_APP");
    const char* vcam = std::getenv("VISTREL_VCAM_LIB");
    Result r;
    // ADD_FAILURE and not ASSERT or FAIL: those return without a value, which a function that
    // answers a Result cannot do. The caller gets status -1 and its own checks fail as well.
    if (!app || !vcam) {
      ADD_FAILURE() << "VISTREL_APP and VISTREL_VCAM_LIB name the program and the virtual webcam";
      return r;
    }
    // The child gets this list and not the test's own environment, so DISPLAY, WAYLAND_DISPLAY and
    // the session bus are absent unless |extra| names them. The preload puts the virtual webcam's
    // functions ahead of the C library's.
    std::vector<std::string> env = {
        "PATH=/usr/bin:/bin",
        "HOME=" + dir_.file("home"),
        "XDG_DATA_HOME=" + dir_.file("home/data"),
        "XDG_RUNTIME_DIR=" + (runtimeDir.empty() ? dir_.file("run") : runtimeDir),
        "PIPEWIRE_CONFIG_DIR=" + dir_.file("pipewire-config"),
        std::string("LD_PRELOAD=") + vcam,
    };
    // A sanitizer build keeps its options (the preload comes before the
    // sanitizer's runtime, which it must accept).
    const char* asan = std::getenv("ASAN_OPTIONS");
    // Our option comes last, so it wins over a setting of the same name in the options taken over.
    env.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0");
    for (const char* name : {"LSAN_OPTIONS", "UBSAN_OPTIONS"})
      if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    // An entry replaces the one of the same name, because getenv answers the first match and an
    // added duplicate would have no effect.
    for (const std::string& e : extra) {
      // The '=' belongs to the compared prefix, so a name that merely begins alike is left alone.
      // "PIPEWIRE_CONFIG_DIR" has no '=': the whole text is the name, the entry is removed and
      // none is added. An empty entry becomes "=", matches nothing and adds nothing, which the
      // display tests use as "no change".
      const std::string name = e.substr(0, e.find('=')) + "=";
      env.erase(std::remove_if(env.begin(), env.end(),
                               [&](const std::string& x) { return x.rfind(name, 0) == 0; }),
                env.end());
      if (e.find('=') != std::string::npos) env.push_back(e);
    }
    std::vector<std::string> argv = {app};
    argv.insert(argv.end(), args.begin(), args.end());
    // These hold pointers into the strings of |argv| and |env|, so neither vector may change from
    // here until the program is started. Both arrays must end with a null pointer.
    std::vector<char*> cargv, cenv;
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    for (std::string& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);

    // Files rather than pipes, since nothing reads until the program has ended: a pipe would fill
    // up with a large picture and block the program for good.
    const std::string out = dir_.file("stdout"), err = dir_.file("stderr");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    int pipeEnds[2] = {-1, -1};
    // The reading end is closed before the start, so the child does not inherit it. With a reader
    // still open somewhere, writing would succeed until the pipe was full instead of failing at
    // once.
    if (closedOutput && ::pipe(pipeEnds) == 0) {
      ::close(pipeEnds[0]);
      posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    } else {
      posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0600);
    }
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    // posix_spawn answers the error number itself and does not promise to set errno, hence
    // strerror(spawned) below. |app| is used as a path and not searched for in PATH.
    const int spawned = posix_spawn(&pid, app, &actions, nullptr, cargv.data(), cenv.data());
    posix_spawn_file_actions_destroy(&actions);
    if (pipeEnds[1] >= 0) ::close(pipeEnds[1]);
    if (spawned != 0) {
      ADD_FAILURE() << "cannot start " << app << ": " << std::strerror(spawned);
      return r;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // WEXITSTATUS has a meaning only after a normal exit, so WIFEXITED is asked first. Exit code 3
    // gives 3; death by SIGPIPE (13) gives 141.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // Read after waitpid, when the program can write no more.
    r.out = ReadText(out);
    r.err = ReadText(err);
    return r;
  }

 private:
  // A test that makes a Program for each case starts each one in a folder of its own, so a picture
  // from an earlier case cannot pass for the new one.
  TempDir dir_;
};

// A picture written by the program, decoded: JPEG (from a file or standard
// output) or bitmap, by its first bytes.
struct Picture {
  TBitmap bitmap;
  // FF D8 is the marker that opens a JPEG; other data is tried as a bitmap. The size is tested
  // first so that short or empty data is not read past its end. An exception from a decoder
  // becomes false, so a damaged picture fails one check instead of ending the test with an
  // exception.
  bool Decode(const std::vector<unsigned char>& bytes) {
    try {
      if (bytes.size() > 2 && bytes[0] == 0xFF && bytes[1] == 0xD8) {
        TJPEGImage jpeg;
        jpeg.LoadFromData(bytes.data(), bytes.size());
        bitmap.Assign(jpeg.Bitmap());
      } else {
        bitmap.LoadFromData(bytes.data(), bytes.size());
      }
      return bitmap.Width() > 0;
    } catch (const std::exception&) {
      return false;
    }
  }
  // Expects 24-bit rows with blue first in memory and hands the colour back as red, green, blue:
  // for x = 2 the bytes 6, 7 and 8 are read and red is byte 8. The coordinates are not checked, so
  // they must lie inside the picture.
  Rgb At(int x, int y) const {
    const std::uint8_t* p = bitmap.ScanLine(y) + 3 * x;
    return {p[2], p[1], p[0]};
  }
  // The frame's sequence number, from the test pattern's 16 bit cells.
  int Sequence() const {
    // The cells are sampled in the bottom quarter of the picture. For 640x480, q is 120 and the
    // row is 480 - 45 = 435; each cell is 40 wide and read at its middle, x = 20, 60 up to 620.
    const int w = bitmap.Width(), h = bitmap.Height(), q = h / 4;
    int n = 0;
    // The leftmost cell is the highest bit. Frame 10 is binary 1010, so cells 12 and 14 are
    // bright. Comparing with half brightness lets the number survive JPEG losses.
    for (int k = 0; k < 16; ++k) n = n * 2 + (At(k * w / 16 + w / 32, h - 3 * q / 8).g > 128);
    return n;
  }
  void ExpectBars(const std::string& what, int tolerance, bool grey = false) const {
    picture_checks::ExpectBars([this](int x, int y) { return At(x, y); }, bitmap.Width(),
                               bitmap.Height(), tolerance, what, grey);
  }
};

// |a| is a copy, so the caller's list stays as it was. The fixed arguments come first and the
// options of the case after them.
std::vector<std::string> Joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// ---- pictures from the virtual webcam ----

struct PictureCase {
  const char* what;
  // Cameras are separated by ';' and each starts with its device number: "0;2:name=Desk Cam" gives
  // /dev/video0 and /dev/video2. The program numbers them by position, so the second one is
  // --camera 1.
  const char* camera;  // VISTREL_VIRTUALCAM
  const char* file;    // FILE of --snapshot ("-": standard output)
  std::vector<std::string> options;
  int width, height;
  // Grows with what the colours go through: 1 for RGB formats saved as a bitmap, 3 for grey, 8 for
  // NV12 and the default camera saved as a bitmap, 12 wherever JPEG is involved, from the camera
  // or in the file.
  int tolerance;  // of the bars' colours
  bool grey;
};

TEST(SnapshotCommand, TakesPicturesInEveryWay) {
  // Where a case gives no --size, the expected size is the program's own choice: 640x480 where the
  // camera has it, 800x600 when the offer is 320x240 and 800x600.
  const PictureCase cases[] = {
      {"usual choice, JPEG", "", "shot.jpg", {}, 640, 480, 12, false},
      {"MJPEG at 1920x1080, bitmap",
       "",
       "shot.bmp",
       {"--size", "1920x1080", "--format", "mjpg", "--skip", "0"},
       1920,
       1080,
       12,
       false},
      {"a format's nearest size",
       "0:formats=NV12+GREY,sizes=320x240+800x600",
       "shot.bmp",
       {"--format", "GREY", "--skip=2"},
       800,
       600,
       3,
       true},
      {"odd size, padded rows, .JPEG",
       "0:formats=YU12,sizes=321x241,pad=6",
       "shot.JPEG",
       {"--skip", "1"},
       321,
       241,
       12,
       false},
      {"multi-planar NV12",
       "0:mplane=1,formats=NM12,sizes=640x480",
       "shot.bmp",
       {"--skip", "1"},
       640,
       480,
       8,
       false},
      {"MJPEG as real cameras send it",
       "0:formats=MJPG,jpeg=avi1+nohuff+420+zeropad+stale",
       "shot.bmp",
       {"--size", "1280x720", "--skip", "1"},
       1280,
       720,
       12,
       false},
      {"second camera by name",
       "0;2:name=Desk Cam,formats=RGB3,sizes=352x288",
       "shot.bmp",
       {"--camera", "Desk Cam", "--skip", "1"},
       352,
       288,
       1,
       false},
      {"second camera by number",
       "0;2:name=Desk Cam,formats=BGR3,sizes=352x288",
       "shot.bmp",
       {"--camera", "1", "--skip", "1"},
       352,
       288,
       1,
       false},
      {"camera by device",
       "0;2:name=Desk Cam,formats=XR24,sizes=352x288",
       "shot.bmp",
       {"--camera=/dev/video2", "--skip", "1"},
       352,
       288,
       1,
       false},
      {"bad and empty frames among good ones",
       "0:error_every=2,empty_every=3",
       "shot.bmp",
       {"--skip", "0"},
       640,
       480,
       8,
       false},
      {"MJPEG corrupt and cut frames among good ones",
       "0:formats=MJPG,corrupt_every=2,truncate_every=3",
       "shot.bmp",
       {"--skip", "0"},
       640,
       480,
       12,
       false},
      {"standard output", "", "-", {"--skip", "1"}, 640, 480, 12, false},
  };
  for (const PictureCase& c : cases) {
    SCOPED_TRACE(c.what);
    Program program;
    // The std::string makes this a comparison of text, not of two pointers. "-" has to reach the
    // program as it is; put into the folder it would name an ordinary file.
    const std::string file = c.file == std::string("-") ? "-" : program.dir().file(c.file);
    const Result r = program.Run(Joined({"--snapshot", file}, c.options),
                                 {std::string("VISTREL_VIRTUALCAM=") + c.camera});
    // A failed ASSERT leaves the whole test, so later cases do not run; the EXPECT checks below
    // let the loop go on.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "") << "nothing on standard error, PipeWire's library included";
    // |out| may hold zero bytes, as pictures do, so it is copied by its iterators and not as a C
    // string.
    const std::vector<unsigned char> bytes =
        file == "-" ? std::vector<unsigned char>(r.out.begin(), r.out.end())
                    : testing_support::ReadBytes(file);
    if (file != "-") {
      EXPECT_EQ(r.out, "");
    }
    Picture picture;
    ASSERT_TRUE(picture.Decode(bytes));
    EXPECT_EQ(picture.bitmap.Width(), c.width);
    EXPECT_EQ(picture.bitmap.Height(), c.height);
    picture.ExpectBars(c.what, c.tolerance, c.grey);
  }
}

TEST(SnapshotCommand, SkipsTheFramesAskedFor) {
  for (const int skip : {0, 10}) {
    Program program;
    const std::string file = program.dir().file("shot.bmp");
    // The clock covers the whole run, including the program's start and end, so it overstates the
    // time the camera was running. That makes the upper bound looser, not tighter.
    const auto start = std::chrono::steady_clock::now();
    const Result r = program.Run({"--snapshot", file, "--skip", std::to_string(skip)});
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(r.status, 0) << r.err;
    Picture picture;
    ASSERT_TRUE(picture.Decode(testing_support::ReadBytes(file)));
    // Frames arrive in sequence from 0; a frame that comes while the program
    // is kept from running is let by uncounted, so a busy machine may go
    // further, but never past the frames the camera's 30 fps made meanwhile.
    EXPECT_GE(picture.Sequence(), skip);
    // For skip 10, a run of 0.5 s allows up to max(18, 16) = 18 and one of 2 s up to max(18, 61) =
    // 61. The 8.0 is a double because std::max needs both arguments of one type.
    EXPECT_LE(picture.Sequence(), std::max(skip + 8.0, 30 * seconds + 1)) << seconds << " s";
  }
  // Without --skip, ten frames go by.
  Program program;
  const std::string file = program.dir().file("shot.bmp");
  ASSERT_EQ(program.Run({"--snapshot", file}).status, 0);
  Picture picture;
  ASSERT_TRUE(picture.Decode(testing_support::ReadBytes(file)));
  EXPECT_GE(picture.Sequence(), 10);
}

// The settings kept from the Source dialog (a file of an earlier run) apply
// to snapshots too; --size still has the last word, --no-settings none.
TEST(SnapshotCommand, AppliesTheKeptSettingsUnlessToldNot) {
  Program program;
  const std::string config = program.dir().file("home/.config");
  // mkdir makes one level at a time, and "home" exists since the Program was made. Both folders
  // must be there before the file is opened.
  ASSERT_EQ(::mkdir(config.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((config + "/vistrel").c_str(), 0700), 0);
  // The stream is a temporary that ends with this statement, so the file is flushed and closed
  // before the first run reads it.
  std::ofstream(config + "/vistrel/cameras.conf")
      << "[usb 046d:0825 serial A1]\nformat = RGB3 320x240\nBrightness (0x00980900) = 40\n";
  // The USB numbers and the serial must match the section heading written above, or the kept
  // settings would not be taken for this camera's. An RGB format lets the brightness be compared
  // exactly below.
  const std::string camera =
      "VISTREL_VIRTUALCAM=0:usb=046d:0825,serial=A1,formats=rgb3,"
      "sizes=640x480+320x240";
  struct Case {
    std::vector<std::string> options;
    // The kept size is 320x240, so 640 shows that --size or --no-settings overruled it. With
    // --size the black bar is still 40: only the size is overruled, not the brightness.
    int width;
    int black;  // the black bar, brightened by the kept brightness
  } cases[] = {
      {{}, 320, 40},
      {{"--size", "640x480"}, 640, 40},
      {{"--no-settings"}, 640, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.empty() ? "kept" : c.options[0]);
    const std::string file = program.dir().file("shot.bmp");
    const Result r = program.Run(Joined({"--snapshot", file, "--skip", "0"}, c.options), {camera});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    Picture picture;
    ASSERT_TRUE(picture.Decode(testing_support::ReadBytes(file)));
    const int w = picture.bitmap.Width(), h = picture.bitmap.Height();
    EXPECT_EQ(w, c.width);
    // Black is the last of eight bars. At width 320 this is 280 + 20 = 300, the middle of the bar,
    // and a third of the way down is well above the cells of the sequence number.
    EXPECT_EQ(picture.At(7 * w / 8 + w / 16, h / 3).r, c.black);
    EXPECT_EQ(picture.At(7 * w / 8 + w / 16, h / 3).b, c.black);
  }
  EXPECT_EQ(program.Run({"--no-settings"}).err,
            "vistrel: --no-settings goes with --snapshot FILE (see vistrel --help)\n");
}

TEST(SnapshotCommand, TheJpegIsWhatSavePictureWritesFromTheSameFrame) {
  // The frame as a bitmap file, and as JPEG from another run: when both are
  // the same frame (the same sequence number), the JPEG is what Take Picture
  // then Save Picture make of the bitmap file, byte for byte.
  for (int attempt = 0; attempt < 5; ++attempt) {
    Program program;
    const std::string bmp = program.dir().file("frame.bmp"), jpg = program.dir().file("shot.jpg");
    ASSERT_EQ(program.Run({"--snapshot", bmp, "--skip", "2"}).status, 0);
    ASSERT_EQ(program.Run({"--snapshot", jpg, "--skip", "2"}).status, 0);
    Picture fromBmp, fromJpg;
    ASSERT_TRUE(fromBmp.Decode(testing_support::ReadBytes(bmp)));
    ASSERT_TRUE(fromJpg.Decode(testing_support::ReadBytes(jpg)));
    // The two files come from separate runs, which may catch different frames on a busy machine.
    // Such a pair proves nothing about the encoder, so it is dropped and both pictures are taken
    // again, up to five times in all.
    if (fromBmp.Sequence() != fromJpg.Sequence()) continue;
    TBitmap taken;
    taken.LoadFromFile(bmp);
    TJPEGImage saved;
    saved.Assign(&taken);
    const std::vector<std::uint8_t> expected = saved.SaveToData();
    const std::vector<unsigned char> got = testing_support::ReadBytes(jpg);
    // With both ends given, std::equal also compares the lengths: a shorter or longer file is
    // unequal and is not read past its end.
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), got.begin(), got.end()));
    return;
  }
  FAIL() << "no two runs took the same frame";
}

// ---- failures ----

struct FailureCase {
  const char* what;
  const char* camera;  // VISTREL_VIRTUALCAM
  std::vector<std::string> args;
  // The statuses the tests hold the program to: 1 camera gone, not showable or no display, 2 a
  // wrong command line or something the camera does not offer, 3 no such camera, 4 camera busy, 5
  // no picture in time, 6 picture not written, 7 access refused.
  int status;
  const char* message;  // part of the one line on standard error
};

TEST(SnapshotCommand, EachFailureHasItsStatusAndOneLine) {
  // A message that ends in a newline here also fixes the end of the line, so nothing may follow
  // the sizes named as nearest. In the timeout case 0.5 s and a third of a second add up to the
  // 0.833 s of the text.
  const FailureCase cases[] = {
      {"unknown option", "", {"--snapshot", "x.jpg", "--bogus"}, 2, "unknown option --bogus"},
      {"missing value", "", {"--snapshot"}, 2, "--snapshot needs a value"},
      {"bad size", "", {"--snapshot", "x.jpg", "--size", "640"}, 2, "--size takes"},
      {"bad skip", "", {"--snapshot", "x.jpg", "--skip", "-1"}, 2, "--skip takes"},
      {"bad timeout", "", {"--snapshot", "x.jpg", "--timeout", "0"}, 2, "--timeout takes"},
      {"unknown format", "", {"--snapshot", "x.jpg", "--format", "ZZZZ"}, 2, "--format takes"},
      {"option twice", "", {"--snapshot", "x.jpg", "--skip", "1", "--skip", "2"}, 2, "twice"},
      {"option without --snapshot", "", {"--camera", "0"}, 2, "goes with --snapshot"},
      {"--list and --snapshot", "", {"--list", "--snapshot", "x.jpg"}, 2, "separately"},
      {"a stray argument", "", {"picture.jpg"}, 2, "unexpected argument"},
      {"unknown file type", "", {"--snapshot", "x.png"}, 2, ".jpg, .jpeg or .bmp"},
      {"size not offered: the nearest offered named",
       "0:sizes=320x240+1280x720+640x480",
       {"--snapshot", "x.jpg", "--size", "800x600"},
       2,
       "offers no 800x600; nearest: 640x480 or 320x240\n"},
      {"size not offered in that format",
       "0:formats=yuyv+mjpeg,sizes=320x240+1280x720",
       {"--snapshot", "x.jpg", "--size", "800x600", "--format", "MJPG"},
       2,
       "offers no 800x600 in MJPG; nearest: 320x240 or 1280x720\n"},
      {"format not offered",
       "0:formats=yuyv",
       {"--snapshot", "x.jpg", "--format", "MJPG"},
       2,
       "offers no MJPG"},
      {"no camera at all", "none", {"--snapshot", "x.jpg"}, 3, "no camera found"},
      {"no such number", "", {"--snapshot", "x.jpg", "--camera", "3"}, 3, "no camera 3"},
      {"no such name",
       "",
       {"--snapshot", "x.jpg", "--camera", "Nope"},
       3,
       "no camera named \"Nope\""},
      {"busy camera (format)",
       "0:busy=format",
       {"--snapshot", "x.jpg"},
       4,
       "in use by another program"},
      {"busy camera (buffers)",
       "0:busy=reqbufs",
       {"--snapshot", "x.jpg"},
       4,
       "in use by another program"},
      {"only error frames (0.5 s past the third of a second let by)",
       "0:error_every=1",
       {"--snapshot", "x.jpg", "--timeout", "0.5"},
       5,
       "no picture from Vistrel Virtual Camera (/dev/video0) within 0.833 s ("},
      {"only empty frames",
       "0:empty_every=1",
       {"--snapshot", "x.jpg", "--timeout", "0.5"},
       5,
       "bad frames"},
      {"only corrupt MJPEG",
       "0:formats=MJPG,corrupt_every=1",
       {"--snapshot", "x.jpg", "--timeout", "0.5"},
       5,
       "bad frames"},
      {"camera unplugged",
       "0:unplug_after=2",
       {"--snapshot", "x.jpg", "--skip", "5"},
       1,
       "went away"},
      {"a camera that cannot be shown",
       "0:formats=BA81",
       {"--snapshot", "x.jpg"},
       1,
       "(/dev/video0) offers no pixel format that can be shown: BA81"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    Program program;
    std::vector<std::string> args = c.args;
    // The table cannot know the folder of the run, so "x.jpg" stands for a file in it. Other
    // names, such as "x.png" and "picture.jpg", stay as they are: they belong to command lines
    // that are refused.
    for (std::string& a : args)
      if (a == "x.jpg") a = program.dir().file(a);
    const Result r = program.Run(args, {std::string("VISTREL_VIRTUALCAM=") + c.camera});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // rfind from position 0 can match only at the very start, so this asks whether the line begins
    // with the program's name.
    EXPECT_EQ(r.err.rfind("vistrel: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(std::ifstream(program.dir().file("x.jpg")).good()) << "no file written";
  }
}

// Names of the files in |dir|, sorted.
std::vector<std::string> Listing(const std::string& dir) {
  // Hidden names are kept, so a leftover temporary file like the ".name.XXXXXX" of WriteFileAtomic
  // would show up. A folder that cannot be opened gives an empty list.
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
        names.push_back(e->d_name);
    ::closedir(d);
  }
  // readdir promises no order; without sorting, two listings of an unchanged folder could differ.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(SnapshotCommand, WritesAsSavePictureDoes) {
  Program program;
  const TempDir& dir = program.dir();
  ::mkdir(dir.file("out").c_str(), 0755);

  // A symbolic link as the target: the file it names is written, the link stays.
  ::mkdir(dir.file("real").c_str(), 0755);
  // A relative link is resolved from its own folder, so this one leads to real/target.jpg, which
  // does not exist yet. Renaming a new file onto the link's own path would replace the link, so
  // the program has to follow it first.
  ASSERT_EQ(::symlink("../real/target.jpg", dir.file("out/link.jpg").c_str()), 0);
  Result r = program.Run({"--snapshot", dir.file("out/link.jpg"), "--skip", "0"});
  ASSERT_EQ(r.status, 0) << r.err;
  struct stat st {};
  // lstat looks at the link itself; stat would follow it and report a regular file.
  ASSERT_EQ(::lstat(dir.file("out/link.jpg").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  Picture picture;
  ASSERT_TRUE(picture.Decode(testing_support::ReadBytes(dir.file("real/target.jpg"))));
  picture.ExpectBars("through the link", 12);

  // An existing file is replaced whole and keeps its mode.
  const std::string existing = dir.file("out/existing.bmp");
  // Mode 0640 differs from what a new file gets under the usual umask of 022, which is 0644, so
  // finding 0640 afterwards shows that the old mode was carried over.
  testing_support::WriteBytes(existing, {'o', 'l', 'd'});
  ::chmod(existing.c_str(), 0640);
  r = program.Run({"--snapshot", existing, "--skip", "0"});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(picture.Decode(testing_support::ReadBytes(existing)));
  ASSERT_EQ(::stat(existing.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // Targets that cannot be written: status 6, one line, nothing left behind.
  ::mkdir(dir.file("out/folder.jpg").c_str(), 0755);
  testing_support::WriteBytes(dir.file("out/plain"), {'x'});
  // Taken after the last piece of set-up, so any difference at the end comes from the failed runs.
  // The targets fail for three reasons: a missing folder, a folder in the target's place, and a
  // plain file where a folder is needed.
  const std::vector<std::string> before = Listing(dir.file("out"));
  for (const std::string& target : {dir.file("out/missing/shot.jpg"), dir.file("out/folder.jpg"),
                                    dir.file("out/plain/shot.bmp")}) {
    SCOPED_TRACE(target);
    r = program.Run({"--snapshot", target, "--skip", "0"});
    EXPECT_EQ(r.status, 6) << r.err;
    EXPECT_EQ(r.err.rfind("vistrel: cannot write " + target + ": ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  EXPECT_EQ(Listing(dir.file("out")), before);
}

TEST(SnapshotCommand, StandardOutputThatNobodyReadsIsAFailureToWrite) {
  Program program;
  // Status 6 requires the program to outlive SIGPIPE and see the failed write itself. Killed by
  // the signal it would give 128 + 13 = 141 and no message.
  const Result r = program.Run({"--snapshot", "-", "--skip", "0"}, {}, "", true);
  EXPECT_EQ(r.status, 6);
  EXPECT_EQ(r.err, "vistrel: cannot write to standard output: Broken pipe\n");
}

TEST(SnapshotCommand, ListsTheCamerasWithTheirFormats) {
  Program program;
  // Sizes and rates are given out of order on purpose: 320x240 before 640x480 and 7.5 before 30,
  // so the order printed must come from the program. BA81 cannot be shown and gets no line in the
  // list.
  Result r = program.Run({"--list"}, {"VISTREL_VIRTUALCAM=0:formats=yuyv+MJPG+BA81,sizes=320x240+"
                                      "640x480,rates=7.5+30+1;2:name=Desk Cam,formats=NV12,sizes="
                                      "1280x720,busy=reqbufs"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The busy camera still tells its formats; * marks what a snapshot takes;
  // sizes largest first, each with its rates fastest first.
  EXPECT_EQ(r.out,
            "0: Vistrel Virtual Camera (/dev/video0)\n"
            "   YUYV 640x480* (30, 7.5, 1 fps) 320x240 (30, 7.5, 1 fps)\n"
            "   MJPG 640x480 (30, 7.5, 1 fps) 320x240 (30, 7.5, 1 fps)\n"
            "1: Desk Cam (/dev/video2)\n"
            "   NV12 1280x720* (30 fps)\n");
  r = program.Run({"--list"}, {"VISTREL_VIRTUALCAM=none"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "vistrel: no camera found\n");
}

TEST(SnapshotCommand, HelpVersionAndNoDisplay) {
  Program program;
  Result r = program.Run({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("--snapshot FILE"), std::string::npos);
  r = program.Run({"--version"});
  EXPECT_EQ(r.status, 0);
  // The version macro must be a string literal, as the compiler joins it with the texts on both
  // sides.
  EXPECT_EQ(r.out, "vistrel " VISTREL_VERSION "\n");
  // The window, with nothing to show it on: one line, no core dump.
  for (const char* platform : {"", "QT_QPA_PLATFORM=xcb", "QT_QPA_PLATFORM=wayland;xcb"}) {
    SCOPED_TRACE(platform);
    // No arguments means the window. Status 1 tells an orderly end from Qt's abort when it finds
    // no usable platform, which would read 128 + 6 = 134.
    r = program.Run({}, {platform});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err,
              "vistrel: no display to show the window on (DISPLAY and WAYLAND_DISPLAY are unset); "
              "to take a picture without one, use vistrel --snapshot FILE\n");
  }
  // A display named but not there (a stale variable): one line too.
  for (const char* platform : {"", "QT_QPA_PLATFORM=xcb"}) {
    SCOPED_TRACE(platform);
    r = program.Run({}, {platform, "DISPLAY=:7919"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err,
              "vistrel: cannot reach the display :7919 (DISPLAY); to take a picture without one, "
              "use vistrel --snapshot FILE\n");
  }
}

// ---- PipeWire cameras (in the private test session) ----

class SnapshotPipeWire : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failure and not a skip, so a run outside the session cannot pass unnoticed. A fatal
    // failure in SetUp also keeps the test's body from running, which relies on |session_|.
    if (!std::getenv("VISTREL_PWCAM_BIN") || !std::getenv("XDG_RUNTIME_DIR"))
      FAIL() << "runs in the PipeWire test session: VISTREL_PWCAM_BIN and XDG_RUNTIME_DIR unset";
    session_ = std::getenv("XDG_RUNTIME_DIR");
  }
  // The program in the session, with only |vcam| as V4L2 cameras.
  Result Run(const std::vector<std::string>& args, const std::string& vcam = "none",
             const std::string& way = "") const {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // The bare PIPEWIRE_CONFIG_DIR takes away the empty folder Program sets, so the library finds
    // its usual configuration. A bare VISTREL_CAPTURE leaves that variable unset. The runtime
    // folder is the session's, where the daemon's socket is, while HOME stays private.
    return program_.Run(args,
                        {"VISTREL_VIRTUALCAM=" + vcam, "PIPEWIRE_CONFIG_DIR",
                         std::string("DBUS_SESSION_BUS_ADDRESS=") + (bus ? bus : ""),
                         way.empty() ? "VISTREL_CAPTURE" : "VISTREL_CAPTURE=" + way},
                        session_);
  }
  // Waits until --list shows |name|.
  bool Listed(const std::string& name, const std::string& vcam = "none") const {
    // A camera that has started need not be visible to other programs yet, so the program itself
    // is asked, at most 100 times with 0.1 s between: 10 s of waiting plus the runs. Tests call
    // this before the run they judge.
    for (int i = 0; i < 100; ++i) {
      if (Run({"--list"}, vcam).out.find(name) != std::string::npos) return true;
      ::usleep(100 * 1000);
    }
    return false;
  }
  // GoogleTest makes a new fixture object for each test, so each has a folder of its own.
  Program program_;
  std::string session_;
};

TEST_F(SnapshotPipeWire, TakesPicturesFromANode) {
  // The camera lasts until the end of the test's scope, so it has to be declared before the runs
  // that use it. The list shows its YUY2 under the name YUYV.
  pipewire_testing::TestCamera camera(
      "Desk Cam:formats=YUY2+MJPG+NV12,sizes=320x240+640x480,rates=5+15+30");
  ASSERT_TRUE(camera.started());
  ASSERT_TRUE(Listed("Desk Cam"));
  struct Case {
    const char* what;
    std::vector<std::string> options;
    const char* file;
    int width, height;
  };
  const Case cases[] = {
      {"usual choice", {}, "shot.jpg", 640, 480},
      {"MJPEG by name",
       {"--camera", "Desk Cam", "--format", "MJPG", "--skip", "1"},
       "shot.bmp",
       640,
       480},
      {"NV12 at 320x240",
       {"--format", "nv12", "--size", "320x240", "--skip", "1"},
       "shot.bmp",
       320,
       240},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = program_.dir().file(c.file);
    const Result r = Run(Joined({"--snapshot", file}, c.options));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    Picture picture;
    ASSERT_TRUE(picture.Decode(testing_support::ReadBytes(file)));
    EXPECT_EQ(picture.bitmap.Width(), c.width);
    EXPECT_EQ(picture.bitmap.Height(), c.height);
    picture.ExpectBars(c.what, 12);
  }
  const Result r = Run({"--list"});
  EXPECT_EQ(r.out,
            "0: Desk Cam (PipeWire)\n"
            "   YUYV 640x480* (30, 15, 5 fps) 320x240 (30, 15, 5 fps)\n"
            "   MJPG 640x480 (30, 15, 5 fps) 320x240 (30, 15, 5 fps)\n"
            "   NV12 640x480 (30, 15, 5 fps) 320x240 (30, 15, 5 fps)\n");
  // A rate between those offered: the one under it, said.
  const std::string file = program_.dir().file("slow.bmp");
  const Result slow = Run({"--snapshot", file, "--fps", "10", "--skip", "1"});
  EXPECT_EQ(slow.status, 0) << slow.err;
  // A successful run may still write here: 10 fps lies between the offered 5 and 15, so the lower
  // one is taken and said, and the status stays 0.
  EXPECT_EQ(slow.err,
            "vistrel: Desk Cam (PipeWire) offers no 10 fps at 640x480 YUYV; taking 5 fps\n");
}

TEST_F(SnapshotPipeWire, NodesComeAfterTheDevicesInTheList) {
  pipewire_testing::TestCamera camera("Node Cam:formats=RGB,sizes=352x288");
  ASSERT_TRUE(camera.started());
  const std::string vcam = "0:formats=yuyv,sizes=640x480";
  ASSERT_TRUE(Listed("Node Cam", vcam));
  const std::string file = program_.dir().file("shot.bmp");
  const Result r = Run({"--snapshot", file, "--camera", "1", "--skip", "1"}, vcam);
  ASSERT_EQ(r.status, 0) << r.err;
  Picture picture;
  ASSERT_TRUE(picture.Decode(testing_support::ReadBytes(file)));
  // The device offers 640x480 and the node 352x288, so the width tells which of the two --camera 1
  // took.
  EXPECT_EQ(picture.bitmap.Width(), 352);
  picture.ExpectBars("node after the device", 2);
}

TEST_F(SnapshotPipeWire, ANodeThatGoesAway) {
  // The camera leaves long before the 30 skipped frames have gone by, so the run is caught while
  // it is still waiting for its picture.
  pipewire_testing::TestCamera camera("Going Cam:formats=YUY2,sizes=320x240,unplug_after=3");
  ASSERT_TRUE(camera.started());
  ASSERT_TRUE(Listed("Going Cam"));
  const Result r = Run({"--snapshot", program_.dir().file("x.jpg"), "--skip", "30"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("Going Cam (PipeWire) went away"), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_FALSE(std::ifstream(program_.dir().file("x.jpg")).good());
}

// The camera portal's stand-in (VISTREL_FAKE_PORTAL_BIN) answering |answer|
// ("grant" or "deny") on the session's bus while the object lives. (The real
// portal's grants, refusals and dialog are the sandbox group's.)
class Portal {
 public:
  explicit Portal(const char* answer) {
    const char* bin = std::getenv("VISTREL_FAKE_PORTAL_BIN");
    int out[2];
    // Leaves |pid_| at -1 and |ready_| false, so ready() answers false and the destructor has
    // nothing to stop.
    if (!bin || ::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::execl(bin, bin, answer, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    char line[64] = {};
    FILE* f = ::fdopen(out[0], "r");
    ready_ = f && std::fgets(line, sizeof line, f) != nullptr;  // "ready"
    if (f) std::fclose(f);
  }
  ~Portal() {
    // kill with -1 would signal all the processes this user may signal, so an object that started
    // nothing must stop here. Otherwise the wait after the signal reaps the child and makes sure
    // it is gone before the next test.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  // A copy would signal and reap the same process a second time, when its number might already
  // belong to another.
  Portal(const Portal&) = delete;
  Portal& operator=(const Portal&) = delete;
  bool ready() const { return pid_ > 0 && ready_; }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

// A V4L2 camera beside a portal that refuses: no camera at all (the portal's
// way lists no device), and said as a refusal. The sandbox has no devices to
// show this with.
TEST_F(SnapshotPipeWire, ARefusingPortalHidesTheDevicesToo) {
  ASSERT_TRUE(std::getenv("VISTREL_FAKE_PORTAL_BIN")) << "VISTREL_FAKE_PORTAL_BIN unset";
  Portal portal("deny");
  ASSERT_TRUE(portal.ready());
  const Result r = Run({"--snapshot", program_.dir().file("x.jpg")}, "", "portal");
  // A refusal has its own status: 7 and not the 3 of "no camera found", although no camera is
  // listed in either case.
  EXPECT_EQ(r.status, 7) << r.err;
  EXPECT_EQ(r.err,
            "vistrel: the camera is not allowed for Vistrel; allow it in the desktop's privacy "
            "settings, or with: flatpak permission-set devices camera com.ostrevo.Vistrel yes\n");
  EXPECT_FALSE(std::ifstream(program_.dir().file("x.jpg")).good());
}

}  // namespace
