// The camera nodes of the PipeWire daemon this process reaches (its socket in
// $XDG_RUNTIME_DIR, or $PIPEWIRE_REMOTE): how desktops hand out cameras that
// only libcamera can drive, and cameras shared by several programs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "capture_way.h"
#include "v4l2_device.h"

struct spa_dict;

namespace capture {

struct PipeWireCamera {
  std::uint32_t id = 0;      // the node's global id in this connection
  std::uint64_t serial = 0;  // object.serial: never reused within a daemon's life
  std::string name;          // node.name
  std::string description;   // node.description: what the user sees
  std::string objectPath;    // object.path: stays when the node comes back
  std::string v4l2Path;      // the V4L2 device the node wraps ("/dev/video0"), or empty
  // A node of PipeWire's libcamera source: libcamera's ID of its camera
  // (api.libcamera.path, or object.path "libcamera:ID"), else empty.
  std::string libcameraId;
  // The V4L2 device libcamera drives for that camera, when its ID names one
  // (camera_identity.h). The node does not wrap it: it is never opened
  // through the node. It only says which camera the node is, for the list
  // and the kept settings.
  std::string cameraDevice;
};

enum class PipeWireReach {
  kAnswered,     // the daemon answered; the list is complete (it may be empty)
  kAbsent,       // no daemon to connect to
  kUnresponsive  // a daemon took the connection but did not answer in time
};

// Lists the camera nodes (media.class Video/Source with the Camera role) in
// one round trip: those that wrap V4L2 devices in device-number order, then
// the others by object.serial. Waits at most |timeoutMs| for the answer. A
// daemon that failed to answer counts as absent for some seconds after, or
// until a daemon makes its socket anew (started again), so a hung daemon
// costs the wait once in a while, not at every look. (The camera portal's
// connection is listed by PortalConnection.)
PipeWireReach ListPipeWireCameras(std::vector<PipeWireCamera>* cameras, int timeoutMs = 1000);

// A registry global as a camera: true (|camera| filled in) for a camera node.
bool CameraOfGlobal(std::uint32_t id, const char* type, const spa_dict* props,
                    PipeWireCamera* camera);
// The list's order: nodes that wrap V4L2 devices in device-number order,
// then the others by object.serial.
void SortPipeWireCameras(std::vector<PipeWireCamera>* cameras);

// Initialises the PipeWire library once per process.
void InitPipeWire();

// How many connections to a daemon have been tried, for tests.
unsigned PipeWireConnectAttempts();
// Forgets an unresponsive daemon (tests start new sessions).
void ForgetUnresponsivePipeWire();

}  // namespace capture
