// The capture driver on V4L2: capture devices are the drivers, and capture
// windows show and save their frames.
#pragma once

#include "driver.h"

namespace capture {

class V4l2Driver : public Driver {
 public:
  static V4l2Driver& Instance();

  bool Describe(unsigned index, std::string& name, std::string& version) override;
  HWND CreateCaptureWindow(const std::string& windowName, DWORD style, int x, int y, int width,
                           int height, HWND parent, int id) override;
};

}  // namespace capture
