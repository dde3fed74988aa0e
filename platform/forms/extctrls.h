// Panels and image controls.
#pragma once

#include <memory>

#include "controls.h"
#include "graphic.h"
#include "stdctrls.h"

enum class TPanelBevel { bvNone, bvLowered, bvRaised, bvSpace };

// A windowed container with a bevelled edge and a centred caption.
class TPanel : public TWinControl {
 public:
  explicit TPanel(TComponent* AOwner);
  const char* ClassName() const override { return "TPanel"; }

  TPanelBevel BevelOuter() const { return FBevelOuter; }
  void SetBevelOuter(TPanelBevel bevel);
  TPanelBevel BevelInner() const { return FBevelInner; }
  void SetBevelInner(TPanelBevel bevel);
  int BevelWidth() const { return FBevelWidth; }
  void SetBevelWidth(int width);
  TAlignment Alignment() const { return FAlignment; }
  void SetAlignment(TAlignment alignment);

  void Paint(QPainter& painter) override;

 protected:
  // A panel reads as a group named by its caption.
  QAccessible::Role AccessibleRole() const override { return QAccessible::Pane; }
  std::string AccessibleNameNow() const override;

 private:
  TPanelBevel FBevelOuter = TPanelBevel::bvRaised;
  TPanelBevel FBevelInner = TPanelBevel::bvNone;
  int FBevelWidth = 1;
  TAlignment FAlignment = TAlignment::taCenter;
};

// Shows a picture: at its own size from the top-left corner, cut off at the
// control's edges, unless Stretch/Proportional/Center say otherwise.
class TImage : public TGraphicControl {
 public:
  explicit TImage(TComponent* AOwner);
  ~TImage() override;
  const char* ClassName() const override { return "TImage"; }

  TPicture* Picture() const { return FPicture.get(); }

  bool Stretch() const { return FStretch; }
  void SetStretch(bool value);
  bool Center() const { return FCenter; }
  void SetCenter(bool value);
  bool Proportional() const { return FProportional; }
  void SetProportional(bool value);
  bool Transparent() const { return FTransparent; }
  void SetTransparent(bool value);
  // With AutoSize on, the control takes the picture's size whenever it changes.
  void SetAutoSize(bool value) override;

  // Where the picture is drawn, in the control's coordinates.
  QRect DestRect() const;
  void Paint(QPainter& painter) override;

 protected:
  // An image, named in its layout, described by the picture's size.
  QAccessible::Role AccessibleRole() const override { return QAccessible::Graphic; }
  std::string AccessibleDescription() const override;

 private:
  void pictureChanged();
  std::unique_ptr<TPicture> FPicture;
  bool FStretch = false;
  bool FCenter = false;
  bool FProportional = false;
  bool FTransparent = false;
};
