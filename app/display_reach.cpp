/*
 * Judges the X display from the environment and from a trial connection that is closed again at
 * once.
 */
#include "display_reach.h"

#include <dlfcn.h>

#include <cstdlib>
#include <string>

namespace {

// A variable that is set but empty counts as unset.
bool Set(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

}  // namespace

bool XDisplayAnswers(const char* display) {
  void* xcb = ::dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!xcb) return true;
  using Connect = void* (*)(const char*, int*);
  using HasError = int (*)(void*);
  using Disconnect = void (*)(void*);
  auto connect = reinterpret_cast<Connect>(::dlsym(xcb, "xcb_connect"));
  auto hasError = reinterpret_cast<HasError>(::dlsym(xcb, "xcb_connection_has_error"));
  auto disconnect = reinterpret_cast<Disconnect>(::dlsym(xcb, "xcb_disconnect"));
  bool answers = true;
  // If a symbol is missing, the answer stays true, as when the library cannot be loaded.
  if (connect && hasError && disconnect) {
    void* c = connect(display, nullptr);
    // xcb_connect returns an object even when connecting fails, so the error has to be asked for.
    answers = c && hasError(c) == 0;
    if (c) disconnect(c);  // an errored connection is freed the same way
  }
  ::dlclose(xcb);
  return answers;
}

bool XDisplayIsTheOnlyChoice() {
  const char* qpa = std::getenv("QT_QPA_PLATFORM");
  if (qpa && *qpa) {
    const std::string p = qpa;
    // A list such as "xcb;wayland" matches neither test and gives false.
    return p == "xcb" || p.rfind("xcb:", 0) == 0;  // "xcb:option=value", no ';' list
  }
  return Set("DISPLAY") && !Set("WAYLAND_DISPLAY");
}
