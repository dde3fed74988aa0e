/*
 * Keeps each control's properties in its own fields and mirrors them into a Qt widget that may not
 * exist yet. Setters store a value and then push it through an Apply method, which does nothing
 * without a widget; ApplyAll replays the stored state once a widget is made. Widgets appear from
 * the parent down: a windowed control creates its own, then those of its children. Parents also
 * lay out docked and anchored children, hand down font, colour and hint settings, and rebuild
 * stacking and tab order.
 */
#include "controls.h"

#include <QPainter>
#include <QPalette>
#include <QWidget>

#include <algorithm>
#include <climits>

#include "accessible.h"
#include "application.h"
#include "control_widget.h"
#include "forms.h"

// ---- TControl ----

TControl::TControl(TComponent* AOwner) : TComponent(AOwner) {
  FFont.OnChange = [this] { FontChanged(); };
}

// Leaves the parent's list first, so the parent no longer reaches this control through FControls.
// For a TWinControl the widget is already gone by now, as its own destructor deleted it.
TControl::~TControl() {
  if (FParent) FParent->RemoveControl(this);
  FParent = nullptr;
  DestroyWidget();
}

void TControl::StoreBounds(int left, int top, int width, int height) {
  FLeft = left;
  FTop = top;
  FWidth = std::max(0, width);
  FHeight = std::max(0, height);
}

void TControl::SetBounds(int left, int top, int width, int height) {
  width = std::max(0, width);
  height = std::max(0, height);
  const bool resized = width != FWidth || height != FHeight;
  if (!resized && left == FLeft && top == FTop) return;
  StoreBounds(left, top, width, height);
  // FAligning is set while the parent lays out. The anchor base must then keep the bounds it was
  // taken from, and calling AlignControls below would start the layout again from inside itself.
  if (!FAligning) TakeAnchorBase();
  ApplyGeometry();
  if (resized) Resized();
  // An aligned control placed by hand goes back to its place in the parent.
  if (!FAligning && FAlign != TAlign::alNone && FParent) FParent->AlignControls();
}

void TControl::TakeAnchorBase() {
  // The -1 marks a base taken without a parent; AlignControls skips such controls.
  FAnchorBase = {FLeft, FTop, FWidth, FHeight, -1, -1};
  if (FParent) {
    FAnchorBase.ParentWidth = FParent->ClientWidth();
    FAnchorBase.ParentHeight = FParent->ClientHeight();
  }
}

void TControl::SetAlign(TAlign align) {
  if (align == FAlign) return;
  FAlign = align;
  if (FParent) FParent->AlignControls();
}

// Measures anew from the present bounds, so the control does not jump: only later changes of the
// parent's size move it.
void TControl::SetAnchors(TAnchors anchors) {
  FAnchors = anchors;
  TakeAnchorBase();
}

void TControl::SetCursor(TCursor cursor) {
  if (cursor == FCursor) return;
  FCursor = cursor;
  ApplyCursor();
}

void TControl::SetHint(const std::string& hint) {
  if (hint == FHint) return;
  FHint = hint;
  ApplyHint();
}

// Climbs the parents until one has its own setting; a control without a parent uses its stored
// value even while FParentShowHint is set.
bool TControl::ShowHint() const {
  if (FParentShowHint && FParent) return FParent->ShowHint();
  return FShowHint;
}

void TControl::SetShowHint(bool value) {
  FParentShowHint = false;
  FShowHint = value;
  ShowHintChanged();
}

void TControl::SetParentShowHint(bool value) {
  if (value == FParentShowHint) return;
  FParentShowHint = value;
  ShowHintChanged();
}

void TControl::SetAccessibleName(const std::string& name) {
  if (name == FAccessibleName) return;
  FAccessibleName = name;
  ApplyAccessible();
}

void TControl::SetHelpKeyword(const std::string& value) {
  FHelpKeyword = value;
}

void TControl::SetHelpContext(int value) {
  FHelpContext = value;
}

namespace {

Qt::CursorShape cursorShape(TCursor cursor) {
  switch (cursor) {
    case crNone:
      return Qt::BlankCursor;
    case crCross:
      return Qt::CrossCursor;
    case crIBeam:
      return Qt::IBeamCursor;
    case crSizeNESW:
      return Qt::SizeBDiagCursor;
    case crSizeNS:
      return Qt::SizeVerCursor;
    case crSizeNWSE:
      return Qt::SizeFDiagCursor;
    case crSizeWE:
      return Qt::SizeHorCursor;
    case crUpArrow:
      return Qt::UpArrowCursor;
    case crHourGlass:
      return Qt::WaitCursor;
    case crDrag:
      return Qt::DragCopyCursor;
    case crNoDrop:
    case crNo:
      return Qt::ForbiddenCursor;
    case crHSplit:
      return Qt::SplitHCursor;
    case crVSplit:
      return Qt::SplitVCursor;
    case crAppStart:
      return Qt::BusyCursor;
    case crHelp:
      return Qt::WhatsThisCursor;
    case crHandPoint:
      return Qt::PointingHandCursor;
    case crSizeAll:
      return Qt::SizeAllCursor;
    default:
      return Qt::ArrowCursor;
  }
}

}  // namespace

void TControl::ApplyCursor() {
  QWidget* w = Widget();
  if (!w) return;
  if (FCursor == crDefault)
    w->unsetCursor();
  else
    w->setCursor(cursorShape(FCursor));
}

void TControl::ApplyHint() {
  if (QWidget* w = Widget()) w->setToolTip(ShowHint() ? QString::fromStdString(FHint) : QString());
}

void TControl::ApplyAccessible() {
  QWidget* w = Widget();
  if (!w) return;
  const QAccessible::Role role = AccessibleRole();
  if (role != window::AccessibleRole(w)) window::SetAccessibleRole(w, role);
  // Each change is announced to screen readers: only real ones are made.
  const QString name = QString::fromStdString(AccessibleNameNow());
  if (w->accessibleName() != name) w->setAccessibleName(name);
  const QString description = QString::fromStdString(AccessibleDescription());
  if (w->accessibleDescription() != description) w->setAccessibleDescription(description);
}

void TControl::SetOnMouseMove(const TMouseMoveEvent& e) {
  OnMouseMove = e;
  // Moves without a pressed button reach the widget only while it tracks them.
  if (QWidget* w = Widget()) w->setMouseTracking(static_cast<bool>(OnMouseMove));
}

void TControl::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  if (OnMouseDown) CallGuarded([&] { OnMouseDown(this, button, shift, x, y); }, this);
}

void TControl::MouseMove(TShiftState shift, int x, int y) {
  if (OnMouseMove) CallGuarded([&] { OnMouseMove(this, shift, x, y); }, this);
}

void TControl::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  if (OnMouseUp) CallGuarded([&] { OnMouseUp(this, button, shift, x, y); }, this);
}

void TControl::Resized() {
  CallNotify(OnResize, this);
}

void TControl::SetParent(TWinControl* parent) {
  if (parent == FParent) return;
  if (parent == this) throw EInvalidOperation("A control cannot have itself as its parent");
  if (FParent) FParent->RemoveControl(this);
  FParent = nullptr;
  if (!parent) {
    DestroyWidget();
    return;
  }
  parent->InsertControl(this);
  // Must be set before the calls below: TakeAnchorBase measures against FParent, and
  // CreateWidgetNow needs it to find the widget to live in.
  FParent = parent;
  TakeAnchorBase();
  if (FParentFont) InheritFont(*parent->Font());
  if (FParentColor) InheritColor(parent->Color());
  if (QWidget* w = FWidget.data()) {
    if (parent->ClientWidget()) {
      w->setParent(parent->ClientWidget());
      // Qt hides a widget when its parent changes; ApplyAll shows it again if FVisible is set, and
      // puts it in its place.
      ApplyAll();
      parent->Restack();
    } else {
      // The new parent has no widget yet, so the control's own is dropped; it is made again when
      // the parent's CreateWidgetNow walks its children.
      DestroyWidget();
    }
  } else if (parent->ClientWidget()) {
    CreateWidgetNow();
    parent->Restack();
  }
  TabChanged();
}

void TControl::SetVisible(bool visible) {
  if (visible == FVisible) return;
  FVisible = visible;
  ApplyVisible();
}

void TControl::SetEnabled(bool enabled) {
  if (enabled == FEnabled) return;
  FEnabled = enabled;
  if (QWidget* w = Widget()) w->setEnabled(enabled);
}

void TControl::SetColor(TColor color) {
  // Cleared even when the colour stays the same: an explicit choice stops following the parent.
  FParentColor = false;
  if (color == FColor) return;
  FColor = color;
  ColorChanged();
}

void TControl::SetParentColor(bool value) {
  FParentColor = value;
  if (value && FParent) InheritColor(FParent->Color());
}

// Unlike SetColor this leaves FParentColor set, so the control goes on following. In a
// TWinControl, ColorChanged passes the colour on to the children that follow.
void TControl::InheritColor(TColor color) {
  if (color == FColor) return;
  FColor = color;
  ColorChanged();
}

void TControl::ColorChanged() {
  ApplyColor();
  Invalidate();
}

void TControl::SetParentFont(bool value) {
  FParentFont = value;
  if (value && FParent) InheritFont(*FParent->Font());
}

void TControl::InheritFont(const TFont& font) {
  // Tells FontChanged that a change reported by OnChange comes from the parent; without it
  // FParentFont would be cleared and the control would stop following.
  FInheriting = true;
  FFont.Assign(font);
  FInheriting = false;
}

void TControl::FontChanged() {
  if (!FInheriting) FParentFont = false;
  ApplyFont();
  // The text colour belongs to the font, so the widget's palette has to be set again too.
  ApplyColor();
  Invalidate();
}

void TControl::SetCaption(const std::string& caption) {
  if (caption == FCaption) return;
  FCaption = caption;
  ApplyCaption();
  CaptionChanged();
  ApplyAccessible();
  Invalidate();
}

void TControl::SetTabOrder(int order) {
  if (order == FTabOrder) return;
  FTabOrder = order;
  TabChanged();
}

void TControl::SetTabStop(bool value) {
  if (value == FTabStop) return;
  FTabStop = value;
  TabChanged();
}

void TControl::SetAutoSize(bool value) {
  FAutoSize = value;
}

void TControl::Click() {
  CallNotify(OnClick, this);
}

void TControl::DblClick() {
  CallNotify(OnDblClick, this);
}

void TControl::Invalidate() {
  if (QWidget* w = Widget()) w->update();
}

void TControl::Repaint() {
  if (QWidget* w = Widget()) w->repaint();
}

void TControl::Paint(QPainter&) {}

QWidget* TControl::CreateWidget(QWidget* parent) {
  return new TControlWidget(this, parent);
}

void TControl::CreateWidgetNow() {
  if (FWidget || !FParent || !FParent->ClientWidget()) return;
  FWidget = CreateWidget(FParent->ClientWidget());
  ApplyAll();
}

void TControl::DestroyWidget() {
  QWidget* w = FWidget.data();
  // FWidget is emptied and the link cut before the delete, so events arriving while the widget
  // dies no longer reach the control.
  FWidget = nullptr;
  if (!w) return;
  if (auto* link = dynamic_cast<TControlLink*>(w)) link->Control = nullptr;
  delete w;
}

void TControl::ApplyAll() {
  QWidget* w = Widget();
  if (!w) return;
  w->setEnabled(FEnabled);
  ApplyGeometry();
  ApplyFont();
  ApplyColor();
  ApplyCaption();
  ApplyCursor();
  ApplyHint();
  ApplyAccessible();
  w->setMouseTracking(static_cast<bool>(OnMouseMove));
  // Comes last, so that the widget first shows with its geometry, font and colours in place.
  ApplyVisible();
}

void TControl::ApplyGeometry() {
  if (QWidget* w = Widget()) w->setGeometry(FLeft, FTop, FWidth, FHeight);
}

void TControl::ApplyVisible() {
  QWidget* w = Widget();
  if (w && !w->isWindow()) w->setVisible(FVisible);
}

void TControl::ApplyFont() {
  if (QWidget* w = Widget()) w->setFont(FFont.ToQFont());
}

void TControl::ApplyColor() {
  QWidget* w = Widget();
  if (!w) return;
  QPalette pal = w->palette();
  // System colours are resolved to fixed ones here; the widget's palette keeps them until
  // ApplyColor runs again.
  pal.setColor(QPalette::Window, ColorToQColor(FColor));
  pal.setColor(QPalette::WindowText, ColorToQColor(FFont.Color()));
  w->setPalette(pal);
}

// ---- TWinControl ----

TWinControl::TWinControl(TComponent* AOwner) : TControl(AOwner) {}

// The loop ends because each child's destructor takes the child out of FControls through
// RemoveControl. The widget is deleted here rather than left to ~TControl, because the window
// procedure attached to it calls into this class.
TWinControl::~TWinControl() {
  // The parented controls go first, newest first, while this control is whole.
  while (!FControls.empty()) delete FControls.back();
  DestroyWidget();
}

void TWinControl::InsertControl(TControl* control) {
  FControls.push_back(control);
}

void TWinControl::RemoveControl(TControl* control) {
  auto it = std::find(FControls.begin(), FControls.end(), control);
  if (it != FControls.end()) FControls.erase(it);
}

HWND TWinControl::Handle() {
  HandleNeeded();
  return FHandle;
}

bool TWinControl::HandleAllocated() const {
  // Both are tested because DestroyWidget empties FWidget but leaves FHandle at its old value.
  return FWidget && IsWindow(FHandle);
}

void TWinControl::HandleNeeded() {
  if (HandleAllocated()) return;
  if (FParent) FParent->HandleNeeded();  // makes this control's window too
  // Still needed when the parent had its window before: its HandleNeeded then returns at once and
  // creates nothing.
  if (!HandleAllocated()) CreateWidgetNow();
}

QWidget* TWinControl::CreateWidget(QWidget* parent) {
  auto* w = new TControlWidget(this, parent);
  w->setAutoFillBackground(false);
  // Tells Qt not to erase first, so Paint has to cover the whole widget; the base Paint does so by
  // filling it with FColor.
  w->setAttribute(Qt::WA_OpaquePaintEvent);
  return w;
}

void TWinControl::CreateWidgetNow() {
  if (FWidget) return;
  QWidget* parentWidget = nullptr;
  if (FParent) {
    parentWidget = FParent->ClientWidget();
    if (!parentWidget) return;
  }
  FWidget = CreateWidget(parentWidget);
  FHandle = window::Attach(FWidget.data(), [this](HWND, UINT msg, WPARAM wp, LPARAM lp) {
    return WndProc(msg, wp, lp);
  });
  ApplyAll();
  // The children are created inside this control's widget, so they come after it; Restack and the
  // tab chain in turn need the children's widgets.
  for (TControl* child : std::vector<TControl*>(FControls)) child->CreateWidgetNow();
  Restack();
  UpdateTabChain();
}

void TWinControl::ApplyAll() {
  TControl::ApplyAll();
  ApplyTabStop();
}

void TWinControl::ApplyVisible() {
  // A windowed control without a parent stays hidden: only forms show as windows.
  QWidget* w = Widget();
  if (w && !w->isWindow()) w->setVisible(FVisible);
}

void TWinControl::ApplyTabStop() {
  // NoFocus keeps out both Tab and mouse clicks; SetFocus still works, as Qt applies the policy
  // only to user input.
  if (QWidget* w = Widget()) w->setFocusPolicy(FTabStop ? Qt::StrongFocus : Qt::NoFocus);
}

LRESULT TWinControl::WndProc(UINT, WPARAM, LPARAM) {
  return 0;
}

void TWinControl::SetFocus() {
  HandleNeeded();
  if (QWidget* w = Widget()) w->setFocus(Qt::OtherFocusReason);
}

bool TWinControl::Focused() const {
  QWidget* w = Widget();
  return w && w->hasFocus();
}

void TWinControl::Paint(QPainter& painter) {
  if (QWidget* w = Widget()) painter.fillRect(w->rect(), ColorToQColor(FColor));
}

void TWinControl::FontChanged() {
  TControl::FontChanged();
  for (TControl* child : FControls)
    if (child->FParentFont) child->InheritFont(*Font());
}

void TWinControl::ColorChanged() {
  TControl::ColorChanged();
  for (TControl* child : FControls)
    if (child->FParentColor) child->InheritColor(FColor);
}

void TWinControl::TabChanged() {
  ApplyTabStop();
  UpdateTabChain();
}

void TWinControl::Resized() {
  AlignControls();
  TControl::Resized();
}

void TWinControl::AlignControls() {
  const int clientWidth = ClientWidth();
  const int clientHeight = ClientHeight();
  auto place = [](TControl* c, int left, int top, int width, int height) {
    c->FAligning = true;
    try {
      c->SetBounds(left, top, width, height);
    } catch (...) {
      c->FAligning = false;
      throw;
    }
    c->FAligning = false;
  };
  // Docked controls take the edges in this order, each kind in creation
  // order; alClient fills what is left.
  int left = 0, top = 0, right = clientWidth, bottom = clientHeight;
  // In a client area of 200 by 100, an alTop control 20 high gets 0, 0, 200, 20; an alLeft one 50
  // wide then gets 0, 20, 50, 80; alClient is left with 50, 20, 150, 80. Hidden controls take no
  // room. The inner loop walks a copy, because OnResize handlers run by place can change
  // FControls.
  for (TAlign kind :
       {TAlign::alTop, TAlign::alBottom, TAlign::alLeft, TAlign::alRight, TAlign::alClient}) {
    for (TControl* c : std::vector<TControl*>(FControls)) {
      if (c->FAlign != kind || !c->Visible()) continue;
      const int w = std::max(0, right - left);
      const int h = std::max(0, bottom - top);
      switch (kind) {
        case TAlign::alTop:
          place(c, left, top, w, c->Height());
          top += c->Height();
          break;
        case TAlign::alBottom:
          place(c, left, bottom - c->Height(), w, c->Height());
          bottom -= c->Height();
          break;
        case TAlign::alLeft:
          place(c, left, top, c->Width(), h);
          left += c->Width();
          break;
        case TAlign::alRight:
          place(c, right - c->Width(), top, c->Width(), h);
          right -= c->Width();
          break;
        default:
          // The free area is not reduced here, so several alClient controls get the same
          // rectangle.
          place(c, left, top, w, h);
          break;
      }
    }
  }
  // Anchored controls keep their distances to the anchored edges: both edges
  // of a side stretch the control, the far one alone moves it, neither keeps
  // it centred where it was.
  const TAnchors plain{TAnchorKind::akLeft, TAnchorKind::akTop};
  for (TControl* c : std::vector<TControl*>(FControls)) {
    if (c->FAlign != TAlign::alNone || c->FAnchors == plain) continue;
    const TControl::AnchorBase& b = c->FAnchorBase;
    if (b.ParentWidth < 0) continue;
    auto follow = [](bool nearEdge, bool farEdge, int pos, int size, int grown, int* newPos,
                     int* newSize) {
      *newPos = pos;
      *newSize = size;
      // Take a base of left 10 and width 80 in a parent 200 wide that is now 260, so grown is 60:
      // both edges give width 140, the right one alone left 70, neither left 40.
      if (nearEdge && farEdge)
        *newSize = std::max(0, size + grown);
      else if (farEdge)
        *newPos = pos + grown;
      else if (!nearEdge)
        *newPos = pos + grown / 2;
    };
    int x, y, w, h;
    follow(c->FAnchors.Contains(TAnchorKind::akLeft), c->FAnchors.Contains(TAnchorKind::akRight),
           b.Left, b.Width, clientWidth - b.ParentWidth, &x, &w);
    follow(c->FAnchors.Contains(TAnchorKind::akTop), c->FAnchors.Contains(TAnchorKind::akBottom),
           b.Top, b.Height, clientHeight - b.ParentHeight, &y, &h);
    // The bounds come from the stored base, not from the last layout, so the rounding of grown / 2
    // does not add up over many resizes.
    place(c, x, y, w, h);
  }
}

void TWinControl::ShowHintChanged() {
  TControl::ShowHintChanged();
  for (TControl* c : FControls)
    if (c->FParentShowHint) c->ShowHintChanged();
}

void TWinControl::Restack() {
  // Graphic controls are raised first and windowed ones after, so windowed controls lie above
  // them; within each group the later one in FControls ends on top.
  for (TControl* c : FControls)
    if (!dynamic_cast<TWinControl*>(c) && c->Widget()) c->Widget()->raise();
  for (TControl* c : FControls)
    if (dynamic_cast<TWinControl*>(c) && c->Widget()) c->Widget()->raise();
}

std::vector<TWinControl*> TWinControl::TabList() const {
  std::vector<TWinControl*> list;
  for (TControl* c : FControls)
    if (auto* w = dynamic_cast<TWinControl*>(c)) list.push_back(w);
  // Explicit tab orders first, in their order; the rest in creation order.
  std::stable_sort(list.begin(), list.end(), [](const TWinControl* a, const TWinControl* b) {
    // A negative order counts as unset and sorts last: orders 2, -1, 0 come out as 0, 2, -1.
    const int ka = a->TabOrder() < 0 ? INT_MAX : a->TabOrder();
    const int kb = b->TabOrder() < 0 ? INT_MAX : b->TabOrder();
    return ka < kb;
  });
  return list;
}

void TWinControl::CollectTabChain(std::vector<QWidget*>& chain) const {
  for (TWinControl* c : TabList()) {
    if (!c->Widget()) continue;
    chain.push_back(c->Widget());
    // Children follow directly after their parent, so Tab goes through a container before it moves
    // on to the next one.
    c->CollectTabChain(chain);
  }
}

void TWinControl::UpdateTabChain() {
  // The chain is rebuilt from the outermost control, since a change in one branch also alters
  // which widgets come before and after it.
  const TWinControl* top = this;
  while (top->Parent()) top = top->Parent();
  if (!top->Widget()) return;
  std::vector<QWidget*> chain;
  top->CollectTabChain(chain);
  QWidget* prev = nullptr;
  for (QWidget* w : chain) {
    // Skipped widgets do not become prev, so the Tab-taking neighbours on both sides are linked to
    // each other.
    if (!(w->focusPolicy() & Qt::TabFocus)) continue;
    if (prev) QWidget::setTabOrder(prev, w);
    prev = w;
  }
}

// ---- TGraphicControl ----

TGraphicControl::TGraphicControl(TComponent* AOwner) : TControl(AOwner) {}

// Answers null for a null control and when the outermost parent is no form; a form without a
// parent answers itself.
TForm* GetParentForm(const TControl* control) {
  const TControl* c = control;
  while (c && c->Parent()) c = c->Parent();
  return const_cast<TForm*>(dynamic_cast<const TForm*>(c));
}
