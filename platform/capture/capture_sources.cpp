// The camera list: V4L2 devices and PipeWire camera nodes, and opening them.
#include "capture_sources.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "camera.h"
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

std::vector<CaptureSource> MergeCaptureSources(const std::vector<DeviceInfo>& devices,
                                               const std::vector<PipeWireCamera>& nodes) {
  struct Keyed {
    int number;
    CaptureSource source;
  };
  std::vector<Keyed> backed;
  std::vector<CaptureSource> others;
  for (const PipeWireCamera& node : nodes) {
    CaptureSource s;
    s.pipewire = true;
    s.name = node.description;
    s.node = node;
    const int number = V4l2DeviceNumber(node.v4l2Path);
    if (number >= 0)
      backed.push_back({number, s});
    else
      others.push_back(s);
  }
  for (const DeviceInfo& device : devices) {
    const bool wrapped = std::any_of(nodes.begin(), nodes.end(), [&](const PipeWireCamera& n) {
      return !n.v4l2Path.empty() && n.v4l2Path == device.path;
    });
    if (wrapped) continue;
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
