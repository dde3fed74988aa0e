// Controls: TControl (position, size, parent, colour, font, caption, events),
// TWinControl (a control with a window handle that parents other controls) and
// TGraphicControl (a control drawn inside its parent, without a handle).
//
// Every control is shown through a Qt widget. A windowed control's widget is
// made when its handle is first asked for (or when its parent's is made); a
// graphic control's widget is made as soon as its parent has one. Widgets are
// held through QPointer, so a widget that Qt already deleted with its parent is
// never deleted twice.
#pragma once

#include <QAccessible>
#include <QPointer>
#include <QWidget>

#include <string>
#include <vector>

#include "classes.h"
#include "colors.h"
#include "control_events.h"
#include "font.h"
#include "sets.h"
#include "window.h"

class QPainter;
class TWinControl;

enum class TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient, alCustom };
enum class TAnchorKind { akLeft, akTop, akRight, akBottom };
using TAnchors = TSet<TAnchorKind>;

class TControl : public TComponent {
 public:
  explicit TControl(TComponent* AOwner);
  ~TControl() override;
  const char* ClassName() const override { return "TControl"; }

  int Left() const { return FLeft; }
  int Top() const { return FTop; }
  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  void SetLeft(int value) { SetBounds(value, FTop, FWidth, FHeight); }
  void SetTop(int value) { SetBounds(FLeft, value, FWidth, FHeight); }
  void SetWidth(int value) { SetBounds(FLeft, FTop, value, FHeight); }
  void SetHeight(int value) { SetBounds(FLeft, FTop, FWidth, value); }
  virtual void SetBounds(int left, int top, int width, int height);
  virtual int ClientWidth() const { return FWidth; }
  virtual int ClientHeight() const { return FHeight; }

  TWinControl* Parent() const { return FParent; }
  virtual void SetParent(TWinControl* parent);

  bool Visible() const { return FVisible; }
  virtual void SetVisible(bool visible);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool enabled);

  TColor Color() const { return FColor; }
  void SetColor(TColor color);
  bool ParentColor() const { return FParentColor; }
  void SetParentColor(bool value);

  TFont* Font() { return &FFont; }
  const TFont* Font() const { return &FFont; }
  void SetFont(const TFont* font) {
    if (font) FFont.Assign(*font);
  }
  bool ParentFont() const { return FParentFont; }
  void SetParentFont(bool value);

  const std::string& Caption() const { return FCaption; }
  void SetCaption(const std::string& caption);

  int TabOrder() const { return FTabOrder; }
  void SetTabOrder(int order);
  bool TabStop() const { return FTabStop; }
  void SetTabStop(bool value);

  // Alignment in the parent's client area (alTop ... alClient), and the
  // parent's edges whose distance the control keeps when the parent resizes.
  TAlign Align() const { return FAlign; }
  void SetAlign(TAlign align);
  TAnchors Anchors() const { return FAnchors; }
  void SetAnchors(TAnchors anchors);

  // The mouse cursor over the control (crDefault: the parent's).
  TCursor Cursor() const { return FCursor; }
  void SetCursor(TCursor cursor);
  // The hint, shown as a tool tip while ShowHint is on. ParentShowHint (on by
  // default) takes ShowHint from the parent.
  const std::string& Hint() const { return FHint; }
  void SetHint(const std::string& hint);
  bool ShowHint() const;
  void SetShowHint(bool value);
  bool ParentShowHint() const { return FParentShowHint; }
  void SetParentShowHint(bool value);
  // The help topic: a keyword or a context number, as HelpType says.
  THelpType HelpType() const { return FHelpType; }
  void SetHelpType(THelpType value) { FHelpType = value; }
  const std::string& HelpKeyword() const { return FHelpKeyword; }
  void SetHelpKeyword(const std::string& value);
  int HelpContext() const { return FHelpContext; }
  void SetHelpContext(int value);

  bool AutoSize() const { return FAutoSize; }
  // Stores the flag; controls that size themselves (labels, images) override.
  virtual void SetAutoSize(bool value);

  // The name screen readers give the control. Empty: what the control shows
  // says it (a button's or label's caption, a window's title).
  const std::string& AccessibleName() const { return FAccessibleName; }
  void SetAccessibleName(const std::string& name);

  // Event handlers; the library calls them through CallNotify (application.h),
  // so an exception leaving a handler is reported and the program goes on.
  TNotifyEvent OnClick;
  TNotifyEvent OnDblClick;
  TNotifyEvent OnResize;
  void SetOnClick(const TNotifyEvent& e) { OnClick = e; }
  void SetOnDblClick(const TNotifyEvent& e) { OnDblClick = e; }
  void SetOnResize(const TNotifyEvent& e) { OnResize = e; }
  TMouseEvent OnMouseDown;
  TMouseMoveEvent OnMouseMove;
  TMouseEvent OnMouseUp;
  TDragDropEvent OnDragDrop;
  TDragOverEvent OnDragOver;
  TEndDragEvent OnEndDrag;
  void SetOnMouseDown(const TMouseEvent& e) { OnMouseDown = e; }
  void SetOnMouseMove(const TMouseMoveEvent& e);
  void SetOnMouseUp(const TMouseEvent& e) { OnMouseUp = e; }
  void SetOnDragDrop(const TDragDropEvent& e) { OnDragDrop = e; }
  void SetOnDragOver(const TDragOverEvent& e) { OnDragOver = e; }
  void SetOnEndDrag(const TEndDragEvent& e) { OnEndDrag = e; }

  // Fires OnClick.
  virtual void Click();
  void DblClick();
  // Fire OnMouseDown, OnMouseMove, OnMouseUp; the control's widget calls them
  // with positions in the control's coordinates.
  virtual void MouseDown(TMouseButton button, TShiftState shift, int x, int y);
  virtual void MouseMove(TShiftState shift, int x, int y);
  virtual void MouseUp(TMouseButton button, TShiftState shift, int x, int y);

  // Schedules a repaint / repaints at once.
  void Invalidate();
  void Repaint();

  // The Qt widget that shows the control, once made; null before.
  QWidget* Widget() const { return FWidget.data(); }

  // The widget's painting; called by the control's widget.
  virtual void Paint(QPainter& painter);

 protected:
  // Makes the control's widget inside |parent| (null: a top-level widget).
  virtual QWidget* CreateWidget(QWidget* parent);
  // Makes the widget when the parent has one, and shows the current state on it.
  virtual void CreateWidgetNow();
  // Deletes the widget (if Qt has not done it yet).
  void DestroyWidget();
  // Puts the stored state on a new widget.
  virtual void ApplyAll();
  virtual void ApplyGeometry();
  virtual void ApplyVisible();
  virtual void ApplyFont();
  virtual void ApplyColor();
  virtual void ApplyCaption() {}
  void ApplyCursor();
  void ApplyHint();
  // Tells screen readers the control's role, name and description as they
  // are now (after a change of caption, picture, state, ...).
  void ApplyAccessible();
  // What ApplyAccessible tells: the role (NoRole: the widget's own), the name
  // (empty: the widget's own) and the description of the control's state.
  virtual QAccessible::Role AccessibleRole() const { return QAccessible::NoRole; }
  virtual std::string AccessibleNameNow() const { return FAccessibleName; }
  virtual std::string AccessibleDescription() const { return {}; }
  // Whether the hint shows may have changed (ShowHint here or above).
  virtual void ShowHintChanged() { ApplyHint(); }
  // Notifications after a change of the stored value.
  virtual void Resized();
  virtual void FontChanged();
  virtual void ColorChanged();
  virtual void CaptionChanged() {}
  virtual void TabChanged() {}
  // The parent's font or colour changed (or the control got a parent).
  void InheritFont(const TFont& font);
  void InheritColor(TColor color);

  // Changes the stored bounds without side effects on the widget.
  void StoreBounds(int left, int top, int width, int height);
  // Takes the current bounds and parent size as the start of anchoring.
  void TakeAnchorBase();

  int FLeft = 0;
  int FTop = 0;
  int FWidth = 0;
  int FHeight = 0;
  bool FVisible = true;
  bool FTabStop = false;
  bool FParentColor = true;
  bool FParentFont = true;
  TColor FColor = clBtnFace;
  QPointer<QWidget> FWidget;

 private:
  friend class TWinControl;
  TWinControl* FParent = nullptr;
  bool FEnabled = true;
  bool FAutoSize = false;
  bool FInheriting = false;
  int FTabOrder = -1;
  TAlign FAlign = TAlign::alNone;
  TAnchors FAnchors{TAnchorKind::akLeft, TAnchorKind::akTop};
  // Bounds and parent client size that anchoring starts from; taken again
  // whenever the control is placed other than by its parent's resizing.
  struct AnchorBase {
    int Left = 0, Top = 0, Width = 0, Height = 0, ParentWidth = -1, ParentHeight = -1;
  } FAnchorBase;
  bool FAligning = false;
  TCursor FCursor = crDefault;
  std::string FHint;
  std::string FAccessibleName;
  bool FShowHint = false;
  bool FParentShowHint = true;
  THelpType FHelpType = THelpType::htContext;
  std::string FHelpKeyword;
  int FHelpContext = 0;
  TFont FFont;
  std::string FCaption;
};

// A control with a window handle; it parents other controls.
class TWinControl : public TControl {
 public:
  explicit TWinControl(TComponent* AOwner);
  // Destroys the controls it parents (they leave their owners), then its window.
  ~TWinControl() override;
  const char* ClassName() const override { return "TWinControl"; }

  // The window handle, made with the widget on first ask (the parents' windows
  // are made first).
  HWND Handle();
  bool HandleAllocated() const;
  void HandleNeeded();

  int ControlCount() const { return static_cast<int>(FControls.size()); }
  TControl* Controls(int index) const { return FControls.at(static_cast<size_t>(index)); }

  // The widget that child controls' widgets go into.
  virtual QWidget* ClientWidget() const { return Widget(); }

  // Handles messages sent to the control's handle; answers 0 by default.
  virtual LRESULT WndProc(UINT msg, WPARAM wParam, LPARAM lParam);

  void SetFocus();
  bool Focused() const;

  // The parented controls in tab order (windowed controls only).
  std::vector<TWinControl*> TabList() const;

  void Paint(QPainter& painter) override;

 protected:
  QWidget* CreateWidget(QWidget* parent) override;
  void CreateWidgetNow() override;
  void ApplyAll() override;
  void ApplyVisible() override;
  virtual void ApplyTabStop();
  void FontChanged() override;
  void ColorChanged() override;
  void TabChanged() override;
  // Keeps graphic controls' widgets below the windowed ones, each kind in
  // creation order.
  void Restack();
  // Places the aligned and anchored child controls in the client area.
  void AlignControls();
  void Resized() override;
  // Passes the change on to the children that take ShowHint from here.
  void ShowHintChanged() override;
  // Orders the keyboard focus chain of the form that holds this control.
  void UpdateTabChain();
  void CollectTabChain(std::vector<QWidget*>& chain) const;

 private:
  friend class TControl;
  void InsertControl(TControl* control);
  void RemoveControl(TControl* control);
  std::vector<TControl*> FControls;
  HWND FHandle = nullptr;
};

// A control drawn inside its parent's window; it has no handle of its own.
class TGraphicControl : public TControl {
 public:
  explicit TGraphicControl(TComponent* AOwner);
  const char* ClassName() const override { return "TGraphicControl"; }
};

// The form (top-level window) that holds |control|, or null.
class TForm;
TForm* GetParentForm(const TControl* control);
