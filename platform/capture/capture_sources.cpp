// The camera list: V4L2 devices and PipeWire camera nodes, and opening them.
#include "capture_sources.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "camera_identity.h"
#include "camera_portal.h"
#include "pipewire_camera.h"
#include "v4l2_camera.h"

namespace capture {

CaptureWay SelectedCaptureWay(const char* sandboxMarker) {
  if (const char* way = std::getenv("VISTREL_CAPTURE"); way && *way) {
    if (std::strcmp(way, "v4l2") == 0) return CaptureWay::kV4l2;
    if (std::strcmp(way, "pipewire") == 0) return CaptureWay::kPipeWire;
    if (std::strcmp(way, "portal") == 0) return CaptureWay::kPortal;
    static bool told = false;
    if (!told) {
      told = true;
      std::fprintf(stderr,
                   "vistrel: VISTREL_CAPTURE=%s is not one of v4l2, pipewire, portal; ignored\n",
                   way);
    }
  }
  struct stat st {};
  if (sandboxMarker && ::stat(sandboxMarker, &st) == 0) return CaptureWay::kPortal;
  return CaptureWay::kAuto;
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

namespace {

std::vector<CaptureSource> g_sources;
bool g_scanned = false;
// The daemon's nodes, asked once per scan: a list read again before control
// returns to the event loop (the constructor's enumeration, then the stored
// list's) takes them from here instead of another connection.
std::vector<PipeWireCamera> g_nodes;
bool g_nodesListed = false;
CaptureWay g_nodesWay = CaptureWay::kAuto;

}  // namespace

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
      for (unsigned i = 0; FindCaptureDevice(i, info); ++i) devices.push_back(info);
    }
    if (!g_nodesListed || g_nodesWay != way) {
      g_nodes = ListNodes(way);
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
  if (source.pipewire) return PipeWireNodeCamera::Open(source.node);
  return V4l2Camera::Open(source.device);
}

namespace {

// libcamera's camera names as PipeWire shows them: runs of blanks (a colon
// of the model name becomes one) collapsed, none at either end.
std::string CollapseBlanks(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const bool blank = c == ' ' || c == '\t';
    if (blank && (out.empty() || out.back() == ' ')) continue;
    out += blank ? ' ' : c;
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out.empty() ? text : out;
}

}  // namespace

std::vector<CaptureSource> MergeCaptureSources(const std::vector<DeviceInfo>& devices,
                                               const std::vector<PipeWireCamera>& nodes) {
  struct Keyed {
    int number;
    CaptureSource source;
  };
  std::vector<Keyed> backed;
  std::vector<CaptureSource> others;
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
    s.name = node.libcameraId.empty() ? node.description : CollapseBlanks(node.description);
    s.node = node;
    if (!node.v4l2Path.empty()) {
      const int number = V4l2DeviceNumber(node.v4l2Path);
      if (number >= 0)
        backed.push_back({number, s});
      else
        others.push_back(s);
    } else if (!node.cameraDevice.empty()) {
      // A camera libcamera drives through a V4L2 device: PipeWire's V4L2
      // node of that device is its entry if there is one (all the camera's
      // formats and controls), else this node in the device's place.
      if (isTaken(node.cameraDevice)) continue;
      taken.push_back(node.cameraDevice);
      backed.push_back({V4l2DeviceNumber(node.cameraDevice), s});
    } else {
      others.push_back(s);
    }
  }
  for (const DeviceInfo& device : devices) {
    if (isTaken(device.path)) continue;
    CaptureSource s;
    s.name = device.card;
    s.device = device;
    backed.push_back({V4l2DeviceNumber(device.path), s});
  }
  std::stable_sort(backed.begin(), backed.end(),
                   [](const Keyed& a, const Keyed& b) { return a.number < b.number; });
  std::vector<CaptureSource> list;
  for (Keyed& k : backed) list.push_back(std::move(k.source));
  for (CaptureSource& s : others) list.push_back(std::move(s));
  return list;
}

}  // namespace capture
