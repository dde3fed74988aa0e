// Real cameras' descriptors from `lsusb -v` text or raw bytes (tools/uvccam/
// lsusb.h): the corpus in tests/data/cameras converts and adds up, and each
// rule of the conversion on a hand-made fragment.
#include <gtest/gtest.h>
#include <linux/usb/ch9.h>
#include <linux/usb/video.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "lsusb.h"

namespace uvccam {
namespace {

using Bytes = std::vector<uint8_t>;

// The stream is opened in binary mode so that the .bin captures arrive byte for byte. A file that
// cannot be opened yields an empty string, so the trouble shows up in the conversion that is
// handed the text.
std::string ReadText(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Turns the expected bytes of the tables below, written as two-digit pairs such as "0d 24 01",
// into numbers. Spaces between pairs are skipped one at a time, which lets the string literals be
// split and joined freely. Digits of one byte must stand together, and text that does not start
// with a hex digit makes std::stoi throw.
Bytes Hex(const std::string& s) {
  Bytes b;
  for (size_t i = 0; i + 1 < s.size();) {
    if (s[i] == ' ') {
      ++i;
      continue;
    }
    b.push_back(static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return b;
}

// Comparisons are made on this text rather than on the vectors, so a mismatch prints both sides in
// the notation the tables use. An empty vector gives an empty string, which is how "no such
// descriptor" is expected further down.
std::string ToHex(const Bytes& b) {
  std::string s;
  // Two digits, the space and the terminating NUL fill these four chars exactly.
  char t[4];
  for (uint8_t v : b) {
    std::snprintf(t, sizeof t, "%02x ", v);
    s += t;
  }
  // Drops the space after the last byte; the guard is there because pop_back on an empty string is
  // undefined.
  if (!s.empty()) s.pop_back();
  return s;
}

// Reads a two-byte field in USB's little-endian order: the bytes 12 00 give 18. Nothing checks the
// range, so the caller must know that at + 1 lies inside the vector.
uint16_t Le16(const Bytes& b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

// The descriptors of |b| one by one; empty if their bLengths do not add up to |b|.
std::vector<Bytes> Split(const Bytes& b) {
  std::vector<Bytes> out;
  // The step reads b[i] after the body has accepted it as at least 2, so the walk moves forward on
  // each round and ends exactly at b.size() when the lengths add up.
  for (size_t i = 0; i < b.size(); i += b[i]) {
    // A descriptor holds at least its bLength and bDescriptorType, so 2 is the smallest length
    // accepted. This also rules out a length of 0, which would keep the loop in place forever, and
    // it lets callers read b[1] without a check. An empty result therefore means either broken
    // lengths or empty input.
    if (b[i] < 2 || i + b[i] > b.size()) return {};
    out.emplace_back(b.begin() + static_cast<std::ptrdiff_t>(i),
                     b.begin() + static_cast<std::ptrdiff_t>(i + b[i]));
  }
  return out;
}

// One camera of the corpus and what became of it. When the conversion fails, d is empty and error
// holds the reason; the tests decide whether that is a failure, so that one bad dump does not hide
// the rest of the list.
struct Converted {
  std::filesystem::path path;
  std::optional<DeviceDescriptors> d;
  std::string error;
};

// Converts the whole camera directory afresh on each call. Text dumps go through ParseLsusb and
// raw captures through ReadRaw, and both end up in the same form for the tests to compare.
std::vector<Converted> Corpus() {
  std::vector<Converted> out;
  for (const auto& e : std::filesystem::directory_iterator(VISTREL_CAMERAS_DIR)) {
    const auto& p = e.path();
    Converted c{p, std::nullopt, ""};
    if (p.extension() == ".lsusb") {
      c.d = ParseLsusb(ReadText(p), &c.error);
    } else if (p.extension() == ".bin") {
      // A raw capture may have its strings beside it: x.bin goes with x.strings.txt. That
      // companion has the extension .txt, so the loop passes over it as a camera of its own.
      // Without one, ReadRaw gets an empty text.
      std::string bin = ReadText(p);
      auto strings = std::filesystem::path(p).replace_extension(".strings.txt");
      c.d = ReadRaw(Bytes(bin.begin(), bin.end()),
                    std::filesystem::exists(strings) ? ReadText(strings) : "", &c.error);
    } else {
      continue;
    }
    out.push_back(std::move(c));
  }
  // A directory_iterator gives its entries in no specified order; sorting by path keeps the order
  // of failures the same from run to run.
  std::sort(out.begin(), out.end(),
            [](const Converted& a, const Converted& b) { return a.path < b.path; });
  return out;
}

// Every camera converts, and what it converts to holds together the way
// uvcvideo reads it: lengths, totals, the interrupt endpoint's class-specific
// descriptor, the strings the descriptors name.
TEST(LsusbCorpus, EveryCameraConvertsAndAddsUp) {
  // The exact count keeps the test from passing on an empty or incomplete directory, where the
  // loop would have little or nothing to check. Adding a camera to the corpus means raising it.
  const auto corpus = Corpus();
  EXPECT_EQ(corpus.size(), 18u);
  for (const Converted& c : corpus) {
    SCOPED_TRACE(c.path.filename().string());
    // Being an ASSERT, this ends the test at the first camera that does not convert; the trace set
    // just before names its file.
    ASSERT_TRUE(c.d) << c.error;
    const DeviceDescriptors& d = *c.d;
    // The size is asserted before the fixed offsets up to 17 are read, as a device descriptor has
    // 18 bytes.
    ASSERT_EQ(d.device.size(), 18u);
    EXPECT_EQ(d.device[0], 18);
    EXPECT_EQ(d.device[1], USB_DT_DEVICE);
    EXPECT_EQ(d.device[17], 1) << "bNumConfigurations";
    // Nine bytes are the configuration descriptor itself, enough for reading wTotalLength at 2 and
    // bNumInterfaces at 4.
    ASSERT_GE(d.configuration.size(), 9u);
    EXPECT_EQ(Le16(d.configuration, 2), d.configuration.size()) << "wTotalLength";
    const auto descs = Split(d.configuration);
    ASSERT_FALSE(descs.empty()) << "bLengths do not add up";
    if (!d.qualifier.empty()) {
      // A length of 10 and the type 6 mark a device qualifier. Not each camera has one, hence the
      // condition.
      EXPECT_EQ(ToHex(Bytes(d.qualifier.begin(), d.qualifier.begin() + 2)), "0a 06");
    }
    if (!d.bos.empty()) {
      EXPECT_EQ(Le16(d.bos, 2), d.bos.size());
      EXPECT_FALSE(Split(d.bos).empty());
    }

    // A set, because an interface appears once per alternate setting with the same
    // bInterfaceNumber, while bNumInterfaces counts it once.
    std::set<int> interfaces;
    // Class-specific descriptors do not say which interface they belong to; they belong to the
    // interface descriptor before them. These two carry its class and subclass along the walk, and
    // -1 stands for "no interface yet".
    int cls = -1, sub = -1;
    // Collects the string indexes that descriptors refer to, starting with the device's
    // iManufacturer, iProduct and iSerial at 14 to 16. Those of interfaces and interface
    // associations are added during the walk.
    std::set<uint8_t> named = {d.device[14], d.device[15], d.device[16]};
    // Each pair follows one class-specific block: the total its header announces and the bytes met
    // so far. Reaching the total sets it to 0, and the checks after the loop look for that 0. A
    // VideoControl header of 13 bytes that announces 51, for example, needs exactly 38 more bytes
    // of units and terminals.
    size_t vc_total = 0, vc_sum = 0, vs_total = 0, vs_sum = 0;
    for (size_t i = 0; i < descs.size(); ++i) {
      const Bytes& b = descs[i];
      if (b[1] == USB_DT_INTERFACE) {
        // For an interface descriptor, byte 2 is its number, 5 its class, 6 its subclass and 8 its
        // string index.
        interfaces.insert(b[2]);
        cls = b[5];
        sub = b[6];
        named.insert(b[8]);
      }
      if (b[1] == USB_DT_INTERFACE_ASSOCIATION) named.insert(b[7]);
      // Class-specific endpoint descriptors have another type and so stay out of the sums, as the
      // header's wTotalLength covers the interface's own class-specific descriptors.
      if (cls == USB_CLASS_VIDEO && b[1] == USB_DT_CS_INTERFACE) {
        // The class's own totals: the devices' figures match what was written.
        if (sub == 1 && b[2] == UVC_VC_HEADER) {
          // The sum restarts at 0 before this header's own length is added below, because
          // wTotalLength includes the header. The total sits at offset 5 here, behind bcdUVC, but
          // at offset 4 in a streaming input header, behind bNumFormats.
          vc_total = Le16(b, 5);
          vc_sum = 0;
        }
        if (sub == 2 && b[2] == UVC_VS_INPUT_HEADER) {
          vs_total = Le16(b, 4);
          vs_sum = 0;
        }
        (sub == 1 ? vc_sum : vs_sum) += b.size();
        // Tested after each addition, so a sum that jumps past the total without hitting it leaves
        // the total standing.
        if (sub == 1 && vc_sum == vc_total) vc_total = 0;
        if (sub == 2 && vs_sum == vs_total) vs_total = 0;
      }
      // The low two bits of an endpoint's bmAttributes are its transfer type, and 3 is interrupt.
      // On a VideoControl interface this is the status endpoint, whose class-specific descriptor
      // may be one the conversion had to restore.
      if (cls == USB_CLASS_VIDEO && sub == 1 && b[1] == USB_DT_ENDPOINT && (b[3] & 3) == 3) {
        size_t next = i + 1;
        // On a SuperSpeed device the endpoint companion comes directly after the endpoint, so the
        // class-specific descriptor is looked for one place further on.
        if (next < descs.size() && descs[next][1] == USB_DT_SS_ENDPOINT_COMP) ++next;
        ASSERT_LT(next, descs.size());
        // Length 5, class-specific endpoint, subtype interrupt. The remaining two bytes are
        // wMaxTransferSize, which differs between cameras and is not compared.
        EXPECT_EQ(ToHex(Bytes(descs[next].begin(), descs[next].begin() + 3)), "05 25 03")
            << "after the interrupt endpoint of interface " << int(b[2]);
      }
    }
    EXPECT_EQ(vc_total, 0u) << "a VideoControl header's wTotalLength";
    EXPECT_EQ(vs_total, 0u) << "a streaming input header's wTotalLength";
    EXPECT_EQ(interfaces.size(), d.configuration[4]) << "bNumInterfaces";
    // Index 0 in a descriptor means that it has no string, so it is taken out before the lookups.
    named.erase(0);
    for (uint8_t index : named) {
      EXPECT_TRUE(d.strings.count(index)) << "string " << int(index);
      // An index without a string gives an empty descriptor, and at(1) then throws, which fails
      // the test instead of reading outside the vector.
      EXPECT_EQ(StringDescriptor(d, index).at(1), USB_DT_STRING);
    }
    if (!named.empty()) {
      // String 0 holds the language codes under which a host asks for the others, so a device that
      // names a string needs it too.
      EXPECT_FALSE(d.strings.at(0).empty());
    }

    // A capture is the device descriptor followed directly by the configuration. Putting the two
    // back together must give the file again, which shows that ReadRaw neither changed nor dropped
    // a byte of them.
    if (c.path.extension() == ".bin") {
      Bytes all = d.device;
      all.insert(all.end(), d.configuration.begin(), d.configuration.end());
      const std::string bin = ReadText(c.path);
      EXPECT_EQ(all, Bytes(bin.begin(), bin.end())) << "the raw bytes read back";
    }
  }
}

// The frame sizes lsusb printed are the ones in the bytes, in order: the
// fields before them have their widths.
TEST(LsusbCorpus, FrameSizesMatchTheText) {
  // Each pattern must match a whole line with one decimal number after the name. A line where
  // something else follows the name, such as an index in brackets, is passed over.
  const std::regex width(R"(^\s*wWidth\s+(\d+)\s*$)"), height(R"(^\s*wHeight\s+(\d+)\s*$)");
  // Counts the sizes compared over the corpus. Should the patterns stop matching, the loops would
  // have nothing to compare and pass; the lower bound at the end catches that.
  size_t compared = 0;
  for (const Converted& c : Corpus()) {
    // Raw captures have no printed text to compare with, and a dump that failed to convert is
    // already reported by the test before this one.
    if (c.path.extension() != ".lsusb" || !c.d) continue;
    SCOPED_TRACE(c.path.filename().string());
    std::vector<std::string> printed, written;
    std::istringstream text(ReadText(c.path));
    std::string w;
    for (std::string line; std::getline(text, line);) {
      std::smatch m;
      // The width is held until the height line completes the pair, which relies on wWidth being
      // printed before wHeight in a frame.
      if (std::regex_match(line, m, width)) w = m[1];
      if (std::regex_match(line, m, height)) printed.push_back(w + "x" + std::string(m[1]));
    }
    int sub = -1;
    for (const Bytes& b : Split(c.d->configuration)) {
      // Outside video interfaces sub goes back to -1. Subclass numbers are only unique within a
      // class: 2 is also an audio streaming interface, whose descriptors must not be read as
      // frames.
      if (b[1] == USB_DT_INTERFACE) sub = b[5] == USB_CLASS_VIDEO ? b[6] : -1;
      // In these three frame kinds wWidth is at 5 and wHeight at 7. The bytes 80 07 38 04 there
      // give "1920x1080".
      if (sub == 2 && b[1] == USB_DT_CS_INTERFACE &&
          (b[2] == UVC_VS_FRAME_UNCOMPRESSED || b[2] == UVC_VS_FRAME_MJPEG ||
           b[2] == UVC_VS_FRAME_FRAME_BASED))
        written.push_back(std::to_string(Le16(b, 5)) + "x" + std::to_string(Le16(b, 7)));
    }
    // Frames printed as hex (after an endpoint) are in the bytes only.
    auto it = written.begin();
    // Searches on from the place of the previous match, so the printed sizes must occur in the
    // same order, while sizes found in the bytes alone are stepped over. With A, B, C in the
    // bytes, a printed A, C passes and a printed C, A fails.
    for (const std::string& p : printed) {
      it = std::find(it, written.end(), p);
      // The ASSERT also protects the increment after it: past the end iterator there is nothing to
      // advance to.
      ASSERT_NE(it, written.end()) << p << " not in the bytes in its place";
      ++it;
    }
    compared += printed.size();
  }
  EXPECT_GT(compared, 100u);
}

// The anonymised format GUIDs come out as the real formats, in wire order.
TEST(LsusbCorpus, AnonymisedFormatsAreTheRealOnes) {
  // Wire order stores the first three groups of a GUID little-endian and the rest as printed, so
  // {32595559-0000-0010-8000-00aa00389b71} becomes 59 55 59 32 00 00 10 00 80 00 and so on.
  const std::string yuy2 = "59 55 59 32 00 00 10 00 80 00 00 aa 00 38 9b 71";
  const std::string l8_ir = "32 00 00 00 02 00 10 00 80 00 00 aa 00 38 9b 71";
  // A dump and the GUIDs expected from it. The lists are compared whole, so a missing, extra or
  // swapped uncompressed format fails as well as a wrong one.
  const struct {
    const char* file;
    std::vector<std::string> formats;  // uncompressed formats' GUIDs, in order
  } kCases[] = {
      {"bison-5986-114e-thinkpad-x1-carbon-7.lsusb", {yuy2}},
      {"syntek-174f-118d-lenovo-ideapad3-vga.lsusb", {yuy2}},
      {"chicony-04f2-b6d0-thinkpad-t14-gen1-rgb-ir.lsusb", {yuy2, l8_ir}},
      {"realtek-0bda-58f4-dell-xps13-9370-rgb-ir.lsusb", {yuy2, l8_ir}},
      {"razer-1532-0e05-kiyo-pro-xhci-crash.lsusb",
       {yuy2, "4e 56 31 32 00 00 10 00 80 00 00 aa 00 38 9b 71"}},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.file);
    std::string error;
    auto d = ParseLsusb(ReadText(std::filesystem::path(VISTREL_CAMERAS_DIR) / k.file), &error);
    ASSERT_TRUE(d) << error;
    std::vector<std::string> got;
    // The format's GUID takes up bytes 5 to 20, hence the minimum of 21. The length test also
    // passes over shorter descriptors of other interfaces that share the subtype number, such as a
    // VideoControl selector unit.
    for (const Bytes& b : Split(d->configuration))
      if (b[1] == USB_DT_CS_INTERFACE && b[2] == UVC_VS_FORMAT_UNCOMPRESSED && b.size() >= 21)
        got.push_back(ToHex(Bytes(b.begin() + 5, b.begin() + 21)));
    EXPECT_EQ(got, k.formats);
  }
}

// A device whose configuration holds one video control interface and then
// |body|, |body_bytes| long once written (which sets wTotalLength).
std::string Block(const std::string& body, size_t body_bytes) {
  // The configuration descriptor and the interface descriptor below take 9 bytes each, which makes
  // the 18. A body of 13 bytes gives 31, printed as 0x001f in the width lsusb uses. The buffer has
  // room for totals of up to five hex digits.
  char total[8];
  std::snprintf(total, sizeof total, "0x%04zx", 18 + body_bytes);
  // The frame stays the same whatever the body is, including its bNumEndpoints of 1. The body is
  // appended after the interface descriptor, so its class-specific descriptors belong to a video
  // control interface unless it opens another.
  return std::string(R"(Bus 001 Device 002: ID 1234:5678 Test Camera
Device Descriptor:
  bLength                18
  bDescriptorType         1
  bcdUSB               2.00
  bDeviceClass          239 Miscellaneous Device
  bDeviceSubClass         2
  bDeviceProtocol         1 Interface Association
  bMaxPacketSize0        64
  idVendor           0x1234
  idProduct          0x5678
  bcdDevice            1.0a
  iManufacturer           1 Maker
  iProduct                2 Cam
  iSerial                 0
  bNumConfigurations      1
  Configuration Descriptor:
    bLength                 9
    bDescriptorType         2
    wTotalLength       )") +
         total + R"(
    bNumInterfaces          1
    bConfigurationValue     1
    iConfiguration          0
    bmAttributes         0x80
      (Bus Powered)
    MaxPower              500mA
    Interface Descriptor:
      bLength                 9
      bDescriptorType         4
      bInterfaceNumber        0
      bAlternateSetting       0
      bNumEndpoints           1
      bInterfaceClass        14 Video
      bInterfaceSubClass      1 Video Control
      bInterfaceProtocol      0
      iInterface              0
)" + body;
}

// Used with two different totals: counted as 12 bytes it must gain the five-byte class-specific
// descriptor that follows it on the wire, and counted as 7 it must stay alone.
constexpr const char* kInterruptEndpoint = R"(      Endpoint Descriptor:
        bLength                 7
        bDescriptorType         5
        bEndpointAddress     0x83  EP 3 IN
        bmAttributes            3
          Transfer Type            Interrupt
          Synch Type               None
          Usage Type               Data
        wMaxPacketSize     0x0010  1x 16 bytes
        bInterval               6
)";

// Pins down the bytes that Block contributes, so that the rule tests can skip the first 18 and
// look at their fragment alone.
TEST(LsusbFragments, TheFrameAroundTheFragment) {
  std::string error;
  auto d = ParseLsusb(Block("", 0), &error);
  ASSERT_TRUE(d) << error;
  // Numbers of more than one byte come out low byte first: bcdUSB 2.00 is 00 02, idVendor 0x1234
  // is 34 12 and bcdDevice 1.0a is 0a 01.
  EXPECT_EQ(ToHex(d->device), "12 01 00 02 ef 02 01 40 34 12 78 56 0a 01 01 02 00 01");
  // The total 12 00 is the 18 bytes of the two descriptors. MaxPower is stored in units of 2mA at
  // this speed, so 500mA becomes 250, or fa.
  EXPECT_EQ(ToHex(d->configuration), "09 02 12 00 01 01 00 80 fa 09 04 00 00 01 0e 01 00 00");
  EXPECT_TRUE(d->qualifier.empty());
  EXPECT_EQ(d->strings.at(1), "Maker");
  EXPECT_EQ(d->strings.at(2), "Cam");
  // The text shows no language list, yet its strings need one; the conversion supplies US English.
  // It is kept as the text "0x0409", which StringDescriptor turns into the two bytes 09 04 rather
  // than into characters.
  EXPECT_EQ(d->strings.at(0), "0x0409");
  // Two bytes of header and three UTF-16 characters of two bytes each make the length 8.
  EXPECT_EQ(ToHex(StringDescriptor(*d, 2)), "08 03 43 00 61 00 6d 00");
  EXPECT_EQ(ToHex(StringDescriptor(*d, 0)), "04 03 09 04");
  // No descriptor of this device names string 3, and asking for it gives nothing rather than an
  // error.
  EXPECT_TRUE(StringDescriptor(*d, 3).empty());
}

// What was made up, but the strings a dump does not show: contains |note|,
// or nothing when |note| is empty.
void ExpectMadeUp(const DeviceDescriptors& d, const char* note) {
  // Notes on strings are left out because Block's text leads to one in ordinary cases, at least
  // for the language list. The others are joined with line breaks so that a failure shows them
  // together.
  std::string filled;
  for (const std::string& f : d.filled_in)
    if (!f.starts_with("string ")) filled += f + "\n";
  // The note must not be null, as its first character is read here. An empty note is the stricter
  // case: it demands that nothing besides strings was made up.
  if (*note) {
    EXPECT_NE(filled.find(note), std::string::npos) << filled;
  } else {
    EXPECT_EQ(filled, "");
  }
}

// Each rule of the conversion: a fragment of lsusb -v text, the bytes it
// stands for, and (where something is made up) a word of what filled_in says.
TEST(LsusbFragments, EachRule) {
  // The table is run through one loop, so a new rule needs just a new row. The values can be
  // followed by hand: 48.000000MHz is 48,000,000 or 0x02dc6c00, written 00 6c dc 02, and a sample
  // rate of 16000 is 0x3e80, written in three bytes as 80 3e 00.
  const struct {
    const char* what;
    // Placed after Block's interface descriptor, and indented as lsusb would print it there. It
    // may hold several descriptors in a row.
    const char* text;
    // Serves twice: as the expected result and, by its length, as the number of bytes that Block
    // adds to wTotalLength. A row must therefore list descriptors which the text does not show but
    // the device sends.
    const char* bytes;
    // Part of a note expected in filled_in, or empty when the text alone gives the bytes. A
    // companion without wBytesPerInterval, for example, gets 1024 bytes times a burst of 1 + 1
    // times a Mult of 1 + 1, so the note names 4096 and the bytes end in 00 10.
    const char* filled = "";
  } kCases[] = {
      {"widths of b, bcd, w and dw fields; a clock in MHz",
       R"(      VideoControl Interface Descriptor:
        bLength                13
        bDescriptorType        36
        bDescriptorSubtype      1 (HEADER)
        bcdUVC               1.10
        wTotalLength       0x0033
        dwClockFrequency       48.000000MHz
        bInCollection           1
        baInterfaceNr( 0)       1
)",
       "0d 24 01 10 01 33 00 00 6c dc 02 01 01"},
      {"decimal lengths (other usbutils), hex printed as \"0x%2x\"",
       R"(      VideoControl Interface Descriptor:
        bLength                13
        bDescriptorType        36
        bDescriptorSubtype      1 (HEADER)
        bcdUVC               1.00
        wTotalLength           51
        dwClockFrequency       30.000000MHz
        bInCollection           1
        baInterfaceNr( 0)       1
      VideoStreaming Interface Descriptor:
        bLength                             6
        bDescriptorType                    36
        bDescriptorSubtype                 13 (COLORFORMAT)
        bColorPrimaries                   0x 1
        bTransferCharacteristics            1 (BT.709)
        bMatrixCoefficients                 4 (SMPTE 170M (BT.601))
)",
       "0d 24 01 00 01 33 00 80 c3 c9 01 01 01 06 24 0d 01 01 04"},
      {"a camera terminal's bmControls as wide as bControlSize",
       R"(      VideoControl Interface Descriptor:
        bLength                18
        bDescriptorType        36
        bDescriptorSubtype      2 (INPUT_TERMINAL)
        bTerminalID             1
        wTerminalType      0x0201 Camera Sensor
        bAssocTerminal          0
        iTerminal               0
        wObjectiveFocalLengthMin      0
        wObjectiveFocalLengthMax      0
        wOcularFocalLength            0
        bControlSize                  3
        bmControls           0x0002000a
          Auto-Exposure Mode
          Exposure Time (Absolute)
          Focus, Auto
)",
       "12 24 02 01 01 02 00 00 00 00 00 00 00 00 03 0a 00 02"},
      {"a UVC 1.1 processing unit, bmControls of two bytes",
       R"(      VideoControl Interface Descriptor:
        bLength                12
        bDescriptorType        36
        bDescriptorSubtype      5 (PROCESSING_UNIT)
        bUnitID                 2
        bSourceID               1
        wMaxMultiplier      16384
        bControlSize            2
        bmControls     0x0000053f
          Brightness
        iProcessing             0
        bmVideoStandards     0x09
          None
          SECAM - 625/50
)",
       "0c 24 05 02 01 00 40 02 3f 05 00 09"},
      {"a UVC 1.0 processing unit: 11 bytes, lsusb's bmVideoStandards is the next descriptor's "
       "bLength",
       R"(      VideoControl Interface Descriptor:
        bLength                11
        bDescriptorType        36
        bDescriptorSubtype      5 (PROCESSING_UNIT)
      Warning: Descriptor too short
        bUnitID                 2
        bSourceID               1
        wMaxMultiplier          0
        bControlSize            2
        bmControls     0x0000157f
          Brightness
        iProcessing             0
        bmVideoStandards     0x09
          None
          SECAM - 625/50
      VideoControl Interface Descriptor:
        bLength                 9
        bDescriptorType        36
        bDescriptorSubtype      3 (OUTPUT_TERMINAL)
        bTerminalID             3
        wTerminalType      0x0101 USB Streaming
        bAssocTerminal          0
        bSourceID               2
        iTerminal               0
)",
       "0b 24 05 02 01 00 00 02 7f 15 00 09 24 03 03 01 01 00 02 00"},
      {"an extension unit: its GUID's first three groups little-endian, bmControls byte by byte",
       R"(      VideoControl Interface Descriptor:
        bLength                29
        bDescriptorType        36
        bDescriptorSubtype      6 (EXTENSION_UNIT)
        bUnitID                 3
        guidExtensionCode         {0f3f95dc-2632-4c4e-92c9-a04782f43bc8}
        bNumControls            4
        bNrInPins               1
        baSourceID( 0)          2
        bControlSize            4
        bmControls( 0)       0x06
        bmControls( 1)       0x21
        bmControls( 2)       0x00
        bmControls( 3)       0x80
        iExtension              0
)",
       "1d 24 06 03 dc 95 3f 0f 32 26 4e 4c 92 c9 a0 47 82 f4 3b c8 04 01 02 04 06 21 00 80 00"},
      {"an older usbutils' names (bNumControl, bNrPins) and one bmControls of bControlSize",
       R"(      VideoControl Interface Descriptor:
        bLength                27
        bDescriptorType        36
        bDescriptorSubtype      6 (EXTENSION_UNIT)
        bUnitID                 4
        guidExtensionCode         {1229a78c-47b4-4094-b0ce-db07386fb938}
        bNumControl             2
        bNrPins                 1
        baSourceID( 0)          2
        bControlSize            2
        bmControls     0x00000300
        iExtension              0
)",
       "1b 24 06 04 8c a7 29 12 b4 47 94 40 b0 ce db 07 38 6f b9 38 02 01 02 02 00 03 00"},
      {"the class-specific interrupt endpoint lsusb does not print, restored", kInterruptEndpoint,
       "07 05 83 03 10 00 06 05 25 03 10 00", "wMaxTransferSize 16"},
      {"the class-specific interrupt endpoint newer usbutils print, as printed",
       R"(      Endpoint Descriptor:
        bLength                 7
        bDescriptorType         5
        bEndpointAddress     0x83  EP 3 IN
        bmAttributes            3
        wMaxPacketSize     0x0040  1x 64 bytes
        bInterval               1
        VideoControl Endpoint Descriptor:
          bLength                 5
          bDescriptorType        37
          bDescriptorSubtype      3 (EP_INTERRUPT)
          wMaxTransferSize       32
)",
       "07 05 83 03 40 00 01 05 25 03 20 00"},
      {"hex lsusb could not decode: after the configuration, after an endpoint, and a subtype's "
       "rest",
       R"(    ** UNRECOGNIZED:  06 ff 42 49 53 54
      VideoControl Interface Descriptor:
        bLength                 6
        bDescriptorType        36
        bDescriptorSubtype      9 (unknown)
        Invalid desc subtype: 01 02 03
      Endpoint Descriptor:
        bLength                 7
        bDescriptorType         5
        bEndpointAddress     0x82  EP 2 IN
        bmAttributes            2
        wMaxPacketSize     0x0200  1x 512 bytes
        bInterval               0
        INTERFACE CLASS:  06 24 0d 01 01 04
)",
       "06 ff 42 49 53 54 06 24 09 01 02 03 07 05 82 02 00 02 00 06 24 0d 01 01 04"},
      {"anonymised format GUIDs mapped back (YUY2, L8_IR)",
       R"(      VideoStreaming Interface Descriptor:
        bLength                            27
        bDescriptorType                    36
        bDescriptorSubtype                  4 (FORMAT_UNCOMPRESSED)
        bFormatIndex                        1
        bNumFrameDescriptors                1
        guidFormat                            {8EF9C08B-31CA-CE52-FAB3-2086E54AD191}
        bBitsPerPixel                      16
        bDefaultFrameIndex                  1
        bAspectRatioX                       0
        bAspectRatioY                       0
        bmInterlaceFlags                 0x00
        bCopyProtect                        0
      VideoStreaming Interface Descriptor:
        bLength                            27
        bDescriptorType                    36
        bDescriptorSubtype                  4 (FORMAT_UNCOMPRESSED)
        bFormatIndex                        2
        bNumFrameDescriptors                1
        guidFormat                            {4CD8BE09-9898-A2DC-0B5A-DF866BD84713}
        bBitsPerPixel                       8
        bDefaultFrameIndex                  1
        bAspectRatioX                       0
        bAspectRatioY                       0
        bmInterlaceFlags                 0x00
        bCopyProtect                        0
)",
       "1b 24 04 01 01 59 55 59 32 00 00 10 00 80 00 00 aa 00 38 9b 71 10 01 00 00 00 00 "
       "1b 24 04 02 01 32 00 00 00 02 00 10 00 80 00 00 aa 00 38 9b 71 08 01 00 00 00 00",
       "mapped back to YUY2"},
      {"an older usbutils' GUIDs, printed in storage order",
       R"(      VideoStreaming Interface Descriptor:
        bLength                            27
        bDescriptorType                    36
        bDescriptorSubtype                  4 (FORMAT_UNCOMPRESSED)
        bFormatIndex                        1
        bNumFrameDescriptors                1
        guidFormat                            {4e563132-0000-1000-8000-00aa00389b71}
        bBitsPerPixel                      12
        bDefaultFrameIndex                  1
        bAspectRatioX                       0
        bAspectRatioY                       0
        bmInterlaceFlags                 0x00
        bCopyProtect                        0
)",
       "1b 24 04 01 01 4e 56 31 32 00 00 10 00 80 00 00 aa 00 38 9b 71 0c 01 00 00 00 00"},
      {"a streaming header's bmaControls: lsusb shows the first byte of each",
       R"(      VideoStreaming Interface Descriptor:
        bLength                            17
        bDescriptorType                    36
        bDescriptorSubtype                  1 (INPUT_HEADER)
        bNumFormats                         2
        wTotalLength                   0x0011
        bEndPointAddress                  130
        bmInfo                              0
        bTerminalLink                       3
        bStillCaptureMethod                 0
        bTriggerSupport                     0
        bTriggerUsage                       0
        bControlSize                        2
        bmaControls( 0)                     4
        bmaControls( 1)                     0
)",
       "11 24 01 02 11 00 82 00 03 00 00 00 02 04 00 00 00", "only the first byte"},
      {"frame intervals: discrete and continuous, frame-based with dwBytesPerLine",
       R"(      VideoStreaming Interface Descriptor:
        bLength                            38
        bDescriptorType                    36
        bDescriptorSubtype                 17 (FRAME_FRAME_BASED)
        bFrameIndex                         1
        bmCapabilities                   0x01
          Still image supported
        wWidth                           1920
        wHeight                          1080
        dwMinBitRate                 10000000
        dwMaxBitRate                 80000000
        dwDefaultFrameInterval         333333
        bFrameIntervalType                  0
        dwBytesPerLine                      0
        dwMinFrameInterval             333333
        dwMaxFrameInterval            1000000
        dwFrameIntervalStep            333333
)",
       "26 24 11 01 01 80 07 38 04 80 96 98 00 00 b4 c4 04 15 16 05 00 00 00 00 00 00 15 16 05 00 "
       "40 42 0f 00 15 16 05 00"},
      {"audio: a feature unit's bmaControls of bControlSize, sample rates of three bytes",
       R"(      AudioControl Interface Descriptor:
        bLength                11
        bDescriptorType        36
        bDescriptorSubtype      6 (FEATURE_UNIT)
        bUnitID                 3
        bSourceID               1
        bControlSize            2
        bmaControls(0)     0x0103
          Mute Control
        bmaControls(1)     0x0000
        iFeature                0
      AudioStreaming Interface Descriptor:
        bLength                14
        bDescriptorType        36
        bDescriptorSubtype      2 (FORMAT_TYPE)
        bFormatType             1 (FORMAT_TYPE_I)
        bNrChannels             1
        bSubframeSize           2
        bBitResolution         16
        bSamFreqType            2 Discrete
        tSamFreq[ 0]        16000
        tSamFreq[ 1]        48000
)",
       "0b 24 06 03 01 02 03 01 00 00 00 0e 24 02 01 01 02 10 02 80 3e 00 80 bb 00"},
      {"SuperSpeed companions: printed inside the endpoint; bulk streams, isochronous Mult",
       R"(      Endpoint Descriptor:
        bLength                 7
        bDescriptorType         5
        bEndpointAddress     0x81  EP 1 IN
        bmAttributes            2
        wMaxPacketSize     0x0400  1x 1024 bytes
        bInterval               0
        bMaxBurst              15
        MaxStreams             16
      Endpoint Descriptor:
        bLength                 7
        bDescriptorType         5
        bEndpointAddress     0x82  EP 2 IN
        bmAttributes            5
        wMaxPacketSize     0x0400  1x 1024 bytes
        bInterval               1
        bMaxBurst              10
        Mult                    2
        wBytesPerInterval   33792
)",
       "07 05 81 02 00 04 00 06 30 0f 04 00 00 07 05 82 05 00 04 01 06 30 0a 02 00 84",
       "0 (not periodic)"},
      {"an older usbutils' SuperSpeed companion without wBytesPerInterval",
       R"(      Endpoint Descriptor:
        bLength                 7
        bDescriptorType         5
        bEndpointAddress     0x82  EP 2 IN
        bmAttributes            5
        wMaxPacketSize     0x0400  1x 1024 bytes
        bInterval               1
        bMaxBurst               1
        Mult                    1
)",
       "07 05 82 05 00 04 01 06 30 01 01 00 10", "wBytesPerInterval is not shown; 4096"},
      {"HID and DFU class descriptors as printed",
       R"(        HID Device Descriptor:
          bLength                 9
          bDescriptorType        33
          bcdHID               1.11
          bCountryCode            0 Not supported
          bNumDescriptors         1
          bDescriptorType        34 Report
          wDescriptorLength      33
          Report Descriptors:
            ** UNAVAILABLE **
      Device Firmware Upgrade Interface Descriptor:
        bLength                             9
        bDescriptorType                    33
        bmAttributes                        8
          Will Detach
        wDetachTimeout                    200 milliseconds
        wTransferSize                    4096 bytes
        bcdDFUVersion                   1.10
)",
       "09 21 11 01 00 01 22 21 00 09 21 08 c8 00 00 10 10 01"},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.what);
    // Converted before the parse, because the size goes into the text that is parsed. For the
    // plain interrupt endpoint that is 12 bytes though the text accounts for 7, and those five
    // bytes are what tells the parser of a descriptor lsusb left out.
    const Bytes want = Hex(k.bytes);
    std::string error;
    auto d = ParseLsusb(Block(k.text, want.size()), &error);
    ASSERT_TRUE(d) << error;
    // Keeps begin() + 18 below inside the vector should the conversion come out short.
    ASSERT_GE(d->configuration.size(), 18u);
    EXPECT_EQ(ToHex(Bytes(d->configuration.begin() + 18, d->configuration.end())), ToHex(want));
    ExpectMadeUp(*d, k.filled);
  }
}

// A device that sends no class-specific interrupt endpoint descriptor: its
// wTotalLength counts none, and none is restored.
TEST(LsusbFragments, NoHiddenEndpointWhereTheTotalCountsNone) {
  std::string error;
  // Here the total is 18 + 7 = 25, just what the printed descriptors make, so no bytes are left
  // over for a hidden one.
  auto d = ParseLsusb(Block(kInterruptEndpoint, 7), &error);
  ASSERT_TRUE(d) << error;
  EXPECT_EQ(ToHex(Bytes(d->configuration.begin() + 18, d->configuration.end())),
            "07 05 83 03 10 00 06");
  // A note on string 0, the language list, may come first, since Block's text does not show that
  // string.
  EXPECT_TRUE(d->filled_in.empty() || d->filled_in[0].starts_with("string 0"));
}

// A USB 2.01 or later device has a binary object store; a dump made without
// root does not show it, and a plausible one is made up.
TEST(LsusbCorpus, BosOfADumpWithoutRootIsMadeUp) {
  // Three dumps for the three outcomes: an object store made up, none at all, and one taken from
  // the dump.
  const struct {
    const char* file;
    // A null pointer means that the device's own store is expected without spelling out its bytes.
    const char* bos;  // "" when the device has none
    bool made_up;
  } kCases[] = {
      {"luxvisions-30c9-0122-rgb-ir-uvc15-quirk.lsusb", "05 0f 0c 00 01 07 10 02 00 00 00 00", true},
      {"gembird-1908-2311-usb2-pc-camera.lsusb", "", false},  // USB 2.00
      {"bison-5986-114e-thinkpad-x1-carbon-7.lsusb", nullptr, false},  // its own, shown
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.file);
    std::string error;
    auto d = ParseLsusb(ReadText(std::filesystem::path(VISTREL_CAMERAS_DIR) / k.file), &error);
    ASSERT_TRUE(d) << error;
    // Tests the pointer and not the text: "" is not null, so the camera without a store takes this
    // branch and its empty bytes are compared with "".
    if (k.bos) {
      EXPECT_EQ(ToHex(d->bos), k.bos);
    } else {
      EXPECT_FALSE(d->bos.empty());
    }
    // The note may stand anywhere in filled_in, so the list is searched to its end. It must be
    // absent where the store was shown or the device has none.
    bool noted = false;
    for (const std::string& f : d->filled_in)
      noted = noted || f.starts_with("binary object store: not shown");
    EXPECT_EQ(noted, k.made_up);
  }
}

// Derives a test text from a working one by changing the first place where |from| occurs. A text
// that is not found fails the test; otherwise a case could go on with unchanged input and seem to
// prove something. EXPECT is used since ASSERT cannot return from a function that gives a value.
// The argument is a copy, so the base text can be used again.
std::string Replace(std::string s, const std::string& from, const std::string& to) {
  const size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

// The device descriptor as different dumps print it.
TEST(LsusbFragments, DeviceDescriptorVariants) {
  const std::string base = Block("", 0);
  // What the unchanged text converts to. The final 01 is bNumConfigurations, and the two cases
  // that take this line out of the text still expect it, supplied by the conversion with a note.
  // The two with error text expect the same bytes without a note.
  const std::string plain = "12 01 00 02 ef 02 01 40 34 12 78 56 0a 01 01 02 00 01";
  // Each text differs from the base in the one feature its label names; the last row changes two
  // fields because the unit of MaxPower depends on bcdUSB.
  const struct {
    const char* what;
    std::string text;
    std::string device;
    const char* filled;
  } kCases[] = {
      {"bNumConfigurations anonymised away (--)",
       Replace(base, "  bNumConfigurations      1\n", "  --\n"), plain,
       "removed by the anonymiser"},
      {"bNumConfigurations missing", Replace(base, "  bNumConfigurations      1\n", ""), plain,
       "not shown"},
      {"lsusb's error text spliced into a line",
       Replace(base, "  idProduct          0x5678\n",
               "  idProduct    can't get debug descriptor: Resource temporarily unavailable\n      "
               "0x5678\n"),
       plain, ""},
      {"lsusb's error text on a line of its own",
       Replace(base, "  bNumConfigurations      1\n",
               "  bNumConfigurations      1\ncan't get device qualifier: Resource temporarily "
               "unavailable\n"),
       plain, ""},
      {"a SuperSpeed device's MaxPower in units of 8mA",
       Replace(Replace(base, "  bcdUSB               2.00", "  bcdUSB               3.20"),
               "MaxPower              500mA", "MaxPower              896mA"),
       "12 01 20 03 ef 02 01 40 34 12 78 56 0a 01 01 02 00 01",
       "a USB 2.0 extension without LPM and a SuperSpeed capability"},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.what);
    std::string error;
    auto d = ParseLsusb(k.text, &error);
    ASSERT_TRUE(d) << error;
    EXPECT_EQ(ToHex(d->device), k.device);
    ExpectMadeUp(*d, k.filled);
    // The case is picked by the opening words of its label, so the label and this test have to
    // change together.
    if (std::string(k.what).starts_with("a SuperSpeed")) {
      // 896mA in units of 8mA is 112. In the 2mA units of slower devices it would be 448, which
      // does not fit the one byte of bMaxPower.
      EXPECT_EQ(d->configuration[8], 112);
    }
  }
}

TEST(LsusbFragments, DeviceQualifierAndUnreadableStrings) {
  // Prepares the two ways in which a dump can lack a string: the serial number's index is followed
  // by "(error)", the interface's by nothing.
  std::string text = Replace(Block("", 0), "  iSerial                 0\n",
                             "  iSerial                 3 (error)\n");
  text = Replace(text, "      iInterface              0\n", "      iInterface              4 \n");
  // The qualifier is printed after the configuration, and the status lines after that must not end
  // up in either of them.
  text += R"(Device Qualifier (for other device speed):
  bLength                10
  bDescriptorType         6
  bcdUSB               2.00
  bDeviceClass          239 Miscellaneous Device
  bDeviceSubClass         2
  bDeviceProtocol         1 Interface Association
  bMaxPacketSize0        64
  bNumConfigurations      1
Device Status:     0x0000
  (Bus Powered)
)";
  std::string error;
  auto d = ParseLsusb(text, &error);
  ASSERT_TRUE(d) << error;
  // The last 00 is the qualifier's reserved byte, which has no line in the text but is needed to
  // reach its bLength of 10.
  EXPECT_EQ(ToHex(d->qualifier), "0a 06 00 02 ef 02 01 40 01 00");
  // A serial number is replaced by digits and an interface name by words. The 4 in "Interface 4"
  // is the string's index; the interface itself has number 0.
  EXPECT_EQ(d->strings.at(3), "00000003");
  EXPECT_EQ(d->strings.at(4), "Interface 4");
  std::string filled;
  for (const std::string& f : d->filled_in) filled += f + "\n";
  // The notes keep the two causes apart, "unreadable" for a string whose reading failed and "not
  // shown" for one the dump leaves blank, and both name the field that refers to it.
  EXPECT_NE(filled.find("string 3 (iSerial): unreadable"), std::string::npos) << filled;
  EXPECT_NE(filled.find("string 4 (iInterface): not shown"), std::string::npos) << filled;
}

// What does not convert says which descriptor and why.
TEST(LsusbErrors, NameTheDescriptor) {
  // Most cases start from this real dump and spoil one thing in it, so the complaint can be traced
  // to that one change.
  const std::string gembird = ReadText(std::filesystem::path(VISTREL_CAMERAS_DIR) /
                                       "gembird-1908-2311-usb2-pc-camera.lsusb");
  const std::string frame3 = "        bFrameIndex                         3\n";
  // The cut falls directly behind the bFrameIndex line. By then the frame has bLength,
  // bDescriptorType, bDescriptorSubtype and bFrameIndex, one byte each, which are the 4 bytes the
  // message sets against the announced 34.
  const size_t cut = gembird.find(frame3) + frame3.size();
  // The first two lines of the descriptor at which the second case cuts. As the text ends just
  // before it, each descriptor left is complete, and the loss shows only in the configuration's
  // total: 309 of 341 bytes, 32 too few.
  const std::string still =
      "      VideoStreaming Interface Descriptor:\n        bLength                            10\n";
  // The expected messages lead from the configuration down to the field where they can. In the row
  // with bInterval 300, the value is refused because a one-byte field ends at 255; in the hex row,
  // a first byte of 7 contradicts the 3 bytes printed.
  const struct {
    const char* what;
    std::string text;
    // A part of the message is enough for a match, which leaves out details such as the line
    // number that follows "(line".
    const char* error;
  } kCases[] = {
      {"a block cut inside a descriptor", gembird.substr(0, cut),
       "configuration 1, interface 1 alt 0, VS_FRAME_UNCOMPRESSED #3: bLength is 34 but its fields "
       "make 4 bytes"},
      {"a block cut between descriptors", gembird.substr(0, gembird.find(still)),
       "configuration 1: wTotalLength is 341 but its descriptors make 309 bytes"},
      {"a bLength that does not match",
       Replace(gembird, "        bLength                             6\n",
               "        bLength                             7\n"),
       "VS_COLORFORMAT #1: bLength is 7 but its fields make 6 bytes"},
      {"an unknown field",
       Replace(gembird, frame3, frame3 + "        bFancy                              1\n"),
       "interface 1 alt 0, VS_FRAME_UNCOMPRESSED #3: unknown field bFancy"},
      {"a value too wide for its field",
       Replace(gembird, "        bInterval               5\n",
               "        bInterval             300\n"),
       "interface 0 alt 0, endpoint 0x81: bInterval \"300\" (line"},
      {"a hex descriptor whose length is not its size",
       Block("    ** UNRECOGNIZED:  07 ff 01\n", 3),
       "unrecognised descriptor (hex) #1: its first byte (bLength) is 7 but 3 bytes are printed"},
      {"a GUID that is not one",
       Replace(gembird, "{32595559-0000-0010-8000-00aa00389b71}", "{32595559-0000-0010-8000}"),
       "VS_FORMAT_UNCOMPRESSED #1: guidFormat"},
      {"two devices", gembird + gembird, "a second device begins"},
      {"no device at all", "Bus 001 Device 002: ID 1234:5678\n", "no Device Descriptor"},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.what);
    // Declared anew for each case, so that a message from an earlier one cannot satisfy the
    // search.
    std::string error;
    EXPECT_FALSE(ParseLsusb(k.text, &error));
    EXPECT_NE(error.find(k.error), std::string::npos) << error;
  }
}

TEST(LsusbRaw, StringsAndErrors) {
  // The serial number has index 3 here and the interface below has index 5 in its last byte. The
  // strings given to ReadRaw cover neither, so both have to be made up.
  const Bytes device = Hex("12 01 00 02 ef 02 01 40 34 12 78 56 00 01 01 02 03 01");
  const Bytes config = Hex("09 02 12 00 01 01 00 80 fa 09 04 00 00 00 0e 01 00 05");
  Bytes bin = device;
  bin.insert(bin.end(), config.begin(), config.end());
  std::string error;
  // A strings text has one string per line, the index and the text separated by a tab, with # for
  // comments and LANGID for the language code. The doubled backslash puts a written-out \x01 into
  // the text for ReadRaw to decode, while the last string holds real UTF-8 bytes.
  auto d = ReadRaw(bin, "# comment\n0\tLANGID 0x0409\n1\tMaker\\x01\n2\tCam \xc3\xa9\n", &error);
  ASSERT_TRUE(d) << error;
  EXPECT_EQ(d->strings.at(0), "0x0409");
  // The escape counts as one character: six characters of two bytes and the header make 14, or 0e.
  EXPECT_EQ(ToHex(StringDescriptor(*d, 1)), "0e 03 4d 00 61 00 6b 00 65 00 72 00 01 00");
  // The two UTF-8 bytes c3 a9 become the single character e9 00, so there are five characters and
  // a length of 2 + 10 = 12, or 0c.
  EXPECT_EQ(ToHex(StringDescriptor(*d, 2)), "0c 03 43 00 61 00 6d 00 20 00 e9 00");
  EXPECT_EQ(d->strings.at(3), "00000003");
  EXPECT_EQ(d->strings.at(5), "Interface 5");
  // One note for string 3 and one for string 5. Strings that came with the capture, the language
  // code included, leave none. The size is asserted because the first note is read next.
  ASSERT_EQ(d->filled_in.size(), 2u);
  EXPECT_NE(d->filled_in[0].find("string 3 (iSerial)"), std::string::npos);

  Bytes bad_total = bin;
  // The configuration starts after the 18 bytes of the device descriptor, and its wTotalLength is
  // at 2. The low byte goes from 0x12 to 0x20, so 32 bytes are announced where 18 follow.
  bad_total[18 + 2] = 0x20;
  EXPECT_FALSE(ReadRaw(bad_total, "", &error));
  EXPECT_NE(error.find("configuration 1: wTotalLength is 32 but 18 bytes"), std::string::npos)
      << error;
  Bytes bad_chain = bin;
  // The interface descriptor begins 9 bytes into the configuration. Its bLength of 12 runs past
  // the 9 bytes left, while wTotalLength is still right, so this is found by walking the
  // descriptors. The message counts its offset from the start of the configuration.
  bad_chain[18 + 9] = 12;
  EXPECT_FALSE(ReadRaw(bad_chain, "", &error));
  EXPECT_NE(error.find("configuration 1, descriptor #2 at byte 9: bLength 12"), std::string::npos)
      << error;
  // Without its first byte the data starts with 01 instead of the length 12, so it no longer
  // begins with a device descriptor.
  EXPECT_FALSE(ReadRaw(Bytes(bin.begin() + 1, bin.end()), "", &error));
  EXPECT_NE(error.find("device descriptor"), std::string::npos) << error;
  // The capture itself is good here; the index "one" is not a number, and a bad strings text fails
  // the conversion with its line named.
  EXPECT_FALSE(ReadRaw(bin, "one\tMaker\n", &error));
  EXPECT_NE(error.find("strings, line 1"), std::string::npos) << error;
}

}  // namespace
}  // namespace uvccam
