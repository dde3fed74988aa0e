// The camera list: V4L2 devices and PipeWire camera nodes, and opening them.
#include "capture_sources.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "camera.h"
#include "camera_identity.h"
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
      for (unsigned i = 0; FindCaptureDevice(i, info); ++i) devices.push_back(info);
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
