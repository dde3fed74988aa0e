// Buttons and labels.
#pragma once

#include "controls.h"

enum class TAlignment { taLeftJustify, taRightJustify, taCenter };

// A push button; clicking it (or Space or Enter while it has the focus) fires
// OnClick.
class TButton : public TWinControl {
 public:
  explicit TButton(TComponent* AOwner);
  const char* ClassName() const override { return "TButton"; }

  bool Default() const { return FDefault; }
  void SetDefault(bool value);
  bool Cancel() const { return FCancel; }
  void SetCancel(bool value) { FCancel = value; }
  // When not mrNone, a click also sets the form's ModalResult.
  int ModalResult() const { return FModalResult; }
  void SetModalResult(int result) { FModalResult = result; }

  void Click() override;

 protected:
  QWidget* CreateWidget(QWidget* parent) override;
  void ApplyCaption() override;
  void ApplyColor() override {}
  void ApplyTabStop() override;

 private:
  bool FDefault = false;
  bool FCancel = false;
  int FModalResult = 0;
};

// One line of text, drawn in its font over its colour (unless Transparent).
// With AutoSize (the default) it takes the size of its text.
class TLabel : public TGraphicControl {
 public:
  explicit TLabel(TComponent* AOwner);
  const char* ClassName() const override { return "TLabel"; }

  void SetAutoSize(bool value) override;
  bool Transparent() const { return FTransparent; }
  void SetTransparent(bool value);
  TAlignment Alignment() const { return FAlignment; }
  void SetAlignment(TAlignment value);
  bool WordWrap() const { return FWordWrap; }
  void SetWordWrap(bool value) { FWordWrap = value; }

  // Sizes the label to its text when AutoSize is on.
  void AdjustSize();
  void Loaded() override;
  void Paint(QPainter& painter) override;

 protected:
  QWidget* CreateWidget(QWidget* parent) override;
  void CaptionChanged() override;
  void FontChanged() override;
  // A label reads as its caption.
  QAccessible::Role AccessibleRole() const override { return QAccessible::StaticText; }
  std::string AccessibleNameNow() const override;

 private:
  bool FTransparent = false;
  bool FWordWrap = false;
  TAlignment FAlignment = TAlignment::taLeftJustify;
};
