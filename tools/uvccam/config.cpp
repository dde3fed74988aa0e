/*
 * Turns the comma-separated option string into a Config and loads the files a replayed camera is
 * built from. ParseConfig sets the defaults, applies the items from left to right through
 * ParseOption, then checks them against each other. LoadDescriptors relies on those checks and
 * picks a parser by which path is set. Both return false with a message on failure, and the Config
 * may be partly changed by then.
 */
#include "config.h"

#include <linux/videodev2.h>
#include <strings.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>

#include "lsusb.h"

namespace uvccam {
namespace {

// Keeps empty parts: "a,,b" gives three and an empty string gives one. Callers depend on this to
// refuse stray separators.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t pos = s.find(sep, start);
    parts.push_back(s.substr(start, pos == std::string::npos ? std::string::npos : pos - start));
    if (pos == std::string::npos) return parts;
    start = pos + 1;
  }
}

bool ParseInt(const std::string& s, long lo, long hi, long* out, int base = 10) {
  // Ten characters at most keep a decimal number within a 64-bit long.
  if (s.empty() || s.size() > 10) return false;
  char* end = nullptr;
  long v = std::strtol(s.c_str(), &end, base);
  // Text left over after the number, as in "30x", fails too. The output is written on success
  // alone.
  if (*end != '\0' || v < lo || v > hi) return false;
  *out = v;
  return true;
}

// Takes WIDTHxHEIGHT with both sides from 16 to 4096. The width must be even, because YUYV shares
// its colour samples between two neighbouring pixels.
bool ParseSize(const std::string& s, Size* size) {
  size_t x = s.find('x');
  long w, h;
  if (x == std::string::npos || !ParseInt(s.substr(0, x), 16, 4096, &w) ||
      !ParseInt(s.substr(x + 1), 16, 4096, &h) || w % 2 != 0)
    return false;
  *size = {static_cast<int>(w), static_cast<int>(h)};
  return true;
}

// Frames per second as a frame interval in 100 ns units.
bool ParseFps(const std::string& s, uint32_t* interval) {
  long fps;
  // The lower limit of 1 rules out a division by zero. The division truncates: 30 gives 333333,
  // 120 gives 83333.
  if (!ParseInt(s, 1, 120, &fps)) return false;
  *interval = static_cast<uint32_t>(10000000 / fps);
  return true;
}

// Replaces the default list, keeping the order given. Names match in any case, and mjpg is another
// spelling of mjpeg. An unknown, empty or repeated name fails the whole option.
bool ParseFormats(const std::string& value, Config* c) {
  c->formats.clear();
  for (const std::string& f : Split(value, '+')) {
    uint32_t fourcc = strcasecmp(f.c_str(), "yuyv") == 0   ? V4L2_PIX_FMT_YUYV
                      : strcasecmp(f.c_str(), "nv12") == 0 ? V4L2_PIX_FMT_NV12
                      : strcasecmp(f.c_str(), "mjpeg") == 0 || strcasecmp(f.c_str(), "mjpg") == 0
                          ? V4L2_PIX_FMT_MJPEG
                          : 0;
    if (fourcc == 0) return false;
    for (uint32_t had : c->formats)
      if (had == fourcc) return false;
    c->formats.push_back(fourcc);
  }
  return !c->formats.empty();
}

// Stores one option's value and returns whether it is acceptable. Some fields are written before
// the verdict, so a Config must not be used after false. A new key has to be handled before the
// counters at the end, which refuse whatever they do not know.
bool ParseOption(const std::string& key, const std::string& value, Config* c) {
  long n;
  if (key == "name") {
    c->name = value;
    return !value.empty() && value.size() <= 60;
  }
  if (key == "serial") {
    c->serial = value;
    return !value.empty() && value.size() <= 30;
  }
  if (key == "id") {  // vendor:product in hex
    size_t colon = value.find(':');
    long v, p;
    if (colon == std::string::npos || !ParseInt(value.substr(0, colon), 0, 0xffff, &v, 16) ||
        !ParseInt(value.substr(colon + 1), 0, 0xffff, &p, 16))
      return false;
    c->vendor = static_cast<uint16_t>(v);
    c->product = static_cast<uint16_t>(p);
    return true;
  }
  if (key == "uvc") {
    // The version is in binary-coded decimal, as descriptors hold it: 1.1 becomes 0x0110.
    c->uvc = value == "1.0" ? 0x0100 : value == "1.1" ? 0x0110 : value == "1.5" ? 0x0150 : 0;
    return c->uvc != 0;
  }
  if (key == "formats") return ParseFormats(value, c);
  if (key == "sizes") {
    c->sizes.clear();
    for (const std::string& s : Split(value, '+')) {
      Size size;
      if (!ParseSize(s, &size)) return false;
      c->sizes.push_back(size);
    }
    return !c->sizes.empty() && c->sizes.size() <= 16;
  }
  if (key == "default") {
    Size size;
    if (!ParseSize(value, &size)) return false;
    // Searches the sizes known at this point, so sizes= must come earlier in the string; otherwise
    // the built-in ones are searched.
    for (size_t i = 0; i < c->sizes.size(); ++i)
      if (c->sizes[i].width == size.width && c->sizes[i].height == size.height) {
        c->default_size = static_cast<int>(i);
        return true;
      }
    return false;  // not among the sizes given before it
  }
  if (key == "fps") {
    // Emptied for both forms. A range leaves it empty and fills min_interval and max_interval
    // instead.
    c->intervals.clear();
    size_t dash = value.find('-');
    if (dash != std::string::npos) {
      uint32_t slow, fast;
      // The higher rate has the shorter interval: 5-30 gives slow 2000000 and fast 333333. Rates
      // that are equal or the wrong way round are refused.
      if (!ParseFps(value.substr(0, dash), &slow) || !ParseFps(value.substr(dash + 1), &fast) ||
          fast >= slow)
        return false;
      c->min_interval = fast;
      c->max_interval = slow;
      return true;
    }
    for (const std::string& f : Split(value, '+')) {
      uint32_t interval;
      if (!ParseFps(f, &interval)) return false;
      c->intervals.push_back(interval);
    }
    return c->intervals.size() <= 8;
  }
  if (key == "transfer") {
    c->bulk = value == "bulk";
    return value == "bulk" || value == "iso";
  }
  if (key == "alts") {
    c->alt_sizes.clear();
    // The bytes must split evenly over their transactions: 1500 is two of 750 and passes, 1025
    // would need two unequal ones and fails.
    for (const std::string& s : Split(value, '+')) {
      // High speed: up to three transactions of up to 1024 bytes each in a microframe.
      if (!ParseInt(s, 16, 3072, &n) || n % ((n + 1023) / 1024) != 0) return false;
      c->alt_sizes.push_back(static_cast<int>(n));
    }
    return !c->alt_sizes.empty() && c->alt_sizes.size() <= 8;
  }
  if (key == "controls") {
    // "manual" keeps the controls but turns the automatic ones off. Any other word also sets these
    // fields, but the return below refuses it.
    c->controls = value != "none";
    c->auto_modes = value == "all";
    return value == "all" || value == "manual" || value == "none";
  }
  if (key == "ae_modes") {
    // Base 0 also takes a 0x prefix, so 9 and 0x9 are the same mask. At least one of the four bits
    // must be set.
    if (!ParseInt(value, 1, 15, &n, 0)) return false;
    c->ae_modes = static_cast<uint8_t>(n);
    return true;
  }
  if (key == "broken") {
    c->broken_descriptor = value == "descriptor";
    return c->broken_descriptor;
  }
  if (key == "redir" || key == "control") {
    (key == "redir" ? c->redir : c->control) = value;
    return !value.empty();
  }
  if (key == "lsusb" || key == "descriptors" || key == "strings") {
    (key == "lsusb" ? c->lsusb : key == "descriptors" ? c->descriptors : c->strings) = value;
    return !value.empty();
  }
  if (key == "probe_length") {
    // 0 marks a refused value here; in a Config it means that Camera takes the length from the UVC
    // version.
    c->probe_length = value == "26" ? 26 : value == "34" ? 34 : value == "48" ? 48 : 0;
    return c->probe_length != 0;
  }
  if (key == "stall") {
    c->stall = value;
    return !value.empty();
  }
  // The remaining keys are plain numbers sharing one check. An unknown key ends up with a null
  // pointer and is refused.
  int* counter = key == "error_every"    ? &c->error_every
                 : key == "short_every"  ? &c->short_every
                 : key == "stop_after"   ? &c->stop_after
                 : key == "unplug_after" ? &c->unplug_after
                 : key == "replug_ms"    ? &c->replug_ms
                 : key == "port"         ? &c->port
                                         : nullptr;
  // port and replug_ms accept 0 as a real value. The others start at 1, since 0 is how Camera sees
  // error_every, short_every and stop_after as off.
  if (counter == nullptr ||
      !ParseInt(value, key == "port" || key == "replug_ms" ? 0 : 1, 1000000, &n))
    return false;
  *counter = static_cast<int>(n);
  return true;
}

// Splits at the first '=', so values may hold '='.
bool SplitOption(const std::string& item, std::string* key, std::string* value) {
  // An empty key fails here, while an empty value passes and is left for ParseOption to judge. A
  // value cannot contain a comma, because ParseConfig has already split there.
  size_t eq = item.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  *key = item.substr(0, eq);
  *value = item.substr(eq + 1);
  return true;
}

}  // namespace

bool ParseConfig(const std::string& options, Config* c, std::string* error) {
  *c = Config{};
  // The defaults for options not given. OptionsHelp repeats them in brackets, so change both
  // together: these intervals are its 30+15+5.
  c->formats = {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_MJPEG};
  c->sizes = {{640, 480}, {320, 240}, {1280, 720}};
  c->intervals = {333333, 666666, 2000000};
  c->alt_sizes = {128, 512, 1024, 3072};
  // Must return before the loop, as splitting an empty string yields one empty item, which would
  // be refused.
  if (options.empty()) return true;
  // Catches repeated options, and later tells which ones were given, which the values cannot show
  // when they equal the defaults.
  std::set<std::string> seen;
  for (const std::string& item : Split(options, ',')) {
    std::string key, value;
    if (!SplitOption(item, &key, &value) || !seen.insert(key).second ||
        !ParseOption(key, value, c)) {
      *error = "bad option '" + item + "'";
      return false;
    }
  }
  // A sizes= after default= can leave the index too high: 1280x720 is number 2 of the built-in
  // sizes, and a following list of one size brings it back to 0.
  if (c->default_size >= static_cast<int>(c->sizes.size())) c->default_size = 0;
  // A replayed camera is what its descriptors say, not what these would make.
  const bool replay = !c->lsusb.empty() || !c->descriptors.empty();
  if (!c->lsusb.empty() && !c->descriptors.empty()) {
    *error = "lsusb= and descriptors= name two cameras";
    return false;
  }
  if (!c->strings.empty() && c->descriptors.empty()) {
    *error = "strings= goes with descriptors=";
    return false;
  }
  // Options that shape the descriptors are refused with a replay, even at their default values.
  // Fault options such as error_every and stall remain allowed.
  for (const char* shaping : {"name", "serial", "id", "uvc", "formats", "sizes", "default", "fps",
                              "transfer", "alts", "controls", "ae_modes", "broken"})
    if (replay && seen.count(shaping)) {
      *error = std::string(shaping) + "= has no effect on a replayed camera";
      return false;
    }
  return true;
}

namespace {

// Opened as binary, since raw descriptors may hold any byte and must arrive unchanged.
bool ReadFile(const std::string& path, std::string* text, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  text->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

}  // namespace

// Tells through replay whether the camera comes from a file. When it does not, the call succeeds
// and leaves out untouched, so check replay before using it.
bool LoadDescriptors(const Config& c, bool* replay, DeviceDescriptors* out, std::string* error) {
  *replay = !c.lsusb.empty() || !c.descriptors.empty();
  if (!*replay) return true;
  std::string text, strings, why;
  // ParseConfig refuses both paths together, so exactly one is set here.
  const std::string& path = c.lsusb.empty() ? c.descriptors : c.lsusb;
  if (!ReadFile(path, &text, error)) return false;
  // Without a strings file the text stays empty and is passed to ReadRaw like that.
  if (!c.strings.empty() && !ReadFile(c.strings, &strings, error)) return false;
  std::optional<DeviceDescriptors> d;
  if (!c.lsusb.empty()) {
    d = ParseLsusb(text, &why);
  } else {
    // A view into text without a copy, so text must stay alive and unchanged while ReadRaw runs.
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    d = ReadRaw(std::span<const uint8_t>(bytes, text.size()), strings, &why);
  }
  if (!d) {
    *error = path + ": " + why;
    return false;
  }
  *out = std::move(*d);
  return true;
}

// Returns a string literal, which the caller must not free. Nothing ties the text to the parser: a
// new option or limit in ParseOption has to be entered here by hand.
const char* OptionsHelp() {
  return R"(One argument, OPTION=VALUE,... (each option at most once; tools/uvccam/README.md):
  name=TEXT            product string (uvcvideo's card name)   [Vistrel UVC Camera]
  serial=TEXT          serial number string                     [0001]
  id=VID:PID           vendor and product ID, hex               [1209:0001]
  uvc=1.0|1.1|1.5      UVC version (PROBE/COMMIT of 26, 34 or 48 bytes) [1.1]
  formats=F+...        yuyv, nv12, mjpeg, in this order         [yuyv+mjpeg]
  sizes=WxH+...        frame sizes of every format              [640x480+320x240+1280x720]
  default=WxH          the default frame (one of sizes, after it) [the first size]
  fps=N+...            discrete frame rates, the first the default [30+15+5]
  fps=SLOW-FAST        a continuous range of intervals (step 100 ns)
  transfer=iso|bulk    isochronous alternate settings or one bulk endpoint [iso]
  alts=BYTES+...       bytes a microframe of each isochronous alternate [128+512+1024+3072]
  controls=all|manual|none  the units' controls                 [all]
  ae_modes=MASK        auto-exposure modes: 1 manual, 2 auto, 4 shutter, 8 aperture [9]
  broken=descriptor    the processing unit's length is one byte short
  lsusb=FILE           replay a real device from its lsusb -v block
  descriptors=FILE     replay a real device from its raw descriptors (.bin)
  strings=FILE         with descriptors=: its strings (.strings.txt)
  probe_length=26|34|48  answer the streaming probe with this many bytes
  stall=CONTROL        SET_CUR of this control stalls ("wrong state")
  error_every=N        every n-th frame carries the error bit
  short_every=N        every n-th frame ends at 3/5 of its length
  stop_after=N         no frame after the n-th
  unplug_after=N       unplugs itself once n frames were sent
  replug_ms=MS         with unplug_after: plugs back in that long after
  port=N               the vhci port                            [the first free]
  redir=PATH           serve over usb-redir on this UNIX socket instead of USB/IP
  control=PATH         a file of unplug/plug requests, removed once obeyed
A replayed camera sends the file's descriptors and takes none of name, serial,
id, uvc, formats, sizes, default, fps, transfer, alts, controls, ae_modes,
broken. It streams the test pattern in the uncompressed formats the pattern can
draw (a plain grey frame in others) and MJPEG; frame-based formats (H.264,
HEVC) are announced, but their streams carry no payload data.
What an lsusb -v block does not show is made up, and each is said at start
("made up: ..."): the class-specific interrupt endpoint descriptor lsusb hides
(wMaxTransferSize: the endpoint's wMaxPacketSize); all but the first byte of
each streaming header's bmaControls (0); a SuperSpeed companion's unprinted
wBytesPerInterval (a full burst, 0 for bulk); strings lsusb printed as an error, not
readable without root or anonymised (placeholders such as "USB Camera");
the language ids (0x0409); a removed bNumConfigurations (1); anonymised format
GUIDs (mapped back); the binary object store of a USB 2.01+ device dumped
without root (a USB 2.0 extension without LPM).
)";
}

}  // namespace uvccam
