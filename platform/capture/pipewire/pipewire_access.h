// The PipeWire cameras in the camera list (capture_sources.h): a program
// that wants them calls UsePipeWireCameras() before it lists the cameras.
#pragma once

#include <vector>

#include "capture_way.h"
#include "pipewire_nodes.h"

namespace capture {

// Lists and opens PipeWire camera nodes from now on.
void UsePipeWireCameras();

// The nodes the way reaches: the daemon's own socket, or the portal's
// connection (only when the portal grants access). Empty without a daemon.
std::vector<PipeWireCamera> ListNodes(CaptureWay way);

}  // namespace capture
