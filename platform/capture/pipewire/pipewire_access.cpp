// The PipeWire cameras in the camera list.
#include "pipewire_access.h"

#include "camera_portal.h"
#include "capture_sources.h"
#include "pipewire_camera.h"

namespace capture {

void UsePipeWireCameras() {
  PipeWireAccess access;
  access.listNodes = ListNodes;
  access.openNode = [](const PipeWireCamera& node) -> std::unique_ptr<Camera> {
    return PipeWireNodeCamera::Open(node);
  };
  SetPipeWireAccess(access);
}

std::vector<PipeWireCamera> ListNodes(CaptureWay way) {
  std::vector<PipeWireCamera> nodes;
  if (way == CaptureWay::kV4l2) return nodes;
  int fd = -1;
  if (way == CaptureWay::kPortal) {
    fd = OpenCameraPortalRemote();
    if (fd < 0) return nodes;  // refused, or no portal: no camera
  }
  ListPipeWireCameras(&nodes, 1000, fd);
  return nodes;
}

}  // namespace capture
