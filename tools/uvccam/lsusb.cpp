// lsusb -v prints every descriptor field in the order the device sends them,
// each with its name; the name says the field's width (b 1, w 2, dw 4, bcd 2,
// guid 16, t 3 bytes) but for the few whose width another field gives
// (bmControls by bControlSize). The text is read into descriptors of fields
// first, then written out with what is known of the device so far (which
// interface a descriptor belongs to, the dump's GUID order).
#include "lsusb.h"

#include <linux/usb/ch9.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <set>

namespace uvccam {
namespace {

// One printed line, taken apart by Read and turned into bytes by PutField. An index of -1 means
// the line had none, which PutField relies on to tell a whole bmControls bitmap from one printed
// byte by byte. The line number serves error messages alone.
struct Field {
  std::string name;
  int index = -1;     // "bmaControls( 1)", "tSamFreq[ 0]"
  std::string value;  // the rest of the line
  int line = 0;
};

// The kind decides two things in Write: which output buffer becomes current, and how the bytes are
// made (fields encoded one by one, or hex copied as it stands).
enum class Kind {
  kDevice,
  kConfiguration,
  kAssociation,
  kInterface,
  kEndpoint,
  kClass,  // class-specific, printed with fields under its own heading
  kHex,    // printed as hex only: "** UNRECOGNIZED:", "INTERFACE CLASS:"
  kQualifier,
  kBos,
  kCapability,
};

// A descriptor as printed, before anything is encoded. Read appends later lines to the last node,
// so nodes stay in print order, and Write turns that order into the byte order of the output.
struct Node {
  Kind kind = Kind::kClass;
  std::string heading;  // "VideoControl Interface Descriptor", "** UNRECOGNIZED"
  int line = 0;
  std::vector<Field> fields;
  std::vector<uint8_t> hex;  // the whole descriptor (kHex), or bytes printed after the fields
  bool no_num_configurations = false;  // "--" where bNumConfigurations was
};

// Returns a view into the argument, so the text behind it must outlive the result. The casts
// matter: isspace is undefined for a negative char. A trailing carriage return counts as space and
// goes too.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::string_view FirstToken(std::string_view s) {
  s = Trim(s);
  size_t end = 0;
  while (end < s.size() && !std::isspace(static_cast<unsigned char>(s[end]))) ++end;
  return s.substr(0, end);
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

size_t FindNoCase(std::string_view s, std::string_view what) {
  for (size_t i = 0; i + what.size() <= s.size(); ++i)
    if (StartsWithNoCase(s.substr(i), what)) return i;
  return std::string_view::npos;
}

// Accepts a whole token or nothing: no sign, no trailing unit. The length limits keep v from
// overflowing, as 16 hex digits fill 64 bits exactly and the largest 19-digit decimal is below
// 2^64. A bare "0x" falls through to the decimal branch and fails on the x.
std::optional<uint64_t> ParseNumber(std::string_view t) {
  if (t.empty()) return std::nullopt;
  uint64_t v = 0;
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    t.remove_prefix(2);
    if (t.empty() || t.size() > 16) return std::nullopt;
    for (char c : t) {
      if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
      v = v * 16 +
          static_cast<uint64_t>(std::isdigit(static_cast<unsigned char>(c))
                                    ? c - '0'
                                    : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
    }
    return v;
  }
  if (t.size() > 19) return std::nullopt;
  for (char c : t) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  return v;
}

// Blank text gives an empty vector, not a failure; a caller that needs at least one byte has to
// check for itself, as Read does for hex descriptors.
std::optional<std::vector<uint8_t>> ParseHexBytes(std::string_view s) {
  std::vector<uint8_t> out;
  s = Trim(s);
  while (!s.empty()) {
    std::string_view t = FirstToken(s);
    // Exactly two digits a byte, so run-together hex or a stray word fails instead of being cut
    // down to a byte.
    if (t.size() != 2) return std::nullopt;
    auto v = ParseNumber("0x" + std::string(t));
    if (!v) return std::nullopt;
    out.push_back(static_cast<uint8_t>(*v));
    s = Trim(s.substr(t.size()));
  }
  return out;
}

// lsusb's own complaints ("can't get debug descriptor: Resource temporarily
// unavailable") go to stderr, unbuffered, and so can land in the middle of a
// line of its buffered output; they are taken out with their line end.
std::string WithoutSplicedErrors(std::string_view text) {
  static constexpr std::string_view kStarts[] = {"can't get ", "cannot get ", "cannot read "};
  std::string s(text);
  for (std::string_view start : kStarts) {
    // The search resumes at the same position after an erase, so messages that follow each other
    // directly are removed as well. "bLencan't get debug descriptor: busy" with "gth 9" on the
    // next line becomes "bLength 9".
    for (size_t at = s.find(start); at != std::string::npos; at = s.find(start, at)) {
      size_t colon = s.find_first_of(":,\n", at);
      size_t end = s.find('\n', at);
      // Without a colon or comma before the line end the text does not look like a complaint and
      // is kept. Stepping past it keeps the loop from finding the same place for ever.
      if (colon == std::string::npos || colon == end) {
        at += start.size();
        continue;
      }
      s.erase(at, end == std::string::npos ? std::string::npos : end - at + 1);
    }
  }
  return s;
}

// Tells fields from lsusb's explanations by the first letter: descriptor fields begin in lower
// case, apart from the few listed. A new field that begins with a capital must be added to this
// list as well as to KnownFields, or Read skips its line silently.
bool IsFieldName(std::string_view name) {
  static const std::set<std::string_view> kUpper = {
      "MaxPower", "Mult", "MaxStreams", "CapabilityData", "PlatformCapabilityUUID", "ContainerID"};
  return !name.empty() && (std::islower(static_cast<unsigned char>(name[0])) || kUpper.count(name));
}

// Every field this reader knows; another name is an error, not a guess.
const std::set<std::string_view>& KnownFields() {
  // PutField derives the width from a name's prefix and falls back to one byte. A name added here
  // must therefore fit one of those rules or get its own branch there.
  static const std::set<std::string_view> k = {
      // device, configuration, association, interface, endpoint, qualifier
      "bLength", "bDescriptorType", "bcdUSB", "bDeviceClass", "bDeviceSubClass", "bDeviceProtocol",
      "bMaxPacketSize0", "idVendor", "idProduct", "bcdDevice", "iManufacturer", "iProduct",
      "iSerial", "bNumConfigurations", "wTotalLength", "bNumInterfaces", "bConfigurationValue",
      "iConfiguration", "bmAttributes", "MaxPower", "bFirstInterface", "bInterfaceCount",
      "bFunctionClass", "bFunctionSubClass", "bFunctionProtocol", "iFunction", "bInterfaceNumber",
      "bAlternateSetting", "bNumEndpoints", "bInterfaceClass", "bInterfaceSubClass",
      "bInterfaceProtocol", "iInterface", "bEndpointAddress", "wMaxPacketSize", "bInterval",
      "bRefresh", "bSynchAddress", "bMaxBurst", "MaxStreams", "Mult", "wBytesPerInterval",
      // video control
      "bDescriptorSubtype", "bcdUVC", "dwClockFrequency", "bInCollection", "baInterfaceNr",
      "bTerminalID", "wTerminalType", "bAssocTerminal", "iTerminal", "wObjectiveFocalLengthMin",
      "wObjectiveFocalLengthMax", "wOcularFocalLength", "bControlSize", "bmControls",
      "bmControlsRuntime", "bSourceID", "bUnitID", "bNrInPins", "bNrPins", "baSource", "baSourceID",
      "iSelector", "wMaxMultiplier", "iProcessing", "bmVideoStandards", "guidExtensionCode",
      "bNumControls", "bNumControl", "iExtension", "iEncoding", "wMaxTransferSize",
      // video streaming
      "bNumFormats", "bEndPointAddress", "bmInfo", "bTerminalLink", "bStillCaptureMethod",
      "bTriggerSupport", "bTriggerUsage", "bmaControls", "bFormatIndex", "bNumFrameDescriptors",
      "guidFormat", "bBitsPerPixel", "bDefaultFrameIndex", "bAspectRatioX", "bAspectRatioY",
      "bmInterlaceFlags", "bCopyProtect", "bVariableSize", "bFlags", "bmFlags", "bFrameIndex",
      "bmCapabilities", "wWidth", "wHeight", "dwMinBitRate", "dwMaxBitRate",
      "dwMaxVideoFrameBufferSize", "dwDefaultFrameInterval", "bFrameIntervalType", "dwBytesPerLine",
      "dwFrameInterval", "dwMinFrameInterval", "dwMaxFrameInterval", "dwFrameIntervalStep",
      "bNumImageSizePatterns", "bNumCompressionPatterns", "bCompression", "bColorPrimaries",
      "bTransferCharacteristics", "bMatrixCoefficients", "bDataOffset", "bPacketLength",
      "bStrideLength", "guidStrideFormat", "bFormatType",
      // audio
      "bcdADC", "bNrChannels", "wChannelConfig", "iChannelNames", "iFeature", "bDelay",
      "wFormatTag", "bSubframeSize", "bBitResolution", "bSamFreqType", "tSamFreq", "tLowerSamFreq",
      "tUpperSamFreq", "bLockDelayUnits", "wLockDelay", "wMaxBitRate", "wSamplesPerFrame", "iMixer",
      // HID, DFU
      "bcdHID", "bCountryCode", "bNumDescriptors", "wDescriptorLength", "wDetachTimeout",
      "wTransferSize", "bcdDFUVersion",
      // binary object store
      "bNumDeviceCaps", "bDevCapabilityType", "wSpeedsSupported", "bFunctionalitySupport",
      "bU1DevExitLat", "bU2DevExitLat", "bReserved", "ContainerID", "PlatformCapabilityUUID",
      "CapabilityData"};
  return k;
}

// The first field of that name wins, which matters for repeated ones such as baSourceID. The
// pointer refers into the node and holds while its fields are not changed.
const Field* Find(const Node& n, std::string_view name) {
  for (const Field& f : n.fields)
    if (f.name == name) return &f;
  return nullptr;
}

// Reads just the first token, so "14 Video" gives 14. A missing field and an unreadable one both
// give nullopt, and callers choose their own default.
std::optional<uint64_t> Number(const Node& n, std::string_view name) {
  const Field* f = Find(n, name);
  return f ? ParseNumber(FirstToken(f->value)) : std::nullopt;
}

// "1 (HEADER)" -> "HEADER".
std::string SubtypeName(const Node& n) {
  const Field* f = Find(n, "bDescriptorSubtype");
  if (!f) return "";
  // First opening and last closing parenthesis, so a name that itself contains parentheses stays
  // whole. An empty pair, or "3 (unknown)", falls through to "subtype 3".
  size_t open = f->value.find('('), close = f->value.rfind(')');
  if (open != std::string::npos && close != std::string::npos && close > open + 1) {
    std::string s = f->value.substr(open + 1, close - open - 1);
    if (s != "unknown") return s;
  }
  return "subtype " + std::string(FirstToken(f->value));
}

// A GUID as lsusb prints it, its 16 bytes in print order.
std::optional<std::vector<uint8_t>> GuidDigits(std::string_view v) {
  v = FirstToken(v);
  // 38 characters are 32 hex digits, 4 dashes and 2 braces. Everything after this check counts on
  // that length.
  if (v.size() != 38 || v.front() != '{' || v.back() != '}') return std::nullopt;
  std::string spaced;
  for (size_t i = 1; i + 1 < v.size(); ++i) {
    // Positions of the dashes in the 8-4-4-4-12 layout, counted with the opening brace at 0.
    if (i == 9 || i == 14 || i == 19 || i == 24) {
      if (v[i] != '-') return std::nullopt;
      continue;
    }
    spaced += v[i];
    // A space goes in after every second digit, since ParseHexBytes wants separate pairs. Each
    // finished pair with its space is 3 characters, so a length of 2, 5, 8 and so on marks the end
    // of a pair.
    if (spaced.size() % 3 == 2) spaced += ' ';
  }
  return ParseHexBytes(spaced);
}

// The first three groups of a GUID are little-endian numbers on the wire.
std::vector<uint8_t> MixedToWire(const std::vector<uint8_t>& d) {
  // Needs all 16 bytes, as GuidDigits returns them. The groups of 4, 2 and 2 bytes are reversed
  // one by one and the last 8 bytes keep their order: {32595559-0000-0010-...} becomes 59 55 59 32
  // 00 00 10 00, whose first four bytes spell YUY2 in ASCII.
  std::vector<uint8_t> w = {d[3], d[2], d[1], d[0], d[5], d[4], d[7], d[6]};
  w.insert(w.end(), d.begin() + 8, d.end());
  return w;
}

std::string Lower(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

// GUIDs the anonymiser of the linuxhw/LsUSB reports put in place of well-known
// ones (tests/data/cameras/README.md says how they were recovered).
struct KnownHash {
  std::string_view hash, real, what;
};
// The hashes are in lower case because PutField lowers the printed GUID before comparing. Write
// refers to the second and fourth entries by position as signs of the storage print order, so
// inserting or reordering entries means changing those indices too.
constexpr KnownHash kHashes[] = {
    {"{8ef9c08b-31ca-ce52-fab3-2086e54ad191}", "{32595559-0000-0010-8000-00aa00389b71}", "YUY2"},
    {"{6e201a97-ddd2-26a0-3784-14a3624f1fc1}", "{32595559-0000-0010-8000-00aa00389b71}", "YUY2"},
    {"{4cd8be09-9898-a2dc-0b5a-df866bd84713}", "{00000032-0002-0010-8000-00aa00389b71}",
     "8-bit infrared luma (L8_IR)"},
    {"{23fb201e-c9a5-aa45-7a3a-97f8e7122bd6}", "{00000032-0002-0010-8000-00aa00389b71}",
     "8-bit infrared luma (L8_IR)"},
};
constexpr std::string_view kMsOs20 = "{d8dd60df-4589-4cc7-9cd2-659d9e648a9f}";

// lsusb prints GUIDs in lower case, so one capital digit is enough to tell that a GUID was
// replaced. One that happens to have no letters cannot be told apart this way.
bool HasUpperHex(std::string_view v) {
  return std::any_of(v.begin(), v.end(), [](char c) { return c >= 'A' && c <= 'F'; });
}

// Low byte first, the order USB uses for numbers: 0x0110 with width 2 appends 10 01. Higher bytes
// that do not fit the width are dropped without notice.
void Put(std::vector<uint8_t>& b, uint64_t v, int width) {
  for (int i = 0; i < width; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// One mention of a string index. Several fields may name the same index, and CompleteStrings
// merges them.
struct StringRef {
  uint8_t index;
  std::string role;  // the field that names it
  std::string text;  // as printed; empty when lsusb showed none
};

std::string Placeholder(const std::string& role, uint8_t index) {
  if (role == "iManufacturer") return "Manufacturer";
  if (role == "iProduct") return "USB Camera";
  if (role == "iSerial") {
    char s[16];
    // The index is padded to eight digits, so serial string 3 becomes "00000003".
    std::snprintf(s, sizeof s, "%08u", static_cast<unsigned>(index));
    return s;
  }
  if (role == "iConfiguration") return "Configuration " + std::to_string(index);
  if (role == "iFunction" || role == "iInterface") return "Interface " + std::to_string(index);
  return "String " + std::to_string(index);
}

// Texts for the referenced strings the source did not show.
void CompleteStrings(const std::vector<StringRef>& refs, DeviceDescriptors& d) {
  // All references are gathered before any placeholder is made, so a text shown by a later field
  // still beats an earlier "(error)". emplace keeps the first role and the first reason, and the
  // placeholder and its note are built from those.
  std::map<uint8_t, std::string> first_role;
  std::map<uint8_t, std::string> unshown_why;
  for (const StringRef& r : refs) {
    if (r.index == 0) continue;
    first_role.emplace(r.index, r.role);
    if (r.text.empty() || r.text == "(error)" || r.text == "--") {
      unshown_why.emplace(r.index, r.text.empty()   ? "not shown"
                                   : r.text == "--" ? "anonymised (--)"
                                                    : "unreadable ((error))");
    } else if (!d.strings.count(r.index)) {
      d.strings[r.index] = r.text;
    }
  }
  for (const auto& [index, role] : first_role) {
    // Texts already in d are never replaced, whether they came from the references above or were
    // put there by the caller beforehand.
    if (d.strings.count(index)) continue;
    d.strings[index] = Placeholder(role, index);
    auto why = unshown_why.find(index);
    d.filled_in.push_back("string " + std::to_string(index) + " (" + role + "): " +
                          (why == unshown_why.end() ? std::string("not given") : why->second) +
                          "; placeholder \"" + d.strings[index] + "\"");
  }
  // String 0 is the table of language ids, which a host reads before asking for other strings. It
  // is added only if some descriptor names a string, so a device without strings stays without
  // them.
  if (!first_role.empty() && !d.strings.count(0)) {
    d.strings[0] = "0x0409";
    d.filled_in.push_back("string 0: the language ids are not shown; 0x0409 (English, US) assumed");
  }
}

// Works in two passes: Read collects nodes_, then Write encodes them into out_. Nothing is reset
// between runs, so one object serves one Run. Both passes stop at the first problem, leave its
// text in error_ and return false; the half-built out_ is then not handed out.
class Converter {
 public:
  std::optional<DeviceDescriptors> Run(std::string_view text, std::string* error) {
    if (!Read(text) || !Write()) {
      if (error) *error = error_;
      return std::nullopt;
    }
    return out_;
  }

 private:
  // Returns false so that a caller can record the message and leave in a single return statement.
  bool Fail(const std::string& what) {
    error_ = what;
    return false;
  }

  // Text into nodes.
  bool Read(std::string_view text) {
    std::string cleaned = WithoutSplicedErrors(text);
    std::string_view rest = cleaned;
    int line_no = 0;
    bool seen_bus = false;
    while (!rest.empty()) {
      size_t nl = rest.find('\n');
      std::string_view raw = rest.substr(0, nl);
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
      ++line_no;
      std::string_view s = Trim(raw);
      // Blank lines and lines starting with # are skipped but still counted, so notes can be kept
      // in a saved dump.
      if (s.empty() || s.front() == '#') continue;
      std::string at = " (line " + std::to_string(line_no) + ")";
      // The bus line may come once, before any descriptor. Later on it would start another device,
      // whose descriptors would otherwise be mixed into this one's.
      if (s.starts_with("Bus ") && s.find(": ID ") != std::string_view::npos) {
        if (seen_bus || !nodes_.empty())
          return Fail("a second device begins" + at + ": give one device's block");
        seen_bus = true;
        continue;
      }
      // Reading ends here for good; whatever follows the status is not looked at.
      if (s.starts_with("Device Status:")) break;
      if (s.starts_with("Couldn't open device") || s.starts_with("Negotiated speed:")) continue;
      if (s == "--") {
        if (nodes_.empty() || nodes_.back().kind != Kind::kDevice)
          return Fail("an anonymised line (--) outside the device descriptor" + at);
        // Only remembered here. Write adds the missing byte, because it belongs after the other
        // device fields.
        nodes_.back().no_num_configurations = true;
        continue;
      }
      if (s.starts_with("Warning:")) continue;  // lsusb measuring; the lengths are checked below
      if (s.starts_with("** UNRECOGNIZED:") || s.starts_with("INTERFACE CLASS:")) {
        size_t colon = s.find(':');
        auto bytes = ParseHexBytes(s.substr(colon + 1));
        // An empty list is refused because Write reads the first byte of a hex node as its length
        // without another check.
        if (!bytes || bytes->empty()) return Fail("unreadable hex" + at);
        Node n;
        n.kind = Kind::kHex;
        n.heading = std::string(s.substr(0, colon));
        n.line = line_no;
        n.hex = *bytes;
        nodes_.push_back(std::move(n));
        continue;
      }
      // The subtype message may stand anywhere in the line and in either case, so the colon is
      // looked for from the message on, not from the line's start. The junk line is matched at its
      // beginning only.
      if (size_t p = FindNoCase(s, "invalid desc subtype:");
          p != std::string_view::npos || s.starts_with("junk at descriptor end:")) {
        size_t colon = s.find(':', p == std::string_view::npos ? 0 : p);
        auto bytes = ParseHexBytes(s.substr(colon + 1));
        if (!bytes) return Fail("unreadable hex" + at);
        if (nodes_.empty()) return Fail("hex outside any descriptor" + at);
        // These bytes belong to the descriptor being printed and count towards its bLength. Write
        // appends them after the encoded fields.
        nodes_.back().hex.insert(nodes_.back().hex.end(), bytes->begin(), bytes->end());
        continue;
      }
      if (s.back() == ':') {
        std::string_view h = s.substr(0, s.size() - 1);
        Node n;
        n.heading = std::string(h);
        n.line = line_no;
        // Exact headings are tested before the endings: "Interface Descriptor" also ends in "
        // Descriptor" and would otherwise become a plain class descriptor. A heading that matches
        // nothing opens no node, so field lines under it are added to the descriptor before it.
        if (h == "Device Descriptor")
          n.kind = Kind::kDevice;
        else if (h == "Configuration Descriptor")
          n.kind = Kind::kConfiguration;
        else if (h == "Interface Association")
          n.kind = Kind::kAssociation;
        else if (h == "Interface Descriptor")
          n.kind = Kind::kInterface;
        else if (h == "Endpoint Descriptor")
          n.kind = Kind::kEndpoint;
        else if (h.starts_with("Device Qualifier"))
          n.kind = Kind::kQualifier;
        else if (h == "Binary Object Store Descriptor")
          n.kind = Kind::kBos;
        else if (h.ends_with(" Capability"))
          n.kind = Kind::kCapability;
        else if (h.ends_with(" Descriptor"))
          n.kind = Kind::kClass;
        else
          continue;  // "Report Descriptors:" and the like
        nodes_.push_back(std::move(n));
        continue;
      }
      // A field: a name, perhaps an index, and its value.
      size_t e = 0;
      while (e < s.size() && (std::isalnum(static_cast<unsigned char>(s[e])) || s[e] == '_')) ++e;
      // The name stops at the first character that is not a letter, digit or underscore, which
      // leaves "( 1)" or "[ 0]" in the rest of the line. A line that starts with a symbol gives an
      // empty name and is skipped.
      std::string_view name = s.substr(0, e);
      if (!IsFieldName(name)) continue;  // lsusb's decoding of the field above
      Field f;
      f.name = std::string(name);
      f.line = line_no;
      std::string_view after = s.substr(e);
      // The number may be padded inside its brackets: "tSamFreq[ 0]  48000" gives index 0 and
      // leaves 48000 as the value.
      if (!after.empty() && (after.front() == '(' || after.front() == '[')) {
        size_t close = after.find(after.front() == '(' ? ')' : ']');
        auto idx = close == std::string_view::npos ? std::nullopt
                                                   : ParseNumber(Trim(after.substr(1, close - 1)));
        if (!idx) return Fail("unreadable field index" + at);
        f.index = static_cast<int>(*idx);
        after = after.substr(close + 1);
      }
      // Trimming comes first so that a value starting with "0x " is sure to have a non-blank
      // character further on, which the erase below needs to find.
      f.value = std::string(Trim(after));
      // Old usbutils print some hex bytes as "0x%2x": "0x 9".
      if (f.value.starts_with("0x ")) f.value.erase(2, f.value.find_first_not_of(' ', 2) - 2);
      if (nodes_.empty()) return Fail("field " + f.name + " outside any descriptor" + at);
      nodes_.back().fields.push_back(std::move(f));
    }
    return true;
  }

  // Where a descriptor is, for messages.
  std::string Where() const {
    // An interface number below 0 means the descriptor sits directly under the configuration, so
    // the interface part is left out.
    std::string w = "configuration " + std::to_string(config_value_);
    if (iface_ >= 0) w += ", interface " + std::to_string(iface_) + " alt " + std::to_string(alt_);
    return w;
  }

  // Counts per label, so the first two format descriptors of a kind get #1 and #2. Write clears
  // the counters at the configuration, at each interface descriptor and at the object store, which
  // keeps the numbers local to what Where names.
  std::string Ordinal(const std::string& what) {
    return what + " #" + std::to_string(++ordinals_[what]);
  }

  // Has side effects: Ordinal and the association count move on with each call. Write therefore
  // calls it once per descriptor, after the switch has updated the position, and passes the string
  // along for errors and notes.
  std::string Name(const Node& n) {
    switch (n.kind) {
      case Kind::kDevice:
        return "device descriptor";
      case Kind::kQualifier:
        return "device qualifier";
      case Kind::kBos:
        return "binary object store";
      case Kind::kCapability:
        return "binary object store, " + Ordinal(n.heading);
      case Kind::kConfiguration:
        return Where();
      case Kind::kAssociation:
        return Where() + ", interface association #" + std::to_string(++associations_);
      case Kind::kInterface:
        return Where();
      case Kind::kEndpoint: {
        char ep[8];
        std::snprintf(ep, sizeof ep, "0x%02x",
                      static_cast<unsigned>(Number(n, "bEndpointAddress").value_or(0)));
        return Where() + ", endpoint " + ep;
      }
      case Kind::kHex:
        if (segment_ == Segment::kBos)
          return "binary object store, " + Ordinal("unrecognised capability");
        return Where() + ", " +
               Ordinal(n.heading == "INTERFACE CLASS" ? "class-specific descriptor (hex)"
                                                      : "unrecognised descriptor (hex)");
      case Kind::kClass:
        break;
    }
    std::string prefix;
    if (n.heading == "VideoControl Interface Descriptor")
      prefix = "VC_";
    else if (n.heading == "VideoStreaming Interface Descriptor")
      prefix = "VS_";
    else if (n.heading == "AudioControl Interface Descriptor")
      prefix = "AC_";
    else if (n.heading == "AudioStreaming Interface Descriptor")
      prefix = "AS_";
    else if (n.heading == "VideoControl Endpoint Descriptor")
      prefix = "VC endpoint ";
    else if (n.heading == "AudioStreaming Endpoint Descriptor")
      prefix = "AS endpoint ";
    else
      return Where() + ", " + Ordinal(n.heading);
    // A subtype name that already carries the prefix is not given it twice. "1 (HEADER)" under the
    // VideoControl heading ends up as "VC_HEADER #1".
    std::string sub = SubtypeName(n);
    if (sub.starts_with(prefix)) prefix.clear();
    return Where() + ", " + Ordinal(prefix + (sub.empty() ? "descriptor" : sub));
  }

  // Field |f| of descriptor |n| into |b|.
  bool PutField(const Node& n, const std::string& name, const Field& f, std::vector<uint8_t>& b) {
    std::string at = name + ": " + f.name +
                     (f.index >= 0 ? "(" + std::to_string(f.index) + ")" : "") + " \"" + f.value +
                     "\" (line " + std::to_string(f.line) + ")";
    // Checked before any encoding, because the width is taken from the name and a wrong guess
    // would shift every byte after it.
    if (!KnownFields().count(f.name))
      return Fail(name + ": unknown field " + f.name + " (line " + std::to_string(f.line) + ")");
    std::string_view tok = FirstToken(f.value);
    const std::string& fn = f.name;

    if (fn.starts_with("guid") || fn == "PlatformCapabilityUUID" || fn == "ContainerID") {
      // Braces and dashes are required, in either letter case. The bytes come back in print order
      // and still have to be put in wire order below.
      auto digits = GuidDigits(tok);
      if (!digits) return Fail(at + ": not a GUID");
      std::string lower = Lower(tok);
      for (const KnownHash& h : kHashes) {
        if (lower == h.hash) {
          GuidNote(name, fn, tok,
                   std::string("anonymised; mapped back to ") + std::string(h.what) + " " +
                       std::string(h.real));
          // The replacement is written in the usual GUID notation whatever the order of the dump,
          // so it always goes through MixedToWire and guid_storage_order_ plays no part.
          auto real = GuidDigits(h.real);
          auto w = MixedToWire(*real);
          b.insert(b.end(), w.begin(), w.end());
          return true;
        }
      }
      if (fn == "PlatformCapabilityUUID" && HasUpperHex(tok) && n.fields.size() > 0 &&
          std::count_if(n.fields.begin(), n.fields.end(),
                        [](const Field& x) { return x.name == "CapabilityData"; }) == 8) {
        GuidNote(name, fn, tok,
                 "anonymised; its 8 bytes of data are a Microsoft OS 2.0 descriptor set's, so the "
                 "Microsoft OS 2.0 platform UUID " +
                     std::string(kMsOs20));
        auto w = MixedToWire(*GuidDigits(kMsOs20));
        b.insert(b.end(), w.begin(), w.end());
        return true;
      }
      if (HasUpperHex(tok))
        GuidNote(name, fn, tok,
                 "anonymised in the dump (lsusb prints lower case); the real GUID is lost, the "
                 "printed one is kept");
      // The order found in Write applies to every remaining GUID of the dump.
      // {59555932-0000-1000-...} from a storage-order dump is copied as is, and
      // {32595559-0000-0010-...} from the other sort is swapped; both give 59 55 59 32 00 00 10
      // 00.
      std::vector<uint8_t> w = guid_storage_order_ ? *digits : MixedToWire(*digits);
      b.insert(b.end(), w.begin(), w.end());
      return true;
    }

    if (fn.starts_with("bcd")) {
      size_t dot = tok.find('.');
      std::optional<uint64_t> hi, lo;
      if (dot != std::string_view::npos && tok.size() - dot - 1 == 2) {
        // Each half is read as hex because BCD digits sit in their own nibbles: "1.10" gives 0x01
        // and 0x10, then 0x0110, stored as 10 01. Exactly two digits after the dot are required,
        // so "1.1" is an error instead of being taken as 1.01.
        hi = ParseNumber("0x" + std::string(tok.substr(0, dot)));
        lo = ParseNumber("0x" + std::string(tok.substr(dot + 1)));
      }
      if (!hi || !lo || *hi > 0xff) return Fail(at + ": not a version number");
      Put(b, (*hi << 8) | *lo, 2);
      return true;
    }

    if (fn == "dwClockFrequency") {
      std::string t(tok);
      uint64_t hz = 0;
      if (t.ends_with("MHz")) {
        char* end = nullptr;
        double mhz = std::strtod(t.c_str(), &end);
        // strtod must stop exactly where "MHz" begins, or there was junk in between. The upper
        // limit is the largest 32-bit number of hertz.
        if (end != t.c_str() + t.size() - 3 || mhz < 0 || mhz > 4294.967295)
          return Fail(at + ": not a frequency");
        // Rounded, since a decimal fraction times a million can land just below the whole number
        // and would lose a hertz if cut off. "48.000000MHz" gives 48000000.
        hz = static_cast<uint64_t>(std::llround(mhz * 1e6));
      } else if (auto v = ParseNumber(tok)) {
        hz = *v;
      } else {
        return Fail(at + ": not a frequency");
      }
      Put(b, hz, 4);
      return true;
    }

    if (fn == "MaxPower") {
      std::string t(tok);
      if (t.ends_with("mA")) t.resize(t.size() - 2);
      auto ma = ParseNumber(t);
      // The descriptor holds a count of units, not milliamperes: "500mA" is stored as 250 in units
      // of 2, and "896mA" as 112 in units of 8 for SuperSpeed. A value that is not a whole number
      // of units is refused.
      const uint64_t unit = superspeed_ ? 8 : 2;
      if (!ma || *ma % unit || *ma / unit > 0xff)
        return Fail(at + ": not a power in units of " + std::to_string(unit) + "mA");
      Put(b, *ma / unit, 1);
      return true;
    }

    auto v = ParseNumber(tok);
    if (!v) return Fail(at + ": not a number");

    // Names starting with i are string indexes, except idVendor and idProduct. The words after the
    // number are the string as lsusb showed it. Index 0 means no string and is not recorded; a
    // value above 255 skips this and is refused by the width check below.
    if (fn.starts_with("i") && !fn.starts_with("id") && *v <= 0xff) {
      std::string_view text = Trim(std::string_view(f.value).substr(tok.size()));
      if (*v) strings_.push_back({static_cast<uint8_t>(*v), fn, std::string(text)});
    }

    // One byte unless a rule below says otherwise, which covers the b and i fields, most bitmaps
    // and CapabilityData.
    int width = 1;
    if (fn == "bmControls" || fn == "bmControlsRuntime") {
      // With an index the line is a single byte of the bitmap and keeps width 1. Without one it is
      // the whole bitmap, whose width only bControlSize gives, so that field has to come earlier
      // in the same descriptor.
      if (f.index < 0) {
        if (control_size_ < 0) return Fail(at + ": no bControlSize before it");
        width = control_size_;
      }
    } else if (fn == "bmaControls") {
      if (control_size_ < 0) return Fail(at + ": no bControlSize before it");
      width = control_size_;
      // A streaming header's: lsusb prints the first byte of each.
      if (n.heading == "VideoStreaming Interface Descriptor" && width > 1 && *v <= 0xff) {
        // With bControlSize 3 and a value of 0x04 this writes 04 00 00. The zeros keep the
        // descriptor's length right, and the note is made once per descriptor however many entries
        // it has.
        Put(b, *v, 1);
        Put(b, 0, width - 1);
        if (!bma_noted_) {
          out_.filled_in.push_back(
              name + ": lsusb shows only the first byte of each bmaControls; the other " +
              std::to_string(width - 1) + " set to 0");
          bma_noted_ = true;
        }
        return true;
      }
    } else if (fn == "bmAttributes" && n.heading == "USB 2.0 Extension Device Capability") {
      // Four bytes here, though bmAttributes is a single byte in configuration and endpoint
      // descriptors; hence the test on the heading.
      width = 4;
    } else if (fn == "bU2DevExitLat") {
      // Two bytes despite the b in its name, unlike bU1DevExitLat.
      width = 2;
    } else if (fn.starts_with("dw")) {
      width = 4;
    } else if (fn.starts_with("id") || fn.starts_with("w")) {
      width = 2;
    } else if (fn.starts_with("t")) {
      width = 3;
    }
    // 300 in a one-byte field leaves 1 after the shift and is refused instead of being cut to 44.
    // The first test keeps the shift below 64 bits, beyond which it is undefined.
    if (width < 8 && *v >> (8 * width))
      return Fail(at + ": does not fit in " + std::to_string(width) + " byte(s)");
    if (fn == "bControlSize") control_size_ = static_cast<int>(*v);
    Put(b, *v, width);
    return true;
  }

  void GuidNote(const std::string& name, const std::string& field, std::string_view value,
                const std::string& what) {
    out_.filled_in.push_back(name + ": " + field + " " + std::string(value) + " " + what);
  }

  // The output buffer now being filled. It changes only at a device, configuration, qualifier or
  // object store heading; other descriptors go wherever the last of these pointed.
  enum class Segment { kNone, kDevice, kConfiguration, kQualifier, kBos };

  // Null until the first such heading, which lets Write reject a descriptor that comes too early.
  std::vector<uint8_t>* Target() {
    switch (segment_) {
      case Segment::kDevice:
        return &out_.device;
      case Segment::kConfiguration:
        return &out_.configuration;
      case Segment::kQualifier:
        return &out_.qualifier;
      case Segment::kBos:
        return &out_.bos;
      case Segment::kNone:
        break;
    }
    return nullptr;
  }

  // Encodes the nodes in order, checks each descriptor against its bLength and the totals at the
  // end, and adds what lsusb leaves out. Each addition that is a guess goes into filled_in.
  bool Write() {
    // The dump's GUID order: old usbutils print the 16 bytes as they are stored.
    for (const Node& n : nodes_) {
      // This needs a pass of its own: extension unit GUIDs are printed before the streaming
      // formats that give the order away. A standard format GUID ends in
      // -0000-0010-8000-00aa00389b71}; printed as stored, its third group reads 1000 instead.
      if (const Field* f = Find(n, "guidFormat")) {
        std::string g = Lower(FirstToken(f->value));
        if (g.ends_with("-0000-1000-8000-00aa00389b71}") || g == kHashes[1].hash ||
            g == kHashes[3].hash)
          guid_storage_order_ = true;
      }
    }
    bool seen_device = false, seen_config = false;
    int configs = 0;
    const Node* config_node = nullptr;
    const Node* bos_node = nullptr;
    std::vector<size_t> hidden;  // offsets of the restored VideoControl endpoint descriptors
    for (size_t i = 0; i < nodes_.size(); ++i) {
      const Node& n = nodes_[i];
      switch (n.kind) {
        case Kind::kDevice:
          if (seen_device)
            return Fail("a second device descriptor (line " + std::to_string(n.line) + ")");
          seen_device = true;
          segment_ = Segment::kDevice;
          // lsusb prints a SuperSpeed device's MaxPower in units of 8mA.
          if (const Field* f = Find(n, "bcdUSB")) {
            // Only the part before the dot counts: "3.20" gives 3 and so SuperSpeed, "2.10" gives
            // 2. It has to be known before the configuration's MaxPower is encoded.
            std::string_view v = FirstToken(f->value);
            superspeed_ = v.find('.') != std::string_view::npos &&
                          ParseNumber(v.substr(0, v.find('.'))).value_or(0) >= 3;
          }
          break;
        case Kind::kConfiguration:
          // There is a single configuration buffer, and wTotalLength is checked against the whole
          // of it, so a second one cannot be appended.
          if (++configs > 1)
            return Fail("a second configuration (line " + std::to_string(n.line) +
                        "): only one is supported");
          seen_config = true;
          segment_ = Segment::kConfiguration;
          config_value_ = static_cast<int>(Number(n, "bConfigurationValue").value_or(1));
          config_node = &n;
          // Back to the configuration level, so descriptors printed before the first interface are
          // not named after an old one.
          iface_ = alt_ = -1;
          ordinals_.clear();
          break;
        case Kind::kInterface:
          iface_ = static_cast<int>(Number(n, "bInterfaceNumber").value_or(0));
          alt_ = static_cast<int>(Number(n, "bAlternateSetting").value_or(0));
          // Class and subclass stay in force for the endpoints that follow; they decide whether an
          // interrupt endpoint gets its class-specific descriptor restored.
          iface_class_ = static_cast<int>(Number(n, "bInterfaceClass").value_or(0));
          iface_subclass_ = static_cast<int>(Number(n, "bInterfaceSubClass").value_or(0));
          ordinals_.clear();
          break;
        case Kind::kAssociation:
          // It opens the next function: named within the configuration.
          iface_ = alt_ = -1;
          break;
        case Kind::kQualifier:
          segment_ = Segment::kQualifier;
          break;
        case Kind::kBos:
          segment_ = Segment::kBos;
          bos_node = &n;
          ordinals_.clear();
          break;
        default:
          break;
      }
      // Taken after the switch, so that a heading which opens a segment is itself written into the
      // new buffer.
      std::vector<uint8_t>* target = Target();
      const std::string name = Name(n);
      if (!target)
        return Fail(name + " before the device descriptor (line " + std::to_string(n.line) + ")");
      if (segment_ == Segment::kDevice && n.kind != Kind::kDevice)
        return Fail(name + " inside the device descriptor (line " + std::to_string(n.line) + ")");

      std::vector<uint8_t> b;
      if (n.kind == Kind::kHex) {
        b = n.hex;
        // A hex descriptor has no fields to check, so its own length byte is the test: 05 25 03 10
        // 00 passes with 5 bytes, and one cut off by a line break does not.
        if (b[0] != b.size())
          return Fail(name + ": its first byte (bLength) is " + std::to_string(b[0]) + " but " +
                      std::to_string(b.size()) + " bytes are printed (line " +
                      std::to_string(n.line) + ")");
        target->insert(target->end(), b.begin(), b.end());
        continue;
      }
      if (n.fields.empty() || n.fields[0].name != "bLength")
        return Fail(name + ": does not begin with bLength (line " + std::to_string(n.line) + ")");
      // Forgotten for each descriptor, so a bitmap can never take its width from the bControlSize
      // of an earlier one.
      control_size_ = -1;
      bma_noted_ = false;
      std::optional<uint64_t> burst, comp_attrs, per_interval;
      for (const Field& f : n.fields) {
        // lsusb prints these under the endpoint, but they belong to a separate companion
        // descriptor. Keeping them out of b is what lets the endpoint match its own bLength.
        if (n.kind == Kind::kEndpoint && (f.name == "bMaxBurst" || f.name == "MaxStreams" ||
                                          f.name == "Mult" || f.name == "wBytesPerInterval")) {
          auto v = ParseNumber(FirstToken(f.value));
          if (!v)
            return Fail(name + ": " + f.name + " \"" + f.value + "\" is not a number (line " +
                        std::to_string(f.line) + ")");
          if (f.name == "bMaxBurst")
            burst = v;
          else if (f.name == "Mult")
            comp_attrs = v;
          else if (f.name == "MaxStreams") {
            // lsusb prints the number of streams while the descriptor stores its base-2 logarithm.
            // 16 gives 4; 12 also stops at 4, but 16 is not 12, so it is refused.
            uint64_t log = 0;
            while ((uint64_t{1} << log) < *v) ++log;
            if ((uint64_t{1} << log) != *v)
              return Fail(name + ": MaxStreams " + f.value + " is not a power of two");
            comp_attrs = log;
          } else
            per_interval = v;
          continue;
        }
        if (n.kind == Kind::kDevice && f.name == "bNumConfigurations" && n.no_num_configurations)
          return Fail(name + ": bNumConfigurations both given and anonymised");
        if (!PutField(n, name, f, b)) return false;
      }
      b.insert(b.end(), n.hex.begin(), n.hex.end());
      if (n.kind == Kind::kDevice && !Find(n, "bNumConfigurations")) {
        // bNumConfigurations is the last byte of a device descriptor, so appending it here puts it
        // in its place. The value 1 agrees with the rule that only one configuration is accepted.
        b.push_back(1);
        out_.filled_in.push_back(
            name + ": bNumConfigurations " +
            std::string(n.no_num_configurations ? "removed by the anonymiser (--)" : "not shown") +
            "; 1, the one configuration the dump shows");
      }
      const uint64_t declared = Number(n, "bLength").value_or(0);
      if (n.kind == Kind::kQualifier && declared == 10 && b.size() == 9)
        b.push_back(0);  // bReserved
      // UVC 1.0's processing unit has no bmVideoStandards; lsusb prints the
      // byte after the unit (the next descriptor's bLength) as one.
      if (n.heading == "VideoControl Interface Descriptor" && SubtypeName(n) == "PROCESSING_UNIT" &&
          control_size_ >= 0 && declared == static_cast<uint64_t>(9 + control_size_) &&
          b.size() == declared + 1 && Find(n, "bmVideoStandards"))
        b.pop_back();
      // Comes after the corrections above. A UVC 1.0 processing unit with bControlSize 2 declares
      // 9 + 2 = 11 bytes but prints 12, and has lost the extra one by now. Any difference left
      // means a missing or misread field, and going on would misplace the rest.
      if (b.size() != declared)
        return Fail(name + ": bLength is " + std::to_string(declared) + " but its fields make " +
                    std::to_string(b.size()) + " bytes (line " + std::to_string(n.line) + ")");
      target->insert(target->end(), b.begin(), b.end());

      if (n.kind == Kind::kEndpoint) {
        const uint64_t attrs = Number(n, "bmAttributes").value_or(0);
        // Bits 0 to 10 hold the packet size and the bits above them the extra transactions per
        // microframe: 0x1400 gives 1024.
        const uint64_t mps = Number(n, "wMaxPacketSize").value_or(0) & 0x7ff;
        // Without bMaxBurst no companion is written. With it, the companion goes directly behind
        // its endpoint, which is where USB requires it.
        if (burst) {
          const uint64_t type = attrs & 3;
          const uint64_t ca = comp_attrs.value_or(0);
          if (!per_interval) {
            // Type 1 is isochronous and type 3 interrupt. For an isochronous endpoint with Mult 2,
            // bMaxBurst 15 and 1024-byte packets this is 3 * 16 * 1024 = 49152. Bulk and control
            // endpoints reserve no bandwidth and get 0.
            per_interval = type == 1   ? ((ca & 3) + 1) * (*burst + 1) * mps
                           : type == 3 ? (*burst + 1) * mps
                                       : 0;
            out_.filled_in.push_back(
                name + ": the SuperSpeed companion's wBytesPerInterval is not shown; " +
                std::to_string(*per_interval) +
                (type == 1 || type == 3 ? " (a full burst of full packets)" : " (not periodic)"));
          }
          // Tested before the narrowing casts below, which would quietly drop the upper bits.
          if (*burst > 0xff || ca > 0xff || *per_interval > 0xffff)
            return Fail(name + ": SuperSpeed companion values out of range");
          // Length 6 and type 0x30, the endpoint companion; wBytesPerInterval follows as the last
          // two bytes.
          std::vector<uint8_t> c = {6, 0x30, static_cast<uint8_t>(*burst),
                                    static_cast<uint8_t>(ca)};
          Put(c, *per_interval, 2);
          target->insert(target->end(), c.begin(), c.end());
        }
        // The class-specific interrupt endpoint lsusb does not print.
        const bool next_is_cs =
            i + 1 < nodes_.size() && nodes_[i + 1].heading == "VideoControl Endpoint Descriptor";
        // Class 14 with subclass 1 is a VideoControl interface, and attribute bits of 3 mean an
        // interrupt endpoint. If the dump does print the class-specific descriptor as the next
        // node, nothing is added.
        if (iface_class_ == 14 && iface_subclass_ == 1 && (attrs & 3) == 3 && !next_is_cs &&
            segment_ == Segment::kConfiguration) {
          // The offset is taken before the insertion, so the five bytes can be found again and
          // removed if wTotalLength shows that the device has none. For a 16-byte endpoint they
          // are 05 25 03 10 00.
          hidden.push_back(target->size());
          std::vector<uint8_t> c = {5, 0x25, 3};
          Put(c, mps, 2);
          target->insert(target->end(), c.begin(), c.end());
          out_.filled_in.push_back(
              name +
              ": its class-specific interrupt endpoint descriptor (05 25 03) is not "
              "printed by this lsusb; restored with wMaxTransferSize " +
              std::to_string(mps) + " (the endpoint's wMaxPacketSize)");
        }
      }
    }
    if (!seen_device) return Fail("no Device Descriptor in the text");
    if (!seen_config) return Fail("no Configuration Descriptor in the text");
    // The device's own total is the final word on whether descriptors are missing. config_node is
    // set together with seen_config, so it is not null here.
    const uint64_t total = Number(*config_node, "wTotalLength").value_or(0);
    if (total != out_.configuration.size()) {
      // If the configuration came to 505 bytes with one restored descriptor and wTotalLength says
      // 500, the restoring was wrong and is undone. It is all or none. Removal runs from the last
      // offset to the first, because each erase moves the bytes behind it.
      if (!hidden.empty() && out_.configuration.size() - 5 * hidden.size() == total) {
        // The device has none: its wTotalLength counts none.
        for (auto it = hidden.rbegin(); it != hidden.rend(); ++it)
          out_.configuration.erase(
              out_.configuration.begin() + static_cast<std::ptrdiff_t>(*it),
              out_.configuration.begin() + static_cast<std::ptrdiff_t>(*it) + 5);
        // Drops the notes on the removed descriptors. It recognises them by this text, so it must
        // stay the same as in the note written above.
        std::erase_if(out_.filled_in, [](const std::string& f) {
          return f.find("(05 25 03)") != std::string::npos;
        });
      } else {
        std::string hint = hidden.empty() ? ""
                                          : " (with " + std::to_string(hidden.size()) +
                                                " restored 5-byte interrupt endpoint descriptors)";
        return Fail("configuration " + std::to_string(config_value_) + ": wTotalLength is " +
                    std::to_string(total) + " but its descriptors make " +
                    std::to_string(out_.configuration.size()) + " bytes" + hint +
                    ": the block is cut short or a descriptor is missing");
      }
    }
    if (bos_node) {
      const uint64_t bos_total = Number(*bos_node, "wTotalLength").value_or(0);
      // The header and its capabilities share this buffer, so its size has to equal the total the
      // header declares.
      if (bos_total != out_.bos.size())
        return Fail("binary object store: wTotalLength is " + std::to_string(bos_total) +
                    " but its capabilities make " + std::to_string(out_.bos.size()) + " bytes");
    } else if (out_.device.size() >= 4 && (out_.device[2] | (out_.device[3] << 8)) >= 0x0201) {
      // A device of USB 2.01 or later has one; lsusb shows it only to root.
      const bool super = out_.device[3] >= 3;
      // A 5-byte header with one capability, then the 7-byte USB 2.0 extension with no attribute
      // set. The two bytes of the total stay 0 until the size is known.
      out_.bos = {5, USB_DT_BOS, 0, 0, 1, 7, USB_DT_DEVICE_CAPABILITY, USB_CAP_TYPE_EXT, 0, 0, 0, 0};
      if (super) {
        // SuperSpeed: full, high and super speed; exit latencies of 10 and 2047 µs.
        const uint8_t ss[] = {10, USB_DT_DEVICE_CAPABILITY, USB_SS_CAP_TYPE, 0, 0x0e, 0, 1, 10, 0xff, 7};
        out_.bos.insert(out_.bos.end(), std::begin(ss), std::end(ss));
        out_.bos[4] = 2;
      }
      // The total is 5 + 7 = 12 bytes, or 22 with the SuperSpeed capability, so the low byte is
      // enough and the high one stays 0.
      out_.bos[2] = static_cast<uint8_t>(out_.bos.size());
      out_.filled_in.push_back(std::string("binary object store: not shown (a dump without root); ") +
                               "a USB 2.0 extension without LPM" +
                               (super ? " and a SuperSpeed capability" : "") + " assumed");
    }
    // Runs last, because the string references are collected by PutField while the descriptors are
    // encoded.
    CompleteStrings(strings_, out_);
    return true;
  }

  // Not changed once Read is done; Write keeps pointers into it for the configuration and the
  // object store.
  std::vector<Node> nodes_;
  DeviceDescriptors out_;
  std::vector<StringRef> strings_;
  std::string error_;
  Segment segment_ = Segment::kNone;
  // Where the descriptor now being written belongs. -1 means outside any interface.
  int config_value_ = 1, iface_ = -1, alt_ = -1, iface_class_ = -1, iface_subclass_ = -1;
  int control_size_ = -1;
  bool bma_noted_ = false;
  bool guid_storage_order_ = false;
  bool superspeed_ = false;
  int associations_ = 0;
  std::map<std::string, int> ordinals_;
};

}  // namespace

// Each call gets a fresh Converter, so no state carries over. error may be null and is written
// only on failure.
std::optional<DeviceDescriptors> ParseLsusb(std::string_view text, std::string* error) {
  return Converter().Run(text, error);
}

}  // namespace uvccam

namespace uvccam {
namespace {

// The strings the descriptors name: the standard ones, and a video
// function's terminals and units.
std::vector<StringRef> ReferencedStrings(std::span<const uint8_t> device,
                                         std::span<const uint8_t> config) {
  std::vector<StringRef> refs;
  auto add = [&](uint8_t index, const char* role) {
    if (index) refs.push_back({index, role, ""});
  };
  add(device[14], "iManufacturer");
  add(device[15], "iProduct");
  add(device[16], "iSerial");
  int cls = -1, sub = -1;
  // Steps from descriptor to descriptor by their length bytes. A length of 0 would never advance
  // and one too large would run off the end, so the configuration must have been checked first, as
  // ReadRaw does.
  for (size_t i = 0; i < config.size(); i += config[i]) {
    std::span<const uint8_t> b = config.subspan(i, config[i]);
    const size_t n = b.size();
    if (b[1] == 2 && n >= 7) add(b[6], "iConfiguration");
    if (b[1] == 11 && n >= 8) add(b[7], "iFunction");
    if (b[1] == 4 && n >= 9) {
      cls = b[5];
      sub = b[6];
      add(b[8], "iInterface");
    }
    // The subtype numbers below have these meanings only within a VideoControl interface; a
    // streaming interface uses the same numbers for other descriptors. That is why the class of
    // the last interface seen is remembered.
    if (b[1] != 0x24 || cls != 14 || sub != 1 || n < 4) continue;
    switch (b[2]) {
      case 2:
        if (n >= 8) add(b[7], "iTerminal");
        break;
      case 3:
        if (n >= 9) add(b[8], "iTerminal");
        break;
      case 4:
        // The list of sources before it varies in length, but the string index is the last byte.
        add(b[n - 1], "iSelector");
        break;
      case 5:
        // The index follows the control bitmap, whose size is in b[7]: with 2 control bytes it is
        // b[10]. The last byte will not do here, because later UVC versions put bmVideoStandards
        // after it.
        if (n >= 9 && 8u + b[7] < n) add(b[8 + b[7]], "iProcessing");
        break;
      case 6:
        // Two variable parts, the source list and the control bitmap, come before it; the last
        // byte is found without measuring either.
        add(b[n - 1], "iExtension");
        break;
      case 7:
        if (n >= 6) add(b[5], "iEncoding");
        break;
      default:
        break;
    }
  }
  return refs;
}

// Turns \xHH into the character with that code, written in UTF-8: \xe9 becomes the bytes c3 a9.
// Anything that is not a backslash, an x and two hex digits is copied as it stands.
std::string Unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x') {
      if (auto v = ParseNumber("0x" + std::string(s.substr(i + 2, 2)))) {
        // A code point below 0x100, in UTF-8.
        if (*v < 0x80) {
          out += static_cast<char>(*v);
        } else {
          out += static_cast<char>(0xc0 | (*v >> 6));
          out += static_cast<char>(0x80 | (*v & 0x3f));
        }
        // Three here and one from the loop step over the four characters of the escape.
        i += 3;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

}  // namespace

// Takes a device descriptor directly followed by one configuration, and a text with one string per
// line. All lengths are checked before anything walks the bytes, and strings not given get
// placeholders. The qualifier and the object store are not touched.
std::optional<DeviceDescriptors> ReadRaw(std::span<const uint8_t> bin, std::string_view strings,
                                         std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<DeviceDescriptors> {
    if (error) *error = why;
    return std::nullopt;
  };
  if (bin.size() < 18 || bin[0] != 18 || bin[1] != 1)
    return fail("device descriptor: the file does not begin with an 18-byte device descriptor");
  DeviceDescriptors d;
  d.device.assign(bin.begin(), bin.begin() + 18);
  std::span<const uint8_t> config = bin.subspan(18);
  if (config.size() < 9 || config[0] != 9 || config[1] != 2)
    return fail("configuration: no 9-byte configuration descriptor after the device descriptor");
  const std::string where = "configuration " + std::to_string(config[5]);
  const size_t total = config[2] | config[3] << 8;
  // Must match exactly, so both a short file and one with something after the configuration are
  // refused.
  if (total != config.size())
    return fail(where + ": wTotalLength is " + std::to_string(total) + " but " +
                std::to_string(config.size()) + " bytes follow the device descriptor");
  for (size_t i = 0, k = 1; i < config.size(); i += config[i], ++k) {
    // Two bytes is the least a descriptor can have, its length and its type. The check also rules
    // out 0, on which this loop and the one in ReferencedStrings would never end.
    if (config[i] < 2 || i + config[i] > config.size())
      return fail(where + ", descriptor #" + std::to_string(k) + " at byte " + std::to_string(i) +
                  ": bLength " + std::to_string(config[i]) + " runs past the configuration's end");
  }
  d.configuration.assign(config.begin(), config.end());

  int line_no = 0;
  while (!strings.empty()) {
    size_t nl = strings.find('\n');
    std::string_view line = strings.substr(0, nl);
    strings = nl == std::string_view::npos ? std::string_view() : strings.substr(nl + 1);
    ++line_no;
    // Only the line end is removed. The text itself is not trimmed, so blanks at either end of a
    // string are kept.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (Trim(line).empty() || Trim(line).front() == '#') continue;
    // The first tab separates; later ones are part of the text.
    size_t tab = line.find('\t');
    auto index =
        tab == std::string_view::npos ? std::nullopt : ParseNumber(Trim(line.substr(0, tab)));
    if (!index || *index > 0xff)
      return fail("strings, line " + std::to_string(line_no) + ": not INDEX<TAB>TEXT");
    std::string_view text = line.substr(tab + 1);
    // String 0 is a list of language ids and not text. "LANGID 0x0409" is stored as "0x0409", the
    // form StringDescriptor reads back. The 0x is required, so a decimal number is not mistaken
    // for an id.
    if (*index == 0) {
      std::string ids;
      for (std::string_view t = Trim(text); !t.empty(); t = Trim(t.substr(FirstToken(t).size()))) {
        std::string_view tok = FirstToken(t);
        if (tok == "LANGID") continue;
        auto id = ParseNumber(tok);
        if (!id || *id > 0xffff || !tok.starts_with("0x"))
          return fail("strings, line " + std::to_string(line_no) +
                      ": not a language id: " + std::string(tok));
        ids += (ids.empty() ? "" : " ") + std::string(tok);
      }
      d.strings[0] = ids;
    } else {
      // A later line with the same index replaces the earlier one.
      d.strings[static_cast<uint8_t>(*index)] = Unescape(text);
    }
  }
  // After the loop, so that placeholders go only to indexes the text left out.
  CompleteStrings(ReferencedStrings(d.device, d.configuration), d);
  return d;
}

// Builds the descriptor a device returns for this index: the length, type 3, then 16-bit units low
// byte first. "A" gives 04 03 41 00. An index without a string gives an empty vector, which no
// real descriptor can be.
std::vector<uint8_t> StringDescriptor(const DeviceDescriptors& d, uint8_t index) {
  auto it = d.strings.find(index);
  if (it == d.strings.end()) return {};
  std::vector<uint16_t> units;
  const std::string& s = it->second;
  if (index == 0) {
    for (std::string_view t = Trim(s); !t.empty(); t = Trim(t.substr(FirstToken(t).size())))
      if (auto id = ParseNumber(FirstToken(t))) units.push_back(static_cast<uint16_t>(*id));
  } else {
    for (size_t i = 0; i < s.size();) {
      // Unsigned, so that the comparisons with lead bytes work where char is signed.
      const auto c = static_cast<unsigned char>(s[i]);
      uint32_t cp = c;
      size_t len = 1;
      // The lead byte tells the length, and the longest form is tested first because each test
      // accepts the larger values too. c3 a9 gives (3 << 6) | 0x29 = 0xe9. A sequence cut off by
      // the end of the text is not read past it; its lead byte is taken alone.
      if (c >= 0xf0 && i + 3 < s.size()) {
        cp = (c & 0x07u) << 18 | (s[i + 1] & 0x3fu) << 12 | (s[i + 2] & 0x3fu) << 6 |
             (s[i + 3] & 0x3fu);
        len = 4;
      } else if (c >= 0xe0 && i + 2 < s.size()) {
        cp = (c & 0x0fu) << 12 | (s[i + 1] & 0x3fu) << 6 | (s[i + 2] & 0x3fu);
        len = 3;
      } else if (c >= 0xc0 && i + 1 < s.size()) {
        cp = (c & 0x1fu) << 6 | (s[i + 1] & 0x3fu);
        len = 2;
      }
      i += len;
      if (cp >= 0x10000) {
        // Beyond 16 bits UTF-16 needs a surrogate pair. For 0x1f600 the remainder is 0xf600, whose
        // upper bits make d83d and whose lower ten make de00.
        units.push_back(static_cast<uint16_t>(0xd800 + ((cp - 0x10000) >> 10)));
        units.push_back(static_cast<uint16_t>(0xdc00 + ((cp - 0x10000) & 0x3ff)));
      } else {
        units.push_back(static_cast<uint16_t>(cp));
      }
    }
  }
  // 126 units make 2 + 252 = 254 bytes; one more would need 256.
  if (units.size() > 126) units.resize(126);  // bLength is one byte
  std::vector<uint8_t> out = {static_cast<uint8_t>(2 + 2 * units.size()), 3};
  for (uint16_t u : units) Put(out, u, 2);
  return out;
}

}  // namespace uvccam
