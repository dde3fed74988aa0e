/*
 * Passes Qt's paint and mouse events on to the control behind a widget, translating buttons,
 * modifier keys and positions into the control's terms. The control is called only while the link
 * to it is set. Press and release share FPressed, which decides whether the pair counts as a
 * click.
 */
#include "control_widget.h"

#include <QMouseEvent>
#include <QPainter>

#include "controls.h"

TControlWidget::TControlWidget(TControl* control, QWidget* parent) : QWidget(parent) {
  Control = control;
}

void TControlWidget::paintEvent(QPaintEvent*) {
  if (!Control) return;
  QPainter painter(this);
  Control->Paint(painter);
}

namespace {

// Answers false for other buttons, such as the side buttons, and leaves *button unset, so callers
// must test the result first.
bool mouseButton(Qt::MouseButton qt, TMouseButton* button) {
  switch (qt) {
    case Qt::LeftButton:
      *button = TMouseButton::mbLeft;
      return true;
    case Qt::RightButton:
      *button = TMouseButton::mbRight;
      return true;
    case Qt::MiddleButton:
      *button = TMouseButton::mbMiddle;
      return true;
    default:
      return false;
  }
}

TShiftState shiftState(const QMouseEvent* event, bool doubleClick = false) {
  TShiftState s;
  const Qt::KeyboardModifiers keys = event->modifiers();
  if (keys & Qt::ShiftModifier) s.Include(TShiftStateKind::ssShift);
  if (keys & Qt::AltModifier) s.Include(TShiftStateKind::ssAlt);
  if (keys & Qt::ControlModifier) s.Include(TShiftStateKind::ssCtrl);
  // Qt's set holds the button of a press but no longer that of a release: Ctrl with a left press
  // gives ssCtrl and ssLeft, its release ssCtrl alone.
  const Qt::MouseButtons buttons = event->buttons();
  if (buttons & Qt::LeftButton) s.Include(TShiftStateKind::ssLeft);
  if (buttons & Qt::RightButton) s.Include(TShiftStateKind::ssRight);
  if (buttons & Qt::MiddleButton) s.Include(TShiftStateKind::ssMiddle);
  if (doubleClick) s.Include(TShiftStateKind::ssDouble);
  return s;
}

}  // namespace

// Presses, moves and releases reach the control with positions in its own
// coordinates, also those that began over a child window that takes no mouse
// input (the capture window of a video control).
void TControlWidget::mousePressEvent(QMouseEvent* event) {
  // Pressing another button while the left one is held clears this, so the later left release is
  // no click.
  FPressed = event->button() == Qt::LeftButton;
  TMouseButton button;
  const QPoint p = event->position().toPoint();
  if (Control && mouseButton(event->button(), &button))
    Control->MouseDown(button, shiftState(event), p.x(), p.y());
}

void TControlWidget::mouseMoveEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  if (Control) Control->MouseMove(shiftState(event), p.x(), p.y());
}

void TControlWidget::mouseReleaseEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  // Qt keeps sending the mouse to the pressed widget, so the release may lie outside it; that
  // cancels the click.
  const bool click = FPressed && event->button() == Qt::LeftButton && rect().contains(p);
  FPressed = false;
  if (click && Control) Control->Click();
  TMouseButton button;
  if (Control && mouseButton(event->button(), &button))
    Control->MouseUp(button, shiftState(event), p.x(), p.y());
}

// Qt sends this in place of the second press. FPressed stays false, so the release that follows
// calls MouseUp but not Click again.
void TControlWidget::mouseDoubleClickEvent(QMouseEvent* event) {
  TMouseButton button;
  const QPoint p = event->position().toPoint();
  if (Control && mouseButton(event->button(), &button))
    Control->MouseDown(button, shiftState(event, true), p.x(), p.y());
  if (event->button() == Qt::LeftButton && Control) Control->DblClick();
}
