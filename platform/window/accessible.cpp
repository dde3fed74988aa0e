#include "accessible.h"

#include <QAccessibleWidget>
#include <QWidget>

namespace {

constexpr char kRoleProperty[] = "vistrelAccessibleRole";

// A plain widget with a role of our choosing; everything else as Qt has it.
class TRoleAccessible : public QAccessibleWidget {
 public:
  explicit TRoleAccessible(QWidget* widget) : QAccessibleWidget(widget) {}
  QAccessible::Role role() const override {
    const QAccessible::Role r = window::AccessibleRole(widget());
    return r == QAccessible::NoRole ? QAccessibleWidget::role() : r;
  }
  // A window that blocks the others says so.
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    if (widget()->isWindow() && widget()->isModal()) s.modal = true;
    return s;
  }
};

QAccessibleInterface* roleFactory(const QString& /*className*/, QObject* object) {
  if (!object || !object->isWidgetType()) return nullptr;
  auto* widget = static_cast<QWidget*>(object);
  if (window::AccessibleRole(widget) == QAccessible::NoRole) return nullptr;
  return new TRoleAccessible(widget);
}

}  // namespace

namespace window {

void SetAccessibleRole(QWidget* widget, QAccessible::Role role) {
  static const bool installed = [] {
    QAccessible::installFactory(roleFactory);
    return true;
  }();
  (void)installed;
  if (!widget) return;
  const bool had = AccessibleRole(widget) != QAccessible::NoRole;
  widget->setProperty(kRoleProperty, static_cast<int>(role));
  if (had || !QAccessible::isActive()) return;
  // An interface Qt made before the role was set is dropped, so that the next
  // question gets one that answers with the role.
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
  if (iface && !dynamic_cast<TRoleAccessible*>(iface))
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(iface));
}

QAccessible::Role AccessibleRole(const QWidget* widget) {
  const QVariant v = widget ? widget->property(kRoleProperty) : QVariant();
  return v.isValid() ? static_cast<QAccessible::Role>(v.toInt()) : QAccessible::NoRole;
}

}  // namespace window
