/*
 * Exercises window handles backed by Qt widgets: a message to a live handle runs its handler
 * before SendMessageA returns, while a dead handle answers 0, fails IsWindow and reaches no
 * handler. Windows die here through DestroyWindow or by deletion of a parent widget, and both ways
 * must leave their handles dead for good.
 */
#include "window.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(Window, MessagesReachTheHandlerSynchronously) {
  std::vector<UINT> seen;
  HWND h = window::CreateChildWindow(nullptr, 0, 0, 10, 10,
                                     [&](HWND, UINT m, WPARAM w, LPARAM l) -> LRESULT {
                                       seen.push_back(m);
                                       return static_cast<LRESULT>(w + static_cast<WPARAM>(l));
                                     });
  ASSERT_TRUE(IsWindow(h));
  // The handler returns 3 + 4 = 7, so the result shows that both parameters arrived and that its
  // return value came back.
  EXPECT_EQ(SendMessageA(h, WM_USER + 10, 3, 4), 7);
  EXPECT_EQ(seen, std::vector<UINT>{WM_USER + 10});
  EXPECT_TRUE(DestroyWindow(h));
  EXPECT_FALSE(IsWindow(h));
  // A dead handle gives 0, not the handler's 1 + 1 = 2.
  EXPECT_EQ(SendMessageA(h, WM_USER, 1, 1), 0);
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_FALSE(DestroyWindow(h));
}

TEST(Window, DestroyingAParentKillsTheChildHandles) {
  int calls = 0;
  auto proc = [&](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return ++calls; };
  auto* parent = new QWidget;
  HWND parentHandle = window::Attach(parent, proc);
  HWND child = window::CreateChildWindow(parentHandle, 1, 2, 30, 40, proc);
  HWND grandchild = window::CreateChildWindow(child, 0, 0, 5, 5, proc);
  ASSERT_TRUE(IsWindow(child));
  EXPECT_EQ(window::WidgetOf(child)->geometry(), QRect(1, 2, 30, 40));
  EXPECT_EQ(window::HandleOf(window::WidgetOf(child)), child);

  delete parent;
  for (HWND h : {parentHandle, child, grandchild}) {
    EXPECT_FALSE(IsWindow(h));
    EXPECT_EQ(SendMessageA(h, WM_USER, 0, 0), 0);
    EXPECT_EQ(window::WidgetOf(h), nullptr);
  }
  // Zero also shows that creating and deleting the windows sent nothing to proc.
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(window::CreateChildWindow(parentHandle, 0, 0, 1, 1, proc), nullptr);
}

TEST(Window, HandlesAreNeverReused) {
  HWND first = window::CreateChildWindow(nullptr, 0, 0, 1, 1, {});
  DestroyWindow(first);
  HWND second = window::CreateChildWindow(nullptr, 0, 0, 1, 1, {});
  EXPECT_NE(first, second);
  EXPECT_FALSE(IsWindow(first));
  EXPECT_TRUE(IsWindow(second));
  EXPECT_EQ(SendMessageA(second, WM_USER, 0, 0), 0);  // no handler: answered 0
  DestroyWindow(second);
}

}  // namespace
