// The PipeWire cameras in the camera list.
#include "pipewire_access.h"

#include "capture_sources.h"
#include "pipewire_camera.h"
#include "portal_connection.h"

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
  if (way == CaptureWay::kPortal) {
    // The portal's one connection of the run, kept for the streams.
    const std::shared_ptr<PortalConnection> portal = PortalConnection::Get();
    if (portal) portal->List(&nodes);  // else refused, or no portal: no camera
    return nodes;
  }
  ListPipeWireCameras(&nodes);
  return nodes;
}

}  // namespace capture
