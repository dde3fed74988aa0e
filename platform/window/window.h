// Window handles and synchronous messages.
//
// A window is a Qt widget with a message handler. A handle (HWND) is an opaque,
// never-reused number: it stays valid exactly as long as its widget lives, so a
// handle whose widget (or any ancestor of it) was destroyed is dead, IsWindow()
// answers false for it and messages sent to it are dropped (answer 0).
// Everything here runs on the GUI thread.
#pragma once

#include <cstdint>
#include <functional>

class QWidget;

struct HWND__;
using HWND = HWND__*;
using UINT = unsigned int;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using BOOL = int;
using BYTE = std::uint8_t;
using LPBYTE = BYTE*;
using DWORD = std::uint32_t;
using LPSTR = char*;
using LPCSTR = const char*;
using HINSTANCE = struct HINSTANCE__*;

constexpr UINT WM_USER = 0x0400;

constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_VISIBLE = 0x10000000;

// A window's message handler.
using WNDPROC = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;

// Non-zero while the handle names a live window.
BOOL IsWindow(HWND hwnd);

// Calls the window's handler synchronously and answers its result; 0 for a dead
// handle or a window without a handler.
LRESULT SendMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Destroys the window (and with it its children). Non-zero when it was alive.
BOOL DestroyWindow(HWND hwnd);

namespace window {

// Gives a widget a handle. The handle dies with the widget. Attaching a widget
// twice answers its existing handle and replaces its handler when one is given.
HWND Attach(QWidget* widget, WNDPROC proc = {});

// The widget behind a live handle, or nullptr.
QWidget* WidgetOf(HWND hwnd);

// The handle of an attached, live widget, or nullptr.
HWND HandleOf(const QWidget* widget);

// Makes a plain child window of |parent| (nullptr: a top-level window) with a
// handler. Answers nullptr when the parent handle is dead.
HWND CreateChildWindow(HWND parent, int x, int y, int width, int height, WNDPROC proc);

}  // namespace window
