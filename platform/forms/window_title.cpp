/*
 * Both functions let Qt act first and then, for an empty title, overwrite the window's X11 name
 * properties with zero-length values, so the direct write comes last.
 */
#include "window_title.h"

#include <QGuiApplication>
#include <QString>
#include <QWidget>

#include <cstdlib>

#ifdef VISTREL_HAVE_XCB
#include <xcb/xcb.h>
#endif

namespace {

void clearNativeTitle(QWidget* w) {
#ifdef VISTREL_HAVE_XCB
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
  // winId() below would force a native window into being, so a widget without one is left alone
  // until it is shown.
  if (!w->testAttribute(Qt::WA_WState_Created)) return;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11 || !x11->connection()) return;
  xcb_connection_t* c = x11->connection();
  auto atom = [c](const char* name) -> xcb_atom_t {
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(qstrlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    // The caller owns an XCB reply; free also accepts the null of a failed request.
    free(r);
    return a;
  };
  const auto win = static_cast<xcb_window_t>(w->winId());
  const xcb_atom_t netName = atom("_NET_WM_NAME");
  const xcb_atom_t utf8 = atom("UTF8_STRING");
  if (netName != XCB_ATOM_NONE && utf8 != XCB_ATOM_NONE)
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, netName, utf8, 8, 0, "");
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, "");
  xcb_flush(c);
#else
  (void)w;
#endif
}

}  // namespace

void SetExactWindowTitle(QWidget* w, const QString& title) {
  w->setWindowTitle(title);
  if (title.isEmpty()) clearNativeTitle(w);
}

void ShowWithExactTitle(QWidget* w) {
  w->show();
  // Showing can create the native window, so the clearing has to follow show().
  if (w->windowTitle().isEmpty()) clearNativeTitle(w);
}
