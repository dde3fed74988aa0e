/*
 * Implements a push button backed by a Qt widget and a text label that paints itself. Settings
 * live in the control's fields; setters pass them to the widget when there is one, and
 * CreateWidget applies what was set earlier. Clicks travel from the widget to the control's Click,
 * and a label remeasures itself through AdjustSize.
 */
#include "stdctrls.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>

#include "application.h"
#include "control_widget.h"
#include "forms.h"

namespace {

class TButtonWidget : public QPushButton, public TControlLink {
 public:
  TButtonWidget(TControl* control, QWidget* parent) : QPushButton(parent) {
    Control = control;
    // Qt makes buttons in a dialog auto-default; with that off, the flag from SetDefault decides.
    setAutoDefault(false);
    connect(this, &QPushButton::clicked, this, [this] {
      if (Control) Control->Click();
    });
  }

 protected:
  // Enter presses the focused button, as Space does.
  void keyPressEvent(QKeyEvent* event) override {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // The keypad's Enter carries KeypadModifier, so that one is masked out; Shift+Enter and
    // auto-repeats go to Qt's own handling.
    if (enter && !(event->modifiers() & ~Qt::KeypadModifier) && !event->isAutoRepeat()) {
      click();
      return;
    }
    QPushButton::keyPressEvent(event);
  }
};

}  // namespace

// ---- TButton ----

TButton::TButton(TComponent* AOwner) : TWinControl(AOwner) {
  FTabStop = true;
  FParentColor = false;
  FColor = clBtnFace;
  StoreBounds(0, 0, 75, 25);
}

QWidget* TButton::CreateWidget(QWidget* parent) {
  auto* b = new TButtonWidget(this, parent);
  b->setDefault(FDefault);
  return b;
}

void TButton::ApplyCaption() {
  // Qt reads a single & as a mnemonic mark, so "Save & Exit" is passed as "Save && Exit" to show
  // the sign itself.
  if (auto* b = static_cast<QPushButton*>(Widget()))
    b->setText(QString::fromStdString(Caption()).replace(QLatin1Char('&'), QLatin1String("&&")));
}

void TButton::ApplyTabStop() {
  // A button that is no tab stop still takes the focus when clicked.
  if (QWidget* w = Widget()) w->setFocusPolicy(FTabStop ? Qt::StrongFocus : Qt::ClickFocus);
}

void TButton::SetDefault(bool value) {
  FDefault = value;
  if (auto* b = static_cast<QPushButton*>(Widget())) b->setDefault(value);
}

void TButton::Click() {
  // The form's result is set first, so code run by the base Click already sees it. Zero leaves the
  // form alone.
  if (FModalResult != 0)
    if (TForm* form = GetParentForm(this)) form->SetModalResult(FModalResult);
  TWinControl::Click();
}

// ---- TLabel ----

TLabel::TLabel(TComponent* AOwner) : TGraphicControl(AOwner) {
  TControl::SetAutoSize(true);
  StoreBounds(0, 0, 65, 13);
}

QWidget* TLabel::CreateWidget(QWidget* parent) {
  QWidget* w = TGraphicControl::CreateWidget(parent);
  // The attribute promises Qt that Paint covers every pixel, which holds only when it fills the
  // background.
  w->setAttribute(Qt::WA_OpaquePaintEvent, !FTransparent);
  return w;
}

void TLabel::SetAutoSize(bool value) {
  TControl::SetAutoSize(value);
  AdjustSize();
}

void TLabel::SetTransparent(bool value) {
  if (value == FTransparent) return;
  FTransparent = value;
  if (QWidget* w = Widget()) w->setAttribute(Qt::WA_OpaquePaintEvent, !value);
  Invalidate();
}

void TLabel::SetAlignment(TAlignment value) {
  FAlignment = value;
  Invalidate();
}

void TLabel::AdjustSize() {
  if (!AutoSize()) return;
  const QFontMetrics fm(Font()->ToQFont());
  // The top-left corner stays put, so the label grows to the right. An empty caption gives width 0
  // and one line's height.
  SetBounds(FLeft, FTop, fm.horizontalAdvance(QString::fromStdString(Caption())), fm.height());
}

void TLabel::Loaded() {
  TGraphicControl::Loaded();
  AdjustSize();
}

void TLabel::CaptionChanged() {
  AdjustSize();
}

void TLabel::FontChanged() {
  TGraphicControl::FontChanged();
  AdjustSize();
}

std::string TLabel::AccessibleNameNow() const {
  return AccessibleName().empty() ? Caption() : AccessibleName();
}

void TLabel::Paint(QPainter& painter) {
  const QRect r(0, 0, FWidth, FHeight);
  if (!FTransparent) painter.fillRect(r, ColorToQColor(FColor));
  painter.setFont(Font()->ToQFont());
  painter.setPen(ColorToQColor(Font()->Color()));
  // Drawn as a single line, to match the one-line height that AdjustSize gives.
  int align = Qt::AlignTop | Qt::TextSingleLine;
  if (FAlignment == TAlignment::taRightJustify)
    align |= Qt::AlignRight;
  else if (FAlignment == TAlignment::taCenter)
    align |= Qt::AlignHCenter;
  else
    align |= Qt::AlignLeft;
  painter.drawText(r, align, QString::fromStdString(Caption()));
}
