/*
 * Holds the kept settings of all cameras in one table and mirrors it in a text file.
 * FormatSettings and ParseSettings are the two directions of one grammar and must change together,
 * as must their helpers FourccWord with ParseFourccWord and RateWord with ParseRate. Callers reach
 * the table through SettingsStore::Get, which drops it when the path has changed. Find and Put
 * both call Load first, which tries the file once per path; Put then writes the whole table back
 * through Store. The file helpers leave the reason for a failure in errno for the messages printed
 * here.
 */
#include "camera_settings.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "atomic_file.h"

namespace capture {
namespace {

// Each line starts with '#', so ParseSettings skips it. The file is always written from the table,
// so this text is put out anew each time and comments added by hand are not carried over.
constexpr const char* kHeader =
    "# Vistrel: the camera settings changed in the Source dialog, kept per camera\n"
    "# and applied whenever the camera is opened. One section per camera; a\n"
    "# control line is \"Name (id) = value\". Delete a section to forget it.\n";

// The cast keeps the bytes of UTF-8 letters, negative where char is signed, from counting as
// blanks.
bool Blank(char c) {
  return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f;
}

// |s| without spaces and control characters at either end.
std::string Trim(const std::string& s) {
  std::size_t a = 0, b = s.size();
  while (a < b && Blank(s[a])) ++a;
  while (b > a && Blank(s[b - 1])) --b;
  return s.substr(a, b - a);
}

// Text that stays on one line of the file and does not end a section header.
std::string OneLine(const std::string& s) {
  // Each control character becomes one space, so a line break inside a camera's name cannot start
  // a new line in the file.
  std::string out = s;
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  return Trim(out);
}

bool ParseInt64(const std::string& s, std::int64_t* value) {
  if (s.empty()) return false;
  // strtoll sets errno on overflow but never clears it, so an old error would otherwise refuse a
  // good number. Requiring |end| at the terminator refuses "10x"; |value| is left alone on
  // failure.
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(s.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return false;
  *value = v;
  return true;
}

// A pixel format as people know it ("MJPG", "Y16" for "Y16 "), or in hex
// where its four characters are not all letters and digits (then padding).
std::string FourccWord(std::uint32_t fourcc) {
  std::string word;
  bool padding = false;
  for (int i = 0; i < 4; ++i) {
    // The first character is in the lowest byte: 0x47504a4d gives 'M', 'J', 'P', 'G'.
    const char c = static_cast<char>((fourcc >> (8 * i)) & 0xff);
    // Spaces are dropped only as padding at the end. A leading space, or a letter after a space,
    // falls through to hex, since ParseFourccWord could not put it back in its place.
    if (c == ' ' && i > 0) {
      padding = true;
    } else if (!padding && std::isalnum(static_cast<unsigned char>(c))) {
      word += c;
    } else {
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%08" PRIx32, fourcc);
      return hex;
    }
  }
  return word;
}

bool ParseFourccWord(const std::string& word, std::uint32_t* fourcc) {
  // Ten characters are what FourccWord writes in hex, and no plain word is longer than four, so
  // the two forms cannot be confused.
  if (word.size() == 10 && word.rfind("0x", 0) == 0) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(word.c_str() + 2, &end, 16);
    // strtoul would also take a blank or a sign in front, so the first character must be a hex
    // digit.
    if (*end != '\0' || !std::isxdigit(static_cast<unsigned char>(word[2]))) return false;
    *fourcc = static_cast<std::uint32_t>(v);
    // Accepts just the spelling FourccWord would write, so each code has one form: "0x47504a4d" is
    // refused because that code is written "MJPG".
    return FourccWord(*fourcc) == word;
  }
  if (word.empty() || word.size() > 4) return false;
  std::string padded = word;
  for (char c : word)
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  padded.resize(4, ' ');
  *fourcc = v4l2_fourcc(padded[0], padded[1], padded[2], padded[3]);
  return true;
}

// A frame rate as written: "30", "7.5", "29.97".
std::string RateWord(double fps) {
  char text[32];
  // 30 becomes "30.000", loses its zeros down to "30." and then the point. The point is what stops
  // the loop from eating the zero of "30" itself.
  std::snprintf(text, sizeof text, "%.3f", fps);
  std::string s = text;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

// "7.5": a thousandth to 1000 frames per second (as RateWord writes it back).
bool ParseRate(const std::string& s, double* fps) {
  // A digit in front rules out signs, blanks, "nan" and "inf", which strtod would take. The lower
  // limit below is the smallest rate that RateWord's three decimals can show.
  if (s.empty() || !std::isdigit(static_cast<unsigned char>(s[0]))) return false;
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(s.c_str(), &end);
  if (errno != 0 || *end != '\0' || !(v >= 0.001) || v > 1000) return false;
  *fps = v;
  return true;
}

// "MJPG 1280x720", or with its frame rate "MJPG 1280x720 @ 15 fps" (files
// written before rates were kept have none).
bool ParseFormat(const std::string& text, KeptSettings* settings) {
  std::string s = text;
  double fps = 0;
  if (const std::size_t at = s.find('@'); at != std::string::npos) {
    const std::string rate = Trim(s.substr(at + 1));
    // The length is tested first so that the subtraction cannot wrap. The blank belongs to the
    // ending, so "15 fps" is read and "15fps" is not.
    if (rate.size() < 4 || rate.compare(rate.size() - 4, 4, " fps") != 0 ||
        !ParseRate(Trim(rate.substr(0, rate.size() - 4)), &fps))
      return false;
    s = Trim(s.substr(0, at));
  }
  const std::size_t space = s.find(' ');
  if (space == std::string::npos) return false;
  std::uint32_t fourcc = 0;
  int w = 0, h = 0, n = 0;
  const std::string size = Trim(s.substr(space + 1));
  // %n stores how many characters were used, and comparing it with the size refuses a tail, as in
  // "1280x720p". Five digits at most keep the numbers within an int before the limit of 16384 is
  // tested.
  if (!ParseFourccWord(s.substr(0, space), &fourcc) ||
      std::sscanf(size.c_str(), "%5dx%5d%n", &w, &h, &n) != 2 ||
      static_cast<std::size_t>(n) != size.size() || size[0] == '+' || size[0] == '-' || w <= 0 ||
      h <= 0 || w > 16384 || h > 16384)
    return false;
  // The settings are written only once everything has been read, so a refused line changes none of
  // them.
  settings->fourcc = fourcc;
  settings->width = w;
  settings->height = h;
  settings->fps = fps;
  return true;
}

void Say(const std::string& line) {
  std::fprintf(stderr, "vistrel: %s\n", line.c_str());
}

bool ReadWhole(const std::string& path, std::string* text) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may change errno, and Load still needs the reason read failed.
      const int e = errno;
      ::close(fd);
      errno = e;
      return false;
    }
    if (n == 0) break;
    text->append(buffer, static_cast<std::size_t>(n));
    if (text->size() > (1u << 20)) {  // no settings file is that large
      ::close(fd);
      // No call failed here, so errno is set by hand to give Load's message a reason.
      errno = EFBIG;
      return false;
    }
  }
  ::close(fd);
  return true;
}

// Creates |dir| and any missing parent (private to the user, as
// configuration folders are).
bool MakeFolders(const std::string& dir) {
  struct stat st {};
  // An existing path that is not a folder fails with ENOTDIR, set by the comma expression.
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) || (errno = ENOTDIR, false);
  const std::size_t slash = dir.find_last_of('/');
  // Parents come first, by recursion. |slash| above 0 ends it below the root, so "/a/b" makes "/a"
  // and then "/a/b".
  if (slash != std::string::npos && slash > 0 && !MakeFolders(dir.substr(0, slash))) return false;
  // EEXIST is success, as another process may have made the folder since the stat above.
  return ::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

}  // namespace

void KeptSettings::Keep(const KeptControl& control) {
  for (KeptControl& c : controls)
    if (c.id == control.id) {
      // Replaced in place, so the control keeps its position in the file and in its ApplyOrder
      // group.
      c = control;
      return;
    }
  controls.push_back(control);
}

void KeptSettings::Drop(std::uint32_t id) {
  controls.erase(std::remove_if(controls.begin(), controls.end(),
                                [id](const KeptControl& c) { return c.id == id; }),
                 controls.end());
}

std::string FormatSettings(const SettingsTable& table) {
  std::string text = kHeader;
  for (const auto& [identity, s] : table) {
    // empty() does not look at the label, so a camera with only a name gets no section.
    if (s.empty()) continue;
    text += "\n[" + OneLine(identity) + "]\n";
    if (!s.label.empty()) text += "camera = " + OneLine(s.label) + "\n";
    if (s.fourcc)
      text += "format = " + FourccWord(s.fourcc) + " " + std::to_string(s.width) + "x" +
              std::to_string(s.height) + (s.fps > 0 ? " @ " + RateWord(s.fps) + " fps" : "") + "\n";
    for (const KeptControl& c : s.controls) {
      char id[16];
      std::snprintf(id, sizeof id, "0x%08" PRIx32, c.id);
      std::string name = OneLine(c.name);
      // Not to be read back as a comment or a heading.
      if (name.empty())
        name = "Control";
      else if (name[0] == '#' || name[0] == '[')
        name = "Control " + name;
      text += name + " (" + id + ") = " + std::to_string(c.value) + "\n";
    }
  }
  return text;
}

bool ParseSettings(const std::string& text, SettingsTable* table, std::string* error) {
  // Cleared here and again in |fail|, so the caller gets the whole file or nothing, never the
  // lines before the error. Empty text is a valid file with no cameras.
  table->clear();
  KeptSettings* current = nullptr;
  std::size_t start = 0;
  for (int number = 1; start < text.size(); ++number) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = Trim(text.substr(start, end - start));
    // Moved on before the checks, so the lines skipped with continue still advance; the loop
    // header counts them too, which keeps |number| true to the file.
    start = end + 1;
    auto fail = [&](const char* what) {
      *error = "line " + std::to_string(number) + ": " + what;
      table->clear();
      return false;
    };
    if (line.empty() || line[0] == '#') continue;
    // The number parsers below work on C strings and would stop at a NUL, taking the rest of the
    // line as absent.
    if (line.find('\0') != std::string::npos) return fail("not text");
    if (line.front() == '[') {
      // This also refuses a lone "[", so the heading has at least two characters and size() - 2
      // cannot wrap.
      if (line.back() != ']') return fail("a camera heading without its ]");
      // As written: on one line, without spaces around it.
      const std::string identity = OneLine(line.substr(1, line.size() - 2));
      if (identity.empty()) return fail("a camera heading without a camera");
      // A heading that appears twice continues the same section. The pointer stays valid while
      // further cameras are added, because a std::map does not move its elements.
      current = &(*table)[identity];
      continue;
    }
    const std::size_t eq = line.rfind('=');
    if (eq == std::string::npos) return fail("no \"=\"");
    if (!current) return fail("a setting before the first camera heading");
    const std::string key = Trim(line.substr(0, eq));
    const std::string value = Trim(line.substr(eq + 1));
    if (key == "camera") {
      current->label = value;
    } else if (key == "format") {
      if (!ParseFormat(value, current))
        return fail("a format other than \"FOURCC WIDTHxHEIGHT [@ RATE fps]\"");
    } else {
      // "Name (0x00980900) = 10"
      const std::size_t open = key.rfind("(0x");
      if (open == std::string::npos || key.back() != ')') return fail("an unknown setting");
      // Leaves out the three characters of "(0x" and the closing one: in "Brightness
      // (0x00980900)", 23 long with |open| at 11, 8 digits remain from position 14.
      const std::string hex = key.substr(open + 3, key.size() - open - 4);
      char* endp = nullptr;
      errno = 0;
      const unsigned long id = std::strtoul(hex.c_str(), &endp, 16);
      KeptControl c;
      // The upper limit matters where unsigned long has 64 bits and strtoul itself would let a
      // longer id through.
      if (hex.empty() || *endp != '\0' || errno != 0 || id == 0 || id > 0xffffffffUL ||
          !ParseInt64(value, &c.value))
        return fail("a control line other than \"Name (0xID) = NUMBER\"");
      c.id = static_cast<std::uint32_t>(id);
      c.name = Trim(key.substr(0, open));
      // When an id is listed twice, the later value wins in the place of the first.
      current->Keep(c);
    }
  }
  return true;
}

// An id not listed here counts as a plain value and goes into ApplyOrder's second group.
bool IsAutomaticMode(std::uint32_t id) {
  switch (id) {
    case V4L2_CID_EXPOSURE_AUTO:
    case V4L2_CID_AUTO_WHITE_BALANCE:
    case V4L2_CID_AUTO_N_PRESET_WHITE_BALANCE:
    case V4L2_CID_FOCUS_AUTO:
    case V4L2_CID_AUTOGAIN:
    case V4L2_CID_HUE_AUTO:
    case V4L2_CID_AUTOBRIGHTNESS:
    case V4L2_CID_ISO_SENSITIVITY_AUTO:
    case V4L2_CID_CHROMA_AGC:
      return true;
    default:
      return false;
  }
}

// Two passes over the same list give each index exactly once. For brightness, auto exposure,
// contrast the order is 1, 0, 2.
std::vector<std::size_t> ApplyOrder(const std::vector<KeptControl>& kept) {
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < kept.size(); ++i)
    if (IsAutomaticMode(kept[i].id)) order.push_back(i);
  for (std::size_t i = 0; i < kept.size(); ++i)
    if (!IsAutomaticMode(kept[i].id)) order.push_back(i);
  return order;
}

std::string SettingsPath() {
  std::string base;
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  // A relative XDG_CONFIG_HOME is passed over like an unset one. With the empty result, Load reads
  // nothing and Store answers false.
  if (config && config[0] == '/')
    base = config;
  else if (home && home[0] == '/')
    base = std::string(home) + "/.config";
  else
    return "";
  return base + "/vistrel/cameras.conf";
}

SettingsStore& SettingsStore::Get() {
  static SettingsStore store;
  // The environment is looked at on each call. A new path forgets the old table, has the next Load
  // read the new file, and lets a failure to store there be reported again.
  const std::string path = SettingsPath();
  if (path != store.path_) {
    store.path_ = path;
    store.loaded_ = false;
    store.toldStore_ = false;
    store.table_.clear();
  }
  return store;
}

void SettingsStore::Load() {
  if (loaded_) return;
  // Set before reading, so a file that cannot be read is tried and reported once, not at each Find
  // or Put.
  loaded_ = true;
  table_.clear();
  if (path_.empty()) return;
  std::string text;
  if (!ReadWhole(path_, &text)) {
    // A missing file is the normal state before anything was stored, so it is passed over in
    // silence.
    if (errno != ENOENT)
      Say("cannot read the camera settings in " + path_ + ": " + std::strerror(errno));
    return;
  }
  std::string error;
  if (ParseSettings(text, &table_, &error)) return;
  // Set aside, so that the next store does not lose what a person may still
  // want from it.
  const std::string aside = path_ + ".damaged";
  if (::rename(path_.c_str(), aside.c_str()) == 0)
    Say("the camera settings in " + path_ + " are damaged (" + error + "); set aside as " + aside +
        ", cameras start as they are");
  else
    Say("the camera settings in " + path_ + " are damaged (" + error +
        "); cameras start as they are");
}

bool SettingsStore::Store() {
  if (path_.empty()) return false;
  const std::string text = FormatSettings(table_);
  const std::string dir = path_.substr(0, path_.find_last_of('/'));
  if (MakeFolders(dir) && sys::WriteFileAtomic(path_, text.data(), text.size())) return true;
  // Put may run for each change in the dialog; the flag keeps it to one message per path.
  if (!toldStore_) {
    toldStore_ = true;
    Say("cannot store the camera settings in " + path_ + ": " + std::strerror(errno) +
        "; they last until the program ends");
  }
  return false;
}

KeptSettings SettingsStore::Find(const std::string& identity) {
  Load();
  // Looked up with find, since operator[] would add an entry for each camera asked about.
  auto it = table_.find(identity);
  return it == table_.end() ? KeptSettings{} : it->second;
}

bool SettingsStore::Put(const std::string& identity, const KeptSettings& settings) {
  Load();
  if (settings.empty()) {
    if (table_.erase(identity) == 0) return true;  // nothing was kept, nothing to store
  } else {
    // The table changes before the file is written, so after a failed Store Find still gives the
    // new settings for this run.
    table_[identity] = settings;
  }
  return Store();
}

}  // namespace capture
