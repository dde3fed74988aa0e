// Reads a stored layout into a form: creates the components it describes,
// sets their stored properties, fills the form's fields and binds its events.
//
// A form declares its fields and handlers and loads its layout in its
// constructor:
//
//   TForm1::TForm1(TComponent* Owner) : TForm(Owner) {
//     LoadLayout(*this, "Unit1", Bindings<TForm1>()
//         .Field("Panel1", &TForm1::Panel1)              // TPanel* Panel1;
//         .Handler("Button1Click", &TForm1::Button1Click));  // void Button1Click(TObject*);
//   }
//
// LoadLayout reads the layout compiled in as the Qt resource
// ":/layouts/<name>.lfm" (an application adds its layouts with
// qt_add_resources(... PREFIX "/layouts" ...)); resource references in a
// layout ('about.bmp') are the bytes of ":/resources/<name>".
//
// What reading does, in this order:
//   - the root object's name becomes the form's Name, its properties are set
//     on the form;
//   - each nested object is created through the class registry with the form
//     as owner, marked as loading, named, placed in the enclosing object
//     (parent control, menu) and then gets its stored properties, in stored
//     order, through their setters; its nested objects follow;
//   - a field whose name matches a component is set when the component is
//     created; every declared field must be matched, by a component of the
//     field's class;
//   - component references are resolved once every component exists;
//   - finally each component, the form first, leaves the loading state and
//     gets Loaded().
// A fault in the layout's text (syntax, unknown class, property or value,
// unbound field) raises ELayoutError "<layout> line <n>: <what>". What a
// component's own code raises (its constructor, a setter, Loaded) goes on
// unchanged, and "<layout> line <n>: <message>" is written to standard error.
// Either way the components created so far are destroyed and the fields bound
// so far reset to null.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "registry.h"

// The fields and handlers of a form, type-erased.
class TLayoutBindings {
 public:
  // Sets the field; answers false when |component| does not fit it.
  using FieldSetter = std::function<bool(TComponent& root, TComponent* component)>;
  // Makes the handler callable for |root|: a std::any holding the handler as
  // std::function<void(A...)> of the method's own parameters; empty when
  // |root| is no such form.
  using HandlerMaker = std::function<std::any(TComponent& root)>;

  const std::map<std::string, FieldSetter>& Fields() const { return FFields; }
  const std::map<std::string, HandlerMaker>& Handlers() const { return FHandlers; }

 protected:
  std::map<std::string, FieldSetter> FFields;
  std::map<std::string, HandlerMaker> FHandlers;
};

// The fields and handlers of form class F.
template <class F>
class Bindings : public TLayoutBindings {
 public:
  // A component field, e.g. TPanel* Panel1: set to the component named
  // |name|, which must be a C (or derived).
  template <class C>
  Bindings& Field(const std::string& name, C* F::*field) {
    FFields[name] = [field](TComponent& root, TComponent* component) {
      F* form = dynamic_cast<F*>(&root);
      C* typed = dynamic_cast<C*>(component);
      if (!form || (component && !typed)) return false;
      form->*field = typed;
      return true;
    };
    return *this;
  }
  // An event handler, e.g. void Button1Click(TObject* Sender), or one of any
  // other event's signature (void Video1MouseDown(TObject*, TMouseButton,
  // TShiftState, int, int)). A layout can bind it only to events of that type.
  template <class... A>
  Bindings& Handler(const std::string& name, void (F::*method)(A...)) {
    FHandlers[name] = [method](TComponent& root) -> std::any {
      F* form = dynamic_cast<F*>(&root);
      if (!form) return {};
      return std::function<void(A...)>(
          [form, method](A... args) { (form->*method)(std::forward<A>(args)...); });
    };
    return *this;
  }
};

// Reads |text| into |root|; |layoutName| names the layout in error messages.
void ReadLayout(TComponent& root, std::string_view text, const std::string& layoutName,
                const TLayoutBindings& bindings = TLayoutBindings());
// Reads the layout ":/layouts/<layoutName>.lfm" into |root|.
void LoadLayout(TComponent& root, const std::string& layoutName,
                const TLayoutBindings& bindings = TLayoutBindings());
// The bytes of the resource ":/resources/<name>", or nothing when there is none.
std::optional<std::vector<std::uint8_t>> LayoutResource(const std::string& name);

// Limits that keep a hostile layout from exhausting the stack or memory.
inline constexpr int kMaxLayoutDepth = 64;
inline constexpr int kMaxLayoutComponents = 10000;
