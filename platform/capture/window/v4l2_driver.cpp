// The capture driver on V4L2.
#include "v4l2_driver.h"

#include <QCoreApplication>
#include <QTimer>

#include "camera_portal.h"
#include "capture_sources.h"
#include "capture_window.h"
#include "qt_cameras.h"
#include "v4l2_device.h"

namespace capture {

V4l2Driver& V4l2Driver::Instance() {
  static V4l2Driver driver;
  return driver;
}

bool V4l2Driver::Describe(unsigned index, std::string& name, std::string& version) {
  // Calls for 0, 1, 2, ... in one go continue one scan of the nodes; the scan
  // is forgotten once control returns to the event loop, so nothing learnt
  // here outlives a device being unplugged or added.
  static bool resetQueued = false;
  if (!resetQueued && QCoreApplication::instance()) {
    resetQueued = true;
    QTimer::singleShot(0, [] {
      resetQueued = false;
      ResetSourceScan();
    });
  }
  UseCamerasOnQt();
  CaptureSource source;
  if (!FindCaptureSource(index, &source)) {
    // In a sandbox whose portal has not granted the cameras (yet), the
    // portal stands for them: Start Cam then says why there is no picture.
    if (index != 0 || SelectedCaptureWay() != CaptureWay::kPortal ||
        AskCameraPortal() == PortalAccess::kGranted)
      return false;
    name = "Camera (desktop portal)";
    version = "";
    return true;
  }
  name = source.name;
  if (source.pipewire) {
    version = "PipeWire " + std::to_string(source.node.serial);
    return true;
  }
  const DeviceInfo& info = source.device;
  version = info.driver + " " + std::to_string((info.version >> 16) & 0xff) + "." +
            std::to_string((info.version >> 8) & 0xff) + "." + std::to_string(info.version & 0xff);
  return true;
}

HWND V4l2Driver::CreateCaptureWindow(const std::string& windowName, DWORD style, int x, int y,
                                     int width, int height, HWND parent, int id) {
  return CaptureWindow::Create(windowName, style, x, y, width, height, parent);
}

}  // namespace capture
