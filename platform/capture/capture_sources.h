// Which cameras the driver list holds: V4L2 devices, PipeWire camera nodes, or
// both, merged so that a device a node wraps is listed once; and opening one.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "capture_way.h"
#include "pipewire_nodes.h"
#include "v4l2_device.h"

namespace capture {

struct CaptureSource {
  bool pipewire = false;
  std::string name;     // what the driver list shows
  DeviceInfo device;    // a V4L2 device (pipewire false)
  PipeWireCamera node;  // a PipeWire node (pipewire true)
};

// The driver list, one entry a camera: V4L2-backed entries in device-number
// order, then the other nodes in their given order (by object.serial), and
// of those the colour cameras before infrared and depth sensors
// (camera_names.h). A V4L2-backed camera is listed as PipeWire's node
// wrapping its device if there is one, else as PipeWire's libcamera node of
// it (cameraDevice set), else as the device, named as DescribeDevice named
// the device (else by the node's description or the card, cleaned). A
// streaming node that shows nothing is left out when a node of the same
// video function shows something. A sensor whose name does not say what it
// is gets "(infrared)" or "(depth)"; a name already in the list gets "(2)",
// "(3)", ... |devices| come in device-number order.
std::vector<CaptureSource> MergeCaptureSources(const std::vector<DeviceInfo>& devices,
                                               const std::vector<PipeWireCamera>& nodes);

// Fills what the camera list knows of |device| from sysfs (name, function;
// the scan has filled offered and showable).
void DescribeDevice(DeviceInfo* device);

class Camera;

// The PipeWire side of the list, in the programs that have it
// (UsePipeWireCameras, pipewire_access.h): the nodes a way reaches, and
// opening one. Without it the list holds the V4L2 devices alone.
struct PipeWireAccess {
  std::vector<PipeWireCamera> (*listNodes)(CaptureWay way) = nullptr;
  std::unique_ptr<Camera> (*openNode)(const PipeWireCamera& node) = nullptr;
};
void SetPipeWireAccess(const PipeWireAccess& access);

// The camera at |index| of the driver list. Index 0 scans the V4L2 devices
// afresh; the PipeWire nodes are asked for once until ResetSourceScan(),
// which the driver queues for the next turn of the event loop and connecting
// calls. Later indices continue the scan.
bool FindCaptureSource(unsigned index, CaptureSource* source);
void ResetSourceScan();

// Opens the camera |source| names, with its usual format. Null (errno set:
// EBUSY when another program holds it, EINVAL when it offers nothing that can
// be shown) when it cannot be used.
std::unique_ptr<Camera> OpenCamera(const CaptureSource& source);

}  // namespace capture
