// The capture core on Qt's event loop, as the window program runs it: camera
// notices and control change reports through socket notifiers, and the
// PipeWire cameras in the camera list.
#pragma once

namespace capture {

// Once is enough; later calls change nothing.
void UseCamerasOnQt();

}  // namespace capture
