// The class registry of stored layouts: which component classes a layout may
// create, and the published properties of each class.
//
// A class is registered once, by name, with the name of its base class. Its
// published properties are its base's properties followed by its own, in the
// order of registration; a property registered again under a base's name
// takes the base's place (it moves to the derived class's position).
//
// Registering a component class, typically at namespace scope in the .cpp
// that defines the class's constructor (so the registration is linked in
// whenever the class is). The base may be registered later; it is looked up
// when the properties are first needed.
//
//   namespace {
//   const bool kRegistered = [] {
//     RegisterClass<TVideo>("TVideo", "TWinControl")
//         .Strings("InstalledDrivers", &TVideo::GetInstalledDrivers,
//                  &TVideo::SetInstalledDrivers)
//         .Integer("DrvCount", &TVideo::DrvCount, &TVideo::SetDriverCount, 0)
//         .Integer("DrvIndex", &TVideo::DrvIndex, &TVideo::SetDriverIndex, 0)
//         .Boolean("AutoSize", &TVideo::AutoSize, &TVideo::SetAutoSize, false)
//         .Publish({"Align", "Anchors", "OnResize", "OnClick", "OnDblClick"});
//     return true;
//   }();
//   }  // namespace
//
// Getters and setters are member function pointers or any callables taking
// the object (T&) first; a setter lambda for a number takes std::int64_t. The
// last argument of Integer/Boolean/Enum/Set/String is the stored default: the
// writer omits the property while its value equals it; pass kAlwaysStored to
// write it whatever its value, or follow the property with StoredWhen(pred).
// A property registered again in a derived class (e.g. TVideo's own Enabled)
// replaces the base's. Protected() declares a property without publishing it;
// derived classes publish it with Publish("Name") ("Font" covers "Font.*").
// The base classes declare as protected what most controls publish (Align,
// Anchors, AutoSize, Caption, Color, Enabled, Font.*, ParentColor,
// ParentFont, Visible, TabOrder, TabStop, OnClick, OnDblClick, OnResize) and
// publish only Tag, Left, Top, Width and Height.
//
// Events are TEvent<A...> handlers (void Handler(A...), TNotifyEvent for the
// plain void Handler(TObject* Sender)); a layout binds a form's method of the
// event's own signature by name (Bindings::Handler in layout_reader.h).
//
// Kinds of stored values:
//   Integer   Left = 261, Color = $00FF00          (32-bit signed; $hex is a bit pattern)
//   Boolean   AutoSize = True
//   String    Caption = 'It'#39's'
//   Enum      Align = alClient                     (identifiers of a table; see Ident())
//   Set       Anchors = [akLeft, akTop]            (identifiers naming bit positions)
//   Strings   Lines.Strings = ('one' 'two')        (read: the getter's list is cleared, then
//                                                   the stored lines are appended)
//   Resource  Picture.Resource = 'about.bmp'       (the bytes of ":/resources/about.bmp")
//   Reference Menu = MainMenu1                     (resolved once every component exists)
//   Event     OnClick = Button1Click               (a handler of the form, by method name)
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "classes.h"

// A layout that cannot be read or written. The message names the layout and
// the line: "Unit1 line 12: unknown property 'Colour' of TPanel".
VISTREL_EXCEPTION(ELayoutError, EFilerError);

enum class TPropKind { Integer, Boolean, String, Enum, Set, Strings, Resource, Reference, Event };

// Identifier <-> value table of an Enum property, or identifier <-> bit
// position of a Set property.
using TIdentTable = std::vector<std::pair<std::string, std::int64_t>>;
using TIdentMap = std::shared_ptr<const TIdentTable>;
inline TIdentMap Ident(TIdentTable table) {
  return std::make_shared<const TIdentTable>(std::move(table));
}

// Marks a property as written whatever its value.
inline constexpr std::nullopt_t kAlwaysStored = std::nullopt;

// One published property, with its accessors erased to TObject&.
struct TPropInfo {
  std::string Name;
  TPropKind Kind = TPropKind::Integer;

  // Integer, Boolean, Enum, Set: the value as a number (Set: a bit mask).
  std::function<std::int64_t(TObject&)> GetOrd;
  std::function<void(TObject&, std::int64_t)> SetOrd;
  std::optional<std::int64_t> OrdDefault;
  std::int64_t Min = std::numeric_limits<std::int32_t>::min();
  std::int64_t Max = std::numeric_limits<std::int32_t>::max();
  TIdentMap Idents;             // Enum and Set
  bool IntegerAllowed = false;  // Enum: a plain integer is accepted too (colours)

  // String; Resource (the name of the resource the value came from).
  std::function<std::string(TObject&)> GetStr;
  std::function<void(TObject&, const std::string&)> SetStr;
  std::optional<std::string> StrDefault;

  // Strings: the list that reading clears and fills.
  std::function<TStringList*(TObject&)> GetList;

  // Resource: the resource's name and bytes.
  std::function<void(TObject&, const std::string&, const std::vector<std::uint8_t>&)> SetResource;

  // Reference: answers false when the component is of the wrong class.
  std::function<TComponent*(TObject&)> GetRef;
  std::function<bool(TObject&, TComponent*)> SetRef;

  // Event: the handler's type (typeid of its std::function), the bound
  // handler's method name, and the setter, given a std::any holding a
  // std::function of that type.
  const std::type_info* EventType = nullptr;
  std::function<std::string(TObject&)> GetEventName;
  std::function<void(TObject&, const std::string&, const std::any&)> SetEvent;

  // Publish(): a base property listed again at the derived class's position.
  bool Republished = false;
  // Declared but not published (Protected()): a derived class publishes it
  // with Publish().
  bool Published = true;
  // Replaces the default rule when set (StoredWhen()).
  std::function<bool(TObject&)> Stored;

  // Whether the writer writes the property of |obj|.
  bool IsStored(TObject& obj) const;
};

// A registered class.
struct TClassInfo {
  std::string Name;
  std::string BaseName;
  // Creates a component with |owner|; empty for classes a layout cannot create.
  std::function<TComponent*(TComponent* owner)> Create;
  // Whether |obj| is an instance of this class (or derived from it).
  std::function<bool(const TObject&)> IsInstance;
  // Places a new component in the object that encloses it in the layout;
  // answers false when it cannot go there. Empty: the component has no
  // container (non-visual components). Inherited by derived classes.
  std::function<bool(TComponent& child, TComponent& container)> Attach;
  // The component that holds |obj| (its parent control, its menu), or null.
  std::function<TComponent*(TComponent& obj)> ContainerOf;
  std::vector<TPropInfo> OwnProperties;
};

// The registered class named |name| (case-insensitive), or null.
const TClassInfo* FindClassInfo(const std::string& name);
// The most derived registered class that |obj| is an instance of, or null.
const TClassInfo* ClassInfoOf(const TObject& obj);
// The base class of |ci|, or null.
const TClassInfo* BaseClassInfo(const TClassInfo& ci);
// All published properties of |ci|: the base's, then its own.
std::vector<const TPropInfo*> PublishedProperties(const TClassInfo& ci);
// The published property |name| of |ci| (case-insensitive), or null.
const TPropInfo* FindPropInfo(const TClassInfo& ci, const std::string& name);
// The attach/container hooks that apply to |ci| (its own or the nearest base's).
const TClassInfo* ContainerHooks(const TClassInfo& ci);

// Registers the library's own control classes (published_controls.cpp). The
// registry calls it before the first lookup.
void RegisterStandardClasses();

namespace registry_detail {
// Adds or resets the class entry and answers it; the builder fills it in.
TClassInfo& Define(const std::string& name, const std::string& baseName);

template <class R, class F, class T>
R Get(const F& f, TObject& o) {
  return static_cast<R>(std::invoke(f, static_cast<T&>(o)));
}
}  // namespace registry_detail

// Fills in one class's registration. Each method adds one published property
// and answers the builder, so registrations chain.
template <class T>
class TClassBuilder {
 public:
  explicit TClassBuilder(TClassInfo& ci) : FInfo(&ci) {}

  template <class G, class S>
  TClassBuilder& Integer(const std::string& name, G get, S set,
                         std::optional<std::int64_t> def = kAlwaysStored) {
    TPropInfo& p = add(name, TPropKind::Integer);
    setOrd(p, get, set);
    p.OrdDefault = def;
    return *this;
  }

  template <class G, class S>
  TClassBuilder& Boolean(const std::string& name, G get, S set,
                         std::optional<bool> def = kAlwaysStored) {
    TPropInfo& p = add(name, TPropKind::Boolean);
    setOrd(p, get, set);
    p.Min = 0;
    p.Max = 1;
    if (def) p.OrdDefault = *def ? 1 : 0;
    return *this;
  }

  template <class G, class S>
  TClassBuilder& String(const std::string& name, G get, S set,
                        std::optional<std::string> def = std::string()) {
    TPropInfo& p = add(name, TPropKind::String);
    p.GetStr = [get](TObject& o) { return std::string(std::invoke(get, static_cast<T&>(o))); };
    p.SetStr = [set](TObject& o, const std::string& v) { std::invoke(set, static_cast<T&>(o), v); };
    p.StrDefault = std::move(def);
    return *this;
  }

  // An enumeration (or any value with named constants). |integers|: a value
  // without a name is written, and may be read, as a plain integer.
  template <class G, class S, class D = std::nullopt_t>
  TClassBuilder& Enum(const std::string& name, G get, S set, TIdentMap idents,
                      D def = kAlwaysStored, bool integers = false) {
    TPropInfo& p = add(name, TPropKind::Enum);
    setOrd(p, get, set);
    p.Idents = std::move(idents);
    p.IntegerAllowed = integers;
    if constexpr (!std::is_same_v<D, std::nullopt_t>) p.OrdDefault = toOrd(def);
    return *this;
  }

  // A set stored as a bit mask: bit n is set when the identifier whose value
  // is n is in the set.
  template <class G, class S, class D = std::nullopt_t>
  TClassBuilder& Set(const std::string& name, G get, S set, TIdentMap bits, D def = kAlwaysStored) {
    TPropInfo& p = add(name, TPropKind::Set);
    setOrd(p, get, set);
    p.Idents = std::move(bits);
    p.Min = 0;
    p.Max = std::numeric_limits<std::int64_t>::max();
    if constexpr (!std::is_same_v<D, std::nullopt_t>) p.OrdDefault = toOrd(def);
    return *this;
  }

  // A string list, stored as "<name>.Strings". Reading calls |get| and
  // replaces the lines of the list it answers; |set| is not called by the
  // reader (the list object is the component's own).
  template <class G>
  TClassBuilder& Strings(const std::string& name, G get) {
    TPropInfo& p = add(name + ".Strings", TPropKind::Strings);
    p.GetList = [get](TObject& o) -> TStringList* {
      return toList(std::invoke(get, static_cast<T&>(o)));
    };
    return *this;
  }
  template <class G, class S>
  TClassBuilder& Strings(const std::string& name, G get, S /*set*/) {
    return Strings(name, get);
  }

  // A resource reference: |set| gets the resource's name and bytes, |getName|
  // answers the name to write back (empty: not written).
  template <class G, class S>
  TClassBuilder& Resource(const std::string& name, G getName, S set) {
    TPropInfo& p = add(name, TPropKind::Resource);
    p.GetStr = [getName](TObject& o) {
      return std::string(std::invoke(getName, static_cast<T&>(o)));
    };
    p.SetResource = [set](TObject& o, const std::string& res,
                          const std::vector<std::uint8_t>& bytes) {
      std::invoke(set, static_cast<T&>(o), res, bytes);
    };
    return *this;
  }

  // A reference to another component of the form, of class C (or derived).
  template <class C, class G, class S>
  TClassBuilder& Reference(const std::string& name, G get, S set) {
    TPropInfo& p = add(name, TPropKind::Reference);
    p.GetRef = [get](TObject& o) -> TComponent* { return std::invoke(get, static_cast<T&>(o)); };
    p.SetRef = [set](TObject& o, TComponent* c) {
      C* typed = dynamic_cast<C*>(c);
      if (c && !typed) return false;
      std::invoke(set, static_cast<T&>(o), typed);
      return true;
    };
    return *this;
  }

  // An event bound to a handler of the form; written by its MethodName. |get|
  // answers a TEvent<A...> (or a reference to one), |set| takes one.
  template <class G, class S>
  TClassBuilder& Event(const std::string& name, G get, S set) {
    using E = std::remove_cvref_t<std::invoke_result_t<G, T&>>;
    return EventOf<typename E::Function>(
        name, [get](T& o) { return std::string(std::invoke(get, o).MethodName); },
        [set](T& o, const std::string& method, typename E::Function code) {
          E e;
          e.Code = std::move(code);
          e.MethodName = method;
          std::invoke(set, o, e);
        });
  }

  // An event whose handler is held in a form of the component's own (a
  // program-wide slot, a plain function pointer): |getName| answers the
  // bound method's name (empty: none), |set| gets the method name and the
  // handler as std::function F.
  template <class F, class G, class S>
  TClassBuilder& EventOf(const std::string& name, G getName, S set) {
    TPropInfo& p = add(name, TPropKind::Event);
    p.EventType = &typeid(F);
    p.GetEventName = [getName](TObject& o) {
      return std::string(std::invoke(getName, static_cast<T&>(o)));
    };
    p.SetEvent = [set](TObject& o, const std::string& method, const std::any& code) {
      std::invoke(set, static_cast<T&>(o), method, std::any_cast<const F&>(code));
    };
    return *this;
  }

  // Publishes a base class's property at this position (moving it there when
  // the base published it already). "Font" also publishes "Font.Name" etc.
  TClassBuilder& Publish(const std::string& name) {
    add(name, TPropKind::Integer).Republished = true;
    return *this;
  }
  TClassBuilder& Publish(std::initializer_list<const char*> names) {
    for (const char* name : names) Publish(name);
    return *this;
  }

  // Marks the property registered last as declared but not published: only
  // derived classes that Publish() it store it.
  TClassBuilder& Protected() {
    FInfo->OwnProperties.back().Published = false;
    return *this;
  }
  // The property registered last is written when |pred| answers true (in
  // place of its default rule), e.g. Color only while ParentColor is false.
  template <class P>
  TClassBuilder& StoredWhen(P pred) {
    FInfo->OwnProperties.back().Stored = [pred](TObject& o) {
      return static_cast<bool>(std::invoke(pred, static_cast<T&>(o)));
    };
    return *this;
  }

  // How a component of this class goes into the object that encloses it in a
  // layout (e.g. SetParent), and how the writer finds that object again.
  template <class A, class C>
  TClassBuilder& Container(A attach, C containerOf) {
    FInfo->Attach = [attach](TComponent& child, TComponent& container) -> bool {
      return std::invoke(attach, static_cast<T&>(child), container);
    };
    FInfo->ContainerOf = [containerOf](TComponent& obj) -> TComponent* {
      return std::invoke(containerOf, static_cast<T&>(obj));
    };
    return *this;
  }

  TClassInfo& Info() const { return *FInfo; }

 private:
  TPropInfo& add(const std::string& name, TPropKind kind) {
    FInfo->OwnProperties.push_back({});
    TPropInfo& p = FInfo->OwnProperties.back();
    p.Name = name;
    p.Kind = kind;
    return p;
  }
  template <class G, class S>
  static void setOrd(TPropInfo& p, G get, S set) {
    p.GetOrd = [get](TObject& o) { return toOrd(std::invoke(get, static_cast<T&>(o))); };
    p.SetOrd = [set](TObject& o, std::int64_t v) {
      using Arg = typename SetterArg<S>::type;
      std::invoke(set, static_cast<T&>(o), fromOrd<Arg>(v));
    };
  }
  // Numbers, enumerations and bit-mask sets (anything with Bits()/FromBits()).
  template <class V>
  static std::int64_t toOrd(const V& v) {
    if constexpr (requires { v.Bits(); })
      return static_cast<std::int64_t>(v.Bits());
    else
      return static_cast<std::int64_t>(v);
  }
  template <class V>
  static V fromOrd(std::int64_t v) {
    if constexpr (requires { V::FromBits(0); })
      return V::FromBits(static_cast<decltype(std::declval<V>().Bits())>(v));
    else
      return static_cast<V>(v);
  }
  // The value type a setter takes (member function pointers; other callables
  // take the value as std::int64_t-convertible and say so by their signature).
  template <class S, class = void>
  struct SetterArg {
    using type = std::int64_t;
  };
  template <class C, class A>
  struct SetterArg<void (C::*)(A), void> {
    using type = std::remove_cvref_t<A>;
  };
  template <class C, class A>
  struct SetterArg<void (C::*)(A) noexcept, void> {
    using type = std::remove_cvref_t<A>;
  };
  template <class L>
  static TStringList* toList(L* list) {
    return list;
  }
  template <class L>
  static TStringList* toList(L& list) {
    return &list;
  }

  TClassInfo* FInfo;
};

// Registers T under |name| with the base class |baseName| ("" for none). A
// class constructible from an owner (TComponent*) can be created by layouts.
// Registering a name again replaces its earlier registration.
template <class T>
TClassBuilder<T> RegisterClass(const std::string& name, const std::string& baseName) {
  TClassInfo& ci = registry_detail::Define(name, baseName);
  if constexpr (std::is_constructible_v<T, TComponent*> && !std::is_abstract_v<T>)
    ci.Create = [](TComponent* owner) -> TComponent* { return new T(owner); };
  ci.IsInstance = [](const TObject& o) { return dynamic_cast<const T*>(&o) != nullptr; };
  return TClassBuilder<T>(ci);
}
