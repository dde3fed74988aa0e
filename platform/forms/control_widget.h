// The Qt widgets behind controls. Each knows its control through a link that
// the control clears before it deletes the widget, so a widget never calls
// into a control that is going away.
#pragma once

#include <QWidget>

class TControl;

struct TControlLink {
  virtual ~TControlLink() = default;
  TControl* Control = nullptr;
};

// A plain widget that the control paints and that reports clicks.
class TControlWidget : public QWidget, public TControlLink {
 public:
  TControlWidget(TControl* control, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  bool FPressed = false;
};
