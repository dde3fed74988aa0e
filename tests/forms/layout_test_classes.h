// Small component classes that exercise every kind of stored property.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "classes.h"
#include "registry.h"
#include "sets.h"

namespace layout_test {

// Every setter call, as "<component>.<property>=<value>", in call order.
inline std::vector<std::string>& Calls() {
  // This is one object for the whole program, so every file that includes this header shares the
  // log. Nothing here empties it; entries pile up until a caller clears the vector.
  static std::vector<std::string> calls;
  return calls;
}

// The order matters: Register() maps each name to its position here, so alClient has to stay 2.
// The same holds for TTestAnchor.
enum class TTestAlign { alNone, alTop, alClient };
enum class TTestAnchor { akLeft, akTop, akRight, akBottom };

class TTestControl : public TComponent {
 public:
  explicit TTestControl(TComponent* owner) : TComponent(owner) {}
  // Each SetParent(nullptr) takes the last child out of Controls, so the loop ends with an empty
  // list. Children are detached, not deleted. Detaching this control last keeps its parent from
  // holding a dead pointer.
  ~TTestControl() override {
    while (!Controls.empty()) Controls.back()->SetParent(nullptr);
    SetParent(nullptr);
  }
  const char* ClassName() const override { return "TTestControl"; }

  // Keeps Parent and the parent's Controls in step. The erase counts on finding this control in
  // the old parent's list, so Parent must not be assigned directly. Passing the current parent
  // again moves the control to the end.
  void SetParent(TTestControl* p) {
    if (Parent)
      Parent->Controls.erase(std::find(Parent->Controls.begin(), Parent->Controls.end(), this));
    Parent = p;
    if (p) p->Controls.push_back(this);
  }
  int Left() const { return FLeft; }
  void SetLeft(int v) {
    // Logged before the store and without comparing, so setting an unchanged value leaves an entry
    // too.
    log("Left", std::to_string(v));
    FLeft = v;
  }
  const std::string& Caption() const { return FCaption; }
  void SetCaption(const std::string& v) {
    log("Caption", v);
    FCaption = v;
  }
  TTestAlign Align() const { return FAlign; }
  void SetAlign(TTestAlign v) {
    log("Align", std::to_string(static_cast<int>(v)));
    FAlign = v;
  }
  TSet<TTestAnchor> Anchors() const { return FAnchors; }
  void SetAnchors(TSet<TTestAnchor> v) {
    log("Anchors", std::to_string(v.Bits()));
    FAnchors = v;
  }
  int Color() const { return FColor; }
  void SetColor(int v) {
    log("Color", std::to_string(v));
    FColor = v;
  }
  bool Visible() const { return FVisible; }
  void SetVisible(bool v) {
    log("Visible", v ? "1" : "0");
    FVisible = v;
  }
  const TNotifyEvent& OnClick() const { return FOnClick; }
  void SetOnClick(const TNotifyEvent& e) {
    log("OnClick", e.MethodName);
    FOnClick = e;
  }
  // The suffix marks a call made while still loading. The setters mark the opposite case, so a
  // missing suffix means different things in the two kinds of entry.
  void Loaded() override { Calls().push_back(Name() + ".Loaded" + (Loading() ? "(loading)" : "")); }

  TTestControl* Parent = nullptr;
  std::vector<TTestControl*> Controls;

 protected:
  void log(const std::string& prop, const std::string& value) {
    Calls().push_back(Name() + "." + prop + "=" + value + (Loading() ? "" : " (not loading)"));
  }

 private:
  // Register() repeats the initial values of FLeft, FAlign, FAnchors, FColor and FVisible as
  // stored defaults. The two must agree, or a fresh control would have values to write.
  int FLeft = 0;
  std::string FCaption;
  TTestAlign FAlign = TTestAlign::alNone;
  TSet<TTestAnchor> FAnchors{TTestAnchor::akLeft, TTestAnchor::akTop};
  int FColor = 0;
  bool FVisible = true;
  TNotifyEvent FOnClick;
};

// A control that holds other controls.
class TTestBox : public TTestControl {
 public:
  using TTestControl::TTestControl;
  const char* ClassName() const override { return "TTestBox"; }
};

class TTestButton : public TTestControl {
 public:
  using TTestControl::TTestControl;
  const char* ClassName() const override { return "TTestButton"; }
};

// Its list is made anew on every read, like a device list.
class TTestDevices : public TTestControl {
 public:
  // This first read makes FCount equal Found from the start, and leaves Reads at 1.
  explicit TTestDevices(TComponent* owner) : TTestControl(owner) { Devices(); }
  const char* ClassName() const override { return "TTestDevices"; }
  // Replaces the list, so a pointer from an earlier call dangles and strings added to that list
  // are lost. With Found at 2 the result is cam0 and cam1, and FCount becomes 2.
  TStringList* Devices() {
    ++Reads;
    FList = std::make_unique<TStringList>();
    for (int i = 0; i < Found; ++i) FList->Add("cam" + std::to_string(i));
    FCount = Found;
    return FList.get();
  }
  int Count() const { return FCount; }
  void SetCount(int) {}  // read-only
  bool Running() const { return FRunning; }
  void SetRunning(bool v) {
    log("Running", v ? "1" : "0");
    FRunning = v;
  }
  const std::string& PictureName() const { return FPictureName; }
  void SetPicture(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    FPictureName = name;
    Picture = bytes;
  }

  // Shared by all instances, so a changed value carries over into later tests until it is set
  // back. It takes effect at the next Devices() call.
  static inline int Found = 2;
  int Reads = 0;
  std::vector<std::uint8_t> Picture;

 private:
  std::unique_ptr<TStringList> FList;
  int FCount = 0;
  bool FRunning = false;
  std::string FPictureName;
};

// A non-visual component that refers to a control.
class TTestLink : public TComponent {
 public:
  using TComponent::TComponent;
  const char* ClassName() const override { return "TTestLink"; }
  TTestControl* Target() const { return FTarget; }
  void SetTarget(TTestControl* t) {
    Calls().push_back(Name() + ".Target=" + (t ? t->Name() : "nil"));
    FTarget = t;
  }

 private:
  TTestControl* FTarget = nullptr;
};

class TTestForm : public TTestBox {
 public:
  TTestForm() : TTestBox(nullptr) {}
  const char* ClassName() const override { return "TTestForm"; }
  void Button1Click(TObject*) { ++Clicks; }

  TTestBox* Box1 = nullptr;
  TTestButton* Button1 = nullptr;
  TTestDevices* Devices1 = nullptr;
  int Clicks = 0;
};

inline void Register() {
  // The static initialiser runs the lambda once, so repeated calls to Register() do not register a
  // class twice.
  static const bool done = [] {
    const TIdentMap aligns = Ident({{"alNone", 0}, {"alTop", 1}, {"alClient", 2}});
    const TIdentMap anchors = Ident({{"akLeft", 0}, {"akTop", 1}, {"akRight", 2}, {"akBottom", 3}});
    const TIdentMap colors = Ident({{"clBlack", 0}, {"clLime", 0x00FF00}});
    RegisterClass<TTestControl>("TTestControl", "TComponent")
        .Integer("Left", &TTestControl::Left, &TTestControl::SetLeft, 0)
        .String("Caption", &TTestControl::Caption, &TTestControl::SetCaption)
        .Enum("Align", &TTestControl::Align, &TTestControl::SetAlign, aligns, TTestAlign::alNone)
        .Set("Anchors", &TTestControl::Anchors, &TTestControl::SetAnchors, anchors,
             TSet<TTestAnchor>{TTestAnchor::akLeft, TTestAnchor::akTop})
        .Enum("Color", &TTestControl::Color, &TTestControl::SetColor, colors, 0, true)
        .Boolean("Visible", &TTestControl::Visible, &TTestControl::SetVisible, true)
        .Event("OnClick", &TTestControl::OnClick, &TTestControl::SetOnClick)
        .Container(
            [](TTestControl& c, TComponent& container) {
              // Only a TTestBox, or a class derived from it such as TTestForm, takes children. For
              // another container the control stays where it was and false is returned.
              auto* box = dynamic_cast<TTestBox*>(&container);
              if (box) c.SetParent(box);
              return box != nullptr;
            },
            [](TTestControl& c) -> TComponent* { return c.Parent; });
    RegisterClass<TTestBox>("TTestBox", "TTestControl");
    RegisterClass<TTestButton>("TTestButton", "TTestControl");
    RegisterClass<TTestForm>("TTestForm", "TTestBox");
    // Devices comes before Count, so a writer that follows this order has just refreshed FCount
    // when it reads it. With two devices Count differs from its default of 0 and is written.
    RegisterClass<TTestDevices>("TTestDevices", "TTestControl")
        .Strings("Devices", &TTestDevices::Devices)
        .Integer("Count", &TTestDevices::Count, &TTestDevices::SetCount, 0)
        .Boolean("Running", &TTestDevices::Running, &TTestDevices::SetRunning, false)
        .Resource("Picture.Resource", &TTestDevices::PictureName, &TTestDevices::SetPicture)
        .Publish("Left");  // listed again, after the device's own properties
    RegisterClass<TTestLink>("TTestLink", "TComponent")
        .Reference<TTestControl>("Target", &TTestLink::Target, &TTestLink::SetTarget);
    return true;
  }();
  (void)done;
}

}  // namespace layout_test
