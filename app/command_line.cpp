/*
 * Turns the argument list into a CommandLine in one pass, then judges how the options go together.
 * The small parsers each look at the whole text of one value and refuse it if anything is left
 * over, so a half-read number never gets through. ParseCommandLine stores values as it meets them
 * and remembers which options it saw; the rules between options wait until the loop is done,
 * because options may come in any order. After a failure the CommandLine may be partly filled, so
 * only the error text is of use then.
 */
#include "command_line.h"

#include <strings.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>

#include "picture_names.h"
#include "pixel_formats.h"

namespace {

// A whole number 0 .. |max| written in full.
bool ParseUnsigned(const std::string& text, unsigned long max, unsigned long* value) {
  // The digits-only test comes first because strtoul by itself accepts leading blanks and a sign,
  // and would turn "-1" into a huge number.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  // strtoul leaves errno alone on success, so an old ERANGE has to be cleared or a good number
  // would be refused.
  errno = 0;
  const unsigned long v = std::strtoul(text.c_str(), nullptr, 10);
  if (errno == ERANGE || v > max) return false;
  *value = v;
  return true;
}

// Splits at the first x: "1280x720" gives 1280 and 720, while "1280x720x2" fails because "720x2"
// is not all digits. An empty side ("x720") or a zero fails too. Both outputs are written together
// or not at all, and a zero size stays free to mean that none was given.
bool ParseSize(const std::string& text, int* width, int* height) {
  const std::size_t x = text.find_first_of("xX");
  if (x == std::string::npos) return false;
  unsigned long w = 0, h = 0;
  if (!ParseUnsigned(text.substr(0, x), 65535, &w) ||
      !ParseUnsigned(text.substr(x + 1), 65535, &h) || w == 0 || h == 0)
    return false;
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
  return true;
}

// A pixel format the program can show, by its fourcc as --list prints it.
bool ParseFourcc(const std::string& text, std::uint32_t* fourcc) {
  std::size_t count = 0;
  const capture::PixelFormatInfo* formats = capture::AllPixelFormats(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Compared as printed text and without regard to case, so mjpg finds MJPG. A code outside the
    // table is refused here, before any camera is looked for.
    if (strcasecmp(capture::FourccText(formats[i].fourcc).c_str(), text.c_str()) == 0) {
      *fourcc = formats[i].fourcc;
      return true;
    }
  }
  return false;
}

// A plain decimal number ("7.5"; no sign, exponent or blanks), or false.
bool ParseDecimal(const std::string& text, double* value) {
  if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return false;
  char* end = nullptr;
  *value = std::strtod(text.c_str(), &end);
  // strtod must have used up the text: "1.2.3" stops at the second dot and "." converts nothing,
  // so both are refused.
  return *end == '\0';
}

// Seconds, fractions allowed, more than 0 and at most a day.
bool ParseSeconds(const std::string& text, int* ms) {
  double s = 0;
  // The upper bound is tested before the conversion; a day is 86400000 ms, which fits an int. A
  // tiny value such as 0.0001 s rounds to 0 ms and is raised to 1, so the timeout stays above
  // zero.
  if (!ParseDecimal(text, &s) || !(s > 0) || s > 86400) return false;
  *ms = std::max(1, static_cast<int>(std::lround(s * 1000)));
  return true;
}

// Seconds from 0 to a day, fractions allowed.
bool ParseInterval(const std::string& text, int* ms) {
  double s = 0;
  // Unlike a timeout, an interval may be 0, and may round to it: 0.0004 s becomes 0 ms.
  if (!ParseDecimal(text, &s) || !(s >= 0) || s > 86400) return false;
  *ms = static_cast<int>(std::lround(s * 1000));
  return true;
}

// Frames per second, fractions allowed (7.5), more than 0 and at most 1000.
bool ParseFps(const std::string& text, double* fps) {
  double v = 0;
  if (!ParseDecimal(text, &v) || !(v > 0) || v > 1000) return false;
  *fps = v;
  return true;
}

}  // namespace

// Puts |line| back to its defaults, then walks the arguments once. The first fault ends the walk,
// so |error| tells of that one alone, and --help does not excuse a bad option that follows it.
bool ParseCommandLine(int argc, char** argv, CommandLine* line, std::string* error) {
  *line = {};
  // Option names without their values, used both to refuse repeats and, after the loop, to ask
  // which options were given.
  std::set<std::string> seen;
  bool picked = false;  // --camera, --size, ... given
  auto fail = [&](const std::string& message) {
    *error = message;
    return false;
  };
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    // Kept apart from an empty value: "--camera=" does have a value, an empty one, and must not
    // take the next argument in its place.
    bool hasValue = false;
    if (arg.rfind("--", 0) == 0) {
      // The first = splits, so "--camera=a=b" asks for a camera named a=b.
      if (const std::size_t eq = arg.find('='); eq != std::string::npos) {
        value = arg.substr(eq + 1);
        arg.resize(eq);
        hasValue = true;
      }
    }
    // Renamed before the test for repeats, so "-h --help" counts as --help given twice.
    if (arg == "-h") arg = "--help";
    static const std::set<std::string> kFlags = {"--list", "--help", "--version", "--no-settings"};
    static const std::set<std::string> kValued = {"--snapshot", "--camera", "--size",
                                                  "--format",   "--fps",    "--skip",
                                                  "--timeout",  "--count",  "--interval"};
    const bool flag = kFlags.count(arg) > 0;
    if (!flag && !kValued.count(arg)) {
      if (arg.rfind("-", 0) == 0 && arg != "-") return fail("unknown option " + arg);
      return fail("unexpected argument \"" + arg + "\"");
    }
    if (!seen.insert(arg).second) return fail(arg + " given twice");
    if (flag) {
      if (hasValue) return fail(arg + " takes no value");
    } else if (!hasValue) {
      if (i + 1 >= argc) return fail(arg + " needs a value");
      // The next argument is taken as it stands, whatever it begins with; this is how "--snapshot
      // -" gets its dash. Moving |i| on keeps the loop from reading the value again as an option.
      value = argv[++i];
    }

    if (arg == "--help") {
      line->action = CommandLine::Action::kHelp;
    } else if (arg == "--version") {
      // Help wins over version and version over list, in whatever order they are given: --list
      // sets its action only while none is set, and --version gives way to help alone.
      if (line->action != CommandLine::Action::kHelp) line->action = CommandLine::Action::kVersion;
    } else if (arg == "--list") {
      if (line->action == CommandLine::Action::kWindow) line->action = CommandLine::Action::kList;
    } else if (arg == "--no-settings") {
      line->keptSettings = false;
      picked = true;
    } else if (arg == "--snapshot") {
      if (value.empty()) return fail("--snapshot needs a file name (or - for standard output)");
      line->file = value;
    } else if (arg == "--camera") {
      if (value.empty()) return fail("--camera needs a number or a name");
      line->camera = value;
      picked = true;
    } else if (arg == "--size") {
      if (!ParseSize(value, &line->width, &line->height))
        return fail("--size takes WIDTHxHEIGHT, such as 1280x720, not \"" + value + "\"");
      picked = true;
    } else if (arg == "--format") {
      if (!ParseFourcc(value, &line->fourcc))
        return fail(
            "--format takes a pixel format as vistrel --list prints it, such as YUYV or "
            "MJPG, not \"" +
            value + "\"");
      picked = true;
    } else if (arg == "--fps") {
      if (!ParseFps(value, &line->fps))
        return fail("--fps takes frames per second (more than 0, such as 15 or 7.5), not \"" +
                    value + "\"");
      picked = true;
    } else if (arg == "--skip") {
      unsigned long n = 0;
      if (!ParseUnsigned(value, 1000, &n))
        return fail("--skip takes a number of frames from 0 to 1000, not \"" + value + "\"");
      // 0 is a real request for no skipping, which is why the default is -1.
      line->skip = n;
      picked = true;
    } else if (arg == "--count") {
      unsigned long n = 0;
      if (!ParseUnsigned(value, 1000000, &n) || n == 0)
        return fail("--count takes a number of pictures from 1 to 1000000, not \"" + value + "\"");
      line->count = static_cast<unsigned>(n);
      // Set for --count 1 as well, so the file name is then read as a pattern and a per-cent sign
      // in it must be written %%.
      line->series = true;
      picked = true;
    } else if (arg == "--interval") {
      if (!ParseInterval(value, &line->intervalMs))
        return fail(
            "--interval takes seconds between pictures (0 or more, such as 1 or 0.5), not \"" +
            value + "\"");
      line->series = true;
      picked = true;
    } else if (arg == "--timeout") {
      if (!ParseSeconds(value, &line->timeoutMs))
        return fail("--timeout takes seconds (more than 0, such as 5 or 0.5), not \"" + value +
                    "\"");
      picked = true;
    }
  }
  const bool snapshot = seen.count("--snapshot") > 0;
  const bool asked =
      line->action == CommandLine::Action::kHelp || line->action == CommandLine::Action::kVersion;
  // Leaves before the rules between options, so "--help --size 640x480" shows the help instead of
  // asking for --snapshot.
  if (asked) return true;
  if (snapshot && line->action == CommandLine::Action::kList)
    return fail("--snapshot and --list go separately");
  if (snapshot) {
    // Checked only now because --count may come after --snapshot. CheckNamePattern writes |error|
    // itself, so fail is not used.
    if (line->series && !CheckNamePattern(line->file, line->count, error)) return false;
    line->action = CommandLine::Action::kSnapshot;
    return true;
  }
  if (picked) {
    // Names one misplaced option, the first in this list and not on the command line: "--fps 15
    // --size 640x480" complains about --size. An option that sets |picked| has to stand here too,
    // or it would be ignored without a word.
    for (const char* option : {"--camera", "--size", "--format", "--fps", "--skip", "--timeout",
                               "--count", "--interval", "--no-settings"})
      if (seen.count(option)) return fail(std::string(option) + " goes with --snapshot FILE");
  }
  return true;
}

// Plain text, not a printf format: its %d, %03d and %% are meant to be seen as they are, so it has
// to be printed with something like fputs.
std::string UsageText() {
  return "Usage: vistrel [OPTION]...\n"
         "Shows the live picture of a webcam in a window; without a window, takes one\n"
         "picture or lists the cameras.\n"
         "\n"
         "  --snapshot FILE     take one picture and write it to FILE: JPEG for .jpg\n"
         "                      and .jpeg, a 24-bit bitmap for .bmp; - writes JPEG\n"
         "                      to standard output\n"
         "  --camera N|NAME     the camera: its number or name as --list shows it, or\n"
         "                      its device (/dev/videoN); default: the first one\n"
         "  --size WxH          the frame size; default: 640x480, or the size nearest\n"
         "  --format FOURCC     the pixel format (YUYV, MJPG, ...); default: the one\n"
         "                      cheapest to turn into a picture at that size\n"
         "  --fps N             the frame rate (such as 15 or 7.5): the fastest the\n"
         "                      camera offers at N or under, else its slowest;\n"
         "                      default: the fastest up to 30\n"
         "  --skip N            frames to let by first while the camera settles its\n"
         "                      exposure and white balance (default: a third of a\n"
         "                      second of them, at least 1: 10 at 30 fps)\n"
         "  --timeout SECONDS   how long to wait for the picture beyond the time the\n"
         "                      skipped frames take at the camera's rate (default 5)\n"
         "  --count N           take N pictures from one start of the camera; FILE\n"
         "                      then holds %d for the picture's number (from 1; %03d\n"
         "                      pads it to 3 digits, %% is a %)\n"
         "  --interval SECONDS  time between two pictures (default 0: the next frames)\n"
         "  --no-settings       take the camera as it is, without the settings kept\n"
         "                      for it from the Source dialog\n"
         "  --list              list the cameras with their formats, sizes and rates\n"
         "  -h, --help          show this help\n"
         "  --version           show the version\n"
         "\n"
         "Exit status: 0 done (also when stopped by SIGINT or SIGTERM between\n"
         "pictures), 1 other failure (such as no display for the window, or a\n"
         "camera that went away; the pictures taken so far are kept),\n"
         "2 bad options, 3 no such camera, 4 camera busy, 5 no frame within the\n"
         "timeout, 6 cannot write the file, 7 the camera is not allowed for Vistrel\n"
         "(in a sandbox: the desktop's permission is \"no\", or not given within\n"
         "the timeout).\n";
}
