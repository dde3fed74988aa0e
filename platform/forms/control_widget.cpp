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

void TControlWidget::mousePressEvent(QMouseEvent* event) {
  FPressed = event->button() == Qt::LeftButton;
  QWidget::mousePressEvent(event);
}

void TControlWidget::mouseReleaseEvent(QMouseEvent* event) {
  const bool click =
      FPressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
  FPressed = false;
  if (click && Control) Control->Click();
}

void TControlWidget::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && Control) Control->DblClick();
}
