// What screen readers are told about a window: the role of a plain window
// (which otherwise shows as an anonymous filler). Names and descriptions are
// the widget's own (QWidget::setAccessibleName, setAccessibleDescription).
#pragma once

#include <QAccessible>

class QWidget;

namespace window {

// Screen readers see |widget| as |role| (an image, a label, a frame, an
// alert, ...). Best set before the widget is shown; later changes are read
// when a screen reader next asks. NoRole: the widget's own role again.
void SetAccessibleRole(QWidget* widget, QAccessible::Role role);

// The role set above, or QAccessible::NoRole when none was set.
QAccessible::Role AccessibleRole(const QWidget* widget);

}  // namespace window
