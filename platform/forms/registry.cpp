/*
 * Keeps one map of class entries, keyed by lower-cased name, and answers queries about classes and
 * their properties from it. Lookups have the standard classes registered first, while Define
 * writes to the map directly. Bases are linked by name and resolved again at each query. Property
 * lists are rebuilt on each call, and their pointers lead into the entries' OwnProperties, so
 * defining a class again invalidates them.
 */
#include "registry.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

namespace {

std::string lower(const std::string& s) {
  std::string r = s;
  std::transform(r.begin(), r.end(), r.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return r;
}

bool sameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Entries are never removed, so pointers to them stay valid.
std::map<std::string, std::unique_ptr<TClassInfo>>& classes() {
  static std::map<std::string, std::unique_ptr<TClassInfo>> map;
  return map;
}

// Registers the standard classes once, before the first lookup. Lookups made
// while that runs (none are expected) see what is registered so far.
void ensureStandard() {
  static std::once_flag once;
  std::call_once(once, [] { RegisterStandardClasses(); });
}

// Depth of the longest base chain, guarding against cycles.
int depthOf(const TClassInfo& ci) {
  int depth = 0;
  for (const TClassInfo* c = BaseClassInfo(ci); c && depth < 64; c = BaseClassInfo(*c)) ++depth;
  return depth;
}

// A property and whether it is published.
using Entry = std::pair<const TPropInfo*, bool>;

// "Font" stands for "Font" and every "Font.<part>".
bool covers(const std::string& name, const std::string& prop) {
  if (sameName(name, prop)) return true;
  // With name "Font", "Font.Size" has '.' at index 4 and the same first four letters, so it
  // matches; "FontSize" has 'S' there and does not.
  return prop.size() > name.size() && prop[name.size()] == '.' &&
         sameName(name, prop.substr(0, name.size()));
}

// Inherited entries go in first, so own properties can move or replace them. Unpublished ones stay
// listed, because a class further down may publish them.
void collect(const TClassInfo& ci, std::vector<Entry>& out, int guard) {
  const TClassInfo* base = guard < 64 ? BaseClassInfo(ci) : nullptr;
  if (base) collect(*base, out, guard + 1);
  for (const TPropInfo& own : ci.OwnProperties) {
    if (own.Republished) {
      std::vector<Entry> moved;
      for (auto it = out.begin(); it != out.end();) {
        if (covers(own.Name, it->first->Name)) {
          // The flag is set on the pair, not on the shared TPropInfo, so the base class's own list
          // is unaffected.
          moved.emplace_back(it->first, true);
          it = out.erase(it);
        } else {
          ++it;
        }
      }
      out.insert(out.end(), moved.begin(), moved.end());
      continue;
    }
    auto same = std::find_if(out.begin(), out.end(),
                             [&](const Entry& e) { return sameName(e.first->Name, own.Name); });
    if (same != out.end()) out.erase(same);
    // A redeclaration brings its own flag: declared as protected, it hides a property the base had
    // published.
    out.emplace_back(&own, own.Published);
  }
}

}  // namespace

TClassInfo& registry_detail::Define(const std::string& name, const std::string& baseName) {
  auto& slot = classes()[lower(name)];
  // An existing entry is reset in place: pointers to the TClassInfo stay valid, but its earlier
  // properties and hooks are gone.
  if (!slot) slot = std::make_unique<TClassInfo>();
  *slot = TClassInfo{};
  slot->Name = name;
  slot->BaseName = baseName;
  return *slot;
}

const TClassInfo* FindClassInfo(const std::string& name) {
  ensureStandard();
  auto it = classes().find(lower(name));
  return it == classes().end() ? nullptr : it->second.get();
}

const TClassInfo* BaseClassInfo(const TClassInfo& ci) {
  // A class that names itself as base counts as a root. An unregistered base also gives null,
  // which ends the chain there.
  if (ci.BaseName.empty() || sameName(ci.BaseName, ci.Name)) return nullptr;
  return FindClassInfo(ci.BaseName);
}

const TClassInfo* ClassInfoOf(const TObject& obj) {
  ensureStandard();
  const TClassInfo* best = nullptr;
  int bestDepth = -1;
  for (const auto& [key, ci] : classes()) {
    if (!ci->IsInstance || !ci->IsInstance(obj)) continue;
    // Prefer the class that the object names itself, then the most derived.
    if (sameName(ci->Name, obj.ClassName())) return ci.get();
    const int depth = depthOf(*ci);
    // Starting from -1 lets a root class, at depth 0, be chosen. At equal depth the first in key
    // order stays.
    if (depth > bestDepth) {
      best = ci.get();
      bestDepth = depth;
    }
  }
  return best;
}

std::vector<const TPropInfo*> PublishedProperties(const TClassInfo& ci) {
  std::vector<Entry> all;
  collect(ci, all, 0);
  std::vector<const TPropInfo*> out;
  for (const Entry& e : all)
    if (e.second) out.push_back(e.first);
  return out;
}

const TPropInfo* FindPropInfo(const TClassInfo& ci, const std::string& name) {
  // Unpublished names are not found. The pointer outlives the temporary vector, as it refers to
  // the registry's entry.
  for (const TPropInfo* p : PublishedProperties(ci))
    if (sameName(p->Name, name)) return p;
  return nullptr;
}

const TClassInfo* ContainerHooks(const TClassInfo& ci) {
  int guard = 0;
  for (const TClassInfo* c = &ci; c && guard < 64; c = BaseClassInfo(*c), ++guard)
    if (c->Attach) return c;
  return nullptr;
}

bool TPropInfo::IsStored(TObject& obj) const {
  if (Stored) return Stored(obj);
  switch (Kind) {
    case TPropKind::Integer:
    case TPropKind::Boolean:
    case TPropKind::Enum:
    case TPropKind::Set:
      // Without a default the value is always written; with a default of 0, 0 is omitted and 3 is
      // written.
      return !OrdDefault || GetOrd(obj) != *OrdDefault;
    case TPropKind::String:
      return !StrDefault || GetStr(obj) != *StrDefault;
    case TPropKind::Strings: {
      TStringList* list = GetList(obj);
      return list && list->Count() > 0;
    }
    case TPropKind::Resource:
      return GetStr && !GetStr(obj).empty();
    case TPropKind::Reference:
      return GetRef(obj) != nullptr;
    case TPropKind::Event:
      return !GetEventName(obj).empty();
  }
  return false;
}
