// The display platform chosen for each kind of session.
#include "display_platform.h"

#include <gtest/gtest.h>

namespace {

TEST(DisplayPlatform, XWaylandWhereverAnXServerIsNamedNativeWaylandOtherwise) {
  const struct {
    const char* qpa;
    const char* display;
    const char* wayland;
    const char* expected;
  } cases[] = {
      {nullptr, ":0", nullptr, "xcb"},              // X11 session
      {nullptr, ":0", "wayland-0", "xcb;wayland"},  // Wayland session with XWayland
      {nullptr, nullptr, "wayland-0", "wayland"},   // Wayland alone
      {nullptr, "", "wayland-0", "wayland"},        // an empty DISPLAY names nothing
      {nullptr, nullptr, nullptr, ""},              // no display: Qt reports it
      {"offscreen", ":0", "wayland-0", ""},         // the user's choice stands
      {"", nullptr, "wayland-0", "wayland"},        // an empty choice is none
  };
  for (const auto& c : cases)
    EXPECT_EQ(ChooseDisplayPlatform(c.qpa, c.display, c.wayland), c.expected)
        << (c.qpa ? c.qpa : "-") << " " << (c.display ? c.display : "-") << " "
        << (c.wayland ? c.wayland : "-");
}

}  // namespace
