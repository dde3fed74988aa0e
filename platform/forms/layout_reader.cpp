/*
 * Turns layout text into live components in two stages. Parser, a recursive-descent parser with
 * one token of lookahead, builds the complete Object tree first, so a syntax error is raised
 * before the root component is touched. Reader then walks that tree depth first, creating
 * components and applying their properties through the class registry, while references to other
 * components wait in a list until all of them exist. Reader also records what it has created and
 * bound, which is what undo takes back.
 */
#include "layout_reader.h"

#include <QFile>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>
#include <memory>
#include <set>
#include <variant>

#include "layout_lexer.h"

namespace {

// ---- The parsed layout ----

struct Value {
  // Tells which of the fields below are meaningful; the others keep their defaults.
  enum Kind { Integer, String, Ident, Set, List } kind = Integer;
  std::int64_t integer = 0;
  bool hex = false;
  std::string text;                // String, Ident
  std::vector<std::string> items;  // Set (identifiers), List (strings)
};

// The name may contain dots, as in "Font.Height", and is looked up whole. The line is kept because
// most errors about a property are found only after parsing.
struct Property {
  std::string name;
  Value value;
  int line = 0;
};

// Declared ahead because an Item can hold a nested Object, which is still incomplete there and so
// has to sit behind a pointer.
struct Object;
using Item = std::variant<Property, std::unique_ptr<Object>>;

struct Object {
  std::string name;
  std::string className;
  int line = 0;
  // Properties and nested objects share one list to keep their order in the text: a property
  // written after a nested object is applied after that object has been built.
  std::vector<Item> items;
};

// Ignores case, so "END" closes an object and "true" is a Boolean. The keywords, identifier values
// and the root's name in references are compared this way.
bool sameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Each parsing method expects its first token in FTok and leaves FTok on the first token after
// what it has read.
class Parser {
 public:
  // Loads the first token, so a malformed start of the text already throws from the constructor.
  Parser(std::string_view text, const std::string& name) : FLex(text, name) { advance(); }

  std::unique_ptr<Object> Layout() {
    if (!isKeyword("object")) FLex.Fail(FTok.Line, "'object' expected");
    auto root = object(1);
    if (FTok.Kind != TTokenKind::End) FLex.Fail(FTok.Line, "text after the final 'end'");
    return root;
  }

 private:
  void advance() { FTok = FLex.Next(); }
  bool isKeyword(const char* word) const {
    return FTok.Kind == TTokenKind::Ident && sameText(FTok.Text, word);
  }
  bool isSymbol(char c) const {
    return FTok.Kind == TTokenKind::Symbol && FTok.Text.size() == 1 && FTok.Text[0] == c;
  }
  // Never returns, which is why value() can end with a call to it.
  [[noreturn]] void expected(const std::string& what) {
    std::string got;
    switch (FTok.Kind) {
      case TTokenKind::End:
        got = "end of text";
        break;
      case TTokenKind::Ident:
        got = "'" + FTok.Text + "'";
        break;
      case TTokenKind::Integer:
        got = "a number";
        break;
      case TTokenKind::String:
        got = "a string";
        break;
      case TTokenKind::Symbol:
        got = "'" + FTok.Text + "'";
        break;
    }
    FLex.Fail(FTok.Line, what + " expected but " + got + " found");
  }
  // The lexer delivers "Font.Height" as one identifier, so dots are refused here for object names,
  // class names and set elements. Property names do not pass through this method and may have
  // them.
  std::string ident(const char* what) {
    if (FTok.Kind != TTokenKind::Ident || FTok.Text.find('.') != std::string::npos) expected(what);
    std::string s = FTok.Text;
    advance();
    return s;
  }

  // At the keyword 'object'.
  std::unique_ptr<Object> object(int depth) {
    // The root has depth 1, so depth 64 is accepted and 65 is refused. Reader recurses over the
    // same tree, so this bounds its stack use as well.
    if (depth > kMaxLayoutDepth) FLex.Fail(FTok.Line, "objects nested too deeply");
    // The root counts too, which leaves room for 9999 nested objects.
    if (++FCount > kMaxLayoutComponents) FLex.Fail(FTok.Line, "too many objects");
    auto obj = std::make_unique<Object>();
    obj->line = FTok.Line;
    advance();
    std::string first = ident("object name");
    // The name is optional. In "object Panel1: TPanel" the first identifier is the name; in
    // "object TPanel" no colon follows, so it is the class.
    if (isSymbol(':')) {
      advance();
      obj->name = std::move(first);
      obj->className = ident("class name");
    } else {
      obj->className = std::move(first);
    }
    for (;;) {
      // The keywords are tested before properties, so no property can be called "end" or "object".
      if (isKeyword("end")) {
        advance();
        return obj;
      }
      if (isKeyword("object")) {
        obj->items.emplace_back(object(depth + 1));
        continue;
      }
      // Tested apart from the property name check below so that a truncated layout gets the more
      // telling message.
      if (FTok.Kind == TTokenKind::End) FLex.Fail(FTok.Line, "'end' missing");
      Property p;
      p.line = FTok.Line;
      if (FTok.Kind != TTokenKind::Ident) expected("property name");
      p.name = FTok.Text;
      advance();
      if (!isSymbol('=')) expected("'='");
      advance();
      p.value = value();
      obj->items.emplace_back(std::move(p));
    }
  }

  Value value() {
    Value v;
    switch (FTok.Kind) {
      case TTokenKind::Integer:
        v.kind = Value::Integer;
        v.integer = FTok.Value;
        v.hex = FTok.Hex;
        advance();
        return v;
      case TTokenKind::String:
        v.kind = Value::String;
        v.text = string();
        return v;
      case TTokenKind::Ident:
        // Without this, a property lacking its value would swallow the "end" of its object, and
        // the error would turn up much later.
        if (isKeyword("object") || isKeyword("end")) expected("value");
        v.kind = Value::Ident;
        v.text = FTok.Text;
        advance();
        return v;
      default:
        break;
    }
    if (isSymbol('[')) {
      v.kind = Value::Set;
      advance();
      // An empty set is allowed, but after a comma the loop demands another element, so "[a,]" is
      // an error.
      if (!isSymbol(']')) {
        for (;;) {
          v.items.push_back(ident("set element"));
          if (isSymbol(']')) break;
          if (!isSymbol(',')) expected("',' or ']'");
          advance();
        }
      }
      advance();
      return v;
    }
    if (isSymbol('(')) {
      v.kind = Value::List;
      advance();
      // List strings are separated by blanks alone, and '+' joins pieces within one item: ('a' 'b'
      // + 'c') gives the two items "a" and "bc".
      while (!isSymbol(')')) {
        if (FTok.Kind != TTokenKind::String) expected("string or ')'");
        v.items.push_back(string());
      }
      advance();
      return v;
    }
    expected("value");
  }

  // A string, with 'a' + 'b' continuations.
  std::string string() {
    std::string s = FTok.Text;
    advance();
    while (isSymbol('+')) {
      advance();
      if (FTok.Kind != TTokenKind::String) expected("string after '+'");
      s += FTok.Text;
      // The lexer limits single tokens only, so the joined length needs its own limit.
      if (s.size() > (1u << 20)) FLex.Fail(FTok.Line, "string too long");
      advance();
    }
    return s;
  }

  TLayoutLexer FLex;
  TLayoutToken FTok;
  int FCount = 0;
};

// ---- Reading into components ----

struct Fixup {
  // Not owned: the component belongs to the form being read. The line and class name are kept for
  // error messages, as the Property is out of reach when the reference is resolved.
  TComponent* component;
  const TPropInfo* prop;
  std::string target;
  int line;
  std::string className;
};

// Serves a single Read. It keeps references to the layout name and the bindings, so both must
// outlive it.
class Reader {
 public:
  Reader(TComponent& root, const std::string& layoutName, const TLayoutBindings& bindings)
      : FRoot(root), FName(layoutName), FBindings(bindings) {}

  void Read(const Object& layout) {
    // Checked before the root is marked as loading, so this failure has nothing to undo.
    const TClassInfo* ci = ClassInfoOf(FRoot);
    if (!ci) fail(layout.line, std::string("class ") + FRoot.ClassName() + " is not registered");
    FRoot.SetLoading(true);
    try {
      guarded(layout.line, [&] {
        if (!layout.name.empty()) FRoot.SetName(layout.name);
      });
      readItems(FRoot, *ci, layout);
      // Must follow readItems, since a reference may name a component that stands later in the
      // text.
      resolveFixups();
      for (const auto& [field, setter] : FBindings.Fields())
        if (!FBound.count(field)) fail(layout.line, "no component for the field '" + field + "'");
    } catch (...) {
      undo();
      FRoot.SetLoading(false);
      throw;
    }
    FRoot.SetLoading(false);
    guarded(layout.line, [&] { FRoot.Loaded(); });
    // Creation order puts a container before its contents. Each component leaves the loading state
    // just before its own Loaded, so those further down the list are still marked as loading at
    // that moment.
    for (const auto& created : FCreated) {
      TComponent* component = created.first;
      component->SetLoading(false);
      guarded(created.second, [component] { component->Loaded(); });
    }
  }

 private:
  [[noreturn]] void fail(int line, const std::string& what) const {
    throw ELayoutError(LayoutErrorText(FName, line, what));
  }

  // Runs |f|, a component's own code (constructor, setter, Loaded). What it
  // raises goes on as it was raised, so the program reports the component's
  // own class and message; the layout's name and line go to standard error
  // for whoever has to find the place.
  template <class Fn>
  void guarded(int line, Fn&& f) {
    try {
      f();
    } catch (const ELayoutError&) {
      // Passed on without a report because its message already names a layout and line. It can
      // come from a fail inside the guarded code, and has to be caught before the wider handlers.
      throw;
    } catch (const Exception& e) {
      report(line, e.Message());
      throw;
    } catch (const std::exception& e) {
      report(line, e.what());
      throw;
    } catch (...) {
      report(line, "exception raised");
      throw;
    }
  }
  void report(int line, const std::string& what) const {
    std::fprintf(stderr, "%s\n", LayoutErrorText(FName, line, what).c_str());
  }

  void readItems(TComponent& obj, const TClassInfo& ci, const Object& layout) {
    // Follows the order of the text; a nested object is finished with all its contents before the
    // next item is handled.
    for (const Item& item : layout.items) {
      if (const auto* p = std::get_if<Property>(&item))
        setProperty(obj, ci, *p);
      else
        createChild(obj, *std::get<std::unique_ptr<Object>>(item));
    }
  }

  void createChild(TComponent& container, const Object& layout) {
    const TClassInfo* ci = FindClassInfo(layout.className);
    if (!ci) fail(layout.line, "unknown class '" + layout.className + "'");
    if (!ci->Create) fail(layout.line, "class '" + ci->Name + "' cannot be created");
    TComponent* child = nullptr;
    // The owner is the root at every nesting depth. The enclosing object comes into play only
    // through Attach below.
    guarded(layout.line, [&] { child = ci->Create(&FRoot); });
    // Recorded before any further step can throw, so that undo finds the component.
    FCreated.emplace_back(child, layout.line);
    child->SetLoading(true);
    guarded(layout.line, [&] { child->SetName(layout.name); });
    // Placing comes before the stored properties, so setters run on a component that already has
    // its container. A class without hooks is left unplaced, and that is no error.
    if (const TClassInfo* hooks = ContainerHooks(*ci)) {
      bool placed = false;
      guarded(layout.line, [&] { placed = hooks->Attach(*child, container); });
      if (!placed)
        fail(layout.line, "'" + describe(layout) + "' cannot be placed in " + describe(container));
    }
    if (!layout.name.empty()) {
      // This lookup is exact, unlike most name comparisons here: a field declared as "Panel1" is
      // not matched by an object named "panel1".
      auto field = FBindings.Fields().find(layout.name);
      if (field != FBindings.Fields().end()) {
        if (!field->second(FRoot, child))
          fail(layout.line, "the field '" + layout.name + "' cannot hold a " + ci->Name);
        // Noted only after the setter has accepted the component; both the check for unfilled
        // fields and undo rely on this set.
        FBound.insert(layout.name);
      }
    }
    readItems(*child, *ci, layout);
  }

  static std::string describe(const Object& layout) {
    return layout.name.empty() ? layout.className : layout.name + ": " + layout.className;
  }
  // Falls back to the component's own ClassName when its class is not registered.
  std::string describe(const TComponent& c) const {
    const TClassInfo* ci = ClassInfoOf(c);
    const std::string cls = ci ? ci->Name : c.ClassName();
    return c.Name().empty() ? cls : "'" + c.Name() + ": " + cls + "'";
  }

  // Both bounds are inclusive. Numbers given for enumerations pass through here too.
  std::int64_t integer(const Property& p, const TPropInfo& info, const std::string& cls) {
    const std::int64_t v = p.value.integer;
    if (v < info.Min || v > info.Max)
      fail(p.line, "value " + std::to_string(v) + " out of range for property '" + info.Name +
                       "' of " + cls);
    return v;
  }

  std::int64_t identValue(const Property& p, const TPropInfo& info, const std::string& ident,
                          const std::string& cls) {
    // A property without a table of identifiers goes straight to the error.
    if (info.Idents)
      for (const auto& [name, value] : *info.Idents)
        if (sameText(name, ident)) return value;
    fail(p.line, "unknown value '" + ident + "' for property '" + info.Name + "' of " + cls);
  }

  [[noreturn]] void wrongValue(const Property& p, const TPropInfo& info, const std::string& cls,
                               const char* wanted) {
    fail(p.line, "property '" + info.Name + "' of " + cls + " wants " + wanted);
  }

  void setProperty(TComponent& obj, const TClassInfo& ci, const Property& p) {
    const TPropInfo* info = FindPropInfo(ci, p.name);
    if (!info) fail(p.line, "unknown property '" + p.name + "' of " + ci.Name);
    const std::string& cls = ci.Name;
    const Value& v = p.value;
    // The property's kind decides which form of value is accepted. The form is checked before the
    // setter runs, so a mismatch never reaches the component.
    switch (info->Kind) {
      case TPropKind::Integer: {
        if (v.kind != Value::Integer) wrongValue(p, *info, cls, "an integer");
        const std::int64_t n = integer(p, *info, cls);
        guarded(p.line, [&] { info->SetOrd(obj, n); });
        return;
      }
      case TPropKind::Boolean: {
        const bool isTrue = v.kind == Value::Ident && sameText(v.text, "True");
        if (!isTrue && !(v.kind == Value::Ident && sameText(v.text, "False")))
          wrongValue(p, *info, cls, "True or False");
        guarded(p.line, [&] { info->SetOrd(obj, isTrue ? 1 : 0); });
        return;
      }
      case TPropKind::String:
        if (v.kind != Value::String) wrongValue(p, *info, cls, "a string");
        guarded(p.line, [&] { info->SetStr(obj, v.text); });
        return;
      case TPropKind::Enum: {
        std::int64_t n = 0;
        // Identifiers are always accepted, while plain numbers need the property's IntegerAllowed
        // flag and must lie within its range.
        if (v.kind == Value::Ident)
          n = identValue(p, *info, v.text, cls);
        else if (v.kind == Value::Integer && info->IntegerAllowed)
          n = integer(p, *info, cls);
        else
          wrongValue(p, *info, cls,
                     info->IntegerAllowed ? "an identifier or integer" : "an identifier");
        guarded(p.line, [&] { info->SetOrd(obj, n); });
        return;
      }
      case TPropKind::Set: {
        if (v.kind != Value::Set) wrongValue(p, *info, cls, "a set");
        std::uint64_t mask = 0;
        for (const std::string& element : v.items) {
          const std::int64_t bit = identValue(p, *info, element, cls);
          // Elements with the values 0 and 2 give the mask 1 | 4 = 5, and repeating one changes
          // nothing. Stopping at bit 62 keeps the mask positive when it becomes a signed number.
          if (bit >= 0 && bit < 63) mask |= std::uint64_t{1} << bit;
        }
        guarded(p.line, [&] { info->SetOrd(obj, static_cast<std::int64_t>(mask)); });
        return;
      }
      case TPropKind::Strings: {
        if (v.kind != Value::List) wrongValue(p, *info, cls, "a list of strings");
        guarded(p.line, [&] {
          // Read the property, then replace the lines of the list it answers.
          TStringList* list = info->GetList(obj);
          if (!list) fail(p.line, "property '" + info->Name + "' of " + cls + " has no list");
          list->Clear();
          for (const std::string& line : v.items) list->Add(line);
        });
        return;
      }
      case TPropKind::Resource: {
        if (v.kind != Value::String) wrongValue(p, *info, cls, "a resource name");
        auto bytes = LayoutResource(v.text);
        // Only a missing resource fails here; an existing but empty one yields an empty vector and
        // goes on to the setter.
        if (!bytes) fail(p.line, "resource '" + v.text + "' not found");
        guarded(p.line, [&] { info->SetResource(obj, v.text, *bytes); });
        return;
      }
      case TPropKind::Reference:
        if (v.kind != Value::Ident) wrongValue(p, *info, cls, "a component name");
        // Only queued, because the target may not exist yet; resolveFixups makes the actual call.
        FFixups.push_back({&obj, info, v.text, p.line, cls});
        return;
      case TPropKind::Event: {
        if (v.kind != Value::Ident) wrongValue(p, *info, cls, "a handler name");
        auto maker = FBindings.Handlers().find(v.text);
        std::any code;
        if (maker != FBindings.Handlers().end()) code = maker->second(FRoot);
        // Covers both a name that was never declared and a maker that found the root to be of
        // another form class.
        if (!code.has_value()) fail(p.line, "unknown handler '" + v.text + "'");
        // The types must be identical, since a std::any converts nothing: a handler taking only a
        // TObject* does not fit an event that also passes coordinates.
        if (code.type() != *info->EventType)
          fail(p.line,
               "handler '" + v.text + "' does not fit event '" + info->Name + "' of " + cls);
        guarded(p.line, [&] { info->SetEvent(obj, v.text, code); });
        return;
      }
    }
  }

  void resolveFixups() {
    for (const Fixup& f : FFixups) {
      // The root is compared by name separately, so a component can refer to the form that is
      // being read.
      TComponent* target =
          sameText(f.target, FRoot.Name()) ? &FRoot : FRoot.FindComponent(f.target);
      if (!target) fail(f.line, "unknown component '" + f.target + "'");
      bool ok = false;
      guarded(f.line, [&] { ok = f.prop->SetRef(*f.component, target); });
      if (!ok)
        fail(f.line, "property '" + f.prop->Name + "' of " + f.className + " cannot refer to " +
                         describe(*target));
    }
  }

  // Clears the bound fields while their components still exist, then deletes in reverse order of
  // creation, so nested components go before the container they were placed in.
  void undo() {
    for (const auto& [field, setter] : FBindings.Fields())
      if (FBound.count(field)) setter(FRoot, nullptr);
    for (auto it = FCreated.rbegin(); it != FCreated.rend(); ++it) delete it->first;
    FCreated.clear();
  }

  TComponent& FRoot;
  const std::string& FName;
  const TLayoutBindings& FBindings;
  std::vector<std::pair<TComponent*, int>> FCreated;
  std::vector<Fixup> FFixups;
  std::set<std::string> FBound;
};

}  // namespace

void ReadLayout(TComponent& root, std::string_view text, const std::string& layoutName,
                const TLayoutBindings& bindings) {
  // The tree holds its own copies of all names and strings, so Reader needs neither the parser nor
  // the text any more.
  std::unique_ptr<Object> layout = Parser(text, layoutName).Layout();
  Reader(root, layoutName, bindings).Read(*layout);
}

void LoadLayout(TComponent& root, const std::string& layoutName, const TLayoutBindings& bindings) {
  QFile file(QString::fromStdString(":/layouts/" + layoutName + ".lfm"));
  if (!file.open(QIODevice::ReadOnly))
    throw ELayoutError(Format("Layout %s not found", layoutName.c_str()));
  // Must stay alive through the call below, because the parser reads the text through a view.
  const QByteArray text = file.readAll();
  ReadLayout(root, std::string_view(text.constData(), static_cast<std::size_t>(text.size())),
             layoutName, bindings);
}

std::optional<std::vector<std::uint8_t>> LayoutResource(const std::string& name) {
  // Such names count as not found before any path is built. The test for ".." is a plain substring
  // search, so "a..b" is refused too.
  if (name.empty() || name.find("..") != std::string::npos || name.front() == '/') return {};
  QFile file(QString::fromStdString(":/resources/" + name));
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = file.readAll();
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}
