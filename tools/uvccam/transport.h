// What carries the camera's USB transfers to a host: USB/IP to the kernel's
// virtual host controller, or another link to a virtual machine.
#pragma once

#include "camera.h"

namespace uvccam {

class Transport {
 public:
  virtual ~Transport() = default;
  // Connects the camera to the host, as plugging it in; false when refused.
  virtual bool Plug() = 0;
  // Takes it away, as pulling its cable.
  virtual void Unplug() = 0;
  virtual bool Plugged() const = 0;
  // Serves the host's transfers until |deadline| (or a signal). False when
  // the host dropped the connection.
  virtual bool Serve(Clock::time_point deadline) = 0;
  // True when the host dropping the connection ends the program (a virtual
  // machine that went away); false when the camera can be plugged in again.
  virtual bool EndsWithHost() const { return false; }
};

}  // namespace uvccam
