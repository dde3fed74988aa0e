// The driver behind the capture API. capGetDriverDescriptionA and
// capCreateCaptureWindowA go to the installed driver: the V4L2 driver unless a
// replacement (for instance a scripted driver in tests) has been installed.
#pragma once

#include <string>

#include "vfw.h"

namespace capture {

class Driver {
 public:
  virtual ~Driver() = default;

  // The driver at |index|: true with its name and version text, false when
  // there is none.
  virtual bool Describe(unsigned index, std::string& name, std::string& version) = 0;

  // A new capture window (a live handle of the window layer), or null.
  virtual HWND CreateCaptureWindow(const std::string& windowName, DWORD style, int x, int y,
                                   int width, int height, HWND parent, int id) = 0;
};

// The driver in use.
Driver& CurrentDriver();

// Installs |driver| (not owned; null puts the V4L2 driver back) and answers the
// driver that was installed before, null when that was the V4L2 driver.
Driver* InstallDriver(Driver* driver);

// What capTakeConnectProblem answers next: why a connect failed, for the user.
void SetConnectProblem(std::string text);

}  // namespace capture
