// Splits the text of a stored layout into tokens.
//
//   identifiers   letters, digits and '_', not starting with a digit; dots
//                 join parts of one name ("Font.Height")
//   integers      123, -11, +5, $FF (hex, at most 8 digits: a 32-bit pattern)
//   strings       'it''s' and #NN character codes, glued together ('a'#13#10'b');
//                 codes up to 255 are single bytes, higher ones UTF-8
//   symbols       = : , ( ) [ ] +
//   comments      // to the end of the line
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

enum class TTokenKind { End, Ident, Integer, String, Symbol };

struct TLayoutToken {
  TTokenKind Kind = TTokenKind::End;
  std::string Text;        // Ident: the name; String: the decoded bytes; Symbol: the char
  std::int64_t Value = 0;  // Integer
  bool Hex = false;        // Integer written as $hex
  int Line = 1;
};

class TLayoutLexer {
 public:
  // |layoutName| prefixes error messages.
  TLayoutLexer(std::string_view text, std::string layoutName);
  // The next token; raises ELayoutError on a malformed one.
  TLayoutToken Next();
  int Line() const { return FLine; }
  const std::string& LayoutName() const { return FName; }
  [[noreturn]] void Fail(int line, const std::string& what) const;

 private:
  void skipBlanks();
  TLayoutToken string();
  TLayoutToken number();
  std::string_view FText;
  std::string FName;
  std::size_t FPos = 0;
  int FLine = 1;
};

// The message prefix of errors: "<layout> line <n>: ".
std::string LayoutErrorText(const std::string& layoutName, int line, const std::string& what);
