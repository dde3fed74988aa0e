#include "window.h"

#include <QPointer>
#include <QWidget>

#include <unordered_map>

namespace {

struct Entry {
  QPointer<QWidget> widget;
  WNDPROC proc;
};

// Handles are numbers, never reused, so a stale handle can never name a newer window.
std::uintptr_t g_nextHandle = 0x10;
std::unordered_map<std::uintptr_t, Entry>& registry() {
  static std::unordered_map<std::uintptr_t, Entry> map;
  return map;
}
std::unordered_map<const QWidget*, std::uintptr_t>& byWidget() {
  static std::unordered_map<const QWidget*, std::uintptr_t> map;
  return map;
}

void forget(const QWidget* w) {
  auto it = byWidget().find(w);
  if (it == byWidget().end()) return;
  registry().erase(it->second);
  byWidget().erase(it);
}

// A widget is alive while its QPointer holds and none of its ancestors is being
// torn down; the destroyed() hook removes the entry as soon as destruction starts.
Entry* lookup(HWND hwnd) {
  auto it = registry().find(reinterpret_cast<std::uintptr_t>(hwnd));
  if (it == registry().end() || it->second.widget.isNull()) return nullptr;
  return &it->second;
}

}  // namespace

BOOL IsWindow(HWND hwnd) { return lookup(hwnd) != nullptr; }

LRESULT SendMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  Entry* e = lookup(hwnd);
  if (!e || !e->proc) return 0;
  WNDPROC proc = e->proc;  // the handler may replace or destroy its own entry
  return proc(hwnd, msg, wParam, lParam);
}

BOOL DestroyWindow(HWND hwnd) {
  Entry* e = lookup(hwnd);
  if (!e) return 0;
  QWidget* w = e->widget.data();
  forget(w);
  delete w;
  return 1;
}

namespace window {

HWND Attach(QWidget* widget, WNDPROC proc) {
  if (!widget) return nullptr;
  auto found = byWidget().find(widget);
  if (found != byWidget().end()) {
    if (proc) registry()[found->second].proc = std::move(proc);
    return reinterpret_cast<HWND>(found->second);
  }
  const std::uintptr_t id = g_nextHandle;
  g_nextHandle += 4;
  registry().emplace(id, Entry{widget, std::move(proc)});
  byWidget().emplace(widget, id);
  // destroyed() is emitted before the children are deleted, and each child
  // emits its own, so a destroyed parent takes its children's handles along.
  QObject::connect(widget, &QObject::destroyed, [widget] { forget(widget); });
  return reinterpret_cast<HWND>(id);
}

QWidget* WidgetOf(HWND hwnd) {
  Entry* e = lookup(hwnd);
  return e ? e->widget.data() : nullptr;
}

HWND HandleOf(const QWidget* widget) {
  auto it = byWidget().find(widget);
  if (it == byWidget().end()) return nullptr;
  return IsWindow(reinterpret_cast<HWND>(it->second)) ? reinterpret_cast<HWND>(it->second)
                                                     : nullptr;
}

HWND CreateChildWindow(HWND parent, int x, int y, int width, int height, WNDPROC proc) {
  QWidget* parentWidget = nullptr;
  if (parent) {
    parentWidget = WidgetOf(parent);
    if (!parentWidget) return nullptr;
  }
  auto* w = new QWidget(parentWidget);
  w->setGeometry(x, y, width, height);
  return Attach(w, std::move(proc));
}

}  // namespace window
