/*
 * Scans the text once from front to back, with FPos as the read position and FLine as the line
 * count that Next and its helpers share. Next skips blanks and comments, then lets the first
 * character choose between a name, a string, a number and a one-character symbol. Each token
 * carries the line it started on, and a malformed one leaves through Fail as an exception. At the
 * end of the text Next returns an End token, however often it is called.
 */
#include "layout_lexer.h"

#include <cctype>
#include <limits>

#include "registry.h"

namespace {

// The cast matters because the character functions are undefined for negative values, which bytes
// above 0x7F have where char is signed.
bool identStart(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
bool identChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// A string longer than this is not a layout of ours.
constexpr std::size_t kMaxString = 1 << 20;

// Each branch puts the high bits in a lead byte and six bits in each following byte: 0x20AC
// becomes E2 82 AC.
void appendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Bytes outside printable ASCII are shown as decimal codes, so 0xE9 appears as #233.
std::string describe(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u >= 0x20 && u < 0x7F) return std::string("'") + c + "'";
  return "#" + std::to_string(u);
}

}  // namespace

std::string LayoutErrorText(const std::string& layoutName, int line, const std::string& what) {
  return layoutName + " line " + std::to_string(line) + ": " + what;
}

TLayoutLexer::TLayoutLexer(std::string_view text, std::string layoutName)
    : FText(text), FName(std::move(layoutName)) {}

void TLayoutLexer::Fail(int line, const std::string& what) const {
  throw ELayoutError(LayoutErrorText(FName, line, what));
}

void TLayoutLexer::skipBlanks() {
  while (FPos < FText.size()) {
    const char c = FText[FPos];
    if (c == '\n') {
      // Newlines are counted only here, which suffices because no token can span one.
      ++FLine;
      ++FPos;
    } else if (c == ' ' || c == '\t' || c == '\r') {
      ++FPos;
    } else if (c == '/' && FPos + 1 < FText.size() && FText[FPos + 1] == '/') {
      while (FPos < FText.size() && FText[FPos] != '\n') ++FPos;
    } else {
      break;
    }
  }
}

TLayoutToken TLayoutLexer::Next() {
  skipBlanks();
  TLayoutToken t;
  t.Line = FLine;
  if (FPos >= FText.size()) return t;
  const char c = FText[FPos];
  if (identStart(c)) {
    const std::size_t start = FPos;
    for (;;) {
      while (FPos < FText.size() && identChar(FText[FPos])) ++FPos;
      // A dot joins only when a name can start after it. "Font.Height" is one token, while "Font."
      // yields Font and then fails on the dot.
      if (FPos + 1 < FText.size() && FText[FPos] == '.' && identStart(FText[FPos + 1])) {
        ++FPos;
        continue;
      }
      break;
    }
    t.Kind = TTokenKind::Ident;
    t.Text = std::string(FText.substr(start, FPos - start));
    return t;
  }
  if (c == '\'' || c == '#') return string();
  // A sign starts a number only when a decimal digit follows. Otherwise '+' falls through to the
  // symbols, where it joins strings, and a lone '-' is an error.
  if (std::isdigit(static_cast<unsigned char>(c)) || c == '$' ||
      ((c == '-' || c == '+') && FPos + 1 < FText.size() &&
       std::isdigit(static_cast<unsigned char>(FText[FPos + 1]))))
    return number();
  switch (c) {
    case '=':
    case ':':
    case ',':
    case '(':
    case ')':
    case '[':
    case ']':
    case '+':
      ++FPos;
      t.Kind = TTokenKind::Symbol;
      t.Text = std::string(1, c);
      return t;
    default:
      Fail(FLine, "unexpected character " + describe(c));
  }
}

TLayoutToken TLayoutLexer::string() {
  TLayoutToken t;
  t.Kind = TTokenKind::String;
  t.Line = FLine;
  // Each turn takes one quoted or '#' piece, and a blank ends the token: 'a'#13#10'b' is one
  // string of four bytes.
  while (FPos < FText.size()) {
    const char c = FText[FPos];
    if (c == '\'') {
      ++FPos;
      for (;;) {
        if (FPos >= FText.size() || FText[FPos] == '\n' || FText[FPos] == '\r')
          Fail(t.Line, "unterminated string");
        const char d = FText[FPos++];
        if (d == '\'') {
          // Two quotes in a row stand for one quote in the text; a single one closes the piece.
          if (FPos < FText.size() && FText[FPos] == '\'') {
            t.Text += '\'';
            ++FPos;
          } else {
            break;
          }
        } else {
          t.Text += d;
        }
      }
    } else if (c == '#') {
      ++FPos;
      std::uint32_t code = 0;
      std::size_t digits = 0;
      const bool hex = FPos < FText.size() && FText[FPos] == '$';
      if (hex) ++FPos;
      while (FPos < FText.size() && (hex ? std::isxdigit(static_cast<unsigned char>(FText[FPos]))
                                         : std::isdigit(static_cast<unsigned char>(FText[FPos])))) {
        const char d = FText[FPos++];
        const std::uint32_t v = std::isdigit(static_cast<unsigned char>(d))
                                    ? static_cast<std::uint32_t>(d - '0')
                                    : static_cast<std::uint32_t>(std::tolower(d) - 'a' + 10);
        code = code * (hex ? 16 : 10) + v;
        // Testing after every digit keeps the next multiplication within 32 bits, and the digit
        // limit also bounds runs of leading zeros.
        if (++digits > 7 || code > 0x10FFFF) Fail(t.Line, "character code out of range");
      }
      if (digits == 0) Fail(t.Line, "character code expected after '#'");
      // For example, #233 adds the single byte E9, while #256 adds C4 80.
      if (code < 0x100)
        t.Text += static_cast<char>(code);
      else
        appendUtf8(t.Text, code);
    } else {
      break;
    }
    if (t.Text.size() > kMaxString) Fail(t.Line, "string too long");
  }
  return t;
}

TLayoutToken TLayoutLexer::number() {
  TLayoutToken t;
  t.Kind = TTokenKind::Integer;
  t.Line = FLine;
  bool negative = false;
  // Next has checked that a digit follows any sign, so this read stays inside the text and the
  // hexadecimal branch never sees a sign.
  if (FText[FPos] == '-' || FText[FPos] == '+') negative = FText[FPos++] == '-';
  if (FText[FPos] == '$') {
    ++FPos;
    t.Hex = true;
    std::size_t digits = 0;
    std::uint64_t v = 0;
    while (FPos < FText.size() && std::isxdigit(static_cast<unsigned char>(FText[FPos]))) {
      const char d = FText[FPos++];
      v = v * 16 + static_cast<std::uint64_t>(std::isdigit(static_cast<unsigned char>(d))
                                                  ? d - '0'
                                                  : std::tolower(d) - 'a' + 10);
      if (++digits > 8) Fail(t.Line, "hexadecimal number too large");
    }
    if (digits == 0) Fail(t.Line, "hexadecimal digits expected after '$'");
    // Eight hex digits are a 32-bit pattern: $FFFFFFFF is -1.
    t.Value = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
  } else {
    std::uint64_t v = 0;
    while (FPos < FText.size() && std::isdigit(static_cast<unsigned char>(FText[FPos]))) {
      v = v * 10 + static_cast<std::uint64_t>(FText[FPos++] - '0');
      // The limit is far below the 64-bit maximum, so one more digit cannot wrap v before the test
      // runs again, and the negation below always fits.
      if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / 16)
        Fail(t.Line, "integer overflow");
    }
    t.Value = negative ? -static_cast<std::int64_t>(v) : static_cast<std::int64_t>(v);
  }
  // Rejects "12ab" and "1.5" here instead of splitting them into two tokens.
  if (FPos < FText.size() && (identChar(FText[FPos]) || FText[FPos] == '.'))
    Fail(t.Line, "malformed number");
  return t;
}
