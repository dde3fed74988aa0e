/*
 * Turns a root component and the components it owns into layout text. Write first files the owned
 * components under the objects that hold them; writeObject then walks that tree from the root,
 * appending an object's header, stored properties, children and closing end. All text gathers in
 * FOut, so the order of calls is the order of the output. A failed class lookup or too deep a
 * nesting raises ELayoutError, and the caller gets no partial text.
 */
#include "layout_writer.h"

#include <map>
#include <set>
#include <vector>

#include "registry.h"

// The flag quoted tells whether a quote is open, so that a run of text shares one pair: a,
// newline, b becomes 'a'#10'b'.
std::string LayoutStringLiteral(const std::string& s) {
  if (s.empty()) return "''";
  std::string out;
  bool quoted = false;
  for (const char c : s) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and would be
    // taken for control characters.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) {
      if (quoted) out += '\'';
      quoted = false;
      out += '#' + std::to_string(u);
    } else {
      if (!quoted) out += '\'';
      quoted = true;
      out += c;
      if (c == '\'') out += '\'';
    }
  }
  if (quoted) out += '\'';
  return out;
}

namespace {

class Writer {
 public:
  explicit Writer(TComponent& root) : FRoot(root) {}

  std::string Write() {
    const TClassInfo* rootInfo = classOf(FRoot);  // checked first
    // Each owned component goes into the object that holds it, when that is
    // one of the form's own; otherwise into the root.
    std::set<TComponent*> owned;
    // Filled before the second loop, because a container may come later in the component list than
    // what it holds.
    for (int i = 0; i < FRoot.ComponentCount(); ++i) owned.insert(FRoot.Components(i));
    for (int i = 0; i < FRoot.ComponentCount(); ++i) {
      TComponent* c = FRoot.Components(i);
      TComponent* container = nullptr;
      if (const TClassInfo* hooks = ContainerHooks(*classOf(*c)))
        container = hooks->ContainerOf ? hooks->ContainerOf(*c) : nullptr;
      // A container outside the form is not written, so children filed under it would be lost. The
      // root is not in owned either, so its direct children take this path too.
      if (!container || !owned.count(container) || container == c) container = &FRoot;
      FChildren[container].push_back(c);
    }
    writeObject(FRoot, *rootInfo, FRoot.ClassName(), 0);
    return FOut;
  }

 private:
  // A nested component is written under its own class name, which must be
  // registered; the root may be of any class derived from a registered one.
  const TClassInfo* classOf(TComponent& c) {
    const TClassInfo* ci = &c == &FRoot ? ClassInfoOf(c) : FindClassInfo(c.ClassName());
    if (ci && !ci->IsInstance(c)) ci = nullptr;
    if (!ci)
      throw ELayoutError(
          Format("Cannot write %s: class %s is not registered", c.Name().c_str(), c.ClassName()));
    return ci;
  }

  void writeObject(TComponent& obj, const TClassInfo& ci, const std::string& className, int depth) {
    if (depth > 64) throw ELayoutError("Cannot write a layout nested this deeply");
    const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
    FOut += indent + "object ";
    if (!obj.Name().empty()) FOut += obj.Name() + ": ";
    FOut += className + "\n";
    for (const TPropInfo* p : PublishedProperties(ci)) {
      if (!p->IsStored(obj)) continue;
      FOut += indent + "  " + p->Name + " = ";
      writeValue(obj, *p, indent + "  ");
      FOut += "\n";
    }
    // Looking up a leaf adds an empty list. std::map keeps references to its other entries valid,
    // so the loops further up survive the recursion.
    for (TComponent* child : FChildren[&obj]) {
      const TClassInfo* childInfo = classOf(*child);
      writeObject(*child, *childInfo, childInfo->Name, depth + 1);
    }
    FOut += indent + "end\n";
  }

  // The first matching name wins; a value without a name is written as a number.
  static std::string identOf(const TPropInfo& p, std::int64_t v) {
    if (p.Idents)
      for (const auto& [name, value] : *p.Idents)
        if (value == v) return name;
    return std::to_string(v);
  }

  void writeValue(TComponent& obj, const TPropInfo& p, const std::string& indent) {
    switch (p.Kind) {
      case TPropKind::Integer:
        FOut += std::to_string(p.GetOrd(obj));
        return;
      case TPropKind::Boolean:
        FOut += p.GetOrd(obj) ? "True" : "False";
        return;
      case TPropKind::Enum:
        FOut += identOf(p, p.GetOrd(obj));
        return;
      case TPropKind::Set: {
        const auto mask = static_cast<std::uint64_t>(p.GetOrd(obj));
        std::string items;
        // A set's identifiers hold bit positions, not masks: mask 5 lists the names whose values
        // are 0 and 2.
        for (int bit = 0; bit < 63; ++bit) {
          if (!(mask & (std::uint64_t{1} << bit))) continue;
          for (const auto& [name, value] : *p.Idents)
            if (value == bit) {
              if (!items.empty()) items += ", ";
              items += name;
              break;
            }
        }
        FOut += "[" + items + "]";
        return;
      }
      case TPropKind::String:
      case TPropKind::Resource:
        FOut += LayoutStringLiteral(p.GetStr(obj));
        return;
      case TPropKind::Strings: {
        FOut += "(";
        for (const std::string& line : p.GetList(obj)->Items())
          FOut += "\n" + indent + "  " + LayoutStringLiteral(line);
        FOut += ")";
        return;
      }
      case TPropKind::Reference: {
        TComponent* target = p.GetRef(obj);
        FOut += target->Name();
        return;
      }
      case TPropKind::Event:
        FOut += p.GetEventName(obj);
        return;
    }
  }

  TComponent& FRoot;
  std::map<TComponent*, std::vector<TComponent*>> FChildren;
  std::string FOut;
};

}  // namespace

std::string WriteLayout(TComponent& root) {
  return Writer(root).Write();
}
