// The camera list: V4L2 devices and PipeWire camera nodes, and opening them.
#include "capture_sources.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "camera.h"
#include "camera_identity.h"
#include "camera_names.h"
#include "v4l2_camera.h"

namespace capture {

namespace {

std::vector<CaptureSource> g_sources;
bool g_scanned = false;
// The daemon's nodes, asked once per scan: a list read again before control
// returns to the event loop (the constructor's enumeration, then the stored
// list's) takes them from here instead of another connection.
std::vector<PipeWireCamera> g_nodes;
bool g_nodesListed = false;
CaptureWay g_nodesWay = CaptureWay::kAuto;
PipeWireAccess g_pipewire;

}  // namespace

void SetPipeWireAccess(const PipeWireAccess& access) {
  g_pipewire = access;
}

void ResetSourceScan() {
  g_sources.clear();
  g_scanned = false;
  g_nodes.clear();
  g_nodesListed = false;
  ResetDeviceScan();
}

bool FindCaptureSource(unsigned index, CaptureSource* source) {
  if (index == 0 || !g_scanned) {
    const CaptureWay way = SelectedCaptureWay();
    std::vector<DeviceInfo> devices;
    if (way == CaptureWay::kAuto || way == CaptureWay::kV4l2) {
      ResetDeviceScan();
      DeviceInfo info;
      for (unsigned i = 0; FindCaptureDevice(i, info); ++i) {
        DescribeDevice(&info);
        devices.push_back(info);
      }
    }
    if (!g_nodesListed || g_nodesWay != way) {
      g_nodes = g_pipewire.listNodes ? g_pipewire.listNodes(way) : std::vector<PipeWireCamera>{};
      g_nodesListed = true;
      g_nodesWay = way;
      for (PipeWireCamera& node : g_nodes)
        if (!node.libcameraId.empty()) node.cameraDevice = LibcameraCameraDevice(node.libcameraId);
    }
    g_sources = MergeCaptureSources(devices, g_nodes);
    g_scanned = true;
  }
  if (index >= g_sources.size()) return false;
  *source = g_sources[index];
  return true;
}

std::unique_ptr<Camera> OpenCamera(const CaptureSource& source) {
  if (source.pipewire) {
    if (g_pipewire.openNode) return g_pipewire.openNode(source.node);
    errno = ENODEV;
    return nullptr;
  }
  return V4l2Camera::Open(source.device);
}

void DescribeDevice(DeviceInfo* device) {
  device->function = UsbInterfaceName(device->path);
  UsbCameraNames usb;
  device->name = ReadUsbCameraNames(device->path, &usb) ? UsbCameraName(usb, device->card)
                                                        : CleanCameraName(device->card);
}

namespace {

const char* KindWord(CameraKind kind) {
  return kind == CameraKind::kDepth ? "depth" : "infrared";
}

}  // namespace

std::vector<CaptureSource> MergeCaptureSources(const std::vector<DeviceInfo>& devices,
                                               const std::vector<PipeWireCamera>& nodes) {
  struct Keyed {
    int number;
    CaptureSource source;
    CameraKind kind = CameraKind::kColour;
  };
  // What the scan knows of the V4L2 device at |path|; null when it has none.
  auto deviceAt = [&](const std::string& path) -> const DeviceInfo* {
    for (const DeviceInfo& d : devices)
      if (d.path == path) return &d;
    return nullptr;
  };
  auto nameOf = [](const DeviceInfo& d) {
    return d.name.empty() ? CleanCameraName(d.card) : d.name;
  };
  auto kindOf = [](const std::string& name, const DeviceInfo* d) {
    return CameraKindOf(name, d ? d->offered : std::vector<std::uint32_t>{});
  };
  std::vector<Keyed> others;
  std::vector<Keyed> backed;
  // Devices that an entry already stands for.
  std::vector<std::string> taken;
  auto isTaken = [&](const std::string& path) {
    return std::find(taken.begin(), taken.end(), path) != taken.end();
  };
  for (const PipeWireCamera& node : nodes)
    if (!node.v4l2Path.empty()) taken.push_back(node.v4l2Path);
  for (const PipeWireCamera& node : nodes) {
    CaptureSource s;
    s.pipewire = true;
    s.node = node;
    // Nodes keep PipeWire's names; libcamera's (a colon of the model name
    // becomes blanks) cleaned.
    s.name = node.libcameraId.empty() ? node.description : CleanCameraName(node.description);
    if (s.name.empty()) s.name = node.description;
    // What a node of a V4L2 device the scan found is, that device says.
    const std::string& path = node.v4l2Path.empty() ? node.cameraDevice : node.v4l2Path;
    const CameraKind kind = kindOf(s.name, path.empty() ? nullptr : deviceAt(path));
    if (!node.v4l2Path.empty()) {
      const int number = V4l2DeviceNumber(node.v4l2Path);
      if (number >= 0)
        backed.push_back({number, s, kind});
      else
        others.push_back({0, s, kind});
    } else if (!node.cameraDevice.empty()) {
      // A camera libcamera drives through a V4L2 device: PipeWire's V4L2
      // node of that device is its entry if there is one (all the camera's
      // formats and controls), else this node in the device's place.
      if (isTaken(node.cameraDevice)) continue;
      taken.push_back(node.cameraDevice);
      backed.push_back({V4l2DeviceNumber(node.cameraDevice), s, kind});
    } else {
      others.push_back({0, s, kind});
    }
  }
  for (const DeviceInfo& device : devices) {
    if (isTaken(device.path)) continue;
    // A streaming node with nothing to show beside one of the same video
    // function that has (a camera's H.264-only interface) is no camera of its own.
    if (!device.showable && !device.function.empty() &&
        std::any_of(devices.begin(), devices.end(), [&](const DeviceInfo& d) {
          return d.showable && d.function == device.function;
        }))
      continue;
    CaptureSource s;
    s.name = nameOf(device);
    if (s.name.empty()) s.name = device.card;
    s.device = device;
    backed.push_back({V4l2DeviceNumber(device.path), s, kindOf(s.name, &device)});
  }
  std::stable_sort(backed.begin(), backed.end(),
                   [](const Keyed& a, const Keyed& b) { return a.number < b.number; });
  for (Keyed& k : others) backed.push_back(std::move(k));
  // Cameras for pictures first: an infrared or depth sensor is never the one
  // a program starts with while a colour camera is there.
  std::stable_partition(backed.begin(), backed.end(),
                        [](const Keyed& k) { return k.kind == CameraKind::kColour; });
  std::vector<CaptureSource> list;
  for (Keyed& k : backed) {
    // A sensor its name does not call one says what it is; two alike are told apart.
    if (k.kind != CameraKind::kColour && CameraKindOf(k.source.name, {}) != k.kind)
      k.source.name += std::string(" (") + KindWord(k.kind) + ")";
    const auto used = [&](const std::string& name) {
      return std::any_of(list.begin(), list.end(),
                         [&](const CaptureSource& s) { return s.name == name; });
    };
    if (used(k.source.name)) {
      int n = 2;
      while (used(k.source.name + " (" + std::to_string(n) + ")")) ++n;
      k.source.name += " (" + std::to_string(n) + ")";
    }
    list.push_back(std::move(k.source));
  }
  return list;
}

}  // namespace capture
