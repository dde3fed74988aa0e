/*
 * Picks a Qt platform plugin list from environment values, with an explicit Qt setting overriding
 * the display variables.
 */
#include "display_platform.h"

#include <cstdlib>

namespace {

bool set(const char* value) {
  return value && *value;
}

}  // namespace

std::string ChooseDisplayPlatform(const char* qtQpaPlatform, const char* display,
                                  const char* waylandDisplay) {
  if (set(qtQpaPlatform)) return {};
  // With both displays set, Qt tries X11 first and Wayland second.
  if (set(display)) return set(waylandDisplay) ? "xcb;wayland" : "xcb";
  if (set(waylandDisplay)) return "wayland";
  return {};
}

std::string DisplayPlatformFromEnvironment() {
  return ChooseDisplayPlatform(std::getenv("QT_QPA_PLATFORM"), std::getenv("DISPLAY"),
                               std::getenv("WAYLAND_DISPLAY"));
}
