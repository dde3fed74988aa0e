// Published properties of the library's own component classes.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <utility>

#include "colors.h"
#include "controls.h"
#include "dialogs.h"
#include "extctrls.h"
#include "forms.h"
#include "menus.h"
#include "registry.h"
#include "stdctrls.h"

namespace {

// The map is built from ColorNames on the first call and reused after that, since both Color and
// Font.Color need it.
TIdentMap colorIdents() {
  static const TIdentMap map = [] {
    TIdentTable table;
    for (const TColorName& c : ColorNames()) table.emplace_back(c.Name, c.Value);
    return Ident(std::move(table));
  }();
  return map;
}

// Scoped enumerators do not convert to integers by themselves, and the identifier tables hold
// 64-bit values. For a set the number is a bit position, so an enumerator with value 3 stands for
// mask 8.
template <class E>
std::int64_t ord(E e) {
  return static_cast<std::int64_t>(e);
}

// A cursor value missing from this table has no name to be written under, and the layout writer
// falls back to its number. A new cursor constant therefore needs an entry here to appear by name.
TIdentMap cursorIdents() {
  static const TIdentMap map = Ident({{"crDefault", crDefault},     {"crNone", crNone},
                                      {"crArrow", crArrow},         {"crCross", crCross},
                                      {"crIBeam", crIBeam},         {"crSizeNESW", crSizeNESW},
                                      {"crSizeNS", crSizeNS},       {"crSizeNWSE", crSizeNWSE},
                                      {"crSizeWE", crSizeWE},       {"crUpArrow", crUpArrow},
                                      {"crHourGlass", crHourGlass}, {"crDrag", crDrag},
                                      {"crNoDrop", crNoDrop},       {"crHSplit", crHSplit},
                                      {"crVSplit", crVSplit},       {"crNo", crNo},
                                      {"crAppStart", crAppStart},   {"crHelp", crHelp},
                                      {"crHandPoint", crHandPoint}, {"crSizeAll", crSizeAll}});
  return map;
}

// Storage condition shared by the Font properties of TControl. A control that takes its font from
// its parent leaves them out of the layout, so a later change of the parent's font is not
// overridden by a stored copy.
bool ownFont(const TControl& c) {
  return !c.ParentFont();
}

// Registers the base classes that the other register functions build on. In these chains Protected
// and StoredWhen qualify the property declared just before them, so a new property must not be put
// between a declaration and its qualifiers. A protected property stays out of a control's layout
// until a derived class names it in Publish or declares it again, often with another default.
void registerControls() {
  // Tag is a plain field, so two lambdas stand in for a getter and a setter. The setter narrows
  // the 64-bit value to int. With 0 as the default, an untouched Tag is left out of the layout.
  RegisterClass<TComponent>("TComponent", "")
      .Integer(
          "Tag", [](TComponent& c) { return c.Tag; },
          [](TComponent& c, std::int64_t v) { c.Tag = static_cast<int>(v); }, 0);

  // What every control publishes; the rest is declared here and published
  // by each control class as it needs.
  RegisterClass<TControl>("TControl", "TComponent")
      .Integer("Left", &TControl::Left, &TControl::SetLeft)
      .Integer("Top", &TControl::Top, &TControl::SetTop)
      .Integer("Width", &TControl::Width, &TControl::SetWidth)
      .Integer("Height", &TControl::Height, &TControl::SetHeight)
      .Enum("Cursor", &TControl::Cursor, &TControl::SetCursor, cursorIdents(), crDefault, true)
      .String("Hint", &TControl::Hint, &TControl::SetHint)
      .String("AccessibleName", &TControl::AccessibleName, &TControl::SetAccessibleName)
      .Enum("HelpType", &TControl::HelpType, &TControl::SetHelpType,
            Ident({{"htKeyword", ord(THelpType::htKeyword)},
                   {"htContext", ord(THelpType::htContext)}}),
            THelpType::htContext)
      .String("HelpKeyword", &TControl::HelpKeyword, &TControl::SetHelpKeyword)
      .Integer("HelpContext", &TControl::HelpContext, &TControl::SetHelpContext, 0)
      .Enum("Align", &TControl::Align, &TControl::SetAlign,
            Ident({{"alNone", ord(TAlign::alNone)},
                   {"alTop", ord(TAlign::alTop)},
                   {"alBottom", ord(TAlign::alBottom)},
                   {"alLeft", ord(TAlign::alLeft)},
                   {"alRight", ord(TAlign::alRight)},
                   {"alClient", ord(TAlign::alClient)},
                   {"alCustom", ord(TAlign::alCustom)}}),
            TAlign::alNone)
      .Protected()
      .Set("Anchors", &TControl::Anchors, &TControl::SetAnchors,
           Ident({{"akLeft", ord(TAnchorKind::akLeft)},
                  {"akTop", ord(TAnchorKind::akTop)},
                  {"akRight", ord(TAnchorKind::akRight)},
                  {"akBottom", ord(TAnchorKind::akBottom)}}),
           TAnchors{TAnchorKind::akLeft, TAnchorKind::akTop})
      .Protected()
      .Boolean("AutoSize", &TControl::AutoSize, &TControl::SetAutoSize, false)
      .Protected()
      .String("Caption", &TControl::Caption, &TControl::SetCaption)
      .Protected()
      .Enum("Color", &TControl::Color, &TControl::SetColor, colorIdents(), kAlwaysStored, true)
      .Protected()
      .StoredWhen([](TControl& c) { return !c.ParentColor(); })
      .Boolean("Enabled", &TControl::Enabled, &TControl::SetEnabled, true)
      .Protected()
      .Enum(
          "Font.Charset", [](TControl& c) { return c.Font()->Charset(); },
          [](TControl& c, std::int64_t v) { c.Font()->SetCharset(static_cast<int>(v)); },
          Ident({{"ANSI_CHARSET", ANSI_CHARSET}, {"DEFAULT_CHARSET", DEFAULT_CHARSET}}),
          kAlwaysStored, true)
      .Protected()
      .StoredWhen(ownFont)
      .Enum(
          "Font.Color", [](TControl& c) { return c.Font()->Color(); },
          [](TControl& c, std::int64_t v) { c.Font()->SetColor(static_cast<TColor>(v)); },
          colorIdents(), kAlwaysStored, true)
      .Protected()
      .StoredWhen(ownFont)
      .Integer(
          "Font.Height", [](TControl& c) { return c.Font()->Height(); },
          [](TControl& c, std::int64_t v) { c.Font()->SetHeight(static_cast<int>(v)); })
      .Protected()
      .StoredWhen(ownFont)
      .String(
          "Font.Name", [](TControl& c) { return c.Font()->Name(); },
          [](TControl& c, const std::string& v) { c.Font()->SetName(v); })
      .Protected()
      .StoredWhen(ownFont)
      .Set(
          "Font.Style", [](TControl& c) { return c.Font()->Style(); },
          [](TControl& c, std::int64_t v) {
            // The set arrives as a bit mask in a 64-bit integer, of which the low 32 bits are
            // kept. With fsBold at bit n, a bold font has bit n set, and an empty mask clears all
            // the styles.
            c.Font()->SetStyle(TFontStyles::FromBits(static_cast<std::uint32_t>(v)));
          },
          Ident({{"fsBold", ord(TFontStyle::fsBold)},
                 {"fsItalic", ord(TFontStyle::fsItalic)},
                 {"fsUnderline", ord(TFontStyle::fsUnderline)},
                 {"fsStrikeOut", ord(TFontStyle::fsStrikeOut)}}))
      .Protected()
      .StoredWhen(ownFont)
      .Boolean("ParentColor", &TControl::ParentColor, &TControl::SetParentColor, true)
      .Protected()
      .Boolean("ParentFont", &TControl::ParentFont, &TControl::SetParentFont, true)
      .Protected()
      .Boolean("Visible", &TControl::Visible, &TControl::SetVisible, true)
      .Protected()
      .Event("OnClick", &TControl::OnClick, &TControl::SetOnClick)
      .Protected()
      .Event("OnDblClick", &TControl::OnDblClick, &TControl::SetOnDblClick)
      .Protected()
      .Event("OnResize", &TControl::OnResize, &TControl::SetOnResize)
      .Protected()
      .Boolean("ShowHint", &TControl::ShowHint, &TControl::SetShowHint, false)
      .Protected()
      .StoredWhen([](TControl& c) { return !c.ParentShowHint(); })
      .Boolean("ParentShowHint", &TControl::ParentShowHint, &TControl::SetParentShowHint, true)
      .Protected()
      .Event("OnMouseDown", &TControl::OnMouseDown, &TControl::SetOnMouseDown)
      .Protected()
      .Event("OnMouseMove", &TControl::OnMouseMove, &TControl::SetOnMouseMove)
      .Protected()
      .Event("OnMouseUp", &TControl::OnMouseUp, &TControl::SetOnMouseUp)
      .Protected()
      .Event("OnDragDrop", &TControl::OnDragDrop, &TControl::SetOnDragDrop)
      .Protected()
      .Event("OnDragOver", &TControl::OnDragOver, &TControl::SetOnDragOver)
      .Protected()
      .Event("OnEndDrag", &TControl::OnEndDrag, &TControl::SetOnEndDrag)
      .Protected()
      .Container(
          [](TControl& c, TComponent& container) {
            // Only a windowed control can hold other controls. For any other container the cast
            // gives null, the control keeps its present parent, and the false result tells the
            // caller that the placement was refused.
            auto* parent = dynamic_cast<TWinControl*>(&container);
            if (parent) c.SetParent(parent);
            // The second hook gives the opposite direction: the layout writer asks it for the
            // parent to decide which object a control is nested in.
            return parent != nullptr;
          },
          [](TControl& c) -> TComponent* { return c.Parent(); });

  // Both properties stay protected here, so that each windowed control decides whether to show
  // them. TPanel publishes them as they are, while TButton declares TabStop again with True as its
  // default.
  RegisterClass<TWinControl>("TWinControl", "TControl")
      .Integer("TabOrder", &TWinControl::TabOrder, &TWinControl::SetTabOrder, -1)
      .Protected()
      .Boolean("TabStop", &TWinControl::TabStop, &TWinControl::SetTabStop, false)
      .Protected();
  // Adds no properties of its own, but gives TLabel and TImage a registered parent through which
  // they reach those of TControl.
  RegisterClass<TGraphicControl>("TGraphicControl", "TControl");

  // A form declares Visible again with False as its default, where other controls have True, so a
  // form's layout mentions it when the form is visible. Menu is a reference, written as the name
  // of the menu component; the menu itself is written as an object of its own. OnClose, OnHide and
  // OnShow are plain fields, hence the lambdas that assign them.
  RegisterClass<TForm>("TForm", "TWinControl")
      .Set(
          "BorderIcons", &TForm::BorderIcons, &TForm::SetBorderIcons,
          Ident({{"biSystemMenu", ord(TBorderIcon::biSystemMenu)},
                 {"biMinimize", ord(TBorderIcon::biMinimize)},
                 {"biMaximize", ord(TBorderIcon::biMaximize)},
                 {"biHelp", ord(TBorderIcon::biHelp)}}),
          TBorderIcons{TBorderIcon::biSystemMenu, TBorderIcon::biMinimize, TBorderIcon::biMaximize})
      .Enum("BorderStyle", &TForm::BorderStyle, &TForm::SetBorderStyle,
            Ident({{"bsNone", ord(TFormBorderStyle::bsNone)},
                   {"bsSingle", ord(TFormBorderStyle::bsSingle)},
                   {"bsSizeable", ord(TFormBorderStyle::bsSizeable)},
                   {"bsDialog", ord(TFormBorderStyle::bsDialog)},
                   {"bsToolWindow", ord(TFormBorderStyle::bsToolWindow)},
                   {"bsSizeToolWin", ord(TFormBorderStyle::bsSizeToolWin)}}),
            TFormBorderStyle::bsSizeable)
      .Publish({"Caption", "Color", "Font", "ShowHint"})
      .Reference<TMainMenu>("Menu", &TForm::Menu, &TForm::SetMenu)
      .Enum("Position", &TForm::Position, &TForm::SetPosition,
            Ident({{"poDesigned", ord(TPosition::poDesigned)},
                   {"poDefault", ord(TPosition::poDefault)},
                   {"poDefaultPosOnly", ord(TPosition::poDefaultPosOnly)},
                   {"poDefaultSizeOnly", ord(TPosition::poDefaultSizeOnly)},
                   {"poScreenCenter", ord(TPosition::poScreenCenter)},
                   {"poDesktopCenter", ord(TPosition::poDesktopCenter)},
                   {"poMainFormCenter", ord(TPosition::poMainFormCenter)},
                   {"poOwnerFormCenter", ord(TPosition::poOwnerFormCenter)}}),
            TPosition::poDesigned)
      .Boolean("Visible", &TForm::Visible, &TForm::SetVisible, false)
      .Event("OnClose", &TForm::OnClose, [](TForm& f, const TNotifyEvent& e) { f.OnClose = e; })
      .Event("OnHide", &TForm::OnHide, [](TForm& f, const TNotifyEvent& e) { f.OnHide = e; })
      .Event("OnShow", &TForm::OnShow, [](TForm& f, const TNotifyEvent& e) { f.OnShow = e; });
}

// The main menu whose root item is |item|, among the components of its owner.
TMainMenu* menuOfRootItem(TMenuItem& item, TComponent* owner) {
  // The owner passed in is that of a sub-item, because a main menu creates its root item without
  // one. A sub-item without an owner gives nothing to search.
  if (!owner) return nullptr;
  // The root item has no link that can be read from here, so the menus are searched for the one
  // whose root has the same address.
  for (int i = 0; i < owner->ComponentCount(); ++i)
    if (auto* menu = dynamic_cast<TMainMenu*>(owner->Components(i)); menu && menu->Items() == &item)
      return menu;
  // Reached when the parent is an ordinary item, or when its main menu belongs to another owner.
  return nullptr;
}

void registerMenus() {
  // A main menu has no container hooks, so the layout writer places it directly in the root.
  RegisterClass<TMainMenu>("TMainMenu", "TComponent");
  // The two True defaults equal the initial values of FEnabled and FVisible. They have to change
  // together: a property at its default is left out of the layout, so an item created from that
  // layout keeps what its constructor gave it.
  RegisterClass<TMenuItem>("TMenuItem", "TComponent")
      .String("Caption", &TMenuItem::Caption, &TMenuItem::SetCaption)
      .Boolean("Enabled", &TMenuItem::Enabled, &TMenuItem::SetEnabled, true)
      .Boolean("Visible", &TMenuItem::Visible, &TMenuItem::SetVisible, true)
      .Event("OnClick", &TMenuItem::OnClick, &TMenuItem::SetOnClick)
      // An item goes into a main menu's entries or a parent item's sub-items.
      .Container(
          [](TMenuItem& item, TComponent& container) {
            // The entry goes under the menu's hidden root item, not under the menu component
            // itself. Add appends, so items keep the order in which they are placed, and it raises
            // EInvalidOperation when the item already has a parent.
            if (auto* menu = dynamic_cast<TMainMenu*>(&container)) {
              menu->Items()->Add(&item);
              return true;
            }
            if (auto* parent = dynamic_cast<TMenuItem*>(&container)) {
              parent->Add(&item);
              return true;
            }
            // Other containers, such as a form, are refused and the item stays without a parent.
            return false;
          },
          [](TMenuItem& item) -> TComponent* {
            // For an entry of the menu bar, Parent gives the hidden root item, which is not among
            // the form's components. Returned as it is, it would make the layout writer put the
            // entry in the form instead of in its menu.
            TMenuItem* parent = item.Parent();
            // An item that is in no menu has no container, and the layout writer then puts it in
            // the root.
            if (!parent) return nullptr;
            // For an entry such as File the answer is the main menu; for Open below it the search
            // finds nothing and the answer is the File item.
            if (TMainMenu* menu = menuOfRootItem(*parent, item.Owner())) return menu;
            return parent;
          });
}

// Shared by TPanel and TLabel, which differ in their default: centred for a panel, left-justified
// for a label.
TIdentMap alignmentIdents() {
  static const TIdentMap map = Ident({{"taLeftJustify", ord(TAlignment::taLeftJustify)},
                                      {"taRightJustify", ord(TAlignment::taRightJustify)},
                                      {"taCenter", ord(TAlignment::taCenter)}});
  return map;
}

// The resource each image's picture was read from, so that a layout written
// back names it again. An entry counts only while the image still shows the
// graphic that was read.
struct PictureSource {
  // Kept for comparing addresses and not for access: the image's picture owns the graphic and may
  // replace it at any time.
  const TGraphic* Graphic;
  // The full name as given on loading, with its extension in the original case, so that it is
  // written back unchanged.
  std::string Name;
};
// Holds what TImage itself has no property for, and links the two functions below: loading fills
// it and writing reads it. As a local static, the map is created on first use and does not depend
// on the initialization order of other files.
std::map<const TImage*, PictureSource>& pictureSources() {
  static std::map<const TImage*, PictureSource> map;
  return map;
}

// Getter of Picture.Resource. The name is given back while the graphic is still the one recorded
// on loading. TPicture::Bitmap, for example, swaps a loaded JPEG for a new bitmap, and from then
// on the result is empty.
std::string pictureResource(const TImage& image) {
  auto it = pictureSources().find(&image);
  if (it == pictureSources().end() || !image.Picture()->Graphic() ||
      image.Picture()->Graphic() != it->second.Graphic)
    return {};
  return it->second.Name;
}

void loadPictureResource(TImage& image, const std::string& name,
                         const std::vector<std::uint8_t>& bytes) {
  // The last dot counts, so "logo.small.JPG" gives "jpg". A name without a dot gives an empty
  // extension, for which LoadFromData raises EInvalidGraphic.
  const auto dot = name.find_last_of('.');
  std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
  // The parameter is unsigned because std::tolower is undefined for negative values other than
  // EOF, which bytes from 0x80 up would be where char is signed.
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // The picture takes the new graphic after it has been read in full. If reading raises an
  // exception, the old graphic stays, the next line is not reached, and the recorded name still
  // fits what the image shows.
  image.Picture()->LoadFromData(ext, bytes.data(), bytes.size());
  // Has to follow the load, since it records the address of the graphic that the load put in
  // place. Loading again into the same image overwrites its entry.
  pictureSources()[&image] = {image.Picture()->Graphic(), name};
}

void registerStandardControls() {
  // ParentColor is declared again with False as its default, against True in TControl, so a panel
  // that follows its parent's colour has to write ParentColor = True. A panel with one raised
  // outer bevel of width 1 is the default look and adds no bevel lines to the layout.
  RegisterClass<TPanel>("TPanel", "TWinControl")
      .Publish({"Align", "Alignment", "Anchors"})
      .Enum("Alignment", &TPanel::Alignment, &TPanel::SetAlignment, alignmentIdents(),
            TAlignment::taCenter)
      .Enum("BevelInner", &TPanel::BevelInner, &TPanel::SetBevelInner,
            Ident({{"bvNone", ord(TPanelBevel::bvNone)},
                   {"bvLowered", ord(TPanelBevel::bvLowered)},
                   {"bvRaised", ord(TPanelBevel::bvRaised)},
                   {"bvSpace", ord(TPanelBevel::bvSpace)}}),
            TPanelBevel::bvNone)
      .Enum("BevelOuter", &TPanel::BevelOuter, &TPanel::SetBevelOuter,
            Ident({{"bvNone", ord(TPanelBevel::bvNone)},
                   {"bvLowered", ord(TPanelBevel::bvLowered)},
                   {"bvRaised", ord(TPanelBevel::bvRaised)},
                   {"bvSpace", ord(TPanelBevel::bvSpace)}}),
            TPanelBevel::bvRaised)
      .Integer("BevelWidth", &TPanel::BevelWidth, &TPanel::SetBevelWidth, 1)
      .Publish({"Caption", "Color", "Enabled", "Font"})
      .Boolean("ParentColor", &TPanel::ParentColor, &TPanel::SetParentColor, false)
      .Publish(
          {"ParentFont", "TabOrder", "TabStop", "Visible", "OnClick", "OnDblClick", "OnResize"});

  // The inherited names are published in pieces so that the button's own properties fall between
  // them in alphabetical order, with the event last. TabStop is missing from the Publish lists
  // because it is declared again here: an ordinary button takes the focus by Tab, and the layout
  // mentions it when that is switched off.
  RegisterClass<TButton>("TButton", "TWinControl")
      .Publish("Anchors")
      .Boolean("Cancel", &TButton::Cancel, &TButton::SetCancel, false)
      .Publish("Caption")
      .Boolean("Default", &TButton::Default, &TButton::SetDefault, false)
      .Publish({"Enabled", "Font"})
      .Integer("ModalResult", &TButton::ModalResult, &TButton::SetModalResult, 0)
      .Publish({"ParentFont", "TabOrder"})
      .Boolean("TabStop", &TButton::TabStop, &TButton::SetTabStop, true)
      .Publish({"Visible", "OnClick"});

  // AutoSize is True by default here and False in TControl, so a label of fixed size writes
  // AutoSize = False. ParentColor and ParentFont keep their inherited default of True: a label
  // that follows its parent writes neither flag.
  RegisterClass<TLabel>("TLabel", "TGraphicControl")
      .Publish({"Align"})
      .Enum("Alignment", &TLabel::Alignment, &TLabel::SetAlignment, alignmentIdents(),
            TAlignment::taLeftJustify)
      .Publish("Anchors")
      .Boolean("AutoSize", &TLabel::AutoSize, &TLabel::SetAutoSize, true)
      .Publish({"Caption", "Color", "Enabled", "Font", "ParentColor", "ParentFont"})
      .Boolean("Transparent", &TLabel::Transparent, &TLabel::SetTransparent, false)
      .Publish("Visible")
      .Boolean("WordWrap", &TLabel::WordWrap, &TLabel::SetWordWrap, false)
      .Publish({"OnClick", "OnDblClick"});

  // Picture.Resource goes through the two functions above instead of TImage members. The layout
  // thus holds the name of a resource and not the pixels, and a picture set in code has no name to
  // write.
  RegisterClass<TImage>("TImage", "TGraphicControl")
      .Publish({"Align", "Anchors", "AutoSize"})
      .Boolean("Center", &TImage::Center, &TImage::SetCenter, false)
      .Resource("Picture.Resource", pictureResource, loadPictureResource)
      .Boolean("Proportional", &TImage::Proportional, &TImage::SetProportional, false)
      .Boolean("Stretch", &TImage::Stretch, &TImage::SetStretch, false)
      .Boolean("Transparent", &TImage::Transparent, &TImage::SetTransparent, false)
      .Publish({"Visible", "OnClick", "OnDblClick"});
}

void registerDialogs() {
  // Dialogs are not controls and have no container hooks, so they are written directly in the
  // root. Options is written whole when it differs from its default of two: adding ofFileMustExist
  // gives a list of three names, not just the new one. A FilterIndex of 1 is the default and is
  // left out.
  RegisterClass<TOpenDialog>("TOpenDialog", "TComponent")
      .String("DefaultExt", &TOpenDialog::DefaultExt, &TOpenDialog::SetDefaultExt)
      .String("FileName", &TOpenDialog::FileName, &TOpenDialog::SetFileName)
      .String("Filter", &TOpenDialog::Filter, &TOpenDialog::SetFilter)
      .Integer("FilterIndex", &TOpenDialog::FilterIndex, &TOpenDialog::SetFilterIndex, 1)
      .String("InitialDir", &TOpenDialog::InitialDir, &TOpenDialog::SetInitialDir)
      .Set("Options", &TOpenDialog::Options, &TOpenDialog::SetOptions,
           Ident({{"ofReadOnly", ord(TOpenOption::ofReadOnly)},
                  {"ofOverwritePrompt", ord(TOpenOption::ofOverwritePrompt)},
                  {"ofHideReadOnly", ord(TOpenOption::ofHideReadOnly)},
                  {"ofNoChangeDir", ord(TOpenOption::ofNoChangeDir)},
                  {"ofShowHelp", ord(TOpenOption::ofShowHelp)},
                  {"ofNoValidate", ord(TOpenOption::ofNoValidate)},
                  {"ofAllowMultiSelect", ord(TOpenOption::ofAllowMultiSelect)},
                  {"ofExtensionDifferent", ord(TOpenOption::ofExtensionDifferent)},
                  {"ofPathMustExist", ord(TOpenOption::ofPathMustExist)},
                  {"ofFileMustExist", ord(TOpenOption::ofFileMustExist)},
                  {"ofCreatePrompt", ord(TOpenOption::ofCreatePrompt)},
                  {"ofShareAware", ord(TOpenOption::ofShareAware)},
                  {"ofNoReadOnlyReturn", ord(TOpenOption::ofNoReadOnlyReturn)},
                  {"ofNoTestFileCreate", ord(TOpenOption::ofNoTestFileCreate)},
                  {"ofNoNetworkButton", ord(TOpenOption::ofNoNetworkButton)},
                  {"ofNoLongNames", ord(TOpenOption::ofNoLongNames)},
                  {"ofOldStyleDialog", ord(TOpenOption::ofOldStyleDialog)},
                  {"ofNoDereferenceLinks", ord(TOpenOption::ofNoDereferenceLinks)},
                  {"ofEnableIncludeNotify", ord(TOpenOption::ofEnableIncludeNotify)},
                  {"ofEnableSizing", ord(TOpenOption::ofEnableSizing)}}),
           TOpenOptions{TOpenOption::ofHideReadOnly, TOpenOption::ofEnableSizing})
      .String("Title", &TOpenDialog::Title, &TOpenDialog::SetTitle);
  // Adds nothing to the open dialog's properties, but the entry is needed: the layout writer looks
  // up an owned component by its own class name and raises ELayoutError when that is not
  // registered.
  RegisterClass<TSaveDialog>("TSaveDialog", "TOpenDialog");
}

}  // namespace

// Has to run before a layout with these components is written, since the writer looks their
// classes up in the registry.
void RegisterStandardClasses() {
  // Comes first, because the other three name TComponent, TWinControl or TGraphicControl as
  // parents, and the controls publish properties declared there. Those three do not depend on each
  // other.
  registerControls();
  registerStandardControls();
  registerMenus();
  registerDialogs();
}
