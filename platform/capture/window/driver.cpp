// The driver behind the capture API.
#include "driver.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "v4l2_driver.h"

namespace capture {
namespace {

// Routes the two C entry points of the capture API to whichever driver is current, an installed
// replacement or else the V4L2 one, looked up again on each call. It also keeps one pending
// connect problem text, which stays until it is taken or overwritten.
Driver* g_installed = nullptr;
std::string g_connectProblem;

void CopyCut(const std::string& text, LPSTR buffer, int size) {
  if (!buffer || size <= 0) return;
  // One byte is kept for the terminator: with size 4, "Camera" is cut to "Cam".
  const std::size_t n = std::min(text.size(), static_cast<std::size_t>(size - 1));
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

}  // namespace

Driver& CurrentDriver() {
  return g_installed ? *g_installed : V4l2Driver::Instance();
}

void SetConnectProblem(std::string text) {
  g_connectProblem = std::move(text);
}

Driver* InstallDriver(Driver* driver) {
  Driver* previous = g_installed;
  g_installed = driver;
  return previous;
}

}  // namespace capture

BOOL capGetDriverDescriptionA(UINT wDriverIndex, LPSTR lpszName, int cbName, LPSTR lpszVer,
                              int cbVer) {
  std::string name, version;
  if (!capture::CurrentDriver().Describe(wDriverIndex, name, version)) return 0;
  capture::CopyCut(name, lpszName, cbName);
  capture::CopyCut(version, lpszVer, cbVer);
  return 1;
}

HWND capCreateCaptureWindowA(LPCSTR lpszWindowName, DWORD dwStyle, int x, int y, int nWidth,
                             int nHeight, HWND hwndParent, int nID) {
  return capture::CurrentDriver().CreateCaptureWindow(lpszWindowName ? lpszWindowName : "", dwStyle,
                                                      x, y, nWidth, nHeight, hwndParent, nID);
}

std::string capTakeConnectProblem() {
  // Reading empties the text, so a second call answers an empty string until a new problem is set.
  return std::exchange(capture::g_connectProblem, {});
}
